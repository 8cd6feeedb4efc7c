// Building units with a stream of calls instead of wiring holders together.
//
// A UnitBuilder receives calls that describe a tree: a value call (PutNil
// ... PutError, BeginArray, BeginComposite) gives the current level its
// value, BeginProperty and BeginTrait open a level for a property or a
// trait, and End closes the current level. The builder is reached through a
// UnitBuilderRef, a copyable handle whose calls chain:
//
//   // {ID: guid g with the nil trait "PrimaryKey", Values: {}}
//   Por::Util::UnitBuilderRef builder = Por::Util::MakeUnitBuilder(factory);
//   builder.BeginComposite()
//       .BeginProperty("ID").PutGuid(g).BeginTrait("PrimaryKey").PutNil().End().End()
//       .BeginProperty("Values").BeginComposite().End()
//       .End();
//   Por::UnitPtr object = builder.TakeResult();
//
// An array is filled by giving one value per element while the array is the
// current level, each element closed by its own End:
//
//   builder.BeginArray().PutByte(1).End().PutByte(2).End().End();   // [1, 2]
//
// Closing the top level finishes a root: TakeResult hands it out, and the
// builder is ready for the next one.
//
// The one implementation is the unit accumulator (unit_accumulator.h). It
// builds a new tree, or merges the calls into an existing tree (merge mode):
// existing properties are descended into, values are assigned into existing
// scalars (assign.h), a nil met on the way is replaced, existing array
// elements are overwritten in order. Values are made by the builder's
// factory for each call and moved into their parents, never copied; names
// are taken as PropertyName values, so literal names are not copied.
//
// Failures (a property opened on a value that is no composite: 0x00FA000A;
// a merge that assignment refuses: 0x00FA0010 to 0x00FA0012; a property or
// trait closed without a value: 0x00FA000B) are thrown as Por::ModuleError
// from the call that meets them, and errors of the factory pass through. The
// builder does not roll back: it stays as it was left, and whatever it owns
// is destroyed with it.
//
// Thread safety: none. A builder, its copies of the handle and the tree it
// edits belong to one thread at a time.
#ifndef COMMON_POR_UNIT_BUILDER_H_
#define COMMON_POR_UNIT_BUILDER_H_

#include <memory>
#include <utility>

#include "common/error.h"
#include "common/non_copyable.h"
#include "common/por/property_name.h"
#include "common/por/unit_fwd.h"
#include "common/por/value_type.h"
#include "common/string.h"

namespace Por::Util {

// The receiver of building calls.
class UnitBuilder : private Common::NonCopyable {
 public:
  virtual ~UnitBuilder() = default;

  // Value calls: the current level gets a new unit holding the value.
  virtual void PutNil() = 0;
  virtual void PutBoolean(bool value) = 0;
  virtual void PutByte(unsigned char value) = 0;
  virtual void PutSByte(signed char value) = 0;
  virtual void PutWord(unsigned short value) = 0;
  virtual void PutSWord(short value) = 0;
  virtual void PutDWord(unsigned int value) = 0;
  virtual void PutSDWord(int value) = 0;
  virtual void PutQWord(unsigned long long value) = 0;
  virtual void PutSQWord(long long value) = 0;
  virtual void PutDouble(double value) = 0;
  virtual void PutBlob(const Blob& value) = 0;
  virtual void PutGuid(const Guid& value) = 0;
  virtual void PutString(const Common::String& value) = 0;
  virtual void PutError(const Common::Error& value) = 0;
  // An empty array or composite; its elements or properties follow.
  virtual void BeginArray() = 0;
  virtual void BeginComposite() = 0;
  // Opens a level for the property `name` of the current composite, or for
  // a trait `name` of the current unit.
  virtual void BeginProperty(const PropertyName& name) = 0;
  virtual void BeginTrait(const PropertyName& name) = 0;
  // Closes the current level.
  virtual void End() = 0;
  // Hands out the last finished root (null when there is none), leaving none
  // behind.
  virtual UnitPtr TakeResult() = 0;
};

// A copyable handle to a builder and the factory it uses. Copies share the
// builder (the last copy destroys it). Every building call forwards to the
// builder and returns the handle itself, so calls chain; a chain on a
// temporary handle is valid to the end of its full expression.
class UnitBuilderRef {
 public:
  // `builder` must not be null; `factory` must outlive the handle.
  UnitBuilderRef(std::shared_ptr<UnitBuilder> builder, Construction::UnitFactory& factory)
      : builder_(std::move(builder)), factory_(&factory) {}

  const UnitBuilderRef& PutNil() const { return Call(&UnitBuilder::PutNil); }
  const UnitBuilderRef& PutBoolean(bool value) const {
    return Call(&UnitBuilder::PutBoolean, value);
  }
  const UnitBuilderRef& PutByte(unsigned char value) const {
    return Call(&UnitBuilder::PutByte, value);
  }
  const UnitBuilderRef& PutSByte(signed char value) const {
    return Call(&UnitBuilder::PutSByte, value);
  }
  const UnitBuilderRef& PutWord(unsigned short value) const {
    return Call(&UnitBuilder::PutWord, value);
  }
  const UnitBuilderRef& PutSWord(short value) const { return Call(&UnitBuilder::PutSWord, value); }
  const UnitBuilderRef& PutDWord(unsigned int value) const {
    return Call(&UnitBuilder::PutDWord, value);
  }
  const UnitBuilderRef& PutSDWord(int value) const { return Call(&UnitBuilder::PutSDWord, value); }
  const UnitBuilderRef& PutQWord(unsigned long long value) const {
    return Call(&UnitBuilder::PutQWord, value);
  }
  const UnitBuilderRef& PutSQWord(long long value) const {
    return Call(&UnitBuilder::PutSQWord, value);
  }
  const UnitBuilderRef& PutDouble(double value) const {
    return Call(&UnitBuilder::PutDouble, value);
  }
  const UnitBuilderRef& PutBlob(const Blob& value) const {
    return Call(&UnitBuilder::PutBlob, value);
  }
  const UnitBuilderRef& PutGuid(const Guid& value) const {
    return Call(&UnitBuilder::PutGuid, value);
  }
  const UnitBuilderRef& PutString(const Common::String& value) const {
    return Call(&UnitBuilder::PutString, value);
  }
  const UnitBuilderRef& PutError(const Common::Error& value) const {
    return Call(&UnitBuilder::PutError, value);
  }
  const UnitBuilderRef& BeginArray() const { return Call(&UnitBuilder::BeginArray); }
  const UnitBuilderRef& BeginComposite() const { return Call(&UnitBuilder::BeginComposite); }
  const UnitBuilderRef& BeginProperty(const PropertyName& name) const {
    return Call(&UnitBuilder::BeginProperty, name);
  }
  const UnitBuilderRef& BeginTrait(const PropertyName& name) const {
    return Call(&UnitBuilder::BeginTrait, name);
  }
  const UnitBuilderRef& End() const { return Call(&UnitBuilder::End); }

  // Replays `unit`'s value (children included) and its traits as building
  // calls, without the closing End: the current level stays open, for
  // instance to add more traits to a default value.
  const UnitBuilderRef& PutUnitContents(const View::Unit& unit) const;
  // Replays the whole of `unit` and closes its level with End.
  const UnitBuilderRef& PutUnit(const View::Unit& unit) const;

  // The last finished root, leaving none behind (null when there is none).
  UnitPtr TakeResult() const;
  Construction::UnitFactory& GetFactory() const { return *factory_; }
  UnitBuilder& GetBuilder() const { return *builder_; }

 private:
  template <class Operation, class... Arguments>
  const UnitBuilderRef& Call(Operation operation, Arguments&&... arguments) const {
    ((*builder_).*operation)(std::forward<Arguments>(arguments)...);
    return *this;
  }

  std::shared_ptr<UnitBuilder> builder_;
  Construction::UnitFactory* factory_;
};

// Returns a handle to a new accumulator that builds new trees with
// `factory`.
UnitBuilderRef MakeUnitBuilder(Construction::UnitFactory& factory);

// Returns a handle to a new accumulator that merges the calls into `root`
// (taken over; handed back by TakeResult once its level is closed). An empty
// `root` gives a builder of new trees.
UnitBuilderRef MakeUnitBuilder(UnitPtr root, Construction::UnitFactory& factory);

}  // namespace Por::Util

#endif  // COMMON_POR_UNIT_BUILDER_H_

// Object wrappers: a typed object whose state is a unit tree.
//
// A PlainObject holds the tree an object lives in (shared, so that several
// wrappers and sub-objects can live in one tree), the object's own unit in it
// (the branch), the factory for the units the object creates and the error
// handler that decides what a missing or mistyped member does. BaseObject
// adds the polymorphic part: ToUnit (a copy of the branch) and DefaultValue
// (the class's default unit).
//
//   Por::PlainObject plain(factory.CreateComposite(), &factory, nullptr);  // throwing handler
//   Por::BaseObject object(plain);          // shares the tree
//   Por::UnitPtr copy = object.ToUnit();    // deep copy with the factory
//
// Wrappers take no locks; one object is used by one thread at a time. The
// tree lives while any wrapper shares it.
#ifndef COMMON_POR_PLAIN_OBJECT_H_
#define COMMON_POR_PLAIN_OBJECT_H_

#include <memory>

#include "common/non_copyable.h"
#include "common/por/error_handler.h"
#include "common/por/unit_fwd.h"

namespace Serialization {

// An empty base that marks classes taking part in the serialization
// category scheme; it has no state and no operations.
class CategoryHolder {};

}  // namespace Serialization

namespace Por {

class PlainObject : private Common::NonCopyable {
 public:
  // Where DefaultValue comes from: returns the class's default unit, which
  // must live as long as the process (a Util::StaticInstance's unit).
  using DefaultValueSource = const View::Unit& (*)();

  // Takes `unit` (may be empty: Branch then fails) as the shared root and
  // the branch. `factory` is not owned and may be null (Factory then fails);
  // `handler` is not owned, and null chooses the throwing handler. The
  // default-value source starts null.
  PlainObject(UnitPtr unit, Construction::UnitFactory* factory, ErrorHandler* handler);

  // Releases this wrapper's share of the tree.
  ~PlainObject() = default;

  // The factory. Throws Common::Error 0x00FA0001 (localized, no parameters;
  // line tag common/por/plain_object, "Factory", 245) when there is none.
  Construction::UnitFactory& Factory() const;
  // The object's own unit. Throws Common::Error 0x00FA0001 (line tag
  // "Branch", 252) when there is none.
  Construction::Unit& Branch() const;
  // The member-access error policy; never null.
  ErrorHandler& Handler() const { return *handler; }

 protected:
  // Shares `other`'s tree and copies its other fields (what BaseObject's
  // construction and copies do).
  PlainObject(const PlainObject& other, std::nullptr_t);

  // The shared tree; null for an object made from an empty handle.
  std::shared_ptr<Construction::Unit> root;
  // The object's unit inside `root`; equals root.get() for a top-level object.
  Construction::Unit* branch;
  Construction::UnitFactory* factory;
  ErrorHandler* handler;
  DefaultValueSource defaultValueSource = nullptr;
};

class BaseObject : public PlainObject, public Serialization::CategoryHolder {
 public:
  // Shares `object`'s tree and copies its factory, branch, handler and
  // default-value source.
  explicit BaseObject(const PlainObject& object);
  // Copies share the tree.
  BaseObject(const BaseObject& other);
  BaseObject& operator=(const BaseObject& other);
  virtual ~BaseObject();

  // A deep copy of the branch made with the object's factory (CopyUnit).
  // Looks at the factory first: without one it throws from Factory before
  // looking at the branch; without a branch it throws from Branch.
  virtual UnitPtr ToUnit() const;

  // The class's default unit, from the default-value source. Throws
  // Common::Error 0x00FA0001 (localized, no parameters; line tag
  // common/por/plain_object, "DefaultValue", 330) when there is no source.
  virtual const View::Unit& DefaultValue() const;

 protected:
  // Points the default-value source at `source` (derived classes set their
  // own class's source after construction).
  void SetDefaultValueSource(DefaultValueSource source) { defaultValueSource = source; }
};

}  // namespace Por

#endif  // COMMON_POR_PLAIN_OBJECT_H_

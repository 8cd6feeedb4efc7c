// Por::Util::UnitConstructingWalker: replays a walked unit tree as building
// calls.
//
// A hierarchy walk (walk_hierarchy.h) of a unit with this walker gives the
// builder the calls that build the same unit: begin unit nothing, each value
// its Put call, an array BeginArray, a composite BeginComposite, a property
// BeginProperty, a trait BeginTrait, end unit End. UnitBuilderRef::PutUnit
// and PutUnitContents are built on it.
//
//   Por::Util::UnitConstructingWalker walker(builder);
//   Por::Util::WalkValueFirstGuide guide;
//   Por::Util::WalkHierarchy(unit, guide, walker);   // as builder.PutUnit(unit)
//
// Errors of the builder pass through the walk. Thread safety: as the builder.
#ifndef COMMON_POR_UNIT_CONSTRUCTING_WALKER_H_
#define COMMON_POR_UNIT_CONSTRUCTING_WALKER_H_

#include "common/por/unit_builder.h"
#include "common/por/walk_hierarchy.h"

namespace Por::Util {

class UnitConstructingWalker final : public UnitWalker {
 public:
  explicit UnitConstructingWalker(UnitBuilderRef builder) : builder_(std::move(builder)) {}

  void OnBeginUnit() override {}
  void OnEndUnit() override { builder_.End(); }
  void OnProperty(const PropertyName& name) override { builder_.BeginProperty(name); }
  void OnTrait(const PropertyName& name) override { builder_.BeginTrait(name); }

  void OnNil() override { builder_.PutNil(); }
  void OnBoolean(bool value) override { builder_.PutBoolean(value); }
  void OnByte(unsigned char value) override { builder_.PutByte(value); }
  void OnSByte(signed char value) override { builder_.PutSByte(value); }
  void OnWord(unsigned short value) override { builder_.PutWord(value); }
  void OnSWord(short value) override { builder_.PutSWord(value); }
  void OnDWord(unsigned int value) override { builder_.PutDWord(value); }
  void OnSDWord(int value) override { builder_.PutSDWord(value); }
  void OnQWord(unsigned long long value) override { builder_.PutQWord(value); }
  void OnSQWord(long long value) override { builder_.PutSQWord(value); }
  void OnDouble(double value) override { builder_.PutDouble(value); }
  void OnBlob(const Blob& value) override { builder_.PutBlob(value); }
  void OnGuid(const Guid& value) override { builder_.PutGuid(value); }
  void OnString(const Common::String& value) override { builder_.PutString(value); }
  void OnError(const Common::Error& value) override { builder_.PutError(value); }
  void OnArray(const View::ArrayValue&) override { builder_.BeginArray(); }
  void OnComposite(const View::CompositeValue&) override { builder_.BeginComposite(); }

 private:
  UnitBuilderRef builder_;
};

}  // namespace Por::Util

#endif  // COMMON_POR_UNIT_CONSTRUCTING_WALKER_H_

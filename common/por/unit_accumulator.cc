#include "common/por/unit_accumulator.h"

#include <utility>

#include "catalogue/message_ids.h"
#include "common/line_tag.h"
#include "common/localized_error.h"
#include "common/por/assign.h"
#include "common/por/const_data_accessor.h"
#include "common/por/module_error.h"
#include "common/por/types_mismatch.h"
#include "common/por/unit_factory.h"
#include "common/por/value_tree.h"
#include "common/por/value_type_index.h"
#include "common/utf.h"

namespace Por::Util {
namespace {

constexpr char kFile[] = "common/por/unit_accumulator";
constexpr Common::LineTag kTraitWithoutUnitTag = Common::MakeLineTag(kFile, "End", 40);

constexpr uint32_t kEmptyPartCode = 0x00FA000B;

ValueTypeIndex TypeOf(const Construction::Unit* unit) {
  return unit == nullptr ? kNilIndex : GetValueTypeIndex(*unit);
}

}  // namespace

UnitAccumulator::UnitAccumulator(Construction::UnitFactory& factory) : factory_(factory) {
  PushRoot(nullptr);
}

UnitAccumulator::UnitAccumulator(UnitPtr root, Construction::UnitFactory& factory)
    : factory_(factory) {
  PushRoot(std::move(root));
}

UnitAccumulator::~UnitAccumulator() {
  while (depth_ > 0) Pop();
}

UnitAccumulator::Frame* UnitAccumulator::Slot(size_t position) {
  if (position < kBlockFrames) return first_.At(position);
  return more_[position / kBlockFrames - 1]->At(position % kBlockFrames);
}

UnitAccumulator::Frame& UnitAccumulator::Push(FrameKind kind, Construction::Unit* unit,
                                              UnitPtr owned, const PropertyName& name) {
  const size_t position = depth_;
  if (position >= kBlockFrames && position / kBlockFrames > more_.size()) {
    more_.push_back(std::make_unique<Block>());
  }
  Frame* frame = new (Slot(position)) Frame{name, kind, unit, std::move(owned), 0, 0, false};
  ++depth_;
  return *frame;
}

void UnitAccumulator::Pop() {
  Slot(depth_ - 1)->~Frame();
  --depth_;
}

void UnitAccumulator::PushRoot(UnitPtr root) {
  Construction::Unit* unit = root.get();
  if (unit != nullptr && GetValueTypeIndex(*unit) == kArrayIndex) {
    Frame& frame = Push(kRootArray, unit, std::move(root), "");
    frame.count = GetArraySize(*unit);
    return;
  }
  Push(kRoot, unit, std::move(root), "");
}

void UnitAccumulator::MergeInto(Construction::Unit& existing, UnitPtr value) {
  const ValueTypeIndex type = GetValueTypeIndex(existing);
  if (type == kArrayIndex || type == kCompositeIndex) return;
  AssignUnit(existing, *value, factory_);
}

template <class Make>
void UnitAccumulator::PutValue(Make&& make, bool isArray) {
  Frame& frame = Top();
  if (frame.kind == kRootArray) {
    // The first BeginArray is the merged root's own value; from then on,
    // and after any element, BeginArray gives an element.
    const bool own = isArray && !frame.arrayOpened;
    frame.arrayOpened = true;
    if (own) return;
  }
  if (isArray) {
    // An existing array is overwritten from its first element on. An
    // existing composite takes no elements: as an ExistingArray of no
    // elements its level stays open, the element values that follow are
    // dropped at their End, and the End of the array closes it.
    const ValueTypeIndex existing =
        frame.kind == kExistingProperty ? GetValueTypeIndex(*frame.unit) : kNilIndex;
    if (existing == kArrayIndex || existing == kCompositeIndex) {
      frame.kind = kExistingArray;
      frame.count = GetArraySize(*frame.unit);
      frame.index = 0;
      return;
    }
  }
  if (frame.unit == nullptr) {
    frame.owned = make();
    frame.unit = frame.owned.get();
    return;
  }
  const ValueTypeIndex type = GetValueTypeIndex(*frame.unit);
  if (type == kNilIndex) {
    // A nil met on the way gives way to the value.
    UnitPtr value = make();
    Construction::Unit* unit = value.get();
    if (frame.kind == kExistingElement) {
      // Put the value in the nil element's place; the frame below is the
      // array, whose index has moved past the element.
      Frame& array = Below();
      const size_t at = array.index - 1;
      Construction::ArrayValue* elements =
          Construction::GetIf<Construction::ArrayValue>(*array.unit);
      elements->InsertAt(at, std::move(value));
      elements->RemoveAt(at + 1);
    } else {
      if (frame.kind == kExistingProperty)
        frame.kind = kNewProperty;  // End sets it in the nil's place
      frame.owned = std::move(value);
    }
    frame.unit = unit;
    return;
  }
  if (frame.kind == kRoot && type != kArrayIndex) {
    // The root keeps its value. Once an array was given to it, the values
    // that follow are that array's elements: each opens a level of its own,
    // dropped at its End, so that the element's End does not close the root.
    if (!frame.arrayOpened) {
      frame.arrayOpened = isArray;
      return;
    }
    PushNewElement(make());
    return;
  }
  switch (frame.kind) {
    case kExistingProperty:
      if (type != kArrayIndex && type != kCompositeIndex) MergeInto(*frame.unit, make());
      return;
    case kExistingArray:
    case kRootArray:
      if (frame.index < frame.count) {
        Construction::Unit* element = GetConstructionArrayElement(*frame.unit, frame.index);
        ++frame.index;
        Frame& opened = Push(kExistingElement, element, nullptr, "");
        if (GetValueTypeIndex(*element) == kNilIndex) {
          PutValue(make, isArray);  // replaces the nil element
        } else {
          MergeInto(*opened.unit, make());
        }
        return;
      }
      PushNewElement(make());
      return;
    default:
      PushNewElement(make());
      return;
  }
}

void UnitAccumulator::PushNewElement(UnitPtr value) {
  Construction::Unit* unit = value.get();
  Push(kNewElement, unit, std::move(value), "");
}

void UnitAccumulator::PutNil() {
  PutValue([&] { return factory_.CreateNil(); }, false);
}
void UnitAccumulator::PutBoolean(bool value) {
  PutValue([&] { return factory_.CreateBoolean(value); }, false);
}
void UnitAccumulator::PutByte(unsigned char value) {
  PutValue([&] { return factory_.CreateByte(value); }, false);
}
void UnitAccumulator::PutSByte(signed char value) {
  PutValue([&] { return factory_.CreateSByte(value); }, false);
}
void UnitAccumulator::PutWord(unsigned short value) {
  PutValue([&] { return factory_.CreateWord(value); }, false);
}
void UnitAccumulator::PutSWord(short value) {
  PutValue([&] { return factory_.CreateSWord(value); }, false);
}
void UnitAccumulator::PutDWord(unsigned int value) {
  PutValue([&] { return factory_.CreateDWord(value); }, false);
}
void UnitAccumulator::PutSDWord(int value) {
  PutValue([&] { return factory_.CreateSDWord(value); }, false);
}
void UnitAccumulator::PutQWord(unsigned long long value) {
  PutValue([&] { return factory_.CreateQWord(value); }, false);
}
void UnitAccumulator::PutSQWord(long long value) {
  PutValue([&] { return factory_.CreateSQWord(value); }, false);
}
void UnitAccumulator::PutDouble(double value) {
  PutValue([&] { return factory_.CreateDouble(value); }, false);
}
void UnitAccumulator::PutBlob(const Blob& value) {
  PutValue([&] { return factory_.CreateBlob(value); }, false);
}
void UnitAccumulator::PutGuid(const Guid& value) {
  PutValue([&] { return factory_.CreateGuid(value); }, false);
}
void UnitAccumulator::PutString(const Common::String& value) {
  PutValue([&] { return factory_.CreateString(value.data(), value.size()); }, false);
}
void UnitAccumulator::PutError(const Common::Error& value) {
  PutValue([&] { return factory_.CreateError(value); }, false);
}
void UnitAccumulator::BeginArray() {
  PutValue([&] { return factory_.CreateArray(); }, true);
}
void UnitAccumulator::BeginComposite() {
  PutValue([&] { return factory_.CreateComposite(); }, false);
}

void UnitAccumulator::BeginProperty(const PropertyName& name) {
  Construction::Unit* unit = Top().unit;
  if (unit == nullptr) ThrowTypeMismatch(kCompositeIndex, kNilIndex);
  // An array level, even one given to an existing composite, has elements,
  // not properties.
  if (Top().kind == kExistingArray) ThrowTypeMismatch(kCompositeIndex, kArrayIndex);
  Construction::Property* existing =
      FindProperty(*unit, name);  // type mismatch for a non-composite
  if (existing != nullptr) {
    Push(kExistingProperty, &existing->GetUnit(), nullptr, name);
  } else {
    Push(kNewProperty, nullptr, nullptr, name);
  }
}

void UnitAccumulator::BeginNewProperty(const PropertyName& name) {
  const ValueTypeIndex type = Top().kind == kExistingArray ? kArrayIndex : TypeOf(Top().unit);
  if (type != kCompositeIndex) ThrowTypeMismatch(kCompositeIndex, type);
  Push(kNewProperty, nullptr, nullptr, name);
}

void UnitAccumulator::BeginTrait(const PropertyName& name) {
  Push(kTraitValue, nullptr, nullptr, name);
}

void UnitAccumulator::End() {
  Frame& frame = Top();
  const FrameKind kind = frame.kind;
  if (kind == kRoot || kind == kRootArray) {
    result_ = std::move(frame.owned);
    Pop();
    PushRoot(nullptr);
    ++finishedRoots_;
    return;
  }
  // Take the frame's parts and pop it before handing them on: whatever the
  // parent refuses is destroyed with the local, not left in a frame.
  PropertyName name = std::move(frame.name);
  UnitPtr unit = std::move(frame.owned);
  Pop();
  Construction::Unit* parent = Top().unit;
  switch (kind) {
    case kNewProperty:
      AddPropertyWithUnit(*parent, name, std::move(unit), factory_);
      return;
    case kTraitValue:
      if (parent == nullptr) {
        throw ModuleError(Common::MakeLocalizedError(kEmptyPartCode, Catalogue::kTraitBeforeItsUnit,
                                                     {Common::FromUtf8(name.GetText())},
                                                     kTraitWithoutUnitTag));
      }
      AddTrait(*parent, name, std::move(unit), factory_);
      return;
    case kNewElement:
      if (parent != nullptr) AppendArrayElement(*parent, std::move(unit));
      return;
    default:
      return;  // an existing unit, edited in place
  }
}

UnitPtr UnitAccumulator::TakeResult() { return std::move(result_); }

UnitPtr UnitAccumulator::ReleaseRoot() noexcept {
  UnitPtr root = std::move(Slot(0)->owned);
  while (depth_ > 0) Pop();
  PushRoot(nullptr);
  return root;
}

}  // namespace Por::Util

// Por::Util::UnitAccumulator: the unit builder (unit_builder.h), building a
// new tree or merging the calls into an existing one.
//
// Most code makes one through MakeUnitBuilder and uses the handle; code
// that builds one tree on the spot (placement at a path) may keep one on
// its stack.
//
// ## Frames
//
// The accumulator keeps one frame per open level, on a stack of blocks of
// seven frames (the first block inside the accumulator, further ones
// allocated once and kept for reuse). A frame has a kind, the unit being
// built or edited (none yet, for a new level), the name of a property or
// trait level, and, for an existing array, its element count and the next
// element to overwrite:
//
//   kind              unit                                  End
//   Root              the root being built (owned)          the root is the
//                                                           result; a new
//                                                           Root opens
//   NewProperty       a new property's unit (owned)         set on the parent
//                                                           (replacing one of
//                                                           the same name)
//   ExistingProperty  an existing property's unit           nothing
//   ExistingArray     an existing property's array (or      nothing
//                     composite, which takes no elements)
//   TraitValue        a new trait's unit (owned)            added to the
//                                                           parent's traits
//   NewElement        a new array element (owned)           appended to the
//                                                           parent array (or
//                                                           dropped when the
//                                                           parent is none)
//   ExistingElement   an existing element, edited in place  nothing
//   RootArray         a merged root array (owned)           as Root
//
// ## Value calls
//
// A value call gives the current frame F its value:
// 1. F has no unit yet: the value becomes F's unit.
// 2. F's unit is nil: the value replaces it (Root, NewProperty, TraitValue,
//    NewElement: the nil unit is destroyed; ExistingProperty becomes
//    NewProperty and the nil unit stays in the tree until End sets the new
//    property in its place; ExistingElement: the value takes the nil
//    element's place in its array at once).
// 3. F is a Root holding another value that is no array: no effect; but
//    once a BeginArray had no effect there, the values that follow are the
//    elements of that array: each opens a NewElement, dropped at its End,
//    so that an element's End does not close the root.
// 4. Otherwise by F's kind:
//    - ExistingProperty: a scalar or complex unit takes the value by
//      assignment (assign.h: same rules, same errors); an array or composite
//      is left as it is. BeginArray on an existing array or composite makes
//      F an ExistingArray instead (a composite has no elements to
//      overwrite, so the element values that follow are dropped at their
//      End, and the array's End closes F as it would an array's).
//    - ExistingArray, RootArray: the next existing element, while there is
//      one, is opened as ExistingElement and takes the value as an
//      ExistingProperty would; past the last one a NewElement is opened.
//      The first BeginArray on a RootArray, the root's own value, has no
//      effect; a later one (or one after an element) is an element.
//    - any other kind: a NewElement holding the value is opened, to be
//      appended to F's array at its End (and dropped when F holds no array).
// A value that has no effect is never made. BeginProperty needs a composite
// in F, and F not an ExistingArray (else the type mismatch 0x00FA000A), and
// opens an ExistingProperty
// when the composite has the property, a NewProperty otherwise; BeginTrait
// opens a TraitValue.
//
// Thread safety: none; one thread at a time for the accumulator and the
// tree it edits.
#ifndef COMMON_POR_UNIT_ACCUMULATOR_H_
#define COMMON_POR_UNIT_ACCUMULATOR_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "common/por/property_name.h"
#include "common/por/unit.h"
#include "common/por/unit_builder.h"
#include "common/por/unit_fwd.h"

namespace Por::Util {

class UnitAccumulator final : public UnitBuilder {
 public:
  // The kinds of frame, numbered as they are stored.
  enum FrameKind : int32_t {
    kRoot = 0,
    kNewProperty = 1,
    kExistingProperty = 2,
    kExistingArray = 3,
    kTraitValue = 4,
    kNewElement = 5,
    kExistingElement = 6,
    kRootArray = 7,
  };

  // Builds new trees with `factory`, which must outlive the accumulator.
  explicit UnitAccumulator(Construction::UnitFactory& factory);
  // Merges into `root` (taken over): a RootArray frame when it is an array,
  // a Root frame holding it otherwise; an empty `root` builds new trees.
  UnitAccumulator(UnitPtr root, Construction::UnitFactory& factory);
  // Destroys the units of the open frames that own theirs, and the result.
  ~UnitAccumulator() override;

  void PutNil() override;
  void PutBoolean(bool value) override;
  void PutByte(unsigned char value) override;
  void PutSByte(signed char value) override;
  void PutWord(unsigned short value) override;
  void PutSWord(short value) override;
  void PutDWord(unsigned int value) override;
  void PutSDWord(int value) override;
  void PutQWord(unsigned long long value) override;
  void PutSQWord(long long value) override;
  void PutDouble(double value) override;
  void PutBlob(const Blob& value) override;
  void PutGuid(const Guid& value) override;
  void PutString(const Common::String& value) override;
  void PutError(const Common::Error& value) override;
  void BeginArray() override;
  void BeginComposite() override;
  void BeginProperty(const PropertyName& name) override;
  void BeginTrait(const PropertyName& name) override;
  void End() override;
  UnitPtr TakeResult() override;

  // As BeginProperty, but always opens a NewProperty: the unit built for it
  // replaces, at End, the property of that name if the composite has one.
  // Nothing is removed before that End.
  void BeginNewProperty(const PropertyName& name);

  // The number of open frames: 1 when only the root level is open.
  size_t GetDepth() const { return depth_; }

  // How many roots End has finished so far.
  size_t GetFinishedRoots() const { return finishedRoots_; }

  // The kind of the current frame.
  FrameKind GetCurrentKind() const { return Top().kind; }

  // Takes back the unit of the root level (the merged root, or the root
  // built so far) without destroying it, and leaves the accumulator with
  // only an empty root level. For callers that handed over a root and must
  // give it back when a later call failed.
  UnitPtr ReleaseRoot() noexcept;

 private:
  struct Frame {
    PropertyName name;
    FrameKind kind;
    Construction::Unit* unit;  // the unit being built or edited, or null
    UnitPtr owned;             // `unit`, for the kinds that own it
    size_t count;              // ExistingArray, RootArray: element count
    size_t index;              // ExistingArray, RootArray: next element
    bool arrayOpened;          // Root, RootArray: the level's array value was given
  };
  static constexpr size_t kBlockFrames = 7;
  // Raw storage for seven frames; frames are constructed and destroyed in
  // place as the stack grows and shrinks.
  struct Block {
    alignas(Frame) unsigned char storage[kBlockFrames * sizeof(Frame)];
    Frame* At(size_t i) { return std::launder(reinterpret_cast<Frame*>(storage)) + i; }
  };

  Frame& Top() { return *Slot(depth_ - 1); }
  const Frame& Top() const { return const_cast<UnitAccumulator*>(this)->Top(); }
  Frame& Below() { return *Slot(depth_ - 2); }
  Frame* Slot(size_t position);
  Frame& Push(FrameKind kind, Construction::Unit* unit, UnitPtr owned, const PropertyName& name);
  void Pop();
  void PushRoot(UnitPtr root);
  void PushNewElement(UnitPtr value);

  // The value-call rules; `make` makes the value unit when it is needed.
  template <class Make>
  void PutValue(Make&& make, bool isArray);
  // Gives `value` to an existing unit as ExistingProperty does: assignment
  // for scalar and complex units, nothing for arrays and composites.
  void MergeInto(Construction::Unit& existing, UnitPtr value);

  Construction::UnitFactory& factory_;
  UnitPtr result_;
  size_t depth_ = 0;
  size_t finishedRoots_ = 0;
  Block first_;
  std::vector<std::unique_ptr<Block>> more_;  // blocks 1, 2, ...
};

}  // namespace Por::Util

#endif  // COMMON_POR_UNIT_ACCUMULATOR_H_

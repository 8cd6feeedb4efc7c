// A plain model of unit trees and of the unit accumulator's rules, for the
// fuzz targets that check the value tree's results.
//
// A model::Node is a tree of plain values owned by unique pointers; a
// model::Accumulator is a UnitBuilder that applies the accumulator's
// documented rules (unit_accumulator.h) to such a tree, written from those
// rules and not from the accumulator's code. A refusal is thrown as
// model::Refusal with the code the library gives. ToUnit makes a real unit
// of a node, so that results are compared with AreUnitsEqual.
#ifndef FUZZ_VALUE_TREE_MODEL_H_
#define FUZZ_VALUE_TREE_MODEL_H_

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/guid.h"
#include "common/por/const_data_accessor.h"
#include "common/por/equality.h"
#include "common/por/unit_builder.h"
#include "common/por/value_tree.h"
#include "common/por/value_type_index.h"

namespace model {

// Turns bytes or real units into trees of plain nodes, applies builder calls to them, and turns
// nodes back into units for comparison. TreeDecoder and FromUnit make the nodes; Accumulator edits
// a tree through a stack of open frames and gives it up once the root frame has ended; ExpectTree
// converts the result and aborts on a difference. Nodes own their children, while frames may also
// point at nodes already in the tree, so a node must keep its address while a frame refers to it.
// A refusal leaves the accumulator half changed, so a caller drops it at the first one.
struct Refusal {
  uint32_t code;
};

// The fuzz targets compare these with Common::Error codes and use 0 for a call that was taken, so
// no refusal may have the code 0.
constexpr uint32_t kTypeMismatch = 0x00FA000A;
// Thrown by End for a new property or a trait that got no value, and for a trait whose owner has
// no value yet.
constexpr uint32_t kEmptyPart = 0x00FA000B;
// Thrown when a value meets an existing scalar of another type, such as a double put over an
// SDWord.
constexpr uint32_t kAssignedTypeMismatch = 0x00FA0011;

struct Node;
using NodePtr = std::unique_ptr<Node>;

struct Named {
  std::string name;
  NodePtr node;
};

// `type` decides which of the other fields counts; the rest keep their defaults. Traits may sit on
// a node of any type, nil included.
struct Node {
  Por::ValueTypeIndex type = Por::kNilIndex;
  // Values are copied in and out with memcpy at the width of their own type, so writer and reader
  // must agree on that type. Unused bytes stay zero.
  uint64_t bits = 0;  // bool, the integers and double, as their bytes
  Common::String text;
  Por::Blob blob;
  Por::Guid guid{};
  Common::Error error;
  std::vector<NodePtr> elements;  // array
  std::vector<Named> properties;  // composite, names distinct
  std::vector<Named> traits;
};

// Deep copy by recursion: the result shares no node with the source, so editing one leaves the
// other as it was. Child pointers must not be null.
inline NodePtr Copy(const Node& node) {
  NodePtr copy = std::make_unique<Node>();
  copy->type = node.type;
  copy->bits = node.bits;
  copy->text = node.text;
  copy->blob = node.blob;
  copy->guid = node.guid;
  copy->error = node.error;
  for (const NodePtr& element : node.elements) copy->elements.push_back(Copy(*element));
  for (const Named& property : node.properties)
    copy->properties.push_back({property.name, Copy(*property.node)});
  for (const Named& trait : node.traits) copy->traits.push_back({trait.name, Copy(*trait.node)});
  return copy;
}

template <class T>
T BitsAs(uint64_t bits) {
  T value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Builds children before attaching them, all with the one factory given. The node is only read, so
// it can be converted again for a later comparison.
inline Por::UnitPtr ToUnit(const Node& node, Por::Construction::UnitFactory& factory) {
  Por::UnitPtr unit;
  switch (node.type) {
    case Por::kNilIndex:
      unit = factory.CreateNil();
      break;
    case Por::kBooleanIndex:
      unit = factory.CreateBoolean(BitsAs<bool>(node.bits));
      break;
    case Por::kByteIndex:
      unit = factory.CreateByte(BitsAs<unsigned char>(node.bits));
      break;
    case Por::kSByteIndex:
      unit = factory.CreateSByte(BitsAs<signed char>(node.bits));
      break;
    case Por::kWordIndex:
      unit = factory.CreateWord(BitsAs<unsigned short>(node.bits));
      break;
    case Por::kSWordIndex:
      unit = factory.CreateSWord(BitsAs<short>(node.bits));
      break;
    case Por::kDWordIndex:
      unit = factory.CreateDWord(BitsAs<unsigned int>(node.bits));
      break;
    case Por::kSDWordIndex:
      unit = factory.CreateSDWord(BitsAs<int>(node.bits));
      break;
    case Por::kQWordIndex:
      unit = factory.CreateQWord(BitsAs<unsigned long long>(node.bits));
      break;
    case Por::kSQWordIndex:
      unit = factory.CreateSQWord(BitsAs<long long>(node.bits));
      break;
    case Por::kDoubleIndex:
      unit = factory.CreateDouble(BitsAs<double>(node.bits));
      break;
    case Por::kBlobIndex:
      unit = factory.CreateBlob(node.blob);
      break;
    case Por::kGuidIndex:
      unit = factory.CreateGuid(node.guid);
      break;
    case Por::kStringIndex:
      unit = factory.CreateString(node.text.data(), node.text.size());
      break;
    case Por::kErrorIndex:
      unit = factory.CreateError(node.error);
      break;
    case Por::kArrayIndex:
      unit = factory.CreateArray();
      for (const NodePtr& element : node.elements)
        Por::Util::AppendArrayElement(*unit, ToUnit(*element, factory));
      break;
    // A composite, the one type not listed above; a type newly added to Node would also land here
    // unless it gets its own case.
    default:
      unit = factory.CreateComposite();
      for (const Named& property : node.properties) {
        Por::Util::AddPropertyWithUnit(*unit, Por::PropertyName(std::string_view(property.name)),
                                       ToUnit(*property.node, factory), factory);
      }
      break;
  }
  // Traits come last because they need the finished unit, and outside the switch because any type
  // can carry them.
  for (const Named& trait : node.traits) {
    Por::Util::AddTrait(*unit, Por::PropertyName(std::string_view(trait.name)),
                        ToUnit(*trait.node, factory), factory);
  }
  return unit;
}

// Equality is the library's own, taken on two temporary units, so the model has no second
// definition of it to keep in step.
inline bool Equal(const Node& left, const Node& right, Por::Construction::UnitFactory& factory) {
  return Por::Util::AreUnitsEqual(*ToUnit(left, factory), *ToUnit(right, factory));
}

// The pointer is borrowed from the composite and dies when SetProperty replaces that property.
// Null means no such name.
inline Node* FindProperty(Node& composite, const std::string& name) {
  for (Named& property : composite.properties) {
    if (property.name == name) return property.node.get();
  }
  return nullptr;
}

// Sets the property `name` (replacing one of that name in its place).
inline void SetProperty(Node& composite, const std::string& name, NodePtr node) {
  for (Named& property : composite.properties) {
    if (property.name == name) {
      // The old subtree is destroyed here, so no open frame may still point into it.
      property.node = std::move(node);
      return;
    }
  }
  composite.properties.push_back({name, std::move(node)});
}

// Adds a trait unless an equal one of that name is there.
inline void AddTrait(Node& unit, const std::string& name, NodePtr node,
                     Por::Construction::UnitFactory& factory) {
  for (const Named& trait : unit.traits) {
    // Name and value must both match to be a duplicate; traits of one name with different values
    // stay side by side.
    if (trait.name == name && Equal(*trait.node, *node, factory)) return;
  }
  unit.traits.push_back({name, std::move(node)});
}

// The accumulator's rules over model trees.
class Accumulator final : public Por::Util::UnitBuilder {
 public:
  // Says what a frame stands for, and so what End does with it. Value may change the kind of an
  // open frame: an existing property becomes an existing array, or a new property when its nil is
  // replaced.
  enum Kind {
    kRoot,
    kNewProperty,
    kExistingProperty,
    kExistingArray,
    kTraitValue,
    kNewElement,
    kExistingElement,
    kRootArray
  };

  explicit Accumulator(Por::Construction::UnitFactory& factory, NodePtr root = nullptr)
      : factory_(factory) {
    PushRoot(std::move(root));
  }

  void PutNil() override { Value(Make(Por::kNilIndex)); }
  void PutBoolean(bool v) override { Value(Scalar(Por::kBooleanIndex, v)); }
  void PutByte(unsigned char v) override { Value(Scalar(Por::kByteIndex, v)); }
  void PutSByte(signed char v) override { Value(Scalar(Por::kSByteIndex, v)); }
  void PutWord(unsigned short v) override { Value(Scalar(Por::kWordIndex, v)); }
  void PutSWord(short v) override { Value(Scalar(Por::kSWordIndex, v)); }
  void PutDWord(unsigned int v) override { Value(Scalar(Por::kDWordIndex, v)); }
  void PutSDWord(int v) override { Value(Scalar(Por::kSDWordIndex, v)); }
  void PutQWord(unsigned long long v) override { Value(Scalar(Por::kQWordIndex, v)); }
  void PutSQWord(long long v) override { Value(Scalar(Por::kSQWordIndex, v)); }
  void PutDouble(double v) override { Value(Scalar(Por::kDoubleIndex, v)); }
  void PutBlob(const Por::Blob& v) override {
    NodePtr node = Make(Por::kBlobIndex);
    node->blob = v;
    Value(std::move(node));
  }
  void PutGuid(const Por::Guid& v) override {
    NodePtr node = Make(Por::kGuidIndex);
    node->guid = v;
    Value(std::move(node));
  }
  void PutString(const Common::String& v) override {
    NodePtr node = Make(Por::kStringIndex);
    node->text = v;
    Value(std::move(node));
  }
  void PutError(const Common::Error& v) override {
    NodePtr node = Make(Por::kErrorIndex);
    node->error = v;
    Value(std::move(node));
  }
  void BeginArray() override { Value(Make(Por::kArrayIndex)); }
  void BeginComposite() override { Value(Make(Por::kCompositeIndex)); }

  void BeginProperty(const Por::PropertyName& name) override {
    Frame& top = frames_.back();
    // The enclosing frame must hold a composite. A property whose existing value was opened with
    // BeginArray is refused too, even when that value is a composite.
    if (top.unit == nullptr || top.kind == kExistingArray ||
        top.unit->type != Por::kCompositeIndex) {
      throw Refusal{kTypeMismatch};
    }
    Node* existing = FindProperty(*top.unit, name.GetText());
    if (existing != nullptr) {
      // Nothing is owned here: the calls that follow edit the node in place, and ending the frame
      // with no value leaves it unchanged.
      Push(kExistingProperty, existing, nullptr, name.GetText());
    } else {
      Push(kNewProperty, nullptr, nullptr, name.GetText());
    }
  }
  // Opens a new property even when the composite has one of that name.
  void BeginNewProperty(const std::string& name) {
    // Skips the lookup, so End replaces an old value whole instead of merging. With {a: {x: 1}},
    // putting 2 here gives {a: 2}, while after BeginProperty the put would leave the composite as
    // it was.
    Frame& top = frames_.back();
    if (top.unit == nullptr || top.kind == kExistingArray ||
        top.unit->type != Por::kCompositeIndex) {
      throw Refusal{kTypeMismatch};
    }
    Push(kNewProperty, nullptr, nullptr, name);
  }
  void BeginTrait(const Por::PropertyName& name) override {
    // Nothing is checked yet; a missing owner or value is refused only at End.
    Push(kTraitValue, nullptr, nullptr, name.GetText());
  }

  void End() override {
    // The frame is popped first, so that the back of the stack is its parent. A value shares the
    // frame of its property, trait or root, so one End closes both; array elements have frames of
    // their own.
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    if (frame.kind == kRoot || frame.kind == kRootArray) {
      result_ = std::move(frame.owned);
      // A fresh root keeps the stack from ever being empty, which the calls to back() rely on.
      // Ending an empty root stores a null result over one not yet taken.
      PushRoot(nullptr);
      ++finished_;
      return;
    }
    Node* parent = frames_.back().unit;
    switch (frame.kind) {
      case kNewProperty:
        if (frame.owned == nullptr) throw Refusal{kEmptyPart};
        SetProperty(*parent, frame.name, std::move(frame.owned));
        return;
      case kTraitValue:
        if (parent == nullptr || frame.owned == nullptr) throw Refusal{kEmptyPart};
        AddTrait(*parent, frame.name, std::move(frame.owned), factory_);
        return;
      case kNewElement:
        // An element joins its array only now. Under a parent that is no array the value is
        // dropped without a refusal.
        if (parent != nullptr && parent->type == Por::kArrayIndex)
          parent->elements.push_back(std::move(frame.owned));
        return;
      default:
        return;
    }
  }

  Por::UnitPtr TakeResult() override {
    NodePtr result = TakeModel();
    return result == nullptr ? nullptr : ToUnit(*result, factory_);
  }
  // Hands over ownership, so a second call gives null until another root has ended.
  NodePtr TakeModel() { return std::move(result_); }
  size_t Finished() const { return finished_; }
  const Node* Result() const { return result_.get(); }

 private:
  // `unit` is the node being worked on, null until there is a value. `owned` holds it while it is
  // not yet part of the tree; for existing parts it is null and `unit` points into the tree.
  struct Frame {
    Kind kind;
    std::string name;
    Node* unit;
    NodePtr owned;
    // `count` is how many elements the array had when opened, and `index` is the next of them to
    // merge into; elements past `count` are new.
    size_t count = 0;
    size_t index = 0;
    // Used by root frames only: whether the root has had its opening call, after which a further
    // array is an element.
    bool arrayOpened = false;
  };

  static NodePtr Make(Por::ValueTypeIndex type) {
    NodePtr node = std::make_unique<Node>();
    node->type = type;
    return node;
  }
  template <class T>
  static NodePtr Scalar(Por::ValueTypeIndex type, T value) {
    NodePtr node = Make(type);
    std::memcpy(&node->bits, &value, sizeof value);
    return node;
  }

  void Push(Kind kind, Node* unit, NodePtr owned, const std::string& name) {
    frames_.push_back(Frame{kind, name, unit, std::move(owned)});
  }
  void PushRoot(NodePtr root) {
    // Read before the move below empties `root`. The node stays at the same address, so the
    // pointer remains good inside the frame.
    Node* unit = root.get();
    if (unit != nullptr && unit->type == Por::kArrayIndex) {
      Push(kRootArray, unit, std::move(root), "");
      frames_.back().count = unit->elements.size();
    } else {
      Push(kRoot, unit, std::move(root), "");
    }
  }

  // Assignment of a fresh value (no children, no traits) into a unit that
  // is neither array nor composite nor nil: same type, or refused.
  static void Assign(Node& target, const Node& value) {
    // Only the value is overwritten; the target keeps its traits.
    if (target.type != value.type) throw Refusal{kAssignedTypeMismatch};
    target.bits = value.bits;
    target.text = value.text;
    target.blob = value.blob;
    target.guid = value.guid;
    target.error = value.error;
  }
  static void Merge(Node& existing, const Node& value) {
    // A put into an existing container changes nothing and is not refused. This also lets
    // BeginComposite reopen an existing composite, whose properties then merge one by one.
    if (existing.type == Por::kArrayIndex || existing.type == Por::kCompositeIndex) return;
    Assign(existing, value);
  }

  void Value(NodePtr value) {
    const bool isArray = value->type == Por::kArrayIndex;
    Frame& frame = frames_.back();
    if (frame.kind == kRootArray) {
      // The first BeginArray opens the root array itself and adds nothing. With root [7, 8] of
      // SDWords, BeginArray, PutSDWord(1), End, End gives [1, 8]. If another value comes first, a
      // later BeginArray is an element.
      const bool own = isArray && !frame.arrayOpened;
      frame.arrayOpened = true;
      if (own) return;
    }
    if (isArray && frame.kind == kExistingProperty &&
        (frame.unit->type == Por::kArrayIndex || frame.unit->type == Por::kCompositeIndex)) {
      frame.kind = kExistingArray;
      // Zero for a composite, so every value put in this way becomes a new element, which End then
      // drops.
      frame.count = frame.unit->elements.size();
      frame.index = 0;
      return;
    }
    if (frame.unit == nullptr) {
      frame.owned = std::move(value);
      frame.unit = frame.owned.get();
      return;
    }
    // Nil counts as an empty place: any type may replace it, and its traits go with it.
    if (frame.unit->type == Por::kNilIndex) {
      Node* unit = value.get();
      if (frame.kind == kExistingElement) {
        Frame& array = frames_[frames_.size() - 2];
        // The array's frame lies just below, and its index has already moved past this element,
        // hence the minus one.
        array.unit->elements[array.index - 1] = std::move(value);
      } else {
        // The nil is still in the composite; as a new property, End will put the owned value in
        // its place.
        if (frame.kind == kExistingProperty) frame.kind = kNewProperty;
        frame.owned = std::move(value);
      }
      frame.unit = unit;
      return;
    }
    if (frame.kind == kRoot && frame.unit->type != Por::kArrayIndex) {
      // The root already has a value that is no array. Calls are swallowed until a BeginArray;
      // this is how BeginComposite reopens a root composite for merging.
      if (!frame.arrayOpened) {
        frame.arrayOpened = isArray;
        return;
      }
      Push(kNewElement, value.get(), std::move(value), "");
      return;
    }
    switch (frame.kind) {
      case kExistingProperty:
        Merge(*frame.unit, *value);
        return;
      case kExistingArray:
      case kRootArray:
        if (frame.index < frame.count) {
          Node* element = frame.unit->elements[frame.index].get();
          // Moved on before Push, which may reallocate the stack and leave `frame` dangling.
          ++frame.index;
          Push(kExistingElement, element, nullptr, "");
          if (element->type == Por::kNilIndex) {
            // Runs again with the element's frame on top, where the nil branch swaps the value
            // into the array.
            Value(std::move(value));
          } else {
            Merge(*element, *value);
          }
          return;
        }
        Push(kNewElement, value.get(), std::move(value), "");
        return;
      // New values, traits and elements land here, and so does an array being an existing element:
      // its old elements are kept and new ones are added after them.
      default: {
        Node* unit = value.get();
        Push(kNewElement, unit, std::move(value), "");
        return;
      }
    }
  }

  Por::Construction::UnitFactory& factory_;
  std::vector<Frame> frames_;
  NodePtr result_;
  size_t finished_ = 0;
};

// Reads a small tree from the bytes at `position` (moving it on): each byte
// picks a type, containers take a count from the next byte and are nested
// at most `depth` levels; names come from a short list with an empty name,
// a name with a full stop and a long owned one. Missing bytes read as 0.
class TreeDecoder {
 public:
  TreeDecoder(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // For example, the bytes 9, 1, 0, 3, 133 give a composite with one member, name 0 being "a", of
  // type SDWord and value 133 - 128 = 5: {a: 5}.
  NodePtr Decode(int depth = 4) {
    const uint8_t kind = Next();
    NodePtr node = std::make_unique<Node>();
    switch (kind % 12) {
      case 0:
        break;
      case 1:
        Set<bool>(*node, Por::kBooleanIndex, (Next() & 1) != 0);
        break;
      case 2:
        Set<unsigned char>(*node, Por::kByteIndex, Next());
        break;
      case 3:
        Set<int>(*node, Por::kSDWordIndex, Next() - 128);
        break;
      case 4:
        Set<unsigned long long>(*node, Por::kQWordIndex, Next());
        break;
      case 5:
        Set<double>(*node, Por::kDoubleIndex, Next() / 4.0);
        break;
      case 6:
        node->type = Por::kStringIndex;
        node->text.assign(Next() % 24, u's');
        break;
      case 7:
        node->type = Por::kBlobIndex;
        node->blob.assign(Next() % 4, 0xB0);
        break;
      case 8: {
        node->type = Por::kArrayIndex;
        // At depth 0 the container stays empty and its count byte is not read, so that byte starts
        // whatever is decoded next.
        const int count = depth > 0 ? Next() % 4 : 0;
        for (int i = 0; i < count; ++i) node->elements.push_back(Decode(depth - 1));
        break;
      }
      case 9:
      case 10: {
        node->type = Por::kCompositeIndex;
        const int count = depth > 0 ? Next() % 4 : 0;
        for (int i = 0; i < count; ++i) {
          std::string name = Name(Next());
          NodePtr member = Decode(depth - 1);
          // The first member of a name wins, which keeps names distinct. The repeated one has been
          // decoded by now, so its bytes are used up all the same.
          if (FindProperty(*node, name) == nullptr)
            node->properties.push_back({std::move(name), std::move(member)});
        }
        break;
      }
      default:
        node->type = Por::kWordIndex;
        node->bits = Next();
        break;
    }
    // The high bit adds a trait.
    if ((kind & 0x80) != 0 && depth > 0) node->traits.push_back({Name(Next()), Decode(depth - 1)});
    return node;
  }

  // Never more than the size given, so callers can read on from here.
  size_t Position() const { return position_; }

  static std::string Name(uint8_t selector) {
    static const char* const kNames[] = {
        "a", "b", "V", "0", "", "a.b", "owned name, longer than a short string"};
    return kNames[selector % (sizeof kNames / sizeof kNames[0])];
  }

 private:
  // The zeros read past the end decode as nil and as empty counts, so a short input still gives a
  // complete tree.
  uint8_t Next() { return position_ < size_ ? data_[position_++] : 0; }
  template <class T>
  static void Set(Node& node, Por::ValueTypeIndex type, T value) {
    node.type = type;
    std::memcpy(&node.bits, &value, sizeof value);
  }

  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// The model of a unit: its replay into a model accumulator (the replay is
// the library's, the building the model's).
inline NodePtr FromUnit(const Por::View::Unit& unit, Por::Construction::UnitFactory& factory) {
  Accumulator accumulator(factory);
  // The shared pointer has no owner and deletes nothing; the builder must not outlive the local
  // accumulator.
  const Por::Util::UnitBuilderRef builder(
      std::shared_ptr<Por::Util::UnitBuilder>(std::shared_ptr<void>(), &accumulator), factory);
  builder.PutUnit(unit);
  // Null unless the replay has ended the root frame.
  return accumulator.TakeModel();
}

// Dies when `actual` is not the tree `expected` describes.
inline void ExpectTree(const Por::View::Unit* actual, const Node* expected,
                       Por::Construction::UnitFactory& factory) {
  // Two nulls agree; a null on one side alone is a mismatch.
  if ((actual == nullptr) != (expected == nullptr)) std::abort();
  if (actual != nullptr && !Por::Util::AreUnitsEqual(*actual, *ToUnit(*expected, factory)))
    std::abort();
}

}  // namespace model

#endif  // FUZZ_VALUE_TREE_MODEL_H_

// Por::Object<H>: the in-memory unit, a value holder H and a pointer to its
// trait set in one block carved from the unit pages (unit_pages.h).
//
// Seventeen instances exist, one per value type: H is NilValueHolder,
// ScalarValueHolder<T> for the ten scalar types, ComplexValueHolder<T> for
// the four complex types, ArrayValueHolder or CompositeValueHolder. The
// in-memory unit factory (in_memory_unit_factory.h) is the only place that
// creates them; everything else sees a Construction::Unit.
//
// The holder is the value interface of every layer at once, so each Accept
// calls the one visitor handler of H's value type with the embedded holder.
// The trait set costs one null pointer until it is first asked for to be
// changed (the non-const GetTraits, which then makes it as one carved block
// and may throw std::bad_alloc); until then the unit shows the shared empty
// set. Destruction destroys the traits, then the value.
//
// Thread safety: none; see value_tree.h for the rules of trees.
#ifndef COMMON_POR_INTERNAL_OBJECT_H_
#define COMMON_POR_INTERNAL_OBJECT_H_

#include <cstddef>
#include <utility>

#include "common/por/internal/unit_pages.h"
#include "common/por/traits_holder.h"
#include "common/por/unit.h"
#include "common/por/unit_visitor.h"

namespace Por {

template <class H>
class Object final : public Construction::Unit {
 public:
  // Carved from the calling thread's unit pages (unit_pages.h) and freed
  // one by one, on any thread.
  static void* operator new(size_t size) { return Detail::CarveBlock(size); }
  static void operator delete(void* block, size_t size) noexcept {
    Detail::ReleaseBlock(block, size);
  }

  // Builds the holder from `arguments`, with an empty trait set.
  template <class... Arguments>
  explicit Object(Arguments&&... arguments) : value_(std::forward<Arguments>(arguments)...) {}

  ~Object() override { delete traits_; }

  void Accept(View::UnitReader& reader) const override { reader.Visit(value_); }
  const View::Traits& GetTraits() const override { return TraitSet(); }
  void Accept(Modification::UnitWriter& writer) override { writer.Visit(value_); }
  void Accept(Construction::UnitBuilder& builder) override { builder.Visit(value_); }
  Construction::Traits& GetTraits() override {
    if (traits_ == nullptr) traits_ = new TraitsHolder();
    return *traits_;
  }

  // The holder and the trait set without a virtual call, for the fast paths
  // of the algorithms over units recognised as ours (in_memory_identity.h).
  const H& Value() const noexcept { return value_; }
  H& Value() noexcept { return value_; }
  const TraitsHolder& TraitSet() const noexcept {
    return traits_ != nullptr ? *traits_ : TraitsHolder::Empty();
  }

 private:
  H value_;
  // Owned; null while the unit has never had a trait set of its own.
  TraitsHolder* traits_ = nullptr;
};

}  // namespace Por

#endif  // COMMON_POR_INTERNAL_OBJECT_H_

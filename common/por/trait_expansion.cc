#include "common/por/trait_expansion.h"

#include <cstring>

#include "common/por/compare.h"

namespace Por::View {
namespace {

// Passes the base traits on to the caller's processor and slips the extra
// trait in before the first base trait that orders after it. The extra trait
// counts as handled once it has been shown, once an equal base trait has
// been met (it is then never shown), or once the caller's processor asked to
// stop.
class AddingTraitProcessor final : public ItemProcessor<const Trait> {
 public:
  AddingTraitProcessor(ItemProcessor<const Trait>& processor, const Trait& extra)
      : processor_(processor), extra_(extra) {}

  bool Process(const Trait& trait) override {
    if (!handled_) {
      int order = std::strcmp(extra_.GetName().GetText(), trait.GetName().GetText());
      if (order == 0) order = Util::CompareUnits(extra_.GetUnit(), trait.GetUnit());
      if (order <= 0) handled_ = true;
      if (order < 0 && processor_.Process(extra_)) return true;
    }
    if (!processor_.Process(trait)) return false;
    handled_ = true;
    return true;
  }

  // After the base walk: the extra trait orders after every base trait.
  void Finish() {
    if (!handled_) processor_.Process(extra_);
  }

 private:
  ItemProcessor<const Trait>& processor_;
  const Trait& extra_;
  bool handled_ = false;
};

}  // namespace

void ExpandingTraits::ForEach(ItemProcessor<const Trait>& processor) const {
  AddingTraitProcessor adding(processor, *extra_);
  base_->ForEach(adding);
  adding.Finish();
}

void ExpandingTraits::ForEachNamed(const PropertyName& name,
                                   ItemProcessor<const Trait>& processor) const {
  if (std::strcmp(name.GetText(), extra_->GetName().GetText()) != 0) {
    base_->ForEachNamed(name, processor);
    return;
  }
  AddingTraitProcessor adding(processor, *extra_);
  base_->ForEachNamed(name, adding);
  adding.Finish();
}

void ExpandingNilTraits::ForEach(ItemProcessor<const Trait>& processor) const {
  ExpandingTraits(*base_, extra_).ForEach(processor);
}

void ExpandingNilTraits::ForEachNamed(const PropertyName& name,
                                      ItemProcessor<const Trait>& processor) const {
  ExpandingTraits(*base_, extra_).ForEachNamed(name, processor);
}

}  // namespace Por::View

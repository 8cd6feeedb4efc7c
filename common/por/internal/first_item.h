// Por::Util::Detail::FirstItem<T>: the item processor that keeps the first
// item a container iteration gives it and stops the iteration there, for
// the algorithms that look up one element (ProcessAt) or one property or
// trait by name (Find, ForEachNamed) through the containers' interfaces.
//
//   Detail::FirstItem<const View::Property> property;
//   if (composite.Find(name, property)) Use(*property.found);
//
// `found` is null until an item is processed; it borrows the item, which is
// valid as long as the container holds it unchanged.
#ifndef COMMON_POR_INTERNAL_FIRST_ITEM_H_
#define COMMON_POR_INTERNAL_FIRST_ITEM_H_

#include "common/por/item_processor.h"

namespace Por::Util::Detail {

template <class T>
class FirstItem final : public ItemProcessor<T> {
 public:
  bool Process(T& item) override {
    found = &item;
    return true;
  }

  T* found = nullptr;
};

}  // namespace Por::Util::Detail

#endif  // COMMON_POR_INTERNAL_FIRST_ITEM_H_

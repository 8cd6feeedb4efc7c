// Por::ItemProcessor<T>: the callback that container iterations call once
// per item.
//
// T is one of `const View::Unit`, `Modification::Unit`, `Construction::Unit`
// (array elements), `const View::Property`, `Modification::Property`,
// `Construction::Property` (composite properties) or `const View::Trait`
// (traits). `Process` returns true to stop the iteration that called it and
// false to ask for the next item; `Find` ignores the answer.
//
// Processors are small objects built on the caller's stack for one call. The
// item is borrowed: it is valid during `Process` only, and `Process` must not
// change the container that is being iterated.
//
// Most callers write a lambda and wrap it:
//
//   size_t count = 0;
//   auto counter = Por::MakeItemProcessor<const Por::View::Unit>(
//       [&](const Por::View::Unit&) { ++count; return false; });
//   array.ForEach(counter);
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_POR_ITEM_PROCESSOR_H_
#define COMMON_POR_ITEM_PROCESSOR_H_

#include <type_traits>
#include <utility>

#include "common/non_copyable.h"

namespace Por {

template <class T>
class ItemProcessor : private Common::NonCopyable {
 public:
  virtual ~ItemProcessor() = default;

  // Handles one item; true stops the iteration.
  virtual bool Process(T& item) = 0;
};

namespace Detail {

// An ItemProcessor that forwards to a functor `bool (T&)` (a functor
// returning void never stops the iteration). The functor is held by value;
// wrap a reference with std::ref to keep state outside.
template <class T, class Function>
class FunctionItemProcessor final : public ItemProcessor<T> {
 public:
  explicit FunctionItemProcessor(Function function) : function_(std::move(function)) {}

  bool Process(T& item) override {
    if constexpr (std::is_void_v<decltype(function_(item))>) {
      function_(item);
      return false;
    } else {
      return static_cast<bool>(function_(item));
    }
  }

 private:
  Function function_;
};

}  // namespace Detail

// Wraps `function` (callable with T&) as an ItemProcessor<T>. The result is
// not copyable; bind it to a local: `auto p = MakeItemProcessor<T>(f);`.
template <class T, class Function>
Detail::FunctionItemProcessor<T, std::decay_t<Function>> MakeItemProcessor(Function&& function) {
  return Detail::FunctionItemProcessor<T, std::decay_t<Function>>(std::forward<Function>(function));
}

}  // namespace Por

#endif  // COMMON_POR_ITEM_PROCESSOR_H_

// Async::Detail::ActionAdaptor: an action made from a callable.
//
// The callable takes the handler and returns the started job, so that any
// operation of that form can be run where an Async::Action is expected, for
// example by a job control:
//
//   auto shutdown = Async::Detail::MakeActionAdaptor(
//       [this](Async::ActionHandler& handler) { return registry_.Shutdown(handler, false); });
//   control.Run(shutdown, &waiting, nullptr);
//
// The adaptor owns a copy of the callable; whatever the callable refers to
// must outlive Perform. Thread safety: that of the callable.
#ifndef COMMON_ASYNC_ACTION_ADAPTOR_H_
#define COMMON_ASYNC_ACTION_ADAPTOR_H_

#include <memory>
#include <utility>

#include "common/async/action.h"

namespace Async {

// The data of an adaptor whose callable needs nothing but the handler.
struct EmptyData {};

namespace Detail {

template <typename F, typename Data>
class BaseActionAdaptor : public Action {
 protected:
  BaseActionAdaptor(F function, Data data)
      : function_(std::move(function)), data_(std::move(data)) {}

  F function_;
  Data data_;
};

// With data, the callable is called with the handler and the data.
template <typename F, typename Data = EmptyData>
class ActionAdaptor : public BaseActionAdaptor<F, Data> {
 public:
  ActionAdaptor(F function, Data data)
      : BaseActionAdaptor<F, Data>(std::move(function), std::move(data)) {}

  std::shared_ptr<Job> Perform(ActionHandler& handler) override {
    return this->function_(handler, this->data_);
  }
};

// Without data, the callable is called with the handler only.
template <typename F>
class ActionAdaptor<F, EmptyData> : public BaseActionAdaptor<F, EmptyData> {
 public:
  explicit ActionAdaptor(F function)
      : BaseActionAdaptor<F, EmptyData>(std::move(function), EmptyData{}) {}

  // Returns the callable's result for `handler`; what it throws propagates.
  std::shared_ptr<Job> Perform(ActionHandler& handler) override { return this->function_(handler); }
};

template <typename F>
ActionAdaptor<F> MakeActionAdaptor(F function) {
  return ActionAdaptor<F>(std::move(function));
}

}  // namespace Detail
}  // namespace Async

#endif  // COMMON_ASYNC_ACTION_ADAPTOR_H_

/*
 * Both write calls build one JSON patch covering all their names and pass it to Submit, where the
 * completion mode decides whether it is discarded, applied at once or queued for the worker. Two
 * locks split the shared state: queueMutex_ covers the queue, running_ and stopping_, while
 * storeMutex_ covers the JSON store. In worker mode a caller runs Drain before Counter to see its
 * own writes.
 */
#include "bench/json_counter_baseline.h"

#include <limits>
#include <utility>

namespace Bench {

namespace {

// Takes the patch without reading it; kept out of line so that the patch
// and the function that holds it are really made.
[[gnu::noinline]] void Discard(const nlohmann::json& patch) {
  asm volatile("" : : "r"(&patch) : "memory");
}

}  // namespace

JsonCounterBaseline::JsonCounterBaseline(Completion completion)
    : completion_(completion), store_({{"Values", nlohmann::json::object()}}) {
  // Started in the body, when every member Work uses has been constructed.
  if (completion_ == kWorker) worker_ = std::thread([this] { Work(); });
}

JsonCounterBaseline::~JsonCounterBaseline() {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // Set under the lock, so the worker cannot miss it between testing its wait condition and
    // falling asleep.
    stopping_ = true;
  }
  queued_.notify_all();
  // Work returns only once the queue is empty, so the join also waits for patches still queued.
  if (worker_.joinable()) worker_.join();
}

void JsonCounterBaseline::IncrementCounters(const Statistics::CounterIdentifiers& names,
                                            int64_t delta) {
  if (delta == 0) return;
  nlohmann::json values = nlohmann::json::object();
  // Negating in unsigned arithmetic stays defined for the smallest int64_t, whose amount is 2^63.
  const uint64_t amount =
      delta < 0 ? 0 - static_cast<uint64_t>(delta) : static_cast<uint64_t>(delta);
  const char* state = delta < 0 ? "DecrementState" : "IncrementState";
  for (const std::string& name : names) values[name] = {{state, amount}};
  Submit({{"PackedDiff", true}, {"Values", std::move(values)}});
}

void JsonCounterBaseline::SetCounters(const Statistics::CounterIdentifiers& names, uint64_t value) {
  nlohmann::json values = nlohmann::json::object();
  for (const std::string& name : names) values[name] = {{"StateDeclaration", value}};
  Submit({{"PackedDiff", true}, {"Values", std::move(values)}});
}

void JsonCounterBaseline::Submit(nlohmann::json patch) {
  if (completion_ == kDiscard) {
    const std::function<void()> job = [patch = std::move(patch)] { Discard(patch); };
    job();
    return;
  }
  std::function<void()> job = [this, patch = std::move(patch)] {
    std::lock_guard<std::mutex> lock(storeMutex_);
    Apply(patch);
  };
  if (completion_ == kInline) {
    job();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.push_back(std::move(job));
  }
  queued_.notify_one();
}

void JsonCounterBaseline::Apply(const nlohmann::json& patch) {
  nlohmann::json& values = store_["Values"];
  for (const auto& [name, entry] : patch["Values"].items()) {
    nlohmann::json& stored = values[name];
    // A name seen for the first time was just inserted as null and counts from 0.
    const uint64_t current = stored.is_number_unsigned() ? stored.get<uint64_t>() : 0;
    if (const auto set = entry.find("StateDeclaration"); set != entry.end()) {
      stored = set->get<uint64_t>();
    } else if (const auto up = entry.find("IncrementState"); up != entry.end()) {
      const uint64_t amount = up->get<uint64_t>();
      // Compares with the room left because the sum could wrap: at 2 below the maximum, an amount
      // of 5 exceeds 2 and the maximum is stored.
      stored = amount > std::numeric_limits<uint64_t>::max() - current
                   ? std::numeric_limits<uint64_t>::max()
                   : current + amount;
    } else if (const auto down = entry.find("DecrementState"); down != entry.end()) {
      const uint64_t amount = down->get<uint64_t>();
      stored = amount > current ? 0 : current - amount;
    }
  }
}

void JsonCounterBaseline::Work() {
  std::unique_lock<std::mutex> lock(queueMutex_);
  for (;;) {
    queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    // Keeps Drain waiting for a job that has left the queue but is not yet applied.
    ++running_;
    lock.unlock();
    job();
    // Frees the patch while queueMutex_ is not held, and before Drain can return.
    job = nullptr;
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) drained_.notify_all();
  }
}

void JsonCounterBaseline::Drain() {
  if (completion_ != kWorker) return;
  std::unique_lock<std::mutex> lock(queueMutex_);
  drained_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

uint64_t JsonCounterBaseline::Counter(const std::string& name) {
  std::lock_guard<std::mutex> lock(storeMutex_);
  const nlohmann::json& values = store_["Values"];
  const auto found = values.find(name);
  return found != values.end() && found->is_number_unsigned() ? found->get<uint64_t>() : 0;
}

}  // namespace Bench

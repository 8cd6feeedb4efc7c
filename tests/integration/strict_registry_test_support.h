// Object registries that hold the add-on to the rules a strict host may
// rely on, and a watchdog that fails a test instead of letting it hang.
//
//   Testing::Watchdog watchdog(std::chrono::seconds(60), "Stop");   // aborts past 60 s
//   Testing::WatchingRegistry watching(services_->Registry());
//   services_->Directory().Offer(273, &watching);
//   ... start the component, call ...
//   EXPECT_EQ(watching.CallsInsideCompletions(), 0u);
//
// WatchingRegistry forwards every write to another registry (the reference
// host's), and runs every completion it is given under a lock of its own
// that does not nest (an error-checking mutex), marking the thread as being
// inside a completion. A Register or Update made on such a thread is counted
// and refused: it completes with kRefusedInsideCompletionCode, unperformed
// (where a registry whose lock does not nest would deadlock). Any other
// write takes the lock first, as a registry guarding its queue would.
//
// GateFactory, a unit factory for the host's PorControl, holds the calls
// that create units while it is armed, until released: calls stay inside
// the host object while a test replaces, stops or deletes it.
//
// HoldingRegistry keeps every update without applying or completing it
// until the test releases them; it counts the updates in flight and their
// peak. Registrations complete at once.
#ifndef TESTS_INTEGRATION_STRICT_REGISTRY_TEST_SUPPORT_H_
#define TESTS_INTEGRATION_STRICT_REGISTRY_TEST_SUPPORT_H_

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "common/async/action_handler.h"
#include "common/async/job.h"
#include "common/error.h"
#include "common/line_tag.h"
#include "common/por/forwarding_factory_test_support.h"
#include "dml/object_registry.h"
#include "host/por/host_unit_factory.h"
#include "host/services/object_store.h"
#include "host/services/service_component.h"

namespace Testing {

inline constexpr uint32_t kRefusedInsideCompletionCode = 0x7E570001;

// Aborts the program, naming `what`, when it is not destroyed within
// `limit`: a test that would hang fails instead.
class Watchdog {
 public:
  Watchdog(std::chrono::milliseconds limit, std::string what)
      : what_(std::move(what)), thread_([this, limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!ended_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "watchdog: %s did not end within %lld ms\n", what_.c_str(),
                         static_cast<long long>(limit.count()));
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    thread_.join();
  }

  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  const std::string what_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};

class WatchingRegistry final : public HostServices::ServiceComponent, public Dml::ObjectRegistry {
 public:
  explicit WatchingRegistry(Dml::ObjectRegistry& inner)
      : ServiceComponent("WatchingRegistry"), inner_(inner) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&lock_, &attributes);
    pthread_mutexattr_destroy(&attributes);
    Offer(Dml::kObjectRegistryKey, static_cast<Dml::ObjectRegistry*>(this));
  }
  ~WatchingRegistry() override { pthread_mutex_destroy(&lock_); }

  std::shared_ptr<Async::Job> Register(const Por::View::Unit& object,
                                       Async::ActionHandler& handler) override {
    if (!Enter(handler)) return nullptr;
    return Keep([&](Async::ActionHandler& kept) { return inner_.Register(object, kept); }, handler,
                /*registration=*/true);
  }
  std::shared_ptr<Async::Job> Update(const Por::View::Unit& key, const Por::View::Unit& patch,
                                     Async::ActionHandler& handler) override {
    if (!Enter(handler)) return nullptr;
    return Keep([&](Async::ActionHandler& kept) { return inner_.Update(key, patch, kept); },
                handler, /*registration=*/false);
  }

  // Register or Update calls made on a thread inside one of the completions.
  uint64_t CallsInsideCompletions() const { return inside_.load(); }
  // Whether the registration's completion has returned.
  bool RegistrationReturned() const { return registrationReturned_.load(); }

 private:
  // Completes the handler it wraps under the registry's lock, the thread
  // marked as inside a completion; stays alive as long as the job pointer.
  class WatchedHandler final : public Async::ActionHandler {
   public:
    WatchedHandler(WatchingRegistry& registry, Async::ActionHandler& inner, bool registration)
        : registry_(registry), inner_(inner), registration_(registration) {}
    void Completed(const Common::Error& result) override {
      WatchingRegistry& registry = registry_;
      const bool registration = registration_;
      const bool locked = pthread_mutex_lock(&registry.lock_) == 0;
      InsideCompletion() = true;
      inner_.Completed(result);
      InsideCompletion() = false;
      if (locked) pthread_mutex_unlock(&registry.lock_);
      registry.Forget(this);  // deletes this handler
      if (registration) registry.registrationReturned_.store(true);
    }

   private:
    WatchingRegistry& registry_;
    Async::ActionHandler& inner_;
    const bool registration_;
  };

  static bool& InsideCompletion() {
    thread_local bool inside = false;
    return inside;
  }

  // A write made on a thread inside a completion is counted and refused;
  // any other one takes the lock, as a registry guarding its queue would.
  bool Enter(Async::ActionHandler& handler) {
    if (InsideCompletion()) {
      inside_.fetch_add(1);
      handler.Completed(Common::Error(kRefusedInsideCompletionCode,
                                      Common::MakeLineTag("test", "InsideCompletion", 1)));
      return false;
    }
    if (pthread_mutex_lock(&lock_) == 0) pthread_mutex_unlock(&lock_);
    return true;
  }

  // The wrapping handler lives until its Completed ends, however long the
  // add-on keeps the job pointer.
  std::shared_ptr<Async::Job> Keep(
      const std::function<std::shared_ptr<Async::Job>(Async::ActionHandler&)>& write,
      Async::ActionHandler& handler, bool registration) {
    auto watched = std::make_unique<WatchedHandler>(*this, handler, registration);
    WatchedHandler& kept = *watched;
    {
      std::lock_guard<std::mutex> lock(handlersMutex_);
      handlers_.emplace(&kept, std::move(watched));
    }
    return write(kept);
  }
  void Forget(WatchedHandler* handler) {
    std::unique_ptr<WatchedHandler> gone;
    std::lock_guard<std::mutex> lock(handlersMutex_);
    const auto found = handlers_.find(handler);
    gone = std::move(found->second);
    handlers_.erase(found);
  }

  Dml::ObjectRegistry& inner_;
  pthread_mutex_t lock_;
  std::mutex handlersMutex_;
  std::unordered_map<WatchedHandler*, std::unique_ptr<WatchedHandler>> handlers_;
  std::atomic<uint64_t> inside_{0};
  std::atomic<bool> registrationReturned_{false};
};

// A unit factory that holds the creations of armed calls until released,
// so that calls stay inside the host object while the test replaces,
// stops or deletes it.
class GateFactory final : public Por::Testing::ForwardingFactory {
 public:
  void Arm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
  }
  // Waits until `calls` creations are held.
  void WaitForHeld(int calls) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return held_ >= calls; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
    changed_.notify_all();
  }

 private:
  Por::Construction::UnitFactory& Next() override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (armed_) {
      ++held_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !armed_; });
    }
    return PorHost::GetHostUnitFactory();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  int held_ = 0;
};

class HoldingRegistry final : public HostServices::ServiceComponent, public Dml::ObjectRegistry {
 public:
  explicit HoldingRegistry(HostServices::ObjectStore& store)
      : ServiceComponent("HoldingRegistry"), store_(store) {
    Offer(Dml::kObjectRegistryKey, static_cast<Dml::ObjectRegistry*>(this));
  }

  std::shared_ptr<Async::Job> Register(const Por::View::Unit& object,
                                       Async::ActionHandler& handler) override {
    handler.Completed(store_.Register(object));
    return nullptr;
  }

  std::shared_ptr<Async::Job> Update(const Por::View::Unit& key, const Por::View::Unit& patch,
                                     Async::ActionHandler& handler) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (released_) {
      lock.unlock();
      handler.Completed(store_.Update(key, patch));
      return nullptr;
    }
    held_.push_back({&key, &patch, &handler});
    peak_ = std::max<uint64_t>(peak_, held_.size());
    return nullptr;
  }

  // Applies and completes every update held, in the order they came, and
  // every later one at once.
  void Release() {
    std::deque<HeldWrite> held;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
      held.swap(held_);
    }
    for (const HeldWrite& write : held)
      write.handler->Completed(store_.Update(*write.key, *write.patch));
  }

  uint64_t Peak() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peak_;
  }

 private:
  struct HeldWrite {
    const Por::View::Unit* key;
    const Por::View::Unit* patch;
    Async::ActionHandler* handler;
  };

  HostServices::ObjectStore& store_;
  mutable std::mutex mutex_;
  std::deque<HeldWrite> held_;
  uint64_t peak_ = 0;
  bool released_ = false;
};

}  // namespace Testing

#endif  // TESTS_INTEGRATION_STRICT_REGISTRY_TEST_SUPPORT_H_

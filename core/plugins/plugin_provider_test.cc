/*
 * Checks the plugin provider from load to release: numbering, ownership, deletion order, errors,
 * re-entry, slot positions and concurrent use. Fake model providers create components through a
 * callable, a recording sink keeps what the provider registers, and destructors write to a log
 * that the tests compare. Because the log receives entries while the provider is being destroyed,
 * it has to be declared before the provider in each test.
 */
#include "core/plugins/plugin_provider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/message_ids.h"
#include "common/line_tag.h"
#include "common/localized_error.h"
#include "core/plugins/component_sink.h"
#include "core/plugins/component_stub.h"
#include "core/plugins/simple_component_base.h"
#include "tests/support/vtable_slot_test_support.h"

namespace {

using Log = std::vector<std::string>;

class FakeComponent : public Core::SimpleComponentBase {
 public:
  FakeComponent(Log* log, std::string label, std::function<void()> onDestroy = {})
      : SimpleComponentBase(7, "Fake", 1),
        log_(log),
        label_(std::move(label)),
        onDestroy_(std::move(onDestroy)) {}
  // Logs before running the callback, so when the callback destroys another component, the outer
  // one comes first in the log.
  ~FakeComponent() override {
    log_->push_back("component " + label_);
    if (onDestroy_) onDestroy_();
  }

 private:
  // Not owned; the log must outlive the component, whose destructor writes to it.
  Log* log_;
  std::string label_;
  std::function<void()> onDestroy_;
};

class FakeStub : public Core::ComponentStub {
 public:
  FakeStub(Log* log, std::string label) : log_(log), label_(std::move(label)) {}
  ~FakeStub() override { log_->push_back("stub " + label_); }

 private:
  Log* log_;
  std::string label_;
};

// A model provider whose components come from a callable.
class FakeModelProvider : public Core::ComponentModelProvider {
 public:
  FakeModelProvider(Log* log, std::function<void(Core::ComponentList&)> create)
      : log_(log), create_(std::move(create)) {}
  // The entry shows when the model provider is deleted in relation to the components it made.
  ~FakeModelProvider() override { log_->push_back("model provider"); }
  Core::ComponentList CreateComponents() override {
    Core::ComponentList list;
    // Each call starts with an empty list, so a load sees just the entries its own callable
    // appended.
    create_(list);
    return list;
  }

 private:
  Log* log_;
  std::function<void(Core::ComponentList&)> create_;
};

class RecordingSink : public ComponentSink {
 public:
  Common::Error RegisterComponent(const ComponentRecord& record) override {
    // Copies the record, because the reference is meant to be read during the call only. The
    // pointers in the copy dangle once the component is freed.
    records.push_back(record);
    return result;
  }
  std::vector<ComponentRecord> records;
  // Returned from each registration; a test sets it to make the sink refuse components.
  Common::Error result;
};

// A provider whose model makes one FakeComponent per load, labelled by a
// running number.
struct OnePerLoad {
  // Member order matters: the provider is declared last and so destroyed first, while the log its
  // components write to still exists. The callable also captures this, so the fixture must stay
  // where it was built.
  Log log;
  int made = 0;
  std::unique_ptr<Core::PluginProvider> provider = std::make_unique<Core::PluginProvider>(
      std::make_unique<FakeModelProvider>(&log, [this](Core::ComponentList& list) {
        list.push_back({new FakeComponent(&log, std::to_string(++made)), nullptr});
      }));
};

// Built from the same file, function and line values as the tag in the provider, so the two codes
// must agree. Changing the tag there means changing it here.
constexpr Common::LineTag kExpectedFreePluginTag =
    Common::MakeLineTag("core/plugins/plugin_provider", "FreePlugin", 91);

TEST(PluginProviderTest, LoadsGiveIdentifiersOneThenTwo) {
  OnePerLoad fixture;
  RecordingSink sink;

  EXPECT_TRUE(fixture.provider->LoadComponents(sink).IsSuccess());
  EXPECT_TRUE(fixture.provider->LoadComponents(sink).IsSuccess());

  ASSERT_EQ(sink.records.size(), 2u);
  EXPECT_EQ(sink.records[0].id, 1u);
  EXPECT_EQ(sink.records[1].id, 2u);
  EXPECT_NE(sink.records[0].component, nullptr);
  // Both components are still alive here, so equal addresses could only mean that one object was
  // registered twice.
  EXPECT_NE(sink.records[0].component, sink.records[1].component)
      << "a load must make a new component";
  EXPECT_EQ(sink.records[0].stub, nullptr);
}

TEST(PluginProviderTest, FreePluginDeletesTheComponentThenRejectsTheIdentifier) {
  OnePerLoad fixture;
  RecordingSink sink;
  ASSERT_TRUE(fixture.provider->LoadComponents(sink).IsSuccess());

  const Common::Error first = fixture.provider->FreePlugin(1);
  EXPECT_TRUE(first.IsSuccess());
  EXPECT_EQ(fixture.log, (Log{"component 1"}));

  // The first call erased the entry, so the same identifier now takes the unknown-identifier path.
  const Common::Error second = fixture.provider->FreePlugin(1);
  EXPECT_EQ(second.GetCode(), Core::kUnknownComponentIdentifierCode);
  EXPECT_EQ(second.GetMessage(), u"No component with the identifier 1 was loaded by this plugin.");
  EXPECT_EQ(fixture.log, (Log{"component 1"})) << "nothing else may be deleted";
}

TEST(PluginProviderTest, UnknownIdentifierErrorNamesTheIdentifierAndTheFreePluginTag) {
  struct Case {
    uint32_t id;
    const char16_t* digits;
  };
  // 0 is never handed out, because the counter is incremented before use; 2 is the next number not
  // yet given; 4294967295 is the largest uint32_t and must be printed unsigned.
  const Case cases[] = {{0, u"0"}, {2, u"2"}, {91, u"91"}, {4294967295u, u"4294967295"}};
  OnePerLoad fixture;
  RecordingSink sink;
  ASSERT_TRUE(fixture.provider->LoadComponents(sink).IsSuccess());  // id 1 exists

  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const Common::Error error = fixture.provider->FreePlugin(c.id);
    EXPECT_EQ(error.GetCode(), 0x01BB0001u);
    // The expected text is formatted from literal digits, so a wrong number conversion in the
    // provider would show.
    EXPECT_EQ(error.GetMessage(),
              Common::FormatLocalizedMessage(Catalogue::kUnknownComponentIdentifier, {c.digits}));
    ASSERT_NE(error.GetNode(), nullptr);
    const Common::LineTag& tag = error.GetNode()->tag;
    EXPECT_EQ(tag.code, kExpectedFreePluginTag.code);
    EXPECT_STREQ(tag.file, "core/plugins/plugin_provider");
    EXPECT_STREQ(tag.function, "FreePlugin");
    EXPECT_EQ(tag.line, 91u);
    // A success as cause means that the error wraps no other error.
    EXPECT_TRUE(error.GetCause().IsSuccess());
  }
  // Identifier 1 was loaded before the loop, and four failed frees must have left it registered.
  EXPECT_TRUE(fixture.provider->FreePlugin(1).IsSuccess()) << "failed frees must not touch id 1";
}

TEST(PluginProviderTest, FreePluginReleasesTheStubBeforeTheComponent) {
  Log log;
  Core::PluginProvider provider(
      std::make_unique<FakeModelProvider>(&log, [&log](Core::ComponentList& list) {
        list.push_back({new FakeComponent(&log, "a"), new FakeStub(&log, "a")});
      }));
  RecordingSink sink;
  ASSERT_TRUE(provider.LoadComponents(sink).IsSuccess());
  ASSERT_EQ(sink.records.size(), 1u);
  EXPECT_NE(sink.records[0].stub, nullptr);

  ASSERT_TRUE(provider.FreePlugin(1).IsSuccess());

  // The owner holds the component first and the stub second, and members are destroyed in reverse.
  // Swapping those two members would break this order.
  EXPECT_EQ(log, (Log{"stub a", "component a"}));
}

// Four loads give identifiers 1 to 4 and 2 is freed early, so destruction has to step over the
// gap: 4, 3, 1. The model provider goes last.
TEST(PluginProviderTest, DestructionReleasesComponentsHighestIdentifierFirstThenTheModel) {
  OnePerLoad fixture;
  RecordingSink sink;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(fixture.provider->LoadComponents(sink).IsSuccess());
  ASSERT_TRUE(fixture.provider->FreePlugin(2).IsSuccess());
  // Drops the entry written by freeing 2, so the log holds only what destruction does.
  fixture.log.clear();

  // Destroys the provider while the fixture's log is still there to be read.
  fixture.provider.reset();

  EXPECT_EQ(fixture.log, (Log{"component 4", "component 3", "component 1", "model provider"}));
}

TEST(PluginProviderTest, ComponentsOfOneLoadGetConsecutiveIdentifiersInListOrder) {
  Log log;
  Core::PluginProvider provider(
      std::make_unique<FakeModelProvider>(&log, [&log](Core::ComponentList& list) {
        list.push_back({new FakeComponent(&log, "x"), nullptr});
        list.push_back({new FakeComponent(&log, "y"), nullptr});
      }));
  RecordingSink sink;

  ASSERT_TRUE(provider.LoadComponents(sink).IsSuccess());
  ASSERT_TRUE(provider.LoadComponents(sink).IsSuccess());

  ASSERT_EQ(sink.records.size(), 4u);
  // Two loads of two components give x=1, y=2, x=3, y=4: numbering continues across loads.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(sink.records[i].id, i + 1);
  ASSERT_TRUE(provider.FreePlugin(2).IsSuccess());
  // Identifier 2 is the second entry of the first load. Its list neighbour x must survive, since
  // each entry has an owner of its own.
  EXPECT_EQ(log, (Log{"component y"}));
}

// A plain factory for the registered model provider: appends one component
// and, once told to, throws after appending it.
Log gFactoryLog;
// Global because the registered provider takes a plain function, which cannot capture a flag.
bool gFactoryFails = false;

void CreateOneThenMaybeThrow(Core::ComponentList& list) {
  // Appending comes before the throw, so a failing call leaves one entry that somebody has to
  // delete.
  list.push_back({new FakeComponent(&gFactoryLog, gFactoryFails ? "doomed" : "kept"), nullptr});
  if (gFactoryFails) throw Common::Error(0x024F0099, Common::MakeLineTag("test", "Factory", 1));
}

TEST(PluginProviderTest, FailingFactoryIsReturnedAndLeavesEarlierComponentsRegistered) {
  // These globals outlive a test, so they are reset here instead of relying on their initial
  // values.
  gFactoryLog.clear();
  gFactoryFails = false;
  Core::PluginProvider provider(
      std::make_unique<Core::RegisteredComponentModelProvider>(&CreateOneThenMaybeThrow));
  RecordingSink sink;
  ASSERT_TRUE(provider.LoadComponents(sink).IsSuccess());
  gFactoryFails = true;

  const Common::Error error = provider.LoadComponents(sink);

  EXPECT_EQ(error.GetCode(), 0x024F0099u);
  // The one record comes from the first load. The factory threw before the second load had a list
  // to walk, so the sink was not called again.
  EXPECT_EQ(sink.records.size(), 1u) << "nothing of the failed load may be registered";
  EXPECT_EQ(gFactoryLog, (Log{"component doomed"}))
      << "the entry made before the throw must not leak";
  EXPECT_TRUE(provider.FreePlugin(1).IsSuccess());
  // The failed load registered nothing, so no component carries identifier 2.
  EXPECT_EQ(provider.FreePlugin(2).GetCode(), Core::kUnknownComponentIdentifierCode);
  EXPECT_EQ(gFactoryLog, (Log{"component doomed", "component kept"}));
}

// The first entry gets identifier 1 and moves into the provider's owners before the sink is
// called. The sink then throws, the loop stops, and the guard over the list deletes the second
// entry. The first one is now null in the list, so the guard leaves it alone.
TEST(PluginProviderTest, SinkThatThrowsLeavesNoEntryOfTheLoadBehind) {
  Log log;
  Core::PluginProvider provider(
      std::make_unique<FakeModelProvider>(&log, [&log](Core::ComponentList& list) {
        list.push_back({new FakeComponent(&log, "first"), nullptr});
        list.push_back({new FakeComponent(&log, "second"), nullptr});
      }));
  class ThrowingSink : public ComponentSink {
   public:
    Common::Error RegisterComponent(const ComponentRecord&) override {
      throw Common::Error(0x00AC0009, Common::MakeLineTag("test", "RegisterComponent", 1));
    }
  };
  ThrowingSink sink;

  const Common::Error error = provider.LoadComponents(sink);

  // The sink's exception is a Common::Error, so LoadComponents catches it and returns it just like
  // a factory's error.
  EXPECT_EQ(error.GetCode(), 0x00AC0009u);
  EXPECT_EQ(log, (Log{"component second"}))
      << "the entry not yet added must be deleted, not leaked";
  EXPECT_TRUE(provider.FreePlugin(1).IsSuccess())
      << "the first component was added before the throw";
  EXPECT_EQ(log, (Log{"component second", "component first"}));
}

TEST(PluginProviderTest, ComponentRefusedByTheSinkStaysOwnedUntilFreed) {
  OnePerLoad fixture;
  RecordingSink sink;
  sink.result = Common::Error(0x00AC0001, Common::MakeLineTag("test", "RegisterComponent", 1));

  EXPECT_TRUE(fixture.provider->LoadComponents(sink).IsSuccess()) << "the sink's result is ignored";
  // An empty log shows that the refusal did not delete the component.
  EXPECT_TRUE(fixture.log.empty());
  EXPECT_TRUE(fixture.provider->FreePlugin(1).IsSuccess());
  EXPECT_EQ(fixture.log, (Log{"component 1"}));
}

TEST(PluginProviderTest, ComponentDestructorMayCallBackIntoTheProvider) {
  Log log;
  // The callable is written before the provider exists, so it reaches the provider through this
  // pointer, which is set once construction is done.
  Core::PluginProvider* self = nullptr;
  int made = 0;
  Common::Error inner;
  Core::PluginProvider provider(
      std::make_unique<FakeModelProvider>(&log, [&](Core::ComponentList& list) {
        // The first component frees the second one while it is destroyed, under
        // the provider's (recursive) lock.
        if (made++ == 0) {
          list.push_back(
              {new FakeComponent(&log, "outer", [&] { inner = self->FreePlugin(2); }), nullptr});
        } else {
          list.push_back({new FakeComponent(&log, "inner"), nullptr});
        }
      }));
  self = &provider;
  RecordingSink sink;
  ASSERT_TRUE(provider.LoadComponents(sink).IsSuccess());
  ASSERT_TRUE(provider.LoadComponents(sink).IsSuccess());

  // Freeing 1 takes the lock and destroys "outer", whose callback frees 2 on the same thread and
  // takes the lock again. With a non-recursive mutex this call would not get through.
  EXPECT_TRUE(provider.FreePlugin(1).IsSuccess());

  EXPECT_TRUE(inner.IsSuccess());
  // "outer" logs before its callback runs, so it precedes "inner" even though its destruction
  // finishes later.
  EXPECT_EQ(log, (Log{"component outer", "component inner"}));
}

TEST(PluginProviderTest, OperationsSitInTheDescribedSlots) {
  OnePerLoad fixture;
  RecordingSink sink;
  Core::PluginProvider* provider = fixture.provider.get();
  Core::PluginSource* source = provider;
  // PluginCleanup is the second base, so this conversion moves the pointer to that part, which has
  // a table of its own.
  Core::PluginCleanup* cleanup = provider;
  ASSERT_EQ(static_cast<void*>(source), static_cast<void*>(provider))
      << "PluginSource is the primary part";

  // Primary table: LoadComponents 3, FreePlugin 4.
  EXPECT_TRUE(Testing::CallErrorSlot<ComponentSink*>(provider, 3, &sink).IsSuccess());
  ASSERT_EQ(sink.records.size(), 1u);
  // In the primary table FreePlugin follows the two destructor entries and LoadComponents, which
  // makes it slot 4.
  EXPECT_TRUE(Testing::CallErrorSlot<uint32_t>(provider, 4, 1u).IsSuccess());
  EXPECT_EQ(fixture.log, (Log{"component 1"}));

  // The PluginCleanup part's own table: FreePlugin 3.
  EXPECT_TRUE(Testing::CallErrorSlot<ComponentSink*>(source, 3, &sink).IsSuccess());
  // The second load gave identifier 2. Reaching it through the cleanup part shows that the call
  // finds its way back to the whole object.
  EXPECT_TRUE(Testing::CallErrorSlot<uint32_t>(cleanup, 3, 2u).IsSuccess());
  EXPECT_EQ(Testing::CallErrorSlot<uint32_t>(cleanup, 3, 2u).GetCode(),
            Core::kUnknownComponentIdentifierCode);
}

TEST(PluginProviderTest, PluginLifecycleKeyIsThePlatformTypeName) {
  // The key is a hand-written literal, so this comparison with typeid fails if the class is
  // renamed or moved to another namespace.
  EXPECT_STREQ(Core::kPluginLifecycleKey, typeid(Core::PluginLifecycle*).name());
}

// Threads load and free on one provider at the same time. Two loads reading the same counter value
// would hand out a duplicate, which the set below would reveal.
TEST(PluginProviderTest, ConcurrentLoadsAndFreesHandOutDistinctIdentifiers) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  // Components that log nothing: the factory runs outside the provider's
  // lock, on every thread at once.
  class SilentComponent : public Core::SimpleComponentBase {
   public:
    SilentComponent() : SimpleComponentBase(7, "Silent", 1) {}
  };
  // Required by the fake model provider, which writes to it once, when the provider is destroyed
  // after the threads have been joined.
  Log unused;
  Core::PluginProvider provider(
      std::make_unique<FakeModelProvider>(&unused, [](Core::ComponentList& list) {
        list.push_back({new SilentComponent, nullptr});
      }));
  // Each thread has its own sink; the provider is shared.
  struct ThreadSink : ComponentSink {
    Common::Error RegisterComponent(const ComponentRecord& record) override {
      // Needs no lock, because only one thread ever uses a given sink.
      ids.push_back(record.id);
      return Common::Success;
    }
    std::vector<uint32_t> ids;
  };
  // Created at full size before the threads start, so no reallocation can move a sink that a
  // thread is using.
  std::vector<ThreadSink> sinks(kThreads);
  // Threads only count failures, and the main thread checks the total after joining.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing t. The rest is captured by
    // reference and stays alive until the joins.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        if (provider.LoadComponents(sinks[t]).IsFailure()) ++failures;
        // Each load registers one component, so the last identifier in this thread's sink is the
        // one it has just received.
        if (provider.FreePlugin(sinks[t].ids.back()).IsFailure()) ++failures;
      }
    });
  }
  // All threads must have ended before the sinks are read and before the provider is destroyed.
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(failures.load(), 0);
  std::set<uint32_t> all;
  for (const ThreadSink& sink : sinks) all.insert(sink.ids.begin(), sink.ids.end());
  // 4 threads times 50 rounds make 200 loads; a repeated identifier would leave the set smaller.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kRounds));
  EXPECT_EQ(*all.begin(), 1u);
  // With 200 distinct values, a smallest of 1 and a largest of 200, the identifiers are exactly 1
  // to 200, with no gap and no reuse after a free.
  EXPECT_EQ(*all.rbegin(), static_cast<uint32_t>(kThreads * kRounds));
}

}  // namespace

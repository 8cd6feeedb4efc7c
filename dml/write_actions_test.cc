/*
 * Performs the write actions against a scripted registry that records its calls and completes
 * their jobs on request or inline. The recorded calls show by address which units, handler and job
 * passed through. Units whose deleters write to a log show when the last owner lets go, including
 * after the action itself is gone. For the registration that tolerates an existing object, chains
 * of errors are fed in and the code that reaches the caller's handler is checked.
 */
#include "dml/write_actions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/async/async_test_support.h"
#include "common/line_tag.h"
#include "common/por/in_memory_unit_factory.h"
#include "dml/object_registry_test_support.h"
#include "tests/support/vtable_slot_test_support.h"

namespace {

using Dml::Testing::ScriptedRegistry;

constexpr char kFile[] = "dml/write_actions_test";

Common::Error Failure(uint32_t code) {
  return Common::Error(code, "failure", Common::MakeLineTag(kFile, "F", 1));
}

// A failure whose chain holds `inner` at `depth` (0: the first node).
Common::Error ChainWith(uint32_t inner, int depth) {
  Common::Error error = Failure(inner);
  // Wraps from the inside out, so the last wrapper made is the first node. ChainWith(0x00FC0021,
  // 2) yields 0x00FC0101, caused by 0x00FC0100, caused by 0x00FC0021; with depth 0 the error stays
  // a single node.
  for (int i = 0; i < depth; ++i) {
    Common::Error outer = Failure(0x00FC0100 + static_cast<uint32_t>(i));
    outer.SetCause(error);
    error = outer;
  }
  return error;
}

// A shared unit whose end is observable: `log` gets `name` when it goes.
std::shared_ptr<const Por::View::Unit> Tracked(const char* name, std::vector<std::string>& log) {
  Por::UnitPtr unit = Por::Construction::GetSharedUnitFactory().CreateQWord(1);
  // Ownership moves from the UnitPtr to the shared pointer, so the deleter must delete the unit as
  // well as log it. `log` is captured by reference and has to outlive every copy, which is why the
  // tests declare it first.
  return std::shared_ptr<const Por::View::Unit>(unit.release(),
                                                [name, &log](const Por::View::Unit* gone) {
                                                  log.push_back(name);
                                                  delete gone;
                                                });
}

// The content of the unit is irrelevant here; where a test looks at it at all, it looks at the
// address.
Por::View::SafeUnitHolder Holder() {
  return Por::View::SafeUnitHolder(Por::Construction::GetSharedUnitFactory().CreateNil());
}

TEST(WriteActionsTest, RegisterAndUpdateHandTheirUnitsAndTheHandlerToTheRegistry) {
  ScriptedRegistry registry;
  Async::Testing::RecordingHandler handler;
  const Por::View::SafeUnitHolder object = Holder();
  const Por::View::SafeUnitHolder key = Holder();
  const Por::View::SafeUnitHolder patch = Holder();

  // Both actions are temporaries that end with their statements. From then on the returned
  // pointers keep the units for the registry.
  std::shared_ptr<Async::Job> registered =
      Dml::Actions::Register(&registry, object).Perform(handler);
  std::shared_ptr<Async::Job> updated =
      Dml::Actions::Update(&registry, key, patch).Perform(handler);

  const std::vector<ScriptedRegistry::Call> calls = registry.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, ScriptedRegistry::Kind::kRegister);
  EXPECT_EQ(calls[0].object, &object.GetUnit());
  EXPECT_EQ(calls[1].kind, ScriptedRegistry::Kind::kUpdate);
  EXPECT_EQ(calls[1].key, &key.GetUnit());
  EXPECT_EQ(calls[1].patch, &patch.GetUnit());
  EXPECT_EQ(calls[0].handler, &handler);
  EXPECT_EQ(calls[1].handler, &handler);
  // The returned pointer owns the binding record but points at the registry's job, so raw
  // addresses are compared.
  EXPECT_EQ(registered.get(), calls[0].job.get()) << "the registry's job itself";
  EXPECT_EQ(updated.get(), calls[1].job.get());

  registry.Complete(1, Failure(0x00FC0022));
  EXPECT_EQ(handler.last.GetCode(), 0x00FC0022u) << "failures reach the handler unchanged";
}

// The units live as long as the job pointer, in a binding record of the
// action's own or in one its user handed in.
TEST(WriteActionsTest, UnitsLiveUntilTheJobPointerGoesEvenWhenTheActionIsGone) {
  struct Case {
    const char* name;
    bool nullJob;
    bool givenBinding;
  };
  for (const Case& c :
       {Case{"a job", false, false}, Case{"a null job", true, false},
        Case{"a job, binding given", false, true}, Case{"a null job, binding given", true, true}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    ScriptedRegistry registry;
    registry.ReturnNullJobs(c.nullJob);
    Async::Testing::RecordingHandler handler;
    std::shared_ptr<Async::Job> job;
    {
      // These holders and the action end with this block, which leaves `job` as the only owner of
      // the units.
      const Por::View::SafeUnitHolder key(Tracked("key", log));
      const Por::View::SafeUnitHolder patch(Tracked("patch", log));
      if (c.givenBinding) {
        auto binding = std::make_shared<Dml::Actions::UpdateBinding>();
        // Taken before the shared pointer is moved away. It stays valid because the returned job
        // pointer shares ownership of the record.
        const Dml::Actions::UpdateBinding* const given = binding.get();
        job = Dml::Actions::Update(&registry, key, patch, std::move(binding)).Perform(handler);
        ASSERT_TRUE(given->kept.has_value());
        EXPECT_EQ(&given->kept->patch.GetUnit(), &patch.GetUnit());
        EXPECT_EQ(given->job.get(), registry.Calls().at(0).job.get());
      } else {
        job = Dml::Actions::Update(&registry, key, patch).Perform(handler);
      }
    }
    // A null job gives a pointer that equals nullptr and still owns the record, so the log must
    // stay empty in that case too.
    EXPECT_EQ(job == nullptr, c.nullJob);
    EXPECT_TRUE(log.empty()) << "the action is gone, the job pointer keeps the units";
    // A second owner: resetting the first pointer must release nothing, and resetting this one
    // must release both units.
    std::shared_ptr<Async::Job> copy = job;
    job.reset();
    EXPECT_TRUE(log.empty());
    copy.reset();
    EXPECT_EQ(log.size(), 2u);
  }
}

TEST(WriteActionsTest, UpdateReleasesThePatchBeforeTheKey) {
  std::vector<std::string> log;
  {
    ScriptedRegistry registry;
    // The temporary holders end with this statement, so the action has the last references. It is
    // never performed; the log is written by its members' destruction alone, in reverse order of
    // declaration.
    Dml::Actions::Update update(&registry, Por::View::SafeUnitHolder(Tracked("key", log)),
                                Por::View::SafeUnitHolder(Tracked("patch", log)));
  }
  EXPECT_EQ(log, (std::vector<std::string>{"patch", "key"}));
}

TEST(WriteActionsTest, RegisterIfAbsentTurnsObjectExistsAnywhereInTheChainIntoSuccess) {
  struct Case {
    const char* name;
    Common::Error result;
    uint32_t expected;
  };
  // `expected` is the code of the first node the handler gets. In the last row two wrappers stand
  // in front of 0x00FC0021, so that is 0x00FC0101, and no node carries 0x00FC0020.
  const Case cases[] = {
      {"success", Common::Error(), 0},
      {"exists as the first node", ChainWith(0x00FC0020, 0), 0},
      {"exists as a cause", ChainWith(0x00FC0020, 1), 0},
      {"exists deep in the chain", ChainWith(0x00FC0020, 5), 0},
      {"another failure", ChainWith(0x00FC0021, 2), 0x00FC0101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Covers a completion after the action is gone and one that arrives before Perform returns.
    for (bool inlineCompletion : {false, true}) {
      ScriptedRegistry registry;
      // Has to be set before Perform, since the registry then completes within its own call.
      if (inlineCompletion) registry.CompleteInline(c.result);
      Async::Testing::RecordingHandler handler;
      std::shared_ptr<Async::Job> job;
      {
        Dml::Actions::RegisterIfAbsent action(&registry, Holder());
        job = action.Perform(handler);
      }
      ASSERT_EQ(registry.Calls().size(), 1u);
      EXPECT_EQ(registry.Calls()[0].kind, ScriptedRegistry::Kind::kRegister);
      EXPECT_NE(registry.Calls()[0].handler, &handler)
          << "the filter stands in front of the handler";
      EXPECT_EQ(job.get(), registry.Calls()[0].job.get());
      // The inline run has already delivered its result, so only the other run completes by hand;
      // either way the handler is called once.
      if (!inlineCompletion) {
        EXPECT_EQ(handler.Calls(), 0);
        registry.Complete(0, c.result);  // the filter lives as long as the job pointer
      }
      ASSERT_EQ(handler.Calls(), 1);
      EXPECT_EQ(handler.last.GetCode(), c.expected);
      if (c.expected != 0) {
        EXPECT_EQ(handler.last.GetNode(), c.result.GetNode()) << "passed on unchanged";
      }
    }
  }
}

TEST(WriteActionsTest, PerformIsTheThirdSlot) {
  ScriptedRegistry registry;
  Async::Testing::RecordingHandler handler;
  Dml::Actions::Update update(&registry, Holder(), Holder());
  // Update derives from Async::Action virtually, so the conversion may move the pointer; the slot
  // is counted in the table of that base.
  Async::Action* action = &update;

  // The destructor pair takes slots 1 and 2. The handler parameter is a reference, passed as an
  // address, and the cast gives it exactly the type Perform expects.
  Testing::CallMemoryResultSlot<std::shared_ptr<Async::Job>>(
      action, 3, static_cast<Async::ActionHandler*>(&handler));

  EXPECT_EQ(registry.Calls().size(), 1u);
}

}  // namespace

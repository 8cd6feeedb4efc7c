/*
 * Drives a CounterServiceHost against a scripted registry, which records each call the host makes
 * and lets the test decide when and with what error it completes. Call 0 is the registration made
 * while the host is constructed; the calls after it are updates. One test reads the traced errors
 * and follows their causes, the other counts the registry calls after each step, so both depend on
 * the exact order of completing, calling and deleting the host.
 */
#include "statistics/counter_service/impl/counter_service_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/guid.h"
#include "common/por/in_memory_unit_factory.h"
#include "common/trace_recorder_test_support.h"
#include "dml/object_registry_test_support.h"

namespace {

using Dml::Testing::ScriptedRegistry;

constexpr Common::Guid kMachine{0x7E57C0DE, 0x0014, 0x4000, {0x80, 1, 2, 3, 4, 5, 6, 7}};
constexpr char kHostFile[] = "statistics/counter_service/impl/counter_service_host";

// The null check is fatal only for this helper: it returns to the test, which goes on, and it
// keeps the comparisons below from reading through a null node.
void ExpectTag(const Common::Error& error, const char* file, const char* function, uint32_t line) {
  ASSERT_NE(error.GetNode(), nullptr);
  EXPECT_STREQ(error.GetNode()->tag.file, file);
  EXPECT_STREQ(error.GetNode()->tag.function, function);
  EXPECT_EQ(error.GetNode()->tag.line, line);
}

std::vector<Common::Error> TracedErrors(const Common::Testing::TraceRecorder& recorder) {
  std::vector<Common::Error> errors;
  for (const Common::Testing::TraceRecord& record : recorder.Records()) {
    if (record.kind == Common::Testing::TraceRecord::kError) {
      // A non-fatal check, as gtest's ASSERT macros need a function returning void; a wrong level
      // is reported and the error is collected all the same.
      EXPECT_EQ(record.level, 4);
      errors.push_back(record.error);
    }
  }
  return errors;
}

class CounterServiceHostTest : public testing::Test {
 protected:
  Common::Error Failure(uint32_t line) const {
    return Common::Error(0x00FC0777, Common::MakeLineTag("test", "Fail", line));
  }

  ScriptedRegistry registry;
  Common::Testing::TraceRecorder recorder;
};

// A failed registration is traced under the "InitCounters" tag, a failed
// update under "UpdateCounters"; an update completed inside the pool's
// Perform arrives wrapped in the pool's description: "CounterServiceJobPool"
// under the "CounterServiceHost" tag.
TEST_F(CounterServiceHostTest, FailuresCarryTheHostsTagsAndThePoolsDescription) {
  auto host = std::make_unique<Statistics::CounterServiceHost>(
      kMachine, &registry, &Por::Construction::GetSharedUnitFactory());
  ASSERT_EQ(registry.Calls().size(), 1u);
  ASSERT_EQ(registry.Calls()[0].kind, ScriptedRegistry::Kind::kRegister);
  // Ends the registration with an error before any update is asked for, so its trace comes first
  // in the list and the update's second.
  registry.Complete(0, Failure(1));

  registry.CompleteInline(Failure(2));
  host->IncrementCounters({"a"}, 1);
  // The host goes before the errors are read, so the list also holds what its deletion traces.
  host.reset();

  const std::vector<Common::Error> errors = TracedErrors(recorder);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].GetCode(), Statistics::kCountersRegistrationFailedCode);
  ExpectTag(errors[0], kHostFile, "InitCounters", 117);
  EXPECT_EQ(errors[0].GetCause().GetCode(), 0x00FC0777u);

  EXPECT_EQ(errors[1].GetCode(), Statistics::kCountersUpdateFailedCode);
  ExpectTag(errors[1], kHostFile, "UpdateCounters", 143);
  const Common::Error description = errors[1].GetCause();
  EXPECT_EQ(description.GetCode(), 0x00F90004u);
  EXPECT_EQ(description.GetMessage(), u"CounterServiceJobPool");
  ExpectTag(description, kHostFile, "CounterServiceHost", 74);
  EXPECT_EQ(description.GetCause().GetCode(), 0x00FC0777u);
}

// Updates made while the registration runs reach the registry only once it
// has completed, in call order, and never from inside its completion: the
// next call starts them before its own; the host's deletion starts what is
// still held.
TEST_F(CounterServiceHostTest, HeldUpdatesStartOnTheNextCallAfterTheRegistration) {
  for (const bool nextCall : {true, false}) {
    SCOPED_TRACE(nextCall ? "a next call" : "the deletion");
    // A registry of its own for each round, so that call indexes start at 0 again; the fixture's
    // recorder runs across both rounds.
    ScriptedRegistry scripted;
    auto host = std::make_unique<Statistics::CounterServiceHost>(
        kMachine, &scripted, &Por::Construction::GetSharedUnitFactory());
    host->IncrementCounters({"a"}, 1);
    host->SetCounters({"b"}, 2);
    EXPECT_EQ(scripted.Calls().size(), 1u) << "no update before the registration has completed";

    scripted.Complete(0, Common::Error());
    EXPECT_EQ(scripted.Calls().size(), 1u) << "nothing started from inside the completion";

    scripted.CompleteInline(Common::Error());
    if (nextCall) {
      host->IncrementCounters({"c"}, 1);
      EXPECT_EQ(scripted.Calls().size(), 4u) << "the held two, then its own";
    }
    host.reset();
    const std::vector<ScriptedRegistry::Call> calls = scripted.Calls();
    // The registration plus a and b makes 3; the next call adds c for 4. Index 0 is the
    // registration, so the kinds are checked from 1.
    ASSERT_EQ(calls.size(), nextCall ? 4u : 3u);
    for (size_t i = 1; i < calls.size(); ++i)
      EXPECT_EQ(calls[i].kind, ScriptedRegistry::Kind::kUpdate);
  }
  EXPECT_TRUE(TracedErrors(recorder).empty());
}

}  // namespace

// The counter service through the .so, started with the reference host's
// services: Start's failures, the registered object, the patches each call
// writes, the failures traced, and the counters object outliving the
// add-on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "catalogue/message_ids.h"
#include "common/line_tag.h"
#include "host/por/host_unit_compare.h"
#include "host/por/por_control.h"
#include "host/services/registry_errors.h"
#include "host/services/unit_builders_test_support.h"
#include "tests/integration/counter_service_test_support.h"

namespace {

using Counters = std::map<std::string, uint64_t>;
using HostServices::JobPlan;
using HostServices::WriteTicket;
using ReferenceHost::Host;
using Testing::CounterServiceTest;
using Testing::EnglishTemplate;
using Testing::ErrorRecords;
using Testing::Substitute;

// Names the file in the line tags of errors the tests make themselves. The tags expected from the
// add-on name other files, so a tag shows which side made an error.
constexpr char kHostFile[] = "tests/integration/counter_service_test";

// What a failed Start has to throw: the code, the filled-in message and the line tag of the
// outermost error. The tag is compared exactly, line included, so a change to a tag in the named
// file needs the same change here.
struct ExpectedError {
  uint32_t code;
  std::u16string message;
  const char* file;
  const char* function;
  uint32_t line;
};

// Breaks one thing Start depends on at a time, always on the same component, so each pass also
// shows that the failure before it left the component able to start again or to fail in a new way.
TEST_F(CounterServiceTest, StartFailuresCarryTheirCodeMessageAndLineTagAndLeaveNothingBehind) {
  // Made once, outside the table, so that the cause found in the thrown error can be compared with
  // it by node address.
  const Common::Error machineFailure(0x00910004, "no identity",
                                     Common::MakeLineTag(kHostFile, "Machine", 1));
  // Fills placeholder 0 of both messages about service 145, the missing one and the one of another
  // type.
  const std::u16string machineName = u"MachineManagement::MachineManager";
  struct Case {
    const char* name;
    std::function<void()> breakIt;
    std::function<void()> mendIt;
    ExpectedError expected;
    uint32_t cause;
  };
  // Service 145 tells a missing service from one of another type by code; service 273 gives the
  // same error for both. Placeholder 1 of the bad-cast message takes the type's mangled name, in
  // which each part follows its length: 17 characters of MachineManagement, then 14 of
  // MachineManager. Renaming the class or its namespace therefore changes the expected text.
  const Case cases[] = {
      {"service 145 missing",
       [&] { services_->Directory().Withdraw(145); },
       [&] { services_->Directory().Offer(145, &services_->Machines()); },
       {0x00AC0002, Substitute(EnglishTemplate(Catalogue::kServiceNotFound), 0, machineName),
        "common/runtime/component_registry", "MakeNotFoundError", 67},
       0},
      {"service 145 of another type",
       [&] { services_->Directory().Offer(145, &services_->Registry()); },
       [&] { services_->Directory().Offer(145, &services_->Machines()); },
       {0x017E0019,
        Substitute(Substitute(EnglishTemplate(Catalogue::kServiceBadCast), 0, machineName), 1,
                   u"N17MachineManagement14MachineManagerE"),
        "common/runtime/component_registry", "MakeBadCastError", 75},
       0},
      {"GetMachineID failing",
       [&] { services_->Machines().FailWith(machineFailure); },
       [&] { services_->Machines().FailWith(Common::Error()); },
       {0x024F0001, EnglishTemplate(Catalogue::kMachineIdentityUnavailable),
        "statistics/counter_service/impl/counter_service_component", "GetMachineID", 36},
       0x00910004},
      {"service 273 missing",
       [&] { services_->Directory().Withdraw(273); },
       [&] { services_->Directory().Offer(273, &services_->Registry()); },
       {0x017E000E, EnglishTemplate(Catalogue::kObjectRegistryUnavailable),
        "common/runtime/service_holder", "GetObjectRegistry", 93},
       0},
      {"service 273 of another type",
       [&] { services_->Directory().Offer(273, &services_->Machines()); },
       [&] { services_->Directory().Offer(273, &services_->Registry()); },
       {0x017E000E, EnglishTemplate(Catalogue::kObjectRegistryUnavailable),
        "common/runtime/service_holder", "GetObjectRegistry", 93},
       0},
      {"no unit factory",
       [] { PorControl::WithholdUnitFactory(true); },
       [] { PorControl::WithholdUnitFactory(false); },
       {0x024F0006, EnglishTemplate(Catalogue::kUnitFactoryUnavailable),
        "statistics/counter_service/impl/counter_service_component", "Start", 52},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.breakIt();
    const Common::Error error = StartFailure();
    // Mended before the first check: a failing ASSERT below leaves the test at once, and the
    // fault, such as the withheld unit factory, would otherwise stay in place.
    c.mendIt();

    EXPECT_EQ(error.GetCode(), c.expected.code);
    EXPECT_EQ(error.GetMessage(), c.expected.message);
    // The tag checks go through this pointer, so a null one has to end the test here.
    ASSERT_NE(error.GetNode(), nullptr);
    EXPECT_STREQ(error.GetNode()->tag.file, c.expected.file);
    EXPECT_STREQ(error.GetNode()->tag.function, c.expected.function);
    EXPECT_EQ(error.GetNode()->tag.line, c.expected.line);
    // A cause of 0 stands for none. Only the GetMachineID case has one, the machine manager's own
    // failure.
    EXPECT_EQ(error.GetCause().GetCode(), c.cause);
    if (c.cause != 0) {
      // Compares addresses, not contents: the cause has to share the original's node, so an equal
      // error built anew would fail here.
      EXPECT_EQ(error.GetCause().GetNode(), machineFailure.GetNode()) << "the very failure";
    }

    // No host object: nothing registered, calls traced as not started.
    services_->Writes().Drain();
    // Checked after the drain, so a registration that the failed Start had still submitted would
    // show up as an object.
    EXPECT_EQ(services_->Objects().Size(), 0u);
    // Drops what the failed Start traced, so that the one record counted below can only come from
    // the call.
    Host::TakeTraceRecords();
    service_->IncrementCounters({"x"}, 1);
    const std::vector<LoggingControl::Record> records = Host::TakeTraceRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].chain.at(0).code, 0x024F0004u);
  }

  StartAndSettle();
  bool registered = false;
  // Called for its flag alone; the counters it returns are of no interest here.
  Stored(&registered);
  EXPECT_TRUE(registered) << "a later Start succeeds";
}

TEST_F(CounterServiceTest, StartWithoutARegistryThrowsTheDereferenceError) {
  try {
    // A null directory has to end in an error the caller can catch, not in a crash. FAIL returns
    // from the test and throws nothing, so the handler below sees only what Start throws.
    component_->Start(nullptr);
    FAIL() << "Start(nullptr) must throw";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), 0x017E0013u);
    EXPECT_EQ(error.GetMessage(), EnglishTemplate(Catalogue::kComponentRegistryMissing));
    EXPECT_STREQ(error.GetNode()->tag.function, "Dereference");
    EXPECT_EQ(error.GetNode()->tag.line, 33u);
  }
}

TEST_F(CounterServiceTest, RegisteredObjectIsTheCountersObjectOfTheMachine) {
  StartAndSettle();

  HostServices::Testing::Units u(PorHost::GetHostUnitFactory());
  const Por::UnitPtr expected = u.CountersObject(Testing::kTestMachine, u.Comp());
  // Stays false unless the callback runs and finds the objects equal. The ASSERT on Read keeps "no
  // such object" apart from "an object with other contents".
  bool equal = false;
  ASSERT_TRUE(services_->Objects().Read(*Key(), [&](const Por::View::Unit& object) {
    equal = PorHost::AreUnitsEqual(object, *expected);
  }));
  EXPECT_TRUE(equal);
  EXPECT_EQ(services_->Objects().Size(), 1u);
  EXPECT_TRUE(ErrorRecords(Host::TakeTraceRecords()).empty());
}

TEST_F(CounterServiceTest, RegistrationOfAnExistingObjectIsSilentAndKeepsIt) {
  HostServices::Testing::Units u(PorHost::GetHostUnitFactory());
  // Puts the object straight into the store, past the write queue, so it is there before Start
  // submits its registration.
  ASSERT_TRUE(services_->Objects()
                  .Register(*u.CountersObject(Testing::kTestMachine, u.Comp("kept", u.QWord(41))))
                  .IsSuccess());

  StartAndSettle();
  service_->IncrementCounters({"kept"}, 1);
  services_->Writes().Drain();

  EXPECT_TRUE(ErrorRecords(Host::TakeTraceRecords()).empty());
  // 41 + 1 = 42 shows that the existing object was kept; an object registered anew would have
  // given 1.
  EXPECT_EQ(Stored(), (Counters{{"kept", 42}}));
}

TEST_F(CounterServiceTest, AFailedRegistrationIsTracedAsTheRegistrationError) {
  services_->Writes().SetPlanner([](const WriteTicket& ticket) {
    // Only the registration fails. No counter call is made, so the single error record expected
    // below is the registration's.
    return ticket.kind == HostServices::WriteKind::kRegister ? JobPlan().Fail() : JobPlan();
  });

  StartAndSettle();

  const std::vector<LoggingControl::Record> errors = ErrorRecords(Host::TakeTraceRecords());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, 4);
  // A lower limit, not an exact length, because the number of links between the first and the last
  // depends on when the failure arrives.
  ASSERT_GE(errors[0].chain.size(), 2u);
  EXPECT_EQ(errors[0].chain[0].code, 0x024F0002u);
  EXPECT_EQ(errors[0].chain[0].message, EnglishTemplate(Catalogue::kCountersRegistrationFailed));
  // The registry's failure is the last cause (inside the pool's description
  // when it arrived before the action's Perform returned).
  EXPECT_EQ(errors[0].chain.back().code, HostServices::kInjectedFailureCode);
}

TEST_F(CounterServiceTest, EachCallWritesItsPatch) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* name;
    std::function<void(Statistics::CounterService&)> calls;
    // The whole content of the counters object afterwards, so a counter too many fails the case as
    // well as a wrong value.
    Counters after;
    // Writes submitted by the calls alone. A call naming several counters counts as one write.
    uint64_t writes;
  };
  const Case cases[] = {
      {"increments",
       [](auto& s) {
         s.IncrementCounters({"b", "a"}, 5);
         s.IncrementCounters({"a"}, 2);
       },
       {{"a", 7}, {"b", 5}},
       2},
      {"decrements stop at 0",
       [](auto& s) {
         s.SetCounters({"a"}, 3);
         // Both counters stop at 0: "a" would be 3 - 5, and "b", not stored before, is still
         // created, with the value 0.
         s.IncrementCounters({"a", "b"}, -5);
       },
       {{"a", 0}, {"b", 0}},
       2},
      {"sets",
       [](auto& s) {
         s.SetCounters({"a", "b"}, 7);
         s.SetCounters({"b"}, 9);
       },
       {{"a", 7}, {"b", 9}},
       2},
      {"delta 0 writes nothing", [](auto& s) { s.IncrementCounters({"a"}, 0); }, {}, 0},
      {"an empty set still writes", [](auto& s) { s.SetCounters({}, 1); }, {}, 1},
      {"names with full stops and carets",
       [](auto& s) {
         s.IncrementCounters({"a.b", "^c", "d.^"}, 1);
       },
       {{"a.b", 1}, {"^c", 1}, {"d.^", 1}},
       1},
      {"the largest values",
       [](auto& s) {
         s.SetCounters({"set"}, kMax);
         // A counter that does not exist yet counts from 0, so the largest delta is stored as it
         // is.
         s.IncrementCounters({"up"}, std::numeric_limits<int64_t>::max());
         s.SetCounters({"down"}, kMax);
         // The magnitude of this delta, 2^63, does not fit int64_t. The result is 2^64 - 1 - 2^63
         // = 2^63 - 1, which a delta negated as a signed number could not give reliably.
         s.IncrementCounters({"down"}, std::numeric_limits<int64_t>::min());
       },
       {{"set", kMax},
        {"up", uint64_t{std::numeric_limits<int64_t>::max()}},
        {"down", kMax - (uint64_t{1} << 63)}},
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already set the fixture up for the first case, so each pass tears down
    // first. Counters left from one case would otherwise turn up in the next one's exact
    // comparison.
    TearDown();
    SetUp();
    // Writes in call order, so that the case can say what they add up to.
    services_->Writes().SetPlanner([](const WriteTicket&) { return JobPlan().Inline(); });
    StartAndSettle();
    // Read after Start has settled, so the registration's own write is not counted among the
    // case's.
    const uint64_t before = services_->Writes().Submitted();

    c.calls(*service_);
    services_->Writes().Drain();

    EXPECT_EQ(Stored(), c.after);
    EXPECT_EQ(services_->Writes().Submitted() - before, c.writes);
    EXPECT_TRUE(ErrorRecords(Host::TakeTraceRecords()).empty());
  }
}

TEST_F(CounterServiceTest, AFailedUpdateIsTracedOnceNamingTheCountersWithItsCause) {
  const Common::Error refusal(0x00FC0777, "refused", Common::MakeLineTag(kHostFile, "Refuse", 1));
  struct Case {
    const char* name;
    JobPlan plan;
    std::vector<uint32_t> chain;
  };
  // A failure that arrives before the action's Perform has returned is
  // delivered inside the pool's description (0x00F90004).
  const Case cases[] = {
      {"completed later on a worker", JobPlan().Fail(refusal), {0x024F0003, 0x00FC0777}},
      {"completed inline", JobPlan().Inline().Fail(refusal), {0x024F0003, 0x00F90004, 0x00FC0777}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    services_->Writes().SetPlanner([&](const WriteTicket& ticket) {
      // The registration keeps the default plan; were it to fail too, its record would add to the
      // one expected below.
      return ticket.kind == HostServices::WriteKind::kUpdate ? c.plan : JobPlan();
    });
    StartAndSettle();
    Host::TakeTraceRecords();

    // A worker takes the update only once the call has returned.
    services_->Writes().Pause();
    service_->IncrementCounters({"b", "a"}, 3);
    services_->Writes().Resume();
    services_->Writes().Drain();

    const std::vector<LoggingControl::Record> errors = ErrorRecords(Host::TakeTraceRecords());
    // The call names two counters but makes one write, hence one record for both.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, 4);
    std::vector<uint32_t> codes;
    for (const LoggingControl::ErrorLink& link : errors[0].chain) codes.push_back(link.code);
    EXPECT_EQ(codes, c.chain);
    // The names are listed in sorted order, whatever order the call gave them in.
    EXPECT_EQ(errors[0].chain.at(0).message,
              Substitute(EnglishTemplate(Catalogue::kCountersUpdateFailed), 0, u"\"a\", \"b\""));
    EXPECT_EQ(errors[0].chain.back().message, u"refused");
    // The failed update leaves neither counter behind, not even at 0.
    EXPECT_EQ(Stored(), Counters{});
  }
}

// Each name alone and beside a name beyond ASCII: a name the counters
// object can hold is stored under exactly that name; any other one refuses
// the whole call, traced once naming the counters (escaped), writing nothing.
TEST_F(CounterServiceTest, NamesAreStoredAsGivenOrTheCallIsRefused) {
  // One character, U+00E9, in its two UTF-8 bytes. It is valid, so messages show it as the
  // character itself and not as escaped bytes.
  const std::string beyondAscii = "\xC3\xA9";
  struct Case {
    std::string name;
    const char16_t* shown;  // null: stored
  };
  // The refused names are the empty one, one holding a zero byte, and three that are not valid
  // UTF-8: a byte that never occurs in it, an overlong form of U+0000 and an encoded surrogate.
  // The explicit length 3 matters, as the string would otherwise end at the zero byte.
  const Case cases[] = {
      {"x&d;y", nullptr},
      {"p&r;q", nullptr},
      {"a.b", nullptr},
      {"a&d;b", nullptr},
      {"", u"\"\""},
      {std::string("a\0b", 3), u"\"a\\x00b\""},
      {"\xFF", u"\"\\xFF\""},
      {"\xC0\x80", u"\"\\xC0\\x80\""},
      {"\xED\xA0\x80", u"\"\\xED\\xA0\\x80\""},
  };
  StartAndSettle();
  for (const Case& c : cases) {
    for (const bool beside : {false, true}) {
      SCOPED_TRACE(testing::PrintToString(c.name) +
                   (beside ? " beside a name beyond ASCII" : " alone"));
      // Clearing removes the counters object itself, so Start has to run again to register a new
      // one before the calls.
      services_->Objects().Clear();
      StartAndSettle();
      Host::TakeTraceRecords();
      Statistics::CounterIdentifiers names{c.name};
      if (beside) names.insert(beyondAscii);

      // The registry's workers may perform two pending writes in either
      // order: the set goes out once the increment has been written.
      service_->IncrementCounters(names, 2);
      services_->Writes().Drain();
      service_->SetCounters(names, 5);
      services_->Writes().Drain();

      const std::vector<LoggingControl::Record> errors = ErrorRecords(Host::TakeTraceRecords());
      if (c.shown == nullptr) {
        // Incremented by 2, then set to 5, gives 5. In the other order it would be 7.
        Counters expected{{c.name, 5}};
        if (beside) expected[beyondAscii] = 5;
        EXPECT_EQ(Stored(), expected);
        EXPECT_TRUE(errors.empty());
        continue;
      }
      EXPECT_EQ(Stored(), Counters{});
      std::u16string listed = c.shown;
      // The message lists names in byte order: "\xC0\x80" comes before the bytes C3 A9, while
      // "\xED\xA0\x80" and "\xFF" come after them.
      if (beside)
        listed = c.name < beyondAscii ? listed + u", \"\u00E9\"" : u"\"\u00E9\", " + listed;
      ASSERT_EQ(errors.size(), 2u) << "each call traced once";
      for (const LoggingControl::Record& error : errors) {
        EXPECT_EQ(error.level, 4);
        ASSERT_EQ(error.chain.size(), 2u);
        EXPECT_EQ(error.chain[0].code, 0x024F0003u);
        EXPECT_EQ(error.chain[0].message,
                  Substitute(EnglishTemplate(Catalogue::kCountersUpdateFailed), 0, listed));
        EXPECT_EQ(error.chain[1].code, 0x024F0007u) << "the refusal is the cause";
      }
    }
  }
}

TEST_F(CounterServiceTest, CancellationLikeResultsAreNotTraced) {
  Common::Error abandoned(0x00FC0778, "abandoned", Common::MakeLineTag(kHostFile, "Abandon", 1));
  // The code 0x00F9000A sits only in the cause; the error's own code is an ordinary one. The
  // refusal in the failed-update test, which has no such cause, is traced.
  abandoned.SetCause(Common::Error(0x00F9000A, Common::MakeLineTag(kHostFile, "Abandon", 2)));
  services_->Writes().SetPlanner([&](const WriteTicket& ticket) {
    if (ticket.kind == HostServices::WriteKind::kRegister) return JobPlan();
    // Alternates by sequence number between a plain cancellation and the failure with the telling
    // cause. Neither may be traced or store anything.
    return ticket.sequence % 2 == 0 ? JobPlan().Cancel() : JobPlan().Fail(abandoned);
  });
  StartAndSettle();
  Host::TakeTraceRecords();

  for (int i = 0; i < 4; ++i) service_->IncrementCounters({"a"}, 1);
  services_->Writes().Drain();

  EXPECT_TRUE(ErrorRecords(Host::TakeTraceRecords()).empty());
  EXPECT_EQ(Stored(), Counters{});
}

// The registry completes the registration late and refuses updates of an
// object it has not registered: the updates made meanwhile are held and
// issued once the registration has completed, by the next call or by Stop.
TEST_F(CounterServiceTest, UpdatesMadeBeforeTheRegistrationCompletedLandAfterIt) {
  for (const bool stopAtOnce : {false, true}) {
    SCOPED_TRACE(stopAtOnce ? "stopped at once" : "a later call");
    TearDown();
    SetUp();
    services_->Writes().SetPlanner([](const WriteTicket& ticket) {
      return ticket.kind == HostServices::WriteKind::kRegister
                 ? JobPlan().After(std::chrono::milliseconds(30))
                 : JobPlan().Inline();
    });
    // Start alone, without settling, so that the calls below are made while the registration is
    // still pending.
    component_->Start(&services_->Directory());
    for (int i = 0; i < 10; ++i) service_->IncrementCounters({"a", "b"}, 1);
    service_->SetCounters({"b"}, 7);
    service_->IncrementCounters({"b"}, 2);
    if (stopAtOnce) {
      component_->Stop();
    } else {
      services_->Writes().Drain();  // the registration has completed
      EXPECT_EQ(Stored(), Counters{}) << "held until a call takes them";
      service_->IncrementCounters({"a"}, 1);
    }
    services_->Writes().Drain();

    // "b" depends on the order: ten increments, set to 7, then 2 more gives 9, whereas the set
    // issued first would give 19. "a" has its 10 held increments, plus 1 from the later call where
    // there is one.
    EXPECT_EQ(Stored(), (Counters{{"a", stopAtOnce ? 10u : 11u}, {"b", 9}}))
        << "every update lands, in call order";
    EXPECT_TRUE(ErrorRecords(Host::TakeTraceRecords()).empty());
  }
}

TEST_F(CounterServiceTest, StartOnAStartedComponentReplacesItsHostObject) {
  StartAndSettle();
  service_->IncrementCounters({"a"}, 1);

  StartAndSettle();  // the old host object goes once the new one exists
  service_->IncrementCounters({"a"}, 1);
  services_->Writes().Drain();

  // One increment went through each host object. A second registration that reset the counters
  // would leave 1.
  EXPECT_EQ(Stored(), (Counters{{"a", 2}}));
  EXPECT_EQ(services_->Objects().Size(), 1u);
  EXPECT_TRUE(ErrorRecords(Host::TakeTraceRecords()).empty())
      << "the second registration finds the object";
}

TEST_F(CounterServiceTest, TheCountersObjectOutlivesTheAddon) {
  StartAndSettle();
  service_->IncrementCounters({"requests", "errors"}, 3);
  service_->SetCounters({"queue.length"}, 17);
  // Stop comes before the drain because it may itself issue updates that were still held; the
  // drain then covers those too.
  component_->Stop();
  services_->Writes().Drain();
  ASSERT_TRUE(host_->FreePlugin(*plugin_, 1).IsSuccess());
  host_->DeleteAddon(0);
  host_.reset();  // dlclose: the add-on's code and literals are gone

  EXPECT_EQ(Stored(), (Counters{{"errors", 3}, {"queue.length", 17}, {"requests", 3}}));
  // The expected object is built with the host's own unit factory, which is still there after the
  // add-on has been unloaded.
  HostServices::Testing::Units u(PorHost::GetHostUnitFactory());
  const Por::UnitPtr expected = u.CountersObject(
      Testing::kTestMachine,
      u.Comp("errors", u.QWord(3), "queue.length", u.QWord(17), "requests", u.QWord(3)));
  bool equal = false;
  // The result of Read needs no check of its own: without an object the callback does not run, and
  // the flag stays false.
  services_->Objects().Read(*Key(), [&](const Por::View::Unit& object) {
    equal = PorHost::AreUnitsEqual(object, *expected);
  });
  EXPECT_TRUE(equal);
}

}  // namespace

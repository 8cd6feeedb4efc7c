/*
 * Checks the component's identity, its cast entry, the layout of its virtual tables, its factory
 * and the parsing of the write bound. No test gets a running host object: the one Start call
 * passes a null registry and throws. Counter calls therefore end in the not-started error, which a
 * TraceRecorder created beforehand captures. The slot tests rely on this too, since the function
 * name in the traced tag tells which operation a slot really reached.
 */
#include "statistics/counter_service/impl/counter_service_component.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>

#include "catalogue/message_ids.h"
#include "common/localized_error.h"
#include "common/trace_recorder_test_support.h"
#include "core/plugins/plugin_lifecycle.h"
#include "statistics/counter_service/impl/counter_service_host.h"
#include "tests/support/cast_key_test_support.h"
#include "tests/support/vtable_slot_test_support.h"

namespace {

using Statistics::CounterServiceComponent;

TEST(CounterServiceComponentTest, AnswersItsIdentity) {
  const CounterServiceComponent component;
  const ComponentManagement::Component& asComponent = component;

  EXPECT_EQ(asComponent.GetModuleCode(), 591);
  EXPECT_EQ(asComponent.GetName(), "CounterService");
  EXPECT_EQ(asComponent.GetRevision(), 1u);
  EXPECT_TRUE(asComponent.IsEnabled());
}

TEST(CounterServiceComponentTest, OffersOnlyTheCounterService) {
  CounterServiceComponent component;
  ComponentManagement::Component& asComponent = component;
  // The first list holds the key that must answer, with the exact address expected; the second
  // holds keys that must not. One of those differs from the real key only in the case of one
  // letter, and another names the Component type itself.
  Testing::ExpectCastsOnly(
      asComponent,
      {{"PN10Statistics14CounterServiceE", static_cast<Statistics::CounterService*>(&component)}},
      {"PN10statistics14CounterServiceE", "PN4Core15PluginLifecycleE",
       "PN19ComponentManagement9ComponentE"});
}

TEST(CounterServiceComponentTest, CastKeyIsThePlatformTypeName) {
  // Under the Itanium C++ ABI, typeid gives the mangled name: P for pointer, N to E around the
  // nested name, and each part preceded by its length, 10 for Statistics and 14 for
  // CounterService. Renaming the class or its namespace would break the key.
  EXPECT_STREQ(Statistics::kCounterServiceKey, typeid(Statistics::CounterService*).name());
}

TEST(CounterServiceComponentTest, StopOnAComponentThatWasNeverStartedDoesNothing) {
  CounterServiceComponent component;
  Common::Testing::TraceRecorder recorder(true);

  // With no host object the hand-over gives back an empty pointer, so both the first and the
  // repeated Stop have nothing to delete and nothing to trace.
  component.Stop();
  component.Stop();
  component.ExtraHook1();
  component.ExtraHook2();

  EXPECT_TRUE(recorder.Records().empty());
  EXPECT_EQ(component.GetName(), "CounterService");
}

TEST(CounterServiceComponentTest, StartWithoutARegistryThrowsTheDereferenceError) {
  CounterServiceComponent component;

  try {
    component.Start(nullptr);
    ADD_FAILURE() << "Start without a registry must throw";
  } catch (const Common::Error& error) {
    // The lookup of the machine manager is the first step of Start and already needs the registry,
    // so the error comes from there, before any host object is created.
    EXPECT_EQ(error.GetCode(), 0x017E0013u);
    ASSERT_NE(error.GetNode(), nullptr);
    EXPECT_STREQ(error.GetNode()->tag.function, "Dereference");
  }
  Common::Testing::TraceRecorder recorder(true);
  // The traced call proves that the failed Start left the component without a host object.
  component.IncrementCounters({"x"}, 1);
  EXPECT_EQ(recorder.Records().size(), 1u) << "still not started";
}

TEST(CounterServiceComponentTest, CounterCallsWithoutHostTraceTheNotStartedError) {
  struct Case {
    const char* name;
    bool increment;
    Statistics::CounterIdentifiers names;
    const char16_t* namesText;
    const char* function;
  };
  // The names are given as b, a but expected as a, b, because the set sorts them. An empty set
  // still traces one error, with an empty names text: the check for a host object comes before any
  // look at the names.
  const Case cases[] = {
      {"increment", true, {"b", "a"}, u"\"a\", \"b\"", "IncrementCounters"},
      {"set", false, {"jobs"}, u"\"jobs\"", "SetCounters"},
      {"set with no names", false, {}, u"", "SetCounters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CounterServiceComponent component;
    Statistics::CounterService& service = component;
    Common::Testing::TraceRecorder recorder(true);

    if (c.increment) {
      service.IncrementCounters(c.names, 5);
    } else {
      service.SetCounters(c.names, 7);
    }

    const auto records = recorder.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, Common::Testing::TraceRecord::kError);
    EXPECT_EQ(records[0].level, 4);
    EXPECT_EQ(records[0].error.GetCode(), 0x024F0004u);
    EXPECT_EQ(records[0].error.GetMessage(),
              Common::FormatLocalizedMessage(Catalogue::kCounterServiceNotStarted, {c.namesText}));
    ASSERT_NE(records[0].error.GetNode(), nullptr);
    EXPECT_STREQ(records[0].error.GetNode()->tag.function, c.function);
  }
}

TEST(CounterServiceComponentTest, NotStartedMessageReadsInEnglish) {
  CounterServiceComponent component;
  Common::Testing::TraceRecorder recorder(true);

  // A negative delta takes the same path. The message is spelled out here, while the table test
  // above formats its expectation from the catalogue and would not notice changed wording.
  component.IncrementCounters({"b", "a"}, -3);

  const auto records = recorder.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].error.GetMessage(),
            u"The counter service is not started; the counters \"a\", \"b\" were not changed.");
}

TEST(CounterServiceComponentTest, ComponentOperationsSitInTheDescribedSlots) {
  CounterServiceComponent component;
  ComponentManagement::Component* asComponent = &component;
  Common::Testing::TraceRecorder recorder(true);

  // Slots count from 1, and the two destructor entries take 1 and 2, so CastByName is slot 3. It
  // must answer the CounterService part of the object, not the address it was called on.
  EXPECT_EQ(Testing::CallSlot<void*>(asComponent, 3, Statistics::kCounterServiceKey),
            static_cast<Statistics::CounterService*>(&component));
  EXPECT_EQ(Testing::CallSlot<int32_t>(asComponent, 4), 591);
  EXPECT_EQ(Testing::CallSlot<const std::string&>(asComponent, 5), "CounterService");
  EXPECT_EQ(Testing::CallSlot<uint64_t>(asComponent, 6), 1u);
  EXPECT_TRUE(Testing::CallSlot<bool>(asComponent, 7));
  Testing::CallSlot<void>(asComponent, 9);   // Stop
  Testing::CallSlot<void>(asComponent, 10);  // ExtraHook1
  Testing::CallSlot<void>(asComponent, 11);  // ExtraHook2
  EXPECT_TRUE(recorder.Records().empty());
}

TEST(CounterServiceComponentTest, ServiceOperationsSitInTheDescribedSlots) {
  CounterServiceComponent component;
  Statistics::CounterService* service = &component;
  Common::Testing::TraceRecorder recorder(true);
  const Statistics::CounterIdentifiers names{"x"};

  // The service table has its own numbering: after the two destructor entries come
  // IncrementCounters at 3 and SetCounters at 4. The set is passed by address because that is how
  // a reference parameter travels in the ABI, and the numbers are typed explicitly so that they
  // have the 64-bit width the operations expect.
  Testing::CallSlot<void>(service, 3, &names, int64_t{1});
  Testing::CallSlot<void>(service, 4, &names, uint64_t{2});

  const auto records = recorder.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_STREQ(records[0].error.GetNode()->tag.function, "IncrementCounters");
  EXPECT_STREQ(records[1].error.GetNode()->tag.function, "SetCounters");
}

TEST(CounterServiceComponentTest, PrimaryTableContinuesWithTheServiceOperations) {
  CounterServiceComponent component;
  Common::Testing::TraceRecorder recorder(true);
  const Statistics::CounterIdentifiers names{"x"};

  // The table at the start of the object: the component operations 1 to 11,
  // then IncrementCounters 12 and SetCounters 13.
  EXPECT_EQ(Testing::CallSlot<int32_t>(&component, 4), 591);
  EXPECT_TRUE(Testing::CallSlot<bool>(&component, 7));
  // The class overrides two operations that its first base does not have, so the ABI appends them
  // to the primary table as well. A call through this table starts from the address of the whole
  // object, one through the service table from that of the CounterService part; both must reach
  // the same functions.
  Testing::CallSlot<void>(&component, 12, &names, int64_t{1});
  Testing::CallSlot<void>(&component, 13, &names, uint64_t{2});

  const auto records = recorder.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_STREQ(records[0].error.GetNode()->tag.function, "IncrementCounters");
  EXPECT_STREQ(records[1].error.GetNode()->tag.function, "SetCounters");
}

TEST(CounterServiceComponentTest, FactoryAppendsOneComponentWithoutStub) {
  Core::ComponentList list;

  Statistics::CreateCounterServiceComponents(list);

  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.front().stub, nullptr);
  ASSERT_NE(list.front().component, nullptr);
  EXPECT_EQ(list.front().component->GetName(), "CounterService");
  EXPECT_NE(list.front().component->CastByName(Statistics::kCounterServiceKey), nullptr);
  // The list entry holds a plain pointer, so the component has to be destroyed explicitly.
  Core::DestroyComponentEntries(list);
}

TEST(CounterServiceComponentTest, DeletingThroughTheComponentTableFreesIt) {
  ComponentManagement::Component* component = new CounterServiceComponent;

  // Slot 2, the deleting destructor; the sanitizers report a leak or a
  // mismatched free if it does not free the whole object.
  Testing::CallSlot<void>(component, 2);
}

// The values of the variable that sets the bound on the writes in flight.
TEST(CounterServiceComponentTest, TheWriteBoundVariableSetsABoundNoneOrKeepsTheDefault) {
  struct Case {
    const char* text;
    uint64_t bound;
  };
  const uint64_t kDefault = Statistics::kDefaultMaxWritesInFlight;
  // The parser takes digits only, from the first character to the last, so a sign, a leading space
  // or a trailing letter rejects the whole text instead of yielding a partial number. The last two
  // rows sit on either side of the overflow check: UINT64_MAX is still a bound, one more is not.
  const Case cases[] = {
      {nullptr, kDefault},
      {"", kDefault},
      {"250", 250},
      {"1", 1},
      {"none", Statistics::kNoWriteBound},
      {"0", kDefault},
      {"-5", kDefault},
      {"12k", kDefault},
      {" 7", kDefault},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", kDefault},
  };
  for (const Case& c : cases) {
    // The unset variable is a null pointer, so it gets a readable label of its own.
    SCOPED_TRACE(c.text == nullptr ? "unset" : c.text);
    EXPECT_EQ(Statistics::ReadMaxWritesInFlight(c.text), c.bound);
  }
}

}  // namespace

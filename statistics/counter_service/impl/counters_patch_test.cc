/*
 * Checks the diffs built for counter updates, and the names that are refused, with the in-memory
 * unit factory and with the host factory. The factory's name is the test parameter, so the same
 * expectations have to hold for both. Accepted patches are printed and compared as whole texts,
 * which covers structure, order, values and traits together. Refused names are checked through the
 * code and the message of the error thrown.
 */
#include "statistics/counter_service/impl/counters_patch.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "common/por/host_factory_test_support.h"
#include "common/por/in_memory_unit_factory.h"
#include "common/por/module_error.h"
#include "common/por/unit_printer.h"

namespace {

using Por::Construction::UnitFactory;

using Por::Testing::HostFactory;

class CountersPatchTest : public testing::TestWithParam<const char*> {
 protected:
  UnitFactory& Factory() {
    // The parameter is a char pointer; making it a string compares its text instead of its
    // address.
    return std::string(GetParam()) == "host" ? HostFactory()
                                             : Por::Construction::GetSharedUnitFactory();
  }
};

// Patches are compared in their printed form, which shows every value,
// trait and property in order.
TEST_P(CountersPatchTest, EntriesSitAtValuesAndTheirNameInSetOrder) {
  // The patches are built while the table is initialised, so an exception from a builder ends the
  // test before any case is compared.
  struct Case {
    const char* name;
    Por::UnitPtr patch;
    const char* printed;
  };
  // The one delta whose magnitude does not fit in int64_t: 9223372036854775808 is one more than
  // the largest int64_t.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Entries are expected in byte order, whatever order the braces list them in: "^" is 0x5E and
  // "a" is 0x61, so "^" comes before "a.b". The printer shows traits ahead of properties, which
  // puts PackedDiff first although it is added last.
  const Case cases[] = {
      {"increment", Statistics::MakeIncrementPatch({"x"}, 5, Factory()),
       "Root (Composite)\n"
       "  [PackedDiff (NIL)]\n"
       "  Values (Composite)\n"
       "    x (y) = 5\n"
       "      [IncrementState (y) = 5]\n"},
      {"decrement", Statistics::MakeIncrementPatch({"x"}, -5, Factory()),
       "Root (Composite)\n"
       "  [PackedDiff (NIL)]\n"
       "  Values (Composite)\n"
       "    x (y) = 0\n"
       "      [DecrementState (y) = 5]\n"},
      {"the largest decrement", Statistics::MakeIncrementPatch({"x"}, kMin, Factory()),
       "Root (Composite)\n"
       "  [PackedDiff (NIL)]\n"
       "  Values (Composite)\n"
       "    x (y) = 0\n"
       "      [DecrementState (y) = 9223372036854775808]\n"},
      {"set, in set order", Statistics::MakeSetPatch({"b", "a"}, 7, Factory()),
       "Root (Composite)\n"
       "  [PackedDiff (NIL)]\n"
       "  Values (Composite)\n"
       "    a (y) = 7\n"
       "      [StateDeclaration (NIL)]\n"
       "    b (y) = 7\n"
       "      [StateDeclaration (NIL)]\n"},
      {"names with full stops and carets", Statistics::MakeSetPatch({"a.b", "^"}, 1, Factory()),
       "Root (Composite)\n"
       "  [PackedDiff (NIL)]\n"
       "  Values (Composite)\n"
       "    ^ (y) = 1\n"
       "      [StateDeclaration (NIL)]\n"
       "    a.b (y) = 1\n"
       "      [StateDeclaration (NIL)]\n"},
      {"a name beyond ASCII among plain ones",
       Statistics::MakeIncrementPatch({"b", "caf\xC3\xA9", "a"}, 2, Factory()),
       "Root (Composite)\n"
       "  [PackedDiff (NIL)]\n"
       "  Values (Composite)\n"
       "    a (y) = 2\n"
       "      [IncrementState (y) = 2]\n"
       "    b (y) = 2\n"
       "      [IncrementState (y) = 2]\n"
       "    caf\xC3\xA9 (y) = 2\n"
       "      [IncrementState (y) = 2]\n"},
      {"empty set", Statistics::MakeSetPatch({}, 7, Factory()),
       "Root (NIL)\n  [EmptyDiff (NIL)]\n"},
      {"empty increment", Statistics::MakeIncrementPatch({}, 1, Factory()),
       "Root (NIL)\n  [EmptyDiff (NIL)]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Por::Util::PrintUnitToString(*c.patch), c.printed);
  }
}

// Names are kept byte for byte, alone or beside a name beyond ASCII.
TEST_P(CountersPatchTest, NamesAreKeptAsGiven) {
  // These names contain what a path would treat specially: the escapes "&d;" and "&r;", and the
  // full stop. Any step that parsed or unescaped a name would change the printed text.
  for (const char* name : {"x&d;y", "p&r;q", "a&d;b", "a.b", "&d;", "&r;&d;"}) {
    for (const bool beside : {false, true}) {
      SCOPED_TRACE(std::string(name) + (beside ? " beside a name beyond ASCII" : " alone"));
      Statistics::CounterIdentifiers names{name};
      std::string expected =
          std::string("    ") + name + " (y) = 1\n      [StateDeclaration (NIL)]\n";
      if (beside) {
        names.insert("\xC3\xA9");
        // Appending at the end matches set order, because the byte 0xC3 compares greater than the
        // ASCII first bytes of the names above.
        expected += "    \xC3\xA9 (y) = 1\n      [StateDeclaration (NIL)]\n";
      }
      EXPECT_EQ(Por::Util::PrintUnitToString(*Statistics::MakeSetPatch(names, 1, Factory())),
                "Root (Composite)\n  [PackedDiff (NIL)]\n  Values (Composite)\n" + expected);
    }
  }
}

TEST_P(CountersPatchTest, NamesTheCountersObjectCannotHoldAreRefused) {
  struct Case {
    // A std::string with an explicit length is needed for the case with a zero byte; a plain char
    // pointer would end that name at "a".
    std::string name;
    const char16_t* shown;
  };
  // Apart from the empty name and the zero byte, these are ill-formed UTF-8: bytes that cannot
  // occur in it, overlong forms, an encoded surrogate, a value above U+10FFFF, and a lead byte cut
  // off at the end.
  const Case cases[] = {
      {"", u""},
      {std::string("a\0b", 3), u"a\\x00b"},
      {"\xFF", u"\\xFF"},
      {"\xFE", u"\\xFE"},
      {"\xC0\x80", u"\\xC0\\x80"},
      {"\xE0\x80\xAF", u"\\xE0\\x80\\xAF"},
      {"\xED\xA0\x80", u"\\xED\\xA0\\x80"},
      {"\xF4\x90\x80\x80", u"\\xF4\\x90\\x80\\x80"},
      {"cut\xC3", u"cut\\xC3"},
  };
  for (const Case& c : cases) {
    for (const bool beside : {false, true}) {
      SCOPED_TRACE(testing::PrintToString(c.name) + (beside ? " beside other names" : " alone"));
      Statistics::CounterIdentifiers names{c.name};
      // The added names are storable, so the refusal must still come when good names precede the
      // bad one in set order, as they do for "\xFF".
      if (beside) names.insert({"a", "\xC3\xA9"});
      for (const bool increment : {false, true}) {
        try {
          if (increment) {
            Statistics::MakeIncrementPatch(names, -1, Factory());
          } else {
            Statistics::MakeSetPatch(names, 1, Factory());
          }
          // Reached just when the builder returned normally; the failure is recorded without an
          // exception, so the handler below does not run.
          ADD_FAILURE() << "the name must be refused";
        } catch (const Common::Error& error) {
          EXPECT_EQ(error.GetCode(), Statistics::kCounterNameRefusedCode);
          // The quotes are part of the search text. For the empty name it looks for two adjacent
          // quotes, while an empty search text would be found in any message.
          EXPECT_NE(error.GetMessage().find(u"\"" + std::u16string(c.shown) + u"\""),
                    std::u16string::npos)
              << "the message shows the name escaped";
        }
      }
    }
  }
}

// The generator supplies the test name suffixes because "in-memory" has a hyphen, which GoogleTest
// does not allow in them.
INSTANTIATE_TEST_SUITE_P(BothFactories, CountersPatchTest, testing::Values("in-memory", "host"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "host" ? "Host" : "InMemory";
                         });

}  // namespace

/*
 * Builds unit trees through test factories, prints them and compares the output byte for byte, so
 * a change of one space or digit in the format shows up here. Most tests go through Print, which
 * collects one tree's text in a string. Error expectations recompute their line tags from the same
 * arguments that built the errors. Two stream buffers stand in where a string is no use: one
 * counts bytes and flushes for output too large to keep, the other refuses data once full. The
 * deep-tree test runs its work on a thread with a small stack and checks the results after the
 * join.
 */
#include "common/por/unit_printer.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <streambuf>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.h"
#include "common/line_tag.h"
#include "common/por/factory_units_test_support.h"

namespace {

using Por::UnitPtr;
using Por::Testing::AddonFactory;
using Por::Testing::FactoryPairs;
using Por::Testing::HostFactory;
using Por::Testing::Maker;

// Part of the input to MakeLineTag: errors and the expected tags must be built from the same file,
// name and number, or the hex values differ.
constexpr char kFile[] = "common/por/unit_printer_test";

std::string Print(const Por::View::Unit& unit, bool newline = true, std::string_view indent = "") {
  std::ostringstream stream;
  Por::Util::PrintUnit(unit, indent, stream, newline);
  return stream.str();
}

// The tree of the format's own example: a composite with the trait K and
// the properties a and b, its containers from `top` and its members from
// `members`.
UnitPtr ExampleTree(const Maker& top, const Maker& members) {
  UnitPtr tree = top.Obj("a", members.SDWord(1), "b", members.Arr(members.Str(u"x")));
  // The trait is attached by `top` while its value comes from `members`, so with a mixed pair the
  // trait, property and element links all cross from one factory to the other.
  return top.WithTrait(std::move(tree), "K", members.Boolean(true));
}

TEST(UnitPrinterTest, TheExampleTreePrintsByteForByteWithUnitsOfEitherFactory) {
  for (const Por::Testing::FactoryPair& pair : FactoryPairs()) {
    SCOPED_TRACE(pair.description);
    const UnitPtr tree = ExampleTree(Maker(*pair.first), Maker(*pair.second));
    EXPECT_EQ(Print(*tree),
              "Root (Composite)\n"
              "  [K (b) = 1]\n"
              "  a (i) = 1\n"
              "  b (Array)\n"
              "    0 (Common::String) = x\n");
  }
}

TEST(UnitPrinterTest, WithoutTheNewlineFlagTheLinesFollowEachOtherWithTheirIndents) {
  const Maker make(AddonFactory());
  const UnitPtr tree = ExampleTree(make, make);
  // Only the newlines go; the indents stay. The four spaces before the element 0 are its own
  // indent, two levels of two spaces, not a separator.
  EXPECT_EQ(Print(*tree, false),
            "Root (Composite)  [K (b) = 1]  a (i) = 1  b (Array)    0 (Common::String) = x");
}

struct HeadLineCase {
  const char* description;
  UnitPtr unit;
  const char* expected;  // the whole output, newline flag set
};

// Rows are collected first and checked in a second loop, with the description as the trace that
// identifies a failing row. The whole table runs once per factory.
TEST(UnitPrinterTest, EveryValueTypeHasItsHeadLine) {
  for (Por::Construction::UnitFactory* factory : {&AddonFactory(), &HostFactory()}) {
    const Maker make(*factory);
    std::vector<HeadLineCase> cases;
    auto add = [&](const char* description, UnitPtr unit, const char* expected) {
      cases.push_back({description, std::move(unit), expected});
    };
    add("nil", make.Nil(), "Root (NIL)\n");
    add("true", make.Boolean(true), "Root (b) = 1\n");
    add("false", make.Boolean(false), "Root (b) = 0\n");
    // Byte and signed byte values must come out as numbers, not characters; 200 and -100 lie
    // outside ASCII, so a character slipping through would show at once.
    add("byte", make.Byte(200), "Root (h) = 200\n");
    add("sbyte", make.SByte(-100), "Root (a) = -100\n");
    add("word", make.Word(60000), "Root (t) = 60000\n");
    add("sword", make.SWord(-30000), "Root (s) = -30000\n");
    // 4000000000 is above the signed 32-bit maximum of 2147483647; printed as a signed value it
    // would come out as -294967296.
    add("dword", make.DWord(4000000000u), "Root (j) = 4000000000\n");
    add("sdword", make.SDWord(std::numeric_limits<int>::min()), "Root (i) = -2147483648\n");
    add("qword", make.QWord(std::numeric_limits<unsigned long long>::max()),
        "Root (y) = 18446744073709551615\n");
    add("sqword", make.SQWord(std::numeric_limits<long long>::min()),
        "Root (x) = -9223372036854775808\n");
    add("double", make.Double(0.1), "Root (d) = 0.1\n");
    add("blob", make.BlobUnit({1, 2, 3}), "Root (Blob) Size = 3\n");
    add("empty blob", make.BlobUnit({}), "Root (Blob) Size = 0\n");
    add("guid", make.GuidUnit(Por::Guid{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}}),
        "Root (Common::Guid) = 12345678-9ABC-DEF0-0102-030405060708\n");
    // The emoji is a surrogate pair in UTF-16 and must become one four-byte sequence. The expected
    // literal is split before the "e" because a hex escape takes in as many hex digits as follow,
    // and "\x9Fe" would be read as a single escape.
    add("string as UTF-8", make.Str(u"gr\u00FC\u00DFe \U0001F600"),
        "Root (Common::String) = gr\xC3\xBC\xC3\x9F"
        "e \xF0\x9F\x98\x80\n");
    // The space after the equals sign remains even when there is no text to follow it.
    add("empty string", make.Str(u""), "Root (Common::String) = \n");
    add("string unquoted and unescaped", make.Str(u"a \"b\"\tc"),
        "Root (Common::String) = a \"b\"\tc\n");
    add("success error", make.ErrorUnit(Common::Success),
        "Root (Common::Error) Code = 0 LineTag = 0\n");
    add("empty array", make.Arr(), "Root (Array)\n");
    add("empty composite", make.Obj(), "Root (Composite)\n");
    add("array elements count from 0 whatever they hold",
        make.Arr(make.Nil(), make.Str(u"s"), make.Arr(make.Byte(1)), make.Obj("p", make.Word(2))),
        "Root (Array)\n"
        "  0 (NIL)\n"
        "  1 (Common::String) = s\n"
        "  2 (Array)\n"
        "    0 (h) = 1\n"
        "  3 (Composite)\n"
        "    p (t) = 2\n");
    // The properties are given as b, Patch, ID and expected as ID, Patch, b: capitals sort before
    // lower case. The printer does no sorting and follows the order in which the composite's
    // ForEach hands them over.
    add("properties in name order",
        make.Obj("b", make.Nil(), "Patch", make.Nil(), "ID", make.Nil()),
        "Root (Composite)\n"
        "  ID (NIL)\n"
        "  Patch (NIL)\n"
        "  b (NIL)\n");
    for (const HeadLineCase& row : cases) {
      SCOPED_TRACE(row.description);
      EXPECT_EQ(Print(*row.unit), row.expected);
    }
  }
}

TEST(UnitPrinterTest, StringsKeepZeroCodeUnits) {
  const Maker make(AddonFactory());
  const UnitPtr unit = make.Str(std::u16string_view(u"a\0b", 3));
  // Both literals need an explicit length, since a plain pointer would end at the zero. The 28
  // bytes are 24 for "Root (Common::String) = ", then a, the zero, b and the newline.
  EXPECT_EQ(Print(*unit), std::string("Root (Common::String) = a\0b\n", 28));
}

TEST(UnitPrinterTest, DoublesPrintAsPercentSixteenG) {
  // With 16 significant digits, fixed notation is used for decimal exponents from -4 to 15. So
  // 1234567890123456 (exponent 15) prints in full, while 123456789012345678 (exponent 17) is
  // rounded to 16 digits and gets an exponent, as do 1e20 and 1e-7.
  const std::vector<std::pair<double, const char*>> cases = {
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e20, "1e+20"},
      {-0.0, "-0"},
      {0.0, "0"},
      {std::nan(""), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {1e-7, "1e-07"},
      {123456789012345678.0, "1.234567890123457e+17"},
      {1234567890123456.0, "1234567890123456"},
      {std::numeric_limits<double>::denorm_min(), "4.940656458412465e-324"},
      {std::numeric_limits<double>::max(), "1.797693134862316e+308"},
      {-2.5, "-2.5"},
  };
  const Maker make(AddonFactory());
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    char expected[64];
    // Checks the table itself against snprintf before it is used to judge the printer, so a wrong
    // row is not mistaken for a printer error.
    std::snprintf(expected, sizeof expected, "%.16g", value);
    EXPECT_STREQ(text, expected) << "the table disagrees with the C library";
    EXPECT_EQ(Print(*make.Double(value)), std::string("Root (d) = ") + text + "\n");
  }
}

// An error chain outer -> middle -> inner, each with a message except inner.
Common::Error ErrorChain() {
  // Built from the inside out, so that each error already has its own cause when it is handed to
  // the next. The codes print in decimal: 0x00FA0001 is 250 * 65536 + 1 = 16384001.
  Common::Error inner(0x00FA0003, Common::MakeLineTag(kFile, "Inner", 3));
  Common::Error middle(0x00FA0002, u"middle text", Common::MakeLineTag(kFile, "Middle", 2));
  middle.SetCause(inner);
  Common::Error outer(0x00FA0001, u"outer \u00E4", Common::MakeLineTag(kFile, "Outer", 1));
  outer.SetCause(middle);
  return outer;
}

std::string Hex(uint64_t value) {
  char text[24];
  // A 64-bit value needs at most 16 hex digits and the terminator, which fits in 24. The cast
  // matches %llx on platforms where uint64_t is unsigned long.
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

TEST(UnitPrinterTest, ErrorsPrintTheirCodeLineTagMessageAndOneLinePerCause) {
  const std::string outerTag = Hex(Common::MakeLineTag(kFile, "Outer", 1).code);
  const std::string middleTag = Hex(Common::MakeLineTag(kFile, "Middle", 2).code);
  const std::string innerTag = Hex(Common::MakeLineTag(kFile, "Inner", 3).code);
  for (Por::Construction::UnitFactory* factory : {&AddonFactory(), &HostFactory()}) {
    const Maker make(*factory);
    const UnitPtr unit =
        make.Obj("e", make.WithTrait(make.ErrorUnit(ErrorChain()), "T", make.Nil()));
    // The property e is at depth 1, so its causes start at four spaces and move to six. The trait
    // then returns to four, because trait depth follows from the unit and not from the length of
    // the cause chain.
    EXPECT_EQ(Print(*unit),
              "Root (Composite)\n"
              "  e (Common::Error) Code = 16384001 LineTag = " +
                  outerTag +
                  " Message = outer \xC3\xA4\n"
                  "    (SubError) Code = 16384002 LineTag = " +
                  middleTag +
                  " Message = middle text\n"
                  "      (SubError) Code = 16384003 LineTag = " +
                  innerTag +
                  "\n"
                  "    [T (NIL)]\n");
  }
}

TEST(UnitPrinterTest, ACauseWithCodeZeroEndsTheSubErrorLines) {
  // The host's factory shares the chain, so the node with code 0 reaches the
  // printer as it is.
  Common::ErrorNode* zero = Common::Detail::MakePlainNode(1, Common::MakeLineTag(kFile, "Zero", 4));
  // The node is made with code 1 and cleared afterwards, giving a link in the middle of the chain
  // that has code 0 but still has a cause behind it.
  zero->code = 0;
  Common::Error zeroError = Common::Error::Adopt(zero);
  // This cause has a non-zero code, so a loop that skipped zero nodes instead of stopping at them
  // would print "hidden".
  zeroError.SetCause(Common::Error(0x00FA0005, u"hidden", Common::MakeLineTag(kFile, "Hidden", 5)));
  Common::Error outer(0x00FA0001, Common::MakeLineTag(kFile, "Outer", 1));
  outer.SetCause(zeroError);

  const Maker make(HostFactory());
  EXPECT_EQ(Print(*make.ErrorUnit(outer)), "Root (Common::Error) Code = 16384001 LineTag = " +
                                               Hex(Common::MakeLineTag(kFile, "Outer", 1).code) +
                                               "\n");
}

TEST(UnitPrinterTest, TraitsPrintInBracketsOnOneLineBeforeTheMembers) {
  const Maker make(AddonFactory());
  UnitPtr unit = make.Arr(make.SDWord(7));
  unit = make.WithTrait(std::move(unit), "B",
                        make.WithTrait(make.Obj("p", make.SDWord(1)), "N", make.Byte(2)));
  unit = make.WithTrait(std::move(unit), "A", make.Arr(make.Nil(), make.Str(u"t")));
  unit = make.WithTrait(std::move(unit), "C", make.Nil());
  // Traits attached as B, A, C are expected as A, B, C. Inside the brackets each nested line still
  // starts with the full indent, base "> " included. The indent is repeated before "]" for A and
  // B, which hold containers, but not for C, which holds a nil.
  EXPECT_EQ(Print(*unit, true, "> "),
            "> Root (Array)\n"
            ">   [A (Array)>     0 (NIL)>     1 (Common::String) = t>   ]\n"
            ">   [B (Composite)>     [N (h) = 2]>     p (i) = 1>   ]\n"
            ">   [C (NIL)]\n"
            ">   0 (i) = 7\n");
}

TEST(UnitPrinterTest, PrintTraitsWritesEachTraitAtTheGivenIndent) {
  const Maker make(AddonFactory());
  const UnitPtr unit = make.WithTrait(make.Nil(), "T", make.Obj("p", make.SDWord(1)));
  std::ostringstream stream;
  Por::Util::PrintTraits(&unit->GetTraits(), "  ", stream, true);
  EXPECT_EQ(stream.str(), "  [T (Composite)    p (i) = 1  ]\n");

  std::ostringstream joined;
  // Only the final newline differs from the first call, since units inside a trait are printed
  // without line ends whatever the flag says.
  Por::Util::PrintTraits(&unit->GetTraits(), "  ", joined, false);
  EXPECT_EQ(joined.str(), "  [T (Composite)    p (i) = 1  ]");

  std::ostringstream none;
  Por::Util::PrintTraits(nullptr, "  ", none, true);
  EXPECT_EQ(none.str(), "");
}

TEST(UnitPrinterTest, PrintNamedUnitUsesTheGivenNamePrefixAndIndent) {
  const Maker make(HostFactory());
  const UnitPtr unit = make.Obj("p", make.Nil());
  std::ostringstream stream;
  // The prefix belongs to the head line alone: the property line below has the tab and two spaces
  // but no "* ".
  Por::Util::PrintNamedUnit(*unit, u"Gr\u00FC\u00DFe", "\t", "* ", true, stream);
  EXPECT_EQ(stream.str(),
            "\t* Gr\xC3\xBC\xC3\x9F"
            "e (Composite)\n"
            "\t  p (NIL)\n");
}

TEST(UnitPrinterTest, PrintUnitToStringPrintsWithNewlines) {
  const Maker make(AddonFactory());
  EXPECT_EQ(Por::Util::PrintUnitToString(*make.Arr(make.Nil())), "Root (Array)\n  0 (NIL)\n");
}

// A stream buffer that counts what is written without storing it, and keeps
// the last bytes; the printout of a very deep tree is gigabytes of indent.
class CountingBuffer final : public std::streambuf {
 public:
  size_t bytes = 0;
  // Counted only within the last kTail bytes of each write, see xsputn.
  size_t newlines = 0;
  size_t syncs = 0;
  std::string tail;  // the last bytes written (at most kTail)

 protected:
  // Handles single characters, which arrive here because no put area is set up. An eof argument
  // carries no data, so it is answered with a success value and nothing is counted.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    ++bytes;
    if (byte == '\n') ++newlines;
    Keep(&byte, 1);
    return c;
  }
  // Looks for newlines only in the last 64 bytes, which avoids scanning indents of up to 200,000
  // spaces. The count is right for the printer because it puts a newline at the end of a write; a
  // newline further from the end would be missed.
  std::streamsize xsputn(const char* text, std::streamsize size) override {
    bytes += static_cast<size_t>(size);
    const size_t kept = std::min(static_cast<size_t>(size), kTail);
    for (size_t i = static_cast<size_t>(size) - kept; i < static_cast<size_t>(size); ++i) {
      if (text[i] == '\n') ++newlines;
    }
    Keep(text + (static_cast<size_t>(size) - kept), kept);
    return size;
  }
  int sync() override {
    ++syncs;
    return 0;
  }

 private:
  static constexpr size_t kTail = 64;
  void Keep(const char* text, size_t size) {
    tail.append(text, size);
    // Trimming from the front after the append leaves the most recent bytes, across writes as well
    // as within one.
    if (tail.size() > kTail) tail.erase(0, tail.size() - kTail);
  }
};

TEST(UnitPrinterTest, EveryLineIsFlushedWhenTheNewlineFlagIsSet) {
  const Maker make(AddonFactory());
  const UnitPtr tree = ExampleTree(make, make);
  CountingBuffer buffer;
  std::ostream stream(&buffer);
  Por::Util::PrintUnit(*tree, "", stream, true);
  EXPECT_EQ(buffer.newlines, 5u);
  // Five and not six: the trait's head line is written without a flush, and the single flush for
  // that line follows its closing bracket.
  EXPECT_EQ(buffer.syncs, 5u);
}

// A stream buffer that takes the first `capacity` bytes and then refuses.
class FullBuffer final : public std::streambuf {
 public:
  explicit FullBuffer(size_t capacity) : capacity_(capacity) {}
  std::string taken;

 protected:
  std::streamsize xsputn(const char* text, std::streamsize size) override {
    // Cannot wrap, because neither xsputn nor overflow lets `taken` grow past the capacity.
    const size_t room = capacity_ - taken.size();
    const size_t accepted = std::min(room, static_cast<size_t>(size));
    taken.append(text, accepted);
    // A count below `size` is how a stream buffer reports a short write; the printer answers it
    // with badbit and stops.
    return static_cast<std::streamsize>(accepted);
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof()) || taken.size() == capacity_)
      return traits_type::eof();
    taken.push_back(traits_type::to_char_type(c));
    return c;
  }

 private:
  size_t capacity_;
};

TEST(UnitPrinterTest, AFailingStreamGetsItsBadbitAndNothingMore) {
  const Maker make(AddonFactory());
  const UnitPtr tree = ExampleTree(make, make);

  FullBuffer buffer(20);
  std::ostream stream(&buffer);
  Por::Util::PrintUnit(*tree, "", stream, true);
  EXPECT_TRUE(stream.bad());
  // The first line takes 17 of the 20 bytes, which leaves room for two spaces and "[" of the
  // trait's line. The later "]" and members are dropped, as the printer writes nothing after a
  // failure.
  EXPECT_EQ(buffer.taken, "Root (Composite)\n  [");  // what fitted, nothing after the refusal

  FullBuffer unused(100);
  std::ostream failed(&unused);
  failed.setstate(std::ios_base::failbit);
  Por::Util::PrintUnit(*tree, "", failed, true);
  EXPECT_EQ(unused.taken, "") << "a stream that is not good gets nothing";

  FullBuffer small(5);
  std::ostream throwing(&small);
  // With badbit in the exception mask, the printer's setstate call throws, and the exception
  // passes out through PrintUnit.
  throwing.exceptions(std::ios_base::badbit);
  EXPECT_THROW(Por::Util::PrintUnit(*tree, "", throwing, true), std::ios_base::failure);
}

// Runs `body` on a new thread whose stack is `stackBytes` large and waits
// for it.
void RunOnSmallStack(size_t stackBytes, void (*body)(void*), void* argument) {
  // Bundles both values behind the single pointer a thread receives. It lives in this stack frame,
  // so the function must not return before the join while the thread runs.
  struct Call {
    void (*body)(void*);
    void* argument;
  } call{body, argument};
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stackBytes), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* raw) -> void* {
                  auto* c = static_cast<Call*>(raw);
                  c->body(c->argument);
                  return nullptr;
                },
                &call),
            0);
  // The attributes matter only at creation, so they can be released while the thread is still
  // running.
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

constexpr size_t kDeepLevels = 100000;

// Filled in on the small-stack thread and read by the test after the join, which keeps the
// assertions on the test's own thread and needs no locking.
struct DeepPrint {
  CountingBuffer buffer;
  size_t expectedBytes = 0;
  std::string expectedTail;
};

// Builds a chain of kDeepLevels containers, composites (property "p") and
// arrays (one element) in turn, their units alternately from the two
// factories, with a nil at the bottom; prints it; and takes it apart from
// the bottom up.
void PrintDeepTree(void* raw) {
  auto* result = static_cast<DeepPrint*>(raw);
  const Maker makers[2] = {Maker(AddonFactory()), Maker(HostFactory())};
  // Continues the alternation below the last container: level 99999 uses makers[1], so the nil at
  // level 100000 comes from makers[0].
  UnitPtr tree = makers[kDeepLevels % 2].Nil();
  // The body sees levels 99999 down to 0, wrapping the tree from the bottom up in a loop. Even
  // levels become composites and odd ones arrays, so the root is a composite.
  for (size_t level = kDeepLevels; level-- > 0;) {
    const Maker& make = makers[level % 2];
    tree = level % 2 == 0 ? make.Obj("p", std::move(tree)) : make.Arr(std::move(tree));
  }

  std::ostream stream(&result->buffer);
  Por::Util::PrintUnit(*tree, "", stream, true);

  // The expected size: line k (k from 0) has 2k spaces of indent.
  for (size_t level = 0; level <= kDeepLevels; ++level) {
    // A unit's name is decided by its parent: odd levels sit in a composite and are called "p",
    // even ones sit in an array and are element 0.
    const char* name = level == 0 ? "Root" : (level % 2 == 1 ? "p" : "0");
    const char* type =
        level == kDeepLevels ? " (NIL)" : (level % 2 == 0 ? " (Composite)" : " (Array)");
    // Indent, name, type part and newline. Level 0 gives 0 + 4 + 12 + 1 = 17 bytes and level 1
    // gives 2 + 1 + 8 + 1 = 12; the indents alone add up to about 10 GB.
    result->expectedBytes += 2 * level + std::strlen(name) + std::strlen(type) + 1;
  }
  result->expectedTail = std::string(" ") + (kDeepLevels % 2 == 1 ? "p" : "0") + " (NIL)\n";

  Por::Testing::DismantleChain(std::move(tree));
}

TEST(UnitPrinterTest, ATreeOneHundredThousandLevelsDeepPrintsOnAOneMebibyteStack) {
  DeepPrint result;
  // One mebibyte over 100,000 levels is about ten bytes per level, less than a call frame needs,
  // so a printer that recursed per level would overflow the stack.
  RunOnSmallStack(1 << 20, &PrintDeepTree, &result);
  EXPECT_EQ(result.buffer.newlines, kDeepLevels + 1);
  EXPECT_EQ(result.buffer.bytes, result.expectedBytes);
  // Must stop the test when it fails: with a shorter tail the unsigned subtraction below would
  // wrap and substr would throw.
  ASSERT_GE(result.buffer.tail.size(), result.expectedTail.size());
  EXPECT_EQ(result.buffer.tail.substr(result.buffer.tail.size() - result.expectedTail.size()),
            result.expectedTail);
}

}  // namespace

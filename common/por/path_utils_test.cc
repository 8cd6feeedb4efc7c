/*
 * Checks how unit paths are escaped, walked, looked up and used for removal, with tables that pair
 * a path with its expected result. The walk tests feed paths to a recording walker and compare the
 * events, including those sent before a failure. The lookup tests share a fixture that builds one
 * tree per test, and they run once for each factory kind. Tests that remove something successfully
 * work on a copy, so the fixture's tree stays the reference. Refusals are matched by error code
 * and, for the walk and the branch check, also by line tag and localized message.
 */
#include "common/por/path_utils.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/message_ids.h"
#include "common/localized_error.h"
#include "common/por/algorithm_test_support.h"
#include "common/por/const_data_accessor.h"
#include "common/por/copy_unit.h"
#include "common/por/equality.h"
#include "common/utf.h"

namespace {

using namespace Por::Testing;
using Por::UnitPtr;

// The file part of the line tags that the refusal tests expect.
constexpr char kFile[] = "common/por/path_utils";

TEST(PathSegmentTest, EscapingReplacesBothSeparators) {
  const struct {
    Common::String text;
    Common::String escaped;
  } cases[] = {
      {u"", u""},         {u"plain", u"plain"},   {u"a.b", u"a&d;b"},
      {u"x^y", u"x&r;y"}, {u"..^", u"&d;&d;&r;"}, {u"&d;", u"&d;"},  // the ampersand is not escaped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Common::ToUtf8(c.text));
    EXPECT_EQ(Por::Util::EscapePathSegment(c.text), c.escaped);
  }
}

TEST(PathSegmentTest, UnescapingScansLeftToRight) {
  const struct {
    Common::String text;
    Common::String unescaped;
  } cases[] = {
      {u"&d;&r;", u".^"},   {u"a&r;b&d;", u"a^b."},
      {u"&&d;r;", u"&.r;"},  // no second look at what a replacement made
      {u"&d", u"&d"},       {u"&x;", u"&x;"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Common::ToUtf8(c.text));
    // Unescaping edits its argument in place, so the constant row's text is copied first.
    Common::String text = c.text;
    Por::Util::UnescapePathSegment(text);
    EXPECT_EQ(text, c.unescaped);
  }
}

TEST(PathSegmentTest, SegmentsAreBuiltFromUtf8Names) {
  EXPECT_EQ(Por::Util::MakePathSegment("a.b"), u".a&d;b");
  // Building does not check the name, so an empty one gives the lone separator that WalkPath
  // refuses.
  EXPECT_EQ(Por::Util::MakePathSegment(""), u".");

  Common::String path = Por::Util::MakePathSegment("Values");
  Por::Util::AppendPathSegment(path,
                               Por::PropertyName(std::string_view("caf\xC3\xA9^\xF0\x9F\x98\x80")));
  // The bytes C3 A9 become the single unit U+00E9 and the four bytes F0 9F 98 80 become a
  // surrogate pair; the circumflex between them is escaped.
  EXPECT_EQ(path, u".Values.caf\u00E9&r;\U0001F600");
}

// Records what a walk sends.
class RecordingWalker final : public Por::Util::PathWalker {
 public:
  // The prefix keeps a property named "empty" apart from the empty-path event, and an empty
  // segment still shows up as "segment " with its trailing space. Joining also copies the name,
  // which is borrowed only for the call.
  void OnSegment(const std::string& name) override { events.push_back("segment " + name); }
  void OnEmptyPath() override { events.push_back("empty"); }
  std::vector<std::string> events;
};

// Unlike a lookup, the walk keeps "x^y" as one segment and turns ".a..b" into three, the middle
// one empty.
TEST(WalkPathTest, WellFormedPathsDeliverTheirSegments) {
  const struct {
    Common::String path;
    std::vector<std::string> events;
  } cases[] = {
      {u"", {"empty"}},
      {u".a", {"segment a"}},
      {u".a&d;b.c", {"segment a.b", "segment c"}},
      {u".a..b", {"segment a", "segment ", "segment b"}},
      {u".x^y", {"segment x^y"}},
      {u".&r;&d;", {"segment ^."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Common::ToUtf8(c.path));
    RecordingWalker walker;
    Por::Util::WalkPath(c.path, walker);
    EXPECT_EQ(walker.events, c.events);
  }
}

TEST(WalkPathTest, MalformedPathsAreRefusedWithThePathInTheMessage) {
  const struct {
    Common::String path;
    const char* function;
    uint32_t line;
    uint32_t messageId;
    // A trailing separator is noticed while the segment before it is being read, so that segment
    // is not sent: ".a.b." delivers only "a", and ".a." delivers nothing.
    std::vector<std::string> sentBefore;
  } cases[] = {
      {u"a", "WalkPath", 463, Catalogue::kPathWithoutLeadingSeparator, {}},
      {u"^a", "WalkPath", 463, Catalogue::kPathWithoutLeadingSeparator, {}},
      {u".", "WalkPath", 465, Catalogue::kPathOfSeparatorAlone, {}},
      {u".a.", "AdvanceAndUnescape", 445, Catalogue::kPathEndingWithSeparator, {}},
      {u".a.b.", "AdvanceAndUnescape", 445, Catalogue::kPathEndingWithSeparator, {"segment a"}},
      {u"..", "AdvanceAndUnescape", 445, Catalogue::kPathEndingWithSeparator, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Common::ToUtf8(c.path));
    RecordingWalker walker;

    // The walker is declared outside the lambda so that its events survive the throw and can be
    // compared below.
    Caught caught = CatchError([&] { Por::Util::WalkPath(c.path, walker); });

    ASSERT_TRUE(caught.thrown);
    EXPECT_TRUE(caught.moduleError);
    EXPECT_EQ(caught.error.GetCode(), 0x00FA0001u);
    EXPECT_TRUE(HasTag(caught.error, kFile, c.function, c.line));
    EXPECT_EQ(caught.error.GetMessage(), Common::FormatLocalizedMessage(c.messageId, {c.path}));
    EXPECT_EQ(walker.events, c.sentBefore);
  }
}

class PathLookupTest : public ::testing::TestWithParam<FactoryKind> {
 protected:
  // The names "a.b" and "^" can be reached only through escapes. "V..0" sits beside the array "V"
  // so that a doubled separator wrongly split into "V" and "0" would find 10 instead of 5.
  PathLookupTest() : using_(FactoryOf(GetParam())) {
    root_ = Obj("V", Arr(SDWord(10), SDWord(11), SDWord(12)), "W",
                Obj("x", SDWord(1), "y", Obj("z", SDWord(2))), "a.b", SDWord(3), "^", SDWord(4),
                "V..0", SDWord(5));
  }

  // What the path finds, as its sdword value, "composite", "array", "none"
  // or "root".
  std::string Find(const Common::String& path) {
    Por::Construction::Unit* unit = Por::Util::FindUnitByPath(root_.get(), path);
    const Por::View::Unit* view =
        Por::Util::FindUnitByPath(static_cast<const Por::View::Unit*>(root_.get()), path);
    // Both overloads must give the same address, so every path in the tables also checks the
    // read-only lookup.
    EXPECT_EQ(view, unit) << "the read-only lookup disagrees";
    // Null is ruled out before the unit is dereferenced, and the root is recognised by address
    // before its type is looked at, as it would otherwise be reported as "composite".
    if (unit == nullptr) return "none";
    if (unit == root_.get()) return "root";
    if (const auto* number = Por::View::GetIf<Por::View::ScalarValue<int>>(*unit))
      return std::to_string(number->Get());
    // "composite" is simply what remains, which is enough because the fixture's tree holds only
    // sdwords, arrays and composites.
    return Por::View::GetIf<Por::View::ArrayValue>(*unit) != nullptr ? "array" : "composite";
  }

  // Declared before the tree, so it is set up before the tree is built and released after the tree
  // is destroyed.
  UsingFactory using_;
  UnitPtr root_;
};

// A path can stop early without failing: ".W." ends at its empty last segment and finds W, while
// ".W..x" is the single name "W..x", which the root does not have.
TEST_P(PathLookupTest, PathsFindWhatTheyName) {
  const struct {
    Common::String path;
    std::string found;
  } cases[] = {
      {u"", "root"},
      {u".", "root"},
      {u".V", "array"},
      {u".V.0", "10"},
      {u".V.2", "12"},
      {u".V.  1 ", "11"},
      {u".V.x", "none"},
      {u".V.+1", "none"},
      {u".V.1x", "none"},
      {u".V. ", "none"},
      {u".V.18446744073709551616", "none"},  // does not fit in 64 bits
      {u".V..0", "5"},                       // one segment, a property of the root
      {u".W.x", "1"},
      {u"^W^x", "1"},
      {u".W^y.z", "2"},
      {u"W.x", "1"},  // no separator before the first segment
      {u".W.", "composite"},
      {u".W..x", "none"},
      {u".W.x.deeper", "none"},
      {u".a&d;b", "3"},
      {u".&r;", "4"},
      {u".missing", "none"},
      {u".missing.x", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Common::ToUtf8(c.path));
    EXPECT_EQ(Find(c.path), c.found);
  }
}

// These indexes all fit in 64 bits, so they reach the array's own range check. 4294967296 is 2^32,
// which would turn into 0 and find the first element if it were cut to 32 bits;
// 18446744073709551615 is the largest value that fits.
TEST_P(PathLookupTest, IndexPastTheEndThrowsTheArraysError) {
  for (const Common::String path :
       {u".V.3", u".V.5", u".V.4294967296", u".V.18446744073709551615"}) {
    SCOPED_TRACE(Common::ToUtf8(path));
    EXPECT_EQ(CatchError([&] { Find(path); }).error.GetCode(), 0x00FA000Fu);
  }
}

// Removing z leaves y behind as an empty composite, and ".W." removes the whole of W because the
// lookup ends there.
TEST_P(PathLookupTest, RemovalDestroysWhatTheLookupFinds) {
  const struct {
    Common::String path;
    UnitPtr expected;
  } cases[] = {
      {u".W.x",
       Obj("V", Arr(SDWord(10), SDWord(11), SDWord(12)), "W", Obj("y", Obj("z", SDWord(2))), "a.b",
           SDWord(3), "^", SDWord(4), "V..0", SDWord(5))},
      {u"^W^y^z",
       Obj("V", Arr(SDWord(10), SDWord(11), SDWord(12)), "W", Obj("x", SDWord(1), "y", Obj()),
           "a.b", SDWord(3), "^", SDWord(4), "V..0", SDWord(5))},
      {u".W.", Obj("V", Arr(SDWord(10), SDWord(11), SDWord(12)), "a.b", SDWord(3), "^", SDWord(4),
                   "V..0", SDWord(5))},
      {u".a&d;b",
       Obj("V", Arr(SDWord(10), SDWord(11), SDWord(12)), "W",
           Obj("x", SDWord(1), "y", Obj("z", SDWord(2))), "^", SDWord(4), "V..0", SDWord(5))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Common::ToUtf8(c.path));
    // Removal changes the tree in place, so each row starts from a fresh copy.
    UnitPtr root = Por::Util::CopyUnit(*root_, Factory());

    Por::Util::RemoveUnitAtPath(*root, c.path);

    EXPECT_TRUE(Por::Util::AreUnitsEqual(*root, *c.expected));
  }
}

TEST_P(PathLookupTest, RemovalOfNothingOrOfTheRootChangesNothing) {
  for (const Common::String path :
       {u"", u".", u"..W", u".missing", u".W.q", u".V.x", u".W.x.deeper"}) {
    SCOPED_TRACE(Common::ToUtf8(path));
    UnitPtr root = Por::Util::CopyUnit(*root_, Factory());

    Por::Util::RemoveUnitAtPath(*root, path);

    EXPECT_TRUE(Por::Util::AreUnitsEqual(*root, *root_));
  }
}

TEST_P(PathLookupTest, RemovalOfAnArrayElementIsATypeMismatch) {
  // This runs on the fixture's own tree because the call must fail; the array still has its three
  // elements afterwards.
  Caught caught = CatchError([&] { Por::Util::RemoveUnitAtPath(*root_, u".V.1"); });

  EXPECT_EQ(caught.error.GetCode(), 0x00FA000Au);
  EXPECT_EQ(Por::Util::GetArraySize(*Por::Util::FindUnitByPath(root_.get(), u".V")), 3u);
}

// Each test instance is named after its factory kind, so a failure shows which factory was in use.
INSTANTIATE_TEST_SUITE_P(Factories, PathLookupTest, ::testing::ValuesIn(kFactoryKinds),
                         [](const auto& info) { return NameOf(info.param); });

TEST(PathLookupTest, NoUnitFindsNothing) {
  // The cast picks the overload, since a bare nullptr would fit both. The index 5 raises no range
  // error because there is no array to ask.
  EXPECT_EQ(Por::Util::FindUnitByPath(static_cast<Por::Construction::Unit*>(nullptr), u".V.5"),
            nullptr);
}

TEST(CheckBranchValidityTest, MissingUnitIsRefusedWithThePath) {
  // A nil unit is still a unit: only a null pointer is refused, and the reference returned is to
  // the very unit passed in.
  UnitPtr unit = Nil();
  EXPECT_EQ(&Por::Util::CheckBranchValidity(unit.get(), u".a"), unit.get());

  Caught caught = CatchError([] { Por::Util::CheckBranchValidity(nullptr, u".a.b"); });

  EXPECT_TRUE(caught.moduleError);
  EXPECT_EQ(caught.error.GetCode(), 0x00FA001Bu);
  EXPECT_TRUE(HasTag(caught.error, kFile, "CheckBranchValidity", 332));
  EXPECT_EQ(caught.error.GetMessage(),
            Common::FormatLocalizedMessage(Catalogue::kUnitPathNotFound, {u".a.b"}));
}

}  // namespace

/*
 * Checks the two ways a name can hold its text, by pointer to a literal or in its own storage, and
 * that copying, moving and assigning keep the right one. The tests compare addresses as well as
 * characters, since a name left pointing into another name's storage still reads correctly while
 * that other name lives. Further cases pin the hash values and the byte order of comparison.
 */
#include "common/por/property_name.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace {

constexpr char kLiteral[] = "PrimaryKey";

// Names are usable as constants made before any initialiser runs.
constinit const Por::PropertyName kConstantName("Values");

TEST(PropertyNameTest, NameHashFollowsTheFormulaOverTextAndTerminator) {
  struct Case {
    const char* text;
    uint64_t hash;
  };
  // Reference values computed independently from the formula
  // h ^= (h >> 2) + (h << 6) + byte + 0x9E3779B9 over text and NUL.
  const Case cases[] = {
      {"", 0x9E3779B9ull},
      {"a", 0x28CD94A4A5ull},
      {"ID", 0xA16FB51C0C7ull},
      {"PrimaryKey", 0xDEC2D53EEBC2E538ull},
      {"IncrementState", 0xD639D7BEDA279169ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Por::NameHash(c.text), c.hash);
    EXPECT_EQ(Por::PropertyName(std::string_view(c.text)).GetHash(), c.hash);
  }
  // The empty text still hashes one byte, its NUL: starting from 0 the shifts add nothing, so the
  // result is 0 + 0 + 0 + 0x9E3779B9. The assertion also shows that NameHash can run at compile
  // time.
  static_assert(Por::NameHash("") == 0x9E3779B9ull);
}

TEST(PropertyNameTest, NameFromLiteralPointsAtTheLiteral) {
  const Por::PropertyName name(kLiteral);

  // Compares the two pointers, not the characters, so an equal copy elsewhere would fail.
  EXPECT_EQ(name.GetText(), kLiteral);
  EXPECT_FALSE(name.OwnsText());
  EXPECT_EQ(name.GetHash(), Por::NameHash(kLiteral));
  EXPECT_EQ(kConstantName.GetText(), std::string("Values"));
  EXPECT_FALSE(kConstantName.OwnsText());
}

TEST(PropertyNameTest, NameFromRuntimeTextOwnsACopy) {
  std::string text = "Counter";
  const Por::PropertyName name{std::string_view(text)};
  // A name that had merely kept the pointer would now read "Xounter".
  text[0] = 'X';

  EXPECT_TRUE(name.OwnsText());
  EXPECT_STREQ(name.GetText(), "Counter");
  EXPECT_NE(name.GetText(), text.c_str());
}

TEST(PropertyNameTest, CopiesOfLiteralNamesStillPointAtTheLiteral) {
  const Por::PropertyName source(kLiteral);

  const Por::PropertyName copied(source);
  // Starts with owned text, so the assignment has to drop it and switch to the literal's address.
  Por::PropertyName assigned{std::string_view("other")};
  assigned = source;
  Por::PropertyName moveSource(kLiteral);
  const Por::PropertyName moved(std::move(moveSource));

  for (const Por::PropertyName* name :
       std::initializer_list<const Por::PropertyName*>{&copied, &assigned, &moved}) {
    EXPECT_EQ(name->GetText(), kLiteral);
    EXPECT_FALSE(name->OwnsText());
    EXPECT_EQ(name->GetHash(), source.GetHash());
  }
}

TEST(PropertyNameTest, CopiesOfOwnedNamesRepointAtTheirOwnStorage) {
  // A short text lives inside the string object itself and a long one on
  // the heap; both must be re-pointed.
  for (const char* text : {"ID", "AVeryLongPropertyNameThatDoesNotFitTheShortBuffer"}) {
    SCOPED_TRACE(text);
    Por::PropertyName source{std::string_view(text)};

    const Por::PropertyName copied(source);
    // Starts from a literal, so the assignment has to switch the name over to its own storage.
    Por::PropertyName assigned("x");
    assigned = source;
    Por::PropertyName moveSource{std::string_view(text)};
    const Por::PropertyName moved(std::move(moveSource));
    Por::PropertyName moveAssignSource{std::string_view(text)};
    Por::PropertyName moveAssigned("y");
    moveAssigned = std::move(moveAssignSource);

    for (const Por::PropertyName* name : std::initializer_list<const Por::PropertyName*>{
             &copied, &assigned, &moved, &moveAssigned}) {
      EXPECT_TRUE(name->OwnsText());
      EXPECT_NE(name->GetText(), source.GetText()) << "copy shares the source's storage";
      EXPECT_STREQ(name->GetText(), text);
      EXPECT_EQ(name->GetHash(), Por::NameHash(text));
    }
  }
}

TEST(PropertyNameTest, CopyOutlivesItsOwnedSource) {
  auto* source = new Por::PropertyName{std::string_view("Transient")};
  const Por::PropertyName copied(*source);
  // Frees the source's characters; a copy still pointing at them would read freed memory below.
  delete source;

  EXPECT_STREQ(copied.GetText(), "Transient");
}

TEST(PropertyNameTest, SelfAssignmentKeepsTheText) {
  Por::PropertyName name{std::string_view("Self")};
  Por::PropertyName& alias = name;

  name = alias;

  EXPECT_STREQ(name.GetText(), "Self");
  EXPECT_TRUE(name.OwnsText());
}

TEST(PropertyNameTest, NamesOrderByBytesOfTheirText) {
  const Por::PropertyName id("ID");
  const Por::PropertyName patch("Patch");
  const Por::PropertyName primaryKey{std::string_view("PrimaryKey")};
  const Por::PropertyName lowerId("id");

  EXPECT_LT(CompareNames(id, patch), 0);
  EXPECT_LT(CompareNames(patch, primaryKey), 0);
  // 'P' is 0x50 and 'i' is 0x69, so the capital sorts first; ignoring case would reverse this
  // order.
  EXPECT_LT(CompareNames(primaryKey, lowerId), 0) << "comparison must be case-sensitive";
  EXPECT_TRUE(id < patch);
  EXPECT_TRUE(Por::PropertyName(kLiteral) == primaryKey)
      << "literal and owned names with one text are equal";
  EXPECT_FALSE(id == lowerId);
}

}  // namespace

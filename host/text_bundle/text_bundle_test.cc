/*
 * Compares the built-in text bundles with the catalogue and checks which block
 * zel_text_bundle_get_text answers after each control call. ReadCatalogue and Utf16 produce the
 * expected texts, while WordAt and TextOf read the actual ones from the raw bytes of a bundle. The
 * selected answer is shared by the whole process and stays from one test to the next, so the check
 * of the default has to run while no other answer is in force.
 */
#include "host/text_bundle/text_bundle_control.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/runtime/host_libraries.h"
#include "host/text_bundle/bundles.h"

namespace {

constexpr uint32_t kStamp = 0x0C5A0001;

// One message of the catalogue. `id` is not an index but the byte offset of the message's distance
// word in every bundle.
struct CatalogueRow {
  uint32_t id;
  std::string name;
  std::string english;
  std::string german;
};

// Reads catalogue/messages.tsv the way its header describes it.
std::vector<CatalogueRow> ReadCatalogue() {
  // A file that cannot be opened yields no rows rather than an error here. The tests notice
  // through their check for empty rows or a difference count that stays 0.
  std::ifstream in(CSA_MESSAGES_TSV);
  std::vector<CatalogueRow> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream stream(line);
    // std::getline yields no field after a final tab, so a row whose last text is empty has three
    // fields and is reported as malformed.
    for (std::string field; std::getline(stream, field, '\t');) fields.push_back(field);
    if (fields.size() != 4) {
      ADD_FAILURE() << "malformed catalogue line: " << line;
      continue;
    }
    rows.push_back({static_cast<uint32_t>(std::stoul(fields[0])), fields[1], fields[2], fields[3]});
  }
  return rows;
}

// Decodes well-formed UTF-8 (the catalogue's encoding) into UTF-16.
std::u16string Utf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte tells how many bytes follow, and the mask removes its length bits. For C3 A4,
    // `extra` is 1 and the mask 0x1F, so 3 shifted by 6 plus 0x24 gives U+00E4.
    const size_t extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    uint32_t codePoint = extra == 0 ? lead : lead & (0x3F >> extra);
    for (size_t k = 1; k <= extra && i + k < text.size(); ++k) {
      codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += extra + 1;
    // Values beyond 16 bits become a surrogate pair. U+1F600 leaves 0xF600 after the subtraction,
    // which splits into 0xD83D and 0xDE00.
    if (codePoint >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(codePoint));
    }
  }
  return out;
}

// Builds the word from its bytes, lowest first, so neither the host's byte order nor alignment
// matters. The caller makes sure that four bytes are there.
uint32_t WordAt(const unsigned char* bundle, size_t offset) {
  return uint32_t{bundle[offset]} | uint32_t{bundle[offset + 1]} << 8 |
         uint32_t{bundle[offset + 2]} << 16 | uint32_t{bundle[offset + 3]} << 24;
}

// Resolves `id` in `bundle` (offset plus distance) and reads the text up to
// its terminator, failing the test rather than reading past `size`.
std::u16string TextOf(const ZelTextBundle::BuiltInBundle& bundle, uint32_t id) {
  if (id + 4 > bundle.size) {
    ADD_FAILURE() << "identifier " << id << " lies outside the bundle";
    return {};
  }
  std::u16string text;
  // The distance counts from the word itself: identifier 8 with distance 100 puts the text at byte
  // 108. The loop ends at the zero unit or at the bounds check.
  for (size_t at = id + size_t{WordAt(bundle.data, id)};; at += 2) {
    if (at + 2 > bundle.size) {
      ADD_FAILURE() << "text of " << id << " is not terminated inside the bundle";
      return text;
    }
    const auto unit = static_cast<char16_t>(bundle.data[at] | bundle.data[at + 1] << 8);
    if (unit == 0) return text;
    text.push_back(unit);
  }
}

// Searches the table directly, which gives the tests a result to hold against GetBuiltInBundle and
// SelectLanguage. `language` must not be null, as strcmp reads it.
const ZelTextBundle::BuiltInBundle* FindBundle(const char* language) {
  for (int i = 0; i < ZelTextBundle::kBuiltInBundleCount; ++i) {
    if (std::strcmp(ZelTextBundle::kBuiltInBundles[i].language, language) == 0) {
      return &ZelTextBundle::kBuiltInBundles[i];
    }
  }
  return nullptr;
}

TEST(TextBundleTest, EveryCatalogueIdentifierResolvesToItsTextInEachLanguage) {
  const std::vector<CatalogueRow> rows = ReadCatalogue();
  ASSERT_FALSE(rows.empty());
  const ZelTextBundle::BuiltInBundle* english = FindBundle("en");
  const ZelTextBundle::BuiltInBundle* german = FindBundle("de");
  ASSERT_NE(english, nullptr);
  ASSERT_NE(german, nullptr);

  for (const CatalogueRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(TextOf(*english, row.id), Utf16(row.english));
    EXPECT_EQ(TextOf(*german, row.id), Utf16(row.german));
  }
}

TEST(TextBundleTest, EachBundleCarriesItsSizeAndTheCatalogueStamp) {
  // The count is exact, so a further language in the catalogue needs a change here.
  ASSERT_EQ(ZelTextBundle::kBuiltInBundleCount, 2);
  for (int i = 0; i < ZelTextBundle::kBuiltInBundleCount; ++i) {
    const ZelTextBundle::BuiltInBundle& bundle = ZelTextBundle::kBuiltInBundles[i];
    SCOPED_TRACE(bundle.language);
    // Protects the two reads below, which together need the first eight bytes.
    ASSERT_GE(bundle.size, 8u);
    EXPECT_EQ(WordAt(bundle.data, 0), bundle.size);
    EXPECT_EQ(WordAt(bundle.data, 4), kStamp);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bundle.data) % 4, 0u) << "distance words must be aligned";
  }
}

TEST(TextBundleTest, TheLanguagesHaveDifferentTexts) {
  const ZelTextBundle::BuiltInBundle* english = FindBundle("en");
  const ZelTextBundle::BuiltInBundle* german = FindBundle("de");
  ASSERT_NE(english, nullptr);
  ASSERT_NE(german, nullptr);
  // Counts the rows whose texts differ. One is enough, since a message may read the same in both
  // languages.
  int differing = 0;
  for (const CatalogueRow& row : ReadCatalogue())
    differing += TextOf(*english, row.id) != TextOf(*german, row.id);
  EXPECT_GT(differing, 0);
}

TEST(TextBundleTest, TheDefaultAnswerIsTheEnglishBundle) {
  // Addresses are compared, not contents: the answer has to be the built-in block itself.
  EXPECT_EQ(zel_text_bundle_get_text(), FindBundle("en")->data);
}

TEST(TextBundleTest, SelectingALanguageChangesTheAnswer) {
  ASSERT_TRUE(TextBundleControl::SelectLanguage("de"));
  EXPECT_EQ(zel_text_bundle_get_text(), FindBundle("de")->data);
  ASSERT_TRUE(TextBundleControl::SelectLanguage("en"));
  EXPECT_EQ(zel_text_bundle_get_text(), FindBundle("en")->data);
}

TEST(TextBundleTest, AnUnknownLanguageIsRefusedAndChangesNothing) {
  // Starts from "de" because a refused call that fell back to the default "en" would otherwise go
  // unnoticed.
  ASSERT_TRUE(TextBundleControl::SelectLanguage("de"));

  EXPECT_FALSE(TextBundleControl::SelectLanguage("fr"));
  EXPECT_FALSE(TextBundleControl::SelectLanguage(nullptr));

  EXPECT_EQ(zel_text_bundle_get_text(), FindBundle("de")->data);
}

TEST(TextBundleTest, AnOfferedBlockOrNoneReplacesTheBuiltInAnswer) {
  // The first word is the block's size, 12, and the second reads 0x0C5A0002, which differs from
  // kStamp. The block is answered all the same.
  alignas(4) static const unsigned char foreign[12] = {12,   0,    0, 0, 0x02, 0x00,
                                                       0x5A, 0x0C, 0, 0, 0,    0};

  TextBundleControl::OfferBlock(foreign);
  EXPECT_EQ(zel_text_bundle_get_text(), foreign);

  // Null counts as a chosen answer and does not lead back to the default bundle.
  TextBundleControl::OfferBlock(nullptr);
  EXPECT_EQ(zel_text_bundle_get_text(), nullptr);

  // Ends the offer, so that later tests in the process do not inherit the null answer.
  ASSERT_TRUE(TextBundleControl::SelectLanguage("en"));
  EXPECT_EQ(zel_text_bundle_get_text(), FindBundle("en")->data);
}

TEST(TextBundleTest, BuiltInBundlesAreFoundByLanguage) {
  EXPECT_EQ(TextBundleControl::GetBuiltInBundle("de"), FindBundle("de")->data);
  EXPECT_EQ(TextBundleControl::GetBuiltInBundle("xx"), nullptr);
  EXPECT_EQ(TextBundleControl::GetBuiltInBundle(nullptr), nullptr);
}

}  // namespace

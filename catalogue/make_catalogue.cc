// Build tool: turns catalogue/messages.tsv into
//   <out>/catalogue/message_ids.h   identifiers for the add-on's code, and
//   <out>/catalogue/bundles.cc      the text bundles of the stand-in host.
//
// Bundle layout (little-endian 32-bit words): [0] total size, [4] catalogue
// stamp, and for each identifier N the word at byte offset N holds the
// distance from that word to the message's zero-terminated UTF-16 text.
// Words of identifiers without a message hold 0, which reads as an empty text.
//
// Usage: make_catalogue <messages.tsv> <output dir>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kCatalogueStamp = 0x0C5A0001;
constexpr int kLanguages = 2;
const char* const kLanguageNames[kLanguages] = {"en", "de"};

struct Message {
  uint32_t id;
  std::string name;
  std::string text[kLanguages];
};

[[noreturn]] void Fail(const std::string& why) {
  std::cerr << "make_catalogue: " << why << "\n";
  std::exit(1);
}

std::u16string ToUtf16(const std::string& in, const std::string& where) {
  std::u16string out;
  for (size_t i = 0; i < in.size();) {
    const auto byte = static_cast<unsigned char>(in[i]);
    uint32_t cp = 0;
    size_t extra = 0;
    if (byte < 0x80) {
      cp = byte;
    } else if ((byte & 0xE0) == 0xC0) {
      cp = byte & 0x1F, extra = 1;
    } else if ((byte & 0xF0) == 0xE0) {
      cp = byte & 0x0F, extra = 2;
    } else if ((byte & 0xF8) == 0xF0) {
      cp = byte & 0x07, extra = 3;
    } else {
      Fail("malformed UTF-8 in " + where);
    }
    if (extra != 0 && i + extra >= in.size()) Fail("truncated UTF-8 in " + where);
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(in[i + k]);
      if ((next & 0xC0) != 0x80) Fail("malformed UTF-8 in " + where);
      cp = (cp << 6) | (next & 0x3F);
    }
    i += extra + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::vector<Message> ReadCatalogue(const char* path) {
  std::ifstream in(path);
  if (!in) Fail(std::string("cannot open ") + path);
  std::vector<Message> messages;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream stream(line);
    for (std::string field; std::getline(stream, field, '\t');) fields.push_back(field);
    if (fields.size() != 2 + kLanguages)
      Fail("line " + std::to_string(number) + ": expected 4 tab-separated fields");
    Message m;
    m.id = static_cast<uint32_t>(std::stoul(fields[0]));
    if (m.id < 8 || m.id > 65532 || m.id % 4 != 0)
      Fail("line " + std::to_string(number) + ": bad identifier");
    for (const Message& other : messages) {
      if (other.id == m.id) Fail("line " + std::to_string(number) + ": identifier used twice");
      if (other.name == fields[1]) Fail("line " + std::to_string(number) + ": name used twice");
    }
    m.name = fields[1];
    for (int l = 0; l < kLanguages; ++l) m.text[l] = fields[2 + l];
    messages.push_back(m);
  }
  return messages;
}

std::vector<uint8_t> BuildBundle(const std::vector<Message>& messages, int language) {
  uint32_t tableEnd = 8;
  for (const Message& m : messages) tableEnd = std::max(tableEnd, m.id + 4);
  std::vector<uint8_t> bytes(tableEnd, 0);
  auto put32 = [&bytes](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<uint8_t>(v >> (8 * k));
  };
  for (const Message& m : messages) {
    put32(m.id, static_cast<uint32_t>(bytes.size() - m.id));
    for (char16_t unit : ToUtf16(m.text[language], "message " + std::to_string(m.id))) {
      bytes.push_back(static_cast<uint8_t>(unit));
      bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
  }
  put32(0, static_cast<uint32_t>(bytes.size()));
  put32(4, kCatalogueStamp);
  return bytes;
}

void WriteIfChanged(const std::string& path, const std::string& content) {
  std::ifstream existing(path, std::ios::binary);
  std::stringstream old;
  old << existing.rdbuf();
  if (existing && old.str() == content) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) Fail("cannot write " + path);
  out << content;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) Fail("usage: make_catalogue <messages.tsv> <output dir>");
  const std::vector<Message> messages = ReadCatalogue(argv[1]);
  const std::string dir = std::string(argv[2]) + "/catalogue/";

  std::ostringstream ids;
  ids << "// Generated from catalogue/messages.tsv by make_catalogue. Do not edit.\n"
      << "#ifndef CATALOGUE_MESSAGE_IDS_H_\n#define CATALOGUE_MESSAGE_IDS_H_\n\n#include "
         "<cstdint>\n\n"
      << "namespace Catalogue {\n\n"
      << "// The catalogue stamp: the word at byte offset 4 of every bundle built\n"
      << "// from this catalogue. A bundle with another stamp is never used.\n"
      << "inline constexpr uint32_t kStamp = 0x" << std::hex << kCatalogueStamp << std::dec
      << ";\n\n";
  for (const Message& m : messages) {
    ids << "// \"" << m.text[0] << "\"\n"
        << "inline constexpr uint32_t k" << m.name << " = " << m.id << ";\n";
  }
  ids << "\n}  // namespace Catalogue\n\n#endif  // CATALOGUE_MESSAGE_IDS_H_\n";
  WriteIfChanged(dir + "message_ids.h", ids.str());

  std::ostringstream bundles;
  bundles
      << "// Generated from catalogue/messages.tsv by make_catalogue. Do not edit.\n"
      << "#include \"host/text_bundle/bundles.h\"\n\nnamespace ZelTextBundle {\nnamespace {\n\n";
  for (int l = 0; l < kLanguages; ++l) {
    const std::vector<uint8_t> bytes = BuildBundle(messages, l);
    bundles << "alignas(4) const unsigned char kBundle_" << kLanguageNames[l] << "[" << bytes.size()
            << "] = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
      bundles << (i % 24 == 0 ? "\n  " : "") << static_cast<unsigned>(bytes[i]) << ",";
    }
    bundles << "\n};\n\n";
  }
  bundles << "}  // namespace\n\nconst BuiltInBundle kBuiltInBundles[] = {\n";
  for (int l = 0; l < kLanguages; ++l) {
    bundles << "  {\"" << kLanguageNames[l] << "\", kBundle_" << kLanguageNames[l]
            << ", sizeof(kBundle_" << kLanguageNames[l] << ")},\n";
  }
  bundles << "};\nconst int kBuiltInBundleCount = " << kLanguages
          << ";\n\n}  // namespace ZelTextBundle\n";
  WriteIfChanged(dir + "bundles.cc", bundles.str());
  return 0;
}

// For tests: what an object offers by name. Cast-by-name keys are exact
// platform type-name strings; an object answers its own keys and null for
// everything else, including near misses of its keys.
//
//   Testing::ExpectCastsOnly(component, {{"PN10Statistics14CounterServiceE", &service}},
//                            {"PN4Core15PluginLifecycleE"});
//
// `Object` is anything with `void* CastByName(const char*)` (the add-on, a
// component, a plugin provider), so the helper needs no project header.
#ifndef TESTS_SUPPORT_CAST_KEY_TEST_SUPPORT_H_
#define TESTS_SUPPORT_CAST_KEY_TEST_SUPPORT_H_

#include <cctype>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

namespace Testing {

struct OfferedCast {
  const char* key;
  // The interface pointer the key must answer; null when the caller cannot
  // know it (an object of a library opened with dlopen): then any non-null
  // answer is taken.
  const void* expected = nullptr;
};

// Expects `object` to answer each offered key with its pointer, and null
// for: the null key, the empty key, each offered key with its last letter's
// case changed, without its leading pointer mark "P" and with a suffix, and
// each key of `refused`.
template <class Object>
void ExpectCastsOnly(Object& object, std::initializer_list<OfferedCast> offered,
                     std::initializer_list<const char*> refused) {
  EXPECT_EQ(object.CastByName(nullptr), nullptr) << "null key";
  EXPECT_EQ(object.CastByName(""), nullptr) << "empty key";
  for (const OfferedCast& cast : offered) {
    SCOPED_TRACE(cast.key);
    if (cast.expected != nullptr) {
      EXPECT_EQ(object.CastByName(cast.key), cast.expected);
    } else {
      EXPECT_NE(object.CastByName(cast.key), nullptr);
    }
    std::string caseChanged = cast.key;
    for (size_t i = caseChanged.size(); i-- > 0;) {
      const unsigned char c = static_cast<unsigned char>(caseChanged[i]);
      if (std::isalpha(c)) {
        caseChanged[i] = static_cast<char>(std::islower(c) ? std::toupper(c) : std::tolower(c));
        break;
      }
    }
    EXPECT_EQ(object.CastByName(caseChanged.c_str()), nullptr) << "case differs: " << caseChanged;
    if (cast.key[0] == 'P') {
      EXPECT_EQ(object.CastByName(cast.key + 1), nullptr) << "without the pointer mark";
    }
    EXPECT_EQ(object.CastByName((std::string(cast.key) + "x").c_str()), nullptr) << "with a suffix";
  }
  for (const char* key : refused) {
    EXPECT_EQ(object.CastByName(key), nullptr) << "refused key " << key;
  }
}

}  // namespace Testing

#endif  // TESTS_SUPPORT_CAST_KEY_TEST_SUPPORT_H_

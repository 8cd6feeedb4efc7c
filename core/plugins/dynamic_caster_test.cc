/*
 * Checks cast by name: which keys find an entry, what entering a key twice does, and where the
 * lookup sits in the virtual table. The test object enters two keys in its constructor, each
 * mapped to the address of a global integer, and the tests compare the addresses that lookups
 * return.
 */
#include "core/plugins/dynamic_caster.h"

#include <gtest/gtest.h>

#include "tests/support/vtable_slot_test_support.h"

namespace {

// The values are never read; each integer lends a distinct address that stands for an interface.
int gFirst = 0;
int gSecond = 0;
int gReplacement = 0;

class TwoInterfaces : public Common::DynamicCasterImpl {
 public:
  TwoInterfaces() {
    SetCastEntry("PN4Core15PluginLifecycleE", &gFirst);
    SetCastEntry("PN10Statistics14CounterServiceE", &gSecond);
  }
  // Gives the test a way to the protected SetCastEntry, using a key the constructor has already
  // entered.
  void Replace() { SetCastEntry("PN4Core15PluginLifecycleE", &gReplacement); }
};

struct LookupCase {
  const char* name;
  const char* key;
  void* expected;
};

TEST(DynamicCasterTest, LookupMatchesWholeKeysExactly) {
  const LookupCase cases[] = {
      {"null key", nullptr, nullptr},
      {"empty key", "", nullptr},
      {"first key", "PN4Core15PluginLifecycleE", &gFirst},
      {"second key", "PN10Statistics14CounterServiceE", &gSecond},
      {"case differs", "pn4core15pluginlifecyclee", nullptr},
      {"one letter in another case", "PN4Core15PluginlifecycleE", nullptr},
      {"prefix of a key", "PN4Core15PluginLifecycle", nullptr},
      {"key with a suffix", "PN4Core15PluginLifecycleEx", nullptr},
      {"key without the pointer mark", "N4Core15PluginLifecycleE", nullptr},
      {"unknown key", "PN3Dml14ObjectRegistryE", nullptr},
  };
  TwoInterfaces object;
  Common::DynamicCaster& caster = object;
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(caster.CastByName(c.key), c.expected);
  }
}

TEST(DynamicCasterTest, EnteringAnExistingKeyReplacesItsValue) {
  TwoInterfaces object;
  object.Replace();
  EXPECT_EQ(object.CastByName("PN4Core15PluginLifecycleE"), &gReplacement);
  EXPECT_EQ(object.CastByName("PN10Statistics14CounterServiceE"), &gSecond)
      << "other entry changed";
}

TEST(DynamicCasterTest, CastByNameIsTheThirdSlot) {
  TwoInterfaces object;
  Common::DynamicCaster* caster = &object;
  EXPECT_EQ(Testing::CallSlot<void*>(caster, 3, "PN10Statistics14CounterServiceE"), &gSecond);
  // The cast gives the null the parameter type of CastByName, since a bare nullptr has a type of
  // its own.
  EXPECT_EQ(Testing::CallSlot<void*>(caster, 3, static_cast<const char*>(nullptr)), nullptr);
}

}  // namespace

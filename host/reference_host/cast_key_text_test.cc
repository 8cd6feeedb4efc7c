#include "host/reference_host/cast_key_text.h"

#include <gtest/gtest.h>

namespace {

TEST(CastKeyTextTest, NamesTheInterfaceThenTheKey) {
  struct Case {
    const char* key;
    const char* shown;
  };
  const Case cases[] = {
      {"PN4Core15PluginLifecycleE", "Core::PluginLifecycle (PN4Core15PluginLifecycleE)"},
      {"PN10Statistics14CounterServiceE",
       "Statistics::CounterService (PN10Statistics14CounterServiceE)"},
      {"P17ComponentRegistry", "ComponentRegistry (P17ComponentRegistry)"},
      // Not a pointer type, or not a type at all: the key alone.
      {"N4Core15PluginLifecycleE", "N4Core15PluginLifecycleE"},
      {"not a key", "not a key"},
      {"", ""},
      {"P\n", "P\\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(ReferenceHost::CastKeyText(c.key), c.shown);
  }
}

}  // namespace

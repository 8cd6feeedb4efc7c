/*
 * Builds components from a table of identities and checks that each getter returns the value given
 * to the constructor and that the component reports itself enabled.
 */
#include "core/plugins/simple_component_base.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class Identity : public Core::SimpleComponentBase {
 public:
  Identity(int32_t code, std::string name, uint64_t revision)
      : SimpleComponentBase(code, std::move(name), revision) {}
};

TEST(SimpleComponentBaseTest, AnswersTheIdentityItWasBuiltWith) {
  struct Case {
    int32_t code;
    const char* name;
    uint64_t revision;
  };
  const Case cases[] = {
      {591, "CounterService", 1},
      {-1, "", 0},
      {0x7FFFFFFF, "a name longer than any small-string buffer of the standard library", ~0ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Identity component(c.code, c.name, c.revision);
    // Reading through the abstract base sends each call through virtual dispatch, so the overrides
    // are tested as a holder of a Component reaches them.
    const ComponentManagement::Component& asComponent = component;
    EXPECT_EQ(asComponent.GetModuleCode(), c.code);
    EXPECT_EQ(asComponent.GetName(), c.name);
    EXPECT_EQ(asComponent.GetRevision(), c.revision);
    EXPECT_TRUE(asComponent.IsEnabled());
  }
}

}  // namespace

/*
 * Checks that a registered model provider returns the list its factory filled, and who deletes the
 * entries. The factories create labelled components and stubs whose destructors append to a shared
 * log, so the tests read that log to learn what was deleted and in which order. SetUp clears the
 * log and the label counter before each test.
 */
#include "core/plugins/component_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.h"
#include "common/line_tag.h"
#include "core/plugins/component_stub.h"
#include "core/plugins/simple_component_base.h"

namespace {

// A plain factory cannot capture, so the factories below share this state.
std::vector<std::string> gDestroyed;
int gCreated = 0;

class CountedComponent : public Core::SimpleComponentBase {
 public:
  // Labels follow creation order: the first component after SetUp is "1", the next "2".
  CountedComponent() : SimpleComponentBase(1, "Counted", 1), label_(std::to_string(++gCreated)) {}
  ~CountedComponent() override { gDestroyed.push_back("component " + label_); }

 private:
  std::string label_;
};

class CountedStub : public Core::ComponentStub {
 public:
  ~CountedStub() override { gDestroyed.push_back("stub"); }
};

void CreateTwo(Core::ComponentList& list) {
  list.push_back({new CountedComponent, nullptr});
  // Only this second entry has a stub, so the log shows where a stub falls relative to its own
  // component.
  list.push_back({new CountedComponent, new CountedStub});
}

void CreateOneThenThrow(Core::ComponentList& list) {
  list.push_back({new CountedComponent, new CountedStub});
  throw Common::Error(0x024F0098, Common::MakeLineTag("test", "CreateOneThenThrow", 1));
}

class ComponentModelTest : public testing::Test {
 protected:
  void SetUp() override {
    gDestroyed.clear();
    gCreated = 0;
  }
};

TEST_F(ComponentModelTest, RegisteredProviderReturnsWhatTheFactoryAppended) {
  Core::RegisteredComponentModelProvider provider(&CreateTwo);

  Core::ComponentList list = provider.CreateComponents();

  ASSERT_EQ(list.size(), 2u);
  EXPECT_NE(list.front().component, nullptr);
  EXPECT_EQ(list.front().stub, nullptr);
  EXPECT_NE(list.back().stub, nullptr);
  EXPECT_TRUE(gDestroyed.empty()) << "the caller owns the entries";
  Core::DestroyComponentEntries(list);
  // Entries go front to back, and within an entry the stub goes before its component.
  EXPECT_EQ(gDestroyed, (std::vector<std::string>{"component 1", "stub", "component 2"}));
  // The entry itself remains in the list, with its component pointer set to null.
  EXPECT_EQ(list.back().component, nullptr);
}

TEST_F(ComponentModelTest, EachCallMakesNewComponents) {
  Core::RegisteredComponentModelProvider provider(&CreateTwo);

  Core::ComponentList first = provider.CreateComponents();
  Core::ComponentList second = provider.CreateComponents();

  EXPECT_NE(first.front().component, second.front().component);
  Core::DestroyComponentEntries(first);
  Core::DestroyComponentEntries(second);
  EXPECT_EQ(gDestroyed.size(), 6u) << "two components and a stub per list";
}

TEST_F(ComponentModelTest, FactoryFailurePropagatesWithoutLeakingAppendedEntries) {
  Core::RegisteredComponentModelProvider provider(&CreateOneThenThrow);

  try {
    provider.CreateComponents();
    ADD_FAILURE() << "expected the factory's error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), 0x024F0098u);
  }

  // The caller never received a list, so these deletions happened before the error reached the
  // catch block.
  EXPECT_EQ(gDestroyed, (std::vector<std::string>{"stub", "component 1"}));
}

}  // namespace

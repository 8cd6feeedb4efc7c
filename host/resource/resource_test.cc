/*
 * Checks when and how often handlers run as they are subscribed, announced to and unsubscribed, in
 * both modes. The handler list and the mode belong to the whole process, so the fixtures put them
 * back around the tests. In the default mode subscribing already calls the handler, and the
 * expected counts include that call; an announcement adds one call for each entry in the list.
 */
#include "host/resource/resource_control.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/runtime/host_libraries.h"

namespace {

// Handlers are plain function pointers without state of their own, so the counts are globals. They
// are atomic because several threads can call First at the same time.
std::atomic<int> g_firstCalls{0};
std::atomic<int> g_secondCalls{0};
void First() { g_firstCalls.fetch_add(1); }
void Second() { g_secondCalls.fetch_add(1); }

// Unsubscribes both handlers and clears the counts around each test.
class ResourceTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  // Unsubscribing a handler that is not in the list does nothing, so this can run before the first
  // subscription as well as after a test.
  static void Reset() {
    ResourceApi::UnsubscribeLanguageEvents(First);
    ResourceApi::UnsubscribeLanguageEvents(Second);
    g_firstCalls = 0;
    g_secondCalls = 0;
  }
};

TEST_F(ResourceTest, ANewSubscriberIsCalledOnceDuringSubscription) {
  ResourceApi::SubscribeLanguageEvents(First);

  EXPECT_EQ(g_firstCalls, 1);
  EXPECT_EQ(ResourceControl::SubscriberCount(), 1u);
}

TEST_F(ResourceTest, AnAnnouncementCallsEverySubscriber) {
  ResourceApi::SubscribeLanguageEvents(First);
  ResourceApi::SubscribeLanguageEvents(Second);

  ResourceControl::AnnounceLanguageChange();
  ResourceControl::AnnounceLanguageChange();

  // One call comes from the subscription and two from the announcements.
  EXPECT_EQ(g_firstCalls, 3);
  EXPECT_EQ(g_secondCalls, 3);
}

TEST_F(ResourceTest, AnUnsubscribedHandlerIsNotCalledAgain) {
  ResourceApi::SubscribeLanguageEvents(First);
  ResourceApi::SubscribeLanguageEvents(Second);

  ResourceApi::UnsubscribeLanguageEvents(First);
  ResourceControl::AnnounceLanguageChange();

  EXPECT_EQ(g_firstCalls, 1);
  EXPECT_EQ(g_secondCalls, 2);
  EXPECT_EQ(ResourceControl::SubscriberCount(), 1u);
}

TEST_F(ResourceTest, ARepeatedSubscriptionIsRemovedByOneUnsubscription) {
  ResourceApi::SubscribeLanguageEvents(First);
  ResourceApi::SubscribeLanguageEvents(First);
  // The second subscription calls the handler again but finds it in the list and adds no entry.
  EXPECT_EQ(ResourceControl::SubscriberCount(), 1u);

  ResourceApi::UnsubscribeLanguageEvents(First);
  ResourceControl::AnnounceLanguageChange();

  EXPECT_EQ(ResourceControl::SubscriberCount(), 0u);
  EXPECT_EQ(g_firstCalls, 2) << "only the two subscription calls";
}

TEST_F(ResourceTest, NullAndUnknownHandlersAreIgnored) {
  // Null returns before anything is stored or called.
  ResourceApi::SubscribeLanguageEvents(nullptr);
  ResourceApi::UnsubscribeLanguageEvents(Second);

  EXPECT_EQ(ResourceControl::SubscriberCount(), 0u);
}

void UnsubscribingItself() {
  // Runs during an announcement: the stand-in holds no lock while calling.
  ResourceApi::UnsubscribeLanguageEvents(UnsubscribingItself);
}

// Each subscription adds the handler, releases the lock and then calls it, and the handler takes
// itself out again. Were the lock still held, one thread would lock a non-recursive mutex twice.
// The announcement then reaches First alone.
TEST_F(ResourceTest, HandlersMayUnsubscribeWhileBeingCalled) {
  ResourceApi::SubscribeLanguageEvents(First);
  ResourceApi::SubscribeLanguageEvents(UnsubscribingItself);  // removes itself at once
  ResourceApi::SubscribeLanguageEvents(UnsubscribingItself);
  ASSERT_EQ(ResourceControl::SubscriberCount(), 1u);

  ResourceControl::AnnounceLanguageChange();

  EXPECT_EQ(ResourceControl::SubscriberCount(), 1u);
  EXPECT_EQ(g_firstCalls, 2);
}

TEST_F(ResourceTest, SubscriptionsAndAnnouncementsFromSeveralThreadsAreSafe) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int round = 0; round < 200; ++round) {
        if (t % 2 == 0) {
          ResourceApi::SubscribeLanguageEvents(First);
          ResourceApi::UnsubscribeLanguageEvents(First);
        } else {
          ResourceControl::AnnounceLanguageChange();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  // The last change to the list is an unsubscription, which removes First whichever thread added
  // it.
  EXPECT_EQ(ResourceControl::SubscriberCount(), 0u);
  // Threads 0 and 2 subscribe 200 times each, which makes 400 calls. The announcements add a
  // number that depends on timing, hence the lower bound.
  EXPECT_GE(g_firstCalls, 400) << "every subscription calls the handler once";
}

}  // namespace

namespace {

// Back to the default mode, with nothing subscribed, around each test.
class ResourceModeTest : public ResourceTest {
 protected:
  // In this mode each pass removes one entry of First, so two leftovers take two passes. The loop
  // ends only if First is the sole handler left, which limits what tests of this fixture may leave
  // subscribed. The default mode must be back before the base class resets, as the mode would
  // otherwise carry over into later tests.
  void TearDown() override {
    ResourceControl::SetMode(ResourceControl::Mode::kKeepEverySubscription);
    while (!ResourceControl::Handlers().empty()) ResourceApi::UnsubscribeLanguageEvents(First);
    ResourceControl::SetMode(ResourceControl::Mode::kAnnounceOnSubscribe);
    ResourceTest::TearDown();
  }
};

TEST_F(ResourceModeTest,
       KeepingEverySubscriptionCallsNoHandlerWhileSubscribingAndDropsNoDuplicate) {
  ResourceControl::SetMode(ResourceControl::Mode::kKeepEverySubscription);

  ResourceApi::SubscribeLanguageEvents(First);
  ResourceApi::SubscribeLanguageEvents(First);

  EXPECT_EQ(g_firstCalls, 0);
  EXPECT_EQ(ResourceControl::Handlers().size(), 2u);
  // Both entries hold the same handler, and each gets its own call.
  EXPECT_EQ(ResourceControl::AnnounceLanguageChange(), 2u);
  EXPECT_EQ(g_firstCalls, 2);
  ResourceApi::UnsubscribeLanguageEvents(First);
  EXPECT_EQ(ResourceControl::Handlers().size(), 1u)
      << "one unsubscription removes one subscription";
}

}  // namespace

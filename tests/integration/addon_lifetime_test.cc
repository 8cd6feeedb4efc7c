// An add-on that the host leaves in the pointer is destroyed before
// LoadAddons returns. Observed by counting the allocations still live after
// the call: this program replaces the global operator new and delete, which
// the add-on (loaded later with dlopen) binds to as well.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/integration/addon_host_test_support.h"

namespace {

std::atomic<long> gLive{0};

void* Allocate(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) gLive.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void Free(void* block) {
  if (block == nullptr) return;
  gLive.fetch_sub(1, std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
  void* block = Allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* operator new[](std::size_t size) {
  void* block = Allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { Free(block); }
void operator delete[](void* block) noexcept { Free(block); }
void operator delete(void* block, std::size_t) noexcept { Free(block); }
void operator delete[](void* block, std::size_t) noexcept { Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Free(block); }

namespace {

using Testing::AddonHostTest;

// Runs LoadAddons a few times with the add-on left in place, so that the
// library's process-wide objects exist and the host's offer list has its
// buffer. (A later growth of that list frees the old buffer as it allocates
// the new one, which leaves the count unchanged.)
void Reserve(ReferenceHost::Host& host) {
  host.SetAddonPolicy(ReferenceHost::Host::AddonPolicy::kLeaveInPlace);
  for (int i = 0; i < 3; ++i) host.LoadAddons();
}

TEST_F(AddonHostTest, AddonLeftInThePointerIsDestroyedBeforeLoadAddonsReturns) {
  // The first calls also build the library's process-wide objects.
  Reserve(*host_);
  const size_t offersBefore = host_->Offers().size();

  const long before = gLive.load();
  host_->LoadAddons();
  const long after = gLive.load();

  ASSERT_EQ(host_->Offers().size(), offersBefore + 1);
  EXPECT_FALSE(host_->Offers().back().taken);
  EXPECT_EQ(host_->Offers().back().name, "CounterServiceAddon");
  EXPECT_TRUE(host_->Addons().empty());
  // The one block still live is the host's copy of the name in its offer
  // list; everything the add-on made is gone again.
  EXPECT_EQ(after - before, 1) << "the add-on left in place was not destroyed";
}

TEST_F(AddonHostTest, AddonTakenByTheHostStaysUntilTheHostDeletesIt) {
  Reserve(*host_);
  host_->SetAddonPolicy(ReferenceHost::Host::AddonPolicy::kTake);
  const long before = gLive.load();

  host_->LoadAddons();
  const long whileKept = gLive.load();
  host_->DeleteAddon(0);
  const long afterDelete = gLive.load();

  // The host keeps two blocks: the name in its offer list and the buffer of
  // its add-on list.
  EXPECT_GT(whileKept - before, 2) << "a kept add-on must own memory";
  EXPECT_EQ(afterDelete - before, 2) << "deleting the add-on must free what it made";
}

}  // namespace

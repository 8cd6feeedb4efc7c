// Control of the libresource.so stand-in, for test hosts.
//
// The stand-in keeps the handlers subscribed through
// ResourceApi::SubscribeLanguageEvents and calls them when a test host
// announces a language change:
//
//   TextBundleControl::SelectLanguage("de");
//   ResourceControl::AnnounceLanguageChange();
//
// This host's choices, which a real host need not share (the mode
// kKeepEverySubscription plays a host that shares neither of the first two):
//   - A handler is called once during its subscription, on the subscribing
//     thread, so that it learns the current language at once.
//   - A handler is subscribed at most once: subscribing it again adds no
//     second entry (it is still called once), and one unsubscription removes
//     it.
//   - Handlers are called on the announcing thread, in subscription order,
//     with no lock of the stand-in held; they may subscribe and unsubscribe.
//     An announcement that has started may still call a handler that another
//     thread unsubscribes meanwhile.
//
// Thread safety: every function here and in ResourceApi may be called from
// any thread.
#ifndef HOST_RESOURCE_RESOURCE_CONTROL_H_
#define HOST_RESOURCE_RESOURCE_CONTROL_H_

#include <cstddef>
#include <vector>

namespace ResourceControl {

enum class Mode {
  // The choices above (the default).
  kAnnounceOnSubscribe,
  // No call during a subscription, and every subscription is kept: the
  // same handler subscribed twice is in the list twice, and each
  // unsubscription removes one entry.
  kKeepEverySubscription,
};

// Selects how later subscriptions and unsubscriptions are handled; the
// handlers already subscribed stay.
void SetMode(Mode mode);

// Calls every subscribed handler once (a handler subscribed twice, twice);
// returns how many calls it made.
size_t AnnounceLanguageChange();

// The subscribed handlers, one entry per kept subscription.
std::vector<void (*)()> Handlers();

// The number of subscribed handlers.
size_t SubscriberCount();

}  // namespace ResourceControl

#endif  // HOST_RESOURCE_RESOURCE_CONTROL_H_

/*
 * Hands a URL to another process through a named notification and waits for the answer. On the
 * sending side, deliver listens for an acknowledgement named after the delivery identifier, posts
 * the URL, then starts a time-out; whichever ends the wait first decides the result. On the
 * receiving side, separate functions read the URL, check the target process and the sender, claim
 * the identifier and post the acknowledgement. Claimed identifiers are shared across the process,
 * behind a lock.
 */
#include "TovelTemplateApp/TovelBackgroundURLDelivery.hpp"

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <utility>

#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/Lock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Events/SessionBusNotificationCenter.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/Values/UUID.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {
namespace backgrounddelivery {

namespace Log = pelmora::Log;
namespace logger = pelmora::logger;

// The bundle identifier follows directly, so com.example.app gives
// app.tovel.background-url-delivery.com.example.app. The other prefix goes on with a hyphen where
// this one has its last dot, so a delivery name can never equal an acknowledgement name.
constexpr std::string_view deliveryPrefix = "app.tovel.background-url-delivery.";
constexpr std::string_view acknowledgementPrefix = "app.tovel.background-url-delivery-acknowledgement.";

/// The delivery identifiers this process has claimed, the newest last.
class ClaimedDeliveries {
 public:
  static ClaimedDeliveries& shared() {
    // Initialisation of a function's static is thread-safe, so racing first calls get the same
    // object. It is never deleted, so threads still running during exit can go on using it.
    static auto* deliveries = new ClaimedDeliveries;  // lives for the process
    return *deliveries;
  }

  /// True when `identifier` was not among the remembered ones.
  bool claim(const std::string& identifier) {
    std::lock_guard guard(lock_);
    // A repeated identifier leaves the order untouched, so its age counts from its first claim and
    // not from the latest attempt.
    if (!claimed_.insert(identifier).second) return false;
    order_.push_back(identifier);
    // Forgets the oldest identifier to bound the memory. Were the capacity 3, claiming a, b, c and
    // d would drop a, and a later a would count as new. The set entry goes first, because the
    // erase reads the front of the queue.
    if (order_.size() > TovelBackgroundURLDelivery::claimedDeliveriesCapacity) {
      claimed_.erase(order_.front());
      order_.pop_front();
    }
    return true;
  }

 private:
  // Guards both containers, which must hold the same identifiers: the set finds duplicates, the
  // queue knows which is oldest.
  platform::UnfairLock lock_;
  std::set<std::string, std::less<>> claimed_;
  std::deque<std::string> order_;
};

/// The one result of a `deliver` call, given by whichever of the
/// acknowledgement and the time-out comes first. It does not keep the
/// centre alive: the centre's observer table holds the box, and a centre
/// must never be released by its own receiving thread.
class DeliveryContinuationBox {
 public:
  DeliveryContinuationBox(platform::CheckedContinuation<bool> continuation,
                          std::weak_ptr<platform::DistributedNotificationCenter> center)
      : continuation_(std::move(continuation)), center_(std::move(center)) {}

  /// Keeps the acknowledgement observer's registration for removal; when the
  /// result was already given (an acknowledgement faster than this call),
  /// removes it at once.
  void keepObserver(platform::DistributedObserverToken token) {
    {
      // Testing the flag and storing the token under one lock closes the race with complete:
      // either complete finds the token here, or this call sees the flag and removes the observer
      // itself.
      std::lock_guard guard(lock_);
      if (!didResume_) {
        observer_ = token;
        return;
      }
    }
    if (const auto center = center_.lock()) center->removeObserver(token);
  }

  /// Gives the result once; later calls do nothing.
  void complete(bool value) {
    // Both are moved out under the lock and used after it is released, so neither the centre nor
    // the resumed code runs while the box is locked.
    std::optional<platform::DistributedObserverToken> observer;
    std::optional<platform::CheckedContinuation<bool>> continuation;
    {
      std::lock_guard guard(lock_);
      if (didResume_) return;
      didResume_ = true;
      observer = std::exchange(observer_, std::nullopt);
      continuation = std::exchange(continuation_, std::nullopt);
    }
    // There is no token yet when the result comes before keepObserver; that call then does the
    // removal.
    if (observer) {
      if (const auto center = center_.lock()) center->removeObserver(*observer);
    }
    // Only the first call gets this far, so the continuation is still present, and it is resumed
    // exactly once.
    continuation->resume(value);
  }

 private:
  platform::UnfairLock lock_;
  std::optional<platform::CheckedContinuation<bool>> continuation_;
  std::optional<platform::DistributedObserverToken> observer_;
  bool didResume_ = false;
  std::weak_ptr<platform::DistributedNotificationCenter> center_;
};

/// Ends the box with false after `timeout`, also when the sleep is cancelled.
platform::Async<void> expire(std::shared_ptr<DeliveryContinuationBox> box, platform::Duration timeout) {
  try {
    co_await platform::ContinuousClock().sleep(timeout);
  } catch (const platform::CancellationError&) {
  }
  // An acknowledgement does not stop the sleep. The task then keeps the box alive until the
  // time-out, and this call finds the result already given.
  box->complete(false);
}

/// The integer `value` holds, if it holds one (a Boolean is none).
std::optional<std::int64_t> integerEntry(const std::any& value) {
  if (std::any_cast<bool>(&value) != nullptr) return std::nullopt;
  return platform::UserInfo::integerValue(value);
}

}  // namespace backgrounddelivery

namespace Log = pelmora::Log;
namespace logger = pelmora::logger;

std::string TovelBackgroundURLDelivery::notificationName(std::string_view bundleIdentifier) {
  return std::string(backgrounddelivery::deliveryPrefix) + std::string(bundleIdentifier);
}

std::string TovelBackgroundURLDelivery::acknowledgementName(std::string_view deliveryIdentifier) {
  return std::string(backgrounddelivery::acknowledgementPrefix) + std::string(deliveryIdentifier);
}

// Returns true when the acknowledgement arrives in time, false on a time-out or a failed post.
// False does not prove that the URL was not taken, as an acknowledgement may come too late.
// Without a target process, the receiver's address check lets any process accept.
platform::Async<bool> TovelBackgroundURLDelivery::deliver(
    platform::URL url, std::string bundleIdentifier, std::optional<std::string> deliveryIdentifier,
    std::optional<std::int32_t> targetProcessIdentifier, platform::Duration timeout,
    std::shared_ptr<platform::DistributedNotificationCenter> center) {
  if (!center) center = platform::DistributedNotificationCenter::defaultCenter();
  const std::string identifier = deliveryIdentifier ? *deliveryIdentifier : platform::UUID().uuidString();

  platform::UserInfo userInfo;
  userInfo.set(std::string(deliveryIdentifierKey), identifier);
  if (targetProcessIdentifier) {
    userInfo.set(std::string(targetProcessIdentifierKey), static_cast<std::int64_t>(*targetProcessIdentifier));
  }

  // The reference captures stay valid because the coroutine's frame holds these locals until the
  // wait is over.
  auto wait = platform::withCheckedContinuation<bool>([&](platform::CheckedContinuation<bool> continuation) {
    auto box = std::make_shared<backgrounddelivery::DeliveryContinuationBox>(std::move(continuation), center);
    // The observer is in place before the post, so that no acknowledgement
    // can come too early to be heard.
    const auto token = center->addObserver(
        platform::NotificationName(acknowledgementName(identifier)), std::nullopt,
        platform::NotificationSuspensionBehavior::deliverImmediately,
        [box](const platform::Notification&) { box->complete(true); });
    box->keepObserver(token);
    try {
      center->postNotificationName(platform::NotificationName(notificationName(bundleIdentifier)),
                                   url.absoluteString(), userInfo, true);
    } catch (const platform::Error&) {
      box->complete(false);  // nothing was sent (the centre logged why): no acknowledgement can come
      return;
    }
    // Captures by value, since the task may still be sleeping after deliver has returned.
    platform::Task<void>([box, timeout]() -> platform::Async<void> { co_await backgrounddelivery::expire(box, timeout); },
                         platform::TaskOptions().withName("background URL delivery time-out"));
  });
  const bool acknowledged = co_await wait;
  co_return acknowledged;
}

std::optional<platform::URL> TovelBackgroundURLDelivery::url(const platform::Notification& notification) {
  const auto* text = notification.object.get<std::string>();
  if (text == nullptr) return std::nullopt;
  return platform::URL::fromString(*text);
}

// Refuses only when an integer target is present and differs. In process 4242, a target of 4242 or
// none at all gives true, and 4243 gives false; an entry that is no integer counts as no target.
bool TovelBackgroundURLDelivery::isAddressedToThisProcess(const platform::Notification& notification) {
  if (!notification.userInfo) return true;
  const std::any* entry = notification.userInfo->find(targetProcessIdentifierKey);
  if (entry == nullptr) return true;
  const auto target = backgrounddelivery::integerEntry(*entry);
  if (!target) return true;
  return *target == static_cast<std::int64_t>(::getpid());
}

// The first claim of an identifier gives true, and a repeat gives false while it is remembered. A
// notification without an identifier cannot be told from a repeat, so it is let through every
// time.
bool TovelBackgroundURLDelivery::claimDelivery(const platform::Notification& notification) {
  const auto identifier =
      notification.userInfo ? notification.userInfo->string(deliveryIdentifierKey) : std::nullopt;
  if (!identifier) return true;
  return backgrounddelivery::ClaimedDeliveries::shared().claim(*identifier);
}

void TovelBackgroundURLDelivery::acknowledge(const platform::Notification& notification) {
  const auto identifier =
      notification.userInfo ? notification.userInfo->string(deliveryIdentifierKey) : std::nullopt;
  if (!identifier) return;
  try {
    // Object and user info stay empty because the name alone tells the waiting sender which
    // delivery was taken.
    platform::DistributedNotificationCenter::defaultCenter()->postNotificationName(
        platform::NotificationName(acknowledgementName(*identifier)), std::nullopt, std::nullopt, true);
  } catch (const platform::Error&) {
    // Not sent (the centre logged why): the sender counts the delivery as not taken.
  }
}

std::vector<pid_t> TovelBackgroundURLDelivery::runningApplicationProcesses(std::string_view bundleIdentifier) {
  std::vector<pid_t> processes;
  for (const auto& application : platform::RunningApplication::runningApplicationsWithBundleIdentifier(bundleIdentifier)) {
    if (application && !application->isTerminated()) processes.push_back(application->processIdentifier());
  }
  return processes;
}

// Accepts a sender under the same effective user that is this process, or that the lookup lists
// for the main app's identifier or this bundle's own. With neither identifier known, other
// processes are refused.
bool TovelBackgroundURLDelivery::isVerifiedSender(const std::optional<platform::DistributedNotificationSender>& sender,
                                                  const RunningProcessLookup& lookup) {
  if (!sender || sender->userIdentifier != ::geteuid() || sender->processIdentifier <= 0) return false;
  if (sender->processIdentifier == ::getpid()) return true;
  if (!lookup) return false;

  std::vector<std::string> applications;
  if (pelmora::ReverseDNS::unsafeMainApp) applications.push_back(pelmora::ReverseDNS::unsafeMainApp->rawValue());
  if (const auto own = platform::Bundle::main()->bundleIdentifier()) applications.push_back(*own);
  for (const auto& bundleIdentifier : applications) {
    const auto processes = lookup(bundleIdentifier);
    // If the lookup gives 310 and 512, sender 512 is accepted at once, while 600 goes on to the
    // next identifier.
    if (std::find(processes.begin(), processes.end(), sender->processIdentifier) != processes.end()) return true;
  }
  return false;
}

// On failure the error is logged, false is returned and no centre is installed, so the caller can
// carry on without the bus.
bool TovelBackgroundURLDelivery::joinSessionBus() {
  std::shared_ptr<platform::SessionBusNotificationCenter> bus;
  try {
    bus = std::make_shared<platform::SessionBusNotificationCenter>();
  } catch (const std::exception&) {
    logger::error(Log::Domains::app,
                  "\U0001F525 Cannot join the session bus; URLs handed over by other processes will not arrive",
                  {.underlying = pelmora::AnyError::fromException(std::current_exception())});
    return false;
  }
  platform::DistributedNotificationCenter::install(std::move(bus));
  return true;
}

}  // namespace tovel

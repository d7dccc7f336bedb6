#pragma once
// Handing a command URL to the running processes of an app, process to
// process, over the distributed notification centre (the session bus once
// the entry has joined it).
//
// A delivery is the notification `notificationName(for:)` of the app's
// bundle identifier, with the URL's absolute text as its object and the user
// info `deliveryIdentifier` (always) and `targetProcessIdentifier` (only when
// the sender names one process). Every process of the app hears it; an
// addressed process acknowledges it with `acknowledgementName(for:)` of the
// delivery identifier and opens the URL once, however often the same
// delivery arrives (the last 128 delivery identifiers are remembered).
//
// The receiver takes a command only from a verified sender: a process of
// this user that is this process or a running application of the main
// application or of this app (`isVerifiedSender`). Anything else is logged
// and dropped without an acknowledgement, so its sender learns nothing.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Events/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/Notification.hpp"
#include "Platform/Values/URL.hpp"

namespace tovel {

class TovelBackgroundURLDelivery {
 public:
  TovelBackgroundURLDelivery() = delete;

  /// The user-info key of the delivery's identifier (a text).
  static constexpr std::string_view deliveryIdentifierKey = "deliveryIdentifier";
  /// The user-info key of the one process that must take the URL (an integer).
  static constexpr std::string_view targetProcessIdentifierKey = "targetProcessIdentifier";
  /// How long `deliver` waits for an acknowledgement unless told otherwise.
  static constexpr platform::Duration defaultTimeout = std::chrono::milliseconds(500);
  /// How many claimed delivery identifiers a process remembers.
  static constexpr std::size_t claimedDeliveriesCapacity = 128;
  /// The only scheme a delivery may carry.
  static constexpr std::string_view commandScheme = "tovel-macos";

  /// The distributed notification that hands URLs to the app of
  /// `bundleIdentifier`: "app.tovel.background-url-delivery." followed by it.
  static std::string notificationName(std::string_view bundleIdentifier);
  /// The acknowledgement of the delivery `deliveryIdentifier`:
  /// "app.tovel.background-url-delivery-acknowledgement." followed by it.
  static std::string acknowledgementName(std::string_view deliveryIdentifier);

  /// Hands `url` to the running processes of the app `bundleIdentifier`
  /// (only to `targetProcessIdentifier` when given) under
  /// `deliveryIdentifier` (a new upper-case UUID text when absent). True
  /// when an acknowledgement arrived within `timeout` (measured on the
  /// continuous clock); every failure (no such app, not addressed, refused,
  /// too slow) is false after the time-out, and a delivery the centre cannot
  /// carry (too large) is false at once. `center` is the default
  /// distributed centre when absent.
  static platform::Async<bool> deliver(
      platform::URL url, std::string bundleIdentifier, std::optional<std::string> deliveryIdentifier = std::nullopt,
      std::optional<std::int32_t> targetProcessIdentifier = std::nullopt, platform::Duration timeout = defaultTimeout,
      std::shared_ptr<platform::DistributedNotificationCenter> center = nullptr);

  /// The delivery's URL: its object when that is a text that parses as a URL.
  static std::optional<platform::URL> url(const platform::Notification& notification);
  /// Whether this process must take the delivery: no target process, a
  /// target that is not an integer, or one equal to this process.
  static bool isAddressedToThisProcess(const platform::Notification& notification);
  /// True when this process should open the delivery: it carries no
  /// delivery identifier, or one not claimed among the last 128.
  static bool claimDelivery(const platform::Notification& notification);
  /// Posts the acknowledgement of the delivery's identifier (nothing without
  /// one) on the default distributed centre.
  static void acknowledge(const platform::Notification& notification);

  /// The processes running as applications of a bundle identifier.
  using RunningProcessLookup = std::function<std::vector<pid_t>(std::string_view bundleIdentifier)>;
  /// The running-applications registry as a `RunningProcessLookup` (ended
  /// processes left out).
  static std::vector<pid_t> runningApplicationProcesses(std::string_view bundleIdentifier);
  /// Whether `sender` may hand this app a command: a process of our user
  /// that is this process, or one `lookup` lists for the main application or
  /// for this app. An unknown sender is never verified.
  static bool isVerifiedSender(const std::optional<platform::DistributedNotificationSender>& sender,
                               const RunningProcessLookup& lookup = runningApplicationProcesses);

  /// Makes the session bus the default distributed centre, so that
  /// deliveries reach the processes of every app of the user; when the bus
  /// folder cannot be used, logs why and keeps the centre that is installed.
  /// True when the bus was joined.
  static bool joinSessionBus();
};

}  // namespace tovel

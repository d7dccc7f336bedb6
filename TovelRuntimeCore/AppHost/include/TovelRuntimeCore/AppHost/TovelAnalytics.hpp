#pragma once
// The daily activity record: at most once per UTC day, each app the runtime
// hosts appends one line to the activity file that every runtime app of the
// user shares, ".analytics-activity" in the main application's support
// folder (Application Support, then the main application's reverse-DNS
// identity). Nothing is sent anywhere and nothing here reads the file.
//
// A line is one compact JSON object with its keys sorted, then a line feed:
//   {"d":"2026-03-05","f":"Production","k":"<64 hex>","s":"local","t":"2026-03-05T14:07:09Z","v":1}
// "d" the UTC day, "f" the build flavor, "k" the SHA-256 of the trimmed app
// identifier ("template" when that is empty), "s" "store" for an installed
// store app and "local" otherwise, "t" the moment in whole seconds, "v" the
// record format. The last day recorded is kept in the standard user
// defaults under "com.tovel.rt.lad"; an attempt whose stored day is today
// or later appends nothing.
//
// Appends of all processes are serialised by the lock directory
// ".analytics-activity.lock" next to the file: a writer waits for it up to
// one second, trying every 25 ms, and removes one older than 30 seconds (left
// by a writer that died). Each line goes to the file in a single write on a
// descriptor opened for appending (the file is created by that open when it
// is missing), so lines of writers that overlap anyway, such as one that
// took over a lock it believed stale, never overwrite or tear each other.
//
// The launch starts one attempt (`trackAppOpened`) and the heartbeat
// (`scheduleHeartbeat`): a repeating 30-minute timer on the main run loop,
// one attempt 10 seconds after start-up on the continuous clock, and one
// whenever the machine wakes or the application becomes active. Every
// attempt runs on a utility-priority task of the shared pool, never on the
// main thread, since taking the lock blocks its thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Values/Date.hpp"

namespace tovel {

class TovelAnalytics {
 public:
  TovelAnalytics() = delete;

  /// The standard user-defaults key of the last UTC day recorded.
  static constexpr std::string_view lastActivityDayDefaultsKey = "com.tovel.rt.lad";
  static constexpr std::string_view activityFileName = ".analytics-activity";
  static constexpr std::string_view lockDirectoryName = ".analytics-activity.lock";
  static constexpr std::string_view failureMessage = "\u26A0\uFE0F Analytics activity couldn't be recorded";

  static constexpr std::chrono::seconds heartbeatInterval{1800};
  static constexpr std::chrono::seconds startupDelay{10};
  /// How long a writer waits for the lock, measured on the monotonic clock.
  static constexpr std::chrono::seconds lockTimeout{1};
  static constexpr std::chrono::milliseconds lockRetryInterval{25};
  /// A lock directory whose modification time lies further back than this
  /// is taken as left behind by a writer that died.
  static constexpr std::chrono::seconds staleLockAge{30};

  /// Starts one attempt on a utility-priority task and returns when it has
  /// finished.
  static platform::Async<void> trackAppOpened();
  /// Installs the heartbeat: replaces the repeating timer of an earlier call
  /// (main thread), starts the delayed start-up attempt and observes the
  /// workspace's did-wake and the application's did-become-active
  /// notifications (for the rest of the process).
  static void scheduleHeartbeat();

  /// The bytes of a digest, in order, each as two lower-case hexadecimal
  /// digits; callers join them with no separator.
  static std::vector<std::string> hexByteStrings(std::span<const std::uint8_t> digest);
  /// `hexByteStrings` of `digest` joined: the digest's usual text form.
  static std::string hexDigestText(std::span<const std::uint8_t> digest);

  // The pieces of one attempt. Public for the tests; the runtime reaches
  // them only through the two entry points above.

  /// One check-and-append: appends a record unless the stored day is today
  /// (UTC) or later, stores today after a successful append, and logs the
  /// failure warning (leaving the stored day as it was) otherwise. May block
  /// its thread for about a second; never call it on the main thread.
  static void recordActivityIfNeeded();
  /// Appends one record line (a single write, see the top of this file).
  /// Throws `std::system_error` when the folder or file cannot be made,
  /// opened, written in full or closed.
  static void appendActivityRecord(std::string_view key, std::string_view day, std::string_view source,
                                   pelmora::BuildFlavor flavor, platform::Date date);

  /// The app key: the SHA-256 of `appIdentifier` without leading and
  /// trailing white space and line breaks, of "template" when nothing is left.
  static std::string appKey(std::string_view appIdentifier);
  /// The UTC day of `date`, "yyyy-MM-dd" (Gregorian, whatever the locale).
  static std::string dayText(platform::Date date);
  /// `date` as ISO 8601 in UTC with whole seconds ("2026-03-05T14:07:09Z").
  static std::string timeText(platform::Date date);
  /// The folder of the activity file and its lock. Stops the process when
  /// the main application's identity is unset.
  static std::filesystem::path activityFolder();

  /// Invalidates the heartbeat timer, removes the observers, cancels the
  /// start-up wait and waits until every attempt started so far has ended
  /// (for tests, on the main thread, outside a main-actor job).
  static void resetForTesting();
};

}  // namespace tovel

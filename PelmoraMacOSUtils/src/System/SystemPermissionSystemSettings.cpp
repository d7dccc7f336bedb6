/*
 * Watches for a consent to change while the user is in System Settings. systemSettingStatus runs
 * watch under a timeout, and watch races two child tasks in one group: observeLog reads the live
 * log for privacy-pane entries about this app, and observeDeactivation asks TCCBridge when System
 * Settings stops being the active app. firstOutcome takes the first result and cancels the other
 * task; only a log that cannot be opened leaves the decision to the second one. With
 * waitForGranted set, both observers pass over changes that do not grant the consent; without it,
 * the first relevant event decides.
 */
#include "PelmoraMacOSUtils/System/SystemPermissionSystemSettings.hpp"

#include <exception>
#include <string>
#include <utility>

#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraBase/Tasks/TaskTimeout.hpp"
#include "PelmoraFoundation/Notifications/NotificationCenterStreams.hpp"
#include "PelmoraMacOSUtils/System/OSLogStream.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/AsyncStream.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Concurrency/TaskGroup.hpp"
#include "Platform/Fatal.hpp"

namespace pelmora::SystemPermission {
namespace {

using Key = TCCBridge::Key;

/// The live log could not be opened (its own error is dropped).
class OSLogStreamCreationError : public std::exception {
 public:
  const char* what() const noexcept override { return "OSLogStreamCreationError"; }
};

constexpr std::string_view grantedSuffix = "full";

const platform::Predicate& logFilter() {
  // The arguments fill the placeholders in order, so both lists must keep the same sequence. The
  // predicate is never destroyed, so the returned reference stays valid for the whole process.
  static const auto* filter = new platform::Predicate{
      "subsystem = %@ AND process = %@ AND category = %@ AND composedMessage CONTAINS %@",
      {"com.apple.Settings", "SecurityPrivacyExtension", "framework", "loadAuthorizationStates(for:) new entry:"}};
  return *filter;
}

/// The text a privacy-pane entry about `key` and this app contains.
std::string matchingText(Key key) {
  // Must hold before the dereference below. For accessibility the text is
  // kTCCServiceAccessibility, a space, then the app's identifier.
  platform::precondition(ReverseDNS::unsafeCurrent.has_value(), "The app's reverse-DNS identity is not set");
  return std::string(rawValue(key)) + " " + ReverseDNS::unsafeCurrent->rawValue();
}

platform::Async<bool> observeLog(Key key, bool waitForGranted) {
  std::optional<OSLogStream> stream;
  try {
    stream.emplace(logFilter(), OSLogStream::Level::fault, platform::StreamBufferingPolicy::bufferingNewest(1));
  } catch (...) {
    // A distinct type lets firstOutcome tell this failure from the others and fall back on the
    // deactivation observer.
    throw OSLogStreamCreationError();
  }
  const std::string matching = matchingText(key);
  auto events = stream->makeAsyncIterator();
  for (;;) {
    std::optional<OSLogStream::Event> event = co_await events.next();
    if (!event) co_return false;
    if (!event->message || event->message->find(matching) == std::string::npos) continue;
    if (event->message->ends_with(grantedSuffix)) co_return true;
    if (!waitForGranted) co_return false;
  }
}

/// The workspace's deactivation notifications from now until the stream ends.
platform::AsyncStream<platform::Notification> deactivations() {
  using Stream = platform::AsyncStream<platform::Notification>;
  return Stream([](Stream::Continuation continuation) {
    auto subscription =
        subscribe(platform::Workspace::shared().notificationCenter(),
                  {platform::NotificationName(platform::NSWorkspaceDidDeactivateApplicationNotification)}, {},
                  [continuation](const platform::Notification& notification) { continuation.yield(notification); });
    // The termination handler holds the subscription and cancels it when the stream ends.
    continuation.setOnTermination([subscription](auto) { subscription->cancel(); });
  });
}

bool isSystemSettings(const platform::Notification& notification) {
  if (!notification.userInfo) return false;
  const auto* application =
      notification.userInfo->get<std::shared_ptr<platform::RunningApplication>>(platform::NSWorkspaceApplicationKey);
  if (application == nullptr || !*application) return false;
  return (*application)->bundleIdentifier() == systemSettingsBundleIdentifier;
}

platform::Async<bool> observeDeactivation(Key key, bool waitForGranted) {
  auto notifications = deactivations().makeAsyncIterator();
  for (;;) {
    std::optional<platform::Notification> notification = co_await notifications.next();
    if (!notification) co_return false;
    // A task cancelled while it waited ends here, before it reads the bridge.
    platform::checkCancellation();
    if (!isSystemSettings(*notification)) continue;
    const bool granted = TCCBridge::status(key) == TCCBridge::AuthorizationStatus::authorized;
    if (granted || !waitForGranted) co_return granted;
  }
}

bool isLogStreamCreationError(const std::exception_ptr& error) {
  try {
    // An exception_ptr can be inspected only by rethrowing it; it must not be null, which
    // firstOutcome checks first.
    std::rethrow_exception(error);
  } catch (const OSLogStreamCreationError&) {
    return true;
  } catch (...) {
    return false;
  }
}

/// The first conclusive outcome of the two observers; the other is
/// cancelled on every way out, so the group never waits for it.
platform::Async<bool> firstOutcome(platform::ThrowingTaskGroup<bool>& group) {
  std::optional<bool> first;
  std::exception_ptr error;
  try {
    first = co_await group.next();
  } catch (...) {
    // Carried out of the handler because co_await is not allowed inside one, and the second wait
    // below needs it.
    error = std::current_exception();
  }
  if (error && isLogStreamCreationError(error)) {
    error = nullptr;
    try {
      first = co_await group.next();
    } catch (...) {
      group.cancelAll();
      throw;
    }
  }
  group.cancelAll();
  // Other errors of the first finisher become false rather than reaching the caller, as does a
  // group without a result.
  co_return !error && first.value_or(false);
}

platform::Async<bool> watch(Key key, bool waitForGranted) {
  auto race = [key, waitForGranted](platform::ThrowingTaskGroup<bool>& group) -> platform::Async<bool> {
    // The tasks pass key and waitForGranted by value into the observers' own coroutine frames, so
    // the observers do not depend on the closure's lifetime.
    group.addTask([key, waitForGranted] { return observeLog(key, waitForGranted); },
                  platform::TaskOptions().withName("System Settings permissions change observer"));
    group.addTask([key, waitForGranted] { return observeDeactivation(key, waitForGranted); },
                  platform::TaskOptions().withName("System Settings deactivation observer"));
    co_return co_await firstOutcome(group);
  };
  auto racing = platform::withThrowingTaskGroup<bool>(std::move(race));
  co_return co_await racing;
}

}  // namespace

platform::Async<bool> systemSettingStatus(Key key, bool waitForGranted, platform::Duration timeout,
                                          std::optional<platform::Duration> tolerance) {
  auto call = withTaskTimeout(timeout, tolerance, [key, waitForGranted] { return watch(key, waitForGranted); });
  co_return co_await std::move(call);
}

}  // namespace pelmora::SystemPermission

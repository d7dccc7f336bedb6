/*
 * Tracks one web view's load and runs queued actions once its outcome is known. Monitoring moves
 * the status from unstarted to loading and subscribes to ready and failure notifications; the
 * first match for the identifier finishes it. Actions added earlier are queued, and later ones
 * start at once with the stored outcome. State changes belong on the main actor, and a failed
 * monitor can be started again.
 */
#include "TovelRuntimeCore/Windows/WindowWebHost.hpp"

#include <exception>
#include <string>

#include "PelmoraFoundation/Notifications/NotificationCenterStreams.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Fatal.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/DateFormatStyle.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {
namespace windowwebhost {

// Each action gets its own main-actor task, so one that suspends or throws does not hold up the
// others. The monitor passed in stays alive until the task lets go of it.
void startAction(WebLoadingAction action, std::optional<platform::Error> failure,
                 std::shared_ptr<WebLoading> keepAlive) {
  platform::Task<void> task(
      [action = std::move(action), failure = std::move(failure),
       keepAlive = std::move(keepAlive)]() -> platform::Async<void> {
        try {
          co_await action(failure);
        } catch (...) {
          // What an action throws is its own affair.
        }
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
}

}  // namespace windowwebhost

platform::Error webLoadingCancellationError() {
  return platform::Error::fromException(std::make_exception_ptr(platform::CancellationError()));
}

std::shared_ptr<WebLoading> WebLoading::make(WebViewIdentifier id) {
  return std::make_shared<WebLoading>(MakeKey(), std::move(id));
}

WebLoading::WebLoading(MakeKey, WebViewIdentifier id) : id_(std::move(id)) {}

WebLoading::~WebLoading() {
  stopObserving();
  // Queued actions still run, with a cancellation error, so callers waiting on the load are not
  // left hanging. No owner is passed, because shared_from_this cannot be used during destruction.
  auto actions = std::move(actions_);
  for (auto& action : actions) windowwebhost::startAction(std::move(action), webLoadingCancellationError(), nullptr);
}

void WebLoading::stopObserving() {
  if (readyObserver_) readyObserver_->cancel();
  if (failureObserver_) failureObserver_->cancel();
  readyObserver_.reset();
  failureObserver_.reset();
}

void WebLoading::startMonitoring() {
  platform::MainActor::assertIsolated();
  // A second start would replace the observers of a running load, so it ends the program. After a
  // failure, restartMonitoringAfterFailure resets the status first.
  if (status_.kind() != WebViewLoadStatus::Kind::unstarted) {
    platform::fatalError("WebLoading.startMonitoring() called while monitoring " + id_.rawValue());
  }
  status_ = WebViewLoadStatus::loading();
  std::weak_ptr<WebLoading> weak = weak_from_this();
  const auto center = platform::NotificationCenter::defaultCenter();
  // Each observer takes the first notification for this identifier and
  // finishes the monitor on the main actor.
  auto finishFrom = [weak](std::optional<platform::Error> failure) {
    auto finish = [weak, failure = std::move(failure)]() {
      if (auto monitor = weak.lock()) monitor->finishLoading(failure);
    };
    // On the main thread the status changes before the post returns; from another thread it
    // changes later, in a task.
    if (platform::MainActor::isMainThread()) {
      finish();
      return;
    }
    platform::Task<void> hop([finish]() -> platform::Async<void> {
      finish();
      co_return;
    }, platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  };
  const WebViewIdentifier id = id_;
  readyObserver_ = pelmora::subscribe(center, {WebViewLoadNotifications::didBecomeReady}, {},
                                      [id, finishFrom](const platform::Notification& notification) {
                                        const auto* object = notification.object.get<WebViewIdentifier>();
                                        if (object == nullptr || !(*object == id)) return;
                                        finishFrom(std::nullopt);
                                      });
  failureObserver_ = pelmora::subscribe(
      center, {WebViewLoadNotifications::didFailToLoad}, {},
      [id, finishFrom](const platform::Notification& notification) {
        const auto* object = notification.object.get<WebViewIdentifier>();
        if (object == nullptr || !(*object == id)) return;
        const platform::Error* error = notification.userInfo ? notification.userInfo->get<platform::Error>("error")
                                                             : nullptr;
        // A failure without an error object is reported as a cancellation, since passing none
        // would mark the load as ready.
        finishFrom(error != nullptr ? *error : webLoadingCancellationError());
      });
}

void WebLoading::executeWhenFinished(WebLoadingAction action) {
  platform::MainActor::assertIsolated();
  if (status_.kind() != WebViewLoadStatus::Kind::finished) {
    actions_.push_back(std::move(action));
    return;
  }
  windowwebhost::startAction(std::move(action), status_.error(), shared_from_this());
}

// Returns false and changes nothing unless the last load failed. Actions already run with that
// failure are not repeated; those added after the restart wait for the new outcome.
bool WebLoading::restartMonitoringAfterFailure() {
  platform::MainActor::assertIsolated();
  if (!status_.isFailed()) return false;
  status_ = WebViewLoadStatus::unstarted();
  startMonitoring();
  return true;
}

void WebLoading::finishLoading(std::optional<platform::Error> failure) {
  // Ready and failure can both arrive, possibly through queued tasks; the first wins and later
  // ones are ignored.
  if (status_.kind() == WebViewLoadStatus::Kind::finished) return;
  stopObserving();
  // The queue is emptied before anything starts, so no action can run twice.
  auto actions = std::move(actions_);
  actions_.clear();
  if (failure) {
    pelmora::logger::warning(pelmora::Log::Domains::app, "WebLoading finished with failure for " + id_.rawValue(),
                             {.underlying = pelmora::AnyError(*failure)});
    status_ = WebViewLoadStatus::failed(*failure);
  } else {
    const auto now = platform::Date::now();
    pelmora::logger::info(pelmora::Log::Domains::app,
                          "\u23F1\uFE0F [COLD_START] WebLoading finished ready for " + id_.rawValue() +
                              ", executing " + std::to_string(actions.size()) + " actions",
                          {.event = [&](pelmora::Log::MessageEvent& event) {
                            event.metadata["timestamp"] = platform::DateISO8601FormatStyle().format(now);
                          }});
    status_ = WebViewLoadStatus::ready();
  }
  // The status is set first, so the actions see the outcome; they start in
  // queue order and interleave at their suspension points.
  for (auto& action : actions) windowwebhost::startAction(std::move(action), failure, shared_from_this());
}

}  // namespace tovel

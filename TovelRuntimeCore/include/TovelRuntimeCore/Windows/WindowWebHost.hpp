#pragma once
// Windows that host a web view wait for its page: `WebLoading` watches the
// process-wide notifications the web view's controller posts for one
// identifier (WebViewLoadNotifications.hpp: ready, failed to load), keeps
// the first outcome and runs the actions
// queued meanwhile with it. Every hosting window owns one monitor, created
// with the window and started (`startMonitoring`) as soon as the platform
// window exists.
//
//   auto monitor = WebLoading::make(WebViewIdentifier::custom("w1"));
//   monitor->startMonitoring();
//   monitor->executeWhenFinished([](std::optional<platform::Error> failure) -> platform::Async<void> { ... });
//
// Main actor only.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "PelmoraBase/Observers/Cancellable.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Notifications/Notification.hpp"
#include "Platform/Values/Error.hpp"
#include "TovelRuntimeCore/WebView/WebViewIdentifier.hpp"
#include "TovelRuntimeCore/WebView/WebViewLoadNotifications.hpp"

namespace tovel {

class WebViewController;

/// The notification names of hosting windows, posted on the default centre.
namespace WindowWebHostNotifications {
/// Object: the window whose occlusion state changed.
inline constexpr const char* didForwardOcclusionNotification = "pelmora_window_webhost_occlusionChanged";
}  // namespace WindowWebHostNotifications

class WebViewLoadStatus {
 public:
  enum class Kind { unstarted, loading, finished };

  static WebViewLoadStatus unstarted() { return WebViewLoadStatus(Kind::unstarted, false, std::nullopt); }
  static WebViewLoadStatus loading() { return WebViewLoadStatus(Kind::loading, false, std::nullopt); }
  static WebViewLoadStatus ready() { return WebViewLoadStatus(Kind::finished, true, std::nullopt); }
  static WebViewLoadStatus failed(platform::Error error) {
    return WebViewLoadStatus(Kind::finished, false, std::move(error));
  }

  Kind kind() const { return kind_; }
  bool isLoading() const { return kind_ == Kind::loading; }
  bool isReady() const { return kind_ == Kind::finished && ready_; }
  bool isFailed() const { return kind_ == Kind::finished && !ready_; }
  /// The failure's error, for a failed status.
  const std::optional<platform::Error>& error() const { return error_; }

  /// Equal cases; two failures are equal whatever their errors.
  friend bool operator==(const WebViewLoadStatus& a, const WebViewLoadStatus& b) {
    return a.kind_ == b.kind_ && (a.kind_ != Kind::finished || a.ready_ == b.ready_);
  }

 private:
  WebViewLoadStatus(Kind kind, bool ready, std::optional<platform::Error> error)
      : kind_(kind), ready_(ready), error_(std::move(error)) {}

  Kind kind_;
  bool ready_;
  std::optional<platform::Error> error_;
};

/// An action waiting for the outcome: none for ready, else the failure.
/// What it throws is ignored.
using WebLoadingAction = std::function<platform::Async<void>(std::optional<platform::Error> failure)>;

/// The error queued actions get when their monitor goes away first, and
/// failures without a usable error: a cancellation.
platform::Error webLoadingCancellationError();

class WebLoading : public std::enable_shared_from_this<WebLoading> {
 public:
  static std::shared_ptr<WebLoading> make(WebViewIdentifier id);
  /// Discarding: the observers end and every queued action runs with a
  /// cancellation failure, unawaited.
  ~WebLoading();
  WebLoading(const WebLoading&) = delete;
  WebLoading& operator=(const WebLoading&) = delete;

  const WebViewIdentifier& id() const { return id_; }
  const WebViewLoadStatus& status() const { return status_; }
  const WebViewLoadStatus& wrappedValue() const { return status_; }
  bool isLoading() const { return status_.isLoading(); }

  /// From `unstarted` to `loading`, listening for the two notifications
  /// from now on; in any other status a programming error that stops the
  /// process.
  void startMonitoring();
  /// Queues `action` while the outcome is pending; once it is known, starts
  /// it at once in a new main-actor task with the outcome.
  void executeWhenFinished(WebLoadingAction action);
  /// After a failure: back to `unstarted`, then monitoring again; true. In
  /// any other status nothing changes and the answer is false.
  bool restartMonitoringAfterFailure();

  /// How many actions wait.
  std::size_t pendingActionCount() const { return actions_.size(); }

  /// Made by `make` only.
  struct MakeKey {
    explicit MakeKey() = default;
  };
  WebLoading(MakeKey, WebViewIdentifier id);

 private:
  void finishLoading(std::optional<platform::Error> failure);
  void stopObserving();

  WebViewIdentifier id_;
  WebViewLoadStatus status_ = WebViewLoadStatus::unstarted();
  std::vector<WebLoadingAction> actions_;
  std::shared_ptr<pelmora::Disposable> readyObserver_;
  std::shared_ptr<pelmora::Disposable> failureObserver_;
};

/// A window that hosts a web view: its identifier, its monitor's status and
/// its controller.
class WebHost {
 public:
  virtual ~WebHost() = default;
  virtual const WebViewIdentifier& id() const = 0;
  virtual WebViewLoadStatus webViewStatus() const = 0;
  virtual std::shared_ptr<WebViewController> webViewController() const = 0;
};

}  // namespace tovel

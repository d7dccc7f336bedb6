#pragma once
// What a web view offers past the engine's public interface: its inspector,
// waiting for its next presented frame or activity-state change, ending or
// purging its web-content process, that process's identifier and window
// snapshots. Everything is reached by name at run time (see
// Platform/WebKit/WebKit.hpp); a missing facility never ends the process:
// the throwing operations throw a `CommonError` of the library's domain, the
// waits log and return, the reads return an empty value.
//
//   auto inspector = pelmora::WKWebView::inspector(*webView);
//   inspector.show();
//   auto wait = pelmora::WKWebView::nextPresentationUpdate(webView, 1, 250ms, std::nullopt);
//   co_await std::move(wait);
//   inspector.detach();

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "Platform/Image/Image.hpp"

namespace pelmora::WKWebView {

// Keys under which key-value coding reaches the view's private properties.
inline constexpr std::string_view drawsBackgroundKey = "drawsBackground";
inline constexpr std::string_view windowOcclusionDetectionEnabledKey = "windowOcclusionDetectionEnabled";

/// The protocol the engine's inspector object answers without declaring it;
/// it is added to the object's class on first use.
inline constexpr std::string_view inspectorProtocol = "_WKInspector";

/// The web inspector of a view.
class WKInspector {
 public:
  /// `object` conforms to `inspectorProtocol`.
  explicit WKInspector(std::shared_ptr<platform::RuntimeObject> object) : object_(std::move(object)) {}

  void attach() { object_->perform("attach"); }
  void detach() { object_->perform("detach"); }
  void show() { object_->perform("show"); }
  void close() { object_->perform("close"); }

  // What the engine tells of the inspector on the screen; none where it
  // does not tell (the inspector is then known by its window among the
  // application's windows).
  /// Whether it is shown.
  std::optional<bool> isVisible() const { return readBool("isVisible"); }
  /// Whether it has the focus.
  std::optional<bool> isFront() const { return readBool("isFront"); }
  /// The title of its window ("" while it has none).
  std::optional<std::string> windowTitle() const;
  /// Retitles its window; false where the engine cannot.
  bool setWindowTitle(const std::string& title);

  const std::shared_ptr<platform::RuntimeObject>& object() const { return object_; }

 private:
  std::optional<bool> readBool(std::string_view selector) const;

  std::shared_ptr<platform::RuntimeObject> object_;
};

/// The view's inspector. Passes on the failure of reading it (the engine has
/// none, or not an object), and throws "Failed to add _WKInspector protocol
/// to inspector instance." when the protocol cannot be added to its class.
WKInspector inspector(platform::WebView& webView);

/// A snapshot of the part `rect` of the view's window as an image of
/// `rect`'s size, or null when the engine cannot take one. `options`: the
/// window-image option flags.
std::shared_ptr<platform::Image> windowSnapshotInRect(platform::WebView& webView, platform::CGRect rect,
                                                      std::uint32_t options);

/// Waits until the view has presented `count` more frames (zero or more),
/// `timeout` at most. Never fails: a time-out and other failures are logged;
/// cancellation returns quietly. Main actor.
platform::Async<void> nextPresentationUpdate(std::shared_ptr<platform::WebView> webView, std::int64_t count,
                                             platform::Duration timeout, std::optional<platform::Duration> tolerance);

/// Waits until the view has taken its next activity-state change, `timeout`
/// at most; as `nextPresentationUpdate` otherwise. Main actor.
platform::Async<void> nextActivityStateUpdate(std::shared_ptr<platform::WebView> webView, platform::Duration timeout);

/// Ends the web-content process and resets the view's state; throws
/// "Unable to kill web content process" when the engine cannot.
void killWebContentProcessAndResetState(platform::WebView& webView);

/// The web-content process's identifier; 0 when it is not available.
std::int32_t webProcessIdentifier(platform::WebView& webView);

/// Makes the web-content process give back what memory it can (a suspension
/// and resumption); throws "Unable to purge web content process memory"
/// when the engine cannot.
void purgeWebContentMemory(platform::WebView& webView);

}  // namespace pelmora::WKWebView

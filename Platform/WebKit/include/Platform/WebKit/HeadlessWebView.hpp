#pragma once
// The headless web view and its inspector (see HeadlessWebKit.hpp for the
// engine they belong to).
//
// Views present their next frame and take their next activity-state change
// on the main actor's next turn after a caller asks to be told of it, unless
// `setUpdatesAutomatically(false)`; then only `presentUpdate()` and
// `updateActivityState()` do. Page content runs inside this process, so the
// web-content process's identifier is this process's while it "runs".

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Image/Image.hpp"
#include "Platform/WebKit/WebView.hpp"

namespace platform {

/// The inspector of a headless view: shown or closed, attached to the view's
/// window or detached in a window of its own.
class HeadlessInspector final : public WebKitObject {
 public:
  explicit HeadlessInspector(std::shared_ptr<RuntimeClass> type) : WebKitObject(std::move(type)) {}

  bool respondsToSelector(std::string_view selector) const override;
  std::any perform(std::string_view selector, std::vector<std::any> arguments = {}) override;

  bool isShown() const;
  bool isAttached() const;
  /// The messages received, in order ("show", "detach", ...).
  std::vector<std::string> messages() const;

 private:
  mutable std::mutex mutex_;
  bool shown_ = false;
  bool attached_ = false;
  std::vector<std::string> messages_;
};

class HeadlessWebView final : public WebView {
 public:
  HeadlessWebView(std::shared_ptr<RuntimeClass> type, std::shared_ptr<RuntimeClass> inspectorType,
                  std::shared_ptr<WebViewConfiguration> configuration);

  bool respondsToSelector(std::string_view selector) const override;
  std::any perform(std::string_view selector, std::vector<std::any> arguments = {}) override;
  CFTypeRef valueForKey(std::string_view key) const override;
  std::shared_ptr<WebViewConfiguration> configuration() const override { return configuration_; }

  const std::shared_ptr<HeadlessInspector>& inspector() const { return inspector_; }

  /// Whether frames and activity-state changes come by themselves (true at
  /// first; see the top of this file).
  void setUpdatesAutomatically(bool automatic);
  /// Presents a frame: calls every block waiting for the next one; returns
  /// how many were called.
  std::size_t presentUpdate();
  /// Takes an activity-state change: calls every block waiting for the next
  /// one; returns how many were called.
  std::size_t updateActivityState();
  /// How many blocks wait for the next frame / activity-state change.
  std::size_t pendingPresentationUpdates() const;
  std::size_t pendingActivityStateUpdates() const;

  /// Whether the web-content process runs (until it is killed).
  bool isWebContentProcessRunning() const;
  /// How often the web-content process was killed, suspended and resumed.
  int webContentProcessTerminations() const;
  int webContentProcessSuspensions() const;
  int webContentProcessResumptions() const;

  /// What the page has drawn (nothing at first); window snapshots show it.
  void setRenderedImage(std::shared_ptr<const CGImage> image);

 private:
  using Block = std::function<void()>;
  enum class Queue { presentation, activityState };

  void enqueue(Queue queue, Block block);
  std::size_t flush(Queue queue);

  std::shared_ptr<WebViewConfiguration> configuration_;
  std::shared_ptr<HeadlessInspector> inspector_;
  mutable std::mutex mutex_;
  bool automatic_ = true;
  std::vector<Block> presentationBlocks_;
  std::vector<Block> activityStateBlocks_;
  bool webContentProcessRunning_ = true;
  int terminations_ = 0;
  int suspensions_ = 0;
  int resumptions_ = 0;
  std::shared_ptr<const CGImage> renderedImage_;
};

}  // namespace platform

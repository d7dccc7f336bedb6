#pragma once
// What a web view needs of the window that shows it. The runtime's windows
// and panels that host a web view adopt `WebViewWindowHost` (the Windows
// room); the web view finds it on its window and asks it whether a first
// click lands in one of the drag regions its page declared, has it forget
// those regions when a new page starts, offers it key equivalents before the
// main menu, and hands it the trackpad gestures the backend hears of. A web
// view in any other window (or in none) does without all of these.
//
//   if (const auto host = webViewWindowHost(*view)) host->resetDragRegions();
//
// Main actor only.

#include <memory>
#include <string>

#include "Platform/Geometry/Geometry.hpp"
#include "TovelRuntimeCore/WebView/WebViewIdentifier.hpp"

namespace platform {
struct Event;
class View;
}  // namespace platform

namespace tovel {

class WebViewWindowHost {
 public:
  virtual ~WebViewWindowHost() = default;

  /// The identifier of the window and of the web view it hosts.
  virtual const WebViewIdentifier& id() const = 0;
  /// A panel rather than a window: it tells its page nothing of horizontal
  /// trackpad gestures and does not follow the page into full screen.
  virtual bool isPanel() const = 0;

  /// Whether a click at `pointInWindow` (window coordinates) reaches the
  /// page: false only where a "drag" region of the page decides it.
  virtual bool isNonDragPoint(platform::CGPoint pointInWindow) const = 0;
  /// Forgets the page's drag regions: a new main-frame navigation starts.
  virtual void resetDragRegions() = 0;

  /// Offers a key equivalent to the window's own shortcuts, before the
  /// application's main menu; whether the window took it.
  virtual bool handleAnnotationKeyEquivalent(const platform::Event& event) = 0;

  /// A swipe over the page ("up", "down", "left" or "right"): reported to
  /// the backend when it created the window.
  virtual void reportSwipe(const std::string& direction) = 0;
  /// A rotation gesture over the page (degrees, as the system gives it):
  /// reported to the backend when it created the window.
  virtual void reportRotateGesture(double rotation) = 0;
};

/// The host of the window that shows `view` now; null when the view is in no
/// window or in one that hosts no web view of the runtime.
std::shared_ptr<WebViewWindowHost> webViewWindowHost(const platform::View& view);

}  // namespace tovel

#pragma once
// The windows the backend created, by the text of their identifier, and
// the window events sent to the backend for them.
//
// Main actor only.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/WebKit/WebView.hpp"
#include "Platform/Windowing/Window.hpp"
#include "Platform/Windowing/WindowDelegate.hpp"
#include "TovelRuntimeCore/WebView/WebViewControllerLoadOptions.hpp"

namespace tovel {

class WebHost;

class DynamicWindowManager {
 public:
  static DynamicWindowManager& shared();

  /// The backend's windows by identifier text; each is a `WebHost`.
  std::map<std::string, std::shared_ptr<platform::Window>> windows;

  /// The web host of the window `windowId`, or null.
  WebHost* webHost(const std::string& windowId) const;

  /// Loads `urlText` into the window `windowId`'s web view; an unparsable
  /// text is logged ("Invalid URL for window: ...") and nothing loads.
  void loadURL(const std::string& windowId, const std::string& urlText, std::optional<std::int64_t> requestId,
               std::optional<WebViewLoadURLOptions> options);

  /// What a window in simple full screen (the screen filled without a
  /// full-screen space) gives back when it leaves it.
  struct SimpleFullScreenState {
    platform::CGRect savedFrame;
    platform::WindowLevel savedLevel;
  };
  /// The windows in simple full screen, by identifier text.
  std::map<std::string, SimpleFullScreenState> simpleFullScreenStates;

  /// Whether the window `windowId` is in simple full screen.
  bool isSimpleFullScreen(const std::string& windowId) const;
};

/// The delegate of a backend window: tells the window's web view controller
/// when the window enters and leaves native full screen, so that the page's
/// HTML full screen follows it.
class DynamicWindowDelegate : public platform::WindowDelegate {
 public:
  void windowWillEnterFullScreen(platform::Window& window) override;
  void windowDidEnterFullScreen(platform::Window& window) override;
  void windowDidExitFullScreen(platform::Window& window) override;
};

/// What a window event carries besides the window's identifier.
struct WindowEventPayload {
  std::optional<std::string> title;
  std::optional<bool> explicitSet;
};

/// A window the backend created (a dynamic window or panel).
class DynamicWindowHosting {
 public:
  virtual ~DynamicWindowHosting() = default;
};

/// The params object of the window event: "windowId" and the payload's
/// present members.
std::string windowEventParams(const std::string& windowId, const WindowEventPayload& payload);

/// Sends "window:event:" + `name` for `window` (a `WebHost`) to the backend
/// from a detached task; returns at once and reports nothing.
void emitWindowEvent(const std::string& name, const platform::Window& window, const WindowEventPayload& payload = {});
/// The window event "swipe" with the direction ("up", "down", "left",
/// "right").
void emitSwipeEvent(const std::string& direction, const platform::Window& window);
/// The window event "rotate-gesture" with the rotation in degrees.
void emitRotateGestureEvent(double rotation, const platform::Window& window);

/// The process identifier of `webView`'s web-content process, from the
/// engine's private "_webProcessIdentifier"; 0 when it gives none.
std::int64_t webProcessIdentifier(const platform::WebView& webView);

}  // namespace tovel

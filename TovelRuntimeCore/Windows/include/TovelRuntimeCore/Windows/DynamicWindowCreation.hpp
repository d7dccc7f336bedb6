#pragma once
// What "window.create" reads from its parameters, and the reading itself.
// Each option is read once with one JSON type; a value of another type is
// the same as no value, and no option is ever refused for its type or
// value. Integers are JSON numbers without a fractional part; an object or
// array whose members must share a type ("trafficLightPosition",
// "preloadScripts") counts as absent when one member has another type.
//
//   const auto options = DynamicWindowCreateOptions::fromParameters(params);
//   DynamicWindowManager::shared().createWindow(options);
//
// Main actor only.

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Events/Screen.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Views/VisualEffectView.hpp"
#include "Platform/Windowing/WindowTypes.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppConfig.hpp"
#include "TovelRuntimeCore/PageBridges/WebViewPreferences.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowState.hpp"

namespace boost::json {
class object;
class value;
}  // namespace boost::json

namespace tovel {

/// A position of the three window buttons; a missing side is 0.
struct WindowButtonPosition {
  std::int64_t x = 0;
  std::int64_t y = 0;
  friend bool operator==(const WindowButtonPosition&, const WindowButtonPosition&) = default;
};

/// Every option of "window.create", parsed, with its default.
struct DynamicWindowCreateOptions {
  /// A new random UUID (upper case) when absent.
  std::string id;
  std::int64_t width = 800;
  std::int64_t height = 600;
  bool useContentSize = false;
  std::optional<std::int64_t> x;
  std::optional<std::int64_t> y;
  std::optional<std::int64_t> minWidth;
  std::optional<std::int64_t> minHeight;
  std::optional<std::int64_t> maxWidth;
  std::optional<std::int64_t> maxHeight;
  bool resizable = true;
  bool movable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  bool alwaysOnTop = false;
  bool fullscreenable = true;
  bool enableLargerThanScreen = false;
  std::string title = "Window";
  std::optional<std::string> accessibleTitle;
  bool show = true;
  /// Read and kept; placement does not depend on it (a window without both
  /// "x" and "y" is centred, one with both is placed there).
  std::optional<bool> center;
  ToolbarStyle toolbarStyle = ToolbarStyle::unified;
  std::optional<std::string> backgroundColor;
  bool frame = true;
  /// Read and kept; frameless windows are never given rounded corners here.
  std::optional<bool> roundedCorners;
  std::optional<std::string> parentId;
  bool modal = false;
  bool transparent = false;
  /// The "type" text as given; `windowType(...)` decides.
  std::optional<std::string> type;
  std::optional<double> opacity;
  bool fullscreen = false;
  bool focusable = true;
  bool hiddenInMissionControl = false;
  bool visibleOnAllWorkspaces = false;
  bool acceptsFirstMouse = false;
  std::optional<std::string> tabbingIdentifier;
  bool skipTaskbar = false;
  bool hasShadow = true;
  bool disableAutoHideCursor = false;
  bool simpleFullscreen = false;
  bool kiosk = false;
  /// "trafficLightPosition", or "windowButtonPosition" when that is absent.
  std::optional<WindowButtonPosition> windowButtonPosition;
  std::optional<std::string> vibrancy;
  platform::VisualEffectView::State visualEffectState = platform::VisualEffectView::State::followsWindowActiveState;
  /// The "animationBehavior" text as given; `animationBehavior(...)` decides.
  std::optional<std::string> animationBehavior;
  /// The "titleBarStyle" text as given; `titleBarStyle(...)` decides.
  std::optional<std::string> titleBarStyle;
  bool zoomToPageWidth = false;
  bool paintWhenInitiallyHidden = true;
  WebViewPreferences webPreferences;

  static DynamicWindowCreateOptions fromParameters(const boost::json::object& parameters);
};

/// The "webPreferences" object of window creation (null: every default).
WebViewPreferences createWebPreferences(const boost::json::object* parameters);
/// A "session" object; none without one (an empty object gives defaults).
std::optional<WebViewSessionPreferences> createSessionPreferences(const boost::json::object* parameters);
/// The string members "mode", "pacScript", "proxyRules" and
/// "proxyBypassRules" of an object; none unless at least one is there.
std::optional<WebViewProxyConfig> proxyConfiguration(const boost::json::value* value);

/// The style mask window creation computes from its options.
platform::WindowStyleMask createStyleMask(const DynamicWindowCreateOptions& options);
/// Whether the web view draws no background of its own: vibrancy, a
/// transparent window, an 8-digit background colour with a zero alpha at
/// either end, or transparent web preferences.
bool createRendersTransparentBackground(const DynamicWindowCreateOptions& options);
/// The new window's frame (global coordinates, whole points rounded half
/// away from zero): its size, or the frame around that content size with
/// "useContentSize"; centred on `mainScreen` unless both "x" and "y" place
/// its top-left corner from the reference screen's.
platform::CGRect createFrame(const DynamicWindowCreateOptions& options, const platform::Screen& mainScreen);
/// The configuration the window is built from, with `frame`.
DynamicWindowConfiguration createConfiguration(const DynamicWindowCreateOptions& options, platform::CGRect frame);

}  // namespace tovel

#pragma once
// The names and page scripts of the development floating toolbar in web
// view windows (the window's side is in WebViewWindow.hpp): the class-wide
// agent-button switch, remembered under "WebViewWindow.isDevToolsButtonUserVisible",
// mirrored in the main menu's "Show Tovel Agent Button" item and reported to
// the backend as "notify:devToolsButton:visibilityChanged" {"visible": ...};
// and the two scripts the window runs in its page, which test for the
// inspector's page object before calling it.

#include <string>
#include <string_view>

namespace tovel {

/// Posted (no object) when the agent button's visibility or its screenshot
/// suppression changed; every window with a toolbar applies its rule again.
inline constexpr std::string_view devToolsButtonVisibilityDidChangeNotification =
    "WebViewWindow.devToolsButtonVisibilityDidChange";
inline constexpr std::string_view devToolsButtonUserVisibleDefaultsKey = "WebViewWindow.isDevToolsButtonUserVisible";
inline constexpr std::string_view devToolsButtonVisibilityChangedEvent = "notify:devToolsButton:visibilityChanged";
/// A main-menu item is the agent-button item when its represented object is
/// a dictionary with this identifier under "id", or when it has this title.
inline constexpr std::string_view showAgentButtonMenuItemId = "show-tovel-agent-button";
inline constexpr std::string_view showAgentButtonMenuItemTitle = "Show Tovel Agent Button";

/// Ends the inspector's picking in the page.
inline constexpr const char* inspectorCancelScript = "window.__tovelInspector && window.__tovelInspector.cancel();";
/// Tells the page's inspector whether the pointer is over native chrome:
/// the prefix, `true` or `false`, then the suffix.
inline constexpr const char* nativeChromeHoverScriptPrefix =
    "window.__tovelInspector && window.__tovelInspector.setNativeChromeHover && "
    "window.__tovelInspector.setNativeChromeHover(";
inline constexpr const char* nativeChromeHoverScriptSuffix = ");";

inline std::string nativeChromeHoverScript(bool hovering) {
  return std::string(nativeChromeHoverScriptPrefix) + (hovering ? "true" : "false") + nativeChromeHoverScriptSuffix;
}

/// The content size below which a window hides its toolbar.
inline constexpr double floatingToolbarMinimumContentWidth = 320;
inline constexpr double floatingToolbarMinimumContentHeight = 240;

}  // namespace tovel

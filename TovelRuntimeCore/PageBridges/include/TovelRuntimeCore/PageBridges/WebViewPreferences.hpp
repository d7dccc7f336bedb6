#pragma once
// The web preferences of one window, as window creation hands them to the
// window's web view controller: what the page may do (scripts, dialogs,
// autoplay, spell checking, full screen), how the view looks (transparency,
// user agent, zoom), which preload scripts it gets, and which session
// (partition, storage path, cache, proxy) its website data store is.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/fwd.hpp>

namespace tovel {

/// Whether media may start playing without a user gesture.
enum class WebViewAutoplayPolicy { noUserGestureRequired, userGestureRequired, documentUserActivationRequired };

/// "no-user-gesture-required", "user-gesture-required",
/// "document-user-activation-required".
const char* rawValue(WebViewAutoplayPolicy policy);
/// The policy whose raw value is exactly `text` (case-sensitive), or none.
std::optional<WebViewAutoplayPolicy> webViewAutoplayPolicy(const std::string& text);

/// Proxy settings: "mode", "pacScript", "proxyRules", "proxyBypassRules".
using WebViewProxyConfig = std::map<std::string, std::string>;

/// The explicit session settings inside a window's web preferences.
struct WebViewSessionPreferences {
  std::optional<std::string> partition;
  /// A storage path for the session.
  std::optional<std::string> path;
  bool cache = true;
  std::optional<WebViewProxyConfig> proxyConfig;

  /// From the "session" object: "partition" and "path" (strings) and
  /// "cache" (Boolean); a member of another type takes its default. None
  /// when there is no object.
  static std::optional<WebViewSessionPreferences> fromParameters(const boost::json::object* parameters);

  friend bool operator==(const WebViewSessionPreferences&, const WebViewSessionPreferences&) = default;
};

struct WebViewPreferences {
  bool javaScript = true;
  bool textAreasAreResizable = true;
  /// Points; applied only when present.
  std::optional<double> minimumFontSize;
  WebViewAutoplayPolicy autoplayPolicy = WebViewAutoplayPolicy::noUserGestureRequired;
  /// The page asks for a transparent background.
  std::optional<bool> transparent;
  bool disableDialogs = false;
  bool safeDialogs = false;
  std::optional<std::string> safeDialogsMessage;
  bool navigateOnDragDrop = false;
  bool disableHtmlFullscreenWindowResize = false;
  bool spellcheck = true;
  bool focusOnNavigation = true;
  std::optional<std::string> userAgent;
  std::optional<double> zoomFactor;
  bool enablePreferredSizeMode = false;
  /// Always true when `enablePreferredSizeMode` was given true to the
  /// full constructor.
  bool trackPreferredSize = false;
  std::vector<std::string> preloadScripts;
  std::optional<std::string> preload;
  /// The preload and the bridge are injected into sub-frames too.
  bool nodeIntegrationInSubFrames = false;
  /// The session partition name.
  std::optional<std::string> partition;
  /// Whether the session keeps a cache.
  bool cache = true;
  std::optional<WebViewSessionPreferences> session;
  std::optional<WebViewProxyConfig> proxyConfig;

  /// Every field at the value window creation gives an absent option.
  WebViewPreferences() = default;
  /// Every field in declaration order; preferred-size mode turns tracking
  /// on.
  WebViewPreferences(bool javaScript, bool textAreasAreResizable, std::optional<double> minimumFontSize,
                     WebViewAutoplayPolicy autoplayPolicy, std::optional<bool> transparent, bool disableDialogs,
                     bool safeDialogs, std::optional<std::string> safeDialogsMessage, bool navigateOnDragDrop,
                     bool disableHtmlFullscreenWindowResize, bool spellcheck, bool focusOnNavigation,
                     std::optional<std::string> userAgent, std::optional<double> zoomFactor,
                     bool enablePreferredSizeMode, bool trackPreferredSize, std::vector<std::string> preloadScripts,
                     std::optional<std::string> preload, bool nodeIntegrationInSubFrames,
                     std::optional<std::string> partition, bool cache,
                     std::optional<WebViewSessionPreferences> session, std::optional<WebViewProxyConfig> proxyConfig);

  /// The session's cache flag when there is a session, else `cache`.
  bool effectiveCache() const { return session ? session->cache : cache; }

  /// From the "webPreferences" object of window creation: "partition"
  /// (string), "cache" (Boolean) and "session" (object); a member of another
  /// type, and every member when there is no object, takes its default.
  static WebViewPreferences fromParameters(const boost::json::object* parameters);

  friend bool operator==(const WebViewPreferences&, const WebViewPreferences&) = default;
};

}  // namespace tovel

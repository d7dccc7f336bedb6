/*
 * Turns a JSON parameter object into web view preferences and converts autoplay policies to and
 * from their text names. WebViewPreferences::fromParameters takes the partition, the cache flag
 * and a nested session object, which it hands to WebViewSessionPreferences::fromParameters. Both
 * go through the same two lookup helpers, so a missing or wrongly typed member gives a default
 * instead of an error.
 */
#include "TovelRuntimeCore/PageBridges/WebViewPreferences.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace tovel {
namespace {

// A member that is absent, null or of another type gives no value, so callers cannot tell these
// cases apart. An empty JSON string still counts as a value.
std::optional<std::string> stringMember(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

// Nothing is converted: with a fallback of true, the number 0 or the text "false" still yields
// true.
bool boolMember(const boost::json::object& object, std::string_view key, bool fallback) {
  const auto* value = object.if_contains(key);
  return value != nullptr && value->is_bool() ? value->get_bool() : fallback;
}

}  // namespace

const char* rawValue(WebViewAutoplayPolicy policy) {
  switch (policy) {
    case WebViewAutoplayPolicy::noUserGestureRequired:
      return "no-user-gesture-required";
    case WebViewAutoplayPolicy::userGestureRequired:
      return "user-gesture-required";
    // Leaves the switch for the shared return below, so a value outside the enumeration also gets
    // this text.
    case WebViewAutoplayPolicy::documentUserActivationRequired:
      break;
  }
  return "document-user-activation-required";
}

std::optional<WebViewAutoplayPolicy> webViewAutoplayPolicy(const std::string& text) {
  // Compares against rawValue, so both directions share one set of spellings. A new policy must be
  // added to this list as well as to the switch, or its text will not parse. Letter case counts.
  for (const auto policy : {WebViewAutoplayPolicy::noUserGestureRequired, WebViewAutoplayPolicy::userGestureRequired,
                            WebViewAutoplayPolicy::documentUserActivationRequired}) {
    if (text == rawValue(policy)) return policy;
  }
  return std::nullopt;
}

// Preferred size tracking is on when either flag is set: enablePreferredSizeMode true with
// trackPreferredSize false stores true.
WebViewPreferences::WebViewPreferences(
    bool javaScript, bool textAreasAreResizable, std::optional<double> minimumFontSize,
    WebViewAutoplayPolicy autoplayPolicy, std::optional<bool> transparent, bool disableDialogs, bool safeDialogs,
    std::optional<std::string> safeDialogsMessage, bool navigateOnDragDrop, bool disableHtmlFullscreenWindowResize,
    bool spellcheck, bool focusOnNavigation, std::optional<std::string> userAgent, std::optional<double> zoomFactor,
    bool enablePreferredSizeMode, bool trackPreferredSize, std::vector<std::string> preloadScripts,
    std::optional<std::string> preload, bool nodeIntegrationInSubFrames, std::optional<std::string> partition,
    bool cache, std::optional<WebViewSessionPreferences> session, std::optional<WebViewProxyConfig> proxyConfig)
    : javaScript(javaScript),
      textAreasAreResizable(textAreasAreResizable),
      minimumFontSize(minimumFontSize),
      autoplayPolicy(autoplayPolicy),
      transparent(transparent),
      disableDialogs(disableDialogs),
      safeDialogs(safeDialogs),
      safeDialogsMessage(std::move(safeDialogsMessage)),
      navigateOnDragDrop(navigateOnDragDrop),
      disableHtmlFullscreenWindowResize(disableHtmlFullscreenWindowResize),
      spellcheck(spellcheck),
      focusOnNavigation(focusOnNavigation),
      userAgent(std::move(userAgent)),
      zoomFactor(zoomFactor),
      enablePreferredSizeMode(enablePreferredSizeMode),
      trackPreferredSize(enablePreferredSizeMode || trackPreferredSize),
      preloadScripts(std::move(preloadScripts)),
      preload(std::move(preload)),
      nodeIntegrationInSubFrames(nodeIntegrationInSubFrames),
      partition(std::move(partition)),
      cache(cache),
      session(std::move(session)),
      proxyConfig(std::move(proxyConfig)) {}

std::optional<WebViewSessionPreferences> WebViewSessionPreferences::fromParameters(
    const boost::json::object* parameters) {
  // A null object means no session at all, unlike an empty one, which gives a session with cache
  // true and neither partition nor path.
  if (parameters == nullptr) return std::nullopt;
  WebViewSessionPreferences session;
  session.partition = stringMember(*parameters, "partition");
  session.path = stringMember(*parameters, "path");
  session.cache = boolMember(*parameters, "cache", true);
  return session;
}

WebViewPreferences WebViewPreferences::fromParameters(const boost::json::object* parameters) {
  WebViewPreferences preferences;
  if (parameters == nullptr) return preferences;
  preferences.partition = stringMember(*parameters, "partition");
  preferences.cache = boolMember(*parameters, "cache", true);
  // A session of another JSON type is ignored, and the outer partition and cache stay in force.
  if (const auto* session = parameters->if_contains("session"); session != nullptr && session->is_object()) {
    preferences.session = WebViewSessionPreferences::fromParameters(&session->get_object());
  }
  return preferences;
}

}  // namespace tovel

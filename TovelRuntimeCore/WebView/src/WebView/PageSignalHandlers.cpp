/*
 * Turns the named signals that page scripts post into events for the host's web contents, and
 * keeps the small state that later signals or navigation steps depend on. handlePageSignal() finds
 * the name in a fixed list and calls the handler at that position. A handler locks the weak host,
 * reads the loosely typed body through the strict helpers in pagesignals, and drops the signal
 * when a needed member is missing or of the wrong type. Many handlers update PageSignalState or
 * the frame numbers first and then stop unless the web view is a custom one, so the order of these
 * steps matters.
 */
#include "TovelRuntimeCore/WebView/PageSignalHandlers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "PelmoraFoundation/Text/StringHelpers.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/WebContentsRequests.hpp"

namespace tovel {

namespace pagesignals {

namespace json = boost::json;
using platform::CFArray;
using platform::CFBoolean;
using platform::CFDictionary;
using platform::CFNumber;
using platform::CFString;
using platform::CFTypeRef;
using platform::cfCast;

using FramePath = std::vector<std::int64_t>;

// The pointer does not own the dictionary and is valid only while body lives. A body of another
// kind gives null, which the handlers treat as no signal.
const CFDictionary* objectBody(const CFTypeRef& body) { return cfCast<CFDictionary>(body.get()); }

std::optional<std::string> stringMember(const CFDictionary& body, std::string_view key) {
  if (const auto* text = cfCast<CFString>(body.get(key).get())) return text->string();
  return std::nullopt;
}

// Accepts a real Boolean alone; a page that sends the number 1 gets none.
std::optional<bool> boolMember(const CFDictionary& body, std::string_view key) {
  if (const auto* flag = cfCast<CFBoolean>(body.get(key).get())) return flag->value();
  return std::nullopt;
}

/// A number's integer value: finite, truncated toward zero, within 64 bits;
/// none otherwise (a Boolean is no number).
std::optional<std::int64_t> integerValue(const CFTypeRef& value) {
  const auto* number = cfCast<CFNumber>(value.get());
  if (number == nullptr) return std::nullopt;
  switch (number->type()) {
    case platform::CFNumberType::uInt8:
    case platform::CFNumberType::uInt16:
    case platform::CFNumberType::uInt32:
    case platform::CFNumberType::uInt64: {
      const std::uint64_t unsignedValue = number->unsignedLongLongValue();
      // A larger value would turn negative in the cast below, so it counts as no integer.
      if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(unsignedValue);
    }
    case platform::CFNumberType::float32:
    case platform::CFNumberType::float64: {
      // Truncated before the range test: 12.9 gives 12 and -0.5 gives 0. NaN and the infinities
      // pass through trunc() unchanged and are caught by isfinite().
      const double truncated = std::trunc(number->doubleValue());
      // -2^63 is exact as a double; 2^63 is the first value beyond the range.
      if (!std::isfinite(truncated) || truncated < -9223372036854775808.0 || truncated >= 9223372036854775808.0) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(truncated);
    }
    default:
      return number->longLongValue();
  }
}

std::optional<std::int64_t> integerMember(const CFDictionary& body, std::string_view key) {
  return integerValue(body.get(key));
}

/// A line number: negative becomes 0, absent is 0.
std::int64_t lineNumberMember(const CFDictionary& body, std::string_view key) {
  return std::max<std::int64_t>(integerMember(body, key).value_or(0), 0);
}

/// The member "framePath": a non-empty array of non-negative integers, or
/// none at all.
std::optional<FramePath> framePathMember(const CFDictionary& body) {
  const auto* array = cfCast<CFArray>(body.get("framePath").get());
  if (array == nullptr || array->empty()) return std::nullopt;
  FramePath path;
  path.reserve(array->count());
  for (const CFTypeRef& element : *array) {
    std::optional<std::int64_t> index = integerValue(element);
    // One bad element discards the whole path. Leaving it out would name another frame: {0, -1, 2}
    // must not become {0, 2}.
    if (!index || *index < 0) return std::nullopt;
    path.push_back(*index);
  }
  return path;
}

/// The JSON form of a page value: strings, numbers, Booleans, null, arrays
/// and objects with string keys, nested at most as deep as the JSON writer
/// accepts; none for anything else.
std::optional<json::value> jsonFromPageValue(const CFTypeRef& value, std::size_t depth) {
  if (!value) return std::nullopt;
  // Strings, Booleans, numbers and null are handled before the depth test, so a plain value just
  // inside the deepest allowed container still converts.
  if (const auto* text = cfCast<CFString>(value.get())) return json::value(text->string());
  if (const auto* flag = cfCast<CFBoolean>(value.get())) return json::value(flag->value());
  if (const auto* number = cfCast<CFNumber>(value.get())) {
    if (number->isFloatType()) return json::value(number->doubleValue());
    switch (number->type()) {
      case platform::CFNumberType::uInt8:
      case platform::CFNumberType::uInt16:
      case platform::CFNumberType::uInt32:
      case platform::CFNumberType::uInt64:
        return json::value(number->unsignedLongLongValue());
      default:
        return json::value(number->longLongValue());
    }
  }
  if (cfCast<platform::CFNull>(value.get()) != nullptr) return json::value(nullptr);
  // Only containers reach this test. Counting from depth 0, the outermost container is level 0, so
  // the number of nested levels can equal the maximum but not exceed it.
  if (depth >= platform::JSONSerialization::maximumNestingDepth) return std::nullopt;
  if (const auto* array = cfCast<CFArray>(value.get())) {
    json::array elements;
    elements.reserve(array->count());
    for (const CFTypeRef& element : *array) {
      std::optional<json::value> converted = jsonFromPageValue(element, depth + 1);
      // A single element without a JSON form fails the whole value, so the caller gets a complete
      // copy or none.
      if (!converted) return std::nullopt;
      elements.push_back(std::move(*converted));
    }
    return json::value(std::move(elements));
  }
  if (const auto* dictionary = cfCast<CFDictionary>(value.get())) {
    json::object members;
    for (const auto& entry : *dictionary) {
      const auto* key = cfCast<CFString>(entry.key.get());
      if (key == nullptr) return std::nullopt;
      std::optional<json::value> converted = jsonFromPageValue(entry.value, depth + 1);
      if (!converted) return std::nullopt;
      members[key->string()] = std::move(*converted);
    }
    return json::value(std::move(members));
  }
  return std::nullopt;
}

/// The params every event of the host starts from.
WebContentsEventParams eventParams(const PageSignalHost& host) {
  WebContentsEventParams params;
  params.windowId = host.webViewIdentifier();
  params.osProcessId = host.webProcessIdentifier();
  return params;
}

/// Sets the parent members: both exactly when the parent is known.
void setParent(WebContentsEventParams& params, std::optional<std::int64_t> parentRoutingId, std::int64_t processId) {
  // Leaving both unset avoids a process id without the routing id that belongs to it.
  if (!parentRoutingId) return;
  params.parentFrameProcessId = processId;
  params.parentFrameRoutingId = parentRoutingId;
}

}  // namespace pagesignals

// Maps the page's console method names to the levels used in events: "warn" becomes "warning" and
// "log" becomes "info". The comparison is case-sensitive, so "Error" ends as "debug", like an
// unknown or absent level.
std::string pageConsoleLevel(const std::optional<std::string>& level) {
  if (!level) return "debug";
  if (*level == "debug" || *level == "info" || *level == "warning" || *level == "error") return *level;
  if (*level == "warn") return "warning";
  if (*level == "log") return "info";
  return "debug";
}

// The position of a name is its case number in handlePageSignal(): "tovel-console-message" stands
// at index 7 and is handled by case 7. Inserting or reordering a name requires the same change in
// that switch.
const std::array<std::string_view, 18>& PageSignalHandlers::signalNames() {
  static const std::array<std::string_view, 18> names{
      "tovel-dom-ready",         "tovel-subframe-lifecycle",       "tovel-page-favicons",
      "tovel-in-page-navigation", "tovel-content-bounds-updated",   "tovel-html-fullscreen",
      "tovel-preferred-size",    "tovel-console-message",          "tovel-media-state",
      "tovel-theme-color",       "tovel-target-url",               "tovel-cursor-changed",
      "tovel-context-menu",      "tovel-download-action",          "tovel-responsiveness-heartbeat",
      "tovel-preload-error",     "tovel-webview-ready",            "tovel-main-renderer-ready",
  };
  return names;
}

// Held weakly, so the handlers do not keep the host alive; each one locks it for its own run and
// does nothing once it is gone.
PageSignalHandlers::PageSignalHandlers(std::weak_ptr<PageSignalHost> host) : host_(std::move(host)) {}

// The result tells whether the name is known, not whether the signal had an effect: a known signal
// with an unusable body still returns true.
bool PageSignalHandlers::handlePageSignal(std::string_view name, const platform::CFTypeRef& body,
                                          const std::optional<platform::FrameInfo>& frameInfo) {
  const auto& names = signalNames();
  const auto found = std::find(names.begin(), names.end(), name);
  if (found == names.end()) return false;
  // The default branch serves the last name, index 17. A name added after it without a case of its
  // own would also land there.
  switch (found - names.begin()) {
    case 0: handleDOMReadySignal(body); break;
    case 1: handleSubframeLifecycleSignal(body, frameInfo); break;
    case 2: handlePageFaviconsSignal(body); break;
    case 3: handleInPageNavigationSignal(body, frameInfo); break;
    case 4: handleContentBoundsUpdatedSignal(body); break;
    case 5: handleHTMLFullscreenSignal(body); break;
    case 6: handlePreferredSizeSignal(body); break;
    case 7: handleConsoleMessageSignal(body); break;
    case 8: handleMediaStateSignal(body); break;
    case 9: handleThemeColorSignal(body); break;
    case 10: handleTargetURLSignal(body); break;
    case 11: handleCursorChangedSignal(body); break;
    case 12: handleContextMenuSignal(body, frameInfo); break;
    case 13: handleDownloadActionSignal(body); break;
    case 14: handleResponsivenessHeartbeatSignal(body); break;
    case 15: handlePreloadErrorSignal(body); break;
    case 16: handleVisualReadySignal(body); break;
    default: handleMainRendererReadySignal(body); break;
  }
  return true;
}

// Readiness.

void PageSignalHandlers::handleVisualReadySignal(const platform::CFTypeRef& body) {
  handleReadiness(Readiness::visual, body);
}

void PageSignalHandlers::handleMainRendererReadySignal(const platform::CFTypeRef& body) {
  handleReadiness(Readiness::mainRenderer, body);
}

// Common path of the two readiness signals. It records that the signal came and publishes the
// notification if the navigation has already finished; otherwise the recorded flag remains in the
// state.
void PageSignalHandlers::handleReadiness(Readiness readiness, const platform::CFTypeRef& body) {
  auto host = host_.lock();
  if (!host) return;
  // The main web view waits for its renderer, every other one for content.
  const bool isMainWebView = !host->isCustomWebView() && host->webViewIdentifier() == "main";
  // Each web view listens to exactly one of the two signals: the main one ignores visual
  // readiness, the others ignore the main renderer's.
  if (isMainWebView != (readiness == Readiness::mainRenderer)) return;
  PageSignalState& state = host->pageSignalState();
  // After the notification has been published, further signals change nothing until this flag is
  // cleared.
  if (state.didPublishReadyNotification) return;

  if (const auto* object = pagesignals::objectBody(body)) {
    std::optional<std::string> href = pagesignals::stringMember(*object, "href");
    std::optional<std::string> current = host->currentURL();
    // A signal counts as stale only when both URLs are known and differ, so a page that sends no
    // href is taken at its word. The texts are compared exactly: a different fragment is enough to
    // make it stale.
    if (href && current && *href != *current) {
      const std::string_view what = readiness == Readiness::visual ? "Ignoring stale visual readiness signal for "
                                                                   : "Ignoring stale main renderer readiness signal for ";
      pelmora::logger::debug(pelmora::Log::Domains::app, {what, host->webViewIdentifier()},
                             {.submit = pelmora::Log::Submission(false), .event = [&](pelmora::Log::MessageEvent& event) {
                                event.metadata["pageURL"] = *href;
                                event.metadata["currentURL"] = *current;
                              }});
      return;
    }
  }

  // The flag is set before the publishing step below, so the host finds it in the state when it
  // decides there.
  if (readiness == Readiness::visual) {
    state.didReceiveVisualReadySignal = true;
    host->pageShowsContent();
  } else {
    state.didReceiveMainRendererReadySignal = true;
  }
  // The signal can come before or after the end of the navigation. Publishing from here covers the
  // case where the navigation ended first.
  if (state.didFinishCurrentNavigation) host->publishReadyNotificationIfNeeded();
}

// Page and frame events.

void PageSignalHandlers::handleDOMReadySignal(const platform::CFTypeRef& body) {
  // The page's own href goes into the event when it sent one; the host's current URL is the
  // fallback. Web views that are not custom send no event.
  auto host = host_.lock();
  const auto* object = pagesignals::objectBody(body);
  if (!host || object == nullptr) return;
  if (!host->isCustomWebView()) return;
  WebContentsEventParams params = pagesignals::eventParams(*host);
  params.url = pagesignals::stringMember(*object, "href");
  if (!params.url) params.url = host->currentURL();
  params.isMainFrame = true;
  host->webContentsEvents().sendWebContentsEvent("dom-ready", params);
}

// Learns the numbers and index path of a subframe that reports itself, then announces its
// navigation and the end of its load. The learning happens for all web views, the events only for
// custom ones.
void PageSignalHandlers::handleSubframeLifecycleSignal(const platform::CFTypeRef& body,
                                                       const std::optional<platform::FrameInfo>& frameInfo) {
  auto host = host_.lock();
  const auto* object = pagesignals::objectBody(body);
  // A signal without a frame cannot be tied to a subframe, and the main frame is not handled here.
  if (!host || object == nullptr || !frameInfo || frameInfo->isMainFrame) return;

  const std::optional<std::string> href = pagesignals::stringMember(*object, "href");
  const std::optional<pagesignals::FramePath> framePath = pagesignals::framePathMember(*object);
  const std::optional<std::string> parentHref = pagesignals::stringMember(*object, "parentHref");
  // Looked up before this frame's own number and path are recorded, so that what is added below
  // cannot answer for the parent. A frame showing the same URL as its parent could otherwise find
  // itself.
  const std::optional<std::int64_t> parentRoutingId = host->parentFrameRoutingId(framePath, parentHref);

  std::optional<std::string> url = href;
  if (!url && !frameInfo->url.empty()) url = frameInfo->url;
  // Leaves before a number is taken or a path recorded. An unknown URL is not equal to this text
  // and goes on.
  if (url == "about:blank") return;

  const std::int64_t routingId = host->frameRoutingId(frameInfo, false, true, href);
  // Recorded ahead of the custom web view check, since frames nested in this one look up their
  // parent by this path whatever the kind of web view.
  host->registerFrameRoutingId(routingId, framePath);
  if (!host->isCustomWebView()) return;

  WebContentsEventParams finished = pagesignals::eventParams(*host);
  finished.url = url;
  finished.isMainFrame = false;
  finished.frameRoutingId = routingId;
  pagesignals::setParent(finished, parentRoutingId, host->webProcessIdentifier());
  // Copied before the response members are set, so they appear in the navigation event and not in
  // the finish event.
  WebContentsEventParams navigated = finished;
  navigated.httpResponseCode = -1;
  navigated.httpStatusText = "";
  // The navigation is announced before the end of the load, so listeners see the two in that
  // order.
  host->webContentsEvents().sendWebContentsEvent("did-frame-navigate", navigated);
  host->webContentsEvents().sendWebContentsEvent("did-frame-finish-load", finished);
}

// Reports the page's list of icons as a whole. An empty list is still reported, which tells
// listeners that the page has none.
void PageSignalHandlers::handlePageFaviconsSignal(const platform::CFTypeRef& body) {
  auto host = host_.lock();
  const auto* object = pagesignals::objectBody(body);
  if (!host || object == nullptr) return;
  const auto* array = platform::cfCast<platform::CFArray>(object->get("favicons").get());
  if (array == nullptr) return;
  std::vector<std::string> favicons;
  favicons.reserve(array->count());
  for (const platform::CFTypeRef& element : *array) {
    const auto* text = platform::cfCast<platform::CFString>(element.get());
    // A list with one element that is no string is dropped entirely, not shortened.
    if (text == nullptr) return;
    favicons.push_back(text->string());
  }
  if (!host->isCustomWebView()) return;
  WebContentsEventParams params = pagesignals::eventParams(*host);
  params.url = pagesignals::stringMember(*object, "href");
  if (!params.url) params.url = host->currentURL();
  params.isMainFrame = true;
  params.favicons = std::move(favicons);
  host->webContentsEvents().sendWebContentsEvent("page-favicon-updated", params);
}

// Handles a URL change within the same document, in the main frame or a subframe. A signal without
// frame information counts as coming from the main frame.
void PageSignalHandlers::handleInPageNavigationSignal(const platform::CFTypeRef& body,
                                                      const std::optional<platform::FrameInfo>& frameInfo) {
  auto host = host_.lock();
  const auto* object = pagesignals::objectBody(body);
  if (!host || object == nullptr) return;

  const bool isMainFrame = frameInfo ? frameInfo->isMainFrame : true;
  const std::optional<std::string> href = pagesignals::stringMember(*object, "href");
  std::int64_t routingId = 0;
  std::optional<std::int64_t> parentRoutingId;
  if (isMainFrame) {
    // Done for every kind of web view, as it comes before the custom check: the page has already
    // moved within its document, so a remembered start URL no longer applies.
    host->pageSignalState().pendingNavigationStartURL.reset();
    routingId = host->frameRoutingId(frameInfo, true, true, href);
  } else {
    const std::optional<pagesignals::FramePath> framePath = pagesignals::framePathMember(*object);
    // The parent is looked up before this frame is recorded, for the same reason as in
    // handleSubframeLifecycleSignal().
    parentRoutingId = host->parentFrameRoutingId(framePath, pagesignals::stringMember(*object, "parentHref"));
    routingId = host->frameRoutingId(frameInfo, false, true, href);
    host->registerFrameRoutingId(routingId, framePath);
  }
  if (!host->isCustomWebView()) return;

  WebContentsEventParams inPage = pagesignals::eventParams(*host);
  inPage.url = href ? href : host->currentURL();
  inPage.isMainFrame = isMainFrame;
  inPage.frameRoutingId = routingId;
  pagesignals::setParent(inPage, parentRoutingId, host->webProcessIdentifier());
  // The start event equals the navigation event except for isSameDocument. Both go out in a single
  // call, so they are built first and sent as a pair.
  WebContentsEventParams start = inPage;
  start.isSameDocument = true;
  host->webContentsEvents().sendInPageNavigationEvents(start, inPage);
}

void PageSignalHandlers::handleContentBoundsUpdatedSignal(const platform::CFTypeRef& body) {
  auto host = host_.lock();
  const auto* object = pagesignals::objectBody(body);
  if (!host || object == nullptr) return;
  const auto x = pagesignals::integerMember(*object, "x");
  const auto y = pagesignals::integerMember(*object, "y");
  const auto width = pagesignals::integerMember(*object, "width");
  const auto height = pagesignals::integerMember(*object, "height");
  // All four numbers are needed; a partial rectangle is dropped and not filled up from earlier
  // bounds.
  if (!x || !y || !width || !height) return;
  // The task may start after the host is gone. The weak pointer lets it end quietly, and the
  // numbers are copied because the body belongs to the caller.
  std::weak_ptr<PageSignalHost> weakHost = host_;
  const std::int64_t left = *x;
  const std::int64_t top = *y;
  // A size is at least 1, so a width of 0 or -20 becomes 1. The position is passed on as it is and
  // may be negative.
  const std::int64_t boundsWidth = std::max<std::int64_t>(*width, 1);
  const std::int64_t boundsHeight = std::max<std::int64_t>(*height, 1);
  // This handler is no coroutine and cannot await the host's request, so a task on the main actor
  // does so.
  platform::Task<void>(
      [weakHost, left, top, boundsWidth, boundsHeight]() -> platform::Async<void> {
        auto owner = weakHost.lock();
        if (!owner) co_return;
        co_await owner->applyContentBoundsUpdatedRequest(left, top, boundsWidth, boundsHeight);
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()).withName("page content bounds"));
}

void PageSignalHandlers::handleHTMLFullscreenSignal(const platform::CFTypeRef& body) {
  // The body goes to the host unchecked; unlike the other handlers, this one does not require an
  // object.
  if (auto host = host_.lock()) host->handleHTMLFullscreenSignal(body);
}

// Values the controller remembers.

void PageSignalHandlers::handlePreferredSizeSignal(const platform::CFTypeRef& body) {
  auto host = host_.lock();
  const auto* object = pagesignals::objectBody(body);
  if (!host || object == nullptr) return;
  const auto width = pagesignals::integerMember(*object, "width");
  const auto height = pagesignals::integerMember(*object, "height");
  if (!width || !height) return;
  // Fractions are cut and each side is at least 1: a reported 640.8 by 0 is remembered as 640 by
  // 1.
  const WebContentsPreferredSize size{std::max<std::int64_t>(*width, 1), std::max<std::int64_t>(*height, 1)};
  // Remembered before the mode is checked, so the latest size is at hand even while preferred-size
  // events are off.
  host->pageSignalState().latestPreferredSize = size;
  if (!host->enablePreferredSizeMode() || !host->isCustomWebView()) return;
  WebContentsEventParams params = pagesignals::eventParams(*host);
  params.isMainFrame = true;
  params.preferredSize = size;
  host->webContentsEvents().sendWebContentsEvent("preferred-size-changed", params);
}

// Only a string message is reported. A missing level, line or source does not stop the event,
// since each has a fallback.
void PageSignalHandlers::handleConsoleMessageSignal(const platform::CFTypeRef& body) {
  auto host = host_.lock();
  const auto* object = pagesignals::objectBody(body);
  if (!host || object == nullptr) return;
  std::optional<std::string> message = pagesignals::stringMember(*object, "message");
  if (!message || !host->isCustomWebView()) return;
  WebContentsEventParams params = pagesignals::eventParams(*host);
  params.isMainFrame = true;
  params.level = pageConsoleLevel(pagesignals::stringMember(*object, "level"));
  params.message = std::move(message);
  params.lineNumber = pagesignals::lineNumberMember(*object, "lineNumber");
  params.sourceId = pagesignals::stringMember(*object, "sourceId");
  // The source falls back to the current URL and then to an empty string, so the event carries the
  // member in every case.
  if (!params.sourceId) params.sourceId = host->currentURL().value_or("");
  host->webContentsEvents().sendWebContentsEvent("console-message", params);
}

void PageSignalHandlers::handleMediaStateSignal(const platform::CFTypeRef& body) {
  auto host = host_.lock();
  const auto* object = pagesignals::objectBody(body);
  if (!host || object == nullptr || !host->isCustomWebView()) return;
  const std::optional<std::string> type = pagesignals::stringMember(*object, "type");
  if (!type) return;
  WebContentsEventParams params = pagesignals::eventParams(*host);
  params.isMainFrame = true;
  // This type is meaningless without its flag, so a missing or non-Boolean "audible" drops the
  // signal. The two other types carry no flag.
  if (*type == "audio-state-changed") {
    params.audible = pagesignals::boolMember(*object, "audible");
    if (!params.audible) return;
  } else if (*type != "media-started-playing" && *type != "media-paused") {
    return;
  }
  // The page's text becomes the event name. That is why the checks above let through exactly three
  // types.
  host->webContentsEvents().sendWebContentsEvent(*type, params);
}

void PageSignalHandlers::handleThemeColorSignal(const platform::CFTypeRef& body) {
  auto host = host_.lock();
  const auto* object = pagesignals::objectBody(body);
  if (!host || object == nullptr) return;
  std::optional<std::string> color = pagesignals::stringMember(*object, "color");
  PageSignalState& state = host->pageSignalState();
  // An absent colour is a value of its own here: after a stored "red", a signal without a colour
  // differs and is reported as none. A repeat of the stored value ends here.
  if (color == state.lastPublishedThemeColor) return;
  // Stored before the custom web view check, so the state follows the page in the other web views
  // too. It is a copy because the event takes the value by move below.
  state.lastPublishedThemeColor = color;
  if (!host->isCustomWebView()) return;
  WebContentsEventParams params = pagesignals::eventParams(*host);
  params.isMainFrame = true;
  params.color = std::move(color);
  host->webContentsEvents().sendWebContentsEvent("did-change-theme-color", params);
}

void PageSignalHandlers::handleTargetURLSignal(const platform::CFTypeRef& body) {
  auto host = host_.lock();
  const auto* object = pagesignals::objectBody(body);
  if (!host || object == nullptr) return;
  std::optional<std::string> url = pagesignals::stringMember(*object, "url");
  // Unlike the theme colour, a missing URL is ignored. An empty string is a value and is passed on
  // when it differs from the last one.
  if (!url) return;
  PageSignalState& state = host->pageSignalState();
  if (url == state.lastPublishedTargetURL) return;
  // Comparing with the stored URL keeps repeated reports of one link down to a single event.
  state.lastPublishedTargetURL = url;
  if (!host->isCustomWebView()) return;
  WebContentsEventParams params = pagesignals::eventParams(*host);
  params.url = std::move(url);
  params.isMainFrame = true;
  host->webContentsEvents().sendWebContentsEvent("update-target-url", params);
}

// Passes the cursor type on without comparing it to an earlier one, so repeated signals lead to
// repeated events.
void PageSignalHandlers::handleCursorChangedSignal(const platform::CFTypeRef& body) {
  auto host = host_.lock();
  const auto* object = pagesignals::objectBody(body);
  if (!host || object == nullptr || !host->isCustomWebView()) return;
  std::optional<std::string> type = pagesignals::stringMember(*object, "type");
  if (!type) return;
  WebContentsEventParams params = pagesignals::eventParams(*host);
  params.isMainFrame = true;
  params.cursorType = std::move(type);
  host->webContentsEvents().sendWebContentsEvent("cursor-changed", params);
}

// Copies the page's whole menu description as JSON, adds what the host knows about the page and
// the frame, and sends the result as one text. A failure in converting or writing drops the menu,
// so listeners do not get a partial one.
void PageSignalHandlers::handleContextMenuSignal(const platform::CFTypeRef& body,
                                                 const std::optional<platform::FrameInfo>& frameInfo) {
  auto host = host_.lock();
  if (!host || pagesignals::objectBody(body) == nullptr) return;
  std::optional<boost::json::value> converted = pagesignals::jsonFromPageValue(body, 0);
  if (!converted) return;
  // Valid because the body was found to be a dictionary above. The reference points into
  // converted, so the members added here are part of the text written later.
  boost::json::object& menu = converted->as_object();

  // Replaces a "pageURL" the page may have put in; without a current URL the page's member stays.
  if (std::optional<std::string> current = host->currentURL()) menu["pageURL"] = *current;
  const PageFrameMetadata metadata = host->frameMetadata(frameInfo);
  // These three members come from the host and overwrite members of the same name in the page's
  // object.
  menu["isMainFrame"] = metadata.isMainFrame;
  menu["frameProcessId"] = metadata.frameProcessId;
  menu["frameRoutingId"] = metadata.frameRoutingId;
  // Only fills a gap: a frame URL the page gave itself is kept.
  if (!menu.contains("frameURL") && metadata.frameURL) menu["frameURL"] = *metadata.frameURL;

  std::string text;
  try {
    // Conversion keeps numbers such as NaN, which JSON cannot express. They make the writer throw,
    // and the signal is dropped.
    text = platform::JSONSerialization::string(*converted);
  } catch (const platform::JSONSerializationError&) {
    return;
  }
  if (!host->isCustomWebView()) return;
  WebContentsEventParams params = pagesignals::eventParams(*host);
  // Describes the event as one of the page; the frame the menu was opened in is described inside
  // the JSON.
  params.isMainFrame = true;
  params.contextMenuJSON = std::move(text);
  host->webContentsEvents().sendWebContentsEvent("context-menu", params);
}

// Remembers the file name a page suggests for a URL, to be used when a download of that URL
// begins; no event is sent.
void PageSignalHandlers::handleDownloadActionSignal(const platform::CFTypeRef& body) {
  auto host = host_.lock();
  const auto* object = pagesignals::objectBody(body);
  if (!host || object == nullptr) return;
  std::optional<std::string> url = pagesignals::stringMember(*object, "url");
  std::optional<std::string> suggestedFilename = pagesignals::stringMember(*object, "suggestedFilename");
  if (!url || url->empty() || !suggestedFilename) return;
  // Trimming serves this test only. A name of blanks is refused, while " a.txt" is stored with its
  // leading space.
  if (pelmora::trimmingWhitespacesAndNewlines(*suggestedFilename).empty()) return;

  auto& table = host->pageSignalState().pendingDownloadSuggestedFilenames;
  // A later suggestion for the same URL replaces the earlier one and does not make the table grow.
  table.insert_or_assign(*url, std::move(*suggestedFilename));
  if (table.size() <= maximumPendingDownloadSuggestedFilenames) return;
  // Make room with an older entry, never the one just stored.
  auto victim = table.begin();
  // The first entry in the table's own order is taken, whatever its age. If that is the new one,
  // its neighbour goes instead, which exists as long as the maximum is at least 1. One removal is
  // enough because a signal adds at most one entry.
  if (victim->first == *url) ++victim;
  table.erase(victim);
}

void PageSignalHandlers::handleResponsivenessHeartbeatSignal(const platform::CFTypeRef& body) {
  auto host = host_.lock();
  const auto* object = pagesignals::objectBody(body);
  if (!host || object == nullptr || !host->isCustomWebView()) return;
  PageSignalState& state = host->pageSignalState();
  // Recorded for every heartbeat, before the early return, so the time stays current while the
  // page responds normally.
  state.lastResponsivenessHeartbeatAt = platform::ContinuousClock::now();
  if (!state.didPublishUnresponsiveNotification) return;
  // Cleared before the event is sent, so one unresponsive notice is followed by one "responsive"
  // event, however many heartbeats come after it.
  state.didPublishUnresponsiveNotification = false;
  WebContentsEventParams params = pagesignals::eventParams(*host);
  params.url = pagesignals::stringMember(*object, "href");
  if (!params.url) params.url = host->currentURL();
  params.isMainFrame = true;
  host->webContentsEvents().sendWebContentsEvent("responsive", params);
}

void PageSignalHandlers::handlePreloadErrorSignal(const platform::CFTypeRef& body) {
  auto host = host_.lock();
  const auto* object = pagesignals::objectBody(body);
  if (!host || object == nullptr || !host->isCustomWebView()) return;
  std::optional<std::string> preloadPath = pagesignals::stringMember(*object, "preloadPath");
  // The path is the one required member, since it says which preload script failed. Name, message
  // and stack stay unset when the page did not send them as strings.
  if (!preloadPath) return;
  WebContentsEventParams params = pagesignals::eventParams(*host);
  params.isMainFrame = true;
  params.preloadPath = std::move(preloadPath);
  params.errorName = pagesignals::stringMember(*object, "name");
  params.errorMessage = pagesignals::stringMember(*object, "message");
  params.errorStack = pagesignals::stringMember(*object, "stack");
  host->webContentsEvents().sendWebContentsEvent("preload-error", params);
}

}  // namespace tovel

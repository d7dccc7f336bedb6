/*
 * These tests feed page signals, named messages with a property-list body, into PageSignalHandlers
 * and check what comes out. Results show up in three places: events that reach a fake backend,
 * fields of the PageSignalState owned by the host, and calls recorded by FakeHost. Fixture ties
 * one host to one handlers object and posts on the main thread. Since events travel
 * asynchronously, tests finish with a sentinel event and read the backend's messages up to it,
 * which also lets them prove that nothing was sent. Content-bounds requests run as tasks of their
 * own, so tests must let the main thread run before checking them.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "TovelRuntimeCore/WebView/PageSignalHandlers.hpp"
#include "TovelRuntimeCore/WebView/WebContentsRequests.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "TovelTesting/PropertyListJSON.hpp"
#include "WebContentsTestSupport.hpp"
#include "WebView/EarlierWebContentsEventsSent.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::CFTypeRef;
using platform::FrameInfo;
using testing::onMain;
using testing::WebContentsBackend;

// Turns JSON text into the property-list objects the handlers take. Text that is not valid JSON
// makes json::parse throw, so even a scalar body must be written as JSON, for example "7" or a
// quoted string.
CFTypeRef body(const std::string& text) { return platform::testing::plistFromJSON(json::parse(text)); }

/// A body object with one number member.
CFTypeRef numberBody(const std::string& key, platform::CFNumberRef number, const std::string& rest = "{}") {
  // The cast is unchecked, so `rest` must be the text of a JSON object. Setting the number
  // afterwards allows values that JSON text cannot express, such as NaN and infinity.
  auto object = std::static_pointer_cast<platform::CFDictionary>(body(rest));
  object->set(key, number);
  return object;
}

// The frame ID matters to the outcome: FakeHost looks routing IDs up by it, so two signals with
// the same ID count as one frame.
FrameInfo frame(std::uint64_t id, bool isMainFrame, std::string url) {
  FrameInfo info;
  info.frameID = id;
  info.isMainFrame = isMainFrame;
  info.url = std::move(url);
  return info;
}

/// A controller stand-in with a small frame table of its own.
class FakeHost final : public PageSignalHost {
 public:
  // The defaults describe a custom window on a known page. The expected events repeat "win-1",
  // 4242 and the page URL literally, so changing a default here breaks those texts.
  std::string identifier = "win-1";
  bool custom = true;
  std::optional<std::string> url = "https://app.test/page";
  std::int64_t processId = 4242;
  bool preferredSizeMode = true;
  PageSignalState state;
  WebContentsEventQueue events;
  // Counts real publications only; calls made after the state flag is set do not raise it.
  int readyPublications = 0;
  // Each entry is x, y, width and height, in the order the handler passed them.
  std::vector<std::array<std::int64_t, 4>> boundsRequests;
  std::vector<CFTypeRef> fullscreenBodies;
  // Filled only through registerFrameRoutingId and keyed by the dotted path, so path [0,1] is
  // found under "0.1". An empty map therefore shows that no frame path was registered.
  std::map<std::string, std::int64_t> routingIdsByPath;

  std::string webViewIdentifier() const override { return identifier; }
  bool isCustomWebView() const override { return custom; }
  std::optional<std::string> currentURL() const override { return url; }
  std::int64_t webProcessIdentifier() const override { return processId; }
  bool enablePreferredSizeMode() const override { return preferredSizeMode; }
  PageSignalState& pageSignalState() override { return state; }
  WebContentsEventQueue& webContentsEvents() override { return events; }
  void publishReadyNotificationIfNeeded() override {
    // The flag in the shared state makes this idempotent, so a repeated ready signal leaves the
    // count at 1.
    if (state.didPublishReadyNotification) return;
    state.didPublishReadyNotification = true;
    readyPublications += 1;
  }

  // Looks a frame up by ID first, then by URL if allowed, and otherwise hands out the next number
  // and stores it under whichever keys were given. Later signals of the same frame thus get the
  // same number, which the tests need for navigate, finish-load and parent lookups to agree.
  std::int64_t frameRoutingId(const std::optional<FrameInfo>& frameInfo, bool isMainFrame, bool matchByURL,
                              const std::optional<std::string>& frameURL) override {
    // The main frame returns before any table is touched, so its URL is not recorded in byURL_ and
    // it uses up no number.
    if (isMainFrame) return 0;
    if (frameInfo) {
      if (auto found = byFrame_.find(frameInfo->frameID); found != byFrame_.end()) return found->second;
    }
    if (matchByURL && frameURL) {
      if (auto found = byURL_.find(*frameURL); found != byURL_.end()) return found->second;
    }
    const std::int64_t routingId = next_++;
    if (frameInfo) byFrame_[frameInfo->frameID] = routingId;
    if (frameURL) byURL_[*frameURL] = routingId;
    return routingId;
  }
  void registerFrameRoutingId(std::int64_t routingId, const std::optional<std::vector<std::int64_t>>& path) override {
    // Without a path there is nothing to file the number under, so the call does nothing.
    if (path) routingIdsByPath[key(*path)] = routingId;
  }
  // Tries the path first and the parent's URL second. For path [0,1] the parent path is [0],
  // stored under "0" as 1000000 in the event test. For path [0] there is no shorter path to try,
  // and the main page's URL is not in byURL_, so the result is empty and the event carries no
  // parent fields.
  std::optional<std::int64_t> parentFrameRoutingId(const std::optional<std::vector<std::int64_t>>& path,
                                                   const std::optional<std::string>& parentURL) override {
    // A path of one element has the main frame as its parent, which has no entry in the map; the
    // size check also keeps `end() - 1` from being taken on an empty path.
    if (path && path->size() > 1) {
      std::vector<std::int64_t> parent(path->begin(), path->end() - 1);
      if (auto found = routingIdsByPath.find(key(parent)); found != routingIdsByPath.end()) return found->second;
    }
    if (parentURL) {
      if (auto found = byURL_.find(*parentURL); found != byURL_.end()) return found->second;
    }
    return std::nullopt;
  }
  PageFrameMetadata frameMetadata(const std::optional<FrameInfo>& frameInfo) override {
    PageFrameMetadata metadata;
    // A signal without frame information counts as coming from the main frame.
    metadata.isMainFrame = frameInfo ? frameInfo->isMainFrame : true;
    metadata.frameProcessId = processId;
    // The URL is passed as empty optional, so only the frame ID can match here and a new number is
    // not filed under a URL.
    metadata.frameRoutingId = frameRoutingId(frameInfo, metadata.isMainFrame, true, std::nullopt);
    // The frame's own URL wins. Only a main frame falls back to the host's current URL; a subframe
    // without a URL keeps none, so it is not reported under the page's address.
    if (frameInfo && !frameInfo->url.empty()) {
      metadata.frameURL = frameInfo->url;
    } else if (metadata.isMainFrame) {
      metadata.frameURL = url;
    }
    return metadata;
  }
  platform::Async<void> applyContentBoundsUpdatedRequest(std::int64_t x, std::int64_t y, std::int64_t width,
                                                         std::int64_t height) override {
    // Runs only when the coroutine does, which may be after the posting call has returned, so an
    // empty list right after a post proves nothing.
    boundsRequests.push_back({x, y, width, height});
    co_return;
  }
  // Keeps the body as received, letting a test compare it with the one it posted.
  void handleHTMLFullscreenSignal(const CFTypeRef& signalBody) override { fullscreenBodies.push_back(signalBody); }

 private:
  // Joins the indexes with dots so that paths stay distinct: [1,2] gives "1.2" while [12] gives
  // "12".
  static std::string key(const std::vector<std::int64_t>& path) {
    std::string text;
    for (std::size_t index = 0; index < path.size(); ++index) {
      if (index > 0) text += ".";
      text += std::to_string(path[index]);
    }
    return text;
  }
  std::map<std::uint64_t, std::int64_t> byFrame_;
  std::map<std::string, std::int64_t> byURL_;
  // Starts far from 0, the main frame's number, and counts up by one. Expected events name 1000000
  // and 1000001, so both the start and the order of first lookups are fixed by the tests.
  std::int64_t next_ = 1000000;
};

// One host with the handlers attached to it. `host` must stay declared before `handlers`, because
// members are initialized in that order and the handlers are built from it.
struct Fixture {
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  PageSignalHandlers handlers{host};

  // Expects the name to be recognised, so use it only for known signals. The lambda holds its
  // arguments by reference and callers read the state straight afterwards; both rely on onMain
  // finishing the work before it returns.
  void post(const std::string& name, const CFTypeRef& signalBody, std::optional<FrameInfo> frameInfo = std::nullopt) {
    onMain([&]() -> platform::Async<void> {
      EXPECT_TRUE(handlers.handlePageSignal(name, signalBody, frameInfo)) << name;
      co_return;
    });
  }
  void post(const std::string& name, const std::string& signalBody, std::optional<FrameInfo> frameInfo = std::nullopt) {
    post(name, body(signalBody), std::move(frameInfo));
  }
  /// A last event through the host's queue: once it has arrived, every
  /// event made before it has too.
  void sendSentinel() {
    WebContentsEventParams params;
    params.windowId = "sentinel";
    host->events.sendWebContentsEvent("sentinel", params);
  }
};

/// What reached the backend up to the sentinel, each as method and params.
/// `start` messages that arrived earlier are skipped.
std::vector<std::pair<std::string, json::value>> eventsUpToSentinel(WebContentsBackend& backend,
                                                                    std::size_t start = 0) {
  std::vector<std::pair<std::string, json::value>> events;
  // Asks for one more message each round and looks only at the newest, at index `wanted - 1`. With
  // `start` 1 the first round waits for two messages and reads index 1.
  for (std::size_t wanted = start + 1;; ++wanted) {
    json::array received = backend.waitForReceived(wanted);
    // Too few messages means the wait gave up. The failure is recorded here and the events so far
    // are returned, which keeps the loop from running on and the index below from going out of
    // range.
    if (received.size() < wanted) {
      ADD_FAILURE() << "the sentinel never arrived";
      return events;
    }
    const json::object& last = received[wanted - 1].as_object();
    if (last.at("method").as_string() == "webContents:event:sentinel") break;
    events.emplace_back(std::string(last.at("method").as_string()), last.at("params"));
  }
  return events;
}

/// Plays one signal of every kind that sends an event.
void playEverySignal(Fixture& fixture) {
  // A leftover start URL that differs from every URL posted below. It must be gone at the end and
  // must not turn up in any event.
  fixture.host->state.pendingNavigationStartURL = "https://app.test/started";
  fixture.post("tovel-dom-ready", "{}");
  // The first subframe gets routing ID 1000000 and registers path "0". The inner frame that
  // follows needs that entry to find its parent, so these two posts must keep their order.
  fixture.post("tovel-subframe-lifecycle",
               R"({"href":"https://app.test/frame.html","framePath":[0],"parentHref":"https://app.test/page"})",
               frame(7, false, "https://app.test/frame.html"));
  fixture.post("tovel-subframe-lifecycle", R"({"href":"https://app.test/inner.html","framePath":[0,1]})",
               frame(8, false, "https://app.test/inner.html"));
  fixture.post("tovel-page-favicons", R"({"favicons":["https://app.test/a.ico"],"href":"https://app.test/page#x"})");
  fixture.post("tovel-in-page-navigation", R"({"href":"https://app.test/page#two"})",
               frame(1, true, "https://app.test/page"));
  // A size of 0 by 0 is raised to 1 by 1, in the event and in the state alike.
  fixture.post("tovel-preferred-size", R"({"width":0,"height":0})");
  // Covers two adjustments at once: "warn" is sent as "warning" and the line number -3 becomes 0.
  fixture.post("tovel-console-message", R"({"message":"hi","level":"warn","lineNumber":-3})");
  fixture.post("tovel-media-state", R"({"type":"media-started-playing"})");
  fixture.post("tovel-media-state", R"({"type":"media-paused"})");
  fixture.post("tovel-media-state", R"({"type":"audio-state-changed","audible":false})");
  // The same colour twice gives one event, as the second equals the last one published. The empty
  // body then counts as a change to no colour and gives a second event without a "color" member.
  fixture.post("tovel-theme-color", R"({"color":"#123456"})");
  fixture.post("tovel-theme-color", R"({"color":"#123456"})");
  fixture.post("tovel-theme-color", R"({})");
  // The repeat is dropped because the URL equals the last one published, so one event results.
  fixture.post("tovel-target-url", R"({"url":"https://x.test/"})");
  fixture.post("tovel-target-url", R"({"url":"https://x.test/"})");
  fixture.post("tovel-cursor-changed", R"({"type":"pointer"})");
  // The body claims a page URL of its own. The event must carry the real page URL instead, while
  // the frame URL given in the body is kept.
  fixture.post("tovel-context-menu", R"({"x":1,"pageURL":"https://spoof.test/","frameURL":"https://mine.test/"})",
               frame(1, true, "https://app.test/page"));
  // Set by hand so that the first heartbeat has an unresponsive state to end. It clears the flag
  // and sends "responsive"; the second finds the flag clear and sends nothing.
  fixture.host->state.didPublishUnresponsiveNotification = true;
  fixture.post("tovel-responsiveness-heartbeat", R"({})");
  fixture.post("tovel-responsiveness-heartbeat", R"({})");
  fixture.post("tovel-preload-error", R"({"preloadPath":"/app/preload.js","name":"TypeError","message":"m"})");
  // Sends no event. The name is stored under its URL with the surrounding spaces intact, as "
  // f.zip ".
  fixture.post("tovel-download-action", R"({"url":"https://app.test/f.zip","suggestedFilename":" f.zip "})");
}

TEST(PageSignalHandlers, SignalsOfACustomWindowReachTheBackendAsEventsInOrder) {
  WebContentsBackend backend;
  Fixture fixture;
  playEverySignal(fixture);
  fixture.sendSentinel();

  // Members shared by each expected event, spliced in after the opening brace; the pieces that
  // follow must therefore begin with a comma.
  const std::string base = R"("windowId":"win-1","osProcessId":4242)";
  // The order is part of the check. One subframe signal yields two events, did-frame-navigate and
  // then did-frame-finish-load, and one in-page navigation yields did-start-navigation and then
  // did-navigate-in-page. Signals that repeat a value, and the download action, have no row.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"dom-ready", R"({)" + base + R"(,"url":"https://app.test/page","isMainFrame":true})"},
      {"did-frame-navigate", R"({)" + base +
                                 R"(,"url":"https://app.test/frame.html","isMainFrame":false,"httpResponseCode":-1,
                                    "httpStatusText":"","frameRoutingId":1000000})"},
      {"did-frame-finish-load",
       R"({)" + base + R"(,"url":"https://app.test/frame.html","isMainFrame":false,"frameRoutingId":1000000})"},
      {"did-frame-navigate", R"({)" + base +
                                 R"(,"url":"https://app.test/inner.html","isMainFrame":false,"httpResponseCode":-1,
                                    "httpStatusText":"","frameRoutingId":1000001,"parentFrameProcessId":4242,
                                    "parentFrameRoutingId":1000000})"},
      {"did-frame-finish-load", R"({)" + base +
                                    R"(,"url":"https://app.test/inner.html","isMainFrame":false,
                                       "frameRoutingId":1000001,"parentFrameProcessId":4242,
                                       "parentFrameRoutingId":1000000})"},
      {"page-favicon-updated",
       R"({)" + base + R"(,"url":"https://app.test/page#x","isMainFrame":true,"favicons":["https://app.test/a.ico"]})"},
      {"did-start-navigation",
       R"({)" + base + R"(,"url":"https://app.test/page#two","isMainFrame":true,"isSameDocument":true,"frameRoutingId":0})"},
      {"did-navigate-in-page",
       R"({)" + base + R"(,"url":"https://app.test/page#two","isMainFrame":true,"frameRoutingId":0})"},
      {"preferred-size-changed", R"({)" + base + R"(,"isMainFrame":true,"preferredSize":{"width":1,"height":1}})"},
      {"console-message", R"({)" + base +
                              R"(,"isMainFrame":true,"level":"warning","message":"hi","lineNumber":0,
                                 "sourceId":"https://app.test/page"})"},
      {"media-started-playing", R"({)" + base + R"(,"isMainFrame":true})"},
      {"media-paused", R"({)" + base + R"(,"isMainFrame":true})"},
      {"audio-state-changed", R"({)" + base + R"(,"isMainFrame":true,"audible":false})"},
      {"did-change-theme-color", R"({)" + base + R"(,"isMainFrame":true,"color":"#123456"})"},
      {"did-change-theme-color", R"({)" + base + R"(,"isMainFrame":true})"},
      {"update-target-url", R"({)" + base + R"(,"url":"https://x.test/","isMainFrame":true})"},
      {"cursor-changed", R"({)" + base + R"(,"isMainFrame":true,"cursorType":"pointer"})"},
      {"context-menu", R"({)" + base + R"(,"isMainFrame":true})"},
      {"responsive", R"({)" + base + R"(,"url":"https://app.test/page","isMainFrame":true})"},
      {"preload-error", R"({)" + base +
                            R"(,"isMainFrame":true,"preloadPath":"/app/preload.js","errorName":"TypeError",
                               "errorMessage":"m"})"},
  };
  auto events = eventsUpToSentinel(backend);
  // Must be an ASSERT, since the loop below indexes both lists with the same counter.
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t index = 0; index < expected.size(); ++index) {
    EXPECT_EQ(events[index].first, "webContents:event:" + expected[index].first) << index;
    json::value params = events[index].second;
    // The menu travels as JSON text inside a string. Parsing it compares the members by value
    // whatever their order, and it is then erased so that the remaining parameters can be compared
    // like those of the other events.
    if (expected[index].first == "context-menu") {
      const json::value menu = json::parse(params.as_object().at("contextMenuJSON").as_string());
      EXPECT_EQ(menu, json::parse(R"({"x":1,"pageURL":"https://app.test/page","frameURL":"https://mine.test/",
                                       "isMainFrame":true,"frameProcessId":4242,"frameRoutingId":0})"));
      params.as_object().erase("contextMenuJSON");
    }
    EXPECT_EQ(params, json::parse(expected[index].second)) << expected[index].first;
  }

  const PageSignalState& state = fixture.host->state;
  EXPECT_EQ(state.pendingNavigationStartURL, std::nullopt);
  EXPECT_EQ(state.latestPreferredSize, (WebContentsPreferredSize{1, 1}));
  // Empty because the last theme-color signal had no colour, not because none was published.
  EXPECT_EQ(state.lastPublishedThemeColor, std::nullopt);
  EXPECT_EQ(state.lastPublishedTargetURL, "https://x.test/");
  EXPECT_FALSE(state.didPublishUnresponsiveNotification);
  EXPECT_TRUE(state.lastResponsivenessHeartbeatAt.has_value());
  EXPECT_EQ(state.pendingDownloadSuggestedFilenames,
            (std::unordered_map<std::string, std::string>{{"https://app.test/f.zip", " f.zip "}}));
  // Two paths are registered, and the numbers match the routing IDs in the events above.
  EXPECT_EQ(fixture.host->routingIdsByPath, (std::map<std::string, std::int64_t>{{"0", 1000000}, {"0.1", 1000001}}));
}

// State kept for the window itself must be updated even where no event may go out, so the same
// signals are played and both sides are checked.
TEST(PageSignalHandlers, BuiltInWebViewsKeepTheirStateButSendNoEvents) {
  WebContentsBackend backend;
  for (const std::string identifier : {"main", "aiAgent"}) {
    // The backend outlives both rounds. In the second it already holds the first round's sentinel,
    // and without skipping it the search would stop there and miss any event sent since.
    const std::size_t earlier = backend.received().size();
    Fixture fixture;
    fixture.host->identifier = identifier;
    fixture.host->custom = false;
    playEverySignal(fixture);
    fixture.sendSentinel();
    EXPECT_TRUE(eventsUpToSentinel(backend, earlier).empty()) << identifier;
    const PageSignalState& state = fixture.host->state;
    EXPECT_EQ(state.latestPreferredSize, (WebContentsPreferredSize{1, 1})) << identifier;
    EXPECT_EQ(state.lastPublishedTargetURL, "https://x.test/") << identifier;
    EXPECT_EQ(state.pendingDownloadSuggestedFilenames.size(), 1u) << identifier;
    // The heartbeat is only watched for custom windows.
    EXPECT_TRUE(state.didPublishUnresponsiveNotification) << identifier;
    EXPECT_FALSE(state.lastResponsivenessHeartbeatAt.has_value()) << identifier;
    EXPECT_EQ(fixture.host->routingIdsByPath.size(), 2u) << identifier;
  }
}

// Each row picks a window, a signal and a page state. A custom window and the agent window wait
// for the visual signal, the built-in main window for the main renderer signal. Being custom is
// decided before the identifier, so a custom window named "main" still follows the visual signal.
TEST(PageSignalHandlers, ReadinessIsPublishedOnceForTheRightSignalOfTheCurrentPage) {
  struct Case {
    std::string name;
    std::string identifier;
    bool custom;
    std::string signal;
    std::string signalBody;
    // When false, the signal is still remembered in its flag but nothing is published yet, as the
    // "navigation not finished yet" row shows.
    bool navigationFinished;
    int publications;
    // Whether the flag belonging to the posted signal is set, even if publication has to wait.
    bool flagged;
    bool staleLog;
  };
  // Only an href that is a string and differs from the current page makes a signal stale. A
  // missing href, the number 42 or a body that is no object all count as the current page.
  const std::vector<Case> cases = {
      {"custom window, visual signal", "win-1", true, "tovel-webview-ready", R"({"href":"https://app.test/page"})",
       true, 1, true, false},
      {"agent window, visual signal", "aiAgent", false, "tovel-webview-ready", "{}", true, 1, true, false},
      {"main window, main renderer signal", "main", false, "tovel-main-renderer-ready", "{}", true, 1, true, false},
      {"a custom window named main waits for content", "main", true, "tovel-webview-ready", "{}", true, 1, true,
       false},
      {"main window ignores the visual signal", "main", false, "tovel-webview-ready", "{}", true, 0, false, false},
      {"agent window ignores the main renderer signal", "aiAgent", false, "tovel-main-renderer-ready", "{}", true,
       0, false, false},
      {"navigation not finished yet", "win-1", true, "tovel-webview-ready", "{}", false, 0, true, false},
      {"signal of an earlier page", "win-1", true, "tovel-webview-ready", R"({"href":"https://app.test/old"})",
       true, 0, false, true},
      {"stale main renderer signal", "main", false, "tovel-main-renderer-ready",
       R"({"href":"https://app.test/old"})", true, 0, false, true},
      {"href of another type", "win-1", true, "tovel-webview-ready", R"({"href":42})", true, 1, true, false},
      {"body that is no object", "win-1", true, "tovel-webview-ready", R"("ready")", true, 1, true, false},
  };
  for (const auto& testCase : cases) {
    // A fresh capture per row keeps the log counts of one case out of the next.
    pelmora::testing::LogCapture logs;
    Fixture fixture;
    fixture.host->identifier = testCase.identifier;
    fixture.host->custom = testCase.custom;
    fixture.host->state.didFinishCurrentNavigation = testCase.navigationFinished;
    // Posted twice on purpose: an accepted signal must still publish once, while a stale one is
    // logged each time, hence the 2u below.
    fixture.post(testCase.signal, testCase.signalBody);
    fixture.post(testCase.signal, testCase.signalBody);
    EXPECT_EQ(fixture.host->readyPublications, testCase.publications) << testCase.name;
    const bool flagged = testCase.signal == "tovel-webview-ready" ? fixture.host->state.didReceiveVisualReadySignal
                                                                   : fixture.host->state.didReceiveMainRendererReadySignal;
    EXPECT_EQ(flagged, testCase.flagged) << testCase.name;
    const std::string stale = testCase.signal == "tovel-webview-ready"
                                  ? "Ignoring stale visual readiness signal for " + testCase.identifier
                                  : "Ignoring stale main renderer readiness signal for " + testCase.identifier;
    EXPECT_EQ(logs.count(platform::OSLogType::debug, stale), testCase.staleLog ? 2u : 0u) << testCase.name;
  }
}

// All bad bodies go through one fixture, so a single one that slips through shows up in the final
// checks. The state is compared with its untouched values at the end.
TEST(PageSignalHandlers, BodiesOfTheWrongShapeAreIgnoredWithoutEventsOrStateChanges) {
  WebContentsBackend backend;
  Fixture fixture;
  const auto nan = platform::CFNumber::create(std::nan(""));
  const auto infinity = platform::CFNumber::create(std::numeric_limits<double>::infinity());
  // One bad member rejects the whole signal: a favicon list with a number in it sends nothing, and
  // bounds without a height request nothing. A boolean is no number, 1e300 is finite but beyond 64
  // bits, and a file name made only of whitespace, the no-break space included, is refused.
  const std::vector<std::pair<std::string, CFTypeRef>> signals = {
      {"tovel-dom-ready", body(R"(["https://app.test/"])")},
      {"tovel-dom-ready", body(R"("https://app.test/")")},
      {"tovel-dom-ready", nullptr},
      {"tovel-page-favicons", body(R"({"favicons":"https://app.test/a.ico"})")},
      {"tovel-page-favicons", body(R"({"favicons":["https://app.test/a.ico",3]})")},
      {"tovel-subframe-lifecycle", body("7")},
      {"tovel-in-page-navigation", body("null")},
      {"tovel-content-bounds-updated", body(R"({"x":1,"y":2,"width":3})")},
      {"tovel-content-bounds-updated", numberBody("x", nan, R"({"y":2,"width":3,"height":4})")},
      {"tovel-content-bounds-updated", numberBody("x", infinity, R"({"y":2,"width":3,"height":4})")},
      {"tovel-content-bounds-updated", body(R"({"x":"1","y":2,"width":3,"height":4})")},
      {"tovel-preferred-size", numberBody("width", platform::CFNumber::create(1e300), R"({"height":4})")},
      {"tovel-preferred-size", body(R"({"width":true,"height":4})")},
      {"tovel-console-message", body(R"({"message":3,"level":"error"})")},
      {"tovel-media-state", body(R"({"type":"audio-state-changed"})")},
      {"tovel-media-state", body(R"({"type":"audio-state-changed","audible":"yes"})")},
      {"tovel-media-state", body(R"({"type":"volume"})")},
      {"tovel-theme-color", body(R"([])")},
      {"tovel-target-url", body(R"({"url":null})")},
      {"tovel-cursor-changed", body(R"({"type":5})")},
      {"tovel-context-menu", body(R"("menu")")},
      {"tovel-context-menu", numberBody("x", nan)},
      {"tovel-download-action", body(R"({"url":"","suggestedFilename":"a"})")},
      {"tovel-download-action", body(R"({"url":"https://a.test/f","suggestedFilename":" \n\t\u00a0"})")},
      {"tovel-download-action", body(R"({"url":"https://a.test/f","suggestedFilename":9})")},
      {"tovel-responsiveness-heartbeat", body("[]")},
      {"tovel-preload-error", body(R"({"name":"E","message":"m"})")},
  };
  // Preset so that a heartbeat wrongly accepted with an array body would clear it and be noticed.
  fixture.host->state.didPublishUnresponsiveNotification = true;
  for (const auto& [name, signalBody] : signals) {
    fixture.post(name, signalBody, frame(9, false, "https://app.test/f.html"));
  }
  fixture.sendSentinel();
  EXPECT_TRUE(eventsUpToSentinel(backend).empty());
  // Bounds requests are applied in later tasks, so the main thread gets a turn first; otherwise
  // the emptiness check could pass merely because a task had not run yet.
  testing::runMainUntil([] { return true; });
  EXPECT_TRUE(fixture.host->boundsRequests.empty());
  const PageSignalState& state = fixture.host->state;
  EXPECT_FALSE(state.latestPreferredSize.has_value());
  EXPECT_FALSE(state.lastPublishedThemeColor.has_value());
  EXPECT_FALSE(state.lastPublishedTargetURL.has_value());
  EXPECT_TRUE(state.pendingDownloadSuggestedFilenames.empty());
  EXPECT_TRUE(state.didPublishUnresponsiveNotification);
  EXPECT_TRUE(fixture.host->routingIdsByPath.empty());
}

TEST(PageSignalHandlers, NumbersCountOnlyWhenFiniteAndWithinSixtyFourBits) {
  struct Case {
    CFTypeRef x;
    // Empty means that the whole bounds request is dropped, not that x is replaced by some other
    // value.
    std::optional<std::int64_t> expected;
  };
  // Fractions are cut towards zero, so 1.9 gives 1, -1.9 gives -1 and -0.5 gives 0. The limits are
  // uneven: -2^63 fits, while 2^63 is one more than the largest value. The largest 64-bit integer
  // must be read as an integer, because as a double it would round up to 2^63 and be refused.
  const std::vector<Case> cases = {
      {platform::CFNumber::create(1.9), 1},
      {platform::CFNumber::create(-1.9), -1},
      {platform::CFNumber::create(-0.5), 0},
      {platform::CFNumber::create(9.2e18), 9200000000000000000},
      {platform::CFNumber::create(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min()},
      {platform::CFNumber::create(9223372036854775808.0), std::nullopt},
      {platform::CFNumber::create(std::numeric_limits<std::int64_t>::max()), std::numeric_limits<std::int64_t>::max()},
      {platform::CFNumber::create(std::numeric_limits<std::uint64_t>::max()), std::nullopt},
      {platform::CFNumber::create(std::nan("")), std::nullopt},
      {platform::CFNumber::create(-std::numeric_limits<double>::infinity()), std::nullopt},
      {platform::CFBoolean::get(true), std::nullopt},
  };
  for (const auto& testCase : cases) {
    Fixture fixture;
    auto signalBody = std::static_pointer_cast<platform::CFDictionary>(body(R"({"y":-4,"width":0,"height":-9})"));
    signalBody->set("x", testCase.x);
    fixture.post("tovel-content-bounds-updated", signalBody);
    // For an accepted number this waits until the request has arrived. For a refused one the
    // condition holds at once, as there is nothing to wait for.
    testing::runMainUntil([&] { return !testCase.expected || !fixture.host->boundsRequests.empty(); });
    if (!testCase.expected) {
      EXPECT_TRUE(fixture.host->boundsRequests.empty()) << testCase.x->description();
      continue;
    }
    ASSERT_EQ(fixture.host->boundsRequests.size(), 1u) << testCase.x->description();
    // The negative y is passed on unchanged, while the width 0 and the height -9 are both raised
    // to 1.
    EXPECT_EQ(fixture.host->boundsRequests[0], (std::array<std::int64_t, 4>{*testCase.expected, -4, 1, 1}))
        << testCase.x->description();
  }
}

TEST(PageSignalHandlers, SubframeSignalsOfTheMainFrameOrOfABlankFrameRegisterNothing) {
  WebContentsBackend backend;
  Fixture fixture;
  fixture.post("tovel-subframe-lifecycle", R"({"href":"https://app.test/x.html","framePath":[0]})",
               frame(1, true, "https://app.test/page"));
  // With no frame information the signal counts as coming from the main frame, so it is ignored
  // like the one before.
  fixture.post("tovel-subframe-lifecycle", R"({"href":"https://app.test/x.html","framePath":[0]})");
  // Blank is judged from the frame's own URL here, as the body has no href. In the next signal the
  // href is blank and outweighs the frame's real URL.
  fixture.post("tovel-subframe-lifecycle", R"({"framePath":[0]})", frame(5, false, "about:blank"));
  fixture.post("tovel-subframe-lifecycle", R"({"href":"about:blank","framePath":[1]})",
               frame(6, false, "https://app.test/y.html"));
  // A bad path leaves the path out but the frame is still reported.
  fixture.post("tovel-subframe-lifecycle", R"({"framePath":[0,-1]})", frame(7, false, "https://app.test/z.html"));
  fixture.sendSentinel();
  const auto events = eventsUpToSentinel(backend);
  // Two events from the one accepted signal: navigate and finish-load of frame 7.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "webContents:event:did-frame-navigate");
  EXPECT_EQ(events[0].second.at("url"), json::value("https://app.test/z.html"));
  // Still the first number of the table, which shows that the four ignored signals did not even
  // ask for a routing ID.
  EXPECT_EQ(events[0].second.at("frameRoutingId"), json::value(1000000));
  EXPECT_TRUE(fixture.host->routingIdsByPath.empty());
}

// The bound keeps pages from growing the table without end. Which older entry has to go is left
// open, since the table is an unordered map; only the newest is checked.
TEST(PageSignalHandlers, TheDownloadTableKeepsAtMostSixtyFourAndNeverDropsTheNewest) {
  Fixture fixture;
  // Indexes 0 to 64 make 65 distinct URLs, one more than fits, so the last insertion forces
  // exactly one entry out.
  for (int index = 0; index < 65; ++index) {
    fixture.post("tovel-download-action", R"({"url":"https://a.test/)" + std::to_string(index) +
                                              R"(","suggestedFilename":"f)" + std::to_string(index) + R"("})");
  }
  const auto& table = fixture.host->state.pendingDownloadSuggestedFilenames;
  EXPECT_EQ(table.size(), 64u);
  EXPECT_EQ(table.at("https://a.test/64"), "f64");
  // The URL is already present, so its name is replaced in place and no other entry has to make
  // room.
  fixture.post("tovel-download-action", R"({"url":"https://a.test/64","suggestedFilename":"again"})");
  EXPECT_EQ(table.size(), 64u);
  EXPECT_EQ(table.at("https://a.test/64"), "again");
}

TEST(PageSignalHandlers, OtherNamesAreNotSignalsAndFullScreenGoesToTheHost) {
  Fixture fixture;
  const CFTypeRef fullscreen = body(R"({"fullscreen":true,"href":"https://app.test/page"})");
  fixture.post("tovel-html-fullscreen", fullscreen);
  ASSERT_EQ(fixture.host->fullscreenBodies.size(), 1u);
  // Compares the pointers, so the host must receive the very object that was posted.
  EXPECT_EQ(fixture.host->fullscreenBodies[0], fullscreen);
  onMain([&]() -> platform::Async<void> {
    // The trailing space is deliberate: names must match exactly, and an unknown one is reported
    // by returning false.
    EXPECT_FALSE(fixture.handlers.handlePageSignal("tovel-dom-ready ", body("{}"), std::nullopt));
    EXPECT_FALSE(fixture.handlers.handlePageSignal("pelmora", body("{}"), std::nullopt));
    co_return;
  });
  // Pins the two ends of the name list, so reordering it there needs a change here.
  EXPECT_EQ(PageSignalHandlers::signalNames().front(), "tovel-dom-ready");
  EXPECT_EQ(PageSignalHandlers::signalNames().back(), "tovel-main-renderer-ready");
}

// The handlers must not keep their host alive, and must still recognise each signal name once it
// has gone: they return true and do nothing.
TEST(PageSignalHandlers, SignalsAfterTheOwnerIsGoneAreDropped) {
  Fixture fixture;
  std::weak_ptr<FakeHost> weakHost = fixture.host;
  // A content-bounds request whose owner goes before its task runs.
  onMain([&]() -> platform::Async<void> {
    fixture.handlers.handleContentBoundsUpdatedSignal(body(R"({"x":1,"y":2,"width":3,"height":4})"));
    // Drops the last owner in the same uninterrupted main-thread block, so the task just queued
    // cannot run before the host is gone.
    fixture.host.reset();
    co_return;
  });
  // Holds only if neither the handlers nor the waiting task own the host.
  EXPECT_TRUE(weakHost.expired());
  for (const auto name : PageSignalHandlers::signalNames()) {
    onMain([&]() -> platform::Async<void> {
      // One body carries members for several signals at once, so that many handlers get past their
      // shape checks and reach the point where they need the host.
      EXPECT_TRUE(fixture.handlers.handlePageSignal(name, body(R"({"href":"https://app.test/page","x":1,"y":1,
          "width":1,"height":1,"url":"u","type":"pointer","message":"m","preloadPath":"p"})"),
                                                    frame(3, false, "https://app.test/f.html")));
      co_return;
    });
  }
  // Lets the waiting bounds task run while the fixture still exists; it has to notice that its
  // host is gone.
  testing::runMainUntil([] { return true; });
}

TEST(PageSignalHandlers, WithoutABackendEventsAreDroppedByTheConnection) {
  testing::EarlierWebContentsEventsSent earlier;  // their warnings are not this test's
  pelmora::testing::LogCapture logs;
  // Disconnects before anything is posted, so both events meet a closed connection.
  onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
  Fixture fixture;
  fixture.post("tovel-dom-ready", "{}");
  fixture.post("tovel-cursor-changed", R"({"type":"text"})");
  // The warnings may come after the posts have returned, so wait for one per event before
  // counting.
  testing::runMainUntil([&] { return logs.count(platform::OSLogType::default_, "Cannot send event - not connected") == 2; });
  EXPECT_EQ(logs.count(platform::OSLogType::default_, "Cannot send event - not connected"), 2u);
}

// The page's "warn", "log" and "trace" become "warning", "info" and "debug". Matching is
// case-sensitive, so "ERROR" falls back to "debug", as does a missing level.
TEST(PageConsoleLevel, MapsThePagesLevelsToTheBackends) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"debug", "debug"}, {"info", "info"},   {"warning", "warning"}, {"error", "error"}, {"warn", "warning"},
      {"log", "info"},    {"trace", "debug"}, {"ERROR", "debug"},     {"", "debug"},      {std::nullopt, "debug"},
  };
  for (const auto& [level, expected] : cases) EXPECT_EQ(pageConsoleLevel(level), expected) << level.value_or("none");
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel

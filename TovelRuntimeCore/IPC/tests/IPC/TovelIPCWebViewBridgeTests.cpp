/*
 * Tests the bridge between page frames and the backend: which frame owns a client id, how page
 * requests are forwarded and how backend messages find their frame. The fixture connects a client
 * to a pipe, whose lines show what was sent, and opens a headless page, whose recorded script
 * calls show what was delivered. Its helpers wait for asynchronous bridge calls to finish, so
 * steps take effect in the order written. Requests travel under an id of the form
 * "client:request", which the answer tests use to lead a reply back. Log counts cover paths with
 * little else to observe.
 */
#include "TovelRuntimeCore/IPC/TovelIPCWebViewBridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "Backend/BackendTestSupport.hpp"
#include "TovelIPCWebViewBridgeTestSupport.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using testing::Delivery;
using testing::deliveries;
using testing::onMain;
using testing::PipeBackend;
using testing::TestPage;
using Bridge = TovelIPCWebViewBridge;

constexpr auto infoType = platform::OSLogType::info;
// Warnings are looked up under the platform's default log type, so a count taken with infoType
// would miss them.
constexpr auto warningType = platform::OSLogType::default_;
constexpr auto errorType = platform::OSLogType::error;
constexpr const char* refusalLine = "[TovelIPCBridge] IPC client id belongs to another frame";

/// A bridge with tracing on, forwarding to a pipe that stands in for the
/// backend, and a page of "https://app.test".
class BridgeTest : public ::testing::Test {
 protected:
  // The client has to be connected before a test forwards anything, or the bridge answers the page
  // with an error instead of writing to the pipe.
  void SetUp() override {
    onMain([this]() -> platform::Async<void> { co_await client->connect(backend.stdinHandle()); });
  }
  void TearDown() override {
    // The copied pointer keeps the client alive until the disconnect has finished.
    auto connection = client;
    onMain([connection]() -> platform::Async<void> { co_await connection->disconnect(); });
  }

  /// Forwards a page message from `frame` (none: the main frame) of `page`.
  bool forward(const TestPage& page, const std::string& clientId, const std::string& message,
               std::optional<platform::FrameInfo> frame = std::nullopt, const json::object* metadata = nullptr) {
    const platform::SecurityOrigin origin = frame ? frame->securityOrigin : page.mainFrame().securityOrigin;
    // Key 0 means the main frame; a subframe goes by its frame id. The bridge tells owners apart
    // by this key together with the web view, so both helpers must build it alike.
    const std::int64_t frameKey = frame ? static_cast<std::int64_t>(frame->frameID) : 0;
    return onMain([&]() -> platform::Async<bool> {
      // The window is fixed to "main", so a client first seen through a message is reported with
      // that window id.
      co_return co_await bridge->forwardMessage(clientId, "main", message, page.view, metadata, frame, frameKey, origin);
    });
  }
  // Registers a client by the same frame key rule as forward. False means that another frame holds
  // the id.
  bool connect(const TestPage& page, const std::string& clientId, const std::optional<std::string>& windowId,
               std::optional<platform::FrameInfo> frame = std::nullopt) {
    const platform::SecurityOrigin origin = frame ? frame->securityOrigin : page.mainFrame().securityOrigin;
    const std::int64_t frameKey = frame ? static_cast<std::int64_t>(frame->frameID) : 0;
    return bridge->registerWebView(page.view, clientId, windowId, frame, frameKey, origin);
  }
  void route(const std::string& message) {
    onMain([&]() -> platform::Async<void> { co_await bridge->handleBackendMessageData(message); });
  }
  // Sorted, so that tests don't depend on the order of the registrations. Taking the snapshot also
  // purges clients whose web view is gone, so this is more than a read.
  std::vector<std::string> registered() {
    std::vector<std::string> ids;
    for (const auto& registration : bridge->currentWebViewRegistrations().first) ids.push_back(registration.clientId);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // Members are built in this order and destroyed in reverse. The log capture therefore spans the
  // life of the bridge, and the client exists before the bridge that is made with it.
  pelmora::testing::LogCapture logs;
  PipeBackend backend;
  std::shared_ptr<TovelStdioClient> client = TovelStdioClient::make("bridge-test");
  // Tracing is on because many checks count the "[IPCTrace]" lines.
  std::unique_ptr<Bridge> bridge = Bridge::make({.traceEnabled = true, .perfTraceEnabled = false}, client);
  TestPage page = TestPage::open("https://app.test");
};

// Registrations.

TEST_F(BridgeTest, ClientsAreReplacedPerFrameAndPurgedWithTheirWebView) {
  const platform::FrameInfo sub = page.addSubframe("https://app.test/sub");
  ASSERT_TRUE(connect(page, "c1", "main"));
  const auto first = bridge->registrationIndex("c1");
  ASSERT_TRUE(connect(page, "c1", "main"));
  // Connecting again from the same frame renews the registration under a higher index, yet the log
  // line for a new client is written just once.
  EXPECT_GT(bridge->registrationIndex("c1"), first);
  EXPECT_EQ(logs.count(infoType, "[TovelIPCBridge] Registered webView with new clientId: c1 (total: 1)"), 1u);

  // Another client for the same frame displaces c1 with its window id and
  // pending requests; a subframe's client stays beside it.
  ASSERT_TRUE(forward(page, "c1", R"({"id":1,"method":"m"})"));
  EXPECT_EQ(bridge->pendingRequests().size(), 1u);
  ASSERT_TRUE(connect(page, "c2", "main"));
  ASSERT_TRUE(connect(page, "sub", std::nullopt, sub));
  EXPECT_FALSE(bridge->hasRegistration("c1"));
  EXPECT_FALSE(bridge->windowId("c1"));
  EXPECT_TRUE(bridge->pendingRequests().empty());
  // Only c1 was displaced. The subframe shares the web view but not the frame, so its registration
  // causes no second line.
  EXPECT_EQ(logs.count(infoType, "[IPCTrace] Removed stale clientId for same webView"), 1u);
  EXPECT_EQ(registered(), (std::vector<std::string>{"c2", "sub"}));

  // Without a window id a client keeps its earlier one.
  ASSERT_TRUE(connect(page, "sub", "main", sub));
  ASSERT_TRUE(connect(page, "sub", std::nullopt, sub));
  EXPECT_EQ(bridge->windowId("sub"), "main");

  // Once the web view is gone, the next snapshot purges its clients.
  TestPage other = TestPage::open("https://app.test");
  ASSERT_TRUE(connect(other, "o1", "w2"));
  ASSERT_TRUE(forward(other, "o1", R"({"id":"r","method":"m"})"));
  other.close();
  // The two live clients are c2 and sub; the purged one is o1, whose window id and request "r"
  // must go with it.
  const auto [live, purged] = bridge->currentWebViewRegistrations();
  EXPECT_EQ(live.size(), 2u);
  EXPECT_EQ(purged, 1u);
  EXPECT_FALSE(bridge->hasRegistration("o1"));
  EXPECT_FALSE(bridge->windowId("o1"));
  EXPECT_TRUE(bridge->pendingRequests().empty());
  EXPECT_EQ(logs.count(infoType, "[TovelIPCBridge] Skipping stale clientId (webView deallocated): o1"), 1u);
}

TEST_F(BridgeTest, AClientIdBelongsToTheFrameThatRegisteredIt) {
  ASSERT_TRUE(connect(page, "c1", "main"));
  ASSERT_TRUE(forward(page, "c1", R"({"id":7,"method":"m"})"));
  const platform::FrameInfo foreign = page.addSubframe("https://other.test/ad");
  // The last argument makes the frame sandboxed. Its address has the owner's host, so a check of
  // the address alone would not tell the two apart.
  const platform::FrameInfo sandboxed = page.driver->addSubframe(page.mainFrame().frameID, "https://app.test/s", true);
  const platform::FrameInfo sameOrigin = page.addSubframe("https://app.test/frame");
  TestPage second = TestPage::open("https://app.test");
  const platform::WebView& mainView = *page.view;

  // Connect, message and disconnect from any other frame are refused, be it
  // of another origin, sandboxed, of the owner's origin or in another web
  // view; the owner keeps its registration and pending request, and nothing
  // is sent.
  EXPECT_FALSE(connect(page, "c1", "evil", foreign));
  EXPECT_FALSE(connect(page, "c1", "evil", sandboxed));
  EXPECT_FALSE(connect(page, "c1", "evil", sameOrigin));
  EXPECT_FALSE(connect(second, "c1", "w2"));
  EXPECT_FALSE(forward(page, "c1", R"({"id":8,"method":"steal"})", foreign));
  EXPECT_FALSE(bridge->unregisterClient("c1", mainView, static_cast<std::int64_t>(foreign.frameID),
                                        foreign.securityOrigin));
  EXPECT_FALSE(bridge->unregisterClient("c1", *second.view, 0, second.mainFrame().securityOrigin));
  // Seven refusals: four connects, one message and two disconnects.
  EXPECT_EQ(logs.count(warningType, refusalLine), 7u);
  EXPECT_EQ(bridge->windowId("c1"), "main");
  EXPECT_EQ(bridge->pendingRequests().size(), 1u);
  // The single line is the owner's request 7; a refused message that still got through would have
  // added a second.
  EXPECT_EQ(backend.sink.waitForLines(1).size(), 1u);
  EXPECT_EQ(registered(), std::vector<std::string>{"c1"});
  EXPECT_TRUE(deliveries(page).empty());

  // The refusal of a message answers the inner request; without an inner id
  // the page call itself is answered.
  EXPECT_EQ(json::parse(*Bridge::messageRefusal(R"({"id":8,"method":"steal"})", Bridge::clientIdRefusal)),
            json::parse(R"({"jsonrpc":"2.0","id":"8","error":{"code":-32603,"message":"IPC client id belongs to another frame"}})"));
  // With no id to answer, or with text that is no JSON at all, no refusal message is made. In the
  // case above the number 8 comes back as the string "8".
  EXPECT_FALSE(Bridge::messageRefusal(R"({"method":"steal"})", Bridge::clientIdRefusal));
  EXPECT_FALSE(Bridge::messageRefusal("not json", Bridge::clientIdRefusal));

  // The owning frame, navigated to another origin, connects again with its
  // id: its registration is renewed under the new origin, which refusals
  // now name as the owner's.
  platform::SecurityOrigin moved;
  moved.protocol = "https";
  moved.host = "moved.test";
  const auto before = bridge->registrationIndex("c1");
  // Same web view and same frame key 0, only the origin differs: this is the owner after a
  // navigation, not a rival. The higher index shows the renewal, and the pending request must
  // survive it.
  ASSERT_TRUE(bridge->registerWebView(page.view, "c1", "main", std::nullopt, 0, moved));
  EXPECT_GT(bridge->registrationIndex("c1"), before);
  EXPECT_EQ(bridge->pendingRequests().size(), 1u);
  EXPECT_FALSE(connect(page, "c1", "evil", sameOrigin));
  ASSERT_EQ(logs.count(warningType, refusalLine), 8u);
  // Takes the latest log text, so nothing that logs may come between the refused connect and this
  // line.
  const std::string refusal = logs.texts().back();
  EXPECT_NE(refusal.find("ownerOrigin: https://moved.test"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("callerOrigin: https://app.test"), std::string::npos) << refusal;
  // The owner disconnects under its new origin, and request 7, kept all along, goes with it.
  EXPECT_TRUE(bridge->unregisterClient("c1", mainView, 0, moved));
  EXPECT_TRUE(bridge->pendingRequests().empty());

  // A subframe owns its id the same way, across its own navigations.
  ASSERT_TRUE(connect(page, "s1", std::nullopt, foreign));
  platform::FrameInfo foreignMoved = foreign;
  // The copy keeps the frame id and changes only the origin, so it still counts as the owner. The
  // same-origin frame below has another id and is refused.
  foreignMoved.securityOrigin = moved;
  EXPECT_TRUE(connect(page, "s1", std::nullopt, foreignMoved));
  EXPECT_FALSE(connect(page, "s1", std::nullopt, sameOrigin));

  // A client whose web view is gone is owned by nobody.
  ASSERT_TRUE(connect(second, "c2", "w2"));
  ASSERT_TRUE(forward(second, "c2", R"({"id":9,"method":"m"})"));
  second.close();
  // The takeover succeeds without the old owner disconnecting first, since its web view no longer
  // exists. Request 9 must not outlive the client.
  EXPECT_TRUE(connect(page, "c2", "evil", sameOrigin));
  EXPECT_TRUE(bridge->unregisterClient("c2", mainView, static_cast<std::int64_t>(sameOrigin.frameID),
                                       sameOrigin.securityOrigin));
  EXPECT_TRUE(bridge->pendingRequests().empty());
  // An id that nobody holds can be unregistered by any frame: the answer is true and no refusal is
  // logged.
  EXPECT_TRUE(bridge->unregisterClient("unknown", mainView, 0, foreign.securityOrigin));
  // The ninth refusal is the one for s1. Neither taking over c2 nor removing the unknown id added
  // another.
  EXPECT_EQ(logs.count(warningType, refusalLine), 9u);
}

TEST_F(BridgeTest, SelectionTakesTheClientElseTheMainFramesOfTheWindow) {
  const platform::FrameInfo sub = page.addSubframe("https://app.test/sub");
  TestPage second = TestPage::open("https://app.test");
  ASSERT_TRUE(connect(page, "main-1", "main"));
  ASSERT_TRUE(connect(page, "sub-1", "main", sub));
  ASSERT_TRUE(connect(second, "w2-1", "w2"));
  const auto ids = [](const std::vector<Bridge::WebViewRegistration>& registrations) {
    std::vector<std::string> result;
    for (const auto& registration : registrations) result.push_back(registration.clientId);
    return result;
  };
  // A known client wins over the window: sub-1 is found although it is registered for "main" and
  // "w2" is asked for.
  EXPECT_EQ(ids(bridge->registrations("sub-1", "w2")), std::vector<std::string>{"sub-1"});
  // An unknown client id falls back to the window, where only the main frame's client is chosen
  // and sub-1 is left out.
  EXPECT_EQ(ids(bridge->registrations("unknown", "main")), std::vector<std::string>{"main-1"});
  EXPECT_EQ(ids(bridge->registrations(std::nullopt, "main")), std::vector<std::string>{"main-1"});
  // With neither a client nor a window the selection is empty; it does not stand for every client.
  EXPECT_TRUE(bridge->registrations(std::nullopt, std::nullopt).empty());
  ASSERT_TRUE(bridge->unregisterClient("main-1", *page.view, 0, page.mainFrame().securityOrigin));
  EXPECT_TRUE(bridge->registrations(std::nullopt, "main").empty());  // subframes never

  // A closing web view takes its clients along, and only its own.
  ASSERT_TRUE(forward(second, "w2-1", R"({"id":1})"));
  // The web view is still alive here, so the clients go because of this call and not through the
  // purge of dead web views.
  bridge->releaseClients(*second.view);
  EXPECT_EQ(registered(), std::vector<std::string>{"sub-1"});
  EXPECT_TRUE(bridge->pendingRequests().empty());
  EXPECT_FALSE(bridge->windowId("w2-1"));
}

TEST(PendingRequestFilterTest, KeepsExactlyTheEntriesOfOtherClients) {
  using Table = Bridge::PendingRequestTable;
  // "c1" and "C1" differ only in case and must count as two clients.
  const Table mixed{{"c1:1", {"c1", "1"}}, {"C1:2", {"C1", "2"}}, {"c2:1", {"c2", "1"}}};
  EXPECT_TRUE(Bridge::pendingRequestsExcluding({}, "c1").empty());
  // A client without entries leaves the table as it was.
  EXPECT_EQ(Bridge::pendingRequestsExcluding(mixed, "c3"), mixed);
  EXPECT_EQ(Bridge::pendingRequestsExcluding(mixed, "c1"), (Table{{"C1:2", {"C1", "2"}}, {"c2:1", {"c2", "1"}}}));
  EXPECT_TRUE(Bridge::pendingRequestsExcluding(Table{{"a:1", {"a", "1"}}, {"a:2", {"a", "2"}}}, "a").empty());
}

TEST(BridgeSwitchesTest, OnlyTheValueOneTurnsASwitchOn) {
  struct Case {
    std::map<std::string, std::string> environment;
    bool trace;
    bool perf;
  };
  // Values such as "true" and "yes" leave a switch off. In the last case the benchmark variable
  // turns performance tracing on although its own variable says "0", so either of the two is
  // enough.
  const std::vector<Case> cases{
      {{}, false, false},
      {{{"TOVEL_IPC_TRACE", "1"}}, true, false},
      {{{"TOVEL_IPC_TRACE", "true"}, {"TOVEL_IPC_PERF_TRACE", "yes"}}, false, false},
      {{{"TOVEL_IPC_PERF_TRACE", "1"}}, false, true},
      {{{"TOVEL_AUTOTEST_IPC_BENCHMARK", "1"}, {"TOVEL_IPC_PERF_TRACE", "0"}}, false, true},
  };
  for (const Case& c : cases) {
    // Looks names up in the case's own map, so the real environment plays no part. A null pointer
    // stands for an unset variable, and the returned text stays valid as long as the case does.
    const auto switches = Bridge::Switches::fromEnvironment([&](const char* name) -> const char* {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    });
    EXPECT_EQ(switches.traceEnabled, c.trace);
    EXPECT_EQ(switches.perfTraceEnabled, c.perf);
  }
}

// Forwarding.

TEST_F(BridgeTest, PageRequestsReachTheBackendUnderBridgeIdsWithTheirSender) {
  // The metadata names another client on purpose. It replaces the client id in the sender that the
  // backend sees, while the bridge id and the pending entry still use c1.
  json::object metadata{{"isMainFrame", true}, {"frameRoutingId", 0}, {"clientId", "from-metadata"}};
  ASSERT_TRUE(forward(page, "c1", R"({"id":7,"method":"m","params":{"a":[1,{"b":null}]},"meta":{"sender":"old","keep":true}})",
                      std::nullopt, &metadata));
  // Another frame's client may use the same request id.
  ASSERT_TRUE(forward(page, "c2", R"({"jsonrpc":"1.0","id":"7","meta":"text"})", page.addSubframe("https://app.test/s")));
  const std::vector<std::string> lines = backend.sink.waitForLines(2);
  // The page's own sender "old" is replaced, but its other meta member is kept. The number 7 turns
  // into text inside "c1:7".
  EXPECT_EQ(json::parse(lines[0]), json::parse(R"({"jsonrpc":"2.0","id":"c1:7","method":"m","params":{"a":[1,{"b":null}]},
      "meta":{"keep":true,"sender":{"clientId":"from-metadata","windowId":"main","isMainFrame":true,"frameRoutingId":0}}})"));
  // A "meta" that is no object gives way to one with the sender, and a "jsonrpc" that the page
  // wrote itself is left alone.
  EXPECT_EQ(json::parse(lines[1]),
            json::parse(R"({"jsonrpc":"1.0","id":"c2:7","meta":{"sender":{"clientId":"c2","windowId":"main"}}})"));
  // Keyed by bridge id, so two clients using request id 7 don't collide; each entry keeps the
  // client and the page's id as text.
  EXPECT_EQ(bridge->pendingRequests(),
            (Bridge::PendingRequestTable{{"c1:7", {"c1", "7"}}, {"c2:7", {"c2", "7"}}}));
  EXPECT_EQ(logs.count(infoType, "[IPCTrace] Forwarding renderer IPC"), 2u);

  // Messages without a usable id are logged, not answered, and still register.
  for (const char* invalid : {R"({"method":"notify"})", R"({"id":null})", "[1]", "{"}) {
    ASSERT_TRUE(forward(page, "c3", invalid));
  }
  // One error for each of the four: a missing id, a null id, an array and broken JSON. Forwarding
  // still answers true for them, as that result only tells whether the sender may use the client
  // id.
  EXPECT_EQ(logs.count(errorType, "[TovelIPCBridge] Invalid renderer IPC message"), 4u);
  EXPECT_TRUE(bridge->hasRegistration("c3"));
  EXPECT_TRUE(deliveries(page).empty());
}

TEST_F(BridgeTest, APageRequestsMembersReachTheBackendAsThePageWroteThem) {
  // Only the id's value changes; "jsonrpc" and "meta" are added after the
  // page's members. Spacing, escapes and number text stay the page's.
  ASSERT_TRUE(forward(page, "c4", R"( { "id" : 8 , "method":"m/x", "params":{"path":"a\/b","n":1.50,"s":"\u00e9"} } )"));
  // A key written with an escape is still the key it stands for.
  ASSERT_TRUE(forward(page, "c5", R"({"i\u0064":9,"method":"m"})"));
  const std::vector<std::string> lines = backend.sink.waitForLines(2);
  // Compared as text, because parsing would hide a rewritten value: 1.50 and 1.5 parse to the same
  // number, and a\/b and a/b to the same string.
  EXPECT_EQ(lines[0], R"({"id":"c4:8","method":"m/x","params":{"path":"a\/b","n":1.50,"s":"\u00e9"},"jsonrpc":"2.0",)"
                      R"("meta":{"sender":{"clientId":"c4","windowId":"main"}}})");
  // Compared parsed: what counts here is that the escaped key was found and its value replaced,
  // not how the key is spelled.
  EXPECT_EQ(json::parse(lines[1]), json::parse(R"({"id":"c5:9","method":"m","jsonrpc":"2.0",
      "meta":{"sender":{"clientId":"c5","windowId":"main"}}})"));
  EXPECT_EQ(bridge->pendingRequests(), (Bridge::PendingRequestTable{{"c5:9", {"c5", "9"}}}));
}

TEST_F(BridgeTest, AMessageTheBackendDoesNotTakeIsAnsweredInTheSendersMainFrame) {
  // Disconnecting first makes both sends below fail while the bridge itself stays usable.
  onMain([this]() -> platform::Async<void> { co_await client->disconnect(); });
  const platform::FrameInfo sub = page.addSubframe("https://app.test/sub");
  ASSERT_TRUE(forward(page, "c1", R"({"id":2.5,"method":"m"})", sub));
  ASSERT_TRUE(forward(page, "c1", R"({"id":true,"method":"m"})", sub));
  // A request that could not be sent must leave no entry behind, as no answer will ever clear it.
  EXPECT_TRUE(bridge->pendingRequests().empty());
  const auto delivered = deliveries(page);
  ASSERT_EQ(delivered.size(), 2u);
  // No frame id means the main frame, although both requests came from the subframe.
  EXPECT_FALSE(delivered[0].frameID.has_value());
  EXPECT_EQ(json::parse(delivered[0].message),
            json::parse(R"({"jsonrpc":"2.0","id":"2.5","error":{"code":-32603,"message":"IPC backend not connected"}})"));
  // Ids that are not text are answered as text: 2.5 becomes "2.5" and true becomes "1".
  EXPECT_EQ(json::parse(delivered[1].message).at("id"), "1");
}

// Delivery.

TEST_F(BridgeTest, ClientsGetTheReceiveScriptInTheirFrameAndGoneClientsAreForgotten) {
  const platform::FrameInfo sub = page.addSubframe("https://app.test/sub");
  ASSERT_TRUE(connect(page, "main-1", "main"));
  ASSERT_TRUE(connect(page, "sub-1", "main", sub));
  const bool mainDelivered = onMain([&]() -> platform::Async<bool> {
    // A closing script tag, a single quote and a line separator escape would break a message
    // pasted into script source. It is passed as an argument and must arrive unchanged.
    co_return co_await bridge->sendToClient("main-1", std::string(R"({"a":"</script>'\u2028"})"));
  });
  const json::object payload{{"b", 1}};
  const bool subDelivered =
      onMain([&]() -> platform::Async<bool> { co_return co_await bridge->sendToClient("sub-1", payload); });
  EXPECT_TRUE(mainDelivered && subDelivered);
  EXPECT_EQ(deliveries(page), (std::vector<Delivery>{{R"({"a":"</script>'\u2028"})", std::nullopt}, {R"({"b":1})", sub.frameID}}));
  // Pins the length of the receive script, so an edit to the script that changes its length needs
  // a matching change here.
  EXPECT_EQ(resources::requiredText("PageScripts/ipc-receive.js").size(), 332u);

  // A failing evaluation is logged and still counts as delivered.
  page.driver->setEvaluationFailure(std::string(resources::requiredText("PageScripts/ipc-receive.js")), "SyntaxError");
  // The result tells that the client's web view was there to be sent to, not that the page ran the
  // script without an error.
  EXPECT_TRUE(onMain([&]() -> platform::Async<bool> { co_return co_await bridge->sendToClient("main-1", std::string("x")); }));
  EXPECT_EQ(logs.count(errorType, "[TovelIPCBridge] Failed to post message to WebView"), 1u);

  // A client whose web view is gone is not delivered to and leaves no trace.
  ASSERT_TRUE(forward(page, "sub-1", R"({"id":1})", sub));
  // Driver and view are both null from here on, so nothing further down may read this page's
  // deliveries.
  page.close();
  EXPECT_FALSE(onMain([&]() -> platform::Async<bool> { co_return co_await bridge->sendToClient("sub-1", std::string("{}")); }));
  EXPECT_FALSE(bridge->hasRegistration("sub-1"));
  EXPECT_FALSE(bridge->windowId("sub-1"));
  EXPECT_TRUE(bridge->pendingRequests().empty());
  EXPECT_EQ(logs.count(infoType, "[IPCTrace] No webview for clientId"), 1u);
}

TEST_F(BridgeTest, WindowNotificationsAndFrameSendsReachOnlyTheirFrames) {
  const platform::FrameInfo sub = page.addSubframe("https://app.test/sub");
  TestPage second = TestPage::open("https://app.test");
  const platform::FrameInfo secondSub = second.addSubframe("https://app.test/sub");
  ASSERT_TRUE(connect(page, "main-1", "main"));
  ASSERT_TRUE(connect(page, "sub-1", "main", sub));
  // The only client of "w2" sits in a subframe, which makes it a window that has a client but no
  // main frame to notify.
  ASSERT_TRUE(connect(second, "w2-sub", "w2", secondSub));

  const json::value params{{"direction", "left"}};
  const bool toMain = onMain([&]() -> platform::Async<bool> {
    co_return co_await bridge->sendNotification("main", "tovel.store.horizontal-scroll-gesture", &params);
  });
  const bool withoutParams =
      onMain([&]() -> platform::Async<bool> { co_return co_await bridge->sendNotification("main", "ping", nullptr); });
  const bool onlySubframes =
      onMain([&]() -> platform::Async<bool> { co_return co_await bridge->sendNotification("w2", "ping", nullptr); });
  EXPECT_TRUE(toMain);
  EXPECT_TRUE(withoutParams);
  // A window notification goes to main frames only, so it finds no receiver here and is logged
  // once.
  EXPECT_FALSE(onlySubframes);
  EXPECT_EQ(logs.count(infoType, "[IPCTrace] No webview for webContents.send"), 1u);
  const auto delivered = deliveries(page);
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(json::parse(delivered[0].message),
            json::parse(R"({"jsonrpc":"2.0","method":"tovel.store.horizontal-scroll-gesture","params":{"direction":"left"}})"));
  // A null params pointer leaves the member out altogether instead of writing a null.
  EXPECT_EQ(json::parse(delivered[1].message), json::parse(R"({"jsonrpc":"2.0","method":"ping"})"));
  EXPECT_FALSE(delivered[0].frameID.has_value());

  const auto sendToFrame = [&](const std::string& windowId, std::int64_t routingId) {
    const json::object payload{{"frame", routingId}};
    return onMain([&]() -> platform::Async<bool> { co_return co_await bridge->sendToFrame(windowId, routingId, payload); });
  };
  // Routing id 0 addresses the main frame; other frames are addressed by their frame id.
  EXPECT_TRUE(sendToFrame("main", 0));
  EXPECT_TRUE(sendToFrame("w2", static_cast<std::int64_t>(secondSub.frameID)));
  // Window and frame have to match together: this frame exists, but it belongs to "w2".
  EXPECT_FALSE(sendToFrame("main", static_cast<std::int64_t>(secondSub.frameID)));
  EXPECT_EQ(logs.count(infoType, "[IPCTrace] No frame client for sendToFrame"), 1u);
  EXPECT_EQ(deliveries(page).back(), (Delivery{R"({"frame":0})", std::nullopt}));
  EXPECT_EQ(deliveries(second), (std::vector<Delivery>{{R"({"frame":)" + std::to_string(secondSub.frameID) + "}",
                                                         secondSub.frameID}}));
}

TEST_F(BridgeTest, LargeDeliveriesAreTimedFromTheThresholdOn) {
  // Replaces the fixture's bridge, so the client has to be registered anew. With tracing off,
  // performance lines are tested on their own.
  bridge = Bridge::make({.traceEnabled = false, .perfTraceEnabled = true}, client);
  ASSERT_TRUE(connect(page, "c1", "main"));
  // One byte below the threshold and exactly on it: 262144 is 256 times 1024.
  for (const std::size_t size : {std::size_t{262143}, std::size_t{262144}}) {
    // The two quotes count towards the size, hence two fewer letters between them.
    const std::string message = "\"" + std::string(size - 2, 'x') + "\"";
    EXPECT_TRUE(onMain([&]() -> platform::Async<bool> { co_return co_await bridge->sendToClient("c1", message); }));
  }
  EXPECT_EQ(deliveries(page).size(), 2u);
  const auto records = logs.records();
  std::vector<std::string> perfLines;
  for (const auto& record : records) {
    // Matched by a part of the text, since the line carries the measured details after its
    // heading.
    if (record.text.find("[IPCPerf]") != std::string::npos) perfLines.push_back(record.text);
  }
  // Both messages were delivered, but only the one that reaches the threshold is timed.
  ASSERT_EQ(perfLines.size(), 1u);
  EXPECT_NE(perfLines[0].find("[IPCPerf] send-to-webview completed"), std::string::npos);
  EXPECT_NE(perfLines[0].find("262144"), std::string::npos) << perfLines[0];
}

// Routing of backend messages.

TEST_F(BridgeTest, AnswersGoBackToTheirSenderWithThePagesIdPutBackInTheText) {
  const platform::FrameInfo sub = page.addSubframe("https://app.test/sub");
  ASSERT_TRUE(forward(page, "c1", R"({"id":7,"method":"m"})", sub));
  // This id contains a quote, so the backend has to write it with a backslash. That sends its
  // answer down the parsed path below.
  ASSERT_TRUE(forward(page, "c1", R"({"id":"q\"uote","method":"m"})", sub));

  // Only the id's value changes; the rest of the text stays as written.
  route(R"({ "jsonrpc" : "2.0", "result" : {"id":"c1:7","text":"}\"id\":"}, "id" : "c1:7", "type":"chunk" })");
  // An answer of type "chunk" is one of several, so the request stays pending; the next answer,
  // which has no type, ends it.
  EXPECT_EQ(bridge->pendingRequests().count("c1:7"), 1u);
  route(R"({"jsonrpc":"2.0","id":"c1:7","result":1})");
  EXPECT_EQ(bridge->pendingRequests().count("c1:7"), 0u);
  // After its entry is gone, the bridge id alone still finds the client.
  route(R"({"jsonrpc":"2.0","id":"c1:7","result":2})");
  // An id the text path cannot read as written is routed parsed.
  route(R"({"jsonrpc":"2.0","id":"c1:q\"uote","result":3})");
  EXPECT_TRUE(bridge->pendingRequests().empty());
  EXPECT_EQ(deliveries(page),
            (std::vector<Delivery>{
                {R"({ "jsonrpc" : "2.0", "result" : {"id":"c1:7","text":"}\"id\":"}, "id" : "7", "type":"chunk" })",
                 sub.frameID},
                {R"({"jsonrpc":"2.0","id":"7","result":1})", sub.frameID},
                {R"({"jsonrpc":"2.0","id":"7","result":2})", sub.frameID},
                {R"({"jsonrpc":"2.0","id":"q\"uote","result":3})", sub.frameID},
            }));
  // The chunk and the first result match the pending entry, and the second result takes the
  // fallback. The parsed answer for the quoted id adds to neither count.
  EXPECT_EQ(logs.count(infoType, "[IPCTrace] Backend response matched pending"), 2u);
  EXPECT_EQ(logs.count(infoType, "[IPCTrace] Backend response using bridge fallback"), 1u);

  // Messages that cannot be routed are dropped without a word.
  const std::size_t before = logs.records().size();
  // The new bridge runs with default switches and knows no requests. Since the count was taken
  // just before, even the registration below must log nothing.
  bridge = Bridge::make({}, client);
  ASSERT_TRUE(connect(page, "c1", "main"));
  // The texts fail in different ways: an id that is a number, two ids without a client part, no
  // id, no JSON, a byte that UTF-8 never contains, and an array. The one with the bad byte names a
  // registered client and is dropped all the same.
  for (const std::string dropped :
       {R"({"jsonrpc":"2.0","id":5,"result":1})", R"({"id":"unknown","method":"m"})", R"({"id":"nocolon"})",
        R"({"result":1})", "node: a warning", "{\"id\":\"c1:7\",\"result\":\"\xff\"}", "[1,2]"}) {
    route(dropped);
  }
  // The page's record goes on across both bridges, so the four deliveries are those from before.
  EXPECT_EQ(deliveries(page).size(), 4u);
  EXPECT_EQ(logs.records().size(), before);
}

TEST_F(BridgeTest, AnswersForGoneClientsAreLoggedAndTheirRequestsDropped) {
  TestPage other = TestPage::open("https://app.test");
  ASSERT_TRUE(forward(other, "c1", R"({"id":7,"method":"m"})"));
  ASSERT_TRUE(forward(other, "c1", R"({"id":8,"method":"m"})"));
  // Closed only after both requests were forwarded, so their entries exist when the first answer
  // arrives.
  other.close();
  route(R"({"jsonrpc":"2.0","id":"c1:7","type":"chunk","result":1})");
  // A chunk would normally keep its request pending; here the failed delivery removes the client
  // and everything it was waiting for.
  EXPECT_EQ(logs.count(warningType, "[TovelIPCBridge] Failed to deliver backend IPC message to client"), 1u);
  // The client went with its web view, and its other request with it.
  EXPECT_TRUE(bridge->pendingRequests().empty());
  route(R"({"jsonrpc":"2.0","id":"c1:8","result":1})");
  route(R"({"jsonrpc":"2.0","id":"c1:\u0038","result":1})");
  // Both late answers carry the id c1:8, one plain and one with its 8 written as an escape. The
  // plain one is routed as text and the other parsed, and each path logs its own line.
  EXPECT_EQ(logs.count(warningType, "[TovelIPCBridge] Failed to deliver backend IPC message via bridge fallback"), 1u);
  EXPECT_EQ(logs.count(warningType, "[TovelIPCBridge] Failed to deliver backend IPC payload via bridge fallback"), 1u);
}

TEST_F(BridgeTest, NotificationsGoToTheirTargetClientTheirWindowOrEveryFrame) {
  const platform::FrameInfo sub = page.addSubframe("https://app.test/sub");
  TestPage second = TestPage::open("https://app.test");
  ASSERT_TRUE(connect(page, "main-1", "main"));
  ASSERT_TRUE(connect(page, "sub-1", "main", sub));
  ASSERT_TRUE(connect(second, "w2-1", "w2"));
  // Lists the first page's deliveries and then the second's, marked "w2: ". The order holds within
  // a page and says nothing about which page was served first.
  const auto delivered = [&] {
    std::vector<Delivery> all = deliveries(page);
    for (Delivery& delivery : deliveries(second)) all.push_back({"w2: " + delivery.message, delivery.frameID});
    return all;
  };

  const std::string toClient = R"({"method":"n","meta":{"targetClientId":"sub-1"}})";
  // The target client doesn't exist, so the window decides, and only its main frame gets the
  // message.
  const std::string toWindow = R"({"method":"n","meta":{"targetClientId":"gone","targetWindowId":"main"}})";
  // The target and the id are nested inside the parameters, where they must not steer anything. A
  // search through the raw text would be fooled; the right outcome is a broadcast.
  const std::string decoy = R"({"method":"n","params":{"meta":{"targetClientId":"sub-1"},"id":"main-1:1"}})";
  // An id that is a number can't be a bridge id, so with a method present the message is still a
  // notification for everyone.
  const std::string numericId = R"({"method":"n","id":3})";
  for (const std::string& message : {toClient, toWindow, decoy, numericId}) route(message);
  EXPECT_EQ(delivered(), (std::vector<Delivery>{{toClient, sub.frameID},
                                                {toWindow, std::nullopt},
                                                {decoy, std::nullopt},
                                                {decoy, sub.frameID},
                                                {numericId, std::nullopt},
                                                {numericId, sub.frameID},
                                                {"w2: " + decoy, std::nullopt},
                                                {"w2: " + numericId, std::nullopt}}));
  // Two messages name a target and two do not; each broadcast reaches the three registered
  // clients, subframe included.
  EXPECT_EQ(logs.count(infoType, "[IPCTrace] Sending targeted backend notification"), 2u);
  EXPECT_EQ(logs.count(infoType, "[IPCTrace] Broadcasting backend notification"), 2u);
  EXPECT_EQ(logs.count(infoType, "[TovelIPCBridge] broadcast() complete: sent to 3 webView(s), removed 0 stale clientId(s)"),
            2u);

  // Parsed notifications (an escaped target) follow the same rules.
  route(R"({"method":"n","meta":{"targetWindowId":"w\u0032"}})");
  EXPECT_EQ(json::parse(deliveries(second).back().message),
            json::parse(R"({"method":"n","meta":{"targetWindowId":"w2"}})"));
  // Eight deliveries from before plus this one, so the first page received nothing more.
  EXPECT_EQ(delivered().size(), 9u);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel

/*
 * Drives the page message dispatcher from the page side and checks what comes back, with a fake
 * host, recording seams and a pipe in place of the backend. A test posts JSON as some frame in
 * some content world; the handler starts a main-actor task for it, and the post helpers wait until
 * the running count is zero again. Outcomes are then read from the page's evaluation records:
 * plain script evaluations are replies, async calls are bridge deliveries. What goes to the
 * backend is read as lines from the pipe's sink. The two seams are shared singletons, so set-up
 * clears them before each test.
 */
#include "TovelRuntimeCore/WebView/PageMessageDispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "Backend/BackendTestSupport.hpp"
#include "IPC/TovelIPCWebViewBridgeTestSupport.hpp"
#include "TovelRuntimeCore/IPC/TovelIPCWebViewBridge.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Values/UUID.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/WebView/AnnotationPopoverSeam.hpp"
#include "TovelRuntimeCore/WebView/ElementInspectorSeam.hpp"
#include "TovelRuntimeCore/WebView/FrameRoutingTable.hpp"
#include "TovelRuntimeCore/WebView/WebViewPageBridgeSetup.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "TovelTesting/PropertyListJSON.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::ContentWorld;
using testing::onMain;
using testing::PipeBackend;
using testing::TestPage;

// The port counts as well as the host: the table of allowed origins below also tries this port on
// a LAN address and expects a refusal.
constexpr const char* appOrigin = "http://localhost:5173";
constexpr const char* windowId = "win-7";
// Handed out by the fake host and expected back as "frameProcessId" in the sender data that
// reaches the backend.
constexpr std::int64_t processId = 4242;
constexpr auto debugType = platform::OSLogType::debug;
// Refusals are counted at this level, failed methods at the error level and malformed messages at
// the debug level, so a change of level fails the count.
constexpr auto warningType = platform::OSLogType::default_;
constexpr auto errorType = platform::OSLogType::error;

/// "test.echo": answers its parameters (true without any) and notes each
/// call's window; "test.fail" fails.
struct EchoMethod final : NativeMethod {
  std::string_view name() const override { return "test.echo"; }
  platform::Async<json::value> execute(const json::object* params, platform::Window* window) override {
    // Noted before the parameters are looked at, so a call without any is counted too. The
    // pointers are not owned and are merely compared, since a test may reset the host's window.
    windows.push_back(window);
    // Null means absent parameters; an empty object is not null. "params":{} therefore comes back
    // as {} while a missing "params" comes back as true, which lets a test tell the two apart.
    if (params == nullptr) co_return true;
    co_return *params;
  }
  std::vector<platform::Window*> windows;
};

struct FailMethod final : NativeMethod {
  std::string_view name() const override { return "test.fail"; }
  platform::Async<json::value> execute(const json::object*, platform::Window*) override {
    throw NativeMethodError::executionFailed("disk full");
    // Not reached, but the co_return makes this function a coroutine, so the exception is thrown
    // inside the coroutine body and not by a plain function call.
    co_return true;
  }
};

// Stands in for the owner of the page. The tests change its public fields between calls, for
// example to take away the window or the view, and the dispatcher sees the new state at its next
// question.
class FakeHost final : public PageMessageHost {
 public:
  std::shared_ptr<platform::WebView> pageWebView() override { return view; }
  std::shared_ptr<platform::Window> pageWindow() override { return window; }
  // A constant that does not depend on the window field, so the identifier stays "win-7" even
  // after a test has reset the window.
  std::string windowIdentifierText() override { return windowId; }
  FrameRoutingTable& frameRoutingTable() override { return table; }
  std::int64_t webProcessIdentifier() override { return processId; }

  // Null until set-up fills it in; a null view is how a test says that the web view is gone.
  std::shared_ptr<platform::WebView> view;
  std::shared_ptr<platform::Window> window;
  // Tests read this table directly and also plant entries in it to set up a conflict between a
  // frame and its URL.
  FrameRoutingTable table;
};

/// Hands every script message to the dispatcher in a task of its own, as
/// the web view's controller does, and counts the calls still running.
class DispatchingHandler final : public platform::ScriptMessageHandler {
 public:
  // Keeps a reference, so the dispatcher has to be there before the handler and for as long as
  // messages arrive.
  explicit DispatchingHandler(PageMessageDispatcher& dispatcher) : dispatcher_(dispatcher) {}
  void didReceiveScriptMessage(platform::UserContentController&, const platform::ScriptMessage& message) override {
    // Raised here and not inside the task: postValue waits for zero, and a task that had not
    // started yet would otherwise look like one that had finished.
    ++running;
    PageMessageDispatcher* dispatcher = &dispatcher_;
    int* count = &running;
    // The task can run after this call has returned, when the message reference may no longer
    // hold. What it needs is therefore copied into locals and captured by value.
    platform::CFTypeRef body = message.body;
    platform::FrameInfo frame = message.frameInfo;
    std::shared_ptr<ContentWorld> world = message.world;
    // Isolated to the main actor, so the dispatcher's work and the countdown run there, and
    // postValue has to turn the main run loop for them to get on.
    platform::Task<void> task(
        [dispatcher, count, body, frame, world]() -> platform::Async<void> {
          co_await dispatcher->handlePelmoraMessage(body, frame, world);
          // Reached when the dispatcher's coroutine has completed normally. An exception out of it
          // would skip this line, and postValue would then run into its time limit.
          --*count;
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  }
  int running = 0;

 private:
  PageMessageDispatcher& dispatcher_;
};

/// A page of the app at `appOrigin` in window "win-7", whose "pelmora" and
/// "tovel-ipc" messages (page world) and "tovel-ipc" messages (preload
/// world) reach a dispatcher over a registry and a bridge of the test's own.
class PageMessageDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Joins the client to the pipe, so that what the bridge sends to the backend can be read as
    // lines from the backend's sink.
    onMain([this]() -> platform::Async<void> { co_await client->connect(backend.stdinHandle()); });
    registry.registerMethod(echo);
    registry.registerMethod(std::make_shared<FailMethod>());
    host.view = page.view;
    host.window = std::make_shared<platform::Window>(platform::CGRect(0, 0, 400, 300), platform::WindowStyleMask::titled);
    auto controller = page.view->configuration()->userContentController();
    // One handler serves all three registrations and does not pass the channel name on. The
    // dispatcher can thus tell the preload channel from the page's by the content world alone.
    controller->addScriptMessageHandler(handler, ContentWorld::page(), "pelmora");
    controller->addScriptMessageHandler(handler, ContentWorld::page(), "tovel-ipc");
    controller->addScriptMessageHandler(handler, preloadContentWorld(), "tovel-ipc");
    // The seams outlive a test; calls left over from an earlier one would spoil the counts, and an
    // open panel would let a shake through.
    ElementInspectorSeam::shared().clearCalls();
    AnnotationPopoverSeam::shared().clearCalls();
    AnnotationPopoverSeam::shared().setPanelOpen(false);
  }
  void TearDown() override {
    // A copy of the shared pointer goes into the coroutine, so the client stays alive until the
    // disconnect has run.
    auto connection = client;
    onMain([connection]() -> platform::Async<void> { co_await connection->disconnect(); });
  }

  /// Posts `body` (JSON) from frame `frameID` (0: the main frame) and waits
  /// until it has been handled.
  void post(const std::string& body, std::uint64_t frameID = 0, const std::string& name = "pelmora",
            const std::shared_ptr<ContentWorld>& world = ContentWorld::page()) {
    // The dispatcher takes property-list values, the form in which script messages arrive, so the
    // JSON is converted first.
    postValue(platform::testing::plistFromJSON(json::parse(body)), frameID, name, world);
  }
  void postValue(const platform::CFTypeRef& body, std::uint64_t frameID = 0, const std::string& name = "pelmora",
                 const std::shared_ptr<ContentWorld>& world = ContentWorld::page()) {
    // Frame number 0 is replaced by the main frame's real identifier. A failed assertion leaves
    // this helper but not the test that called it, which carries on with its own checks.
    ASSERT_TRUE(page.driver->postMessage(frameID != 0 ? frameID : page.mainFrame().frameID, world, name, body));
    // Turns the run loop rather than blocking, because the task waited for needs the main thread.
    // After ten seconds the wait counts as a failure.
    ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return handler->running == 0; }, std::chrono::seconds(10)));
  }
  /// The request's JSON, as a call from a frame that is the app's own.
  json::value call(const std::string& body, std::uint64_t frameID = 0) {
    // The scripts are counted before and after, so exactly one new reply is demanded. Messages
    // that get no reply script, such as those the bridge answers, have to be sent with post
    // instead.
    const std::size_t before = replyScripts().size();
    post(body, frameID);
    const std::vector<std::string> scripts = replyScripts();
    if (scripts.size() != before + 1) {
      ADD_FAILURE() << "expected one reply to " << body << ", got " << scripts.size() - before;
      // Becomes JSON null, so a comparison with the expected reply object fails too.
      return nullptr;
    }
    return replyOf(scripts.back());
  }

  /// The reply scripts evaluated so far (main frame, page world).
  std::vector<std::string> replyScripts() const {
    std::vector<std::string> scripts;
    for (const platform::EvaluationRecord& record : page.driver->evaluations()) {
      // Evaluations of the other kind are the bridge's deliveries, which bridgeDeliveries
      // collects; without the filter they would be taken for replies.
      if (record.kind == platform::EvaluationRecord::Kind::evaluateJavaScript) scripts.push_back(record.script);
    }
    return scripts;
  }
  /// The reply object of a reply script, which must have the exact frame.
  static json::value replyOf(const std::string& script) {
    const std::string head = "  window.postMessage(";
    const std::string tail = ", '*');";
    // Searching backwards from position 0 can match at the very start only, which makes it a
    // prefix test. The length is checked before the tail is compared: a script of just the
    // 21-character head is shorter than head and tail together (28), and is rejected before any
    // subtraction could go wrong.
    if (script.rfind(head, 0) != 0 || script.size() < head.size() + tail.size() ||
        script.compare(script.size() - tail.size(), tail.size(), tail) != 0) {
      ADD_FAILURE() << "not a reply script: " << script;
      return nullptr;
    }
    // For the reply {"id":"r2","result":true} the script has 53 characters: 21 of head, 25 of JSON
    // and 7 of tail, so the piece taken starts at 21 and is 25 long.
    return json::parse(script.substr(head.size(), script.size() - head.size() - tail.size()));
  }
  /// What the bridge delivered into the page (receive-script calls).
  std::vector<testing::Delivery> bridgeDeliveries() const {
    std::vector<testing::Delivery> result;
    for (const platform::EvaluationRecord& record : page.driver->evaluations()) {
      if (record.kind != platform::EvaluationRecord::Kind::callAsyncJavaScript) continue;
      // The message travels as an argument of the call and not in the script text. A value that is
      // no string turns into an empty message, which shows up as a mismatch in the test. An absent
      // frame stands for the main frame.
      const auto text = platform::cfCast<platform::CFString>(record.arguments.at("messageJSON"));
      result.push_back({text ? text->string() : std::string(),
                        record.frame ? std::optional<std::uint64_t>(record.frame->frameID) : std::nullopt});
    }
    return result;
  }

  // The order of the members matters, as they are built from top to bottom and destroyed in
  // reverse: the bridge needs the client, the dispatcher refers to the host, the registry and the
  // bridge, and the handler refers to the dispatcher. The log capture comes first and so covers
  // the others.
  pelmora::testing::LogCapture logs;
  PipeBackend backend;
  std::shared_ptr<TovelStdioClient> client = TovelStdioClient::make("dispatch-test");
  std::unique_ptr<TovelIPCWebViewBridge> bridge = TovelIPCWebViewBridge::make({}, client);
  NativeMethodRegistry registry;
  std::shared_ptr<EchoMethod> echo = std::make_shared<EchoMethod>();
  TestPage page = TestPage::open(appOrigin);
  FakeHost host;
  PageMessageDispatcher dispatcher{host, registry, *bridge};
  std::shared_ptr<DispatchingHandler> handler = std::make_shared<DispatchingHandler>(dispatcher);
};

// Native methods.

TEST_F(PageMessageDispatcherTest, ANativeCallIsAnsweredInTheTopLevelDocumentWithTheExactReplyScript) {
  post(R"({"id":"r1","method":"test.echo","params":{"path":"a/b","n":[1,2.5,true,null]}})");
  const std::vector<platform::EvaluationRecord> records = page.driver->evaluations();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, platform::EvaluationRecord::Kind::evaluateJavaScript);
  // Compared as text and not as parsed JSON, which pins details a parser would hide: the slash in
  // "a/b" is written as "\/", the keys keep their order, and true stays true instead of turning
  // into 1.
  EXPECT_EQ(records[0].script, R"(  window.postMessage({"id":"r1","result":{"path":"a\/b","n":[1,2.5,true,null]}}, '*');)");
  ASSERT_EQ(echo->windows.size(), 1u);
  EXPECT_EQ(echo->windows[0], host.window.get());

  // A same-origin subframe's call is answered in the top-level document too,
  // and runs with the same window; a view in no window passes none.
  const platform::FrameInfo sub = page.addSubframe(std::string(appOrigin) + "/sub.html");
  EXPECT_EQ(call(R"({"id":"r2","method":"test.echo"})", sub.frameID), json::parse(R"({"id":"r2","result":true})"));
  // Only the host's window goes; the view stays, so the call is still served and the method gets a
  // null window.
  host.window.reset();
  EXPECT_EQ(call(R"({"id":"r3","method":"test.echo"})"), json::parse(R"({"id":"r3","result":true})"));
  EXPECT_EQ(echo->windows.back(), nullptr);
  // A record without a frame ran in the main frame. That holds for "r2" as well, although a
  // subframe sent it.
  for (const platform::EvaluationRecord& record : page.driver->evaluations()) EXPECT_FALSE(record.frame.has_value());
}

/// An engine's answer road that records what it is given; `takes` says
/// whether it takes it.
struct RecordingAnswer final : platform::ScriptMessageAnswer {
  bool post(const std::string& json) override {
    // Recorded before the verdict is given, so a reply that the road declines is still seen to
    // have been offered.
    posted.push_back(json);
    return takes;
  }
  bool takes = true;
  std::vector<std::string> posted;
};

TEST_F(PageMessageDispatcherTest, AnAnswerRoadCarriesTheReplyScriptsJSONInsteadOfTheScript) {
  const platform::FrameInfo main = page.mainFrame();
  const platform::FrameInfo sub = page.addSubframe(std::string(appOrigin) + "/sub.html");
  const platform::FrameInfo remote = page.addSubframe("https://remote.example/ad.html");
  // Calls the dispatcher directly, since the fixture's handler passes no answer road. The
  // coroutine captures by reference, which relies on onMain returning once it has finished; the
  // checks that follow read the answer on the same terms.
  const auto handle = [&](const std::string& body, const platform::FrameInfo& frame,
                          const std::shared_ptr<RecordingAnswer>& answer) {
    auto value = platform::testing::plistFromJSON(json::parse(body));
    onMain([&]() -> platform::Async<void> {
      co_await dispatcher.handlePelmoraMessage(value, frame, ContentWorld::page(), answer);
    });
  };
  struct Case {
    const char* body;
    const platform::FrameInfo* frame;
    const char* posted;
  };
  // Results, failures, built-ins and refusals, from the main frame and a
  // subframe alike: the text the script would have posted, and no script.
  for (const Case& c : {
           Case{R"({"id":"a","method":"test.echo","params":{"path":"a/b","n":[1,2.5,true,null],"t":"\u00e9"}})",
                &main, R"({"id":"a","result":{"path":"a\/b","n":[1,2.5,true,null],"t":"\u00e9"}})"},
           Case{R"({"id":"b","method":"test.echo"})", &sub, R"({"id":"b","result":true})"},
           Case{R"({"id":"c","method":"no.such"})", &main,
                R"({"id":"c","error":"Unknown native method: no.such"})"},
           Case{R"({"id":"d","method":"tovel.inspector.state"})", &main, R"({"id":"d","result":{"ok":true}})"},
           Case{R"({"id":"e","method":"test.echo"})", &remote, R"({"id":"e","error":"Refused: untrusted origin"})"},
       }) {
    auto answer = std::make_shared<RecordingAnswer>();
    handle(c.body, *c.frame, answer);
    ASSERT_EQ(answer->posted.size(), 1u) << c.body;
    // Compares the meaning first, then the spelling: the posted text, put between the script's
    // head and tail, must equal what replyScript builds from the same value. For case "b" that is
    // {"id":"b","result":true} inside the postMessage call. Parsing alone would accept "/" where
    // the script has "\/".
    EXPECT_EQ(json::parse(answer->posted[0]), json::parse(c.posted)) << c.body;
    const std::string script = *PageMessageDispatcher::replyScript(json::parse(c.posted).as_object());
    EXPECT_EQ("  window.postMessage(" + answer->posted[0] + ", '*');", script) << c.body;
  }
  // Every reply above was taken by its road, so nothing may have been evaluated in the page; a
  // reply sent both ways would show here.
  EXPECT_TRUE(page.driver->evaluations().empty());

  // A road that does not take the reply leaves it to the script.
  auto declining = std::make_shared<RecordingAnswer>();
  declining->takes = false;
  handle(R"({"id":"f","method":"test.echo"})", main, declining);
  ASSERT_EQ(replyScripts().size(), 1u);
  EXPECT_EQ(replyOf(replyScripts().back()), json::parse(R"({"id":"f","result":true})"));
  // Offered once and then handed to the script, with no second try on the road.
  EXPECT_EQ(declining->posted.size(), 1u);

  // A "__proto__" key means the prototype in the script's literal: such a
  // reply keeps to the script, which the road never sees.
  auto unused = std::make_shared<RecordingAnswer>();
  // The echo method returns its parameters, so the special key ends up inside the result of the
  // reply.
  handle(R"({"id":"g","method":"test.echo","params":{"__proto__":{"x":1}}})", main, unused);
  EXPECT_TRUE(unused->posted.empty());
  ASSERT_EQ(replyScripts().size(), 2u);
  EXPECT_EQ(replyScripts().back(), R"(  window.postMessage({"id":"g","result":{"__proto__":{"x":1}}}, '*');)");

  // A message the backend answers through the bridge leaves the road unused.
  auto bridged = std::make_shared<RecordingAnswer>();
  // The parameters hold no "message", which is the kind of payload the bridge answers with an
  // error of its own.
  handle(R"({"id":"h","method":"tovel.ipc.message","params":{"clientId":"none"}})", main, bridged);
  EXPECT_TRUE(bridged->posted.empty());
}

// The echo method shows what it was given: true for the first four bodies, where it got null, and
// {} for the last, where an empty object was passed on as an object.
TEST_F(PageMessageDispatcherTest, ParamsThatAreNoObjectCountAsAbsent) {
  struct Case {
    const char* body;
    const char* reply;
  };
  for (const Case& c : {
           Case{R"({"id":"1","method":"test.echo","params":[1,2]})", R"({"id":"1","result":true})"},
           Case{R"({"id":"2","method":"test.echo","params":"text"})", R"({"id":"2","result":true})"},
           Case{R"({"id":"3","method":"test.echo","params":null})", R"({"id":"3","result":true})"},
           Case{R"({"id":"4","method":"test.echo"})", R"({"id":"4","result":true})"},
           Case{R"({"id":"5","method":"test.echo","params":{}})", R"({"id":"5","result":{}})"},
       }) {
    EXPECT_EQ(call(c.body), json::parse(c.reply)) << c.body;
  }
}

TEST_F(PageMessageDispatcherTest, FailuresAreLoggedAndAnsweredWithTheirText) {
  // The method name is part of the reply's text, whereas a method that throws is answered with the
  // text of its error.
  EXPECT_EQ(call(R"({"id":"u","method":"no.such","params":{"secret":"x"}})"),
            json::parse(R"({"id":"u","error":"Unknown native method: no.such"})"));
  EXPECT_EQ(call(R"({"id":"f","method":"test.fail"})"),
            json::parse(R"({"id":"f","error":"Execution failed: disk full"})"));
  EXPECT_EQ(logs.count(errorType, "Error executing method no.such"), 1u);
  EXPECT_EQ(logs.count(errorType, "Error executing method test.fail"), 1u);

  // A result without a JSON form is dropped without a reply.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Built by hand because JSON has no way to write NaN, so the usual text bodies could not carry
  // it.
  auto body = platform::CFDictionary::create({{"id", platform::CFString::create("n")},
                                              {"method", platform::CFString::create("test.echo")},
                                              {"params", platform::CFDictionary::create(
                                                             {{"v", platform::CFNumber::create(nan)}})}});
  // Sent with postValue, as call would report the missing reply as a failure.
  postValue(body);
  // Still the two replies from "u" and "f". The echo method has noted one call, so the method did
  // run and its result was dropped afterwards, at the step that writes the reply.
  EXPECT_EQ(replyScripts().size(), 2u);
  EXPECT_EQ(echo->windows.size(), 1u);
}

TEST_F(PageMessageDispatcherTest, MessagesWithoutAStringIdAndMethodGetNoReply) {
  // One fault per body where possible: a numeric id, no id, no method, a numeric method, and
  // neither of the two.
  for (const char* body : {R"({"id":7,"method":"test.echo"})", R"({"method":"test.echo"})", R"({"id":"1"})",
                           R"({"id":"1","method":5})", R"({})"}) {
    post(body);
  }
  // Bodies that are no dictionary are dropped without a word.
  postValue(platform::CFString::create("test.echo"));
  // An array and a string are not even reported as malformed: the log count below stays at five,
  // one for each dictionary above.
  postValue(platform::CFArray::create({platform::CFString::create("1")}));
  EXPECT_TRUE(page.driver->evaluations().empty());
  EXPECT_TRUE(echo->windows.empty());
  EXPECT_EQ(logs.count(debugType, "Invalid IPC message format"), 5u);
}

// The bridge's built-ins.

TEST_F(PageMessageDispatcherTest, ConnectAnswersTheClientIdAndTheFramesStableRoutingId) {
  // No "clientId" is given, so the dispatcher makes one up.
  const json::value fresh = call(R"({"id":"c1","method":"tovel.ipc.connect"})");
  const std::string clientId(fresh.at("result").at("clientId").as_string());
  const auto uuid = platform::UUID::fromString(clientId);
  ASSERT_TRUE(uuid);
  // Parsing the id and writing it out again must give the same text, so an id in a different
  // letter case or layout fails.
  EXPECT_EQ(clientId, uuid->uuidString());
  const json::value expected =
      json::object{{"id", "c1"}, {"result", json::object{{"ok", true}, {"clientId", clientId}, {"frameRoutingId", 0}}}};
  EXPECT_EQ(fresh, expected);
  EXPECT_EQ(bridge->windowId(clientId), windowId);

  EXPECT_EQ(call(R"({"id":"c2","method":"tovel.ipc.connect","params":{"clientId":"main-client"}})"),
            json::parse(R"({"id":"c2","result":{"ok":true,"clientId":"main-client","frameRoutingId":0}})"));
  // The main frame has the fixed number 0 and takes no entry in the table, even after two
  // connects.
  EXPECT_TRUE(host.table.frameRoutingIds().empty());

  // A subframe keeps its number over every frame-info object the engine
  // makes for it; the next subframe gets the next number.
  const platform::FrameInfo sub = page.addSubframe(std::string(appOrigin) + "/a.html");
  const platform::FrameInfo other = page.addSubframe(std::string(appOrigin) + "/b.html");
  // The second round connects the same client from the same frame, which is accepted as the
  // client's owner has not changed.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(call(R"({"id":"s","method":"tovel.ipc.connect","params":{"clientId":"sub-client"}})", sub.frameID)
                  .at("result")
                  .at("frameRoutingId"),
              1000000);
  }
  EXPECT_EQ(call(R"({"id":"o","method":"tovel.ipc.connect"})", other.frameID).at("result").at("frameRoutingId"),
            1000001);

  // The backend reaches the subframe by that number.
  const json::object ping{{"ping", 1}};
  const bool delivered = onMain([&]() -> platform::Async<bool> {
    // The bridge is given the routing number 1000000, while the recorded delivery below names the
    // engine's own identifier for the frame, so the number has been translated back on the way.
    co_return co_await bridge->sendToFrame(windowId, 1000000, ping);
  });
  EXPECT_TRUE(delivered);
  EXPECT_EQ(bridgeDeliveries(), (std::vector<testing::Delivery>{{R"({"ping":1})", sub.frameID}}));
}

TEST_F(PageMessageDispatcherTest, DisconnectForgetsTheClientAndAlwaysAnswersOk) {
  call(R"({"id":"1","method":"tovel.ipc.connect","params":{"clientId":"c1"}})");
  ASSERT_TRUE(bridge->hasRegistration("c1"));
  const json::value ok = json::parse(R"({"ok":true})");
  // Sent by the main frame, which also made the connection; a different frame would be refused.
  EXPECT_EQ(call(R"({"id":"2","method":"tovel.ipc.disconnect","params":{"clientId":"c1"}})").at("result"), ok);
  EXPECT_FALSE(bridge->hasRegistration("c1"));
  EXPECT_FALSE(bridge->windowId("c1"));
  // An unknown client, a client id that is no string and missing parameters leave nothing to
  // forget, and that is not treated as an error.
  EXPECT_EQ(call(R"({"id":"3","method":"tovel.ipc.disconnect","params":{"clientId":"unknown"}})").at("result"), ok);
  EXPECT_EQ(call(R"({"id":"4","method":"tovel.ipc.disconnect","params":{"clientId":5}})").at("result"), ok);
  EXPECT_EQ(call(R"({"id":"5","method":"tovel.ipc.disconnect"})").at("result"), ok);
}

TEST_F(PageMessageDispatcherTest, MessagesReachTheBackendWithTheSendersFrameAndBadPayloadsGetTheBridgeError) {
  const platform::FrameInfo sub = page.addSubframe(std::string(appOrigin) + "/sub.html");
  call(R"({"id":"1","method":"tovel.ipc.connect","params":{"clientId":"c-sub"}})", sub.frameID);
  post(R"({"id":"2","method":"tovel.ipc.message","params":{"clientId":"c-sub","message":{"id":5,"method":"m"}}})",
       sub.frameID);
  // The inner message is JSON text here and an object in the post before; both forms reach the
  // backend alike. This client has not connected beforehand.
  post(R"({"id":"3","method":"tovel.ipc.message","params":{"clientId":"c-main","message":"{\"id\":\"s\",\"method\":\"n\"}"}})");
  const std::vector<std::string> lines = backend.sink.waitForLines(2);
  ASSERT_EQ(lines.size(), 2u);
  // The backend's id joins the client id and the message's own id, so "c-sub" and 5 become
  // "c-sub:5", and equal ids from two clients stay apart. The "jsonrpc" member is added, as the
  // page did not send one.
  EXPECT_EQ(json::parse(lines[0]), json::parse(R"({"jsonrpc":"2.0","id":"c-sub:5","method":"m","meta":{"sender":{
      "clientId":"c-sub","windowId":"win-7","isMainFrame":false,"frameProcessId":4242,"frameRoutingId":1000000,
      "frameURL":"http://localhost:5173/sub.html"}}})"));
  EXPECT_EQ(json::parse(lines[1]), json::parse(R"({"jsonrpc":"2.0","id":"c-main:s","method":"n","meta":{"sender":{
      "clientId":"c-main","windowId":"win-7","isMainFrame":true,"frameProcessId":4242,"frameRoutingId":0,
      "frameURL":"http://localhost:5173/"}}})"));
  EXPECT_EQ(replyScripts().size(), 1u);  // only the connect

  // A frame the table does not know yet, whose URL another frame registered:
  // the sender names the number its client is registered under.
  const platform::FrameInfo late = page.addSubframe(std::string(appOrigin) + "/late.html");
  // Sets a trap: a lookup by URL would find 1000042 for the late frame. It is expected to get
  // 1000001, the next number after the 1000000 of the first subframe, both in the sender data and
  // in the client's registration.
  host.table.registerFrameRoutingId(1000042, std::string_view(late.url));
  post(R"({"id":"4","method":"tovel.ipc.message","params":{"clientId":"c-late","message":{"id":6}}})", late.frameID);
  // The third line overall, as the two from above are still counted.
  const json::value sender = json::parse(backend.sink.waitForLines(3).at(2)).at("meta").at("sender");
  const auto registered = bridge->registrations("c-late", std::nullopt);
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(sender.at("frameRoutingId"), registered[0].frameKey);
  EXPECT_EQ(registered[0].frameKey, 1000001);

  // Bad payloads: the JSON-RPC error with the request's id in the main frame.
  for (const char* params : {R"({"clientId":"c-sub"})", R"({"message":{"id":1}})", R"({"clientId":"c-sub","message":5})",
                             R"({"clientId":1,"message":"{}"})", R"(null)"}) {
    post(std::string(R"({"id":"bad","method":"tovel.ipc.message","params":)") + params + "}", sub.frameID);
  }
  const std::vector<testing::Delivery> delivered = bridgeDeliveries();
  ASSERT_EQ(delivered.size(), 5u);
  for (const testing::Delivery& delivery : delivered) {
    EXPECT_EQ(json::parse(delivery.message),
              json::parse(R"({"jsonrpc":"2.0","id":"bad","error":{"code":-32603,"message":"Invalid IPC payload"}})"));
    // The messages came from the subframe, yet the error is delivered without a frame, which means
    // the main frame.
    EXPECT_FALSE(delivery.frameID.has_value());
  }
  EXPECT_EQ(replyScripts().size(), 1u);
}

TEST_F(PageMessageDispatcherTest, InspectorAndPopoverMessagesReachTheirHandlersAndAnswerOk) {
  const json::value ok = json::parse(R"({"ok":true})");
  // The order here is the order of the handler names below, which are matched to the recorded
  // calls by index 0 to 4. The cancel call then lands at 5 and the send with array parameters at
  // 6.
  for (const char* method : {"tovel.inspector.send", "tovel.inspector.sendDirect", "tovel.inspector.updateQueuedTask",
                             "tovel.inspector.deleteQueuedTask", "tovel.inspector.state"}) {
    EXPECT_EQ(call(std::string(R"({"id":"i","method":")") + method + R"(","params":{"markdown":"m"}})").at("result"),
              ok)
        << method;
  }
  EXPECT_EQ(call(R"({"id":"c","method":"tovel.inspector.cancel","params":{"x":1}})").at("result"), ok);
  EXPECT_EQ(call(R"({"id":"u","method":"tovel.inspector.send","params":[1]})").at("result"), ok);

  const auto& inspected = ElementInspectorSeam::shared().calls();
  ASSERT_EQ(inspected.size(), 7u);
  const std::vector<std::string> handlers = {"handleSend", "handleSendDirect", "handleUpdateQueuedTask",
                                             "handleDeleteQueuedTask", "handleStateMessage"};
  for (std::size_t index = 0; index < handlers.size(); ++index) {
    EXPECT_EQ(inspected[index].handler, handlers[index]);
    EXPECT_EQ(inspected[index].params, (json::object{{"markdown", "m"}}));
  }
  EXPECT_EQ(inspected[5].handler, "handleCancel");
  EXPECT_EQ(inspected[5].reason, ElementInspectorSeam::CancelReason::user);
  EXPECT_FALSE(inspected[5].hasWebView);
  // The cancel message carried {"x":1}, but its handler is recorded without parameters; it gets a
  // reason instead. The last call's array counts as absent and arrives as an empty object.
  EXPECT_TRUE(inspected[5].params.empty());
  EXPECT_TRUE(inspected[6].params.empty());

  // The popover: a shake reaches only an open panel; every request is ok.
  for (const char* method : {"tovel.inspector.popover.requestOpen", "tovel.inspector.popover.shakeRequest",
                             "tovel.inspector.popover.repositionTick", "tovel.inspector.popover.requestClose"}) {
    EXPECT_EQ(call(std::string(R"({"id":"p","method":")") + method + R"(","params":{"rect":[1]}})").at("result"), ok)
        << method;
  }
  AnnotationPopoverSeam::shared().setPanelOpen(true);
  EXPECT_EQ(call(R"({"id":"p","method":"tovel.inspector.popover.shakeRequest"})").at("result"), ok);
  std::vector<std::string> operations;
  for (const auto& recorded : AnnotationPopoverSeam::shared().calls()) operations.push_back(recorded.operation);
  // The first shake came while the panel was closed, so it was answered but left no record. The
  // one after setPanelOpen is recorded, hence its place at the end. A close request shows up as
  // "dismissPopover".
  EXPECT_EQ(operations, (std::vector<std::string>{"handleRequestOpen", "handleRepositionTick", "dismissPopover", "shake"}));
  EXPECT_TRUE(AnnotationPopoverSeam::shared().calls()[0].hasWebView);
  EXPECT_EQ(AnnotationPopoverSeam::shared().calls()[1].params, (json::object{{"rect", json::array{1}}}));
  EXPECT_TRUE(echo->windows.empty());
}

// Who may call.

TEST_F(PageMessageDispatcherTest, OnlyFramesOfTheAppsOwnOriginsMayCallInThePageWorld) {
  const std::uint64_t mainID = page.mainFrame().frameID;
  const platform::FrameInfo remote = page.addSubframe("https://remote.example/ad.html");
  struct Case {
    std::string name;
    std::uint64_t parent;
    std::string url;
    bool sandboxed;
    bool trusted;
  };
  // The URL alone does not decide. "about:blank" is allowed under the app's main frame and refused
  // under the remote page, as such a document belongs to its parent's origin. A sandboxed document
  // at the app's own address is refused, and a blob is judged by the origin inside its URL.
  const std::vector<Case> cases = {
      {"same origin", mainID, std::string(appOrigin) + "/a.html", false, true},
      {"loopback server", mainID, "http://127.0.0.1:3000/", false, true},
      {"file", mainID, "file:///opt/app/index.html", false, true},
      {"runtime scheme", mainID, "tovel://app/index.html", false, true},
      {"blank of the app", mainID, "about:blank", false, true},
      {"srcdoc of the app", mainID, "about:srcdoc", false, true},
      {"blob of the app", mainID, "blob:http://localhost:5173/1f0c", false, true},
      {"remote page", mainID, "https://remote.example/x", false, false},
      {"LAN dev server", mainID, "http://192.168.1.20:5173/", false, false},
      {"data document", mainID, "data:text/html,hello", false, false},
      {"sandboxed same origin", mainID, std::string(appOrigin) + "/s.html", true, false},
      {"blank of a remote page", remote.frameID, "about:blank", false, false},
  };
  for (const Case& c : cases) {
    // Goes to the driver directly in order to choose the parent frame and the sandbox flag.
    const platform::FrameInfo frame = page.driver->addSubframe(c.parent, c.url, c.sandboxed);
    // Allowed calls add to the list from case to case, so each case is measured against the count
    // just before it.
    const std::size_t calls = echo->windows.size();
    const json::value reply = call(R"({"id":"q","method":"test.echo","params":{"token":"secret-token"}})", frame.frameID);
    if (c.trusted) {
      EXPECT_EQ(reply, json::parse(R"({"id":"q","result":{"token":"secret-token"}})")) << c.name;
      EXPECT_EQ(echo->windows.size(), calls + 1) << c.name;
    } else {
      EXPECT_EQ(reply, json::parse(R"({"id":"q","error":"Refused: untrusted origin"})")) << c.name;
      EXPECT_EQ(echo->windows.size(), calls) << c.name;
    }
  }
  // One warning for each refused case: the remote page, the LAN server, the data document, the
  // sandboxed page and the blank page under the remote one.
  EXPECT_EQ(logs.count(warningType, "Refused: untrusted origin"), 5u);
  // The token was in the parameters of every call, so neither a refusal nor a served call may
  // write parameters to the log.
  for (const std::string& text : logs.texts()) EXPECT_EQ(text.find("secret-token"), std::string::npos) << text;
}

TEST_F(PageMessageDispatcherTest, RefusalsTakeTheFormOfTheirMethod) {
  const platform::FrameInfo remote = page.addSubframe("https://remote.example/ad.html");
  const json::value refused = json::parse(R"({"id":"r","error":"Refused: untrusted origin"})");
  // Built-ins are refused before they act: no client is registered.
  EXPECT_EQ(call(R"({"id":"r","method":"tovel.ipc.connect","params":{"clientId":"evil"}})", remote.frameID), refused);
  EXPECT_EQ(call(R"({"id":"r","method":"tovel.inspector.send"})", remote.frameID), refused);
  EXPECT_FALSE(bridge->hasRegistration("evil"));
  EXPECT_TRUE(ElementInspectorSeam::shared().calls().empty());
  // "tovel-ipc" in the page world is checked like "pelmora".
  post(R"({"id":"r","method":"test.echo"})", remote.frameID, "tovel-ipc");
  EXPECT_EQ(replyOf(replyScripts().back()), refused);

  // A message is refused in the bridge's form with the inner id in the main
  // frame, or in the outer form when the inner message has no usable id.
  post(R"({"id":"r","method":"tovel.ipc.message","params":{"clientId":"evil","message":{"id":9,"method":"m"}}})",
       remote.frameID);
  // The answer names the inner id 9, written as the string "9", and not the outer id "r".
  EXPECT_EQ(bridgeDeliveries(),
            (std::vector<testing::Delivery>{
                {R"({"jsonrpc":"2.0","id":"9","error":{"code":-32603,"message":"Refused: untrusted origin"}})",
                 std::nullopt}}));
  const std::size_t replies = replyScripts().size();
  // Neither text that is not JSON nor a missing message yields an inner id, so both refusals fall
  // back to a reply script with the outer "r".
  post(R"({"id":"r","method":"tovel.ipc.message","params":{"clientId":"evil","message":"not json"}})", remote.frameID);
  post(R"({"id":"r","method":"tovel.ipc.message","params":{"clientId":"evil"}})", remote.frameID);
  ASSERT_EQ(replyScripts().size(), replies + 2);
  EXPECT_EQ(replyOf(replyScripts()[replies]), refused);
  EXPECT_EQ(replyOf(replyScripts()[replies + 1]), refused);
  // The refused messages must not have been noted as requests that wait for an answer from the
  // backend.
  EXPECT_TRUE(bridge->pendingRequests().empty());

  // A message without frame information is refused, whatever its world.
  for (const auto& world : {ContentWorld::page(), preloadContentWorld()}) {
    auto body = platform::testing::plistFromJSON(json::parse(R"({"id":"r","method":"test.echo"})"));
    // Called directly, because a message posted through the page names the frame it comes from.
    // The preload world is tried too: its exemption from the origin check does not extend to a
    // message without a frame.
    onMain([&]() -> platform::Async<void> { co_await dispatcher.handlePelmoraMessage(body, std::nullopt, world); });
    EXPECT_EQ(replyOf(replyScripts().back()), refused);
  }
  EXPECT_TRUE(echo->windows.empty());
}

TEST_F(PageMessageDispatcherTest, ThePreloadWorldsChannelIsNotChecked) {
  const platform::FrameInfo remote = page.addSubframe("https://remote.example/ad.html");
  // The same remote page is refused in the page world by the test above; here just the world
  // differs. The helper call is no use for this, as it posts to "pelmora" in the page world.
  post(R"({"id":"p","method":"test.echo"})", remote.frameID, "tovel-ipc", preloadContentWorld());
  EXPECT_EQ(replyOf(replyScripts().back()), json::parse(R"({"id":"p","result":true})"));
  post(R"({"id":"c","method":"tovel.ipc.connect","params":{"clientId":"pre"}})", remote.frameID, "tovel-ipc",
       preloadContentWorld());
  // A remote subframe is numbered like any other, starting at 1000000.
  EXPECT_EQ(replyOf(replyScripts().back()),
            json::parse(R"({"id":"c","result":{"ok":true,"clientId":"pre","frameRoutingId":1000000}})"));
  EXPECT_TRUE(bridge->hasRegistration("pre"));
  EXPECT_EQ(logs.count(warningType, "Refused: untrusted origin"), 0u);
}

TEST_F(PageMessageDispatcherTest, AClientIdOfAnotherFrameIsRefusedInEveryForm) {
  call(R"({"id":"1","method":"tovel.ipc.connect","params":{"clientId":"c1"}})");
  // A loopback origin that may call, so the refusals below are about ownership and not about
  // origin. The sibling goes further and shares the owner's origin: a client belongs to one frame,
  // not to an origin.
  const platform::FrameInfo other = page.addSubframe("http://127.0.0.1:3000/");
  const platform::FrameInfo sibling = page.addSubframe(std::string(appOrigin) + "/sibling.html");
  const json::value refused = json::parse(R"({"id":"x","error":"IPC client id belongs to another frame"})");
  EXPECT_EQ(call(R"({"id":"x","method":"tovel.ipc.connect","params":{"clientId":"c1"}})", other.frameID), refused);
  EXPECT_EQ(call(R"({"id":"x","method":"tovel.ipc.disconnect","params":{"clientId":"c1"}})", other.frameID), refused);
  EXPECT_EQ(call(R"({"id":"x","method":"tovel.ipc.disconnect","params":{"clientId":"c1"}})", sibling.frameID), refused);
  post(R"({"id":"x","method":"tovel.ipc.message","params":{"clientId":"c1","message":{"id":"m1","method":"m"}}})",
       other.frameID);
  // A refused message takes the bridge's form with the inner id "m1", while the refused connect
  // and disconnects above were plain replies with the outer id.
  EXPECT_EQ(bridgeDeliveries(),
            (std::vector<testing::Delivery>{
                {R"({"jsonrpc":"2.0","id":"m1","error":{"code":-32603,"message":"IPC client id belongs to another frame"}})",
                 std::nullopt}}));
  // The owner keeps its client.
  const auto owner = bridge->registrations("c1", std::nullopt);
  ASSERT_EQ(owner.size(), 1u);
  // Key 0 with no frame is how the main frame is registered; a takeover would have left the other
  // frame's data here.
  EXPECT_EQ(owner[0].frameKey, 0);
  EXPECT_FALSE(owner[0].frame.has_value());
  EXPECT_TRUE(bridge->pendingRequests().empty());

  // A subframe's own disconnect is its frame's.
  const json::value ok = json::parse(R"({"ok":true})");
  call(R"({"id":"2","method":"tovel.ipc.connect","params":{"clientId":"s1"}})", sibling.frameID);
  // The main frame has no special right over its subframes' clients and is refused like any other
  // frame.
  EXPECT_EQ(call(R"({"id":"x","method":"tovel.ipc.disconnect","params":{"clientId":"s1"}})"), refused);
  EXPECT_EQ(call(R"({"id":"3","method":"tovel.ipc.disconnect","params":{"clientId":"s1"}})", sibling.frameID)
                .at("result"),
            ok);
  EXPECT_FALSE(bridge->hasRegistration("s1"));
}

TEST_F(PageMessageDispatcherTest, NothingHappensOnceTheWebViewIsGone) {
  // Drops the host's pointer alone. The page still holds the view, so the message is delivered and
  // handled, and it is the dispatcher that stops before running the method or evaluating a script.
  host.view.reset();
  post(R"({"id":"g","method":"test.echo"})");
  EXPECT_TRUE(echo->windows.empty());
  EXPECT_TRUE(page.driver->evaluations().empty());
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel

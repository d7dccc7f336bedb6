/*
 * Drives the preload bridge from the page's side through a headless web view. A test posts a
 * message under one of the bridge's handler names, the bridge answers by evaluating a script, and
 * the page driver records that evaluation with its world, frame and arguments. The test then
 * supplies or scripts an outcome and checks the reply, the log or the set of worlds that got a
 * handler. The work runs on the main actor, so waiting means running the main run loop, and a
 * check that nothing happened comes after a drain. The last tests need no web view and compare
 * script texts alone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "WebView/PreloadBridgeTestSupport.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "TovelRuntimeCore/PageBridges/PortalTrace.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
using platform::CFTypeRef;
using platform::ContentWorld;
using platform::EvaluationRecord;
using platform::FrameInfo;
using platform::OSLogType;
using platform::ScriptReply;
using testing::plist;

// Waiting has to run the main run loop, since the bridge's tasks and the page's answers are
// processed there; a plain sleep would block them. The result is false when ten seconds pass
// first, so callers assert on it.
bool runUntil(const std::function<bool()>& condition) { return platform::MainRunLoop::runUntil(condition, 10s); }

/// Lets every task started so far on the main actor take its first steps.
void drainMainActor() {
  // The empty task queues behind those already started, so they have had a turn once it ends.
  // Tests use this before checking that something did not happen, as there is no event to wait
  // for. A task that suspends again may still be unfinished afterwards.
  platform::testing::runOnMainActor([]() -> platform::Async<void> { co_return; });
}

// For a string value the tests expect the bare text, without quotes, so it can be compared with a
// literal directly.
std::string describe(const CFTypeRef& value) { return platform::CFCopyDescription(value); }

// GoogleTest builds a new fixture for each test, so evaluation counts and log counts start afresh.
// The log capture is declared first: it exists before the web view is made and is destroyed after
// it, so records written during loading and teardown fall within its life.
struct PreloadBridgeTest : ::testing::Test {
  pelmora::testing::LogCapture log;
  testing::BridgedWebView web;
  std::shared_ptr<PreloadBridge> bridge;

  // A failed assertion here makes GoogleTest skip the test body, so tests can rely on a loaded
  // page and an attached bridge.
  void SetUp() override {
    ASSERT_TRUE(web.start());
    // A second owner of the bridge, so that tests can still ask it for its worlds after they have
    // dropped the web view.
    bridge = web.attachment.bridge;
  }

  // Dereferences the driver without a check, so neither this nor mainFrame(), evaluations(),
  // call() and post() may be used once a test has reset web.page.
  platform::HeadlessPageDriver& page() { return *web.page; }
  std::uint64_t mainFrame() { return page().mainFrame().frameID; }

  /// Waits until the page has seen `count` script calls and returns them.
  std::vector<EvaluationRecord> evaluations(std::size_t count) {
    // The comparison accepts more scripts than asked for, so a test that needs an exact number
    // checks the size itself. The list is the whole history since the fixture began, not just the
    // new entries. After a timeout the shorter list is returned, and a caller's at() then throws
    // instead of reading past the end.
    EXPECT_TRUE(runUntil([&] { return page().evaluations().size() >= count; })) << "expected " << count << " scripts";
    return page().evaluations();
  }

  // Sends from the page world unless told otherwise. The returned handle is filled in later, so a
  // test can look at the running script before it waits for the reply with answered().
  std::shared_ptr<platform::PageAnswer<ScriptReply>> call(const CFTypeRef& body, std::optional<std::uint64_t> frame = {},
                                                          std::shared_ptr<ContentWorld> world = ContentWorld::page()) {
    return page().postMessageWithReply(frame.value_or(mainFrame()), world, "tovel-bridge", body);
  }

  ScriptReply answered(const std::shared_ptr<platform::PageAnswer<ScriptReply>>& answer) {
    // The expectation does not stop the helper, so the null check after it is what keeps the wait
    // from dereferencing an empty handle. An empty reply then lets the test go on to fail in its
    // own checks.
    EXPECT_TRUE(answer);
    if (!answer) return {};
    EXPECT_TRUE(runUntil([&] { return answer->answered; })) << "no reply";
    return answer->value;
  }

  // Posts from the preload world and expects no reply, unlike call(). A failed assertion leaves
  // this helper only; the calling test goes on.
  void post(const std::string& handler, const CFTypeRef& body, std::optional<std::uint64_t> frame = {}) {
    ASSERT_TRUE(page().postMessage(frame.value_or(mainFrame()), web.preloadWorld, handler, body));
  }

  // Tests pass fragments of a message, such as "EPERM", as well as longer texts, so one record can
  // be counted under several checks.
  std::size_t logged(OSLogType type, const std::string& text) { return log.count(type, text); }
};

// ---------------------------------------------------------------- registration

TEST_F(PreloadBridgeTest, RegistrationsRunTheRegisterScriptInTheTargetWorldOfTheSendingFrame) {
  const FrameInfo subframe = page().addSubframe(mainFrame(), "https://app.test/frame.html");
  struct Case {
    std::string body;
    bool fromSubframe;
    // The id the bridge should derive from the body, which can differ from the number written
    // there.
    std::int64_t worldId;
    std::shared_ptr<ContentWorld> world;
  };
  const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
  // A missing id means world 0, the page's own. 7.9 is cut to 7, while the string "7" is no number
  // and falls back to 0. 999 stands for the preload world rather than a world named after it.
  // 1e300 does not fit 64 bits and is clamped to 9223372036854775807, which then appears in the
  // world's name.
  const std::vector<Case> cases{
      {R"({"apiKey":"tovelAPI","shape":{"f":{"type":"function","id":"f"}}})", false, 0, ContentWorld::page()},
      {R"({"apiKey":"a","shape":{},"worldId":7})", true, 7, ContentWorld::world("tovel-electron-world-7")},
      {R"({"apiKey":"b","shape":{},"worldId":7.9})", false, 7, ContentWorld::world("tovel-electron-world-7")},
      {R"({"apiKey":"c","shape":{},"worldId":999})", false, 999, web.preloadWorld},
      {R"({"apiKey":"d","shape":{},"worldId":"7"})", false, 0, ContentWorld::page()},
      {R"({"apiKey":"e","shape":{},"worldId":1e300})", false, huge,
       ContentWorld::world("tovel-electron-world-" + std::to_string(huge))},
  };
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const Case& c = cases[index];
    auto body = platform::cfCast<platform::CFDictionary>(plist(c.body));
    post("tovel-bridge-register", body, c.fromSubframe ? std::optional(subframe.frameID) : std::nullopt);
    // Each case adds one script to the history, so the case at index 2 waits for three scripts and
    // reads the third.
    const EvaluationRecord record = evaluations(index + 1).at(index);
    EXPECT_EQ(record.kind, EvaluationRecord::Kind::callAsyncJavaScript) << c.body;
    EXPECT_TRUE(record.arguments.empty()) << c.body;
    EXPECT_EQ(record.world, c.world) << c.body;
    // A script for the main frame is recorded without a frame; one is named only when the message
    // came from a subframe.
    EXPECT_EQ(record.frame.has_value(), c.fromSubframe) << c.body;
    if (record.frame) {
      EXPECT_EQ(record.frame->frameID, subframe.frameID) << c.body;
    }
    const auto apiKey = platform::cfCast<platform::CFString>(body->get("apiKey"))->string();
    const auto shape = platform::cfCast<platform::CFDictionary>(body->get("shape"));
    // The expected text comes from the bridge's own generator, fed with the derived id and the
    // body's key and shape. This checks which inputs the bridge used; it does not check the
    // wording of the script.
    EXPECT_EQ(record.script, PreloadBridge::registerScript(c.worldId, apiKey, *shape)) << c.body;
  }
  // World 7 got its "tovel-bridge" handler once; the page world keeps the one
  // it had from the start and is never counted.
  EXPECT_EQ(bridge->dynamicallyRegisteredBridgeWorldIds(), (std::set<std::int64_t>{7, 999, huge}));
  for (const auto& world : {ContentWorld::page(), ContentWorld::world("tovel-electron-world-7"), web.preloadWorld}) {
    EXPECT_TRUE(web.controller()->hasScriptMessageHandler("tovel-bridge", world));
  }
  // A stub call from world 7 reaches the call handler.
  answered(call(plist(R"({"fnId":"f"})"), std::nullopt, ContentWorld::world("tovel-electron-world-7")));

  // Removal takes away the handlers that registrations added, here for worlds 7 and 999, and
  // empties the set. The page world's handler came with the attachment and has to survive, or page
  // calls would stop being answered.
  bridge->removeDynamicallyRegisteredCallHandlers(*web.controller());
  EXPECT_TRUE(bridge->dynamicallyRegisteredBridgeWorldIds().empty());
  EXPECT_FALSE(web.controller()->hasScriptMessageHandler("tovel-bridge", ContentWorld::world("tovel-electron-world-7")));
  EXPECT_FALSE(web.controller()->hasScriptMessageHandler("tovel-bridge", web.preloadWorld));
  EXPECT_TRUE(web.controller()->hasScriptMessageHandler("tovel-bridge", ContentWorld::page()));
}

TEST_F(PreloadBridgeTest, MisshapenRegistrationsAreIgnoredAndUnsubscriptionsEndTheSubscription) {
  // Each body breaks one rule: not a dictionary, an array, a key that is no string, no shape, a
  // shape that is no dictionary, an unsubscription without an id, and one whose id is a number.
  for (const char* body : {R"("tovelAPI")", R"([1])", R"({"apiKey":1,"shape":{}})", R"({"apiKey":"k"})",
                           R"({"apiKey":"k","shape":"x"})", R"({"type":"unsubscribe"})",
                           R"({"type":"unsubscribe","subId":4})"}) {
    post("tovel-bridge-register", plist(body));
  }
  // Sending the one valid message last gives the test a script to wait for. Had an earlier message
  // been accepted, its script would show up as a second evaluation.
  post("tovel-bridge-register", plist(R"({"type":"unsubscribe","subId":"sub_3"})"));
  const auto records = evaluations(1);
  // evaluations(1) returns at the first script, so the drain gives a late one its chance before
  // the exact count is taken.
  drainMainActor();
  ASSERT_EQ(page().evaluations().size(), 1u);
  EXPECT_EQ(records[0].script, PreloadBridge::unsubscribeScript);
  EXPECT_EQ(records[0].world, web.preloadWorld);
  EXPECT_EQ(describe(records[0].arguments.at("subId")), "sub_3");
}

TEST_F(PreloadBridgeTest, RegistrationOutcomesAreLoggedAndTracedWhenTracingIsOn) {
  platform::testing::TemporaryDirectory folder;
  platform::testing::ScopedEnvironment environment;
  // The defaults are pointed at a temporary folder before they are reset, so that the instance
  // opened next reads and writes there and the tracing switch does not land in the user's own
  // settings.
  environment.set("XDG_CONFIG_HOME", (folder.path() / "config").string());
  platform::UserDefaults::resetStandardUserDefaults();
  platform::UserDefaults::standard()->setObject(platform::CFBoolean::get(true), PortalTrace::enabledDefaultsKey);
  // The page driver looks up prepared answers by script text, so the test has to build the same
  // text as the bridge will: world 0, because the bodies name none, and an empty shape.
  const std::string failing = PreloadBridge::registerScript(0, "failing", platform::CFDictionary());
  const std::string throwing = PreloadBridge::registerScript(0, "throwing", platform::CFDictionary());
  page().setEvaluationAnswer(failing, plist(R"({"__ok":false,"reason":"Cannot redefine property: failing"})"));
  page().setEvaluationFailure(throwing, "SyntaxError: Unexpected token");
  page().setEvaluationAnswer(PreloadBridge::registerScript(0, "defined", platform::CFDictionary()),
                             plist(R"({"__ok":true,"alreadyDefined":true,"previousType":"function"})"));
  // "silent" has no prepared answer, so its script ends without a value.
  for (const char* key : {"failing", "throwing", "defined", "silent"}) {
    post("tovel-bridge-register", plist(std::string(R"({"shape":{},"apiKey":")") + key + "\"}"));
  }
  // Four registrations write two records each, one for the outcome and one for the trace: two
  // errors, two debug records and four trace records make eight.
  ASSERT_TRUE(runUntil([&] { return log.records().size() >= 8; }));
  // Drops the instance that has tracing switched on, so that later tests do not go on using it.
  platform::UserDefaults::resetStandardUserDefaults();
  EXPECT_EQ(logged(OSLogType::error, "Failed to inject API bridge into target world"), 2u);
  EXPECT_EQ(logged(OSLogType::error, "Cannot redefine property: failing"), 1u);
  EXPECT_EQ(logged(OSLogType::error, "SyntaxError: Unexpected token"), 1u);
  // An outcome without `__ok: false` (here none at all) counts as success.
  EXPECT_EQ(logged(OSLogType::debug, "Injected API bridge into target world"), 2u);
  // The error log treats both failures alike, but the trace tells a script that reported a failure
  // from one that threw.
  EXPECT_EQ(logged(OSLogType::info, "[PortalTrace] Preload bridge registration failed"), 1u);
  EXPECT_EQ(logged(OSLogType::info, "[PortalTrace] Preload bridge registration threw"), 1u);
  EXPECT_EQ(logged(OSLogType::info, "[PortalTrace] Preload bridge registered"), 2u);
  EXPECT_EQ(logged(OSLogType::info, "previousType: function"), 1u);
  EXPECT_EQ(logged(OSLogType::info, "alreadyDefined: true"), 1u);
}

TEST_F(PreloadBridgeTest, AShapeNestedTooDeeplyFailsTheRegistrationWithoutRunningAScript) {
  auto shape = platform::CFDictionary::create();
  auto node = shape;
  // The bounds are inclusive, so the loop adds maximumShapeDepth + 2 levels below the root; a
  // limit of 3 would give five. That is over the limit whether or not the root itself is counted.
  for (std::size_t depth = 0; depth <= PreloadBridge::maximumShapeDepth + 1; ++depth) {
    auto child = platform::CFDictionary::create();
    node->set("n", child);
    node = child;
  }
  auto body = platform::CFDictionary::create({{"apiKey", platform::CFString::create("deep")}, {"shape", shape}});
  post("tovel-bridge-register", body);
  // The error record is the one sign to wait for, since a refused shape must not reach the page as
  // a script.
  ASSERT_TRUE(runUntil([&] { return logged(OSLogType::error, "Failed to inject API bridge into target world") == 1; }));
  EXPECT_TRUE(page().evaluations().empty());
}

// ---------------------------------------------------------------- calls

TEST_F(PreloadBridgeTest, CallsRunTheCallScriptInThePreloadWorldOfTheSendingFrameAndReplyWithTheOutcome) {
  const FrameInfo subframe = page().addSubframe(mainFrame(), "https://app.test/frame.html");
  // Held scripts stay pending until the test completes them. All cases run the same script text,
  // so an answer prepared by text could not differ from case to case.
  page().holdEvaluations(true);
  struct Case {
    const char* returned;  // the call script's answer; null: no value
    const char* reply;
  };
  // "__undefined" wins over a value beside it, and a missing value becomes null. An answer without
  // "__ok", even an empty dictionary, is passed on as the value itself. In the last case 1 is not
  // accepted as true, so the call fails; its message is no string and becomes "Unknown error", and
  // its details are no dictionary and are dropped. Empty details are dropped too.
  const std::vector<Case> cases{
      {R"({"__ok":true,"v":{"__tovelBridgeStructuredCloneV1":{"type":"Null"}}})",
       R"({"__tovelBridgeReply":true,"ok":true,"value":{"__tovelBridgeStructuredCloneV1":{"type":"Null"}}})"},
      {R"({"__ok":true,"__undefined":true,"v":1})", R"({"__tovelBridgeReply":true,"ok":true,"undefined":true})"},
      {R"({"__ok":true})", R"({"__tovelBridgeReply":true,"ok":true,"value":null})"},
      {R"({"__ok":true,"v":"text"})", R"({"__tovelBridgeReply":true,"ok":true,"value":"text"})"},
      {R"("not an outcome")", R"({"__tovelBridgeReply":true,"ok":true,"value":"not an outcome"})"},
      {R"({})", R"({"__tovelBridgeReply":true,"ok":true,"value":{}})"},
      {nullptr, R"({"__tovelBridgeReply":true,"ok":true,"value":null})"},
      {R"({"__ok":false,"msg":"denied","details":{"code":"EPERM"}})",
       R"({"__tovelBridgeReply":true,"ok":false,"message":"denied","details":{"code":"EPERM"}})"},
      {R"({"__ok":false,"msg":"plain","details":{}})", R"({"__tovelBridgeReply":true,"ok":false,"message":"plain"})"},
      {R"({"__ok":1,"msg":7,"details":"x"})", R"({"__tovelBridgeReply":true,"ok":false,"message":"Unknown error"})"},
  };
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const Case& c = cases[index];
    // Alternates the sender, so odd cases must run in the subframe and even ones in the main
    // frame.
    const bool fromSubframe = index % 2 == 1;
    auto answer = call(plist(R"({"fnId":"files.stat","args":[{"__tovelCb":{"id":"cb_1","worldId":0}}],"subId":"sub_9"})"),
                       fromSubframe ? std::optional(subframe.frameID) : std::nullopt);
    const EvaluationRecord record = evaluations(index + 1).at(index);
    EXPECT_EQ(record.script, PreloadBridge::callScript());
    EXPECT_EQ(record.world, web.preloadWorld);
    EXPECT_EQ(record.frame.has_value(), fromSubframe);
    EXPECT_EQ(describe(record.arguments.at("fnId")), "files.stat");
    EXPECT_TRUE(platform::CFEqual(record.arguments.at("args"), plist(R"([{"__tovelCb":{"id":"cb_1","worldId":0}}])")));
    EXPECT_EQ(describe(record.arguments.at("subId")), "sub_9");
    page().completeEvaluation(record.index, c.returned ? plist(c.returned) : nullptr);
    const ScriptReply reply = answered(answer);
    // A failed call still arrives as a value with "ok" false. The reply's own error stays empty,
    // as it is kept for messages that are no call at all.
    EXPECT_FALSE(reply.errorMessage) << c.reply;
    EXPECT_TRUE(platform::CFEqual(reply.value, plist(c.reply))) << describe(reply.value) << " for " << c.reply;
  }
  // Three of the cases carry an "__ok" that is not true, and each logs once.
  EXPECT_EQ(logged(OSLogType::error, "Preload bridge call failed"), 3u);
  EXPECT_EQ(logged(OSLogType::error, "EPERM"), 0u);  // detail values are not logged, their keys are
  EXPECT_EQ(logged(OSLogType::info, "[PortalTrace]"), 0u);  // tracing is off
}

TEST_F(PreloadBridgeTest, ACallWhoseScriptFailsOrIsAbandonedRepliesWithTheFailure) {
  page().setEvaluationFailure(PreloadBridge::callScript(), "TypeError: bridge missing");
  const ScriptReply failed = answered(call(plist(R"({"fnId":"f"})")));
  EXPECT_TRUE(platform::CFEqual(
      failed.value, plist(R"({"__tovelBridgeReply":true,"ok":false,"message":"TypeError: bridge missing"})")))
      << describe(failed.value);
  // Arguments absent or of the wrong kind reach the script as null.
  const EvaluationRecord record = evaluations(1).at(0);
  EXPECT_EQ(platform::CFGetTypeID(record.arguments.at("args")), platform::CFNullGetTypeID());
  EXPECT_EQ(platform::CFGetTypeID(record.arguments.at("subId")), platform::CFNullGetTypeID());
  EXPECT_EQ(logged(OSLogType::error, "Preload bridge call failed"), 1u);

  // A web view that goes while its script runs ends the call instead of
  // leaving it pending for ever.
  page().holdEvaluations(true);
  auto pending = call(plist(R"({"fnId":"f","subId":3})"));
  // Waits until the second script is really running, so that the web view goes away in the middle
  // of it and not before it starts.
  evaluations(2);
  std::weak_ptr<platform::HeadlessWebView> gone = web.view;
  // The page driver was built with the view and is released along with it. The weak pointer then
  // shows that neither the pending script nor the bridge keeps the view alive; otherwise the
  // abandoned path below would not be reached.
  web.page.reset();
  web.view.reset();
  ASSERT_TRUE(gone.expired());
  const ScriptReply abandoned = answered(pending);
  auto reply = platform::cfCast<platform::CFDictionary>(abandoned.value);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(platform::CFEqual(reply->get("ok"), platform::kCFBooleanFalse()));
  EXPECT_EQ(describe(reply->get("message")), "The script call was abandoned");
}

TEST_F(PreloadBridgeTest, MessagesThatAreNoCallGetTheInvalidPayloadAnswer) {
  for (const char* body : {R"("call")", R"(5)", R"({})", R"({"fnId":7})", R"({"type":"unsubscribe"})",
                           R"({"type":"unsubscribe","subId":5})", R"({"args":[],"subId":"sub_1"})"}) {
    // Here the reply's error is set and its value is empty, which in WebKit rejects the page's
    // promise. An unsubscription needs a string id, and a body without a string "fnId" is no call
    // even if other members look right.
    const ScriptReply reply = answered(call(plist(body)));
    EXPECT_FALSE(reply.value) << body;
    EXPECT_EQ(reply.errorMessage, PreloadBridgeCallHandler::invalidPayloadMessage) << body;
  }
  drainMainActor();
  EXPECT_TRUE(page().evaluations().empty());
}

TEST_F(PreloadBridgeTest, UnsubscribeRequestsGetAnEmptyReplyOnceTheScriptHasRun) {
  const FrameInfo subframe = page().addSubframe(mainFrame(), "https://app.test/frame.html");
  page().holdEvaluations(true);
  // The type decides: with "unsubscribe" and a string id the body is handled as an unsubscription,
  // although it also carries an "fnId".
  auto answer = call(plist(R"({"type":"unsubscribe","subId":"sub_4","fnId":"ignored"})"), subframe.frameID);
  const EvaluationRecord record = evaluations(1).at(0);
  EXPECT_EQ(record.script, PreloadBridge::unsubscribeScript);
  EXPECT_EQ(record.world, web.preloadWorld);
  ASSERT_TRUE(record.frame);
  EXPECT_EQ(record.frame->frameID, subframe.frameID);
  EXPECT_EQ(describe(record.arguments.at("subId")), "sub_4");
  // The script is still held, so after the drain the reply must still be pending; an early reply
  // would show here.
  drainMainActor();
  EXPECT_FALSE(answer->answered);
  // A failure during cleanup is logged but not passed to the page, whose reply has neither value
  // nor error.
  page().failEvaluation(record.index, "cleanup threw");
  const ScriptReply reply = answered(answer);
  EXPECT_FALSE(reply.value);
  EXPECT_FALSE(reply.errorMessage);
  EXPECT_EQ(logged(OSLogType::error, "Preload bridge unsubscribe failed"), 1u);
}

// ---------------------------------------------------------------- callbacks

TEST_F(PreloadBridgeTest, CallbacksRunInTheWorldThatHoldsThem) {
  // None of these may run a script: a plain string, a numeric id, missing arguments and a missing
  // id. They go first, so an accepted one would shift the indexes below and break the final count.
  for (const char* body : {R"("cb")", R"({"cbId":1,"args":[]})", R"({"cbId":"cb_1"})", R"({"args":[]})"}) {
    post("tovel-bridge-cb", plist(body));
  }
  struct Case {
    const char* body;
    std::shared_ptr<ContentWorld> world;
  };
  // Without an id the callback runs in the page world, 999 means the preload world, and 7 a world
  // named after the number. The arguments must be present but are not checked further: null and a
  // plain string reach the script unchanged.
  const std::vector<Case> cases{
      {R"({"cbId":"cb_1","args":[{"__tovelBridgeStructuredCloneV1":{"type":"Null"}}]})", ContentWorld::page()},
      {R"({"cbId":"cb_2","args":null,"worldId":999})", web.preloadWorld},
      {R"({"cbId":"cb_3","args":"x","worldId":7})", ContentWorld::world("tovel-electron-world-7")},
  };
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const auto body = platform::cfCast<platform::CFDictionary>(plist(cases[index].body));
    post("tovel-bridge-cb", body);
    const EvaluationRecord record = evaluations(index + 1).at(index);
    EXPECT_EQ(record.script, PreloadBridge::callbackScript());
    EXPECT_EQ(record.world, cases[index].world) << cases[index].body;
    EXPECT_TRUE(platform::CFEqual(record.arguments.at("cbId"), body->get("cbId")));
    EXPECT_TRUE(platform::CFEqual(record.arguments.at("args"), body->get("args")));
  }
  drainMainActor();
  EXPECT_EQ(page().evaluations().size(), cases.size());
  // No handler was added for a callback's world.
  EXPECT_TRUE(bridge->dynamicallyRegisteredBridgeWorldIds().empty());

  page().setEvaluationFailure(PreloadBridge::callbackScript(), "Error: listener broke");
  post("tovel-bridge-cb", plist(R"({"cbId":"cb_4","args":[],"worldId":7})"));
  ASSERT_TRUE(runUntil([&] { return logged(OSLogType::error, "Failed to invoke context bridge callback") == 1; }));
  EXPECT_EQ(logged(OSLogType::error, "listener broke"), 1u);
}

// ---------------------------------------------------------------- the web view gone

TEST_F(PreloadBridgeTest, AfterTheWebViewIsGoneMessagesDoNothingAndCallsFail) {
  // The controller is kept by its own pointer and the frame is copied while the page still exists.
  // Messages can then be handed to the bridge's handlers after the view is gone.
  auto controller = web.controller();
  const FrameInfo frame = page().mainFrame();
  std::weak_ptr<platform::HeadlessWebView> gone = web.view;
  web.page.reset();
  web.view.reset();
  ASSERT_TRUE(gone.expired());
  const std::size_t recordsBefore = log.records().size();

  auto message = [&](const char* name, std::shared_ptr<ContentWorld> world, const char* body) {
    return platform::ScriptMessage{name, plist(body), frame, std::move(world), {}, nullptr};
  };
  // Delivered straight to the controller, because there is no page driver left to post through.
  controller->deliver(message("tovel-bridge-register", web.preloadWorld, R"({"apiKey":"k","shape":{},"worldId":7})"));
  controller->deliver(message("tovel-bridge-cb", web.preloadWorld, R"({"cbId":"cb_1","args":[]})"));
  std::vector<ScriptReply> replies;
  for (const char* body : {R"({"fnId":"f"})", R"({"type":"unsubscribe","subId":"sub_1"})"}) {
    controller->deliver(message("tovel-bridge", ContentWorld::page(), body),
                        [&](CFTypeRef value, std::optional<std::string> error) {
                          replies.push_back({std::move(value), std::move(error)});
                        });
  }
  // Replies are stored as they arrive, and the checks below take the call's reply to come first,
  // as it was delivered first.
  ASSERT_TRUE(runUntil([&] { return replies.size() == 2; }));
  drainMainActor();
  EXPECT_TRUE(platform::CFEqual(replies[0].value,
                                plist(R"({"__tovelBridgeReply":true,"ok":false,"message":"WebView deallocated"})")))
      << describe(replies[0].value);
  // An unsubscription has nothing left to undo, so it gets the usual empty reply, while the call
  // above has to be told that it failed.
  EXPECT_FALSE(replies[1].value);
  EXPECT_FALSE(replies[1].errorMessage);
  EXPECT_TRUE(bridge->dynamicallyRegisteredBridgeWorldIds().empty());
  // Losing the web view is not logged, not even for the failed call.
  EXPECT_EQ(log.records().size(), recordsBefore);
}

TEST(PreloadBridgeHandlers, AFurtherWorldGetsNoHandlerWhileTheCallHandlerIsGoneAndOneOnALaterTry) {
  pelmora::testing::LogCapture log;
  testing::BridgedWebView web;
  ASSERT_TRUE(web.start());
  auto& bridge = *web.attachment.bridge;
  auto world = ContentWorld::world("tovel-electron-world-3");
  // The temporary pointer is the only owner, and the bridge does not keep the handler alive, so it
  // is gone by the end of this statement.
  bridge.setCallHandler(std::make_shared<PreloadBridgeCallHandler>(web.attachment.bridge));  // dropped at once
  bridge.ensureBridgeCallHandlerRegistered(3, world);
  EXPECT_EQ(log.count(OSLogType::error, "Cannot register context bridge call handler"), 1u);
  // The world must stay out of the set after a failed try; otherwise the later try would take it
  // as done and the world would never get its handler.
  EXPECT_TRUE(bridge.dynamicallyRegisteredBridgeWorldIds().empty());
  EXPECT_FALSE(web.controller()->hasScriptMessageHandler("tovel-bridge", world));

  bridge.setCallHandler(web.attachment.callHandler);
  bridge.ensureBridgeCallHandlerRegistered(3, world);
  // A repeat must do nothing. WebKit raises an exception when a second handler of the same name is
  // added to one world.
  bridge.ensureBridgeCallHandlerRegistered(3, world);
  EXPECT_TRUE(web.controller()->hasScriptMessageHandler("tovel-bridge", world));
  EXPECT_EQ(bridge.dynamicallyRegisteredBridgeWorldIds(), (std::set<std::int64_t>{3}));
}

// ---------------------------------------------------------------- script texts

TEST(PreloadBridgeScripts, NativeTextsAreQuotedAsStringLiterals) {
  EXPECT_EQ(PreloadBridge::quoted(""), R"("")");
  // Backslash, quote, line feed and carriage return are escaped, since they would end or break a
  // JavaScript string literal. The tab and the closing tag pass through as they are.
  EXPECT_EQ(PreloadBridge::quoted("a\\\"b\n\rc\t</script>"), "\"a\\\\\\\"b\\n\\rc\t</script>\"");
  // The stub script is the base script followed by one install line, so cutting off the base
  // leaves that line to compare.
  EXPECT_EQ(PreloadBridge::pageStubScript("say \"hi\"").substr(PreloadBridge::pageStubBaseScript().size()),
            "\nwindow.__installTovelBridgeStub(\"say \\\"hi\\\"\");");
}

TEST(PreloadBridgeScripts, DataLiteralsAreNumbersStringsOrParsedJSONAndNullForAnythingElse) {
  using platform::CFNumber;
  // Neither container can be written as JSON: one holds a date, the other has a number as key.
  // Both should become null as a whole rather than lose a member.
  auto dated = platform::CFDictionary::create({{"when", platform::CFDate::create(platform::Date())}});
  auto nonStringKey = platform::CFDictionary::create();
  nonStringKey->set(CFNumber::create(1), platform::CFString::create("one"));
  struct Case {
    CFTypeRef value;
    std::string literal;
  };
  // Numbers are written as JavaScript literals, so NaN, -Infinity and the sign of -0 survive at
  // the top level. Containers go through JSON.parse, where an infinity has no form, so the array
  // holding one becomes null. Their text is quoted twice: "a/b" is a\/b in the JSON, and its
  // backslash is doubled again in the string literal.
  const std::vector<Case> cases{
      {nullptr, "null"},
      {platform::kCFNull(), "null"},
      {platform::CFString::create("a\"b"), R"("a\"b")"},
      {platform::kCFBooleanFalse(), "false"},
      {CFNumber::create(std::int64_t{-42}), "-42"},
      {CFNumber::create(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
      {CFNumber::create(0.1), "0.1"},
      {CFNumber::create(-0.0), "-0"},
      {CFNumber::create(1e300), "1e+300"},
      {CFNumber::create(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {CFNumber::create(-std::numeric_limits<double>::infinity()), "-Infinity"},
      {plist(R"({"k":[1,"a/b",true,null]})"), R"(JSON.parse("{\"k\":[1,\"a\\/b\",true,null]}"))"},
      {plist(R"([])"), R"(JSON.parse("[]"))"},
      {dated, "null"},
      {nonStringKey, "null"},
      {platform::CFArray::create({CFNumber::create(std::numeric_limits<double>::infinity())}), "null"},
      {platform::CFDate::create(platform::Date()), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(PreloadBridge::scriptLiteral(c.value), c.literal) << describe(c.value);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel

/*
 * Runs web-contents requests and events against a node backend process and checks both directions:
 * what the backend read, and what the caller got back. The request tests loop over one table that
 * pairs each call with its expected params, fallback and failure log, and the same table is turned
 * into the plan from which the backend answers. A plan therefore has to be sent before the
 * requests it governs. Decisions of different types are flattened to JSON text so that one string
 * comparison serves them all. The event test instead builds its expected lines while sending and
 * compares them with the backend's record in order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "TovelRuntimeCore/WebView/WebContentsRequests.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "WebContentsTestSupport.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::OSLogType;
using testing::describeReceived;
using testing::onMain;
using testing::WebContentsBackend;

// Members are written in insertion order, so an expected string must list them in the order the
// lambdas below add them, with "cancel" ahead of "didEmitStartNavigation".
std::string text(json::object object) { return json::serialize(object); }

/// One decision request: how to ask it, the params it sends, what it falls
/// back to and how the fallback is logged.
struct RequestKind {
  // Serves both as the key in the backend's plan and as the method name the backend is expected to
  // have read.
  std::string method;
  // Several of these are lambda coroutines that use their captures after a co_await, so the
  // function object must outlive the coroutine it starts.
  std::function<platform::Async<std::string>()> ask;
  // Compared after parsing, so spacing and key order are free here.
  std::string params;
  // Compared as plain text, so it must match the flattened decision exactly; "none" stands for an
  // empty optional.
  std::string fallback;
  std::string failureLog;
  // Log counts are taken at this level, so a failure logged at another level does not satisfy the
  // tests.
  OSLogType level;
};

// Positions matter: the first test picks entries 0, 4 and 6 by index (navigation, login,
// permission check), so a new kind belongs at the end unless those indexes change with it.
std::vector<RequestKind> requestKinds() {
  // Leaves isMainFrame, isSameDocument and frameRoutingId unset; their values in the expected JSON
  // below pin the defaults that get sent.
  auto navigation = [] {
    WebContentsNavigationPolicyParams params;
    params.windowId = "w1";
    params.url = "https://a.test/next";
    params.osProcessId = 0;
    return params;
  };
  auto describeNavigation = [](const WebContentsNavigationPolicyDecision& decision) {
    json::object object{{"cancel", decision.cancel}};
    // Written only when present, so an absent value and a false one give different text.
    if (decision.didEmitStartNavigation) object["didEmitStartNavigation"] = *decision.didEmitStartNavigation;
    return text(object);
  };
  const std::string navigationParams =
      R"({"windowId":"w1","url":"https://a.test/next","isMainFrame":true,"isSameDocument":false,"osProcessId":0,"frameRoutingId":0})";
  return {
      {"webContents:navigation-policy",
       [=]() -> platform::Async<std::string> {
         co_return describeNavigation(co_await WebContentsRequests::navigationPolicy(navigation()));
       },
       navigationParams, R"({"cancel":false})", "Failed to resolve webContents navigation policy", OSLogType::default_},
      {"webContents:redirect-policy",
       [=]() -> platform::Async<std::string> {
         co_return describeNavigation(co_await WebContentsRequests::redirectPolicy(navigation()));
       },
       navigationParams, R"({"cancel":false})", "Failed to resolve webContents redirect policy", OSLogType::default_},
      {"webContents:certificate-error-policy",
       []() -> platform::Async<std::string> {
         WebContentsCertificatePolicyParams params;
         params.windowId = "w1";
         params.url = "https://a.test/";
         params.hostname = "a.test";
         // One leaf fills both certificate slots, which is why the expected JSON repeats the same
         // object. Apart from the fingerprint its members stay at their defaults, and those are
         // sent too, as empty strings, empty arrays and zeros.
         auto leaf = std::make_shared<WebContentsCertificateParams>();
         leaf->fingerprint = "0A";
         params.certificate = leaf;
         params.validatedCertificate = leaf;
         params.isIssuedByKnownRoot = true;
         auto decision = co_await WebContentsRequests::certificateErrorPolicy(std::move(params));
         // An empty optional becomes "none", which keeps "no decision" apart from a decision not
         // to cancel.
         co_return decision ? text({{"cancel", decision->cancel}}) : std::string("none");
       },
       R"({"windowId":"w1","url":"https://a.test/","hostname":"a.test","error":"OK","errorCode":0,
           "certificate":{"data":"","issuer":{"commonName":"","organizations":[],"organizationUnits":[],"locality":"","state":"","country":""},
             "issuerName":"","subject":{"commonName":"","organizations":[],"organizationUnits":[],"locality":"","state":"","country":""},
             "subjectName":"","serialNumber":"","validStart":0,"validExpiry":0,"fingerprint":"0A"},
           "validatedCertificate":{"data":"","issuer":{"commonName":"","organizations":[],"organizationUnits":[],"locality":"","state":"","country":""},
             "issuerName":"","subject":{"commonName":"","organizations":[],"organizationUnits":[],"locality":"","state":"","country":""},
             "subjectName":"","serialNumber":"","validStart":0,"validExpiry":0,"fingerprint":"0A"},
           "isIssuedByKnownRoot":true,"isMainFrame":true})",
       "none", "Failed to resolve webContents certificate policy", OSLogType::default_},
      {"webContents:select-client-certificate-policy",
       []() -> platform::Async<std::string> {
         WebContentsClientCertificatePolicyParams params;
         params.windowId = "w1";
         params.url = "https://a.test/";
         auto decision = co_await WebContentsRequests::clientCertificatePolicy(std::move(params));
         // The fallback for this request, as for login, is to cancel, the opposite of the
         // navigation, redirect and content bounds requests.
         json::object object{{"cancel", decision.cancel}};
         if (decision.selectedFingerprint) object["selectedFingerprint"] = *decision.selectedFingerprint;
         co_return text(object);
       },
       R"({"windowId":"w1","url":"https://a.test/","certificateList":[]})", R"({"cancel":true})",
       "Failed to resolve webContents client certificate policy", OSLogType::default_},
      {"webContents:login-policy",
       []() -> platform::Async<std::string> {
         WebContentsLoginPolicyParams params;
         params.windowId = "w1";
         params.url = "https://a.test/";
         params.osProcessId = 12;
         // Filled by position: isProxy, scheme, host, port, realm. Reordering the struct's members
         // would move these values.
         params.authInfo = WebContentsAuthInfoParams{false, "digest", "a.test", 443, "zone"};
         auto decision = co_await WebContentsRequests::loginPolicy(std::move(params));
         json::object object{{"cancel", decision.cancel}};
         if (decision.username) object["username"] = *decision.username;
         co_return text(object);
       },
       R"({"windowId":"w1","url":"https://a.test/","osProcessId":12,
           "authInfo":{"isProxy":false,"scheme":"digest","host":"a.test","port":443,"realm":"zone"}})",
       R"({"cancel":true})", "Failed to resolve webContents login policy", OSLogType::default_},
      {"webContents:content-bounds-updated-policy",
       []() -> platform::Async<std::string> {
         // Four different numbers, so two swapped members would show up in the params: x is 1, y
         // is 2, width 3, height 4.
         WebContentsContentBoundsPolicyParams params{"w1", 1, 2, 3, 4};
         auto decision = co_await WebContentsRequests::contentBoundsPolicy(std::move(params));
         co_return text({{"cancel", decision.cancel}});
       },
       R"({"windowId":"w1","x":1,"y":2,"width":3,"height":4})", R"({"cancel":false})",
       "Failed to resolve webContents content bounds policy", OSLogType::default_},
      {"tovel:session:permissionCheck",
       []() -> platform::Async<std::string> {
         SessionPermissionCheckParams params;
         params.windowId = "main";
         params.requestingOrigin = "https://a.test";
         // The "media" permission in the expected params is not set here, so it has to come from
         // the code under test. These details take the origin first, while the request's details
         // further down start with the URL.
         params.details = SessionPermissionCheckDetails{"https://a.test", "video", "https://a.test/", true};
         auto decision = co_await WebContentsRequests::sessionPermissionCheck(std::move(params));
         co_return decision ? text({{"handled", decision->handled}, {"granted", decision->granted}})
                            : std::string("none");
       },
       R"({"windowId":"main","permission":"media","requestingOrigin":"https://a.test",
           "details":{"securityOrigin":"https://a.test","mediaType":"video","requestingUrl":"https://a.test/","isMainFrame":true}})",
       "none", "Session permission check handler was unavailable", OSLogType::debug},
      {"tovel:session:permissionRequest",
       []() -> platform::Async<std::string> {
         SessionPermissionRequestParams params;
         params.windowId = "main";
         params.details = SessionPermissionRequestDetails{"https://a.test/", true, "https://a.test", {"audio"}};
         auto decision = co_await WebContentsRequests::sessionPermissionRequest(std::move(params));
         co_return decision ? text({{"handled", decision->handled}, {"granted", decision->granted}})
                            : std::string("none");
       },
       R"({"windowId":"main","permission":"media","details":{"requestingUrl":"https://a.test/","isMainFrame":true,
           "securityOrigin":"https://a.test","mediaTypes":["audio"]}})",
       "none", "Session permission request handler was unavailable", OSLogType::debug},
  };
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test. The
// two kinds it picks out are answered with "handled" and "granted" instead of "cancel", so recipes
// branch on it.
bool isPermission(const RequestKind& kind) { return kind.method.rfind("tovel:session:", 0) == 0; }

/// A plan giving every method the recipe `recipe(kind)`.
std::string planFor(const std::function<std::string(const RequestKind&)>& recipe) {
  json::object plan;
  // The recipe is parsed and embedded as a JSON value, so it must be valid JSON by itself: a bare
  // word needs its own quotes, as in "silence", and malformed text throws here.
  for (const auto& kind : requestKinds()) plan[kind.method] = json::parse(recipe(kind));
  return json::serialize(plan);
}

// Blocks until the answer or fallback is there, which makes capturing the kind by reference sound
// and keeps successive requests in a fixed order.
std::string ask(const RequestKind& kind) {
  return onMain([&kind]() -> platform::Async<std::string> { co_return co_await kind.ask(); });
}

TEST(WebContentsRequests, TheBackendsDecisionReachesTheCallerAndTheParamsReachTheBackend) {
  pelmora::testing::LogCapture logs;
  WebContentsBackend backend;
  const auto kinds = requestKinds();
  // Cancelling differs from the navigation fallback, so it shows that the answer was used. For
  // client certificate and login it equals the fallback, so the value alone cannot tell the two
  // apart there.
  backend.plan(planFor([](const RequestKind& kind) {
    return isPermission(kind) ? R"({"result":{"handled":true,"granted":true}})" : R"({"result":{"cancel":true}})";
  }));
  for (const auto& kind : kinds) {
    EXPECT_EQ(ask(kind), isPermission(kind) ? R"({"handled":true,"granted":true})" : R"({"cancel":true})")
        << kind.method;
  }
  // A second plan flips the answers and adds optional members. The unknown "extra" must be ignored
  // rather than spoil the decision, and handled=false must still arrive as a decision, not as
  // "none".
  backend.plan(planFor([](const RequestKind& kind) -> std::string {
    if (isPermission(kind)) return R"({"result":{"handled":false,"granted":false,"extra":1}})";
    if (kind.method == "webContents:login-policy") return R"({"result":{"cancel":false,"username":"ann"}})";
    return R"({"result":{"cancel":false,"didEmitStartNavigation":true}})";
  }));
  EXPECT_EQ(ask(kinds[0]), R"({"cancel":false,"didEmitStartNavigation":true})");
  EXPECT_EQ(ask(kinds[4]), R"({"cancel":false,"username":"ann"})");
  EXPECT_EQ(ask(kinds[6]), R"({"handled":false,"granted":false})");

  const json::array received = backend.received();
  // Eight requests from the first round plus three from the second make eleven. The plan and query
  // messages are not in that count. A wrong size has to stop the test, because the loop indexes by
  // kind.
  ASSERT_EQ(received.size(), kinds.size() + 3);
  for (std::size_t index = 0; index < kinds.size(); ++index) {
    EXPECT_EQ(received[index].at("method"), json::value(kinds[index].method));
    EXPECT_EQ(received[index].at("params"), json::parse(kinds[index].params)) << kinds[index].method;
  }
  EXPECT_EQ(logs.count(OSLogType::default_, "Failed to resolve"), 0u);
}

TEST(WebContentsRequests, AFailedRequestEndsInItsFallbackAndIsLoggedOnce) {
  WebContentsBackend backend;
  struct Failure {
    std::string name;
    std::function<std::string(const RequestKind&)> recipe;
  };
  const std::vector<Failure> failures = {
      {"error answer", [](const RequestKind&) { return R"({"error":{"message":"no handler","code":7}})"; }},
      {"required member mistyped",
       [](const RequestKind& kind) {
         // The strings "true" and "false" must not be converted to booleans. For login, converting
         // "false" would give cancel=false instead of the expected cancel=true.
         return isPermission(kind) ? R"({"result":{"handled":"true","granted":true}})"
                                   : R"({"result":{"cancel":"false"}})";
       }},
      {"required member null",
       [](const RequestKind& kind) {
         return isPermission(kind) ? R"({"result":{"handled":true,"granted":null}})" : R"({"result":{"cancel":null}})";
       }},
      {"required member missing",
       [](const RequestKind& kind) {
         // The optional members are well formed, yet the whole result must be dropped: navigation
         // has to end as {"cancel":false}, without the didEmitStartNavigation the answer carried.
         return isPermission(kind) ? R"({"result":{"handled":true}})"
                                   : R"({"result":{"didEmitStartNavigation":true,"username":"ann"}})";
       }},
      {"no result", [](const RequestKind&) { return R"({"reply":{"result":null}})"; }},
  };
  for (const auto& failure : failures) {
    backend.plan(planFor(failure.recipe));
    for (const auto& kind : requestKinds()) {
      // A fresh capture for each request, opened before asking, so the count of one covers this
      // request alone and catches both a missing and a repeated log line.
      pelmora::testing::LogCapture logs;
      EXPECT_EQ(ask(kind), kind.fallback) << failure.name << ": " << kind.method;
      EXPECT_EQ(logs.count(kind.level, kind.failureLog), 1u) << failure.name << ": " << kind.method;
    }
  }
}

TEST(WebContentsRequests, WithoutABackendEveryRequestFallsBackAtOnce) {
  // Drops any connection left open by earlier code in the process, so the outcome does not depend
  // on which tests ran before.
  onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
  for (const auto& kind : requestKinds()) {
    pelmora::testing::LogCapture logs;
    EXPECT_EQ(ask(kind), kind.fallback) << kind.method;
    EXPECT_EQ(logs.count(kind.level, kind.failureLog), 1u) << kind.method;
  }
}

TEST(WebContentsRequests, ASilentBackendLeavesEveryRequestWaitingForThirtySecondsOnTheClock) {
  pelmora::testing::LogCapture logs;
  WebContentsBackend backend;
  backend.plan(planFor([](const RequestKind&) { return R"("silence")"; }));
  // Never passed to the requests, yet their sleepers are counted on it below, so it must exist
  // before they start.
  platform::ManualClock clock;
  const auto kinds = requestKinds();
  std::vector<platform::Task<std::string>> asked;
  for (const auto& kind : kinds) {
    // The coroutine may run after this iteration has ended, so it holds its own copy of the
    // callable.
    auto ask = kind.ask;
    asked.emplace_back([ask]() -> platform::Async<std::string> { co_return co_await ask(); },
                       platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  }
  // Each request must be sleeping before time moves. One that began after the 29-second step would
  // be due at 59 seconds, and the final one-second step would leave it waiting.
  testing::runMainUntil([&] { return clock.pendingSleeperCount() == kinds.size(); });
  clock.advance(std::chrono::seconds(29));
  // Confirms that the requests did reach the backend, so the wait is for an answer and not for a
  // send. Running the loop also gives a timeout that fired too early the chance to finish its task
  // and be caught.
  testing::runMainUntil([&] { return backend.received().size() == kinds.size(); });
  for (const auto& task : asked) EXPECT_FALSE(task.state()->isFinished());

  // 29 + 1 reaches exactly thirty seconds, the point at which the fallbacks are due.
  clock.advance(std::chrono::seconds(1));
  for (std::size_t index = 0; index < kinds.size(); ++index) {
    EXPECT_EQ(platform::MainRunLoop::waitFor(asked[index]), kinds[index].fallback) << kinds[index].method;
    // One capture spans all the requests here; that works because each kind has its own failure
    // text.
    EXPECT_EQ(logs.count(kinds[index].level, kinds[index].failureLog), 1u) << kinds[index].method;
  }
}

TEST(WebContentsEvents, AControllersEventsReachTheBackendInTheOrderMade) {
  WebContentsBackend backend;
  std::vector<std::string> expected;
  {
    WebContentsEventQueue queue;
    // Sixty rounds over four cases give fifteen of each. The in-page case sends two messages, so
    // 75 lines are expected.
    for (int index = 0; index < 60; ++index) {
      WebContentsEventParams params;
      params.windowId = "w1";
      // The running number makes a swap among the console and navigation messages visible; members
      // left unset do not appear in the expected params.
      params.lineNumber = index;
      switch (index % 4) {
        case 0:
          queue.sendWebContentsEvent("console-message", params);
          expected.push_back(R"(webContents:event:console-message {"windowId":"w1","lineNumber":)" +
                             std::to_string(index) + "}");
          break;
        case 1:
          queue.sendWindowEvent("enter-html-full-screen", "w1");
          expected.push_back(R"(window:event:enter-html-full-screen {"windowId":"w1"})");
          break;
        case 2: {
          // Copied before the flag is set, so only the start-navigation message carries
          // isSameDocument. Round 2 gives did-start-navigation with the flag, then
          // did-navigate-in-page without it, both with lineNumber 2.
          WebContentsEventParams inPage = params;
          params.isSameDocument = true;
          queue.sendInPageNavigationEvents(params, inPage);
          expected.push_back(R"(webContents:event:did-start-navigation {"windowId":"w1","isSameDocument":true,"lineNumber":)" +
                             std::to_string(index) + "}");
          expected.push_back(R"(webContents:event:did-navigate-in-page {"windowId":"w1","lineNumber":)" +
                             std::to_string(index) + "}");
          break;
        }
        default: {
          // Unlike the event params, members left unset here are expected on the wire with their
          // defaults, down to the nested referrer.
          WindowOpenRequestParams open;
          open.windowId = "main";
          open.url = "about:blank";
          queue.sendWindowOpenNotification(open);
          expected.push_back(
              R"(notify:webContents:window-open {"windowId":"main","url":"about:blank","frameName":"","features":"","disposition":"new-window","referrer":{"url":"","policy":"default"}})");
          break;
        }
      }
    }
    // The queue goes away with messages still waiting; they leave all the same.
  }
  // Returns after a time limit even when too few messages came, so the size is asserted before
  // anything is indexed.
  const json::array received = backend.waitForReceived(expected.size());
  std::vector<std::string> lines;
  for (const auto& message : received) lines.push_back(describeReceived(message));
  // Key order inside params is the encoder's; compare each line's JSON.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t index = 0; index < lines.size(); ++index) {
    // The first space separates method from params, as method names contain none. The method is
    // then compared as text and the params as parsed JSON.
    const auto space = lines[index].find(' ');
    const auto expectedSpace = expected[index].find(' ');
    EXPECT_EQ(lines[index].substr(0, space), expected[index].substr(0, expectedSpace)) << index;
    EXPECT_EQ(json::parse(lines[index].substr(space + 1)), json::parse(expected[index].substr(expectedSpace + 1)))
        << index;
  }

  // These sends bypass the queue; awaiting the first before starting the second fixes their order.
  onMain([]() -> platform::Async<void> {
    co_await WebContentsEvents::sendWindowEvent("leave-html-full-screen", "w2");
    WebContentsEventParams params;
    params.windowId = "w2";
    co_await WebContentsEvents::sendWebContentsEvent("dom-ready", std::move(params));
  });
  // The backend's record is cumulative, so the two new messages sit behind the 75 earlier ones, at
  // indexes 75 and 76.
  const json::array more = backend.waitForReceived(expected.size() + 2);
  ASSERT_EQ(more.size(), expected.size() + 2);
  // Plain text comparison is enough here, since a single member leaves no key order to vary.
  EXPECT_EQ(describeReceived(more[expected.size()]), R"(window:event:leave-html-full-screen {"windowId":"w2"})");
  EXPECT_EQ(describeReceived(more[expected.size() + 1]), R"(webContents:event:dom-ready {"windowId":"w2"})");
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel

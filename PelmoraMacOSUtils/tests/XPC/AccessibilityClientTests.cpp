/*
 * Drives the accessibility client against a fake helper service that answers from scripted rules
 * and records each session and message. The fixture grants the permission and installs a headless
 * window server; tests then withdraw either one, or script crashes, refusals and failures, and
 * compare the recorded messages with what the caller got back. Rules must be in place before the
 * call that uses them. The end of a session reaches the records separately from the reply, so
 * tests poll for it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeHelperService.hpp"
#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraMacOSUtils/XPC/AccessibilityClient.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "Platform/WindowServer/WindowList.hpp"
#include "Platform/XpcCoding/XPCMessageCoding.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "TovelTesting/Polling.hpp"

namespace pelmora::XPC::Accessibility {
namespace TOVEL_UNITY_ID {

using helpertesting::FakeHelperService;
using helpertesting::FakeRecord;
using helpertesting::Helper;
using platform::XPCArray;
using platform::XPCDictionary;
using Strings = std::vector<std::string>;

/// What an awaited call ended with: nothing, or its error's text.
template <class Call>
std::optional<std::string> failureOf(Call call) {
  // Runs the call to its end and copies the error's text, because the error object does not
  // outlive the handler. An empty result means success.
  return platform::testing::runTask([call]() -> platform::Async<std::optional<std::string>> {
    std::optional<std::string> failure;
    try {
      co_await call();
    } catch (const std::exception& error) {
      failure = error.what();
    }
    co_return failure;
  });
}

// The smallest reply used here as a successful window list: the key is present and its array is
// empty.
const XPCDictionary kEmptyWindowList{{"windows", XPCArray{}}};

// The fake is declared first and the client last, so the client is destroyed before the service it
// talks to.
class AccessibilityClientTest : public ::testing::Test {
 protected:
  // The client member already exists when this body runs, so the permission and window server are
  // in place before its first request but not during its construction.
  AccessibilityClientTest() {
    platform::PermissionProvider::install(permissions);
    permissions->setTrusted(true);
    platform::WindowServer::install(windowServer);
  }
  ~AccessibilityClientTest() override {
    // Stops the client first, while the fake service, the permissions and the window server are
    // all still available to it.
    platform::testing::runTask([this]() -> platform::Async<void> { co_await client.stop("test over"); });
    platform::WindowServer::install(nullptr);
    platform::PermissionProvider::install(nullptr);
  }

  // The identifier is taken and captured by value, so the call does not depend on the caller's
  // string.
  std::optional<std::string> closeWindow(std::string id) {
    return failureOf([this, id] { return client.closeWindow(id); });
  }
  // Drops the list itself; tests use this only to learn whether and how the request failed.
  std::optional<std::string> getAllWindows() {
    return failureOf([this]() -> platform::Async<void> { (void)co_await client.getAllWindows(); });
  }
  /// The sessions the service's messages came on, in order.
  std::vector<int> sessionsOf(const std::vector<FakeRecord>& messages) {
    std::vector<int> out;
    for (const auto& message : messages) out.push_back(message.session);
    return out;
  }
  std::size_t warnings(const std::string& text) const { return log.count(platform::OSLogType::default_, text); }

  FakeHelperService fake;
  pelmora::testing::LogCapture log;
  std::shared_ptr<platform::HeadlessPermissionProvider> permissions =
      std::make_shared<platform::HeadlessPermissionProvider>();
  std::shared_ptr<platform::HeadlessWindowServer> windowServer = std::make_shared<platform::HeadlessWindowServer>();
  Client client;
};

TEST_F(AccessibilityClientTest, TheSessionOpensOnlyWhileTrustedAndWarmsUpOnce) {
  permissions->setTrusted(false);
  EXPECT_EQ(closeWindow("app_1"), "Accessibility permision was revoked.");
  fake.on(Helper::accessibility, "CloseWindow").reply({});
  permissions->setTrusted(true);
  EXPECT_EQ(closeWindow("app_1"), std::nullopt);
  EXPECT_EQ(closeWindow("app_2"), std::nullopt);
  // Two requests give three messages: one warm-up that opens the session, then the requests. The
  // attempt made without permission left no trace.
  EXPECT_EQ(fake.ids(Helper::accessibility), (Strings{"WarmUp", "CloseWindow", "CloseWindow"}));
  // No crash reporting here: the warm-up carries no settings.
  EXPECT_FALSE(fake.messages(Helper::accessibility, "WarmUp").at(0).message.contains("sentry"));

  // Revoked while the session is open: it is cancelled and the request fails.
  permissions->setTrusted(false);
  EXPECT_EQ(closeWindow("app_3"), "Accessibility permission was revoked.");
  // The caller's error can arrive before the fake has recorded the end of the session, so the
  // reason is polled for.
  ASSERT_TRUE(fake.waitUntil([](const std::vector<FakeRecord>& records) {
    for (const auto& record : records)
      if (record.kind == FakeRecord::Kind::ended &&
          record.detail.find("Accessibility permission was revoked while the service was running.") != std::string::npos)
        return true;
    return false;
  }));
  // Trusted again: a new session with a new warm-up.
  permissions->setTrusted(true);
  EXPECT_EQ(closeWindow("app_4"), std::nullopt);
  const auto messages = fake.messages(Helper::accessibility);
  EXPECT_EQ(fake.ids(Helper::accessibility), (Strings{"WarmUp", "CloseWindow", "CloseWindow", "WarmUp", "CloseWindow"}));
  // Index 3 is the second warm-up and index 0 the first. The request for app_3 is not among the
  // five messages, so it was refused before sending.
  EXPECT_NE(messages.at(3).session, messages.at(0).session);
}

TEST_F(AccessibilityClientTest, AServiceThatDiesIsRetriedOnceOnANewSession) {
  // The one-time rule is used up by the first attempt, which leaves the standing reply below for
  // the retry.
  fake.on(Helper::accessibility, "GetAllWindows").once().exit();
  fake.on(Helper::accessibility, "GetAllWindows").reply(kEmptyWindowList);
  EXPECT_EQ(getAllWindows(), std::nullopt);
  // The retry needs a new session, and each new session begins with its own warm-up, hence four
  // messages for one call.
  EXPECT_EQ(fake.ids(Helper::accessibility), (Strings{"WarmUp", "GetAllWindows", "WarmUp", "GetAllWindows"}));
  EXPECT_EQ(warnings("XPC request failed. Retrying..."), 1u);
  EXPECT_EQ(warnings("non-retriable"), 0u);

  // Twice in a row: the second failure reaches the caller.
  fake.on(Helper::accessibility, "CloseWindow").times(2).exit();
  const auto secondFailure = failureOf([this]() -> platform::Async<void> {
    // Checks the kind while the typed error is at hand and then rethrows it, because the outer
    // helper keeps only the text.
    try {
      co_await client.closeWindow("app_1");
    } catch (const platform::XPCRichError& error) {
      EXPECT_EQ(error.kind(), platform::XPCRichError::Kind::connectionInterrupted);
      throw;
    }
  });
  EXPECT_TRUE(secondFailure.has_value());
  // The count runs over the whole test: one retry from the first half and one from this call. The
  // second failure adds none.
  EXPECT_EQ(warnings("XPC request failed. Retrying..."), 2u);
}

TEST_F(AccessibilityClientTest, ANonRetriableErrorRestartsTheService) {
  // The service lets the reply go: the session is restarted with the
  // error's text and code, then the request goes again.
  fake.on(Helper::accessibility, "CloseWindow").once().ignore();
  fake.on(Helper::accessibility, "CloseWindow").reply({});
  EXPECT_EQ(closeWindow("app_1"), std::nullopt);
  // The second warm-up shows that the request was repeated on a fresh session and not on the one
  // that lost the reply.
  EXPECT_EQ(fake.ids(Helper::accessibility), (Strings{"WarmUp", "CloseWindow", "WarmUp", "CloseWindow"}));
  EXPECT_EQ(warnings("XPC request failed with non-retriable error. Restarting service..."), 1u);
  ASSERT_TRUE(fake.waitUntil([](const std::vector<FakeRecord>& records) {
    for (const auto& record : records)
      if (record.kind == FakeRecord::Kind::ended &&
          record.detail.find("Restarting service due to error: The reply message is invalid (code: 4101)") !=
              std::string::npos)
        return true;
    return false;
  }));

  // A refused session is a non-retriable error with no session to cancel.
  ASSERT_EQ(failureOf([this] { return client.stop("again"); }), std::nullopt);
  fake.onSessionRequest(Helper::accessibility).once().refuse("Busy");
  // Only the first session request is refused. The restart opens another, where the standing reply
  // to CloseWindow still applies.
  EXPECT_EQ(closeWindow("app_2"), std::nullopt);
  EXPECT_EQ(warnings("XPC request failed with non-retriable error. Restarting service..."), 2u);
}

TEST_F(AccessibilityClientTest, FailuresInRepliesAreThrown) {
  // A failure travels inside an ordinary reply, as the name of the case with its details. The
  // description becomes the text of the thrown error.
  fake.on(Helper::accessibility, "CloseWindow")
      .reply({{"failure", XPCDictionary{{"actionFailed", XPCDictionary{{"description", "no close button here"}}}}}});
  // Carries a valid list next to the failure; the failure must win, or the caller would take the
  // empty list for the truth.
  fake.on(Helper::accessibility, "GetAllWindows")
      .reply({{"windows", XPCArray{}}, {"failure", XPCDictionary{{"windowNotFound", XPCDictionary{}}}}});
  EXPECT_EQ(closeWindow("app_1"), "no close button here");
  EXPECT_TRUE(getAllWindows().has_value());
}

TEST_F(AccessibilityClientTest, WindowRequestsCarryTheWindowServersView) {
  fake.on(Helper::accessibility, "GetAllWindows").reply(kEmptyWindowList);
  fake.on(Helper::accessibility, "SwitchToWindow").reply({});
  // The number 7 is also the one in the identifier app_7 used below, so the request can carry this
  // window's bounds.
  windowServer->setWindows({platform::CFDictionary::create({
      {platform::kCGWindowNumber, platform::CFNumber::create(std::int64_t{7})},
      {platform::kCGWindowIsOnscreen, platform::CFBoolean::get(true)},
      {platform::kCGWindowBounds, platform::CGRectCreateDictionaryRepresentation(platform::CGRect(1, 2, 3, 4))},
  })});
  EXPECT_EQ(getAllWindows(), std::nullopt);
  EXPECT_EQ(failureOf([this] { return client.switchToWindow("app_7"); }), std::nullopt);
  const auto sent = fake.messages(Helper::accessibility, "SwitchToWindow").at(0).message;
  // Bounds are sent as two pairs, the origin and then the size: the rectangle 1, 2, 3, 4 becomes
  // [[1, 2], [3, 4]].
  EXPECT_EQ(sent.at("bounds"), platform::XPCObject(XPCArray{XPCArray{1.0, 2.0}, XPCArray{3.0, 4.0}}));
  EXPECT_GE(fake.messages(Helper::accessibility, "GetAllWindows").at(0).message.at("windows").array()->size(), 1u);

  // Without a window server the list fails before anything is sent, and the
  // actions go without bounds.
  windowServer->endSession();
  EXPECT_EQ(getAllWindows(), "No GUI security session or no window server running");
  // Still the one message from before, so the failed call stopped on the client's side.
  EXPECT_EQ(fake.messages(Helper::accessibility, "GetAllWindows").size(), 1u);
  EXPECT_EQ(failureOf([this] { return client.switchToWindow("app_7"); }), std::nullopt);
  // The key is left out altogether, so the service does not receive a zero rectangle that it could
  // take for real bounds.
  EXPECT_FALSE(fake.messages(Helper::accessibility, "SwitchToWindow").at(1).message.contains("bounds"));
}

TEST_F(AccessibilityClientTest, ACancelledInjectionSendsOneCancelAndStillReturnsItsReply) {
  Response::InjectSnippet cancelledReply;
  cancelledReply.status = Response::InjectSnippet::Status::cancelled;
  cancelledReply.cancelState = Response::InjectSnippet::CancelState::cancelRequestedAfterMutation;
  // Encoded from the response type itself, so the scripted reply has the form that the client
  // decodes.
  const XPCDictionary done = platform::XPCDictionaryEncoder().encode(cancelledReply);
  // The start request stays unanswered until the cancel message releases it with the prepared
  // reply. The injection can therefore finish this way only if the client really sends the cancel.
  fake.on(Helper::accessibility, "StartSnippetInjection").hold("injection");
  fake.on(Helper::accessibility, "CancelSnippetInjection").release("injection", done);

  // This is the shared client and not the fixture's, so the destructor does not stop it and the
  // test has to do so itself.
  Client& shared = accessibility();
  Request::StartSnippetInjection::Payload payload;
  // Both texts contain the word "secret", which the log check further down searches for.
  payload.plainText = "a secret snippet";
  payload.replacementText = "secret";
  // Runs apart from the test thread, which must stay free to cancel the injection while its reply
  // is outstanding.
  auto injection = platform::Task<Response::InjectSnippet>::detached(
      [&shared, payload]() { return shared.injectSnippet("op-1", payload); });
  // Cancelling before the start request has arrived would exercise the other case, where nothing
  // is sent at all.
  ASSERT_TRUE(fake.waitUntil([](const std::vector<FakeRecord>& records) {
    for (const auto& record : records)
      if (record.id() == "StartSnippetInjection") return true;
    return false;
  }));
  injection.cancel();
  // The cancelled injection must still deliver the service's answer instead of throwing, because
  // the reply tells whether the text had already been changed.
  const auto reply = platform::testing::runTask(
      [injection]() -> platform::Async<Response::InjectSnippet> { co_return co_await injection.value(); });
  EXPECT_EQ(reply.status, Response::InjectSnippet::Status::cancelled);
  const auto cancels = fake.messages(Helper::accessibility, "CancelSnippetInjection");
  ASSERT_EQ(cancels.size(), 1u);
  // The cancel goes over the session that runs the injection, and the operation identifier below
  // tells the service which one is meant.
  EXPECT_EQ(cancels[0].session, fake.messages(Helper::accessibility, "StartSnippetInjection").at(0).session);
  EXPECT_EQ(cancels[0].message.at("operationId"), platform::XPCObject("op-1"));
  // Snippet texts are user content and must not reach any log line, including those written while
  // cancelling.
  for (const auto& line : log.texts()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  platform::testing::runTask([&shared]() -> platform::Async<void> { co_await shared.stop("test over"); });

  // Already cancelled: nothing is sent.
  const auto before = fake.ids(Helper::accessibility).size();
  auto cancelled = platform::testing::runTask([&shared, payload]() -> platform::Async<bool> {
    // The task cancels itself first, so the call below starts in a cancelled task and has to throw
    // before it sends anything.
    platform::detail::currentTask()->cancel();
    try {
      (void)co_await shared.injectSnippet("op-2", payload);
    } catch (const platform::CancellationError&) {
      co_return true;
    }
    co_return false;
  });
  EXPECT_TRUE(cancelled);
  // Not even a warm-up was added, although the shared client had been stopped and would have
  // needed a new session.
  EXPECT_EQ(fake.ids(Helper::accessibility).size(), before);
}

TEST_F(AccessibilityClientTest, TheMenuBarIsAskedOfItsOwnerAndWorkspaceRepliesThrowTheirFailures) {
  // With no active application there is no menu bar owner, so the client has no process to ask
  // about.
  platform::Workspace::shared().activate(nullptr);
  EXPECT_EQ(failureOf([this]() -> platform::Async<void> { (void)co_await client.menuBar(true); }),
            "Unknown menu bar owning application PID");
  EXPECT_TRUE(fake.ids(Helper::accessibility).empty());  // nothing sent, no session opened

  auto owner = std::make_shared<platform::RunningApplication>(std::string("org.example.owner"), 4242);
  platform::Workspace::shared().activate(owner);
  // The reply holds an empty menu list as well as a failure, and again the failure decides the
  // outcome.
  fake.on(Helper::accessibility, "AppMenuBar")
      .reply({{"menus", XPCArray{}}, {"failure", XPCDictionary{{"accessibilityPermissionMissing", XPCDictionary{}}}}});
  fake.on(Helper::accessibility, "WorkspaceAppContextNodeDetail")
      .reply({{"id", "focused"}, {"failure", XPCDictionary{{"elementNotFound", XPCDictionary{{"description", "gone"}}}}}});
  EXPECT_EQ(failureOf([this]() -> platform::Async<void> { (void)co_await client.menuBar(false); }),
            "The application does not have accessibility permissions granted.");
  EXPECT_EQ(failureOf([this]() -> platform::Async<void> { (void)co_await client.workspaceFocusedElementDetail(4242); }),
            "gone");
  const auto asked = fake.messages(Helper::accessibility, "AppMenuBar").at(0).message;
  // The process identifier is that of the activated application; the caller passed only the cache
  // choice.
  EXPECT_EQ(asked.at("pid"), platform::XPCObject(std::int64_t{4242}));
  EXPECT_EQ(asked.at("useCache"), platform::XPCObject(false));
  // The caller gives just a process identifier, and the client fills in the node name "focused" to
  // ask for the focused element.
  EXPECT_EQ(fake.messages(Helper::accessibility, "WorkspaceAppContextNodeDetail").at(0).message.at("nodeId"),
            platform::XPCObject("focused"));
  // The workspace is shared and outlives this test, so the made-up owner is removed for the tests
  // that follow.
  platform::Workspace::shared().activate(nullptr);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora::XPC::Accessibility

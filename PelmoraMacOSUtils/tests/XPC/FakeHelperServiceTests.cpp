/*
 * Plays one script of the fake helper services through client sessions and checks both what the
 * client sees and what the fake records. A helper turns a failed request into its error value, so
 * that each refusal, exit, silence or cancellation can be compared directly. The test is one long
 * sequence: requests use up the limited rules in order, and the session numbers checked later
 * depend on that order. Finally the fake is destroyed to check that its processes end with it.
 */
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FakeHelperService.hpp"
#include "Platform/ProcessIdentity.hpp"
#include "Platform/Xpc/XPCSession.hpp"
#include "TovelTesting/Polling.hpp"

namespace pelmora::helpertesting {
namespace TOVEL_UNITY_ID {

using platform::XPCDictionary;
using platform::XPCRichError;
using platform::XPCSession;
using Kind = XPCRichError::Kind;

/// The error that took the place of `message`'s reply.
XPCRichError failedRequest(const XPCSession& session, const XPCDictionary& message) {
  try {
    session.sendSync(message);
  } catch (const XPCRichError& error) {
    return error;
  }
  // Reached only when a reply came. The returned kind and text match none of the values the test
  // expects, so the caller's comparison fails as well.
  ADD_FAILURE() << "answered";
  return XPCRichError(Kind::codeSigningRequirementFailed, "answered");
}

TEST(FakeHelperService, PlaysItsScriptAcrossSessionsAndServiceProcesses) {
  // An optional lets the test destroy the fake before the scope ends and then look at what is
  // left.
  std::optional<FakeHelperService> kept(std::in_place);
  FakeHelperService& fake = *kept;
  fake.onSessionRequest(Helper::accessibility).once().refuse("Not yet");
  // The Ask rules are used up in this order: the first delivered request ends the process, the
  // second gets no answer, the third cancels its session, and later ones are answered with 42.
  fake.on(Helper::accessibility, "Ask").once().exit();
  fake.on(Helper::accessibility, "Ask").once().ignore();
  fake.on(Helper::accessibility, "Ask").once().cancel("Enough");
  fake.on(Helper::accessibility, "Ask").reply({{"answer", 42}});
  fake.on(Helper::accessibility, "Start").hold("injection");
  fake.on(Helper::accessibility, "Stop").release("injection", {{"status", "cancelled"}});
  fake.on(Helper::pasteboard, "Ask").reply({{"answer", "pasteboard"}});
  const std::string name = fake.serviceName(Helper::accessibility);
  EXPECT_EQ(name, fake.identity() + ".accessibility");
  const XPCDictionary ask{{"id", "Ask"}};

  const XPCRichError refused = failedRequest(XPCSession::forXPCService(name), ask);
  EXPECT_EQ(refused.detail(), "The listener refused the session: Not yet");
  // The refusal's single use is spent, so session 2 opens and its request reaches the exit rule.
  EXPECT_EQ(failedRequest(XPCSession::forXPCService(name), ask).kind(), Kind::connectionInterrupted) << "exit";
  const XPCSession third = XPCSession::forXPCService(name);  // a new service process
  EXPECT_EQ(failedRequest(third, ask).kind(), Kind::replyInvalid) << "ignored";
  EXPECT_EQ(failedRequest(third, ask).detail(), "The peer cancelled the session: Enough");
  const XPCSession fourth = XPCSession::forXPCService(name);
  EXPECT_EQ(fourth.sendSync(ask), (XPCDictionary{{"answer", 42}}));
  EXPECT_EQ(XPCSession::forXPCService(fake.serviceName(Helper::pasteboard)).sendSync(ask),
            (XPCDictionary{{"answer", "pasteboard"}}));

  // A held request is answered when its release arrives.
  std::promise<platform::XPCReplyResult> held;
  fourth.send({{"id", "Start"}}, [&held](platform::XPCReplyResult result) { held.set_value(std::move(result)); });
  std::future<platform::XPCReplyResult> heldReply = held.get_future();
  fourth.send({{"id", "Stop"}});
  ASSERT_EQ(heldReply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(std::get<XPCDictionary>(heldReply.get()), (XPCDictionary{{"status", "cancelled"}}));

  // What was received, by session; the session request refused, the
  // cancelled session ended; two processes served the accessibility service.
  std::vector<std::pair<int, std::string>> received;
  for (const FakeRecord& record : fake.messages(Helper::accessibility)) received.emplace_back(record.session, record.id());
  // Session 1 is missing because it was refused before its request could arrive. Session 3 appears
  // twice, for the ignored request and the cancelled one.
  EXPECT_EQ(received, (std::vector<std::pair<int, std::string>>{
                          {2, "Ask"}, {3, "Ask"}, {3, "Ask"}, {4, "Ask"}, {4, "Start"}, {4, "Stop"}}));
  std::set<pid_t> processes;
  std::vector<std::string> sessions;
  for (const FakeRecord& record : fake.records()) {
    if (record.kind == FakeRecord::Kind::started && record.service == "accessibility") processes.insert(record.pid);
    if (record.kind == FakeRecord::Kind::session) sessions.push_back(record.service + " " + record.detail);
  }
  EXPECT_EQ(processes.size(), 2u);
  EXPECT_EQ(sessions, (std::vector<std::string>{"accessibility Not yet", "accessibility ", "accessibility ",
                                                "accessibility ", "pasteboard "}));
  // The service process records the end on its own side, so the client may get here first; hence
  // the wait.
  EXPECT_TRUE(fake.waitUntil([](const std::vector<FakeRecord>& records) {
    for (const FakeRecord& record : records) {
      if (record.kind == FakeRecord::Kind::ended && record.session == 3) return true;
    }
    return false;
  })) << "the cancelled session's end was not recorded";

  // The fake's end ends the services it started.
  std::vector<platform::ProcessIdentity> services;
  // Gathered before the reset, because the records are read through the fake.
  for (const FakeRecord& record : fake.records()) {
    if (record.kind == FakeRecord::Kind::started) services.push_back(platform::identifyProcess(record.pid, 0, 0));
  }
  kept.reset();
  for (const platform::ProcessIdentity& service : services) {
    EXPECT_TRUE(platform::testing::eventually([&] { return !platform::processStillRuns(service); }))
        << "service " << service.pid << " outlived the fake";
  }
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora::helpertesting

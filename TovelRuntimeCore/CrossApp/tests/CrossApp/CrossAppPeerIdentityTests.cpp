// Who a cross-app peer is and whether it is admitted: the identity read
// through the code identity at the flavor's depth, the process-number
// fallback, the two policies and the listener delegate on a real endpoint.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CrossAppTesting.hpp"
#include "Platform/Xpc/XPCRemoteCall.hpp"
#include "TovelRuntimeCore/CrossApp/CrossAppPeerIdentity.hpp"
#include "TovelTesting/Polling.hpp"

namespace tovel::testing {
namespace TOVEL_UNITY_ID {

// Runs the peer checks with this test process as its own peer. A test first gives the process a
// signing identity, through nameSelf or the provider, then passes connection() to the function
// under test or calls a live anonymous endpoint, which puts the same identity through the
// delegate. The identity has to be set before the check that reads it, and the build flavor and
// main identity are static values that tests assign for the same purpose. Refusals are compared by
// their text, with "<no failure>" standing for admission, and the captured log shows which path
// was taken.
class CrossAppPeerIdentityTest : public CrossAppTest {
 protected:
  // Static, so the captureless lambdas given to crossAppFailure can call it. It builds a new
  // connection per call, which lets a test alter its own copy.
  static CrossAppPeerConnection connection() { return CrossAppPeerConnection::of(self()); }
};

TEST_F(CrossAppPeerIdentityTest, TheAppPrefixComesFromTheMainIdentity) {
  struct Case {
    const char* mainIdentity;
    const char* prefix;
  };
  // The prefix is whatever precedes the component "main", with its trailing dot:
  // "com.example.main.beta" gives "com.example.". When nothing precedes "main", or no component
  // matches it exactly, the built-in "app.tovel.macos." is used.
  const std::vector<Case> cases = {
      {"app.tovel.macos.main", "app.tovel.macos."}, {"com.example.main.beta", "com.example."},
      {"main.example", "app.tovel.macos."},      // "main" first
      {"com.example.app", "app.tovel.macos."},   // no "main"
      {"com.Main.example", "app.tovel.macos."},  // case-sensitive
  };
  for (const auto& entry : cases) {
    // Assigned before the two calls below because both derive their result from this static value.
    pelmora::ReverseDNS::unsafeMainApp = pelmora::ReverseDNS::parse(entry.mainIdentity);
    EXPECT_EQ(tovelAppBundlePrefix(), entry.prefix) << entry.mainIdentity;
    // The fallback concerns the prefix alone: "main.example" is still reported unchanged as the
    // main identity.
    EXPECT_EQ(crossAppMainIdentity(), entry.mainIdentity);
  }
}

TEST_F(CrossAppPeerIdentityTest, AppPeersAreAdmittedByPrefixAlone) {
  struct Case {
    std::optional<std::string> identifier;
    bool validAtStandard;
    pelmora::BuildFlavor flavor;
    std::string failure;  // empty: admitted
  };
  // A signature failure has its own text, without the "Execution failed: " that starts the prefix
  // refusals, so the table also shows which of the two checks refused the peer.
  const std::string invalid = "Rejected invalid code signature for cross-app peer (audit token)";
  // The prefix match is case-sensitive and includes the final dot, which is why "app.tovel.macosx"
  // is refused although it begins with "app.tovel.macos". A peer without an identifier is refused
  // too, and reported as "unknown". The last row shows that skipping validation in a development
  // build does not skip the prefix check.
  const std::vector<Case> cases = {
      {"app.tovel.macos.hello", true, pelmora::BuildFlavor::production, ""},
      {"app.tovel.macos.main", true, pelmora::BuildFlavor::production, ""},
      {"App.tovel.macos.hello", true, pelmora::BuildFlavor::production,
       "Execution failed: Rejected cross-app peer App.tovel.macos.hello: expected Tovel app bundle prefix "
       "app.tovel.macos."},
      {"app.tovel.macosx", true, pelmora::BuildFlavor::production,
       "Execution failed: Rejected cross-app peer app.tovel.macosx: expected Tovel app bundle prefix app.tovel.macos."},
      {std::nullopt, true, pelmora::BuildFlavor::production,
       "Execution failed: Rejected cross-app peer unknown: expected Tovel app bundle prefix app.tovel.macos."},
      {"app.tovel.macos.hello", false, pelmora::BuildFlavor::production, invalid},
      {"app.tovel.macos.hello", false, pelmora::BuildFlavor::staging, invalid},
      // A development build reads the identity without validating it.
      {"app.tovel.macos.hello", false, pelmora::BuildFlavor::development, ""},
      {"com.example.hello", false, pelmora::BuildFlavor::development,
       "Execution failed: Rejected cross-app peer com.example.hello: expected Tovel app bundle prefix "
       "app.tovel.macos."},
  };
  for (const auto& entry : cases) {
    pelmora::BuildFlavor::unsafeCurrent = entry.flavor;
    // Both validity flags get the same value, so a row does not depend on which validation depth
    // the flavor picks, just on whether it validates at all.
    nameSelf(entry.identifier, entry.validAtStandard, entry.validAtStandard);
    const std::string failure = crossAppFailure([] { validateTovelAppPeer(connection()); });
    // The table writes admission as an empty string, while crossAppFailure reports it as "<no
    // failure>"; the two are matched up here.
    EXPECT_EQ(failure, entry.failure.empty() ? "<no failure>" : entry.failure) << entry.identifier.value_or("-");
  }
}

TEST_F(CrossAppPeerIdentityTest, APeerWithATeamPassesWhenTheMainApplicationHasNone) {
  // The main application is not registered where the workspace finds it,
  // and nothing here has a team identifier: the team step is skipped.
  EXPECT_EQ(mainAppTeamIdentifier(), std::nullopt);
  // Goes to the provider directly to give the peer a team, "TEAM". With no team on the main
  // application's side there is nothing to compare it with, so the prefix decides and the peer is
  // admitted.
  provider->nameProcess(self(), {{"app.tovel.macos.hello", "TEAM", selfExecutable()}, true, true});
  EXPECT_EQ(crossAppFailure([] { validateTovelAppPeer(connection()); }), "<no failure>");
}

TEST_F(CrossAppPeerIdentityTest, WithoutAUsableRecordTheProcessNumberIsTriedAndNeverNamesAnyone) {
  // A local copy, since the next line damages its record; later calls of connection() still yield
  // a usable one.
  CrossAppPeerConnection bare = connection();
  bare.record->startTime.reset();  // unreadable: the record names nobody
  const std::string pid = std::to_string(::getpid());
  // Even with validation set to none the call fails: the process number yields no identity to
  // read, so the error is about inspection and not about an invalid signature.
  EXPECT_EQ(crossAppFailure([&] { (void)crossAppSigningInfo(bare, CrossAppSignatureValidation::none); }),
            "Failed to inspect code signature for cross-app peer (pid " + pid + ")");
  // Counted before the policy call below, which takes the same bare peer and could log the
  // fallback again.
  EXPECT_EQ(
      log.count(platform::OSLogType::default_, "Cross-app peer audit token unavailable; falling back to PID identity"),
      1u);
  // The same through the policies: the "(pid N)" text, never an identity.
  EXPECT_EQ(crossAppFailure([&] { validateTovelAppPeer(bare); }),
            "Failed to inspect code signature for cross-app peer (pid " + pid + ")");

  // Default-constructed, with neither a record nor a process number, so there is nothing to fall
  // back to and the error differs from the "(pid N)" one.
  CrossAppPeerConnection nothing;
  EXPECT_EQ(crossAppFailure([&] { validateTovelAppPeer(nothing); }),
            "Missing XPC audit token and process identifier for cross-app peer");

  // A record with its start time is the audit token: no fallback line.
  const auto before = log.texts().size();
  // Uses strict validation to show that a complete record is enough at that depth as well; the
  // unchanged line count afterwards proves that the fallback was not entered.
  EXPECT_EQ(crossAppFailure([] { (void)crossAppSigningInfo(connection(), CrossAppSignatureValidation::strict); }),
            "<no failure>");
  EXPECT_EQ(log.texts().size(), before);
}

TEST_F(CrossAppPeerIdentityTest, TheCallerOfAControllerRequestIsItsIdentifierAndResolvedExecutable) {
  // The identity is registered with a symbolic link as its executable, so the expected path below
  // can come out only if the link is resolved. Returning the registered path unchanged would give
  // ".../link-to-self" and fail.
  const std::filesystem::path link = runtime.path() / "link-to-self";
  std::filesystem::create_symlink(selfExecutable(), link);
  nameSelf("app.tovel.macos.hello", true, true, link);
  const CrossAppCallerIdentity caller = controllerCallerIdentity(connection());
  EXPECT_EQ(caller.bundleIdentifier, "app.tovel.macos.hello");
  EXPECT_EQ(caller.executablePath, selfExecutable().string());

  nameSelf(std::nullopt);
  EXPECT_EQ(crossAppFailure([] { (void)controllerCallerIdentity(connection()); }),
            "Execution failed: Missing signed identity for cross-app controller peer");
  // Here the identifier is present but the executable is missing. Both are needed to describe a
  // caller, so the error is the same as for a missing identifier.
  provider->nameProcess(self(), {{"app.tovel.macos.hello", std::nullopt, std::nullopt}, true, true});
  EXPECT_EQ(crossAppFailure([] { (void)controllerCallerIdentity(connection()); }),
            "Execution failed: Missing signed identity for cross-app controller peer");
  // With the identity complete but invalid at both depths, the signature error is reported in
  // place of the missing-identity one.
  nameSelf("app.tovel.macos.hello", false, false);
  EXPECT_EQ(crossAppFailure([] { (void)controllerCallerIdentity(connection()); }),
            "Rejected invalid code signature for cross-app peer (audit token)");
}

/// An endpoint answering every admitted request with "{}".
class EchoObject final : public CrossAppSessionProtocol {
 public:
  // Replies before returning and ignores the request's content, so getting "{}" back proves that
  // the call was admitted and delivered, not that its data was read.
  void handleRequest(platform::XPCData, const platform::XPCReceivedMessage&, Reply reply) override {
    reply(platform::XPCData{'{', '}'}, std::nullopt);
  }
};

TEST_F(CrossAppPeerIdentityTest, TheDelegateServesAdmittedPeersAndRefusesTheOthersForTheirSignature) {
  struct Case {
    CrossAppPeerValidationPolicy policy;
    std::optional<std::string> identifier;
    bool validAtStrict;
    std::string refusal;  // empty: admitted
  };
  // trustedMainApp demands the exact main identifier, including case, while tovelApp accepts any
  // identifier with the prefix. The rows with a false flag separate the depths: a signature that
  // fails strict validation is refused under trustedMainApp and admitted under tovelApp.
  const std::vector<Case> cases = {
      {CrossAppPeerValidationPolicy::trustedMainApp, kCrossAppMainIdentity, true, ""},
      {CrossAppPeerValidationPolicy::trustedMainApp, "app.tovel.macos.hello", true,
       "Execution failed: Rejected cross-app peer app.tovel.macos.hello: expected app.tovel.macos.main"},
      {CrossAppPeerValidationPolicy::trustedMainApp, "APP.tovel.macos.main", true,
       "Execution failed: Rejected cross-app peer APP.tovel.macos.main: expected app.tovel.macos.main"},
      {CrossAppPeerValidationPolicy::trustedMainApp, std::nullopt, true,
       "Execution failed: Rejected cross-app peer unknown: expected app.tovel.macos.main"},
      // The main application's own endpoint is validated strictly.
      {CrossAppPeerValidationPolicy::trustedMainApp, kCrossAppMainIdentity, false,
       "Rejected invalid code signature for cross-app peer (audit token)"},
      {CrossAppPeerValidationPolicy::tovelApp, "app.tovel.macos.hello", false, ""},
      {CrossAppPeerValidationPolicy::tovelApp, "org.example.hello", true,
       "Execution failed: Rejected cross-app peer org.example.hello: expected Tovel app bundle prefix "
       "app.tovel.macos."},
  };
  for (const auto& entry : cases) {
    // Standard validity stays true throughout, so a signature refusal in this table can come only
    // from the strict depth.
    nameSelf(entry.identifier, true, entry.validAtStrict);
    auto delegate = std::make_shared<CrossAppSessionListenerDelegate>(std::make_shared<EchoObject>(), entry.policy);
    // The expected controller is the main application under both policies; the policy passed in
    // does not change it.
    EXPECT_EQ(delegate->expectedControllerBundleIdentifier, kCrossAppMainIdentity);
    EXPECT_EQ(delegate->expectedControllerTeamIdentifier, std::nullopt);
    auto listener = platform::XPCListener::anonymous(delegate->incomingSessionHandler());
    auto session = platform::XPCSession::forEndpoint(listener.endpoint());
    // The caller learns of a refusal from the outcome of its call: an admitted peer gets a remote
    // reply, a refused one an XPCRichError.
    const auto outcome = platform::callRemoteSync(session, {"handleRequest:withReply:", {platform::XPCData{'{', '}'}}});
    if (entry.refusal.empty()) {
      // A fatal assertion, because std::get on the next line throws if the variant holds the other
      // type.
      ASSERT_TRUE(std::holds_alternative<platform::XPCRemoteReply>(outcome)) << entry.identifier.value_or("-");
      EXPECT_EQ(std::get<platform::XPCRemoteReply>(outcome).value, platform::XPCObject(platform::XPCData{'{', '}'}));
    } else {
      ASSERT_TRUE(std::holds_alternative<platform::XPCRichError>(outcome)) << entry.identifier.value_or("-");
      const auto& error = std::get<platform::XPCRichError>(outcome);
      EXPECT_EQ(error.kind(), platform::XPCRichError::Kind::codeSigningRequirementFailed);
      // Searches for the refusal within the detail, so text around it does not matter.
      EXPECT_NE(error.detail().find(entry.refusal), std::string::npos) << error.detail();
      // The log line may arrive after the caller already has its error, so it is polled for
      // instead of being checked once.
      EXPECT_TRUE(platform::testing::eventually([&] {
        for (const auto& text : log.texts()) {
          // Both parts must be in the same line, which ties the logged rejection to this row's
          // reason and not to an earlier row's.
          if (text.find("Rejected unauthorized cross-app session peer") != std::string::npos &&
              text.find(entry.refusal) != std::string::npos) {
            return true;
          }
        }
        return false;
      })) << entry.refusal;
    }
    listener.cancel();
  }
}

TEST_F(CrossAppPeerIdentityTest, AnEndpointAnswersCallsOfAnotherFormWithAClearError) {
  // The peer has to pass trustedMainApp first; otherwise the calls below would end in a signing
  // refusal and never reach the method checks.
  nameSelf(kCrossAppMainIdentity);
  auto delegate = std::make_shared<CrossAppSessionListenerDelegate>(std::make_shared<EchoObject>(),
                                                                    CrossAppPeerValidationPolicy::trustedMainApp);
  auto listener = platform::XPCListener::anonymous(delegate->incomingSessionHandler());
  auto session = platform::XPCSession::forEndpoint(listener.endpoint());
  struct Case {
    platform::XPCRemoteCall call;
    std::string error;
  };
  // Arguments are checked by number and by type: an empty list and the string "{}" get the same
  // error, since the method takes data, not text.
  const std::vector<Case> cases = {
      {{"frobnicate:", {}}, "Cross-app endpoint has no method frobnicate:"},
      {{"handleRequest:withReply:", {}}, "Cross-app endpoint method handleRequest:withReply: expects (data)"},
      {{"handleRequest:withReply:", {platform::XPCObject("{}")}},
       "Cross-app endpoint method handleRequest:withReply: expects (data)"},
  };
  // One session carries all the calls. A malformed call is answered with a reply whose error is
  // set, so the session stays usable for the next one.
  for (const auto& entry : cases) {
    const auto outcome = platform::callRemoteSync(session, entry.call);
    ASSERT_TRUE(std::holds_alternative<platform::XPCRemoteReply>(outcome));
    EXPECT_EQ(std::get<platform::XPCRemoteReply>(outcome).error, entry.error);
  }
  // Sends a plain dictionary that does not encode a method call. The answer still decodes as a
  // remote reply, so the sender gets a readable error.
  const auto reply = session.sendSync({{"not", "a call"}});
  EXPECT_EQ(platform::decodeRemoteReply(reply).error, "Cross-app endpoint expects a method call");
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::testing

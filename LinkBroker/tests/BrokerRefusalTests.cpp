// Every refusal of the seven operations: the exact text, the failure value
// (false for the two Boolean operations, no value otherwise), the order of
// the checks, and tables left as they were.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "BrokerTesting.hpp"

namespace tovel::linkbroker {
namespace TOVEL_UNITY_ID {

using brokertesting::BrokerFixture;

// The tests drive the broker's seven operations through one table of expected refusals.
// refusalCases builds the rows, and each row carries a callback that prepares a fresh
// BrokerFixture and returns the request text. The first test runs that callback, reads the table
// counts, makes the call through callMethod and compares text, failure value and counts. The
// counts must be read after the callback, because the callback may itself create bootstraps and
// sessions. Two further tests check the validation level each registration asks the signature
// reader for, and how very large or deeply nested requests are answered.
enum class Method { create, controller, session, selfSession, unregister, resolveController, resolveSession };

// One shape for replies whose value types differ, so that a single loop can check them all. A
// Boolean reply of false gives hasValue true and boolean false, while a reply without a value
// gives hasValue false and boolean empty.
struct Outcome {
  bool hasValue = false;
  std::optional<bool> boolean;
  std::optional<std::string> error;
};

// The endpoint goes only to the three registering operations that take one. For registerController
// the request text is ignored, since that operation reads no JSON.
Outcome callMethod(BrokerService& service, Method method, const BrokerConnectionRef& caller, std::string_view request) {
  const ListenerEndpoint endpoint{"refusal-endpoint"};
  // Generic because the replies hold different value types. The template is also what lets the
  // constexpr branch below be discarded for the types it does not fit.
  auto outcome = [](const auto& reply) {
    Outcome result{reply.value.has_value(), std::nullopt, reply.error};
    // The dereference sits inside decltype and is never evaluated, so an empty value is harmless
    // here. A string value could not be assigned to an optional bool, so the branch has to vanish
    // at compile time for such replies.
    if constexpr (std::is_same_v<std::decay_t<decltype(*reply.value)>, bool>) result.boolean = reply.value;
    return result;
  };
  switch (method) {
    case Method::create: return outcome(service.createBootstrap(caller, request));
    case Method::controller: return outcome(service.registerController(caller, endpoint));
    case Method::session: return outcome(service.registerSession(caller, request, endpoint));
    case Method::selfSession: return outcome(service.registerSelfSession(caller, request, endpoint));
    case Method::unregister: return outcome(service.unregisterSession(caller, request));
    case Method::resolveController: return outcome(service.resolveController(caller, request));
    case Method::resolveSession: return outcome(service.resolveSession(caller, request));
  }
  // Reached only for a value outside the enumerators. The result has no error text, so it can
  // never equal a row's expected refusal.
  return {};
}

// Must name exactly the operations whose reply value is a bool. They refuse with a present value
// of false, which the check for an absent value would report as a failure.
bool isBooleanMethod(Method method) { return method == Method::controller || method == Method::unregister; }

// The comparison is exact, so the typographic apostrophe matters: a plain ASCII one would not
// match.
constexpr std::string_view kParseError = "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
// Expected for a well-formed array. Bare scalars such as 42 or null are expected to give
// kParseError instead.
constexpr std::string_view kNotObject = "Cross-app payload was not a JSON object";

// Picks the fixture connection that makes the call; none leaves the reference empty. Unless a row
// changes the reader's answers, the other three are signed as app.tovel.macos.main,
// com.example.hello and com.example.other.
enum class Caller { none, controller, app, other };

// A row is only data until the test runs it, so building the table touches no service.
struct RefusalCase {
  std::string name;
  Method method;
  Caller caller;
  // Prepares the service and returns the request text.
  std::function<std::string(BrokerFixture&)> request;
  // Compared as a whole, not as a prefix.
  std::string error;
};

// For rows that need no preparation. The text is captured by value because the callback runs long
// after this call has returned.
std::function<std::string(BrokerFixture&)> fixed(std::string text) {
  return [text](BrokerFixture&) { return text; };
}

// Many rows break two rules at once on purpose: the text that comes back then shows which check
// runs first. Keep that second fault when editing such a row, or it stops testing the order.
std::vector<RefusalCase> refusalCases() {
  std::vector<RefusalCase> cases;
  const std::vector<std::pair<Method, std::string>> noConnection = {
      {Method::create, "No active XPC connection for bootstrap creation"},
      {Method::controller, "No active XPC connection for controller registration"},
      {Method::session, "No active XPC connection for session registration"},
      {Method::selfSession, "No active XPC connection for self session registration"},
      {Method::unregister, "No active XPC connection for session unregister"},
      {Method::resolveController, "No active XPC connection for controller resolve"},
      {Method::resolveSession, "No active XPC connection for session resolve"},
  };
  // The request is malformed too, so getting the connection text proves that the missing
  // connection is noticed before the request is parsed.
  for (const auto& [method, text] : noConnection) {
    cases.push_back({"no connection " + text, method, Caller::none, fixed("not json"), text});
  }

  // The controller check runs first, before the request is read.
  for (const Method method : {Method::create, Method::controller, Method::resolveSession}) {
    // The enumerator's position serves as the tag, so create gives 0, controller 1 and
    // resolveSession 6. Reordering Method changes the names shown in traces but not the checks.
    const std::string tag = std::to_string(static_cast<int>(method));
    cases.push_back({"untrusted controller " + tag, method, Caller::app, fixed("not json"),
                     "Link broker rejected untrusted controller com.example.hello"});
    cases.push_back({"unnamed controller " + tag, method, Caller::other,
                     [](BrokerFixture& f) {
                       // An empty PeerSigningInfo stands for a peer whose signature names no
                       // identity, which the refusal text renders as "unknown".
                       f.reader->set(*f.other, PeerSigningInfo{});
                       return std::string("{}");
                     },
                     "Link broker rejected untrusted controller unknown"});
    cases.push_back({"controller peer check " + tag, method, Caller::controller,
                     [](BrokerFixture& f) {
                       // Storing a string instead of signing information makes the fake reader
                       // throw CrossAppPeerIdentityError with that text. The reply must pass the
                       // text on unchanged.
                       f.reader->set(*f.controller,
                                     std::string("Rejected invalid code signature for cross-app peer (audit token)"));
                       return std::string("{}");
                     },
                     "Rejected invalid code signature for cross-app peer (audit token)"});
    cases.push_back({"controller without team " + tag, method, Caller::controller,
                     [](BrokerFixture& f) {
                       // The fixture's controller has no team. That is accepted while the broker
                       // has no team either, and refused once the broker has one.
                       f.reader->setOwnTeam("TEAM1");
                       return std::string("{}");
                     },
                     "Link broker rejected controller with unexpected team identifier"});
    cases.push_back({"controller of another team " + tag, method, Caller::controller,
                     [](BrokerFixture& f) {
                       f.reader->setOwnTeam("TEAM1");
                       // Replaces the answer the fixture stored for this connection. The identity
                       // stays the accepted one, so only the differing team can cause the refusal.
                       f.reader->set(*f.controller, PeerSigningInfo{"app.tovel.macos.main", "TEAM2"});
                       return std::string("{}");
                     },
                     "Link broker rejected controller with unexpected team identifier"});
  }

  // Requests that are no JSON object.
  for (const Method method : {Method::create, Method::session, Method::selfSession, Method::unregister,
                              Method::resolveController, Method::resolveSession}) {
    // createBootstrap and resolveSession need the controller here, or the identity check would
    // answer before the parser. registerController is absent from the loop because it takes no
    // request text.
    const Caller caller = method == Method::create || method == Method::resolveSession ? Caller::controller
                                                                                       : Caller::app;
    const std::string tag = std::to_string(static_cast<int>(method));
    // The list mixes malformed text with well-formed scalars, and both give the parse error. A
    // complete object followed by " x" is refused too, so trailing characters are not ignored.
    for (const std::string text : {"not json", "", "\"bare\"", "42", "true", "null", "{\"a\":1} x", "{\"a\":"}) {
      cases.push_back({"parse " + tag + " " + text, method, caller, fixed(text), std::string(kParseError)});
    }
    // The array holds an object with a usable token, which shows that the broker does not look
    // inside it.
    cases.push_back({"array " + tag, method, caller, fixed("[{\"sessionToken\":\"t\"}]"), std::string(kNotObject)});
  }

  // Missing, blank or mistyped tokens.
  const std::vector<std::tuple<Method, Caller, std::string>> missingToken = {
      {Method::session, Caller::app, "Cross-app session registration was missing a session token"},
      {Method::unregister, Caller::app, "Cross-app session unregister was missing a session token"},
      {Method::resolveController, Caller::app, "Cross-app controller resolve request was missing a session token"},
      {Method::resolveSession, Caller::controller, "Cross-app resolve request was missing a session token"},
  };
  // Four operations times eight requests give 32 rows. registerSelfSession is left out because it
  // issues its own token and asks for a bundle identifier instead.
  for (const auto& [method, caller, text] : missingToken) {
    // The JSON escapes are decoded before the blank test, so "\n" counts as a newline. U+00A0,
    // U+2028 and U+3000 must count as blank as well, so a check for ASCII spaces alone would fail
    // these rows. Numbers, null and arrays are treated like an absent token.
    for (const std::string request :
         {R"({})", R"({"sessionToken":""})", R"({"sessionToken":"   "})", "{\"sessionToken\":\" \\n\\t\\r\"}",
          "{\"sessionToken\":\"\\u00a0\\u2028\\u3000\"}", R"({"sessionToken":42})", R"({"sessionToken":null})",
          R"({"sessionToken":["t"]})"}) {
      cases.push_back({"missing token " + text + " " + request, method, caller, fixed(request), text});
    }
  }

  // registerSession: every registrant is checked, and the identities it names must be its own.
  cases.push_back({"session peer check", Method::session, Caller::other,
                   [](BrokerFixture& f) {
                     // The token is unknown as well, so this text shows that the peer check comes
                     // before the bootstrap lookup.
                     f.reader->set(*f.other, std::string("Rejected invalid code signature for cross-app peer (pid 7)"));
                     return std::string(R"({"sessionToken":"unknown-token"})");
                   },
                   "Rejected invalid code signature for cross-app peer (pid 7)"});
  cases.push_back({"session expected identity", Method::session, Caller::app,
                   [](BrokerFixture& f) {
                     // The bootstrap is created while the request is being built and is therefore
                     // part of the counts read before the call. It must still be there after the
                     // refusal.
                     return R"({"sessionToken":")" + f.bootstrap() +
                            R"(","appId":"hello","expectedBundleIdentifier":"com.example.other"})";
                   },
                   "Cross-app session registrant com.example.hello does not match claimed bundle identifier "
                   "com.example.other"});
  cases.push_back({"session announced identity", Method::session, Caller::app,
                   [](BrokerFixture& f) {
                     // The bootstrap's selector and the request agree on the identity here. The
                     // refusal shows that agreement is not enough: the claim must equal the
                     // identity the caller is signed with.
                     return R"({"sessionToken":")" + f.bootstrap(R"({"bundleIdentifier":"app.tovel.macos.main"})") +
                            R"(","bundleIdentifier":"app.tovel.macos.main"})";
                   },
                   "Cross-app session registrant com.example.hello does not match claimed bundle identifier "
                   "app.tovel.macos.main"});
  cases.push_back({"session unnamed registrant", Method::session, Caller::other,
                   [](BrokerFixture& f) {
                     // Without a signed identity no claim can match, not even one as arbitrary as
                     // "x".
                     f.reader->set(*f.other, PeerSigningInfo{});
                     return R"({"sessionToken":")" + f.bootstrap() + R"(","appId":"hello","bundleIdentifier":"x"})";
                   },
                   "Cross-app session registrant unknown does not match claimed bundle identifier x"});
  cases.push_back({"session unknown bootstrap", Method::session, Caller::app,
                   fixed(R"({"sessionToken":"no-such-token","appId":"hello"})"),
                   "Cross-app bootstrap has expired or was not found"});
  // "Hello" against "hello": the selector comparison is case-sensitive.
  cases.push_back({"session selector mismatch", Method::session, Caller::app,
                   [](BrokerFixture& f) { return R"({"sessionToken":")" + f.bootstrap() + R"(","appId":"Hello"})"; },
                   "Cross-app session metadata did not match the authorized bootstrap"});
  // A selector without keys matches nothing, rather than everything.
  cases.push_back({"session empty selector", Method::session, Caller::app,
                   [](BrokerFixture& f) { return R"({"sessionToken":")" + f.bootstrap("{}") + R"(","appId":"hello"})"; },
                   "Cross-app session metadata did not match the authorized bootstrap"});

  // registerSelfSession.
  for (const std::string request : {R"({})", R"({"bundleIdentifier":""})", R"({"bundleIdentifier":7})"}) {
    // A missing, empty or non-string identifier gives the same text.
    cases.push_back({"self missing identity " + request, Method::selfSession, Caller::app, fixed(request),
                     "Cross-app self session registration was missing a bundle identifier"});
  }
  cases.push_back({"self peer check", Method::selfSession, Caller::other,
                   [](BrokerFixture& f) {
                     // The claimed identifier is the one this connection normally has, so only the
                     // failing peer check can cause the refusal.
                     f.reader->set(*f.other, std::string("Failed to inspect code signature for cross-app peer (audit token)"));
                     return std::string(R"({"bundleIdentifier":"com.example.other"})");
                   },
                   "Failed to inspect code signature for cross-app peer (audit token)"});
  cases.push_back({"self other identity", Method::selfSession, Caller::app,
                   fixed(R"({"bundleIdentifier":"app.tovel.macos.main"})"),
                   "Cross-app self session registrant com.example.hello does not match claimed bundle identifier "
                   "app.tovel.macos.main"});
  cases.push_back({"self unnamed", Method::selfSession, Caller::other,
                   [](BrokerFixture& f) {
                     f.reader->set(*f.other, PeerSigningInfo{});
                     // The leading space is kept and not trimmed, which is why the expected text
                     // has two spaces before com.example.other.
                     return std::string(R"({"bundleIdentifier":" com.example.other"})");
                   },
                   "Cross-app self session registrant unknown does not match claimed bundle identifier  "
                   "com.example.other"});

  // resolveController.
  cases.push_back({"controller resolve unknown", Method::resolveController, Caller::app,
                   fixed(R"({"sessionToken":"no-such-token"})"),
                   "No registered cross-app session matched the controller selector"});
  // No controller is registered either, so this text shows that ownership of the session is
  // checked before the controller endpoint is looked up.
  cases.push_back({"controller resolve other owner", Method::resolveController, Caller::other,
                   [](BrokerFixture& f) { return R"({"sessionToken":")" + f.session(f.app) + R"("})"; },
                   "Cross-app controller resolve rejected an untrusted target connection"});
  // The same request as in the row above, now from the owner, gets past the ownership check and
  // reaches the missing controller.
  cases.push_back({"controller resolve no controller", Method::resolveController, Caller::app,
                   [](BrokerFixture& f) { return R"({"sessionToken":")" + f.session(f.app) + R"("})"; },
                   "No controller endpoint is currently registered"});

  // resolveSession.
  cases.push_back({"resolve unknown", Method::resolveSession, Caller::controller,
                   fixed(R"({"sessionToken":"no-such-token"})"), "No registered cross-app session matched the selector"});
  cases.push_back({"resolve other identity", Method::resolveSession, Caller::controller,
                   [](BrokerFixture& f) {
                     // The session exists and is live; only the expected recipient differs from
                     // the identity it was registered with.
                     return R"({"sessionToken":")" + f.session(f.app) +
                            R"(","expectedBundleIdentifier":"com.example.other"})";
                   },
                   "Cross-app session identity com.example.hello does not match expected recipient com.example.other"});
  cases.push_back({"resolve session without identity", Method::resolveSession, Caller::controller,
                   [](BrokerFixture& f) {
                     // The empty second argument leaves bundleIdentifier out of the metadata. The
                     // connection is still signed as com.example.hello, yet the session counts as
                     // "unknown", so its identity comes from what it announced and not from the
                     // signature.
                     return R"({"sessionToken":")" + f.session(f.app, "") +
                            R"(","expectedBundleIdentifier":"com.example.hello"})";
                   },
                   "Cross-app session identity unknown does not match expected recipient com.example.hello"});
  return cases;
}

TEST(BrokerRefusals, EachRefusalRepliesItsTextAndFailureValueAndChangesNothing) {
  for (const RefusalCase& refusal : refusalCases()) {
    SCOPED_TRACE(refusal.name);
    // A new fixture for each row keeps one row's signing answers, teams and entries from reaching
    // the next.
    BrokerFixture f;
    // Must run before the counts are read and before the caller is used: it may add entries and
    // change what the reader answers.
    const std::string request = refusal.request(f);
    const BrokerService::Counts before = f.service->counts();
    // Stays empty for Caller::none, which is how a call without a connection is made.
    BrokerConnectionRef caller;
    switch (refusal.caller) {
      case Caller::none: break;
      case Caller::controller: caller = f.controller; break;
      case Caller::app: caller = f.app; break;
      case Caller::other: caller = f.other; break;
    }
    const Outcome outcome = callMethod(*f.service, refusal.method, caller, request);
    // An empty error also fails here, since an empty optional never equals a string.
    EXPECT_EQ(outcome.error, refusal.error);
    if (isBooleanMethod(refusal.method)) {
      // Holds only for a present false; an empty optional would fail.
      EXPECT_EQ(outcome.boolean, false);
    } else {
      EXPECT_FALSE(outcome.hasValue);
    }
    const BrokerService::Counts after = f.service->counts();
    // These are sizes and a presence flag, so the check notices entries added or removed but not
    // an entry whose content changed.
    EXPECT_EQ(after.bootstraps, before.bootstraps);
    EXPECT_EQ(after.sessions, before.sessions);
    EXPECT_EQ(after.controller, before.controller);
  }
}

// The reader records the level of each check in call order, so the four calls below must stay in
// step with the expected list.
TEST(BrokerRefusals, ChecksAskForTheirLevels) {
  BrokerFixture f;
  // This already makes the first recorded check, since the controller creates the bootstrap:
  // strict for the controller's two calls, standard for the app's two registrations.
  const std::string token = f.bootstrap();
  ASSERT_TRUE(f.service->registerSession(f.app, R"({"sessionToken":")" + token + R"(","appId":"hello"})", {"e"}).value);
  ASSERT_TRUE(f.service->registerSelfSession(f.app, R"({"bundleIdentifier":"com.example.hello"})", {"e"}).value);
  ASSERT_TRUE(f.service->registerController(f.controller, {"c"}).value.value_or(false));
  EXPECT_EQ(f.reader->levels(), (std::vector<PeerValidation>{PeerValidation::strict, PeerValidation::standard,
                                                             PeerValidation::standard, PeerValidation::strict}));
}

// Each request must get an ordinary reply, whatever its size or depth.
TEST(BrokerRefusals, LargeAndDeepRequestsAreAnsweredWithoutHarm) {
  BrokerFixture f;
  // 16 MiB that is no JSON, 16 MiB inside one string, and nesting far past the reader's limit.
  const std::string garbage(16u << 20, 'x');
  EXPECT_EQ(f.service->registerSelfSession(f.app, garbage, {"e"}).error, std::string(kParseError));
  // 16u << 20 is 16,777,216 characters inside one valid string. The unknown key "note" is no
  // reason for refusal, so this registration succeeds.
  const std::string big = R"({"bundleIdentifier":"com.example.hello","note":")" + std::string(16u << 20, 'a') + "\"}";
  const auto stored = f.service->registerSelfSession(f.app, big, {"e"});
  EXPECT_TRUE(stored.value);
  // The brackets balance, so depth is the only fault. The expected text is the parse error and not
  // the one for arrays, so the refusal happens while reading.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(f.service->unregisterSession(f.app, deep).error, std::string(kParseError));
  // One object around 5,000 arrays. The parse error, instead of the missing-token text, shows that
  // reading stops before the token is looked at.
  const std::string deepObject = "{\"sessionToken\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
  EXPECT_EQ(f.service->resolveSession(f.controller, deepObject).error, std::string(kParseError));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::linkbroker

// The registry's rules: lifetimes on the injected clock, renewals, one
// session per bootstrap, ownership by connection, clean-up when a connection
// closes, tokens and the log.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "BrokerTesting.hpp"

namespace tovel::linkbroker {
namespace TOVEL_UNITY_ID {

using brokertesting::BrokerFixture;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The tests observe the broker's tables through replies, counts and log lines, calling as
// different fixture connections. tokenRequest and sessionRequest build the JSON, while the
// fixture's bootstrap and session helpers supply most tokens. Time stands still until a test
// advances f.clock, so ends of lifetimes can be checked exactly. The order of steps matters: a
// successful registerSession uses up its bootstrap, and a successful resolveSession moves the
// session's end.
std::string tokenRequest(const std::string& token) { return R"({"sessionToken":")" + token + R"("})"; }

// rest is pasted in as raw JSON members after a comma, so it must not be empty. Token "t" with the
// default gives {"sessionToken":"t","appId":"hello"}.
std::string sessionRequest(const std::string& token, std::string_view rest = R"("appId":"hello")") {
  return R"({"sessionToken":")" + token + "\"," + std::string(rest) + "}";
}

TEST(BrokerRegistry, BootstrapReplyCarriesTokenAndWholeSecondExpiry) {
  BrokerFixture f;  // the clock stands at 2026-01-02T03:04:05.250Z
  const auto reply = f.service->createBootstrap(f.controller, R"({"appId":"hello"})");
  ASSERT_TRUE(reply.value) << reply.error.value_or("");
  EXPECT_FALSE(reply.error);
  const boost::json::object object = boost::json::parse(*reply.value).as_object();
  // 05.250 plus 30 seconds is 35.250; the fraction is dropped in the text, not rounded up.
  EXPECT_EQ(object.at("expiresAt").as_string(), "2026-01-02T03:04:35Z");
  const std::string token(object.at("sessionToken").as_string());
  // 43 characters is the length of 32 bytes in unpadded base64url: 256 bits at 6 per character,
  // rounded up.
  EXPECT_EQ(token.size(), 43u);
  // No character lies outside the URL-safe alphabet, which also rules out "=" padding.
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // Compares the whole log, so creating a bootstrap must write exactly one line. The pid comes
  // from the fixture's controller connection.
  EXPECT_EQ(f.log.lines(), std::vector<std::string>{"[LinkBroker] Created bootstrap for app.tovel.macos.main (pid=100)"});
}

// Each case supplies a probe that can be called repeatedly without using up or renewing the entry,
// because the same entry is asked about twice.
TEST(BrokerRegistry, EntriesLiveUntilTheirLifetimeEnds) {
  struct Case {
    std::string name;
    seconds lifetime;
    // Makes the entry and returns a call that tells whether it is still found.
    std::function<std::function<bool()>(BrokerFixture&)> make;
  };
  const std::vector<Case> cases = {
      {"bootstrap", seconds(30),
       [](BrokerFixture& f) {
         // A selector the probe never matches, so probing does not consume it.
         const std::string token = f.bootstrap(R"({"appId":"other"})");
         // The probe holds the fixture by reference, so it must not outlive the loop pass that
         // owns the fixture.
         return std::function<bool()>([&f, token] {
           const auto reply = f.service->registerSession(f.app, sessionRequest(token), {"e"});
           // A live bootstrap answers with the metadata mismatch, an expired one with this text.
           // The error can be dereferenced because the probe is refused either way: "hello" never
           // matches "other".
           return *reply.error != "Cross-app bootstrap has expired or was not found";
         });
       }},
      {"session of a bootstrap", seconds(120),
       [](BrokerFixture& f) {
         const std::string token = f.session(f.app);
         return std::function<bool()>([&f, token] {
           // No controller is registered, so a live session gives a different refusal. Probing
           // with resolveSession would not do, because its success renews the session.
           return f.service->resolveController(f.app, tokenRequest(token)).error !=
                  "No registered cross-app session matched the controller selector";
         });
       }},
      {"self session", seconds(600),
       [](BrokerFixture& f) {
         const std::string token =
             *f.service->registerSelfSession(f.app, R"({"bundleIdentifier":"com.example.hello"})", {"e"}).value;
         return std::function<bool()>([&f, token] {
           return f.service->resolveController(f.app, tokenRequest(token)).error !=
                  "No registered cross-app session matched the controller selector";
         });
       }},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    BrokerFixture f;
    const auto stillThere = entry.make(f);
    // For the 30-second bootstrap the probes fall at 29.999 s, still found, and at 30.000 s, gone.
    // The end itself no longer belongs to the lifetime.
    f.clock.advance(entry.lifetime - milliseconds(1));
    EXPECT_TRUE(stillThere());
    f.clock.advance(milliseconds(1));
    EXPECT_FALSE(stillThere());
  }
}

// Counted from registration, the session first ends at 120 s. Resolving at 100 s moves the end to
// 220 s, and resolving at 210 s moves it to 330 s.
TEST(BrokerRegistry, ResolvingRenewsASessionFor120SecondsFromThen) {
  BrokerFixture f;
  const std::string token = f.session(f.app);
  f.clock.advance(seconds(100));
  const auto resolved = f.service->resolveSession(f.controller, tokenRequest(token));
  ASSERT_TRUE(resolved.value);
  EXPECT_EQ(resolved.value->name, "endpoint-of-session");
  f.clock.advance(seconds(110));  // 210 s after registration
  // An empty expectedBundleIdentifier counts as no expectation, so this resolve succeeds and
  // renews.
  EXPECT_TRUE(f.service->resolveSession(f.controller, sessionRequest(token, R"("expectedBundleIdentifier":"")")).value);
  f.clock.advance(seconds(119));
  // At 329 s the missing controller is reported, which means the session was found. This call does
  // not renew, or the session would still be there one second later.
  EXPECT_TRUE(f.service->resolveController(f.app, tokenRequest(token)).error->starts_with("No controller"));
  f.clock.advance(seconds(1));
  EXPECT_EQ(f.service->resolveSession(f.controller, tokenRequest(token)).error,
            "No registered cross-app session matched the selector");

  // A self session resolved early ends sooner than its first 600 seconds.
  const std::string self =
      *f.service->registerSelfSession(f.app, R"({"bundleIdentifier":"com.example.hello"})", {"s"}).value;
  // The resolve at 10 s sets the end to 130 s in place of 600 s, so renewal replaces the end time
  // and does not keep the later one.
  f.clock.advance(seconds(10));
  ASSERT_TRUE(f.service->resolveSession(f.controller, tokenRequest(self)).value);
  f.clock.advance(seconds(120));
  EXPECT_FALSE(f.service->resolveSession(f.controller, tokenRequest(self)).value);
}

// The refused resolve comes at 100 s. Had it renewed, the session would last until 220 s, but it
// is gone at 120 s.
TEST(BrokerRegistry, AResolveThatNamesAnotherIdentityDoesNotRenew) {
  BrokerFixture f;
  const std::string token = f.session(f.app);
  f.clock.advance(seconds(100));
  EXPECT_TRUE(f.service
                  ->resolveSession(f.controller,
                                   sessionRequest(token, R"("expectedBundleIdentifier":"com.example.other")"))
                  .error);
  f.clock.advance(seconds(20));
  EXPECT_FALSE(f.service->resolveSession(f.controller, tokenRequest(token)).value);
}

TEST(BrokerRegistry, ABootstrapRegistersOneSessionAndSurvivesAMismatch) {
  BrokerFixture f;
  // projectId is a number and so takes no part in matching; only appId and sourcesRoot have to
  // agree.
  const std::string token = f.bootstrap(R"({"appId":"hello","projectId":7,"sourcesRoot":"/src"})");
  // sourcesRoot is missing here, so the metadata does not match. The next call succeeds with the
  // same token, so a mismatch must leave the bootstrap in place.
  EXPECT_EQ(f.service->registerSession(f.app, sessionRequest(token, R"("appId":"hello")"), {"e"}).error,
            "Cross-app session metadata did not match the authorized bootstrap");
  const auto first = f.service->registerSession(
      f.app, sessionRequest(token, R"("appId":"hello","sourcesRoot":"/src","bundleIdentifier":"com.example.hello")"),
      {"e"});
  ASSERT_TRUE(first.value) << first.error.value_or("");
  // The session goes on under the bootstrap's token; no new one is issued.
  EXPECT_EQ(*first.value, token);
  // The metadata matches, yet the token is refused as not found, since the first registration used
  // the bootstrap up.
  EXPECT_EQ(f.service->registerSession(f.app, sessionRequest(token, R"("appId":"hello","sourcesRoot":"/src")"), {"e"})
                .error,
            "Cross-app bootstrap has expired or was not found");
  EXPECT_EQ(f.service->counts().bootstraps, 0u);
}

TEST(BrokerRegistry, TokensAreUsedExactlyAsSent) {
  BrokerFixture f;
  const std::string token = f.session(f.app);
  // A token of blanks alone counts as missing, but a blank in front of a real token is not trimmed
  // for the lookup.
  EXPECT_EQ(f.service->resolveSession(f.controller, tokenRequest(" " + token)).error,
            "No registered cross-app session matched the selector");
  EXPECT_TRUE(f.service->resolveSession(f.controller, tokenRequest(token)).value);
}

// Two operations treat a foreign connection differently: resolveController refuses with an error,
// while unregisterSession just answers false.
TEST(BrokerRegistry, OnlyTheOwningConnectionUsesItsSession) {
  BrokerFixture f;
  ASSERT_TRUE(f.service->registerController(f.controller, {"controller-endpoint"}).value.value_or(false));
  const std::string token = f.session(f.app);
  EXPECT_EQ(f.service->resolveController(f.other, tokenRequest(token)).error,
            "Cross-app controller resolve rejected an untrusted target connection");
  const auto own = f.service->resolveController(f.app, tokenRequest(token));
  ASSERT_TRUE(own.value);
  EXPECT_EQ(own.value->name, "controller-endpoint");

  EXPECT_EQ(f.service->unregisterSession(f.other, tokenRequest(token)).value, false);
  // False without an error means that nothing was removed, which is not a refusal.
  EXPECT_FALSE(f.service->unregisterSession(f.other, tokenRequest(token)).error);
  EXPECT_EQ(f.service->counts().sessions, 1u);
  EXPECT_EQ(f.service->unregisterSession(f.app, tokenRequest(token)).value, true);
  // The session is already gone, so repeating the call gives false and no failure.
  EXPECT_EQ(f.service->unregisterSession(f.app, tokenRequest(token)).value, false);

  const std::string expiring = f.session(f.app);
  f.clock.advance(seconds(120));
  // An expired session cannot be unregistered, even by its owner: at 120 s it counts as absent.
  EXPECT_EQ(f.service->unregisterSession(f.app, tokenRequest(expiring)).value, false);
}

TEST(BrokerRegistry, SelfRegistrationIssuesItsOwnToken) {
  BrokerFixture f;
  // The request brings its own sessionToken, which must be ignored: it is neither returned nor
  // usable for resolving.
  const auto reply = f.service->registerSelfSession(
      f.app, R"({"bundleIdentifier":"com.example.hello","sessionToken":"chosen-by-app","appId":"hello"})", {"self"});
  ASSERT_TRUE(reply.value);
  EXPECT_NE(*reply.value, "chosen-by-app");
  EXPECT_EQ(f.service->resolveSession(f.controller, tokenRequest("chosen-by-app")).error,
            "No registered cross-app session matched the selector");
  const auto resolved = f.service->resolveSession(
      f.controller, sessionRequest(*reply.value, R"("expectedBundleIdentifier":"com.example.hello")"));
  ASSERT_TRUE(resolved.value);
  EXPECT_EQ(resolved.value->name, "self");
  EXPECT_EQ(f.log.lines().back(), "[LinkBroker] Registered self session for com.example.hello");
}

// Connections are "closed" by calling removeEntries directly. The connection objects live on, so
// f.app can still register again further down.
TEST(BrokerRegistry, ClosingAConnectionDropsItsSessionsAndControllerOnly) {
  BrokerFixture f;
  ASSERT_TRUE(f.service->registerController(f.app, {"x"}).error);  // not a controller
  ASSERT_TRUE(f.service->registerController(f.controller, {"controller-endpoint"}).value.value_or(false));
  const std::string first = f.session(f.app);
  const std::string second = f.session(f.app);
  // The metadata has to be given here, because the default announces com.example.hello and this
  // connection is signed as com.example.other.
  const std::string others = f.session(f.other, R"("bundleIdentifier":"com.example.other")");
  const std::string pending = f.bootstrap();
  // Drops the lines from the set-up, so the comparisons below see only what removeEntries writes.
  f.log.clear();

  f.service->removeEntries(*f.other);
  auto lines = f.log.lines();
  EXPECT_EQ(lines, std::vector<std::string>{"[LinkBroker] Removed disconnected session " + tokenDigest(others)});

  f.log.clear();
  f.service->removeEntries(*f.app);
  lines = f.log.lines();
  // Both lists are sorted because the order in which one connection's sessions are removed is not
  // part of the rule.
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected = {"[LinkBroker] Removed disconnected session " + tokenDigest(first),
                                       "[LinkBroker] Removed disconnected session " + tokenDigest(second)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(f.service->counts().sessions, 0u);
  EXPECT_TRUE(f.service->counts().controller);
  // The pending bootstrap was made by the controller for the app to use, so the app's closing
  // leaves it alone.
  EXPECT_EQ(f.service->counts().bootstraps, 1u);
  // Shows that the bootstrap is still usable, and leaves the one session that the last count
  // expects.
  ASSERT_TRUE(f.service->registerSession(f.app, sessionRequest(pending), {"e"}).value);

  f.log.clear();
  f.service->removeEntries(*f.controller);
  EXPECT_EQ(f.log.lines(), std::vector<std::string>{"[LinkBroker] Removed disconnected controller endpoint"});
  EXPECT_FALSE(f.service->counts().controller);

  // A connection that never called leaves everything and logs nothing.
  f.log.clear();
  const brokertesting::FakeConnection silent;
  f.service->removeEntries(silent);
  EXPECT_TRUE(f.log.lines().empty());
  EXPECT_EQ(f.service->counts().sessions, 1u);
}

// The endpoint belongs to the connection that registered last, so closing an earlier controller
// must not remove it.
TEST(BrokerRegistry, ALaterControllerReplacesTheFirstAndOutlivesItsClosing) {
  BrokerFixture f;
  const auto second = std::make_shared<brokertesting::FakeConnection>(101);
  // Without this answer the fake reader returns empty signing information, and the controller
  // check would refuse the connection.
  f.reader->set(*second, PeerSigningInfo{"app.tovel.macos.main", std::nullopt});
  ASSERT_TRUE(f.service->registerController(f.controller, {"first"}).value.value_or(false));
  ASSERT_TRUE(f.service->registerController(second, {"second"}).value.value_or(false));
  f.service->removeEntries(*f.controller);
  // The app can ask for the controller only through a session it owns.
  const std::string token = f.session(f.app);
  const auto resolved = f.service->resolveController(f.app, tokenRequest(token));
  ASSERT_TRUE(resolved.value);
  EXPECT_EQ(resolved.value->name, "second");
  // Index 1 is the second registration's line; index 0 holds the first controller's.
  EXPECT_EQ(f.log.lines().at(1), "[LinkBroker] Registered controller endpoint for app.tovel.macos.main (pid=101)");
}

TEST(BrokerRegistry, TheLogNamesTokensOnlyByTheirDigest) {
  BrokerFixture f;
  const std::string token = f.session(f.app);
  f.service->removeEntries(*f.app);
  const auto lines = f.log.lines();
  // Searches for the whole token in each line, so a message that printed it anywhere would fail.
  for (const std::string& line : lines) EXPECT_EQ(line.find(token), std::string::npos) << line;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[LinkBroker] Registered session for token " + tokenDigest(token)),
            lines.end());
  // SHA-256("abc") begins ba7816bf.
  EXPECT_EQ(tokenDigest("abc"), "ba7816bf");
}

TEST(BrokerRegistry, TokensFallBackToUpperCaseUUIDDigits) {
  BrokerFixture drawn;
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) seen.insert(drawn.service->makeSessionToken());
  EXPECT_EQ(seen.size(), 100u);

  // A random source that returns false reports failure, which forces the fallback.
  BrokerFixture f([](std::span<std::uint8_t>) { return false; });
  const std::string token = f.service->makeSessionToken();
  // A UUID has 36 characters, and without its four hyphens 32 remain.
  ASSERT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // Index 12 follows the groups of eight and four digits, so it is the first digit of the third
  // group.
  EXPECT_EQ(token[12], '4');  // the version digit of a random UUID
  EXPECT_NE(token, f.service->makeSessionToken());
}

TEST(BrokerRegistry, SelectorsMatchOnTheirStringKeysOnly) {
  struct Case {
    const char* selector;
    const char* metadata;
    bool matches;
  };
  // Only keys whose selector value is a string count, and at least one is needed: {"appId":1}
  // matches nothing, even against equal metadata. A null key is skipped, extra metadata is
  // allowed, and each string key must find an equal string, so "a" matches neither "A" nor ["a"].
  const Case cases[] = {
      {R"({})", R"({"appId":"a"})", false},
      {R"({"appId":1,"other":"x"})", R"({"appId":1})", false},
      {R"({"appId":"a"})", R"({"appId":"a","projectId":"p"})", true},
      {R"({"appId":"a","projectId":null})", R"({"appId":"a"})", true},
      {R"({"appId":"a"})", R"({"appId":"A"})", false},
      {R"({"appId":"a"})", R"({"appId":["a"]})", false},
      {R"({"sourcesRoot":"/s","appId":"a","bundleIdentifier":"b","projectId":"p"})",
       R"({"sourcesRoot":"/s","appId":"a","bundleIdentifier":"b","projectId":"p"})", true},
      {R"({"sourcesRoot":"/s","bundleIdentifier":"b"})", R"({"sourcesRoot":"/s"})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(selectorMatches(boost::json::parse(c.selector).as_object(), boost::json::parse(c.metadata).as_object()),
              c.matches)
        << c.selector << " / " << c.metadata;
  }
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::linkbroker

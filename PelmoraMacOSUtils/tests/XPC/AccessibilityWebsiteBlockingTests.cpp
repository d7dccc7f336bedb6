/*
 * Checks the website blocking requests in both directions: warm-up, start, stop and restoring a
 * website. Values are encoded and compared with constant dictionaries, and edited copies of those
 * dictionaries are decoded to see what is accepted and which DecodingError is raised. The blocking
 * mode has a test of its own, since the keys it reads depend on its kind. The error checks also
 * look for hosts and web addresses from the request, which must not turn up in an error
 * description.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "PelmoraLog/Log/Configuration.hpp"
#include "PelmoraMacOSUtils/XPC/AccessibilityWebsiteBlocking.hpp"
#include "XPC/MessageCodingTesting.hpp"

namespace pelmora::XPC::Accessibility::Request {
namespace TOVEL_UNITY_ID {

using namespace MessageCodingTesting;
using Configuration = StartWebsiteBlocking::Configuration;
using Mode = Configuration::Mode;

static_assert(IdentifiableMessage<WarmUp> && IdentifiableMessage<StartWebsiteBlocking> &&
              IdentifiableMessage<StopWebsiteBlocking> && IdentifiableMessage<RestoreWebsiteInBrowser>);
// A configuration's own "id" is data, not a message id.
static_assert(!IdentifiableMessage<Configuration>);

// Both texts are searched for in error descriptions further down, so a fixture that stops using
// them would leave those checks without effect.
const char* const blockedHost = "distraction.example";
const char* const website = "https://reading.example/article?id=7";

// A complete settings record; the table at the end removes dsn from a copy and expects
// keyNotFound.
const XPCDictionary sentryRecord{
    {"dsn", "https://k@e.invalid/1"}, {"userId", "u"},       {"releaseName", "1.0"},
    {"environment", "test"},          {"samplingRate", 1.0}, {"submitErrorsByDefault", false},
    {"debugLogging", false}};

// Two ids live here at different levels: the outer one selects the message type, while the inner
// one is free text that names the configuration.
const XPCDictionary startBlacklist{
    {"id", "StartWebsiteBlocking"},
    {"configuration",
     XPCDictionary{{"id", "focus-1"},
                   {"state", "active"},
                   {"mode", XPCDictionary{{"kind", "blacklist"}, {"hosts", XPCArray{blockedHost, "b.example"}}}},
                   {"snoozeDuration", 300.0},
                   {"restoreServiceExpiration", 60.5}}}};

// The address is wrapped in a record with the key relative; the same address as plain text is
// refused with a typeMismatch.
const XPCDictionary restoreWebsite{{"id", "RestoreWebsiteInBrowser"},
                                   {"websiteURL", XPCDictionary{{"relative", website}}},
                                   {"browserBundleId", "org.example.browser"}};

TEST(AccessibilityWebsiteBlocking, RequestsTravelWithExactlyTheirKeys) {
  // The first warm-up check expects current() to yield no settings. With Sentry logging on in this
  // process it could fail for a reason unrelated to the encoding, so the test stops here first.
  ASSERT_FALSE(Log::sentryLogs());
  EXPECT_EQ(encoded(StopWebsiteBlocking{}), (XPCDictionary{{"id", "StopWebsiteBlocking"}}));
  // A client without crash reporting warms the service up with the id alone.
  EXPECT_EQ(encoded(WarmUp{.sentry = SentryConfiguration::current()}), (XPCDictionary{{"id", "WarmUp"}}));
  EXPECT_EQ(encoded(WarmUp{.sentry = decoded<SentryConfiguration>(sentryRecord)}),
            (XPCDictionary{{"id", "WarmUp"}, {"sentry", sentryRecord}}));

  const StartWebsiteBlocking blacklist{.configuration = {.id = "focus-1",
                                                         .state = Configuration::State::active,
                                                         .mode = {Mode::Blacklist{{blockedHost, "b.example"}}},
                                                         .snoozeDuration = 300,
                                                         .restoreServiceExpiration = 60.5}};
  EXPECT_EQ(encoded(blacklist), startBlacklist);

  // The opposite corner to the blacklist above, with no hosts and no durations. The empty host
  // list is still written, but the two absent durations leave no key.
  const StartWebsiteBlocking whitelist{.configuration = {.id = "",
                                                         .state = Configuration::State::restore,
                                                         .mode = {Mode::Whitelist{{}, true}},
                                                         .snoozeDuration = std::nullopt,
                                                         .restoreServiceExpiration = std::nullopt}};
  EXPECT_EQ(encoded(whitelist),
            (XPCDictionary{{"id", "StartWebsiteBlocking"},
                           {"configuration", XPCDictionary{{"id", ""},
                                                           {"state", "restore"},
                                                           {"mode", XPCDictionary{{"kind", "whitelist"},
                                                                                  {"hosts", XPCArray{}},
                                                                                  {"allowAllOnEmpty", true}}}}}}));

  // The empty braces fill the part of the aggregate that comes before the URL, so that the address
  // and the bundle id land in their own fields.
  const RestoreWebsiteInBrowser restore{{}, *platform::URL::fromString(website), "org.example.browser"};
  EXPECT_EQ(encoded(restore), restoreWebsite);

  // Each comes back as it went.
  EXPECT_EQ(reencoded<StartWebsiteBlocking>(startBlacklist), startBlacklist);
  // There is no whitelist fixture, so the encoder's own output serves as input; it was compared
  // with a written-out dictionary above, which keeps this check from being circular.
  EXPECT_EQ(reencoded<StartWebsiteBlocking>(encoded(whitelist)), encoded(whitelist));
  EXPECT_EQ(decoded<RestoreWebsiteInBrowser>(restoreWebsite).websiteURL.absoluteString(), website);
  EXPECT_EQ(decoded<WarmUp>({{"id", "WarmUp"}, {"sentry", sentryRecord}}).sentry->userId, "u");
  EXPECT_FALSE(decoded<WarmUp>({{"id", "WarmUp"}}).sentry);
  // A null counts as no settings, the same as a missing key.
  EXPECT_FALSE(decoded<WarmUp>({{"id", "WarmUp"}, {"sentry", XPCObject()}}).sentry);
  EXPECT_EQ(reencoded<StopWebsiteBlocking>({{"id", "StopWebsiteBlocking"}, {"extra", XPCArray{1}}}),
            (XPCDictionary{{"id", "StopWebsiteBlocking"}}));
}

TEST(AccessibilityWebsiteBlocking, AModeReadsItsKindThenItsHostsThenAWhitelistsFlag) {
  const std::vector<std::string> mode{"configuration", "mode"};
  auto withMode = [&](XPCDictionary value) { return edited(startBlacklist, mode, XPCObject(std::move(value))); };
  // Returns the mode by value, which matters because the decoded request it is taken from is a
  // temporary.
  auto modeOf = [](const XPCDictionary& request) { return decoded<StartWebsiteBlocking>(request).configuration.mode; };

  // A blacklist never reads the flag, whatever it holds, and drops it when written again.
  for (const XPCObject& flag : {XPCObject(true), XPCObject("garbage"), XPCObject()}) {
    const XPCDictionary request =
        withMode({{"kind", "blacklist"}, {"hosts", XPCArray{blockedHost}}, {"allowAllOnEmpty", flag}});
    EXPECT_EQ(modeOf(request), (Mode{Mode::Blacklist{{blockedHost}}}));
    EXPECT_EQ(reencoded<StartWebsiteBlocking>(request),
              withMode({{"kind", "blacklist"}, {"hosts", XPCArray{blockedHost}}}));
  }
  EXPECT_EQ(modeOf(withMode({{"kind", "whitelist"}, {"hosts", XPCArray{}}, {"allowAllOnEmpty", false}})),
            (Mode{Mode::Whitelist{{}, false}}));
  EXPECT_EQ(modeOf(withMode({{"kind", "whitelist"}, {"hosts", XPCArray{"a", "b"}}, {"allowAllOnEmpty", true}})),
            (Mode{Mode::Whitelist{{"a", "b"}, true}}));

  struct Bad {
    const char* name;
    XPCDictionary mode;
    Kind kind;
  };
  // The flag is required for a whitelist: missing gives keyNotFound and null gives valueNotFound,
  // unlike the durations, where null reads as absent. The kind is matched with its case, so
  // Blacklist is as unknown as greylist. The last row uses the case name as the key, and it fails
  // for want of a kind.
  const Bad bad[] = {
      {"whitelist without its flag", {{"kind", "whitelist"}, {"hosts", XPCArray{blockedHost}}}, Kind::keyNotFound},
      {"whitelist with a null flag",
       {{"kind", "whitelist"}, {"hosts", XPCArray{}}, {"allowAllOnEmpty", XPCObject()}},
       Kind::valueNotFound},
      {"whitelist with a text flag",
       {{"kind", "whitelist"}, {"hosts", XPCArray{}}, {"allowAllOnEmpty", "yes"}},
       Kind::typeMismatch},
      {"kind in capitals", {{"kind", "Blacklist"}, {"hosts", XPCArray{}}}, Kind::dataCorrupted},
      {"unknown kind", {{"kind", "greylist"}, {"hosts", XPCArray{}}}, Kind::dataCorrupted},
      {"numeric kind", {{"kind", 1}, {"hosts", XPCArray{}}}, Kind::typeMismatch},
      {"no kind", {{"hosts", XPCArray{}}}, Kind::keyNotFound},
      {"no hosts", {{"kind", "blacklist"}}, Kind::keyNotFound},
      {"hosts not a list", {{"kind", "blacklist"}, {"hosts", blockedHost}}, Kind::typeMismatch},
      {"a host not text", {{"kind", "blacklist"}, {"hosts", XPCArray{blockedHost, 5}}}, Kind::typeMismatch},
      {"a null host", {{"kind", "blacklist"}, {"hosts", XPCArray{XPCObject()}}}, Kind::valueNotFound},
      {"case record instead", {{"blacklist", XPCDictionary{{"hosts", XPCArray{}}}}}, Kind::keyNotFound},
  };
  for (const Bad& b : bad) {
    const DecodingError error = decodingError<StartWebsiteBlocking>(withMode(b.mode));
    EXPECT_EQ(error.kind(), b.kind) << b.name;
    // The next check reads the path at index 1, so a shorter path has to end the test here. A
    // fault in the mode is reached through configuration at index 0 and mode at index 1.
    ASSERT_GE(error.context().codingPath.size(), 2u) << b.name;
    EXPECT_EQ(error.context().codingPath[1].stringValue(), "mode") << b.name;
    // In the row where hosts is plain text, the offending value is this very host, so a
    // description that quotes the value would be caught.
    EXPECT_EQ(error.context().debugDescription.find(blockedHost), std::string::npos) << b.name;
  }
}

// Damages whole requests row by row and states the error kind, and for a foreign id the exact
// description as well.
TEST(AccessibilityWebsiteBlocking, ABadFieldRejectsTheWholeRequest) {
  struct Bad {
    const char* name;
    std::function<DecodingError()> decode;
    Kind kind;
    const char* description = nullptr;
  };
  auto start = [](std::vector<std::string> path, std::optional<XPCObject> value) {
    return [=] { return decodingError<StartWebsiteBlocking>(edited(startBlacklist, path, value)); };
  };
  auto restore = [](std::vector<std::string> path, std::optional<XPCObject> value) {
    return [=] { return decodingError<RestoreWebsiteInBrowser>(edited(restoreWebsite, path, value)); };
  };
  auto warmUp = [](XPCDictionary dictionary) { return [=] { return decodingError<WarmUp>(dictionary); }; };
  const char* const foreignID = "Unexpected message ID";
  // The website rows show where the line runs: plain text in place of the record is a
  // typeMismatch, while a record whose address has a space in the host has the right shape but
  // yields no URL and is dataCorrupted. The id is compared with its case, so startWebsiteBlocking
  // is as foreign as another message's id.
  const Bad bad[] = {
      {"stop id on start", start({"id"}, "StopWebsiteBlocking"), Kind::dataCorrupted, foreignID},
      {"lower-case id", start({"id"}, "startWebsiteBlocking"), Kind::dataCorrupted, foreignID},
      {"numeric id", start({"id"}, 7), Kind::typeMismatch},
      {"no id", start({"id"}, std::nullopt), Kind::keyNotFound},
      {"no configuration", start({"configuration"}, std::nullopt), Kind::keyNotFound},
      {"null configuration", start({"configuration"}, XPCObject()), Kind::valueNotFound},
      {"no mode", start({"configuration", "mode"}, std::nullopt), Kind::keyNotFound},
      {"no configuration id", start({"configuration", "id"}, std::nullopt), Kind::keyNotFound},
      {"state in capitals", start({"configuration", "state"}, "Active"), Kind::dataCorrupted},
      {"null state", start({"configuration", "state"}, XPCObject()), Kind::valueNotFound},
      {"text duration", start({"configuration", "snoozeDuration"}, "300"), Kind::typeMismatch},
      {"list expiration", start({"configuration", "restoreServiceExpiration"}, XPCArray{}), Kind::typeMismatch},
      {"no browser", restore({"browserBundleId"}, std::nullopt), Kind::keyNotFound},
      {"website as plain text", restore({"websiteURL"}, website), Kind::typeMismatch},
      {"website that is no URL", restore({"websiteURL", "relative"}, "https://bad host.example/"), Kind::dataCorrupted},
      {"no website", restore({"websiteURL"}, std::nullopt), Kind::keyNotFound},
      {"restore as warm-up", warmUp({{"id", "RestoreWebsiteInBrowser"}}), Kind::dataCorrupted, foreignID},
      {"warm-up settings without a key",
       warmUp({{"id", "WarmUp"}, {"sentry", edited(sentryRecord, {"dsn"}, std::nullopt)}}), Kind::keyNotFound},
      {"warm-up settings as text", warmUp({{"id", "WarmUp"}, {"sentry", "on"}}), Kind::typeMismatch},
  };
  for (const Bad& b : bad) {
    const DecodingError error = b.decode();
    EXPECT_EQ(error.kind(), b.kind) << b.name;
    if (b.description) {
      EXPECT_EQ(error.context().debugDescription, b.description) << b.name;
    }
    // The third text is part of the malformed address in the table, so a URL error that repeats
    // its input is caught as well.
    for (const char* text : {blockedHost, website, "bad host"}) {
      EXPECT_EQ(error.context().debugDescription.find(text), std::string::npos) << b.name;
    }
  }

  // Readable variations: any configuration id, whole-number and null durations, extra keys.
  EXPECT_EQ(decoded<StartWebsiteBlocking>(edited(startBlacklist, {"configuration", "id"}, "StopWebsiteBlocking"))
                .configuration.id,
            "StopWebsiteBlocking");
  // The integer 90 is accepted for a floating point field and reads as 90.0, whereas the text 300
  // in the table above is refused.
  EXPECT_EQ(decoded<StartWebsiteBlocking>(edited(startBlacklist, {"configuration", "snoozeDuration"}, 90))
                .configuration.snoozeDuration,
            90.0);
  EXPECT_FALSE(decoded<StartWebsiteBlocking>(edited(startBlacklist, {"configuration", "snoozeDuration"}, XPCObject()))
                   .configuration.snoozeDuration);
  const Configuration bare =
      decoded<StartWebsiteBlocking>(edited(edited(startBlacklist, {"configuration", "snoozeDuration"}, std::nullopt),
                                           {"configuration", "restoreServiceExpiration"}, std::nullopt))
          .configuration;
  EXPECT_FALSE(bare.snoozeDuration);
  EXPECT_FALSE(bare.restoreServiceExpiration);
  // Writes the configuration again: the absent duration must leave no key, not even one with a
  // null. The temporary dictionary lives until the end of the full expression, so the chained
  // access is valid.
  EXPECT_FALSE(encoded(StartWebsiteBlocking{.configuration = bare})
                   .at("configuration")
                   .dictionary()
                   ->contains("snoozeDuration"));
  EXPECT_EQ(decoded<RestoreWebsiteInBrowser>(edited(restoreWebsite, {"more"}, XPCDictionary{})).browserBundleId,
            "org.example.browser");
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora::XPC::Accessibility::Request

/*
 * Checks how crash-reporting settings are handed from one process to another: read from the log
 * settings with SentryConfiguration::current(), carried inside a ConfigureSentry message, and put
 * into force with apply(). The log settings, the log buffer and the crash client are process-wide,
 * so the fixture resets them around each test. A recording client stands in for the real crash
 * reporter and counts its starts. Several tests also search the logs, the recorded crash data or
 * the decoding errors for the DSN, which must not show up there.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PelmoraLog/Log/Configuration.hpp"
#include "PelmoraMacOSUtils/XPC/SentryConfiguration.hpp"
#include "Platform/CrashReporting/RecordingClient.hpp"
#include "Platform/XpcCoding/XPCMessageCoding.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace pelmora::XPC {
namespace TOVEL_UNITY_ID {

using platform::DecodingError;
using platform::OSLogType;
using platform::XPCDictionary;
using platform::XPCObject;

// The configuration is not a message by itself. It has no id, so to be sent alone it has to be
// wrapped in a request such as ConfigureSentry.
static_assert(IdentifiableMessage<Updater::Request::ConfigureSentry> && !IdentifiableMessage<SentryConfiguration>);

// A distinctive value, so that finding it in any text means the DSN leaked there and is not a
// chance match.
constexpr const char* secretDSN = "https://0f1e2d3c4b5a@reports.example.invalid/4242";

// A complete configuration that apply() accepts. Tests change one field of a copy, so a different
// outcome can be put down to that field.
SentryConfiguration validConfiguration() {
  return SentryConfiguration{.dsn = secretDSN,
                             .userId = "user-7",
                             .releaseName = "app@2.3.0",
                             .environment = "staging",
                             .dist = "812",
                             .samplingRate = 0.25,
                             .submitErrorsByDefault = true,
                             .debugLogging = true};
}

// Gives back the error for inspection. If the dictionary decodes after all, the exception thrown
// here ends the calling test as failed.
DecodingError decodingError(const XPCDictionary& dictionary) {
  try {
    (void)platform::XPCDictionaryDecoder().decode<Updater::Request::ConfigureSentry>(dictionary);
  } catch (const DecodingError& error) {
    return error;
  }
  throw std::runtime_error("the dictionary decoded");
}

/// A process without crash reporting, with the recording crash client, the
/// unified log recorded and the in-memory log buffer on.
class SentryConfigurationTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the recording client already exists when it is
  // installed. Clearing the settings matters because apply() does nothing once reporting has been
  // set up, so leftovers from another test would hide its effect.
  SentryConfigurationTest() {
    platform::crashreporting::setClient(crash);
    Log::setSentryLogs(std::nullopt);
    Log::setBufferLogs(Log::BufferSettings(200));
  }
  // Undoes the setup in reverse order: the settings are cleared while the recording client is
  // still installed, and the client is taken out last.
  ~SentryConfigurationTest() override {
    Log::setBufferLogs(std::nullopt);
    Log::setSentryLogs(std::nullopt);
    platform::crashreporting::setClient(nullptr);
  }

  /// Every text the logs and the crash client hold.
  std::vector<std::string> everythingReported() const {
    // Drained first so that lines still queued are searched too.
    logger::drainSinkQueue();
    std::vector<std::string> seen = logs.texts();
    for (const auto& entry : Log::gatherBufferedLogs()) seen.push_back(entry.message);
    const auto snapshot = crash->snapshot();
    // Breadcrumbs and events may have no message; an empty string takes its place and cannot match
    // the DSN.
    for (const auto& crumb : snapshot.breadcrumbs) seen.push_back(crumb.message.value_or(""));
    for (const auto& event : snapshot.events) seen.push_back(event.message.value_or(""));
    return seen;
  }

  pelmora::testing::LogCapture logs;
  std::shared_ptr<platform::crashreporting::RecordingClient> crash =
      std::make_shared<platform::crashreporting::RecordingClient>();
};

TEST_F(SentryConfigurationTest, CurrentCarriesTheProcessSettingsThatTravel) {
  // Without log settings there is nothing to pass on, so the result is empty rather than a record
  // of blank fields.
  EXPECT_FALSE(SentryConfiguration::current());

  // These settings hold more than the record carries, such as the values 3.0 and 0.7 and the
  // "kind" tag. What is expected below has none of them.
  Log::setSentryLogs(Log::SentrySettings(secretDSN, "user-1", "1.0", "production", std::nullopt, 3.0, true, 0.5, 0.7,
                                         false, true, {{"kind", "main"}}, true, true));
  const auto current = SentryConfiguration::current();
  ASSERT_TRUE(current);
  EXPECT_EQ(*current, (SentryConfiguration{.dsn = secretDSN,
                                           .userId = "user-1",
                                           .releaseName = "1.0",
                                           .environment = "production",
                                           .dist = std::nullopt,
                                           .samplingRate = 0.5,
                                           .submitErrorsByDefault = false,
                                           .debugLogging = true}));

  // Without a distribution the key is left out, and the record comes back equal.
  const XPCDictionary encoded = platform::XPCDictionaryEncoder().encode(*current);
  EXPECT_EQ(encoded, (XPCDictionary{{"dsn", secretDSN},
                                    {"userId", "user-1"},
                                    {"releaseName", "1.0"},
                                    {"environment", "production"},
                                    {"samplingRate", 0.5},
                                    {"submitErrorsByDefault", false},
                                    {"debugLogging", true}}));
  EXPECT_EQ(platform::XPCDictionaryDecoder().decode<SentryConfiguration>(encoded), *current);
}

TEST_F(SentryConfigurationTest, ApplyStartsReportingOnceTaggedWithTheProcess) {
  SentryConfiguration configuration = validConfiguration();
  // Out of range on purpose: apply() has to bring 1.5 down to 1.0, as checked below.
  configuration.samplingRate = 1.5;
  configuration.apply("pasteboard");

  // Kept for the comparison after the second apply(), which must find the same settings in force.
  const auto settings = Log::sentryLogs();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->dsn(), secretDSN);
  EXPECT_EQ(settings->userId(), "user-7");
  EXPECT_EQ(settings->releaseName(), "app@2.3.0");
  EXPECT_EQ(settings->environment(), "staging");
  EXPECT_EQ(settings->dist(), "812");
  EXPECT_EQ(settings->samplingRate(), 1.0);  // limited to 0...1
  EXPECT_TRUE(settings->submitErrorsByDefault());
  EXPECT_TRUE(settings->debugLoggingEnabled());
  // The argument of apply() becomes the "process" tag, which tells the reports of the different
  // processes apart.
  EXPECT_EQ(settings->tags(), (std::map<std::string, std::string>{{"process", "pasteboard"}}));
  // The record has no fields for tracing, hang detection, session tracking and the other features
  // below, so a process set up this way leaves them off.
  EXPECT_EQ(settings->tracesSamplingRate(), 0.0);
  EXPECT_FALSE(settings->hangTimeout());
  EXPECT_FALSE(settings->autoSessionTrackingEnabled());
  EXPECT_FALSE(settings->metricKitEnabled());
  EXPECT_FALSE(settings->spotlightEnabled());
  EXPECT_TRUE(crash->snapshot().enabled);
  EXPECT_EQ(crash->snapshot().startCount, 1);

  // A second configuration, even a different one, changes nothing and logs nothing.
  SentryConfiguration other = validConfiguration();
  // Differs in the user and, below, in the process name, so if the second call took effect, the
  // comparison of the settings would show it.
  other.userId = "someone-else";
  other.apply("accessibility");
  EXPECT_EQ(Log::sentryLogs(), settings);
  EXPECT_EQ(crash->snapshot().startCount, 1);
  EXPECT_TRUE(logs.records().empty());
  for (const std::string& text : everythingReported()) EXPECT_EQ(text.find(secretDSN), std::string::npos) << text;
}

TEST_F(SentryConfigurationTest, ApplyRefusesAnIncompleteConfigurationWithoutShowingTheKey) {
  struct Case {
    // A pointer to the member lets one loop blank a different field in each round.
    std::string SentryConfiguration::*field;
    const char* underlying;
  };
  const Case cases[] = {
      {&SentryConfiguration::dsn, "The Sentry engine needs a DSN value"},
      {&SentryConfiguration::userId, "The Sentry engine needs a user identifier"},
      {&SentryConfiguration::releaseName, "The Sentry engine needs a release name"},
      {&SentryConfiguration::environment, "The Sentry engine needs an environment"},
  };
  for (const Case& c : cases) {
    SentryConfiguration configuration = validConfiguration();
    // The other fields stay valid, so the reason logged must be about this one. In the first round
    // only the DSN is empty.
    configuration.*c.field = "";
    configuration.apply("accessibility");
    // A refused configuration leaves nothing behind, neither settings nor a started client, so
    // each round begins in the same state.
    EXPECT_FALSE(Log::sentryLogs()) << c.underlying;
    EXPECT_FALSE(crash->snapshot().enabled);
  }

  const auto records = logs.records();
  // One record per refused configuration, in the order of the cases, which is what lets the loop
  // pair records[i] with cases[i]. The size is asserted because a longer list would index past the
  // table.
  ASSERT_EQ(records.size(), std::size(cases));
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].type, OSLogType::error);
    // The first line is the same for each refusal, and the reason comes somewhere in the text. If
    // there is no line break, find() gives npos and substr() takes the whole text.
    EXPECT_EQ(records[i].text.substr(0, records[i].text.find('\n')), "Sentry reporting couldn't be set up");
    EXPECT_NE(records[i].text.find(cases[i].underlying), std::string::npos) << records[i].text;
  }
  const auto seen = everythingReported();
  // Without this, an empty list would let the search below pass without looking at anything.
  EXPECT_FALSE(seen.empty());
  for (const std::string& text : seen) {
    EXPECT_EQ(text.find(secretDSN), std::string::npos) << text;
    // The key part is searched for by itself as well, since a text that showed just that part
    // would get past the search for the whole DSN.
    EXPECT_EQ(text.find("0f1e2d3c4b5a"), std::string::npos) << text;
  }

  // The process stays without reporting until a complete configuration comes.
  validConfiguration().apply("accessibility");
  // The refused attempts did not use up the one-time setup, so a complete configuration still
  // takes effect after them.
  ASSERT_TRUE(Log::sentryLogs());
  EXPECT_EQ(Log::sentryLogs()->tags().at("process"), "accessibility");
}

TEST(ConfigureSentryMessage, TravelsAsItsIDOverTheNestedConfiguration) {
  const Updater::Request::ConfigureSentry request{.configuration = validConfiguration()};
  const XPCDictionary encoded = platform::XPCDictionaryEncoder().encode(request);
  const XPCDictionary configuration{
      {"dsn", secretDSN}, {"userId", "user-7"},   {"releaseName", "app@2.3.0"},    {"environment", "staging"},
      {"dist", "812"},    {"samplingRate", 0.25}, {"submitErrorsByDefault", true}, {"debugLogging", true}};
  // The id sits beside the nested configuration, not among its keys, and "dist" is present because
  // this configuration has one.
  EXPECT_EQ(encoded, (XPCDictionary{{"id", "ConfigureSentry"}, {"configuration", configuration}}));
  EXPECT_EQ(messageID<Updater::Request::ConfigureSentry>, "ConfigureSentry");

  // Builds a message with one configuration key changed. An absent value removes the key, while an
  // empty XPCObject stores a null. The top-level "extra" key is always added, so each variation
  // also shows that unknown keys there are ignored.
  auto with = [&](const char* key, std::optional<XPCObject> value) {
    XPCDictionary inner = configuration;
    if (value) {
      inner.insert_or_assign(key, *value);
    } else {
      inner.erase(key);
    }
    return XPCDictionary{{"id", "ConfigureSentry"}, {"configuration", inner}, {"extra", 1}};
  };
  // Readable variations: a missing or null distribution, a whole-number rate, extra keys.
  const auto decode = [](const XPCDictionary& d) {
    return platform::XPCDictionaryDecoder().decode<Updater::Request::ConfigureSentry>(d).configuration;
  };
  EXPECT_EQ(decode(encoded), validConfiguration());
  EXPECT_FALSE(decode(with("dist", std::nullopt)).dist);
  EXPECT_FALSE(decode(with("dist", XPCObject())).dist);
  // A whole number is accepted where a fraction is expected, so the integer 1 reads as 1.0. The
  // string "1" is refused in the table below.
  EXPECT_EQ(decode(with("samplingRate", 1)).samplingRate, 1.0);
  // This unknown key is inside the configuration, in addition to the "extra" one outside it.
  EXPECT_EQ(decode(with("unknown", "x")), validConfiguration());

  struct Bad {
    const char* name;
    XPCDictionary dictionary;
    DecodingError::Kind kind;
  };
  // Each broken message starts as a copy of the valid encoding and gets a single change. The first
  // differs from the right id just in its initial letter, which shows that ids are compared with
  // regard to case.
  XPCDictionary otherID = encoded;
  otherID.insert_or_assign("id", "configureSentry");
  XPCDictionary noID = encoded;
  noID.erase("id");
  XPCDictionary noConfiguration = encoded;
  noConfiguration.erase("configuration");
  XPCDictionary nullConfiguration = encoded;
  nullConfiguration.insert_or_assign("configuration", XPCObject());
  XPCDictionary listConfiguration = encoded;
  listConfiguration.insert_or_assign("configuration", platform::XPCArray{});
  // A required key gives keyNotFound when missing and valueNotFound when null, in contrast to
  // "dist", where both read as absent. Types are strict: the number 1 does not pass for a flag.
  const Bad bad[] = {
      {"other id", otherID, DecodingError::Kind::dataCorrupted},
      {"no id", noID, DecodingError::Kind::keyNotFound},
      {"no configuration", noConfiguration, DecodingError::Kind::keyNotFound},
      {"null configuration", nullConfiguration, DecodingError::Kind::valueNotFound},
      {"list configuration", listConfiguration, DecodingError::Kind::typeMismatch},
      {"no debugLogging", with("debugLogging", std::nullopt), DecodingError::Kind::keyNotFound},
      {"null userId", with("userId", XPCObject()), DecodingError::Kind::valueNotFound},
      {"numeric dsn", with("dsn", 5), DecodingError::Kind::typeMismatch},
      {"text rate", with("samplingRate", "1"), DecodingError::Kind::typeMismatch},
      {"numeric flag", with("submitErrorsByDefault", 1), DecodingError::Kind::typeMismatch},
  };
  for (const Bad& b : bad) {
    const DecodingError error = decodingError(b.dictionary);
    EXPECT_EQ(error.kind(), b.kind) << b.name;
    // Among these cases only the wrong id is reported as corrupted data, so the description can be
    // checked by kind.
    if (b.kind == DecodingError::Kind::dataCorrupted) {
      EXPECT_EQ(error.context().debugDescription, "Unexpected message ID");
    }
    // No decoding error repeats the endpoint key.
    EXPECT_EQ(error.context().debugDescription.find(secretDSN), std::string::npos) << b.name;
  }
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora::XPC

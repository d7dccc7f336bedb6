/*
 * Tests the pieces that the personal data methods share: the check for a required string, the
 * coding of values that may be null, and the emitter that turns store changes into backend events.
 * The first two parts are plain calls on `Record`, `Patch` and `requireFailure`. The emitter tests
 * run on a manual clock, with the backend's input on a pipe: a note puts a wait on the clock,
 * advancing the clock ends it, and the event arrives as a JSON line or is dropped with a log
 * message. Between those steps a test has to wait for the emitter's own tasks to catch up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "Platform/Coding/CodingError.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Foundation/JSONDecoder.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/ExplicitNull.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataChangeEmitter.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataErrors.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "../EarlierEventsSent.hpp"
#include "Backend/BackendTestSupport.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using namespace std::chrono_literals;

// The four fields cover the ways a value can be written: `title` is plain, `notes` becomes null
// when empty, `url` loses its key when empty, and `colour` can be absent, null or a number.
struct Record {
  std::string title;
  ExplicitNull<std::string> notes;
  std::optional<std::string> url;
  std::optional<ExplicitNull<int>> colour;
};
BOOST_DESCRIBE_STRUCT(Record, (), (title, notes, url, colour))

json::value encoded(const Record& record) { return json::parse(platform::JSONEncoder().encode(record).asStringView()); }

/// A patch record that tells a missing key from null.
struct Patch {
  // The outer optional is empty when the key is missing, and the inner value is empty when the key
  // holds null.
  std::optional<ExplicitNull<std::string>> notes;

  static Patch decode(platform::Decoder& decoder) {
    auto container = decoder.container<platform::AnyCodingKey>();
    return Patch{decodeExplicitNullIfPresent<std::string>(container, platform::AnyCodingKey("notes"))};
  }
};

/// The personal-data message `requireNonEmptyString` throws, or "" when it
/// returns; the returned string in `value`.
std::string requireFailure(const std::optional<std::string>& paramsJSON, std::string& value) {
  // Stays empty when there is no JSON at all, so that `requireNonEmptyString` gets a null pointer,
  // as for a call without parameters.
  std::optional<json::object> params;
  if (paramsJSON) params = json::parse(*paramsJSON).as_object();
  try {
    value = requireNonEmptyString(params ? &*params : nullptr, "id");
    return "";
  } catch (const NativeMethodError& error) {
    // `what()` carries the "Execution failed: " prefix that the expected message below includes;
    // `text()` would give the message without it.
    return error.what();
  }
}

/// The emitter's tests: a fresh emitter, the backend connection on a pipe
/// whose lines the test reads, and a manual clock.
class PersonalDataChangeEmitterTest : public ::testing::Test {
 protected:
  // The order matters: the clock moves first to end a wait that is still running, then the emitter
  // has to settle, and the backend is disconnected last so that a late event still finds its own
  // connection.
  ~PersonalDataChangeEmitterTest() override {
    // An event still in its window goes out now, not into the next test.
    clock_.advance(PersonalDataChangeEmitter::window);
    // Without this wait the emitter's task could still be using the clock and the pipe while the
    // fixture's members are destroyed.
    platform::testing::runMainUntil([&] { return emitter_->isSettled(); });
    if (connected_) testing::onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
  }
  void connectBackend() {
    // Tells the destructor to disconnect; a test that never calls this leaves the shared
    // connection alone.
    connected_ = true;
    testing::onMain(
        [handle = backend_.stdinHandle()]() -> platform::Async<void> { co_await TovelIPC::nodeStdio()->connect(handle); });
  }
  // Awaits the notes one after another, so when this returns the emitter has taken them all and
  // `pending` can be asked at once.
  void note(std::vector<std::string> domains) {
    platform::testing::runTask([this, domains]() -> platform::Async<void> {
      for (const auto& domain : domains) co_await emitter_->noteChange(domain);
    });
  }
  bool pending(const std::string& domain) {
    return platform::testing::runTask(
        [this, domain]() -> platform::Async<bool> { co_return co_await emitter_->isPending(domain); });
  }
  /// Runs until `count` waits are on the clock.
  void waitForSleepers(std::size_t count) {
    // Call this between `note` and `clock_.advance`, so that the wait is already on the clock when
    // time moves.
    platform::testing::runMainUntil([&] { return clock_.pendingSleeperCount() >= count; });
  }
  // `count` is the total since the connection was made, not the number of new lines: `events(2)`
  // after `events(1)` gives the first event again, followed by the second.
  std::vector<json::value> events(std::size_t count) {
    std::vector<json::value> parsed;
    for (const auto& line : backend_.sink.waitForLines(count)) parsed.push_back(json::parse(line));
    return parsed;
  }
  static json::value changed(std::string_view domain) {
    return json::object{{"method", "notify:" + std::string(domain) + ":changed"},
                        {"params", json::object{{"reason", "store-changed"}}}};
  }

  // Earlier tests' events go to their own backends first.
  testing::EarlierEventsSent earlierEvents_;
  pelmora::testing::LogCapture logs_;
  platform::ManualClock clock_;
  testing::PipeBackend backend_;
  // An instance of its own rather than `shared()`, so that domains pending elsewhere in the
  // process don't count here. Being declared after the clock and the backend, it is released
  // before them.
  std::shared_ptr<PersonalDataChangeEmitter> emitter_ = std::make_shared<PersonalDataChangeEmitter>();
  bool connected_ = false;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// A missing parameter object, a missing key, null, another type and "" fail alike, with one
// message that names the key. Blanks count as content: " " is accepted, and " a/b " comes back
// with its spaces.
TEST(PersonalDataErrors, RequiredStringFailsWithTheKeysMessageAndKeepsBlanks) {
  const std::string failure = "Execution failed: [TOVEL_PERSONAL_DATA_ERROR:VALIDATION_FAILED] id must be a non-empty string.";
  for (const std::optional<std::string>& params : std::vector<std::optional<std::string>>{
           std::nullopt, "{}", R"({"other": "x"})", R"({"id": 5})", R"({"id": null})", R"({"id": ""})",
           R"({"id": ["a"]})", R"({"id": true})"}) {
    std::string value;
    EXPECT_EQ(requireFailure(params, value), failure) << params.value_or("(none)");
  }
  std::string value;
  // An empty result here means that nothing was thrown; the accepted string is in `value`.
  EXPECT_EQ(requireFailure(R"({"id": " "})", value), "");
  EXPECT_EQ(value, " ");
  EXPECT_EQ(requireFailure(R"({"id": " a/b "})", value), "");
  EXPECT_EQ(value, " a/b ");

  // `text()` has the code and the sentence without the "Execution failed: " prefix seen above.
  EXPECT_EQ(personalDataError("NOT_FOUND", "The event was not found.").text(),
            "[TOVEL_PERSONAL_DATA_ERROR:NOT_FOUND] The event was not found.");
}

TEST(ExplicitNullCoding, WrappedFieldsAreAlwaysWrittenAndOptionalOnesHaveThreeStates) {
  // With everything empty, `notes` is still written as null, while `url` and `colour` leave no
  // key.
  EXPECT_EQ(encoded(Record{"a", std::nullopt, std::nullopt, std::nullopt}), json::parse(R"({"title":"a","notes":null})"));
  // `colour` holds an `ExplicitNull` that is itself empty, so its key is written with null; a bare
  // `std::nullopt` would drop the key, as in the case before.
  EXPECT_EQ(encoded(Record{"a", std::string("n"), std::string("u"), ExplicitNull<int>(std::nullopt)}),
            json::parse(R"({"title":"a","notes":"n","url":"u","colour":null})"));
  EXPECT_EQ(encoded(Record{"a", std::string("n"), std::nullopt, ExplicitNull<int>(7)}),
            json::parse(R"({"title":"a","notes":"n","colour":7})"));
}

// Null and a value of the right type decode; a number where a string belongs throws and is not
// taken as empty, both alone and as a field of a record.
TEST(ExplicitNullCoding, DecodingTakesNullAsEmptyAndRejectsAnotherType) {
  platform::JSONDecoder decoder;
  EXPECT_EQ(decoder.decode<ExplicitNull<std::string>>(std::string_view("null")).wrappedValue, std::nullopt);
  EXPECT_EQ(decoder.decode<ExplicitNull<std::string>>(std::string_view(R"("x")")).wrappedValue, "x");
  EXPECT_THROW(decoder.decode<ExplicitNull<std::string>>(std::string_view("3")), platform::DecodingError);

  // `url` has no key here and the record still decodes, whereas `notes` is given as null.
  const Record record = decoder.decode<Record>(std::string_view(R"({"title":"a","notes":null,"colour":4})"));
  EXPECT_EQ(record.notes.wrappedValue, std::nullopt);
  ASSERT_TRUE(record.colour);
  EXPECT_EQ(record.colour->wrappedValue, 4);
  EXPECT_THROW(decoder.decode<Record>(std::string_view(R"({"title":"a","notes":3})")), platform::DecodingError);
}

// Reads back the distinction a patch needs: no key means "leave it", null means "clear it", and a
// value means "set it".
TEST(ExplicitNullCoding, AnOptionalFieldCanBeReadInItsThreeStates) {
  platform::JSONDecoder decoder;
  EXPECT_EQ(decoder.decode<Patch>(std::string_view("{}")).notes, std::nullopt);
  // An engaged outer optional around an empty value, which differs from the `std::nullopt`
  // expected for "{}".
  EXPECT_EQ(decoder.decode<Patch>(std::string_view(R"({"notes":null})")).notes, ExplicitNull<std::string>());
  EXPECT_EQ(decoder.decode<Patch>(std::string_view(R"({"notes":"n"})")).notes,
            ExplicitNull<std::string>(std::string("n")));
  EXPECT_THROW(decoder.decode<Patch>(std::string_view(R"({"notes":1})")), platform::DecodingError);
}

// The window runs from the first note. Notes at 0 ms and 100 ms give nothing at 100 + 149 = 249 ms
// and one event at 250 ms; had the later notes restarted the wait, it would have lasted until 350
// ms.
TEST_F(PersonalDataChangeEmitterTest, ABurstYieldsOneEventAQuarterSecondAfterItsFirstNote) {
  connectBackend();
  note({"calendar"});
  waitForSleepers(1);
  clock_.advance(100ms);
  // Later notes neither add a wait nor restart the one running.
  note({"calendar", "calendar"});
  // Gives a wrongly added wait the time to reach the clock, so that the count of one below means
  // something.
  platform::testing::drainMainActor(4);
  EXPECT_EQ(clock_.pendingSleeperCount(), 1u);
  clock_.advance(149ms);
  platform::testing::drainMainActor(4);
  // Still inside the window at 249 ms: nothing has been written and the domain is pending.
  EXPECT_TRUE(backend_.sink.lines().empty());
  EXPECT_TRUE(pending("calendar"));

  clock_.advance(1ms);
  EXPECT_EQ(events(1), std::vector<json::value>{changed("calendar")});
  // The next note must find the domain idle, or it would be folded into the event just sent and no
  // second one would follow.
  platform::testing::runMainUntil([&] { return !pending("calendar"); });

  // A later note schedules a new event.
  note({"calendar"});
  waitForSleepers(1);
  clock_.advance(250ms);
  // Two lines in total: the first event and the one from the later note.
  EXPECT_EQ(events(2), (std::vector<json::value>{changed("calendar"), changed("calendar")}));
}

TEST_F(PersonalDataChangeEmitterTest, DomainsAreIndependent) {
  connectBackend();
  note({"calendar", "contacts", "calendar", "reminders"});
  // Four notes but three waits, because the second "calendar" joins the first.
  waitForSleepers(3);
  clock_.advance(250ms);
  auto sent = events(3);
  std::vector<std::string> methods;
  for (const auto& event : sent) methods.emplace_back(event.at("method").as_string());
  // The three waits end at the same moment and the order of their events is not part of the check,
  // so the names are sorted.
  std::sort(methods.begin(), methods.end());
  EXPECT_EQ(methods, (std::vector<std::string>{"notify:calendar:changed", "notify:contacts:changed",
                                               "notify:reminders:changed"}));
  for (const auto& event : sent) EXPECT_EQ(event.at("params"), json::parse(R"({"reason":"store-changed"})"));
}

// The fixture never connects here, so the send finds no backend. The loss must not leave the
// domain marked as pending, or later changes would be swallowed.
TEST_F(PersonalDataChangeEmitterTest, WithoutABackendTheEventIsDroppedAndTheDomainIsIdleAgain) {
  note({"reminders"});
  waitForSleepers(1);
  clock_.advance(250ms);
  platform::testing::runMainUntil(
      [&] { return std::ranges::count(logs_.texts(), "[TovelStdio] Cannot send event - not connected") >= 1; });
  platform::testing::runMainUntil([&] { return !pending("reminders"); });
  note({"reminders"});
  EXPECT_TRUE(pending("reminders"));
  // The fixture's destructor advances the clock and then waits for the emitter to settle; the wait
  // has to be on the clock by then, or the advance would not end it.
  waitForSleepers(1);
}

TEST_F(PersonalDataChangeEmitterTest, ItIsSettledOnlyWhileNoNoteIsOnItsWayAndNoEventIsScheduledOrBeingSent) {
  EXPECT_TRUE(emitter_->isSettled());
  // Holds are counted: releasing one of two leaves the emitter unsettled, and releasing the last
  // one settles it.
  auto first = emitter_->holdUnsettled();
  auto second = emitter_->holdUnsettled();
  first.reset();
  EXPECT_FALSE(emitter_->isSettled());
  second.reset();
  EXPECT_TRUE(emitter_->isSettled());

  // The domain is idle again before the send; the emitter settles only once
  // the event has been dropped.
  note({"contacts"});
  // True at once after the note, before its wait has necessarily reached the clock.
  EXPECT_FALSE(emitter_->isSettled());
  waitForSleepers(1);
  clock_.advance(250ms);
  platform::testing::runMainUntil([&] { return emitter_->isSettled(); });
  // Checked without another wait, since settling means that the drop, with its log line, is
  // already over.
  EXPECT_EQ(std::ranges::count(logs_.texts(), "[TovelStdio] Cannot send event - not connected"), 1);
  EXPECT_FALSE(pending("contacts"));
}

}  // namespace tovel

/*
 * Runs HostStoreUpdateChecker against a local HTTP server whose answer each test chooses, and
 * checks the requests, alerts, links and debug records that follow. A check fetches the latest
 * version, compares it with the installed one, and offers an update if the app is active and was
 * not prompted today. The day of the last prompt is kept in the user defaults, so tests set or
 * clear it before a check. The launch check runs once per process and needs a reset between tests.
 * Alert answers are queued before the step that presents the alert.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Values/Calendar.hpp"
#include "StoreAppTestSupport.hpp"
#include "TovelRuntimeCore/AppHost/HostStoreUpdateChecker.hpp"
#include "TovelRuntimeCore/Backend/NodeBackendServiceSettings.hpp"
#include "TovelTesting/LoopbackServer.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::testing::LoopbackServer;

// Fills in API_BASE_URL alone, so a URL built from these settings can have come from no other
// entry.
NodeBackendServiceSettings settingsWithBase(std::string base) {
  return NodeBackendServiceSettings(std::map<std::string, std::string, std::less<>>{{"API_BASE_URL", std::move(base)}});
}

constexpr const char* skippedText = "HostStoreUpdateChecker: update check skipped (no usable response)";

/// A store app "store-hello" (installed version "1.0.0") whose store API is
/// a local server answering every request with `status` and `body`.
class HostStoreUpdateCheckerTest : public testing::StoreAppTest {
 protected:
  // The environment points at the local server and the settings at another address, so a check
  // that wrongly preferred the settings would leave requests() empty. The launch check is reset
  // first because its state belongs to the process and may be left from an earlier test.
  HostStoreUpdateCheckerTest() {
    HostStoreUpdateChecker::resetLaunchCheck();
    environment_.set("TOVEL_API_BASE_URL", server_.url(""));
    NodeBackendServiceSettings::install(settingsWithBase("http://127.0.0.1:9/unused"));
    activate();
  }
  // The launch state and the installed settings outlive the fixture object, so both are put back
  // for the next test.
  ~HostStoreUpdateCheckerTest() override {
    HostStoreUpdateChecker::resetLaunchCheck();
    NodeBackendServiceSettings::install(std::nullopt);
  }

  // Status and body change under one lock, so the handler cannot pair the status of one case with
  // the body of another.
  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  // Returns a copy made under the lock, which the caller can inspect while the server goes on
  // recording.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  void activate() {
    if (!application_->isActive()) application_->activateIgnoringOtherApps(true);
  }
  // Hiding takes the active state away, and unhiding without activation makes the app visible
  // again while it stays inactive.
  void deactivate() {
    if (!application_->isActive()) return;
    application_->hide();
    application_->unhideWithoutActivation();
  }

  /// Runs the check for `installed` on the main actor to its end.
  void check(const std::string& installed) {
    platform::testing::runOnMainActor([installed]() -> platform::Async<void> {
      co_await HostStoreUpdateChecker::checkForUpdate("store-hello", "app.tovel.macos.hello", installed);
    });
    settle();
  }

  // Hands back the raw value instead of a date, so tests can tell a missing entry from one of
  // another type.
  platform::CFTypeRef lastPrompted() const {
    return platform::UserDefaults::standard()->objectForKey(HostStoreUpdateChecker::lastPromptedKey);
  }
  // A null value leaves no entry, which the "inactive" case relies on when it later expects
  // lastPrompted() to be null.
  void setLastPrompted(platform::CFTypeRef value) {
    platform::UserDefaults::standard()->setObject(value, HostStoreUpdateChecker::lastPromptedKey);
  }

  // Mutable so that requests(), which is const, can still lock it.
  mutable std::mutex mutex_;
  int status_ = 200;
  std::string body_ = R"({"version":"1.0.0"})";
  std::vector<std::string> requests_;
  // Declared last on purpose: members are destroyed in reverse order, so the server goes before
  // the mutex, the answer and the request list that its handler uses.
  LoopbackServer server_{[this](LoopbackServer&, int connection, const std::string& request) {
    int status = 0;
    std::string body;
    {
      std::lock_guard lock(mutex_);
      // Keeps the request line alone, the text before the first line break, such as "GET /path
      // HTTP/1.1"; headers would vary between runs.
      requests_.push_back(request.substr(0, request.find("\r\n")));
      status = status_;
      body = body_;
    }
    LoopbackServer::send(connection, LoopbackServer::response(status, body));
  }};
};

TEST_F(HostStoreUpdateCheckerTest, AnyOtherLatestVersionIsOfferedAndUnusableAnswersLeaveOneDebugRecord) {
  installStoreApp();
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string installed;
    bool alert;
    bool skipped;
  };
  // Versions are compared as text, not by order: "1.2.0" against an installed "1.2" is offered,
  // and so is the older "0.9" against "1.0". The 500 case has a well-formed version in its body
  // and is still skipped, so the status counts before the body does.
  const std::vector<Case> cases{
      {"same version", 200, R"({"version":"1.2.0","notes":"x"})", "1.2.0", false, false},
      {"written differently", 200, R"({"version":"1.2.0"})", "1.2", true, false},
      {"older", 200, R"({"version":"0.9"})", "1.0", true, false},
      {"not modified", 304, "", "1.0", false, true},
      {"server error", 500, R"({"version":"2.0"})", "1.0", false, true},
      {"array", 200, R"(["2.0"])", "1.0", false, true},
      {"empty version", 200, R"({"version":""})", "1.0", false, true},
      {"numeric version", 200, R"({"version":2})", "1.0", false, true},
      {"no version", 200, R"({"latest":"2.0"})", "1.0", false, true},
      {"not JSON", 200, "<html>", "1.0", false, true},
  };
  for (const auto& c : cases) {
    // An alert in an earlier case stores today's date, which would hold back the offer in the
    // cases after it.
    platform::UserDefaults::standard()->removeObjectForKey(HostStoreUpdateChecker::lastPromptedKey);
    // Alerts and log records pile up over the loop, so each case compares the growth and not the
    // totals.
    const auto alertsBefore = alerts_->presented().size();
    const auto skippedBefore = log_.count(platform::OSLogType::debug, skippedText);
    answer(c.status, c.body);
    if (c.alert) alerts_->answerNext(platform::AlertAnswer::pressing("Later"));
    check(c.installed);
    EXPECT_EQ(alerts_->presented().size() - alertsBefore, c.alert ? 1u : 0u) << c.name;
    EXPECT_EQ(log_.count(platform::OSLogType::debug, skippedText) - skippedBefore, c.skipped ? 1u : 0u) << c.name;
    // The prompt date is written even though the answer is "Later", and stays absent when no alert
    // was shown.
    EXPECT_EQ(lastPrompted() != nullptr, c.alert) << c.name;
    // A leftover answer would mean that the expected alert did not come, and it would be taken by
    // a later case.
    EXPECT_EQ(alerts_->pendingAnswers(), 0u) << c.name;
  }
  const auto all = requests();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), "GET /public_api/apps/store-hello/latest-version HTTP/1.1");
  EXPECT_TRUE(opened.empty());  // "Later" opens nothing
}

TEST_F(HostStoreUpdateCheckerTest, TheOfferComesOncePerCalendarDayAndOnlyToAnActiveApp) {
  installStoreApp();
  answer(200, R"({"version":"2.0.0"})");
  const auto calendar = platform::Calendar::current();
  const auto now = platform::Date::now();
  struct Case {
    const char* name;
    platform::CFTypeRef stored;
    bool active;
    bool alert;
  };
  // An entry that is not a date counts as no earlier prompt, so the text "yesterday" allows the
  // offer and is replaced by a real date.
  const std::vector<Case> cases{
      {"inactive", nullptr, false, false},
      {"prompted today", platform::CFDate::create(now), true, false},
      {"prompted yesterday", platform::CFDate::create(*calendar.dateByAdding(platform::Calendar::Component::day, -1, now)),
       true, true},
      {"not a date", platform::CFString::create("yesterday"), true, true},
  };
  for (const auto& c : cases) {
    setLastPrompted(c.stored);
    c.active ? activate() : deactivate();
    const auto before = alerts_->presented().size();
    if (c.alert) alerts_->answerNext(platform::AlertAnswer::pressing("Later"));
    check("1.0.0");
    EXPECT_EQ(alerts_->presented().size() - before, c.alert ? 1u : 0u) << c.name;
    // The cast gives null for a missing entry as well as for one that is not a date.
    const auto stored = std::dynamic_pointer_cast<platform::CFDate>(lastPrompted());
    if (c.alert) {
      ASSERT_TRUE(stored) << c.name;
      EXPECT_TRUE(calendar.isDateInToday(stored->date())) << c.name;
    } else {
      // An inactive app does not use up its day: its entry stays absent, so an offer can still
      // come once the app is active.
      EXPECT_EQ(lastPrompted() == nullptr, c.stored == nullptr) << c.name;  // left as it was
    }
  }
  EXPECT_EQ(log_.count(platform::OSLogType::debug, skippedText), 0u);

  // "Later" used up the day; the next day "Update" asks the main application.
  activate();
  // The last case stored today's date, so no alert is expected and no answer is queued.
  check("1.0.0");
  EXPECT_TRUE(opened.empty());
  // Moving the stored date back one day stands in for waiting until tomorrow.
  setLastPrompted(platform::CFDate::create(*calendar.dateByAdding(platform::Calendar::Component::day, -1, now)));
  alerts_->answerNext(platform::AlertAnswer::pressing("Update"));
  check("1.0.0");
  waitForLinks(1);
  EXPECT_EQ(openedTexts(),
            std::vector<std::string>{"tovel://store/store-hello?action=check-updates&projectId=app.tovel.macos.hello"});
  const auto presented = alerts_->presented();
  ASSERT_FALSE(presented.empty());
  EXPECT_EQ(presented.back().messageText, "Update Available");
  // The app was installed without a name, hence the words "This app"; the named install below puts
  // its name there instead.
  EXPECT_EQ(presented.back().informativeText, "A newer version of This app is available in the Tovel store.");
  EXPECT_EQ(presented.back().buttons, (std::vector<std::string>{"Update", "Later"}));

  installStoreApp("Hello World");
  alerts_->answerNext(platform::AlertAnswer::pressing("Later"));
  // Calling the alert directly passes over the once-a-day rule, which would otherwise block it
  // after the offer just made.
  HostStoreUpdateChecker::presentUpdateAlert("store-hello", std::nullopt);
  EXPECT_EQ(alerts_->presented().back().informativeText,
            "A newer version of Hello World is available in the Tovel store.");
}

TEST_F(HostStoreUpdateCheckerTest, TheBaseComesFromTheEnvironmentElseTheSettings) {
  // An empty override counts as none.
  environment_.set("TOVEL_API_BASE_URL", "");
  // The base has a path of its own, and the request below shows that it is kept in front of
  // public_api.
  NodeBackendServiceSettings::install(settingsWithBase(server_.url("/api")));
  EXPECT_EQ(HostStoreUpdateChecker::latestVersionURL("s1")->absoluteString(),
            server_.url("/api/public_api/apps/s1/latest-version"));
  answer(200, R"({"version":"3.1"})");
  const auto latest = platform::testing::runOnMainActor(
      []() -> platform::Async<std::optional<std::string>> { co_return co_await HostStoreUpdateChecker::fetchLatestVersion("s1"); });
  EXPECT_EQ(latest, "3.1");
  EXPECT_EQ(requests().back(), "GET /api/public_api/apps/s1/latest-version HTTP/1.1");

  // The base is used as it is, a trailing slash included.
  environment_.set("TOVEL_API_BASE_URL", "https://store.example/");
  // The path is joined with its own slash, so a base ending in "/" gives two in a row.
  EXPECT_EQ(HostStoreUpdateChecker::latestVersionURL("s1")->absoluteString(),
            "https://store.example//public_api/apps/s1/latest-version");

  // Neither: no URL, no request and no record.
  environment_.unset("TOVEL_API_BASE_URL");
  // Default settings hold no base, so both sources are now empty, and that is passed over silently
  // instead of being logged as a failed check.
  NodeBackendServiceSettings::install(NodeBackendServiceSettings());
  EXPECT_EQ(HostStoreUpdateChecker::latestVersionURL("s1"), std::nullopt);
  const auto none = platform::testing::runOnMainActor(
      []() -> platform::Async<std::optional<std::string>> { co_return co_await HostStoreUpdateChecker::fetchLatestVersion("s1"); });
  EXPECT_EQ(none, std::nullopt);
  EXPECT_TRUE(log_.records().empty()) << ::testing::PrintToString(log_.texts());

  // A base nobody answers at: one record.
  std::string closed;
  {
    // The server lives just long enough to supply an address; once the scope ends nothing listens
    // there, and the request fails to connect.
    LoopbackServer gone([](LoopbackServer&, int, const std::string&) {});
    closed = gone.url("");
  }
  environment_.set("TOVEL_API_BASE_URL", closed);
  const auto refused = platform::testing::runOnMainActor(
      []() -> platform::Async<std::optional<std::string>> { co_return co_await HostStoreUpdateChecker::fetchLatestVersion("s1"); });
  EXPECT_EQ(refused, std::nullopt);
  EXPECT_EQ(log_.count(platform::OSLogType::debug, skippedText), 1u);
}

TEST_F(HostStoreUpdateCheckerTest, TheLaunchCheckWaitsTenSecondsAndRunsOncePerProcess) {
  installStoreApp();
  answer(200, R"({"version":"2.0.0"})");
  // While it exists, the manual clock governs the checker's waiting, so ten seconds pass without
  // real time going by.
  platform::ManualClock clock(platform::Date::now());
  onMain([] {
    HostStoreUpdateChecker::checkOnLaunch();
    HostStoreUpdateChecker::checkOnLaunch();
  });
  // Two calls were made but one sleeper is expected, so the second call must not start a wait of
  // its own.
  platform::testing::runMainUntil([&] { return clock.pendingSleeperCount() == 1; });
  // Nine seconds bring no request and one more brings it, which pins the delay at ten.
  clock.advance(std::chrono::seconds(9));
  settle();
  EXPECT_TRUE(requests().empty());
  alerts_->answerNext(platform::AlertAnswer::pressing("Later"));
  clock.advance(std::chrono::seconds(1));
  platform::testing::runMainUntil([&] { return !alerts_->presented().empty(); });
  EXPECT_EQ(requests().size(), 1u);
  // The check has finished by now, yet another call starts no new wait: having run once is
  // remembered beyond the end of the check.
  onMain([] { HostStoreUpdateChecker::checkOnLaunch(); });
  EXPECT_EQ(clock.pendingSleeperCount(), 0u);
  EXPECT_EQ(alerts_->presented().size(), 1u);
}

TEST_F(HostStoreUpdateCheckerTest, NoLaunchCheckWithoutAnIdentityOrVersionEvenAfterOneAppears) {
  // Made before the calls, so that any wait they started would show up as a pending sleeper.
  platform::ManualClock clock(platform::Date::now());
  // The first call finds no store app; the second does nothing at all.
  installApp({});
  // This call uses up the launch check although it finds no store app, which is why installing one
  // afterwards changes nothing.
  onMain([] { HostStoreUpdateChecker::checkOnLaunch(); });
  installStoreApp();
  onMain([] { HostStoreUpdateChecker::checkOnLaunch(); });
  EXPECT_EQ(clock.pendingSleeperCount(), 0u);

  HostStoreUpdateChecker::resetLaunchCheck();
  // After the reset the store id is valid and the version is null. With no installed version there
  // is nothing to compare, so no wait begins.
  installApp({{"storeAppId", "store-hello"}, {"version", nullptr}});
  onMain([] { HostStoreUpdateChecker::checkOnLaunch(); });
  EXPECT_EQ(clock.pendingSleeperCount(), 0u);
  EXPECT_TRUE(requests().empty());
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel

// The calendar store's access requests with the headless provider: what a
// grant is remembered as, what each level allows, and the provider's own
// failures.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/json.hpp>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/EventKit/ComponentStoreTesting.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarInputs.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarStoreService.hpp"
#include "TovelTesting/CalendarServiceBus.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "../PersonalData/ComponentStoreFixture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
namespace ek = platform::eventkit;
using Answer = platform::HeadlessPermissionProvider::Answer;
using Service = platform::HeadlessPermissionProvider::Service;

// The tag stops before the error code, so an expectation continues it with the code, a closing
// bracket and the message, as in accessTag + "FULL_ACCESS_REQUIRED] This operation requires full
// access."
const std::string accessTag = "[TOVEL_PERSONAL_DATA_ERROR:";
const std::string accessNotDetermined = accessTag + "PERMISSION_NOT_DETERMINED] Access has not been requested.";
const std::string accessFullRequired = accessTag + "FULL_ACCESS_REQUIRED] This operation requires full access.";

/// The access name the store reports, read on its actor.
platform::Async<std::string> accessStatusOf(CalendarStoreService& store) {
  // The grant the store remembers goes into the name together with the entity type, which is how a
  // request's result can show while the provider's own status is still undecided.
  co_return eventKitAccessStatusName(ek::EntityType::event, store.accessGrantedByRequest());
}

const std::string accessDayEvent =
    R"({"event": {"title": "Dentist", "start": {"kind": "date", "date": "2025-05-01"},
                  "end": {"kind": "date", "date": "2025-05-02"}}})";

/// A fresh store over an in-memory component store; events not determined.
class CalendarStoreAccessTest : public personaldatatesting::ComponentStoreTest<CalendarStoreService> {
 protected:
  std::string request(const std::string& level) { return run([&] { return store_->requestAccess(level); }); }
  std::string status() { return run([&] { return accessStatusOf(*store_); }); }
  /// The failure of listing the sources, "" when they were listed.
  std::string sourcesFailure() {
    return personaldatatesting::taskFailureOf([&] { return store_->sources(); });
  }
  /// The new event's reference ("none" without one), or the failure.
  std::string create(const std::string& paramsJSON) {
    // The decoder is handed a pointer into this value, so it is kept as a local that outlives the
    // call below.
    const json::value params = json::parse(paramsJSON);
    const CalendarCreateEventInput input = decodeCalendarCreateEventInput(&params.as_object());
    try {
      // createEvent gives an optional: an empty one is a success without a reference, as under
      // write-only access, and becomes "none". Only a NativeMethodError turns into text; another
      // exception would leave this helper and fail the test.
      auto reference = run([&] { return store_->createEvent(input); });
      return reference ? reference->value : "none";
    } catch (const NativeMethodError& error) {
      return error.text();
    }
  }
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(CalendarStoreAccessTest, OnlyTheTwoLevelsAreAskedFor) {
  // Near misses in case, surrounding blanks and the hyphen, and an empty level: names are matched
  // exactly, with no trimming or folding.
  for (const std::string level : {"FULL", " full", "write only", ""}) {
    try {
      request(level);
      // Without this line a level that was wrongly accepted would pass unnoticed, since the
      // comparison sits in the handler.
      ADD_FAILURE() << level;
    } catch (const NativeMethodError& error) {
      EXPECT_EQ(error.text(), accessTag + "VALIDATION_FAILED] Unknown calendar access level.");
    }
  }
  // Both counters at zero show that the level is checked before the provider is asked, so nothing
  // is decided and reading and creating still fail alike.
  EXPECT_EQ(provider_->requests(Service::events), 0);
  EXPECT_EQ(provider_->requests(Service::eventsWriteOnly), 0);
  EXPECT_EQ(status(), "not-determined");
  EXPECT_EQ(sourcesFailure(), accessNotDetermined);
  EXPECT_EQ(create(accessDayEvent), accessNotDetermined);
}

TEST_F(CalendarStoreAccessTest, AFullGrantStandsInWhileThePlatformHasNotDecided) {
  provider_->setAnswer(Service::events, Answer::grant());
  EXPECT_EQ(request("full"), "full-access");
  // The platform forgets; the grant made here still counts.
  provider_->setStatus(Service::events, 0);
  EXPECT_EQ(status(), "full-access");
  EXPECT_EQ(sourcesFailure(), "");
  EXPECT_NE(create(accessDayEvent), "none");
}

TEST_F(CalendarStoreAccessTest, AWriteOnlyGrantCreatesInTheDefaultCalendarWithoutReadingBack) {
  provider_->setAnswer(Service::eventsWriteOnly, Answer::grant());
  EXPECT_EQ(request("write-only"), "write-only");
  // The write-only grant is kept under its own service and the events status stays 0, so what is
  // allowed below rests on the grant the store remembers.
  EXPECT_EQ(provider_->status(Service::events), 0);
  EXPECT_EQ(sourcesFailure(), accessFullRequired);

  // The calendar really exists, so the refusal below comes from the access level and not from a
  // failed lookup.
  memory_->addCalendar("work", "local-stub", "Work", "local", {});
  EXPECT_EQ(create(R"({"event": {"title": "Dentist", "calendarId": "work",
                                 "start": {"kind": "date", "date": "2025-05-01"},
                                 "end": {"kind": "date", "date": "2025-05-02"}}})"),
            accessTag + "FULL_ACCESS_REQUIRED] Selecting a calendar requires full calendar access.");
  EXPECT_TRUE(memory_->objects("work").empty());
  // "none" means saved but not read back; the single object in the default calendar is the proof
  // that the event was stored.
  EXPECT_EQ(create(accessDayEvent), "none");
  EXPECT_EQ(memory_->objects("system-calendar").size(), 1u);

  // The platform's own write-only status allows the same.
  provider_->setStatus(Service::events, 4);
  EXPECT_EQ(create(accessDayEvent), "none");
  EXPECT_EQ(sourcesFailure(), accessFullRequired);
}

TEST_F(CalendarStoreAccessTest, ARefusalChangesNothingAndTheProvidersErrorComesBackAsItIs) {
  // No answer was set for this service, and the headless provider then refuses.
  EXPECT_EQ(request("full"), "denied");
  EXPECT_EQ(sourcesFailure(), accessTag + "PERMISSION_DENIED] Access is denied or restricted.");

  // Takes the refusal back to undecided, so that the status checked at the end can show whether
  // the failing request left a grant behind.
  provider_->setStatus(Service::events, 0);
  provider_->setAnswer(Service::eventsWriteOnly,
                       Answer::fail(std::make_exception_ptr(std::runtime_error("The consent dialog crashed."))));
  // The message arrives bare, without the tag that the store's own errors carry.
  EXPECT_EQ(personaldatatesting::providerErrorOf([&] { request("write-only"); }), "The consent dialog crashed.");
  EXPECT_EQ(status(), "not-determined");
}

TEST_F(CalendarStoreAccessTest, WhileTheUserDecidesTheStoreServesOtherCallsAsBefore) {
  // A held request stays pending until answerHeldRequests is called, which keeps the window open
  // for the calls in between.
  provider_->setAnswer(Service::eventsWriteOnly, Answer::hold());
  auto store = store_;
  platform::Task<std::string> asking([store] { return store->requestAccess("write-only"); });
  // Waits until the provider has counted the request. Without this the checks below could run
  // before the task had begun to ask, and would prove nothing about a pending request.
  platform::testing::runMainUntil([&] { return provider_->requests(Service::eventsWriteOnly) == 1; });
  EXPECT_EQ(status(), "not-determined");
  EXPECT_EQ(sourcesFailure(), accessNotDetermined);
  EXPECT_TRUE(provider_->answerHeldRequests(Service::eventsWriteOnly, Answer::grant()));
  EXPECT_EQ(platform::MainRunLoop::waitFor(asking), "write-only");
  EXPECT_EQ(status(), "write-only");
}

// A plain TEST, because the fixture's set-up is not wanted here: the bus, provider and store are
// made by hand, with the bus and provider in place before the store.
TEST(CalendarStoreWithoutService, RequestsAreRefusedWithoutAskingAnyone) {
  platform::testing::NoSessionBus noBus;
  auto provider = std::make_shared<platform::HeadlessPermissionProvider>();
  // The provider would grant access if asked, so "restricted" can only come from the store's own
  // check, as the zero count confirms.
  provider->setAnswer(Service::events, Answer::grant());
  platform::PermissionProvider::install(provider);
  auto store = CalendarStoreService::make();
  EXPECT_EQ(platform::testing::runTask([&] { return store->requestAccess("full"); }), "restricted");
  EXPECT_EQ(provider->requests(Service::events), 0);
  // The installed provider is shared by the process, so it is taken out again before other tests
  // run.
  platform::PermissionProvider::install(nullptr);
}

}  // namespace tovel

// The reminder store's gate and access request with the headless provider:
// what each platform status lets through, what a grant is remembered as,
// and the provider's own failures.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/EventKit/ComponentStoreTesting.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarInputs.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarItemReference.hpp"
#include "TovelRuntimeCore/Methods/Reminders/ReminderStoreService.hpp"
#include "TovelTesting/CalendarServiceBus.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "../PersonalData/ComponentStoreFixture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
namespace ek = platform::eventkit;
using GateAnswer = platform::HeadlessPermissionProvider::Answer;
using GateService = platform::HeadlessPermissionProvider::Service;

// Failure texts start with this, followed by a code, a closing bracket and the message, as in
// "[TOVEL_PERSONAL_DATA_ERROR:PERMISSION_DENIED] Access is denied or restricted."
const std::string gateTag = "[TOVEL_PERSONAL_DATA_ERROR:";

/// A fresh reminder store over an in-memory component store; reminders not
/// determined.
class ReminderStoreAccessTest : public personaldatatesting::ComponentStoreTest<ReminderStoreService> {
 protected:
  // Answers the name of the resulting status, such as "full-access" or "denied"; a provider's own
  // error is thrown through it.
  std::string request() { return run([&] { return store_->requestAccess(); }); }
  std::string status() { return run([&] { return store_->accessStatusName(); }); }

  /// Each gated operation's failure ("" when it went through), by name.
  std::vector<std::pair<std::string, std::string>> gatedFailures() {
    // The decoded inputs are locals that the operations below capture by reference. That holds
    // because each operation has finished before this method returns.
    const json::value calendarParams = json::parse(R"({"calendar": {"title": "Errands"}})");
    const CalendarInput calendar = decodeCalendarInput(&calendarParams.as_object());
    const json::value createParams = json::parse(R"({"reminder": {"title": "Milk"}})");
    const ReminderCreateInput create = decodeReminderCreateInput(&createParams.as_object());
    // Well formed, but naming an item no test here stores: the operations get past decoding the
    // reference, and with full access they fail at the lookup, not at the gate.
    const std::string reference = reminderItemReference("system-task-list/gone").value;
    const json::value updateParams =
        json::parse(R"({"reference": {"value": ")" + reference + R"("}, "patch": {"title": "Eggs"}})");
    const ReminderUpdateInput update = decodeReminderUpdateInput(&updateParams.as_object());
    ReminderQueryInput query;
    // A valid limit, so that a query let through the gate does not fail on its limit.
    query.limit = 10;

    using Operation = std::function<platform::Async<void>()>;
    // The wrappers drop the results, which gives operations of different return types one common
    // signature. With full access they really act: the list is renamed to "X", and a calendar and
    // a reminder are created.
    const std::vector<std::pair<std::string, Operation>> operations = {
        {"sources", [&]() -> platform::Async<void> { co_await store_->sources(); }},
        {"calendars", [&]() -> platform::Async<void> { co_await store_->calendars(); }},
        {"defaultCalendar", [&]() -> platform::Async<void> { co_await store_->defaultCalendar(); }},
        {"createCalendar", [&]() -> platform::Async<void> { co_await store_->createCalendar(calendar); }},
        {"updateCalendar",
         [&]() -> platform::Async<void> {
           co_await store_->updateCalendar("system-task-list", std::string("X"), std::nullopt);
         }},
        {"deleteCalendar", [&]() -> platform::Async<void> { co_await store_->deleteCalendar("gone"); }},
        {"reminders", [&]() -> platform::Async<void> { co_await store_->reminders(query); }},
        {"reminder", [&]() -> platform::Async<void> { co_await store_->reminder(reference); }},
        {"createReminder", [&]() -> platform::Async<void> { co_await store_->createReminder(create); }},
        {"updateReminder", [&]() -> platform::Async<void> { co_await store_->updateReminder(update); }},
        {"deleteReminder", [&]() -> platform::Async<void> { co_await store_->deleteReminder(reference); }},
    };
    std::vector<std::pair<std::string, std::string>> failures;
    for (const auto& [name, operation] : operations) {
      // The operations run one after another, in the order listed, and a failure does not keep the
      // later ones from running.
      failures.emplace_back(name, personaldatatesting::taskFailureOf(operation));
    }
    return failures;
  }
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(ReminderStoreAccessTest, EveryOperationButTheRequestNeedsFullAccessToReminders) {
  // Status 3, full access, is left out here and tried at the end. Statuses 1 and 2 share one text;
  // 4 is an access that falls short of full and has a code of its own.
  const std::vector<std::pair<std::int64_t, std::string>> statuses = {
      {0, gateTag + "PERMISSION_NOT_DETERMINED] Access has not been requested."},
      {1, gateTag + "PERMISSION_DENIED] Access is denied or restricted."},
      {2, gateTag + "PERMISSION_DENIED] Access is denied or restricted."},
      {4, gateTag + "FULL_ACCESS_REQUIRED] This operation requires full access."},
  };
  // Full access to events opens nothing here.
  provider_->setStatus(GateService::events, 3);
  for (const auto& [status, expected] : statuses) {
    provider_->setStatus(GateService::reminders, status);
    for (const auto& [name, failure] : gatedFailures()) EXPECT_EQ(failure, expected) << name << " " << status;
  }
  // Has to be checked before the status becomes 3, since createReminder goes through then. Empty
  // here means that the four refused rounds saved nothing.
  EXPECT_TRUE(memory_->objects("system-task-list").empty());

  // With full access the gate lets each through to its own checks.
  provider_->setStatus(GateService::reminders, 3);
  // A failure is still allowed, as deleteCalendar("gone") names no list; it just must not carry
  // one of the gate's codes.
  for (const auto& [name, failure] : gatedFailures()) {
    EXPECT_EQ(failure.find("PERMISSION"), std::string::npos) << name << ": " << failure;
    EXPECT_EQ(failure.find("FULL_ACCESS"), std::string::npos) << name << ": " << failure;
  }
}

TEST_F(ReminderStoreAccessTest, AGrantStandsInWhileThePlatformHasNotDecided) {
  EXPECT_EQ(status(), "not-determined");
  provider_->setAnswer(GateService::reminders, GateAnswer::grant());
  EXPECT_EQ(request(), "full-access");
  // Asking for reminders puts one request to the reminders service and none to the one for events.
  EXPECT_EQ(provider_->requests(GateService::reminders), 1);
  EXPECT_EQ(provider_->requests(GateService::events), 0);
  // The platform forgets; the grant made here still counts, but not over a
  // status the platform did decide.
  provider_->setStatus(GateService::reminders, 0);
  EXPECT_EQ(status(), "full-access");
  // Shows that the remembered grant opens the gate itself and does not merely change the name
  // status() gives.
  EXPECT_EQ(platform::testing::runTask([&] { return store_->defaultCalendar(); }).id, "system-task-list");
  // A decided status wins over the remembered grant: 2 reads as "denied" although the request
  // above was granted.
  provider_->setStatus(GateService::reminders, 2);
  EXPECT_EQ(status(), "denied");
}

TEST_F(ReminderStoreAccessTest, ARefusalChangesNothingAndTheProvidersErrorComesBackAsItIs) {
  provider_->setAnswer(GateService::reminders, GateAnswer::decline());
  EXPECT_EQ(request(), "denied");
  // Back to undecided, as in the test above, but now nothing stands in for it: a refusal is not
  // remembered the way a grant is.
  provider_->setStatus(GateService::reminders, 0);
  EXPECT_EQ(status(), "not-determined");

  provider_->setAnswer(GateService::reminders,
                       GateAnswer::fail(std::make_exception_ptr(std::runtime_error("The consent dialog crashed."))));
  // The message arrives bare, without the tag and code that the store's own failures carry.
  EXPECT_EQ(personaldatatesting::providerErrorOf([&] { request(); }), "The consent dialog crashed.");
  EXPECT_EQ(status(), "not-determined");
}

TEST_F(ReminderStoreAccessTest, WhileTheUserDecidesTheStoreServesOtherCalls) {
  provider_->setAnswer(GateService::reminders, GateAnswer::hold());
  // The task captures its own copy of the store handle and so does not reach through the fixture.
  auto store = store_;
  platform::Task<std::string> asking([store] { return store->requestAccess(); });
  // Waits until the request has reached the provider; before that there may be no held request to
  // answer.
  platform::testing::runMainUntil([&] { return provider_->requests(GateService::reminders) == 1; });
  // This call finishes while the request is still held, so a pending request does not block the
  // store.
  EXPECT_EQ(status(), "not-determined");
  EXPECT_TRUE(provider_->answerHeldRequests(GateService::reminders, GateAnswer::grant()));
  EXPECT_EQ(platform::MainRunLoop::waitFor(asking), "full-access");
  EXPECT_EQ(status(), "full-access");
}

TEST_F(ReminderStoreAccessTest, ACancelledRequestEndsWhileTheUserStillDecides) {
  provider_->setAnswer(GateService::reminders, GateAnswer::hold());
  auto store = store_;
  platform::Task<std::string> asking([store] { return store->requestAccess(); });
  platform::testing::runMainUntil([&] { return provider_->requests(GateService::reminders) == 1; });
  // The request is known to be held by now, so the cancellation meets it while it waits for the
  // user and not before it began.
  asking.cancel();
  // Has to throw before any answer is given: the cancelled request may not wait for the user.
  EXPECT_THROW(platform::MainRunLoop::waitFor(asking), platform::CancellationError);
  // The user's later answer reaches the platform alone.
  EXPECT_TRUE(provider_->answerHeldRequests(GateService::reminders, GateAnswer::grant()));
  EXPECT_EQ(status(), "full-access");
}

// Stands outside the fixture, which would set up the component store this case has to do without.
TEST(ReminderStoreWithoutService, RequestsAreRefusedWithoutAskingAnyone) {
  platform::testing::NoSessionBus noBus;
  auto provider = std::make_shared<platform::HeadlessPermissionProvider>();
  // The provider would grant if asked, so "restricted" below can come from the store alone; the
  // request count of 0 confirms it.
  provider->setAnswer(GateService::reminders, GateAnswer::grant());
  platform::PermissionProvider::install(provider);
  auto store = ReminderStoreService::make();
  EXPECT_EQ(platform::testing::runTask([&] { return store->requestAccess(); }), "restricted");
  EXPECT_EQ(provider->requests(GateService::reminders), 0);
  // install() is static, so without this the provider and its prepared grant would outlast the
  // test.
  platform::PermissionProvider::install(nullptr);
}

}  // namespace tovel

/*
 * Checks how authorization status queries and access requests combine the installed permission
 * provider with whether calendar storage can be reached. The fixture installs a fresh provider for
 * each test, the test scripts its statuses and answers, and each completion writes its outcome
 * into a Told that the assertions read. The tests differ in what stands behind the store: no
 * session bus, no bus but an installed component store, or a running calendar service bus.
 */
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "EventStoreAccess.hpp"
#include "Platform/EventKit/ComponentStoreTesting.hpp"
#include "Platform/EventKit/EventStore.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "TovelTesting/CalendarServiceBus.hpp"

namespace platform::eventkit {
namespace TOVEL_UNITY_ID {

using Answer = HeadlessPermissionProvider::Answer;
using Service = HeadlessPermissionProvider::Service;

/// What a request's completion was told, once it ran.
struct Told {
  // Stays empty until the completion runs, and an empty optional equals neither true nor false, so
  // a completion that was not called cannot pass for a refusal.
  std::optional<bool> granted;
  std::exception_ptr error;
  // A count rather than a flag, so a held request shows as 0 and a completion run twice as 2.
  int calls = 0;
};

class EventStoreAccessTest : public ::testing::Test {
 protected:
  // The default initializer of provider_ runs before this body, so a live provider is installed.
  EventStoreAccessTest() { PermissionProvider::install(provider_); }
  // The installed provider is global to the process; replacing it here keeps its scripted statuses
  // out of the next test.
  ~EventStoreAccessTest() override { PermissionProvider::install(nullptr); }

  // The completion holds a reference, so the Told must outlive the request, also one that is held
  // and answered later.
  static EventStore::AccessCompletion into(Told& told) {
    return [&told](bool granted, std::exception_ptr error) {
      told.granted = granted;
      told.error = error;
      ++told.calls;
    };
  }

  std::shared_ptr<HeadlessPermissionProvider> provider_ = std::make_shared<HeadlessPermissionProvider>();
};

TEST_F(EventStoreAccessTest, WithoutTheCalendarServiceTheStoreIsRestrictedAndRequestsAreRefusedWithoutAsking) {
  platform::testing::NoSessionBus noBus;
  // Each service would grant if asked, so a refusal below cannot come from the provider.
  for (Service service : {Service::events, Service::reminders, Service::eventsWriteOnly}) {
    provider_->setAnswer(service, Answer::grant());
  }
  // With storage reachable, 3 reads as fullAccess and 0 as notDetermined; here both must be hidden
  // behind restricted.
  provider_->setStatus(Service::events, 3);
  provider_->setStatus(Service::reminders, 0);
  EXPECT_EQ(EventStore::authorizationStatus(EntityType::event), AuthorizationStatus::restricted);
  EXPECT_EQ(EventStore::authorizationStatus(EntityType::reminder), AuthorizationStatus::restricted);

  for (auto request : {EventStoreAccessRequest::fullAccessToEvents, EventStoreAccessRequest::writeOnlyAccessToEvents,
                       EventStoreAccessRequest::fullAccessToReminders}) {
    Told told;
    requestEventStoreAccess(request, into(told));
    EXPECT_EQ(told.calls, 1);  // at once, inside the call
    EXPECT_EQ(told.granted, false);
    EXPECT_FALSE(told.error);
  }
  for (Service service : {Service::events, Service::reminders, Service::eventsWriteOnly}) {
    // No request counted means the refusal was decided before the provider was reached.
    EXPECT_EQ(provider_->requests(service), 0);
  }
  EXPECT_EQ(provider_->status(Service::reminders), 0);
}

TEST_F(EventStoreAccessTest, AnInstalledStoreIsAlwaysThereSoTheProviderAnswersWithoutASessionBus) {
  platform::testing::NoSessionBus noBus;
  installComponentStore(std::make_shared<InMemoryComponentStore>());
  provider_->setStatus(Service::events, 3);
  provider_->setStatus(Service::reminders, 2);
  EXPECT_EQ(EventStore::authorizationStatus(EntityType::event), AuthorizationStatus::fullAccess);
  EXPECT_EQ(EventStore::authorizationStatus(EntityType::reminder), AuthorizationStatus::denied);

  provider_->setStatus(Service::reminders, 0);
  provider_->setAnswer(Service::reminders, Answer::grant());
  Told told;
  requestEventStoreAccess(EventStoreAccessRequest::fullAccessToReminders, into(told));
  EXPECT_EQ(told.granted, true);
  EXPECT_EQ(provider_->requests(Service::reminders), 1);
  // The grant moved the provider's own status from 0, so a later query sees full access without
  // another request.
  EXPECT_EQ(EventStore::authorizationStatus(EntityType::reminder), AuthorizationStatus::fullAccess);

  // The service back in its place, the missing bus counts again.
  installComponentStore(std::shared_ptr<ComponentStore>());
  // The provider still holds 3 for events, so restricted can come only from the unreachable
  // service.
  EXPECT_EQ(EventStore::authorizationStatus(EntityType::event), AuthorizationStatus::restricted);
}

TEST_F(EventStoreAccessTest, WithTheCalendarServiceThereTheProviderAnswers) {
  platform::testing::CalendarServiceBus bus;
  // Statuses as the provider has them, codes it may add passed on as they are.
  for (std::int64_t status : {0, 1, 2, 3, 4, 7}) {
    provider_->setStatus(Service::events, status);
    // Gives reminders a different status from events in each round (0 and 1, 4 and 0, 7 and 3), so
    // a query that read the wrong service would fail.
    provider_->setStatus(Service::reminders, (status + 1) % 5);
    EXPECT_EQ(EventStore::authorizationStatus(EntityType::event), static_cast<AuthorizationStatus>(status));
    EXPECT_EQ(EventStore::authorizationStatus(EntityType::reminder), static_cast<AuthorizationStatus>((status + 1) % 5));
  }

  provider_->setStatus(Service::events, 0);
  provider_->setStatus(Service::reminders, 0);
  provider_->setAnswer(Service::eventsWriteOnly, Answer::grant());
  Told writeOnly;
  requestEventStoreAccess(EventStoreAccessRequest::writeOnlyAccessToEvents, into(writeOnly));
  EXPECT_EQ(writeOnly.granted, true);
  // Write-only access is a service of its own to the provider: granting it leaves the events
  // status at 0.
  EXPECT_EQ(EventStore::authorizationStatus(EntityType::event), AuthorizationStatus::notDetermined);

  // The provider's error reaches the asker unchanged.
  const auto failure = std::make_exception_ptr(std::runtime_error("the permission store failed"));
  provider_->setAnswer(Service::reminders, Answer::fail(failure));
  Told reminders;
  requestEventStoreAccess(EventStoreAccessRequest::fullAccessToReminders, into(reminders));
  EXPECT_EQ(reminders.granted, false);
  // Two exception pointers are equal when they refer to the same exception object, so an error
  // rebuilt from its message would fail here.
  EXPECT_EQ(reminders.error, failure);

  // The answer comes when the user gives it, not before.
  provider_->setAnswer(Service::events, Answer::hold());
  Told full;
  requestEventStoreAccess(EventStoreAccessRequest::fullAccessToEvents, into(full));
  EXPECT_EQ(full.calls, 0);
  // Answering runs the stored completion inside this call: calls goes from 0 to 1 with nothing
  // waited for.
  EXPECT_TRUE(provider_->answerHeldRequests(Service::events, Answer::grant()));
  EXPECT_EQ(full.calls, 1);
  EXPECT_EQ(full.granted, true);
  EXPECT_EQ(EventStore::authorizationStatus(EntityType::event), AuthorizationStatus::fullAccess);

  // The write-only request counts under its own service; had it been sent as an events request,
  // this would be 2.
  EXPECT_EQ(provider_->requests(Service::events), 1);
  EXPECT_EQ(provider_->requests(Service::eventsWriteOnly), 1);
  EXPECT_EQ(provider_->requests(Service::reminders), 1);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform::eventkit

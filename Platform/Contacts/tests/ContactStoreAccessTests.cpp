/*
 * Checks how ContactStore decides on access from two things: whether an address-book service can
 * be reached, and what the permission provider answers. The tests take the session bus away, so
 * without an installed store access is restricted and the provider isn't asked, while an installed
 * in-memory store lets the provider's status and answers through. Completions write into a Told,
 * which records the outcome and the number of calls. Provider and store are installed for the
 * whole process, so the fixture removes both after each test.
 */
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include "Platform/Contacts/ContactStore.hpp"
#include "Platform/Contacts/ContactStoreTesting.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "TovelTesting/CalendarServiceBus.hpp"

namespace platform::contacts {
namespace TOVEL_UNITY_ID {

using Answer = HeadlessPermissionProvider::Answer;
using Service = HeadlessPermissionProvider::Service;

struct Told {
  std::optional<bool> granted;
  std::exception_ptr error;
  int calls = 0;
};

class ContactStoreAccessTest : public ::testing::Test {
 protected:
  ContactStoreAccessTest() { PermissionProvider::install(provider_); }
  ~ContactStoreAccessTest() override {
    installContactStore(nullptr);
    PermissionProvider::install(nullptr);
  }

  // The completion keeps a reference, so the Told must outlive the request, including one that is
  // held and answered later.
  static ContactStore::AccessCompletion into(Told& told) {
    return [&told](bool granted, std::exception_ptr error) {
      told.granted = granted;
      told.error = error;
      ++told.calls;
    };
  }

  std::shared_ptr<HeadlessPermissionProvider> provider_ = std::make_shared<HeadlessPermissionProvider>();
};

TEST_F(ContactStoreAccessTest, WithoutTheAddressBookServiceAccessIsRestrictedAndNobodyIsAsked) {
  platform::testing::NoSessionBus noBus;
  // The provider is set to allow everything, so a restricted result can only come from the absent
  // service.
  provider_->setStatus(Service::contacts, contactsStatusAuthorized);
  provider_->setAnswer(Service::contacts, Answer::grant());
  EXPECT_EQ(ContactStore::authorizationStatus(), contactsStatusRestricted);

  Told told;
  ContactStore::requestAccess(into(told));
  EXPECT_EQ(told.calls, 1);  // at once, inside the call
  EXPECT_EQ(told.granted, false);
  EXPECT_FALSE(told.error);
  EXPECT_EQ(provider_->requests(Service::contacts), 0);
}

TEST_F(ContactStoreAccessTest, AnInstalledStoreIsAlwaysThereSoTheProviderDecides) {
  platform::testing::NoSessionBus noBus;
  installContactStore(std::make_shared<InMemoryContactStore>());
  for (std::int64_t status : {0, 1, 2, 3, 7}) {
    provider_->setStatus(Service::contacts, status);
    EXPECT_EQ(ContactStore::authorizationStatus(), status);  // passed on as it is
  }

  // Held requests show that the completion waits: it runs when answerHeldRequests delivers the
  // grant, and the status then reads as authorized.
  provider_->setStatus(Service::contacts, contactsStatusNotDetermined);
  provider_->setAnswer(Service::contacts, Answer::hold());
  Told held;
  ContactStore::requestAccess(into(held));
  EXPECT_EQ(held.calls, 0);  // until the user answers
  EXPECT_TRUE(provider_->answerHeldRequests(Service::contacts, Answer::grant()));
  EXPECT_EQ(held.granted, true);
  EXPECT_EQ(ContactStore::authorizationStatus(), contactsStatusAuthorized);

  // The error must arrive as the same exception object, beside a refusal.
  const auto failure = std::make_exception_ptr(std::runtime_error("the permission store failed"));
  provider_->setAnswer(Service::contacts, Answer::fail(failure));
  Told failed;
  ContactStore::requestAccess(into(failed));
  EXPECT_EQ(failed.granted, false);
  EXPECT_EQ(failed.error, failure);
  // The held and the failed request; reading the status doesn't count as one.
  EXPECT_EQ(provider_->requests(Service::contacts), 2);

  // The service back in its place, the missing bus counts again.
  installContactStore(nullptr);
  EXPECT_EQ(ContactStore::authorizationStatus(), contactsStatusRestricted);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform::contacts

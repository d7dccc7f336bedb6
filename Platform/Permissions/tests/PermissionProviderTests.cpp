#include "Platform/Permissions/PermissionProvider.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "TovelTesting/ConcurrencyTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using Service = HeadlessPermissionProvider::Service;

TEST(HeadlessPermissionProviderTest, RequestsTakeTheUsersAnswerAsTheNewStatus) {
  auto provider = std::make_shared<HeadlessPermissionProvider>();
  EXPECT_EQ(provider->captureDeviceAuthorizationStatus(CaptureMediaType::video), 0);
  bool granted = true;
  provider->requestCaptureAccess(CaptureMediaType::video, [&](bool answer) { granted = answer; });
  EXPECT_FALSE(granted);  // nobody there: declined
  EXPECT_EQ(provider->captureDeviceAuthorizationStatus(CaptureMediaType::video), 2);

  provider->setAnswer(Service::reminders, HeadlessPermissionProvider::Answer::grant());
  provider->requestFullAccess(EventEntityType::reminder, [&](bool answer, std::exception_ptr error) {
    granted = answer;
    EXPECT_FALSE(error);
  });
  EXPECT_TRUE(granted);
  EXPECT_EQ(provider->eventStoreAuthorizationStatus(EventEntityType::reminder), 3);
  EXPECT_EQ(provider->eventStoreAuthorizationStatus(EventEntityType::event), 0);

  provider->setAnswer(Service::contacts, HeadlessPermissionProvider::Answer::fail(std::make_exception_ptr(std::runtime_error("store failed"))));
  std::exception_ptr received;
  provider->requestContactsAccess([&](bool, std::exception_ptr error) { received = error; });
  EXPECT_TRUE(received);
  EXPECT_EQ(provider->contactsAuthorizationStatus(), 0);
  EXPECT_EQ(provider->requests(Service::contacts), 1);
}

TEST(HeadlessPermissionProviderTest, TrustScreenCaptureAndAutomation) {
  HeadlessPermissionProvider provider;
  EXPECT_FALSE(provider.isProcessTrusted(false));
  EXPECT_FALSE(provider.isProcessTrusted(true));
  EXPECT_EQ(provider.trustPrompts(), 1);
  provider.setTrusted(true);
  EXPECT_TRUE(provider.isProcessTrusted(true));
  EXPECT_EQ(provider.trustPrompts(), 1);
  EXPECT_FALSE(provider.requestScreenCaptureAccess());
  EXPECT_EQ(provider.screenCapturePrompts(), 1);

  EXPECT_EQ(provider.determinePermissionToAutomate("com.example.target", true), errAEEventWouldRequireUserConsent);
  EXPECT_EQ(provider.automationPrompts(), 1);
  provider.setAutomationStatus("com.example.target", 0);
  EXPECT_EQ(provider.determinePermissionToAutomate("com.example.target", false), 0);
}

TEST(HeadlessPermissionProviderTest, ALocationRequestWaitsForTheAnswerAndTellsTheDelegateOnTheMainQueue) {
  auto provider = std::make_shared<HeadlessPermissionProvider>();
  struct Delegate final : LocationManagerDelegate {
    void locationManagerDidChangeAuthorization(LocationManager& manager) override { seen = manager.authorizationStatus(); }
    std::int64_t seen = -1;
  };
  auto delegate = std::make_shared<Delegate>();
  auto manager = provider->makeLocationManager();
  manager->setDelegate(delegate);
  EXPECT_FALSE(provider->answerLocationRequest(4));  // nothing asked yet
  manager->requestWhenInUseAuthorization();
  EXPECT_TRUE(provider->answerLocationRequest(4));
  EXPECT_EQ(delegate->seen, -1);
  testing::runMainUntil([&] { return delegate->seen == 4; });
}

}  // namespace
}  // namespace platform

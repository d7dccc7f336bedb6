/*
 * Tests the consent bridge from its raw keys and statuses through loading the framework to
 * requests and change notifications. Loading is tried with a missing path and with a real library
 * that lacks the needed functions. The remaining status and request tests put an Override over two
 * fake functions, whose answers come from globals each test sets before calling. The last test
 * follows change notifications onto the main queue and checks that ended subscriptions stay quiet.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "PelmoraMacOSUtils/System/SystemPermissionTCCBridge.hpp"
#include "Platform/Notify/Notify.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace pelmora::SystemPermission {
namespace TOVEL_UNITY_ID {

using Key = TCCBridge::Key;
using Status = TCCBridge::AuthorizationStatus;
using platform::OSLogType;

/// What the stand-in framework functions answer.
std::int32_t fakePreflightAnswer = 2;
// Must be set before a request is made, since calling an empty std::function throws.
std::function<void(const TCCBridge::RequestCompletion&)> fakeRequestBehaviour;

std::int32_t fakePreflight(const char*, const void*) { return fakePreflightAnswer; }
// Hands the completion to the test's own behaviour, which then chooses the thread, the moment and
// the number of calls.
void fakeRequest(const char*, const void*, const TCCBridge::RequestCompletion& completion) {
  fakeRequestBehaviour(completion);
}

// Runs the operation and returns the bridge error it throws; other exceptions pass through. If
// nothing is thrown, the test is marked failed, and the value returned then only satisfies the
// signature, so a comparison that happens to match it cannot hide the failure.
template <class F>
TCCBridge::Error thrownBridgeError(F operation) {
  try {
    operation();
  } catch (const TCCBridge::Error& error) {
    return error;
  }
  ADD_FAILURE() << "no bridge error thrown";
  return TCCBridge::Error::unownedAuthorizationStatus;
}

TEST(TCCBridgeTest, KeysAndStatusesByTheirRawValues) {
  EXPECT_EQ(tccKeyFromRaw("kTCCServiceMicrophone"), Key::microphone);
  EXPECT_EQ(tccKeyFromRaw("kTCCServiceAddressBook"), Key::contacts);
  EXPECT_FALSE(tccKeyFromRaw("kTCCServiceBluetoothAlways"));
  EXPECT_FALSE(tccKeyFromRaw(""));
  EXPECT_EQ(rawValue(Key::fullDiskAccess), "kTCCServiceSystemPolicyAllFiles");
  // Round-trips each key through its raw string. This relies on the enumerators running without
  // gaps from 0 to speechRecognition; a key placed after that one would not be visited.
  for (int each = 0; each <= static_cast<int>(Key::speechRecognition); ++each) {
    const auto key = static_cast<Key>(each);
    EXPECT_EQ(tccKeyFromRaw(rawValue(key)), key) << each;
  }
  EXPECT_EQ(authorizationStatusFromRaw(3), Status::restricted);
  EXPECT_FALSE(authorizationStatusFromRaw(4));
  EXPECT_FALSE(authorizationStatusFromRaw(-1));
}

TEST(TCCBridgeTest, AMissingFrameworkFailsEveryOperationAndIsLoggedOnce) {
  testing::LogCapture log;
  TCCBridge::Loader loader("/nonexistent/TCC.framework/TCC");
  // The loader remembers its result: three calls give the same error, but the failure is logged
  // once rather than three times.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto* error = std::get_if<TCCBridge::Error>(&loader.get());
    // Has to stop the test here, because the next line dereferences the pointer.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->value(), TCCBridge::Error::unableToLoadTCCFramework);
  }
  EXPECT_EQ(log.count(OSLogType::error, "Unable to load TCC framework for permissions checking."), 1u);

  // The process's own framework path does not exist here either.
  EXPECT_EQ(thrownBridgeError([] { TCCBridge::status(Key::camera); }), TCCBridge::Error::unableToLoadTCCFramework);
  EXPECT_EQ(thrownBridgeError([] { TCCBridge::isGranted(Key::camera); }), TCCBridge::Error::unableToLoadTCCFramework);
  // The one query here that hides the load failure, answering notDetermined instead of throwing.
  EXPECT_EQ(TCCBridge::statusOrNotDetermined(Key::camera), Status::notDetermined);
  EXPECT_EQ(thrownBridgeError([] {
              // The request is a coroutine, so runTask carries its error out to the plain catch
              // block in thrownBridgeError.
              platform::testing::runTask([]() -> platform::Async<Status> { co_return co_await TCCBridge::request(Key::camera); });
            }),
            TCCBridge::Error::unableToLoadTCCFramework);
}

TEST(TCCBridgeTest, ALibraryWithoutTheFunctionsIsRefused) {
  testing::LogCapture log;
  // This library opens but does not contain the request function, so loading gets past the file
  // and fails at the symbol lookup. That has its own error and is logged at debug level, not as an
  // error.
  auto loaded = TCCBridge::load("libm.so.6");
  const auto* error = std::get_if<TCCBridge::Error>(&loaded);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->value(), TCCBridge::Error::unableToFindRequestSymbol);
  EXPECT_EQ(log.count(OSLogType::debug, "Unable to load TCC request symbol for permission requests."), 1u);
}

TEST(TCCBridgeTest, PreflightAnswersOutsideTheStatusesAreNotStatuses) {
  TCCBridge::Override bridge(TCCBridge{fakePreflight, fakeRequest});
  // 7 matches no status, so status throws, while the tolerant variant again falls back to
  // notDetermined.
  fakePreflightAnswer = 7;
  EXPECT_EQ(thrownBridgeError([] { TCCBridge::status(Key::screenCapture); }),
            TCCBridge::Error::unownedAuthorizationStatus);
  EXPECT_EQ(TCCBridge::statusOrNotDetermined(Key::screenCapture), Status::notDetermined);
  fakePreflightAnswer = 0;
  EXPECT_EQ(TCCBridge::status(Key::screenCapture), Status::authorized);
  EXPECT_TRUE(TCCBridge::isGranted(Key::screenCapture));
}

TEST(TCCBridgeTest, ARequestReturnsTheStatusReadAfterThePromptAndResumesOnce) {
  TCCBridge::Override bridge(TCCBridge{fakePreflight, fakeRequest});
  fakePreflightAnswer = 1;  // the user declined
  // The completion is copied into the thread, because the detached thread may outlive the
  // reference passed in here.
  fakeRequestBehaviour = [](const TCCBridge::RequestCompletion& completion) {
    // The framework answers from a thread of its own, here twice.
    std::thread([completion] {
      // Both calls say true, yet the expected status is denied: the result comes from reading the
      // preflight answer again, 1, and not from this flag. The second call must be ignored, since
      // resuming a coroutine twice is undefined behaviour.
      completion(true);
      completion(true);
    }).detach();
  };
  Status status = platform::testing::runTask(
      []() -> platform::Async<Status> { co_return co_await TCCBridge::request(Key::desktopFolder); });
  EXPECT_EQ(status, Status::denied);
  fakeRequestBehaviour = nullptr;
}

TEST(TCCBridgeTest, AccessChangesReachTheHandlerOnTheMainQueueUntilCancelled) {
  int calls = 0;
  // Passing true runs the handler once inside the call itself, so the count is 1 before the main
  // queue has run; passing false leaves it at 0.
  auto withInitial = TCCBridge::subscribeToAccessChanges(true, [&] { ++calls; });
  EXPECT_EQ(calls, 1);
  int laterCalls = 0;
  auto withoutInitial = TCCBridge::subscribeToAccessChanges(false, [&] { ++laterCalls; });
  EXPECT_EQ(laterCalls, 0);

  platform::notifyPost(TCCBridge::accessChangedNotification);
  // One post reaches both subscriptions, taking the counts from 1 to 2 and from 0 to 1. Delivery
  // goes through the main queue, so the test has to run it.
  platform::testing::runMainUntil([&] { return calls == 2 && laterCalls == 1; });

  withInitial->cancel();
  withoutInitial.reset();  // releasing the handle ends the subscription too
  platform::notifyPost(TCCBridge::accessChangedNotification);
  int token = 0;
  bool drained = false;
  // A handler that stays silent cannot be waited for, so a second notification, posted after the
  // first, serves as a marker. Once it arrives on the same main queue, a call still due from the
  // earlier post would have shown up in the counts.
  platform::notifyRegisterDispatch("com.example.drain", token, platform::DispatchQueue::main(),
                                   [&](int) { drained = true; });
  platform::notifyPost("com.example.drain");
  platform::testing::runMainUntil([&] { return drained; });
  // The marker's handler refers to a local variable, so it is cancelled before the test returns.
  platform::notifyCancel(token);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(laterCalls, 1);
}

}  // namespace
}  // namespace pelmora::SystemPermission

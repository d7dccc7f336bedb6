/*
 * Exercises the quit handshake between the app and its backend on a manually advanced clock. A
 * request arms a five-second fallback, an acknowledgement replaces it with one of thirty seconds,
 * and cancelling or approval disarms it. The fixture installs a headless application whose
 * delegate counts the termination requests and how many carried an approval, while captured logs
 * tell which timeout fired. The runtime is used through static calls, so its state is reset before
 * and after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/MainLoop.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "TovelRuntimeCore/AppHost/AppTerminationRuntime.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using std::chrono::seconds;

/// Answers termination requests as the app delegate does for an approved
/// termination, and counts them.
class RecordingDelegate : public platform::ApplicationDelegate {
 public:
  platform::ApplicationTerminateReply applicationShouldTerminate(platform::Application&) override {
    ++requests;
    // Asking also uses up the approval, so a request is counted here only if it brought a fresh
    // one.
    approvedRequests += AppTerminationRuntime::consumeApprovedTermination() ? 1 : 0;
    // Refusing keeps the application running, so a test can go on and provoke further requests.
    return platform::ApplicationTerminateReply::terminateCancel;
  }
  int requests = 0;
  int approvedRequests = 0;
};

class AppTerminationRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTerminationRuntime::resetForTesting();
    platform::Application::install(application_);
    application_->setDelegate(delegate_);
  }
  void TearDown() override {
    AppTerminationRuntime::resetForTesting();
    platform::Application::install(nullptr);
  }
  void advance(seconds duration) {
    // The first drain lets a newly armed fallback reach its sleep before time moves; the second
    // lets a woken one finish before the test looks at the result.
    platform::testing::drainMainActor(2);
    clock_.advance(duration);
    platform::testing::drainMainActor(2);
  }

  // Counts the log texts that contain the message anywhere, so added details around it do not
  // matter.
  long occurrences(std::string_view message) const {
    const auto texts = logs_.texts();
    return std::count_if(texts.begin(), texts.end(),
                         [&](const std::string& text) { return text.find(message) != std::string::npos; });
  }

  pelmora::testing::LogCapture logs_;
  platform::ManualClock clock_;
  std::shared_ptr<platform::HeadlessApplication> application_ = std::make_shared<platform::HeadlessApplication>();
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

TEST_F(AppTerminationRuntimeTest, ASilentBackendIsTerminatedFiveSecondsAfterTheRequestWithAWarning) {
  EXPECT_TRUE(AppTerminationRuntime::beginBackendCoordinatedTermination());
  EXPECT_FALSE(AppTerminationRuntime::beginBackendCoordinatedTermination());  // a second quit keeps the first deadline
  EXPECT_TRUE(AppTerminationRuntime::isAwaitingBackendApproval());
  // Still 1 after two calls: the refused second request did not arm another fallback.
  EXPECT_EQ(AppTerminationRuntime::fallbackGeneration(), 1);

  // Four seconds stay silent and the fifth fires, which pins the deadline from both sides.
  advance(seconds(4));
  EXPECT_EQ(delegate_->requests, 0);
  advance(seconds(1));
  EXPECT_EQ(delegate_->requests, 1);
  EXPECT_EQ(delegate_->approvedRequests, 1);
  EXPECT_FALSE(AppTerminationRuntime::isAwaitingBackendApproval());
  EXPECT_EQ(occurrences(AppTerminationRuntime::acknowledgeTimeoutMessage), 1);
}

TEST_F(AppTerminationRuntimeTest, EachAcknowledgementRestartsThirtySecondsFromItsOwnMoment) {
  ASSERT_TRUE(AppTerminationRuntime::beginBackendCoordinatedTermination());
  // One second short of the first deadline, so the acknowledgement arrives in time to replace it.
  advance(seconds(4));
  AppTerminationRuntime::acknowledgeBackendCoordinatedTermination();
  // Without a restart the thirty seconds would end 34 s after the request; the silence at 53 s
  // shows that the second acknowledgement moved the deadline.
  advance(seconds(20));
  AppTerminationRuntime::acknowledgeBackendCoordinatedTermination();
  advance(seconds(29));
  EXPECT_EQ(delegate_->requests, 0);  // 53 s after the request, 29 s after the last acknowledgement
  advance(seconds(1));
  EXPECT_EQ(delegate_->approvedRequests, 1);
  EXPECT_EQ(occurrences(AppTerminationRuntime::completionTimeoutMessage), 1);
  EXPECT_EQ(occurrences(AppTerminationRuntime::acknowledgeTimeoutMessage), 0);
  // The request and the two acknowledgements each advanced the generation by one.
  EXPECT_EQ(AppTerminationRuntime::fallbackGeneration(), 3);
}

TEST_F(AppTerminationRuntimeTest, CancellingDisarmsAndALaterRequestStartsAFreshHandshake) {
  ASSERT_TRUE(AppTerminationRuntime::beginBackendCoordinatedTermination());
  AppTerminationRuntime::acknowledgeBackendCoordinatedTermination();
  AppTerminationRuntime::cancelPendingTermination();
  EXPECT_FALSE(AppTerminationRuntime::isAwaitingBackendApproval());
  // Longer than both the five and the thirty seconds, so a fallback left armed would show.
  advance(seconds(60));
  EXPECT_EQ(delegate_->requests, 0);
  // Cancelling must not leave an approval behind that a later, unrelated quit could use.
  EXPECT_FALSE(AppTerminationRuntime::consumeApprovedTermination());

  // True again, since cancelling ended the pending request; the fresh one gets the full five
  // seconds.
  EXPECT_TRUE(AppTerminationRuntime::beginBackendCoordinatedTermination());
  advance(seconds(5));
  EXPECT_EQ(delegate_->approvedRequests, 1);
}

TEST_F(AppTerminationRuntimeTest, WithoutAPendingQuitAcknowledgingDoesNothingAndCancellingOnlyAdvancesTheGeneration) {
  AppTerminationRuntime::acknowledgeBackendCoordinatedTermination();
  EXPECT_FALSE(AppTerminationRuntime::isAwaitingBackendApproval());
  // An acknowledgement with nothing pending arms no fallback, so the generation stays at 0,
  // whereas the cancellation below still raises it to 1.
  EXPECT_EQ(AppTerminationRuntime::fallbackGeneration(), 0);
  AppTerminationRuntime::cancelPendingTermination();
  EXPECT_EQ(AppTerminationRuntime::fallbackGeneration(), 1);
  advance(seconds(60));
  EXPECT_EQ(delegate_->requests, 0);
}

TEST_F(AppTerminationRuntimeTest, AnApprovedQuitTerminatesAtOnceAndItsApprovalIsGrantedOnce) {
  ASSERT_TRUE(AppTerminationRuntime::beginBackendCoordinatedTermination());
  AppTerminationRuntime::requestApprovedTermination();
  // The clock has not moved since the request, so the delegate was asked within the call itself.
  EXPECT_EQ(delegate_->requests, 1);
  EXPECT_EQ(delegate_->approvedRequests, 1);
  // The delegate already used the approval while answering, so nothing is left to consume.
  EXPECT_FALSE(AppTerminationRuntime::consumeApprovedTermination());
  EXPECT_FALSE(AppTerminationRuntime::isAwaitingBackendApproval());
  advance(seconds(60));  // the disarmed fallback stays silent
  EXPECT_EQ(delegate_->requests, 1);

  AppTerminationRuntime::requestApprovedTermination();  // also without a pending quit
  // The second approval is granted without a handshake before it, bringing the total to two.
  EXPECT_EQ(delegate_->approvedRequests, 2);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel

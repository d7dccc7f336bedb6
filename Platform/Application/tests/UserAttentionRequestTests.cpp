/*
 * Checks the bookkeeping of user attention requests: an inactive application gets a distinct
 * nonzero number for each request and can cancel it by that number, while an active one gets 0 and
 * keeps nothing pending. Whether an application is active is state of the shared Workspace, so
 * both tests first make no application active.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Platform/Application/Application.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using Pending = std::vector<UserAttentionRequest>;

TEST(UserAttentionRequestTest, RequestsAreNumberedAndCancelledOneByOne) {
  Workspace::shared().activate(nullptr);
  HeadlessApplication application;
  const auto first = application.requestUserAttention(RequestUserAttentionType::criticalRequest);
  const auto second = application.requestUserAttention(RequestUserAttentionType::informationalRequest);
  EXPECT_NE(first, 0);
  EXPECT_NE(second, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(application.pendingUserAttentionRequests(),
            (Pending{{first, RequestUserAttentionType::criticalRequest},
                     {second, RequestUserAttentionType::informationalRequest}}));

  application.cancelUserAttentionRequest(0);           // no request has 0
  // Numbers of unknown or ended requests are ignored, and the other requests stay as they were.
  application.cancelUserAttentionRequest(second + 1);  // nor one never made
  EXPECT_EQ(application.pendingUserAttentionRequests().size(), 2u);
  application.cancelUserAttentionRequest(first);
  EXPECT_EQ(application.pendingUserAttentionRequests(), (Pending{{second, RequestUserAttentionType::informationalRequest}}));
  application.cancelUserAttentionRequest(first);  // already ended
  EXPECT_EQ(application.pendingUserAttentionRequests().size(), 1u);
}

TEST(UserAttentionRequestTest, AnActiveApplicationAsksNothingAndBecomingActiveEndsEveryRequest) {
  Workspace::shared().activate(nullptr);
  auto application = std::make_shared<HeadlessApplication>();
  Application::install(application);
  application->requestUserAttention(RequestUserAttentionType::criticalRequest);
  application->requestUserAttention(RequestUserAttentionType::criticalRequest);
  ASSERT_EQ(application->pendingUserAttentionRequests().size(), 2u);

  // Becoming active clears both requests at once, without a cancel for either.
  application->activateIgnoringOtherApps(true);
  EXPECT_TRUE(application->pendingUserAttentionRequests().empty());
  EXPECT_EQ(application->requestUserAttention(RequestUserAttentionType::criticalRequest), 0);
  EXPECT_TRUE(application->pendingUserAttentionRequests().empty());

  // The active application and the installed one are shared by the whole program, so both are
  // reset for the tests that follow.
  Workspace::shared().activate(nullptr);
  Application::install(nullptr);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform

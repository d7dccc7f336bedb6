/*
 * Checks token handling, queued delivery and cancellation through the public functions. Handlers
 * record their token on the main queue, and the tests run that queue until the expected number of
 * calls has arrived.
 */
#include "Platform/Notify/Notify.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "TovelTesting/ConcurrencyTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

TEST(NotifyTest, PostsReachTheRegistrationsOfTheNameOnTheirQueueUntilCancelled) {
  std::vector<int> calls;
  int first = 0;
  int second = 0;
  int other = 0;
  ASSERT_EQ(notifyRegisterDispatch("com.example.changed", first, DispatchQueue::main(),
                                   [&](int token) { calls.push_back(token); }),
            NOTIFY_STATUS_OK);
  ASSERT_EQ(notifyRegisterDispatch("com.example.changed", second, DispatchQueue::main(),
                                   [&](int token) { calls.push_back(token); }),
            NOTIFY_STATUS_OK);
  ASSERT_EQ(notifyRegisterDispatch("com.example.other", other, DispatchQueue::main(),
                                   [&](int token) { calls.push_back(token); }),
            NOTIFY_STATUS_OK);
  EXPECT_NE(first, second);

  EXPECT_EQ(notifyPost("com.example.changed"), NOTIFY_STATUS_OK);
  EXPECT_TRUE(calls.empty());  // delivered on the queue, not inside the post
  testing::runMainUntil([&] { return calls.size() == 2; });
  // Both calls share the main queue, so they arrive in registration order.
  EXPECT_EQ(calls, (std::vector<int>{first, second}));

  // A post already queued is not delivered once its registration is cancelled.
  EXPECT_EQ(notifyPost("com.example.changed"), NOTIFY_STATUS_OK);
  // The call for first is already queued here. Were it still delivered, it would be the third
  // entry and the check of calls.back() below would fail.
  EXPECT_EQ(notifyCancel(first), NOTIFY_STATUS_OK);
  testing::runMainUntil([&] { return calls.size() == 3; });
  EXPECT_EQ(calls.back(), second);

  // The first cancel erased the entry, so the same token is now unknown.
  EXPECT_EQ(notifyCancel(first), NOTIFY_STATUS_INVALID_TOKEN);
  EXPECT_EQ(notifyCancel(second), NOTIFY_STATUS_OK);
  // The table outlives the test and the handlers refer to the local calls, so no registration may
  // remain.
  EXPECT_EQ(notifyCancel(other), NOTIFY_STATUS_OK);
}

TEST(NotifyTest, AnEmptyNameIsInvalid) {
  // Tokens count up from 1, so -1 shows that a failed registration leaves the variable untouched.
  int token = -1;
  EXPECT_EQ(notifyRegisterDispatch("", token, DispatchQueue::main(), [](int) {}), NOTIFY_STATUS_INVALID_NAME);
  EXPECT_EQ(token, -1);
  EXPECT_EQ(notifyPost(""), NOTIFY_STATUS_INVALID_NAME);
}

}  // namespace
}  // namespace platform

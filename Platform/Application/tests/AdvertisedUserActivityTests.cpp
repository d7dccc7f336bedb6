/*
 * Tests the life of an advertised activity: how activities replace one another as the current one,
 * and what reaches the delegate from saving, continuing and invalidating. A recording delegate
 * logs its calls in order, so one comparison at the end shows both which calls arrived and which
 * did not. The current activity is shared by the whole process, so the fixture resets it around
 * each test.
 */
#include "Platform/Application/AdvertisedUserActivity.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace platform {
namespace TOVEL_UNITY_ID {

/// Writes down what it hears, with the activity's user info at that time.
class RecordingActivityDelegate : public UserActivityDelegate {
 public:
  // Logs the flag as it stands during the call, which shows that it is cleared only afterwards.
  // The added entry lets the test see that the delegate can still change the user info while a
  // save is under way.
  void userActivityWillSave(const std::shared_ptr<AdvertisedUserActivity>& activity) override {
    heard.push_back("save " + activity->activityType() + " needsSave=" + (activity->needsSave() ? "1" : "0"));
    activity->addUserInfoEntries(UserInfo{{"saved", true}});
  }
  void userActivityWasContinued(const std::shared_ptr<AdvertisedUserActivity>& activity) override {
    heard.push_back("continued " + activity->activityType());
  }
  std::vector<std::string> heard;
};

class AdvertisedUserActivityTest : public ::testing::Test {
 protected:
  void SetUp() override { AdvertisedUserActivity::resetForTesting(); }
  void TearDown() override { AdvertisedUserActivity::resetForTesting(); }
};

TEST_F(AdvertisedUserActivityTest, OneActivityIsCurrentAtATimeAndAnInvalidatedOneNeverAgain) {
  auto first = AdvertisedUserActivity::make("com.example.first");
  auto second = AdvertisedUserActivity::make("com.example.second");
  EXPECT_EQ(AdvertisedUserActivity::current(), nullptr);
  first->becomeCurrent();
  EXPECT_EQ(AdvertisedUserActivity::current(), first);
  second->becomeCurrent();
  EXPECT_EQ(AdvertisedUserActivity::current(), second);
  // Becoming current takes the place from the earlier activity without an explicit resign.
  EXPECT_FALSE(first->isCurrent());
  // Resigning another activity leaves the current one alone.
  first->resignCurrent();
  EXPECT_EQ(AdvertisedUserActivity::current(), second);
  second->resignCurrent();
  EXPECT_EQ(AdvertisedUserActivity::current(), nullptr);
  // Made current again first, so that the invalidation has a current activity to remove.
  second->becomeCurrent();
  second->invalidate();
  EXPECT_EQ(AdvertisedUserActivity::current(), nullptr);
  // Asking again after the invalidation must have no effect.
  second->becomeCurrent();
  EXPECT_EQ(AdvertisedUserActivity::current(), nullptr);
  EXPECT_FALSE(second->isValid());
}

TEST_F(AdvertisedUserActivityTest, TheSystemsRequestsReachTheDelegateUntilTheActivityIsInvalidated) {
  auto delegate = std::make_shared<RecordingActivityDelegate>();
  auto activity = AdvertisedUserActivity::make("com.example.reading");
  activity->setUserInfo(UserInfo{{"page", 3}});
  activity->setDelegate(delegate);
  activity->setNeedsSave(true);

  // The delegate updates the state before it is saved; then it is saved.
  activity->save();
  EXPECT_FALSE(activity->needsSave());
  // The delegate's entry is added beside the existing ones, so the page set before the save is
  // still there.
  EXPECT_EQ(activity->userInfo().integer("page"), 3);
  EXPECT_TRUE(activity->userInfo().contains("saved"));
  activity->continued();
  // The snapshot is what is handed over.
  activity->setWebpageURL(URL::fromString("https://example.com/read"));
  const UserActivity handed = activity->snapshot();
  EXPECT_EQ(handed.activityType, "com.example.reading");
  EXPECT_EQ(handed.userInfo.integer("page"), 3);
  EXPECT_EQ(handed.webpageURL->absoluteString(), "https://example.com/read");

  // The same three calls as before now go unheard: the log below still holds just one save and one
  // continuation.
  activity->invalidate();
  activity->setNeedsSave(true);
  activity->save();
  activity->continued();
  EXPECT_EQ(delegate->heard, (std::vector<std::string>{"save com.example.reading needsSave=1",
                                                       "continued com.example.reading"}));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform

#pragma once
// An activity the program advertises as what the user is doing, so that the
// user could continue it elsewhere: its type, user info and web page, the
// delegate the system reports to, and whether it is the current activity.
//
//   auto activity = platform::AdvertisedUserActivity::make("com.example.editing");
//   activity->setUserInfo(platform::UserInfo{{"document", "notes.txt"}});
//   activity->setDelegate(delegate);
//   activity->becomeCurrent();
//   activity->setNeedsSave(true);
//
// The system's side: while an activity is current and needs saving, the
// system asks its delegate to bring its state up to date before it saves it
// (`userActivityWillSave`), and tells the delegate when the user continued it
// elsewhere (`userActivityWasContinued`). No desktop here takes part in
// handing activities over: nothing saves or continues an activity by
// itself; the requests of the system (`save`, `continued`) are what a
// desktop backend, or a test acting as the system, calls.
//
// An invalidated activity is no longer current, cannot become current
// again, and hears nothing more from the system.
//
// Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "Platform/Application/ApplicationDelegate.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/Values/UserInfo.hpp"

namespace platform {

class AdvertisedUserActivity;

/// Hears from the system about an advertised activity.
class UserActivityDelegate {
 public:
  virtual ~UserActivityDelegate() = default;
  /// The system is about to save the activity's state; update it now.
  virtual void userActivityWillSave(const std::shared_ptr<AdvertisedUserActivity>& activity) = 0;
  /// The user continued the activity on another device.
  virtual void userActivityWasContinued(const std::shared_ptr<AdvertisedUserActivity>& activity) = 0;
};

class AdvertisedUserActivity : public std::enable_shared_from_this<AdvertisedUserActivity> {
 public:
  static std::shared_ptr<AdvertisedUserActivity> make(std::string activityType);

  /// The activity the system treats as current, if any.
  static std::shared_ptr<AdvertisedUserActivity> current();

  const std::string& activityType() const { return activityType_; }

  const UserInfo& userInfo() const { return userInfo_; }
  void setUserInfo(UserInfo userInfo) { userInfo_ = std::move(userInfo); }
  /// Adds `entries`; a key already there takes the new value.
  void addUserInfoEntries(const UserInfo& entries);

  const std::optional<URL>& webpageURL() const { return webpageURL_; }
  void setWebpageURL(std::optional<URL> url) { webpageURL_ = std::move(url); }

  /// Not kept alive by the activity.
  std::shared_ptr<UserActivityDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<UserActivityDelegate>& delegate) { delegate_ = delegate; }

  /// Whether the state changed since the system last saved it.
  bool needsSave() const { return needsSave_; }
  void setNeedsSave(bool needsSave) { needsSave_ = needsSave; }

  /// Makes this the current activity (the previous one stops being
  /// current); nothing once invalidated.
  void becomeCurrent();
  /// Stops being the current activity, when it is.
  void resignCurrent();
  bool isCurrent() const;
  /// Ends the activity for good (see the top of the file).
  void invalidate();
  bool isValid() const { return valid_; }

  /// The activity as it is handed over: its type, user info and web page.
  UserActivity snapshot() const { return UserActivity{activityType_, userInfo_, webpageURL_}; }

  // Requests of the system.
  /// The system saves the activity's state: the delegate is told first, then
  /// the activity no longer needs saving. Nothing once invalidated.
  void save();
  /// The user continued the activity elsewhere: the delegate is told.
  /// Nothing once invalidated.
  void continued();

  /// Forgets the current activity; between tests.
  static void resetForTesting();

  /// Prefer `make`; public for `std::make_shared`.
  explicit AdvertisedUserActivity(std::string activityType) : activityType_(std::move(activityType)) {}

 private:
  std::string activityType_;
  UserInfo userInfo_;
  std::optional<URL> webpageURL_;
  std::weak_ptr<UserActivityDelegate> delegate_;
  bool needsSave_ = false;
  bool valid_ = true;
};

}  // namespace platform

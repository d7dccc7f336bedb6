#pragma once
// The user activity the app advertises (what the user is doing, to be
// continued elsewhere) and what the backend hears about it.
//
//   "app.setUserActivity"          {type, userInfo?, webpageURL?} -> true
//   "app.getCurrentActivityType"                                  -> string ("" without one)
//   "app.invalidateCurrentActivity"                               -> true
//   "app.resignCurrentActivity"                                   -> true
//   "app.updateCurrentActivity"    {type, userInfo?}              -> true
//
// One activity at a time is the app's: setting one invalidates the one
// before; resigning leaves it the app's (it can still be updated and its
// type read); invalidating ends it. Parameters are checked before anything
// changes, in the order type, userInfo (an object when given; JSON null is
// no object), webpageURL (ignored unless a non-empty string, then an http
// or https URL). Updating merges the new user info into the activity when
// it is of the same type, and changes nothing otherwise.
//
// The activity's delegate sends the backend "app:updateActivityState" when
// the system is about to save the activity's state and
// "app:activityWasContinued" when the user continued it elsewhere, each
// with the activity's payload (AppUserActivityState.hpp) as it is when the
// event leaves, in the order the system reported them. No desktop here
// hands activities over: the events come only when a desktop backend (or a
// test) acts as the system.

#include <memory>

#include <boost/json/value.hpp>

#include "Platform/Application/AdvertisedUserActivity.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

#define TOVEL_APP_ACTIVITY_METHOD(Type)                                                    \
  class Type final : public AppMethod {                                                    \
   public:                                                                                 \
    using AppMethod::AppMethod;                                                            \
                                                                                           \
   protected:                                                                              \
    platform::Async<boost::json::value> perform(const boost::json::object* params) override; \
  };

TOVEL_APP_ACTIVITY_METHOD(AppSetUserActivityMethod)
TOVEL_APP_ACTIVITY_METHOD(AppGetCurrentActivityTypeMethod)
TOVEL_APP_ACTIVITY_METHOD(AppInvalidateCurrentActivityMethod)
TOVEL_APP_ACTIVITY_METHOD(AppResignCurrentActivityMethod)
TOVEL_APP_ACTIVITY_METHOD(AppUpdateCurrentActivityMethod)

#undef TOVEL_APP_ACTIVITY_METHOD

/// The delegate of the app's activities: made by the first
/// "app.setUserActivity" and kept for the life of the process. Each report
/// of the system becomes an event to the backend (see the top of the file).
/// Main actor.
class AppUserActivityDelegate final : public platform::UserActivityDelegate {
 public:
  static const std::shared_ptr<AppUserActivityDelegate>& shared();

  void userActivityWillSave(const std::shared_ptr<platform::AdvertisedUserActivity>& activity) override;
  void userActivityWasContinued(const std::shared_ptr<platform::AdvertisedUserActivity>& activity) override;
};

/// The app's activity, when it has one. Main actor.
std::shared_ptr<platform::AdvertisedUserActivity> appUserActivity();

/// Drops the app's activity (invalidating it); between tests. Main actor.
void resetAppUserActivityForTesting();

}  // namespace tovel

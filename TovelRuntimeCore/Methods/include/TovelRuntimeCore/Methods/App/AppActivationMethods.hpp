#pragma once
// Whether the app shows itself in the desktop's task lists, and bringing it
// forward, hiding it and showing it again.
//
//   "app.dock.hide"                             -> true (accessory policy)
//   "app.dock.show"                             -> true (regular policy)
//   "app.dock.isVisible"                        -> Boolean (the policy is regular)
//   "app.setActivationPolicy"         {policy}  -> true ("regular", "accessory", "prohibited")
//   "app.autotestGetActivationPolicy"           -> the policy's name, "unknown" for another
//   "app.focus"                       {steal?}  -> true (steal: even while another app is active)
//   "app.hide"                                  -> true (all windows leave the screen)
//   "app.show"                                  -> true (they come back; the app is not activated)
//   "app.isActive"                              -> Boolean
//   "app.isHidden"                              -> Boolean
//
// While an accessory-policy override token lives (the activation-policy
// registry's), asking for the regular policy changes nothing; the accessory
// and prohibited policies are still applied. Every method answers at once;
// none waits for the desktop to carry the change out.

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

#define TOVEL_APP_ACTIVATION_METHOD(Type)                                                  \
  class Type final : public AppMethod {                                                    \
   public:                                                                                 \
    using AppMethod::AppMethod;                                                            \
                                                                                           \
   protected:                                                                              \
    platform::Async<boost::json::value> perform(const boost::json::object* params) override; \
  };

TOVEL_APP_ACTIVATION_METHOD(AppDockHideMethod)
TOVEL_APP_ACTIVATION_METHOD(AppDockShowMethod)
TOVEL_APP_ACTIVATION_METHOD(AppDockIsVisibleMethod)
TOVEL_APP_ACTIVATION_METHOD(AppSetActivationPolicyMethod)
TOVEL_APP_ACTIVATION_METHOD(AppAutotestGetActivationPolicyMethod)
TOVEL_APP_ACTIVATION_METHOD(AppFocusMethod)
TOVEL_APP_ACTIVATION_METHOD(AppHideMethod)
TOVEL_APP_ACTIVATION_METHOD(AppShowMethod)
TOVEL_APP_ACTIVATION_METHOD(AppIsActiveMethod)
TOVEL_APP_ACTIVATION_METHOD(AppIsHiddenMethod)

#undef TOVEL_APP_ACTIVATION_METHOD

}  // namespace tovel

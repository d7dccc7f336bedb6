#pragma once
// The app's smaller services: the About panel and its options, the
// character palette, secure keyboard entry, starting at login and haptic
// feedback.
//
//   "app.showAboutPanel"                                   -> true
//   "app.setAboutPanelOptions"         {options?}          -> true
//   "app.showEmojiPanel"                                   -> true
//   "app.isSecureKeyboardEntryEnabled"                     -> Boolean
//   "app.setSecureKeyboardEntryEnabled" {enabled}          -> true
//   "app.setLoginItemSettings"  {openAtLogin?, type?, serviceName?} -> Boolean
//   "app.getLoginItemSettings"  {type?, serviceName?}      -> {openAtLogin, openAsHidden, wasOpenedAtLogin,
//                                                              wasOpenedAsHidden, restoreState, status,
//                                                              executableWillLaunchAtLogin}
//   "app.performHapticFeedback" {pattern?}                 -> true
//
// About options: `applicationName`, `applicationVersion`, `copyright`,
// `version` and `credits` (plain text), each kept only when it is a string,
// in that order, replacing the earlier options as a whole. Without options
// the application object shows its own panel.
//
// Secure keyboard entry is switched only when asked for a change: a failed
// switch ("Failed to enable secure keyboard entry: <status>") leaves the
// remembered state as it was. The state is what this family last set; it is
// never read back from the system.
//
// Login items: the type "mainAppService" (the default, also for a `type`
// that is no string) is the app's own login item (`AppService::mainApp()`);
// "agentService", "daemonService" and "loginItemService" name items this
// desktop cannot start ("not-found"; setting them fails); any other type
// names none: setting answers false and reading the not-registered answer.
//
// Haptics: "generic" (the default), "alignment" or "level-change", played
// now.

#include <string>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

#define TOVEL_APP_PANEL_METHOD(Type)                                                       \
  class Type final : public AppMethod {                                                    \
   public:                                                                                 \
    using AppMethod::AppMethod;                                                            \
                                                                                           \
   protected:                                                                              \
    platform::Async<boost::json::value> perform(const boost::json::object* params) override; \
  };

TOVEL_APP_PANEL_METHOD(AppShowAboutPanelMethod)
TOVEL_APP_PANEL_METHOD(AppSetAboutPanelOptionsMethod)
TOVEL_APP_PANEL_METHOD(AppShowEmojiPanelMethod)
TOVEL_APP_PANEL_METHOD(AppIsSecureKeyboardEntryEnabledMethod)
TOVEL_APP_PANEL_METHOD(AppSetSecureKeyboardEntryEnabledMethod)
TOVEL_APP_PANEL_METHOD(AppSetLoginItemSettingsMethod)
TOVEL_APP_PANEL_METHOD(AppGetLoginItemSettingsMethod)
TOVEL_APP_PANEL_METHOD(AppPerformHapticFeedbackMethod)

#undef TOVEL_APP_PANEL_METHOD

/// The About panel options the app set last, in order (about-panel option
/// key, text). Main actor.
std::vector<std::pair<std::string, std::string>> appAboutPanelOptions();
/// Forgets the About options and the secure keyboard entry state, as at
/// start. For tests.
void resetAppPanelStateForTesting();

}  // namespace tovel

/*
 * Ties the public "app." names to their handler classes, in one function that creates a shared
 * handler object for each name and hands it to the registry. Each handler gets its own name as a
 * constructor argument, so the string written here is the name it carries; the quit autotest
 * handler, for one, passes that name to its guard. Nothing runs at this point: a handler does its
 * work when its perform is called. Handlers that depend on each other are not linked here; they
 * meet in process-wide state such as panelState() or AppRelaunchController::shared().
 */
#include "TovelRuntimeCore/Methods/App/AppMethods.hpp"

#include <memory>

#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/App/AppActivationMethods.hpp"
#include "TovelRuntimeCore/Methods/App/AppDockMethods.hpp"
#include "TovelRuntimeCore/Methods/App/AppDockSetMenuMethod.hpp"
#include "TovelRuntimeCore/Methods/App/AppIdentityMethods.hpp"
#include "TovelRuntimeCore/Methods/App/AppPanelMethods.hpp"
#include "TovelRuntimeCore/Methods/App/AppProtocolHandlerMethods.hpp"
#include "TovelRuntimeCore/Methods/App/AppQuitMethods.hpp"
#include "TovelRuntimeCore/Methods/App/AppUserActivityMethods.hpp"

namespace tovel {

// Keeps no state of its own, and the registry receives shared pointers, so nothing created here
// has to be released by the caller. A new method needs its header included above and a line in
// this list; a handler class without such a line is not registered by this function.
void registerAppMethods(NativeMethodRegistry& registry) {
  // The quit group works on termination state held outside the handlers. "app.relaunch" queues a
  // request, and "app.exit" launches what is queued before it ends the process, so a caller who
  // wants a restart calls relaunch first.
  registry.registerMethod(std::make_shared<AppAcknowledgePendingQuitMethod>("app.acknowledgePendingQuit"));
  registry.registerMethod(std::make_shared<AppQuitMethod>("app.quit"));
  registry.registerMethod(std::make_shared<AppCancelPendingQuitMethod>("app.cancelPendingQuit"));
  // Registered without a condition. The limit to autotest runs sits in the handler, which calls
  // requireParityAutotest with this name before it terminates the application.
  registry.registerMethod(std::make_shared<AppAutotestRequestNativeQuitMethod>("app.autotestRequestNativeQuit"));
  registry.registerMethod(std::make_shared<AppExitMethod>("app.exit"));
  registry.registerMethod(std::make_shared<AppRelaunchMethod>("app.relaunch"));
  // The first three protocol methods take a bare scheme in `protocol`, while the two that look up
  // an application take a full URL text in `url`.
  registry.registerMethod(std::make_shared<AppSetAsDefaultProtocolClientMethod>("app.setAsDefaultProtocolClient"));
  registry.registerMethod(
      std::make_shared<AppRemoveAsDefaultProtocolClientMethod>("app.removeAsDefaultProtocolClient"));
  registry.registerMethod(std::make_shared<AppIsDefaultProtocolClientMethod>("app.isDefaultProtocolClient"));
  registry.registerMethod(
      std::make_shared<AppGetApplicationNameForProtocolMethod>("app.getApplicationNameForProtocol"));
  registry.registerMethod(
      std::make_shared<AppGetApplicationInfoForProtocolMethod>("app.getApplicationInfoForProtocol"));
  // Add, clear and get work on the same list because their handlers all use one owner name, taken
  // from the bundle identifier or a fixed fallback.
  registry.registerMethod(std::make_shared<AppAddRecentDocumentMethod>("app.addRecentDocument"));
  registry.registerMethod(std::make_shared<AppClearRecentDocumentsMethod>("app.clearRecentDocuments"));
  registry.registerMethod(std::make_shared<AppGetRecentDocumentsMethod>("app.getRecentDocuments"));
  // Showing the panel reads what "app.setAboutPanelOptions" stored earlier, so options set after
  // the panel is shown count from the next show call.
  registry.registerMethod(std::make_shared<AppShowAboutPanelMethod>("app.showAboutPanel"));
  registry.registerMethod(std::make_shared<AppSetAboutPanelOptionsMethod>("app.setAboutPanelOptions"));
  registry.registerMethod(std::make_shared<AppShowEmojiPanelMethod>("app.showEmojiPanel"));
  // The getter reports the flag that the setter below records after a successful switch; it does
  // not ask the system.
  registry.registerMethod(
      std::make_shared<AppIsSecureKeyboardEntryEnabledMethod>("app.isSecureKeyboardEntryEnabled"));
  registry.registerMethod(
      std::make_shared<AppSetSecureKeyboardEntryEnabledMethod>("app.setSecureKeyboardEntryEnabled"));
  // Set and get both choose the login item from `type` and `serviceName`, so a caller must pass
  // the same pair to read back what it set.
  registry.registerMethod(std::make_shared<AppSetLoginItemSettingsMethod>("app.setLoginItemSettings"));
  registry.registerMethod(std::make_shared<AppGetLoginItemSettingsMethod>("app.getLoginItemSettings"));
  registry.registerMethod(std::make_shared<AppPerformHapticFeedbackMethod>("app.performHapticFeedback"));
  registry.registerMethod(std::make_shared<AppGetNameMethod>("app.getName"));
  registry.registerMethod(std::make_shared<AppSetNameMethod>("app.setName"));
  registry.registerMethod(std::make_shared<AppGetVersionMethod>("app.getVersion"));
  registry.registerMethod(std::make_shared<AppGetUrlSchemeMethod>("app.getUrlScheme"));
  registry.registerMethod(std::make_shared<AppGetPathMethod>("app.getPath"));
  registry.registerMethod(std::make_shared<AppGetFileIconMethod>("app.getFileIcon"));
  registry.registerMethod(std::make_shared<AppGetLocaleMethod>("app.getLocale"));
  registry.registerMethod(std::make_shared<AppGetLocaleCountryCodeMethod>("app.getLocaleCountryCode"));
  registry.registerMethod(std::make_shared<AppGetSystemLocaleMethod>("app.getSystemLocale"));
  registry.registerMethod(
      std::make_shared<AppGetPreferredSystemLanguagesMethod>("app.getPreferredSystemLanguages"));
  registry.registerMethod(std::make_shared<AppGetBuildFlavorMethod>("app.getBuildFlavor"));
  registry.registerMethod(std::make_shared<AppIsPackagedMethod>("app.isPackaged"));
  registry.registerMethod(std::make_shared<AppDockHideMethod>("app.dock.hide"));
  registry.registerMethod(std::make_shared<AppDockShowMethod>("app.dock.show"));
  registry.registerMethod(std::make_shared<AppDockIsVisibleMethod>("app.dock.isVisible"));
  registry.registerMethod(std::make_shared<AppSetActivationPolicyMethod>("app.setActivationPolicy"));
  registry.registerMethod(
      std::make_shared<AppAutotestGetActivationPolicyMethod>("app.autotestGetActivationPolicy"));
  registry.registerMethod(std::make_shared<AppFocusMethod>("app.focus"));
  registry.registerMethod(std::make_shared<AppHideMethod>("app.hide"));
  registry.registerMethod(std::make_shared<AppShowMethod>("app.show"));
  registry.registerMethod(std::make_shared<AppIsActiveMethod>("app.isActive"));
  registry.registerMethod(std::make_shared<AppIsHiddenMethod>("app.isHidden"));
  registry.registerMethod(std::make_shared<AppDockBounceMethod>("app.dock.bounce"));
  registry.registerMethod(std::make_shared<AppDockCancelBounceMethod>("app.dock.cancelBounce"));
  registry.registerMethod(std::make_shared<AppDockSetBadgeMethod>("app.dock.setBadge"));
  registry.registerMethod(std::make_shared<AppDockGetBadgeMethod>("app.dock.getBadge"));
  registry.registerMethod(std::make_shared<AppSetBadgeCountMethod>("app.setBadgeCount"));
  registry.registerMethod(std::make_shared<AppGetBadgeCountMethod>("app.getBadgeCount"));
  registry.registerMethod(std::make_shared<AppDockDownloadFinishedMethod>("app.dock.downloadFinished"));
  registry.registerMethod(std::make_shared<AppDockSetIconMethod>("app.dock.setIcon"));
  registry.registerMethod(std::make_shared<AppAutotestGetDockInfoMethod>("app.autotestGetDockInfo"));
  // The activity methods share one current activity. Setting replaces it, invalidating drops it,
  // resigning keeps it stored, and updating has an effect only when the given type equals the
  // stored one.
  registry.registerMethod(std::make_shared<AppSetUserActivityMethod>("app.setUserActivity"));
  registry.registerMethod(std::make_shared<AppGetCurrentActivityTypeMethod>("app.getCurrentActivityType"));
  registry.registerMethod(std::make_shared<AppInvalidateCurrentActivityMethod>("app.invalidateCurrentActivity"));
  registry.registerMethod(std::make_shared<AppResignCurrentActivityMethod>("app.resignCurrentActivity"));
  registry.registerMethod(std::make_shared<AppUpdateCurrentActivityMethod>("app.updateCurrentActivity"));
  registry.registerMethod(std::make_shared<AppDockSetMenuMethod>("app.dock.setMenu"));
}

}  // namespace tovel

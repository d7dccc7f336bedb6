/*
 * Holds the fixed table of native-method families and walks it to fill a registry. Each row pairs
 * a family name with the function that registers its methods, and the rows run from top to bottom.
 * Starting the theme and screen observers is a separate function that neither touches the registry
 * nor is called from the walk, so the caller has to run it first.
 */
#include "TovelRuntimeCore/Composition/NativeMethodRegistryFamilies.hpp"

#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Agent/TovelAgentMethods.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethods.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarMethods.hpp"
#include "TovelRuntimeCore/Methods/Capture/DesktopCapturerMethods.hpp"
#include "TovelRuntimeCore/Methods/Capture/DisplayMediaCaptureMethods.hpp"
#include "TovelRuntimeCore/Methods/Clipboard/ClipboardMethods.hpp"
#include "TovelRuntimeCore/Methods/Contacts/ContactsMethods.hpp"
#include "TovelRuntimeCore/Methods/CrossApp/CrossAppMethods.hpp"
#include "TovelRuntimeCore/Methods/Dialog/DialogMethods.hpp"
#include "TovelRuntimeCore/Methods/GlobalShortcut/GlobalShortcutMethods.hpp"
#include "TovelRuntimeCore/Methods/Image/ImageMethods.hpp"
#include "TovelRuntimeCore/Methods/Image/NativeImageMethods.hpp"
#include "TovelRuntimeCore/Methods/Menu/MenuMethods.hpp"
#include "TovelRuntimeCore/Methods/Motion/MotionMethods.hpp"
#include "TovelRuntimeCore/Methods/Permission/LocationMethods.hpp"
#include "TovelRuntimeCore/Methods/Permission/PermissionMethods.hpp"
#include "TovelRuntimeCore/Methods/Permission/SystemPreferencesAppearanceMethods.hpp"
#include "TovelRuntimeCore/Methods/Permission/SystemPreferencesNotificationMethods.hpp"
#include "TovelRuntimeCore/Methods/Permission/SystemPreferencesUserDefaultsMethods.hpp"
#include "TovelRuntimeCore/Methods/Permission/TouchIDMethods.hpp"
#include "TovelRuntimeCore/Methods/Power/PowerMonitorMethods.hpp"
#include "TovelRuntimeCore/Methods/Power/PowerSaveBlockerMethods.hpp"
#include "TovelRuntimeCore/Methods/Protocol/ProtocolMethods.hpp"
#include "TovelRuntimeCore/Methods/Reminders/RemindersMethods.hpp"
#include "TovelRuntimeCore/Methods/SafeStorage/SafeStorageMethods.hpp"
#include "TovelRuntimeCore/Methods/Screen/ScreenMethods.hpp"
#include "TovelRuntimeCore/Methods/Screen/ScreenObserver.hpp"
#include "TovelRuntimeCore/Methods/Session/SessionMethods.hpp"
#include "TovelRuntimeCore/Methods/Shell/ShellMethods.hpp"
#include "TovelRuntimeCore/Methods/System/SystemMethods.hpp"
#include "TovelRuntimeCore/Methods/Theme/ThemeMethods.hpp"
#include "TovelRuntimeCore/Methods/Tray/TrayMethods.hpp"
#include "TovelRuntimeCore/Methods/UiTesting/UiTestingMethods.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethods.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"

namespace tovel {

namespace {

// The system-preferences family: each area registers its own methods.
void registerSystemPreferencesMethods(NativeMethodRegistry& registry) {
  // These five areas share the single "systemPreferences" row, so they all register at that row's
  // place, after "permissions" and before "calendar". A further area of this family needs a call
  // here, not a row of its own in the table.
  registerSystemPreferencesPermissionMethods(registry);
  registerSystemPreferencesAppearanceMethods(registry);
  registerSystemPreferencesNotificationMethods(registry);
  registerSystemPreferencesUserDefaultsMethods(registry);
  registerSystemPreferencesTouchIDMethods(registry);
}

// The families whose methods are not built yet register nothing (null).
constexpr NativeMethodFamily families[] = {
    {"system", registerSystemMethods},
    {"powerSaveBlocker", registerPowerSaveBlockerMethods},
    {"powerMonitor", registerPowerMonitorMethods},
    {"clipboard", registerClipboardMethods},
    {"safeStorage", registerSafeStorageMethods},
    {"dialog", registerDialogMethods},
    {"aiAgent", registerAgentMethods},
    {"window", registerWindowMethods},
    {"protocol", registerProtocolMethods},
    {"crossApp", registerCrossAppMethods},
    {"theme", registerThemeMethods},
    {"permissions", registerPermissionsMethods},
    {"systemPreferences", registerSystemPreferencesMethods},
    {"calendar", registerCalendarMethods},
    {"reminders", registerRemindersMethods},
    {"contacts", registerContactsMethods},
    {"location", registerLocationMethods},
    {"motion", registerMotionMethods},
    {"shell", registerShellMethods},
    {"desktopCapturer", registerDesktopCapturerMethods},
    {"displayMedia", registerDisplayMediaCaptureMethods},
    {"webContents", registerWebContentsMethods},
    {"session", registerSessionMethods},
    {"nativeImage", registerNativeImageMethods},
    {"menu", registerMenuMethods},
    {"screen", registerScreenMethods},
    {"globalShortcut", registerGlobalShortcutMethods},
    {"tray", registerTrayMethods},
    {"app", registerAppMethods},
    {"image", registerImageMethods},
    {"devToolsButton", nullptr},
    {"uiTesting", registerUiTestingMethods},
};

}  // namespace

// The span points into the constant table, which lives as long as the program, so a caller may
// keep it. It also lists families without a function, such as "devToolsButton", so whoever calls
// registerMethods through it must check for null first.
std::span<const NativeMethodFamily> nativeMethodFamilies() { return families; }

// Nothing here remembers an earlier call: a second one with the same registry runs every
// registration function again. The order is that of the rows, from "system" first to "uiTesting"
// last.
void registerBuiltInMethods(NativeMethodRegistry& registry) {
  for (const auto& family : families) {
    // "devToolsButton" has a null function, and calling through it would be undefined behaviour.
    // Skipping the row keeps the family's name in the table while it adds no methods.
    if (family.registerMethods != nullptr) family.registerMethods(registry);
  }
}

// The calls matter for their effect alone, which is that the shared objects exist afterwards; what
// they return is not used. Both belong before registerBuiltInMethods, which does not check that
// they were made.
void startSharedThemeAndScreenObservers() {
  // Each observer is created here, before any family registers: it exists
  // with the registry.
  ThemeObserver::shared();
  // This looks like a statement without effect, but removing it would leave the backend without
  // news of display changes, as no other place creates the observer.
  ScreenObserver::shared();
}

}  // namespace tovel

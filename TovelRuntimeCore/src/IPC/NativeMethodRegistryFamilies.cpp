/*
 * Ties each family of native methods to the function that registers it, in one constant table.
 * Filling a registry means walking that table from top to bottom and calling every entry that has
 * a function. The theme observer is started by a separate function, which the caller has to run
 * before the registration.
 */
#include "TovelRuntimeCore/IPC/NativeMethodRegistryFamilies.hpp"

#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Agent/TovelAgentMethods.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethods.hpp"
#include "TovelRuntimeCore/Methods/Dialog/MessageBoxMethods.hpp"
#include "TovelRuntimeCore/Methods/GlobalShortcut/GlobalShortcutMethods.hpp"
#include "TovelRuntimeCore/Methods/Menu/MenuMethods.hpp"
#include "TovelRuntimeCore/Methods/Power/PowerMonitorMethods.hpp"
#include "TovelRuntimeCore/Methods/Power/PowerSaveBlockerMethods.hpp"
#include "TovelRuntimeCore/Methods/Protocol/ProtocolMethods.hpp"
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

// The families whose methods are not built yet register nothing (null).
constexpr NativeMethodFamily families[] = {
    {"system", registerSystemMethods},
    {"powerSaveBlocker", registerPowerSaveBlockerMethods},
    {"powerMonitor", registerPowerMonitorMethods},
    {"clipboard", nullptr},
    {"safeStorage", nullptr},
    {"dialog", registerMessageBoxMethods},
    {"aiAgent", registerAgentMethods},
    {"window", registerWindowMethods},
    {"protocol", registerProtocolMethods},
    {"crossApp", nullptr},
    {"theme", registerThemeMethods},
    {"permissions", nullptr},
    {"systemPreferences", nullptr},
    {"calendar", nullptr},
    {"reminders", nullptr},
    {"contacts", nullptr},
    {"location", nullptr},
    {"motion", nullptr},
    {"shell", registerShellMethods},
    {"desktopCapturer", nullptr},
    {"displayMedia", nullptr},
    {"webContents", registerWebContentsMethods},
    {"session", registerSessionMethods},
    {"nativeImage", nullptr},
    {"menu", registerMenuMethods},
    {"screen", nullptr},
    {"globalShortcut", registerGlobalShortcutMethods},
    {"tray", registerTrayMethods},
    {"app", registerAppMethods},
    {"image", nullptr},
    {"devToolsButton", nullptr},
    {"uiTesting", registerUiTestingMethods},
};

}  // namespace

// The span points into a constant array with static storage, so it stays valid for the whole run.
// It also holds the families without methods, so a caller must test registerMethods for null
// before calling it.
std::span<const NativeMethodFamily> nativeMethodFamilies() { return families; }

void registerBuiltInMethods(NativeMethodRegistry& registry) {
  // Table order is registration order. Should two families register the same method name, the
  // later family wins, because registerMethod overwrites the map entry.
  for (const auto& family : families) {
    // Without this test, an entry such as "clipboard" would call through a null pointer.
    if (family.registerMethods != nullptr) family.registerMethods(registry);
  }
}

// The call is made for its side effect alone: the first use of shared() creates the observer, and
// the returned value is not needed.
void startSharedThemeAndScreenObservers() {
  // Each observer is created here, before any family registers: it exists
  // with the registry. The screen observer comes with the screen family.
  ThemeObserver::shared();
}

}  // namespace tovel

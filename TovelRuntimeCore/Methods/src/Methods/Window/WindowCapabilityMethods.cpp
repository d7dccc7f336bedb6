// What the user may do with a window: resize, move, minimize, zoom and close
// it, give it keyboard focus or any input at all, capture it in a screen
// share, click through it, lose the pointer while typing in it, and find it
// in the Window menu. Each setter takes the window's "id" and one Boolean;
// "window.setResizable", "window.setMaximizable" and "window.isMaximizable"
// act on the window hosting the caller when "id" is "main" and no managed
// window has that identifier.
#include <cstdint>
#include <memory>
#include <string>

#include <boost/json/object.hpp>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Events/Cursor.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"

namespace tovel {
namespace window_capability_methods {

/// The managed window `id`, or null.
DynamicWindowHosting* managedWindow(const std::string& id) { return DynamicWindowManager::shared().hosting(id); }

// The result may be null for a window without a zoom button, so both users below test it before
// use.
std::shared_ptr<platform::StandardWindowButton> zoomButton(const platform::Window& window) {
  return window.standardWindowButton(platform::WindowButton::zoom);
}

// A managed window goes through the manager; the caller's host window has its style mask changed
// directly. The identifier decides which, through `takesHostMainWindow`.
boost::json::value setResizable(const boost::json::object* params, platform::Window* caller) {
  const auto [id, resizable] = windowparams::idAndBoolean(params, "resizable");
  if (!takesHostMainWindow(id)) {
    DynamicWindowManager::shared().setResizable(id, resizable);
    return windowparams::success();
  }
  const auto host = resolveHostMainWindow(caller, "setResizable");
  // No host window was found for the caller, so nothing changes and the answer says so with
  // `success(false)`.
  if (!host) return windowparams::success(false);
  pelmora::logger::info(pelmora::Log::Domains::app,
                        std::string("setResizable for main window: ") + (resizable ? "true" : "false"));
  // The current mask is the starting point, so the other style bits survive: with false, a mask of
  // A | resizable becomes A, and with true it stays as it was.
  const auto mask = host->styleMask();
  host->setStyleMask(resizable ? (mask | platform::WindowStyleMask::resizable)
                               : (mask & ~platform::WindowStyleMask::resizable));
  // Read back from the window instead of logging the computed mask, so the log shows what the
  // window holds after the change.
  pelmora::logger::info(pelmora::Log::Domains::app,
                        "styleMask after change: " + std::to_string(static_cast<std::uint64_t>(host->styleMask())));
  return windowparams::success();
}

// For the host window the capability is kept in one place, the enabled state of its zoom button,
// which `isMaximizable` reads back.
boost::json::value setMaximizable(const boost::json::object* params, platform::Window* caller) {
  const auto [id, maximizable] = windowparams::idAndBoolean(params, "maximizable");
  if (!takesHostMainWindow(id)) {
    DynamicWindowManager::shared().setMaximizable(id, maximizable);
    return windowparams::success();
  }
  const auto host = resolveHostMainWindow(caller, "setMaximizable");
  if (!host) return windowparams::success(false);
  // A host window without a zoom button is left unchanged and still answered with success.
  if (const auto button = zoomButton(*host)) button->setEnabled(maximizable);
  return windowparams::success();
}

// Chooses between manager and host window by the same test as the setter, so both speak about the
// same window for one identifier.
boost::json::value isMaximizable(const boost::json::object* params, platform::Window* caller) {
  const std::string id = windowparams::requiredId(params);
  // This value stands when the identifier means the host window but none can be resolved.
  bool maximizable = false;
  if (!takesHostMainWindow(id)) {
    maximizable = DynamicWindowManager::shared().isMaximizable(id);
  } else if (const auto host = resolveHostMainWindow(caller, "isMaximizable")) {
    // The same button the setter enables or disables; if the window has none it counts as not
    // maximizable.
    const auto button = zoomButton(*host);
    maximizable = button && button->isEnabled();
  }
  return boost::json::object{{"maximizable", maximizable}};
}

/// A getter answering {`key`: `read`(id)}.
template <bool (DynamicWindowManager::*read)(const std::string&) const>
boost::json::value managerFlag(const boost::json::object* params, std::string_view key) {
  // The manager method is a template argument, so a getter row gives just that method and the
  // answer's key. Whatever the manager says about an unknown identifier is passed on unchanged.
  const std::string id = windowparams::requiredId(params);
  return boost::json::object{{key, (DynamicWindowManager::shared().*read)(id)}};
}

// The array takes its length from its rows, so adding one needs no count. The rows that call
// `managedWindow` skip a missing window in setters and still answer success, so success does not
// prove that the window exists.
const WindowMethodRow rows[] = {
    {"window.setResizable", setResizable},
    {"window.isResizable",
     [](const boost::json::object* params, platform::Window*) {
       return managerFlag<&DynamicWindowManager::isResizable>(params, "resizable");
     }},
    {"window.setMovable",
     [](const boost::json::object* params, platform::Window*) -> boost::json::value {
       const auto [id, movable] = windowparams::idAndBoolean(params, "movable");
       if (auto* window = managedWindow(id)) {
         auto& manager = DynamicWindowManager::shared();
         // The request is stored first because `applyMovability` receives just the window, not the
         // wanted value. In the other order it would run before the new request was recorded.
         manager.setRequestedMovable(movable, *window);
         // A modal child stays put whatever is asked; the request holds
         // once it is no longer one.
         manager.applyMovability(*window);
       }
       return windowparams::success();
     }},
    {"window.isMovable",
     [](const boost::json::object* params, platform::Window*) -> boost::json::value {
       const auto* window = managedWindow(windowparams::requiredId(params));
       // Read from the platform window, so this is the state in force, not the request: a modal
       // child that was asked to be movable can still answer false.
       return boost::json::object{{"movable", window != nullptr && window->hostWindow().isMovable()}};
     }},
    {"window.setMinimizable",
     [](const boost::json::object* params, platform::Window*) -> boost::json::value {
       const auto [id, minimizable] = windowparams::idAndBoolean(params, "minimizable");
       // The identifier goes straight to the manager with no lookup here, as in the closable and
       // enabled setters.
       DynamicWindowManager::shared().setMinimizable(id, minimizable);
       return windowparams::success();
     }},
    {"window.isMinimizable",
     [](const boost::json::object* params, platform::Window*) {
       return managerFlag<&DynamicWindowManager::isMinimizable>(params, "minimizable");
     }},
    {"window.setMaximizable", setMaximizable},
    {"window.isMaximizable", isMaximizable},
    {"window.setClosable",
     [](const boost::json::object* params, platform::Window*) -> boost::json::value {
       const auto [id, closable] = windowparams::idAndBoolean(params, "closable");
       DynamicWindowManager::shared().setClosable(id, closable);
       return windowparams::success();
     }},
    {"window.isClosable",
     [](const boost::json::object* params, platform::Window*) {
       return managerFlag<&DynamicWindowManager::isClosable>(params, "closable");
     }},
    {"window.setFocusable",
     [](const boost::json::object* params, platform::Window*) -> boost::json::value {
       const auto [id, focusable] = windowparams::idAndBoolean(params, "focusable");
       // Recorded with the manager as an override for this window; "window.isFocusable" reads it
       // from there.
       if (auto* window = managedWindow(id)) DynamicWindowManager::shared().setFocusableOverride(focusable, *window);
       return windowparams::success();
     }},
    {"window.isFocusable",
     [](const boost::json::object* params, platform::Window*) -> boost::json::value {
       // The one getter of this table whose own fallback for a missing window is true; the movable
       // and menu getters fall back to false.
       const auto* window = managedWindow(windowparams::requiredId(params));
       // A window nobody holds could take focus as far as anyone knows.
       const bool focusable = window == nullptr || DynamicWindowManager::shared().isFocusableOverride(*window);
       return boost::json::object{{"focusable", focusable}};
     }},
    {"window.setEnabled",
     [](const boost::json::object* params, platform::Window*) -> boost::json::value {
       const auto [id, enable] = windowparams::idAndBoolean(params, "enable");
       // Switches the window's input as a whole, whereas "window.setIgnoreMouseEvents" concerns
       // mouse events alone.
       DynamicWindowManager::shared().setEnabled(id, enable);
       return windowparams::success();
     }},
    {"window.setContentProtection",
     [](const boost::json::object* params, platform::Window*) -> boost::json::value {
       const auto [id, enable] = windowparams::idAndBoolean(params, "enable");
       if (auto* window = managedWindow(id)) {
         // Unprotected is read-only: other applications may capture the
         // window but never draw into it.
         window->hostWindow().setSharingType(enable ? platform::WindowSharingType::none
                                                    : platform::WindowSharingType::readOnly);
       }
       return windowparams::success();
     }},
    {"window.setIgnoreMouseEvents",
     [](const boost::json::object* params, platform::Window*) -> boost::json::value {
       const auto [id, ignore] = windowparams::idAndBoolean(params, "ignore");
       // Set on the platform window directly, with nothing stored in the manager.
       if (auto* window = managedWindow(id)) window->hostWindow().setIgnoresMouseEvents(ignore);
       return windowparams::success();
     }},
    {"window.setAutoHideCursor",
     [](const boost::json::object* params, platform::Window*) -> boost::json::value {
       const auto [id, autoHide] = windowparams::idAndBoolean(params, "autoHide");
       if (auto* window = managedWindow(id)) {
         // The setting is stored per window, but the cursor is shared by all windows, hence the
         // extra step when it is switched off.
         DynamicWindowManager::shared().setAutoHideCursor(autoHide, *window);
         // Typing may already have hidden the cursor until the next mouse move. Switching the
         // setting off would not bring it back by itself, so the hiding is ended here at once.
         if (!autoHide) platform::Cursor::setHiddenUntilMouseMoves(false);
       }
       return windowparams::success();
     }},
    {"window.setExcludedFromShownWindowsMenu",
     [](const boost::json::object* params, platform::Window*) -> boost::json::value {
       const auto [id, exclude] = windowparams::idAndBoolean(params, "exclude");
       // The flag is kept by the platform window, and the getter below reads it from the same
       // place.
       if (auto* window = managedWindow(id)) window->hostWindow().setExcludedFromWindowsMenu(exclude);
       return windowparams::success();
     }},
    {"window.isExcludedFromShownWindowsMenu",
     [](const boost::json::object* params, platform::Window*) -> boost::json::value {
       const auto* window = managedWindow(windowparams::requiredId(params));
       // Note the key: the setter takes `exclude`, the getter answers `excluded`. A missing window
       // answers false.
       return boost::json::object{{"excluded", window != nullptr && window->hostWindow().isExcludedFromWindowsMenu()}};
     }},
};

}  // namespace window_capability_methods

// Passes the table to the shared row registration, which gives these rows the same calling form as
// the appearance methods.
void registerWindowCapabilityMethods(NativeMethodRegistry& registry) {
  registerWindowMethodRows(registry, window_capability_methods::rows);
}

}  // namespace tovel

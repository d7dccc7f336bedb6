#pragma once
// The "webContents." native methods: scripts in a window's web view, the
// messages the backend sends into its pages, its per-view settings and style
// sheets added to its document (see WebContentsMethodFrame.hpp for what they
// share). Each method is a class named after its wire name.

#include <memory>
#include <string>
#include <string_view>

#include "Platform/Concurrency/Async.hpp"

namespace platform {
class Window;
}

namespace tovel {

class NativeMethodRegistry;

/// A new key of an inserted style sheet: "tovel-css-" and a new random
/// UUID in upper case (46 characters).
std::string newStyleKey();
/// The page-world script that inserts the style sheet `css` under `key`
/// with the origin label `origin`, answering the key.
std::string insertCSSScript(std::string_view key, std::string_view origin, std::string_view css);
/// The page-world script that removes the element whose id is `key`.
std::string removeInsertedCSSScript(std::string_view key);

/// "webContents.executeJavaScript", "webContents.executeJavaScriptInIsolatedWorld"
/// and the two parity-autotest hooks.
void registerWebContentsScriptMethods(NativeMethodRegistry& registry);
/// "webContents.send", "sendToFrame", "setWindowOpenHandlerEnabled",
/// "setIgnoreMenuShortcuts", "setUserAgent", "getUserAgent".
void registerWebContentsMessagingMethods(NativeMethodRegistry& registry);
/// "webContents.insertCSS" and "webContents.removeInsertedCSS".
void registerWebContentsStyleMethods(NativeMethodRegistry& registry);
void registerWebContentsZoomMethods(NativeMethodRegistry& registry);
void registerWebContentsHistoryMethods(NativeMethodRegistry& registry);
/// The inspector's open, close and toggle (development builds), its state
/// and its title.
void registerWebContentsDevToolsMethods(NativeMethodRegistry& registry);

/// The View menu's developer-tools action on `window` (none: no window):
/// closes the web view's inspector when it is open, else shows it detached.
/// Acts in development and internal builds only. True when it opened or
/// closed the inspector; never throws (failures are logged). Main actor.
platform::Async<bool> webContentsToggleDevToolsFromViewMenu(std::shared_ptr<platform::Window> window);
/// "webContents.printToPDF".
void registerWebContentsPDFMethods(NativeMethodRegistry& registry);
/// "webContents.print" and "webContents.getPrintersAsync".
void registerWebContentsPrintMethods(NativeMethodRegistry& registry);
/// "webContents.capturePage".
void registerWebContentsCaptureMethods(NativeMethodRegistry& registry);
/// "webContents.savePage" (see WebContentsSavePage.hpp).
void registerWebContentsSaveMethods(NativeMethodRegistry& registry);
/// "webContents.showDefinitionForSelection", "performEditingCommand",
/// "adjustSelection", "copyImageAt", "insertText".
void registerWebContentsEditingMethods(NativeMethodRegistry& registry);
/// "webContents.startDrag".
void registerWebContentsDragMethods(NativeMethodRegistry& registry);
/// "webContents.sendInputEvent".
void registerWebContentsInputMethods(NativeMethodRegistry& registry);

/// Every method of the family.
void registerWebContentsMethods(NativeMethodRegistry& registry);

}  // namespace tovel

#pragma once
// The "window." family of native methods. Each method reads its parameters
// with the shared frame (WindowMethodFrame.hpp), calls one operation of the
// window manager or acts on the managed window, and answers a JSON object.

namespace tovel {

class NativeMethodRegistry;

/// Registers every "window." method.
void registerWindowMethods(NativeMethodRegistry& registry);

// Each group registers its own methods.
void registerWindowCreationMethods(NativeMethodRegistry& registry);  // "window.create", "window.loadURL"
void registerWindowShowingMethods(NativeMethodRegistry& registry);   // show, hide, requestClose, confirmClose
void registerWindowDragMethods(NativeMethodRegistry& registry);      // "window.setDragRegions", "window.startDrag"
void registerWindowToggleZoomMethod(NativeMethodRegistry& registry); // "window.toggleZoom"
void registerWindowStateMethods(NativeMethodRegistry& registry);      // minimize ... autotestEmitManualWindowEvents
void registerWindowCapabilityMethods(NativeMethodRegistry& registry); // setResizable ... setExcludedFromShownWindowsMenu
void registerWindowGeometryMethods(NativeMethodRegistry& registry);   // setSize ... getNormalBounds
void registerWindowTitleMethods(NativeMethodRegistry& registry);      // title, sheets, preview, web-view focus, colour, opacity
void registerWindowLevelMethods(NativeMethodRegistry& registry);      // always on top, workspaces, Mission Control, full-screen ability
void registerWindowFullScreenMethods(NativeMethodRegistry& registry); // full screen, simple full screen, kiosk
void registerWindowTabMethods(NativeMethodRegistry& registry);        // tabs, ordering, handles, showInactive ... unmaximize
void registerWindowAppearanceMethods(NativeMethodRegistry& registry); // vibrancy ... flashFrame, setProgressBar

}  // namespace tovel

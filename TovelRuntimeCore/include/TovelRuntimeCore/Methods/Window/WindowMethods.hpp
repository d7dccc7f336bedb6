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
void registerWindowProgressBarMethod(NativeMethodRegistry& registry); // "window.setProgressBar"

}  // namespace tovel

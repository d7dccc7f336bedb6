#pragma once
// The "app." family of native methods: the application-level services of
// the running app: the quit handshake, exit and relaunch (AppQuitMethods.hpp)
// and the URL scheme handlers and recent documents
// (AppProtocolHandlerMethods.hpp), the About panel, the character palette,
// secure keyboard entry, login items and haptics (AppPanelMethods.hpp), on
// the frame every app method shares (AppMethodFrame.hpp).

namespace tovel {

class NativeMethodRegistry;

/// Registers the "app." methods.
void registerAppMethods(NativeMethodRegistry& registry);

}  // namespace tovel

#pragma once
// The "app." family of native methods: the application-level services of
// the running app. Built so far: the quit handshake (AppQuitMethods.hpp),
// on the frame every app method shares (AppMethodFrame.hpp).

namespace tovel {

class NativeMethodRegistry;

/// Registers the "app." methods.
void registerAppMethods(NativeMethodRegistry& registry);

}  // namespace tovel

#pragma once
// Puts the rooms of the runtime core together: each lower room declares what
// it needs from above as an interface of its own, and this installs the
// implementations, once per process, before anything runs:
//   - the backend client's sink (TovelRuntimeCore/Backend/TovelStdioClientSink.hpp):
//     the methods' routes (TovelRuntimeCore/Methods/BackendRoutes.hpp): page
//     lines go to the web-view bridge, native calls to the shared registry,
//     and the safe-storage calls to their worker;
//   - the native-method registry's catalog (TovelRuntimeCore/IPC/NativeMethodRegistry.hpp):
//     the family table of NativeMethodRegistryFamilies.hpp;
//   - the web views' directory of the backend's windows
//     (TovelRuntimeCore/WebView/WebViewWindowDirectory.hpp): the window manager.
//
// The runtime's entry and the app delegate call it; so do test programs and
// benchmarks that link the whole core (testing/TovelTesting/RuntimeCoreAssembly.cpp).

namespace tovel {

/// Installs the implementations above; later calls do nothing. Safe from any
/// thread.
void assembleRuntimeCore();

}  // namespace tovel

#pragma once
// The backend client's sink (`TovelStdioClientSink`): the backend's lines for
// pages reach them through the shared web-view bridge, its native calls the
// process's registry of native methods, and its safe-storage calls the
// safe-storage worker without waiting for the main thread. The runtime's
// assembly installs it once per process, before the backend starts; so does
// the methods' own test program, whose registry holds only the families its
// tests register.

namespace tovel {

/// Installs the routes as the backend client's sink; later calls do nothing.
void installBackendRoutes();

}  // namespace tovel

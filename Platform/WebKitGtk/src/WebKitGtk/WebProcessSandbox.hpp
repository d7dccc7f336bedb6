#pragma once
// WebKitGTK's sandbox for the web content processes: WebKit starts each of
// them under bubblewrap, in namespaces of its own (mount, pid, network, IPC,
// host name) where it sees only the system's libraries and data, the display
// and the folders it is given, with its session bus behind xdg-dbus-proxy.
//
// Whether bubblewrap can start here is tried once per engine (a process has
// one), at its first context: the bubblewrap WebKit runs is run with the
// namespaces WebKit asks for, within a time limit. A missing bubblewrap or
// proxy, a refused namespace (no user namespaces for this user, a container
// without the rights), a failure or a run past the limit is logged once,
// with the reason, and every context then runs its web processes
// unsandboxed, as the engine would otherwise end this process at its first
// web process.
//
// A sandboxed context is given the web-process extension's folder, read-
// only, and nothing else of the user's files: pages come through the URL
// schemes, the network and file URLs, all of which the network process
// (outside the sandbox) reads for the web process.
//
// Main thread only. Private to the WebKitGTK engine and its tests.

#include <sys/types.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform::webkitgtk {

/// The programs the sandbox runs.
struct WebProcessSandboxSettings {
  /// The paths WebKitGTK runs them from (those it was built with).
  std::filesystem::path bubblewrap = "/usr/bin/bwrap";
  std::filesystem::path dbusProxy = "/usr/bin/xdg-dbus-proxy";
  /// How long the trial run of bubblewrap may take.
  std::chrono::milliseconds trialLimit = std::chrono::seconds(10);
};

/// Why bubblewrap cannot start a web content process here, from a trial
/// run; nothing when it can.
std::optional<std::string> webProcessSandboxUnavailableReason(const WebProcessSandboxSettings& settings);

class WebProcessSandbox {
 public:
  explicit WebProcessSandbox(WebProcessSandboxSettings settings = {});

  /// Sandboxes the web processes of `context`, which has started none yet,
  /// and gives it `extensionsDirectory` read-only; leaves it as it is when
  /// the sandbox cannot start here.
  void apply(WebKitWebContext* context, const std::filesystem::path& extensionsDirectory);

  /// Whether contexts get the sandbox; tried (and logged) at the first call.
  bool isAvailable();

 private:
  WebProcessSandboxSettings settings_;
  std::optional<bool> available_;
};

/// The pid this process knows the process by that is `pid` in the pid
/// namespace whose inode is `pidNamespace` (a sandboxed process knows
/// itself by the pid of its own namespace); 0 when there is no such process.
/// A process of this process's namespace (or namespace 0) keeps its pid.
pid_t visibleProcessIdentifier(pid_t pid, std::uint64_t pidNamespace);

}  // namespace platform::webkitgtk

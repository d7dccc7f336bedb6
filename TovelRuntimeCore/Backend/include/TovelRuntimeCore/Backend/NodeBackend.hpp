#pragma once
// The app's Node backend: the managed Node runtime (where it lies, which
// version, installing it), the backend's command line and its environment.
// `NodeBackend` holds no state; everything it knows lives in the file system,
// the process environment and the runtime core's resource bundle, and is read
// afresh on every use.
//
// The managed runtime is one folder shared by every app of the user, in the
// main application's support folder:
//   <Application Support>/<main app id>/node/runtime/node-v<version>-<platform>/bin/node
// where <platform> is "linux-" and Node's name for the processor ("x64",
// "arm64"). Only the main application installs it, from the archive
// "node/node-v<version>-<platform>.tar.gz" of the runtime core's resource
// bundle, whose version the bundle's "node/.nvmrc" holds (the bare version,
// "22.12.0"); every other app runs the backend with the runtime it finds.

#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Backend/SupportProcess.hpp"

namespace tovel {

class NodeBackend : public SupportProcess {
 public:
  NodeBackend() = delete;

  // --- The managed Node runtime -------------------------------------------

  /// Makes the runtime present. The main application installs it from the
  /// resource archive when nothing is installed, when the installed version's
  /// executable is missing, or when the installed version differs from the
  /// resource version (in either direction), then removes every other
  /// version. Any other app only checks that the executable is there and
  /// throws "Please run Tovel first to complete setup." otherwise. Throws
  /// "Node tarball not found in the bundle" without an archive, and the
  /// errors of creating the runtime directory and of unpacking.
  static platform::Async<void> installNode();

  /// The main application's "node" folder: the runtime directory's parent,
  /// where the backend's pid files lie.
  static std::filesystem::path supportDirectory();
  /// The "runtime" folder of `supportDirectory()`.
  static std::filesystem::path nodeRuntimeDirectory();

  /// The node executable of `nodeVersion()`.
  static std::filesystem::path nodeBinaryURL();
  /// The installed version when there is one, else the resource version.
  /// Stops the process when neither exists ("Cannot find .nvmrc file and no
  /// Node.js installed in Application Support") or the version file is not
  /// UTF-8 ("Cannot read .nvmrc file").
  static std::string nodeVersion();
  /// The newest version installed in the runtime directory; of equal
  /// versions the one listed first.
  static std::optional<std::string> installedNodeVersion();
  /// The trimmed content of the resource bundle's "node/.nvmrc"; absent when
  /// the file is missing or not UTF-8. An empty file gives "".
  static std::optional<std::string> resourceNodeVersion();
  /// The resource bundle's archive for the resource version, when it has one.
  static std::optional<std::filesystem::path> resourceNodeArchiveURL();
  /// Removes every version directory of the runtime directory except that of
  /// `exceptVersion` (all of them without one). Failures are logged at debug
  /// level and skipped; entries of other names stay.
  static void cleanupOtherNodeVersions(const std::optional<std::string>& exceptVersion);

  /// Orders version texts numerically: the pieces between "." that read as
  /// decimal integers (optional sign) are compared in order, a missing one
  /// counting as 0; other pieces are ignored ("v22" in "v22.12.0").
  static std::strong_ordering compareNodeVersions(std::string_view left, std::string_view right);
  /// The version a runtime-directory entry holds: the text between "node-v"
  /// and the first "-linux-"; absent for other names.
  static std::optional<std::string> installedVersion(std::string_view entryName);
  /// "node-v" + version + "-" + `nodePlatform()`.
  static std::string versionDirectoryName(std::string_view version);
  /// Node's name for this machine's processor, from `uname`: "x64" for
  /// x86_64, "arm64" for aarch64, otherwise the machine name as reported.
  static std::string nodeArchitecture();
  static std::string nodeArchitecture(std::string_view machine);
  /// "linux-" + `nodeArchitecture()`.
  static std::string nodePlatform();

  // --- The backend's command line -----------------------------------------

  /// The arguments after the node executable: "--title=<title>", then
  /// "--disable-sigusr1" when hardened, the entry point's path and "start".
  /// Nothing is quoted or escaped.
  static std::vector<std::string> backendProcessArguments(std::string_view backendProcessTitle,
                                                          std::string_view entryPointPath,
                                                          bool hardenNodeInspector);

  // --- The backend's environment ------------------------------------------

  /// The backend's whole environment except "PATH": the build, the system,
  /// the user's locale and folders, the app's kind and folders, the logging
  /// level, the transport, the service settings (main application only), and
  /// from this process's own environment only "TOVEL_LOG", "TOVEL_IPC_TRACE"
  /// and the non-empty "TOVEL_AUTOTEST_*" variables. Logs "Setting NODE_ENV
  /// for backend" on every read. Stops the process when the build flavor,
  /// the runtime version or the app identity is unset.
  static std::map<std::string, std::string> environment();
  /// Whether an app bundle at `bundlePath` counts as installed: its path
  /// contains "/Applications/" or ".app/".
  static bool isPackaged(std::string_view bundlePath);

  // --- Launching and supervising the backend ------------------------------

  /// The identifier the backend is supervised under.
  static constexpr std::string_view supervisionIdentifier = "nodeBackend";
  /// In `supportDirectory()`: the pid file of a backend that may have been
  /// left running, read (and its process killed when it is this app's
  /// backend) before every start ...
  static constexpr std::string_view stalePidFileName = "backend.pid";
  /// ... and the backend's own pid file, deleted after every exit. The
  /// runtime writes neither.
  static constexpr std::string_view backendPidFileName = "tovel-backend.pid";

  /// Starts the app's backend, unless there is no entry point or no runtime
  /// root. Returns at once; a task off the main actor prepares git, reads the
  /// app's manifest, refuses to start a backend for an app that needs a newer
  /// host (showing `showHostVersionAlert`), and hands over to
  /// `launchSupervisedBackend`. Call it on the main actor.
  static void launch();

  /// The backend package's command-line script: "@tovel/core/cli/tovel.js",
  /// then ".ts", in the SDK folder; then "tovel-core/cli/tovel.js", then
  /// ".ts", beside the runtime root (the development layout). Searched and
  /// logged on every read.
  static std::optional<std::filesystem::path> entryPointUrl();

  /// Tells the user that the app needs Tovel `requiredVersion` or later and
  /// ends the application: "Update Tovel" opens the main application's
  /// update deep link and terminates half a second later, "Quit" terminates
  /// at once. Main actor.
  static platform::Async<void> showHostVersionAlert(std::optional<std::string> appName,
                                                    std::string requiredVersion);

  /// Starts asking the node executable whether it takes "--disable-sigusr1"
  /// (builds other than development pass it when it does), unless that is
  /// known or being asked already; every start of the backend awaits the
  /// same answer. Returns at once. The launch calls it first, so the probe
  /// runs while git is prepared and the manifest is read.
  static void startInspectorHardeningProbe();

  /// Supervises the backend under `supervisionIdentifier`: node on
  /// `entryPointUrl` in `runtimeRoot`, restarted when it fails, its standard
  /// output fed to the backend client and the backend log, its standard
  /// input connected to the client. Returns once registered.
  static void launchSupervisedBackend(const std::filesystem::path& runtimeRoot,
                                      const std::filesystem::path& entryPointUrl,
                                      std::optional<std::string> appName,
                                      std::optional<std::string> gitBinDirectory);

  /// Ends the backend for the end of the process: no restart from now on,
  /// its standard input closed (a backend ends at the end of its input), up
  /// to `grace` for it to exit, then SIGKILL. Answers whether no backend is
  /// left running. Blocks the calling thread for at most `grace` (plus a
  /// moment for the kill); any thread.
  static bool stopForProcessEnd(std::chrono::milliseconds grace);

  /// The pid of the backend process the supervision started last, while it
  /// runs (launched and not yet reaped, so the pid cannot have been reused);
  /// absent before the first launch and between a backend's end and the
  /// next start. Any thread.
  static std::optional<std::int32_t> supervisedProcessIdentifier();

  /// The backend kept crashing at start: tells the user and ends the
  /// application. Main actor.
  static platform::Async<void> presentBackendCrashLoopAlert(std::optional<std::string> appName);
};

}  // namespace tovel

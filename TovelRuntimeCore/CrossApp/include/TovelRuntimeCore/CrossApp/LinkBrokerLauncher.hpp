#pragma once
// Runs the session broker as a per-user systemd service of the main
// application, and makes sure the running copy is the current one.
//
//   co_await LinkBrokerLauncher::LaunchCoordinator::shared()->ensureRunning();
//
// An attempt copies the broker's executable out of the main application's
// bundle ("Contents/Resources/LinkBroker") into the user's application
// support folder (<identity>/link-broker/LinkBroker, mode 0755), writes the
// service's unit file ($XDG_CONFIG_HOME/systemd/user/<label>.service, the
// label being `brokerServiceName()`), then asks the user's service manager
// through `systemctl --user` (found on the search path): a service that is
// not active is enabled and started; an active one is stopped, awaited and
// started again when its executable or unit file has just changed (or a
// reload an earlier attempt began is still pending); otherwise it is left
// alone. A file is written only when its bytes differ, so an unchanged
// installation costs one "is-active".
//
// A reload is recorded as pending in a marker file beside the installed
// executable before either file changes, and the marker is removed once the
// service has been started from the new files: an attempt that fails half way
// leaves the marker, and the next attempt reloads although both files already
// match.
//
// Each systemctl run may take 4 seconds; one still running then is sent
// SIGTERM, and SIGKILL one second later. Failures of the launcher are
// `NativeMethodError::executionFailed`; file-system errors and a systemctl
// that cannot be started are thrown as the platform reports them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace tovel {

class LinkBrokerLauncher {
 public:
  LinkBrokerLauncher() = delete;

  /// Serialises the attempts of this process: a request while an attempt
  /// runs joins it and receives its outcome; a request after it ends starts a
  /// new one.
  class LaunchCoordinator : public platform::Actor {
   public:
    /// The process's coordinator, made on first use.
    static const std::shared_ptr<LaunchCoordinator>& shared();

    /// Runs an attempt (or joins the one running) and returns or rethrows
    /// its outcome.
    platform::Async<void> ensureRunning();

    /// How many `ensureRunning` calls have not returned yet.
    std::size_t pendingRequestCount() const;

   private:
    std::optional<platform::Task<void>> inFlight_;
    std::atomic<std::size_t> pendingRequests_{0};
  };

  /// The outcome of preparing the files.
  struct PreparedAgent {
    std::filesystem::path unitPath;
    /// The executable was copied in this attempt.
    bool executableUpdated = false;
    /// The unit file was written in this attempt.
    bool unitUpdated = false;
    /// A reload begun earlier has not finished (the marker was there).
    bool reloadPending = false;
  };

  /// The folders and files an attempt works with.
  struct Paths {
    std::filesystem::path sourceExecutable;
    std::filesystem::path installDirectory;
    std::filesystem::path installedExecutable;
    std::filesystem::path reloadPendingMarker;
    std::filesystem::path unitFile;
    std::string label;
    /// The unit's name for systemctl: the label followed by ".service".
    std::string unitName;
  };
  /// From the main application's identity, its bundle and the user's folders.
  static Paths paths();
  /// Where the broker runs from: the installed copy of its executable
  /// (`paths().installedExecutable`), which needs no bundle to be found. A
  /// client of the broker takes only a listener that runs this file.
  static std::filesystem::path installedExecutable();

  /// One whole attempt; the file work runs on the blocking pool.
  static platform::Async<void> ensureRunningSerially();

  /// Copies the executable when it differs, removes its quarantine
  /// attribute, and writes the unit file when its bytes differ.
  static PreparedAgent prepareLaunchAgent();

  /// Runs systemctl with `arguments`; returns 0, or the exit status when
  /// `allowsNonzeroExit` and it exited. Throws `executionFailed` for another
  /// end or a run longer than 4 seconds.
  static platform::Async<std::int32_t> runSystemctl(std::vector<std::string> arguments, bool allowsNonzeroExit);
  /// Whether the service is active ("is-active" exits with 0).
  static platform::Async<bool> isLaunchAgentLoaded(const std::string& unitName);
  /// Polls "is-active" up to 20 times, 0.1 s apart, until the service is no
  /// longer active.
  static platform::Async<void> waitForLaunchAgentUnload(const std::string& unitName);
  /// Enables and starts the service; a failure with the service active
  /// afterwards counts as success, and one with it inactive is retried once
  /// after a "disable --now".
  static platform::Async<void> bootstrapLaunchAgent(const std::string& unitName);

  /// Whether `to` is missing or differs from `from` in size or contents.
  static bool needsCopy(const std::filesystem::path& from, const std::filesystem::path& to);
  /// Removes the "user.com.apple.quarantine" attribute; its absence is no
  /// error. Throws a POSIX `platform::Error` otherwise.
  static void removeQuarantine(const std::filesystem::path& path);

  /// The unit file's bytes for `label` and the installed executable.
  static std::string unitFileContents(const std::string& label, const std::filesystem::path& executable);
  /// `path` as the executable of a unit file's command line: one
  /// double-quoted word whose escapes the service manager reads back as the
  /// same bytes ("\\", "\"", "%%", "\xHH" for control characters and bytes
  /// outside UTF-8; "$" stands as it is in the executable). The manager still
  /// refuses to run an executable whose path holds a quote, a backslash or a
  /// control character: starting the service then fails.
  static std::string quotedCommandWord(const std::string& path);
};

}  // namespace tovel

#pragma once
// Keeps a running app in step with its development build: the "build" folder
// of the app's runtime files is watched, and when the bytes of a watched file
// (".js", ".html", ".css", ".json", not ending in "~") really change, the
// app's pages are reloaded (a front-end change) or the Node backend is killed
// so that the backend host's supervision starts it again with the new code,
// and the pages are reloaded after it (a back-end change: a ".js" file below
// "/build/main/").
//
// While the backend restarts, the web-host windows are ordered out; once the
// backend has reconnected (or 5 s passed) the old windows come back, unless
// the restarted backend made windows of its own, in which case the old ones
// are closed. A restart is attempted at most once per 2 s.
//
// The backend is found through the backend host: the reloader signals the
// process its supervision started last, never a pid of 1 or less and never
// this process, and nothing it does blocks the main thread.
//
// Every wait (the watcher's debounce, the reconnection time-out, the pause
// before the windows are handled) runs on the injectable clock.
//
// Main actor only.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PelmoraMacOSUtils/FileSystem/FileSystemWatcher.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Values/Date.hpp"

namespace platform {
class Window;
}  // namespace platform

namespace tovel {

class WebViewWindow;

class TemplateBuildReloader : public std::enable_shared_from_this<TemplateBuildReloader> {
 public:
  /// Why `start()` could not watch. Carries no message of its own.
  class ReloaderError : public std::exception {
   public:
    enum class Case { buildDirectoryMissing };

    explicit ReloaderError(Case value) noexcept : case_(value) {}
    Case caseValue() const noexcept { return case_; }
    const char* what() const noexcept override;
    friend bool operator==(const ReloaderError& a, const ReloaderError& b) noexcept { return a.case_ == b.case_; }

   private:
    Case case_;
  };

  /// Where the pid of the backend to restart comes from; absent when no
  /// backend runs.
  using BackendProcessIdentifier = std::function<std::optional<std::int32_t>()>;

  /// The one instance, made on first use; it lives as long as the process.
  static TemplateBuildReloader& shared();

  /// Stops what an earlier start began, hashes the watched files of the
  /// build folder and watches it. Throws `ReloaderError` without a build
  /// folder and the watcher's `FileSystem::Watcher::Error` when it cannot
  /// be made (the hashes then stay, nothing is watched).
  platform::Async<void> start();
  /// Stops watching and forgets the hashes and the last restart's time.
  void stop();

  /// The folder to watch: "build" in the debug root, else in the bundled
  /// root, whichever exists first. Throws `ReloaderError`.
  static std::string buildDirectory();

  /// A path of a file the reloader looks at.
  static bool isWatchedPath(std::string_view path);
  /// A watched path of back-end code (a ".js" file below "/build/main/").
  static bool isBackendPath(std::string_view path);
  /// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
  static std::string digestText(std::string_view bytes);

  /// Sends SIGKILL to `pid` when it is still the backend `backendProcess`
  /// names. A pid of 1 or less, or this process's own, is refused (logged)
  /// without a signal. True only when the signal was sent.
  static bool sendKillSignal(std::int32_t pid, const BackendProcessIdentifier& backendProcess);

  // ---- state, read by tests
  bool isWatching() const { return watcher_ != nullptr; }
  const std::map<std::string, std::string>& fileContentHashes() const { return fileContentHashes_; }
  const std::vector<std::shared_ptr<platform::Window>>& hiddenWindows() const { return hiddenWindows_; }
  bool wasAppActiveBeforeHiding() const { return wasAppActiveBeforeHiding_; }
  /// How many batches were fully handled since the last start.
  std::size_t handledBatches() const { return handledBatches_; }

  /// Replaces where the backend's pid comes from (the backend host's
  /// supervision); an empty one restores it.
  static void setBackendProcessIdentifierForTesting(BackendProcessIdentifier source);
  /// Stops and forgets everything, the hidden windows too.
  void resetForTesting();

  TemplateBuildReloader() = default;
  TemplateBuildReloader(const TemplateBuildReloader&) = delete;
  TemplateBuildReloader& operator=(const TemplateBuildReloader&) = delete;

 private:
  platform::Async<void> initializeFileContentHashes(std::string directory);
  /// Handles the watcher's batches one at a time until it ends or the task
  /// is cancelled; holds the reloader only while it handles a batch.
  static platform::Async<void> processEvents(std::shared_ptr<pelmora::FileSystem::Watcher> watcher,
                                             std::weak_ptr<TemplateBuildReloader> reloader);
  platform::Async<void> handleBatch(std::vector<pelmora::FileSystem::Watcher::Event> batch);
  bool hasContentChanged(const pelmora::FileSystem::Watcher::Event& event);
  void hideAllWindows();
  void showAllWindows();
  platform::Async<bool> restartNodeBackend();
  platform::Async<void> waitForBackendRestart();
  platform::Async<void> handleWindowsAfterBackendRestart();
  platform::Async<void> reloadTemplateWindows();
  platform::Async<void> reloadTemplateWindow(std::shared_ptr<WebViewWindow> window);

  std::shared_ptr<pelmora::FileSystem::Watcher> watcher_;
  std::optional<platform::Task<void>> monitorTask_;
  std::optional<platform::Date> lastBackendRestartTime_;
  std::vector<std::shared_ptr<platform::Window>> hiddenWindows_;
  bool wasAppActiveBeforeHiding_ = false;
  std::map<std::string, std::string> fileContentHashes_;
  std::size_t handledBatches_ = 0;
};

}  // namespace tovel

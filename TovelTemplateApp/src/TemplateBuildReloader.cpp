/*
 * Watches the build folder and, when the content of a watched file really differs, reloads the
 * template web views, after restarting the Node backend if its scripts changed. start() records
 * digests of the present files and then launches a monitor task that passes batches one at a time
 * to handleBatch. For a backend change, that method hides the windows, kills the process, waits
 * for a reconnection and then either shows the old windows again or closes them. The digests,
 * hidden windows and activation flag are shared between these steps, so their order matters.
 */
#include "TovelTemplateApp/TemplateBuildReloader.hpp"

#include <sys/pidfd.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <system_error>
#include <utility>

#include "PelmoraFoundation/Numbers/DataDigests.hpp"
#include "PelmoraLog/Error/AnyError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/IO/FileDescriptor.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Notifications/OperationQueue.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"
#include "TovelRuntimeCore/Backend/BackendNotifications.hpp"
#include "TovelRuntimeCore/Backend/NodeBackend.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelRuntimeCore/Windows/WebViewWindow.hpp"
#include "TovelRuntimeCore/Windows/WindowWebHost.hpp"

namespace tovel {

namespace buildreloader {
namespace {

namespace fs = std::filesystem;
using pelmora::FileSystem::Watcher;

// Measured from the previous attempt, and the comparison is strict: a change 1.5 seconds later is
// throttled, one exactly 2.0 seconds later is not.
constexpr double restartThrottleSeconds = 2.0;
// The time-out and the settle delay run independently. A connection at 1000 ms ends the wait at
// about 1200 ms, but one at 4900 ms would settle at 5100 ms, so the time-out ends that wait first,
// at 5000 ms.
constexpr auto reconnectTimeout = std::chrono::milliseconds(5000);
constexpr auto reconnectSettleDelay = std::chrono::milliseconds(200);
constexpr auto windowHandlingDelay = std::chrono::milliseconds(500);
constexpr double watcherDebounceSeconds = 0.5;
// The slashes on both sides make it match a folder, not a prefix: "/app/build/main/index.js"
// contains it, "/app/build/main.js" does not.
constexpr const char* backendFolderMarker = "/build/main/";
// Relative to the runtime root. It serves as a hint in the log when no process is found and plays
// no part in finding one.
constexpr const char* backendEntryPath = "build/main/index.js";

/// Records below error level are never submitted on their own.
const pelmora::logger::Options quiet{.submit = false};

// The length test must come first: for "a" and ".js" the subtraction 1 - 3 would wrap around to a
// huge offset, and compare would throw.
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string flag(bool value) { return value ? "true" : "false"; }

// Guards sourceOverride(), which has to be read and written under this lock.
std::mutex& sourceMutex() {
  static std::mutex mutex;
  return mutex;
}

TemplateBuildReloader::BackendProcessIdentifier& sourceOverride() {
  static TemplateBuildReloader::BackendProcessIdentifier source;
  return source;
}

std::optional<std::int32_t> currentBackendProcessIdentifier() {
  // Copied under the lock and called outside it, so a source that takes its time or replaces
  // itself cannot block on the mutex. An empty source means the supervised process of NodeBackend.
  TemplateBuildReloader::BackendProcessIdentifier source;
  {
    std::lock_guard lock(sourceMutex());
    source = sourceOverride();
  }
  if (source) return source();
  return NodeBackend::supervisedProcessIdentifier();
}

/// The whole content of `path`; absent when it is no regular file or cannot
/// be read.
std::optional<platform::Data> readWholeFile(const std::string& path) {
  std::error_code error;
  // The error_code form reports a vanished file as "not regular" instead of throwing. The catch
  // below covers a file that disappears or becomes unreadable between this test and the read.
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  try {
    return platform::FileManager::contentsOfFile(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Empty for a window that is no WebHost. The result is used for log records, not for finding
// windows.
std::string identifierOf(const platform::Window& window) {
  if (const auto* host = dynamic_cast<const WebHost*>(&window)) return host->id().rawValue();
  return std::string();
}

/// The application's windows that host a web view, in its order.
std::vector<std::shared_ptr<platform::Window>> webHostWindows() {
  std::vector<std::shared_ptr<platform::Window>> result;
  auto application = platform::Application::shared();
  // Without an application object there are no windows, and callers get an empty list rather than
  // an error.
  if (!application) return result;
  for (const auto& window : application->windows()) {
    if (dynamic_cast<WebHost*>(window.get()) != nullptr) result.push_back(window);
  }
  return result;
}

bool applicationIsActive() {
  auto application = platform::Application::shared();
  return application && application->isActive();
}

/// One reconnection wait, shared by its time-out, observer and resume step.
struct WaitState {
  std::optional<platform::NotificationObserverToken> observer;
  bool resumed = false;
  std::optional<platform::CheckedContinuation<void>> continuation;

  void resume() {
    if (resumed) return;
    // Set before anything else happens, because a checked continuation must be resumed exactly
    // once.
    resumed = true;
    // The observer goes as soon as the wait is over, so later connections of the backend do not
    // reach a finished wait.
    if (observer) {
      platform::NotificationCenter::defaultCenter()->removeObserver(*observer);
      observer.reset();
    }
    if (continuation) continuation->resume();
  }
};

platform::TaskOptions onMainActor(const char* name) {
  return platform::TaskOptions().withIsolation(platform::MainActor::shared()).withName(name);
}

}  // namespace
}  // namespace buildreloader

using namespace buildreloader;

const char* TemplateBuildReloader::ReloaderError::what() const noexcept { return "buildDirectoryMissing"; }

// The instance lives in a shared_ptr because start() calls weak_from_this(), which needs an owning
// one. The pointer is not deleted, so no destructor runs at exit.
TemplateBuildReloader& TemplateBuildReloader::shared() {
  // Held strongly here for the life of the process; the monitor task holds
  // it only weakly.
  static auto* instance = new std::shared_ptr<TemplateBuildReloader>(std::make_shared<TemplateBuildReloader>());
  return **instance;
}

// An empty function removes the override and brings back the NodeBackend lookup.
void TemplateBuildReloader::setBackendProcessIdentifierForTesting(BackendProcessIdentifier source) {
  std::lock_guard lock(sourceMutex());
  sourceOverride() = std::move(source);
}

// stop() leaves the hidden windows alone, so the list is emptied here. They are released without
// being shown or closed.
void TemplateBuildReloader::resetForTesting() {
  stop();
  hiddenWindows_.clear();
}

// Matches by ending and by exact case: "app.js" counts, "app.js.map" and "APP.JS" do not. Both the
// first scan and the event filter use this test, so they agree on which files are tracked.
bool TemplateBuildReloader::isWatchedPath(std::string_view path) {
  if (endsWith(path, "~")) return false;
  return endsWith(path, ".js") || endsWith(path, ".html") || endsWith(path, ".css") || endsWith(path, ".json");
}

// Needs both the folder and the ending: a .json file under build/main does not restart the
// backend, though it still reloads the windows.
bool TemplateBuildReloader::isBackendPath(std::string_view path) {
  return path.find(backendFolderMarker) != std::string_view::npos && endsWith(path, ".js");
}

std::string TemplateBuildReloader::digestText(std::string_view bytes) {
  return pelmora::sha256(platform::Data(bytes.data(), bytes.size()));
}

// ------------------------------------------------------------------ start and stop

void TemplateBuildReloader::stop() {
  // The monitor is cancelled before its handle is dropped. Its wait for the next batch then throws
  // a CancellationError, which processEvents takes as its end.
  if (monitorTask_) monitorTask_->cancel();
  monitorTask_.reset();
  watcher_.reset();
  // Forgetting the time means that the first restart after a new start is not throttled.
  lastBackendRestartTime_.reset();
  wasAppActiveBeforeHiding_ = false;
  fileContentHashes_.clear();
}

// The debug root wins over the bundled one, and a root whose "build" folder is missing is passed
// over. If neither has one, the exception reaches the caller of start().
std::string TemplateBuildReloader::buildDirectory() {
  std::error_code error;
  if (auto debug = TovelAppPaths::debugRoot()) {
    const fs::path folder = *debug / "build";
    if (fs::exists(folder, error)) return folder.string();
  }
  if (auto bundled = TovelAppPaths::bundledRoot()) {
    const fs::path folder = *bundled / "build";
    if (fs::exists(folder, error)) return folder.string();
  }
  throw ReloaderError(ReloaderError::Case::buildDirectoryMissing);
}

platform::Async<void> TemplateBuildReloader::start() {
  platform::MainActor::assertIsolated();
  // Stopping first keeps a second start from leaving two monitors running. It also means that a
  // missing build folder leaves the reloader stopped rather than watching the old one.
  stop();
  handledBatches_ = 0;
  const std::string folder = buildDirectory();
  // The digests must be there before batches are handled: a file without a stored digest counts as
  // changed, so the first harmless touch of a backend script would restart the backend.
  co_await initializeFileContentHashes(folder);

  auto watcher = pelmora::FileSystem::events(Watcher::Flags::files, std::nullopt,
                                             Watcher::Interval::debounce(watcherDebounceSeconds), std::nullopt,
                                             [&folder] { return std::vector{platform::URL::fileURLWithPath(folder, true)}; });
  watcher_ = watcher;
  // The task captures the watcher strongly and the reloader weakly, so an idle monitor does not
  // keep the reloader alive.
  std::weak_ptr<TemplateBuildReloader> weak = weak_from_this();
  monitorTask_.emplace(
      [watcher, weak]() -> platform::Async<void> {
        auto run = processEvents(watcher, weak);
        co_await std::move(run);
      },
      platform::TaskOptions()
          .withIsolation(platform::MainActor::shared())
          .withPriority(platform::TaskPriority::utility)
          .withName("build watcher"));

  const std::size_t tracked = fileContentHashes_.size();
  pelmora::logger::info(Log::Domains::app, "Build watcher started",
                        {.submit = false, .event = [&](Log::MessageEvent& event) {
                           event.metadata["path"] = folder;
                           event.metadata["trackedFiles"] = static_cast<std::int64_t>(tracked);
                         }});
}

platform::Async<void> TemplateBuildReloader::initializeFileContentHashes(std::string directory) {
  std::int64_t stored = 0;
  std::error_code error;
  // Errors are returned in `error` rather than thrown. If the walk fails partway, the loop ends
  // and the digests gathered so far are kept.
  fs::recursive_directory_iterator entries(directory, fs::directory_options::skip_permission_denied, error);
  const fs::recursive_directory_iterator end;
  while (!error && entries != end) {
    const fs::path entry = entries->path();
    const std::string name = entry.filename().string();
    // A separate code for the type query, so that one unreadable entry does not end the loop,
    // which tests `error`.
    std::error_code typeError;
    const bool isDirectory = entries->is_directory(typeError);
    if (!name.empty() && name.front() == '.') {
      // Hidden files are skipped, and so is everything in a hidden folder.
      if (isDirectory) entries.disable_recursion_pending();
    } else if (!isDirectory && isWatchedPath(entry.string())) {
      // An unreadable file gets no entry, and its first later event is therefore treated as a
      // change.
      if (auto content = readWholeFile(entry.string())) {
        fileContentHashes_[entry.string()] = digestText(content->asStringView());
        ++stored;
      }
    }
    // Advances the walk; it must run for skipped entries too, or the loop would stay on the same
    // one.
    entries.increment(error);
  }
  pelmora::logger::debug(Log::Domains::app, "Initialized file content hashes",
                         {.submit = false, .event = [&](Log::MessageEvent& event) {
                            event.metadata["count"] = stored;
                            event.metadata["directory"] = directory;
                          }});
  co_return;
}

// ------------------------------------------------------------------ batches

platform::Async<void> TemplateBuildReloader::processEvents(std::shared_ptr<pelmora::FileSystem::Watcher> watcher,
                                                            std::weak_ptr<TemplateBuildReloader> reloader) {
  if (reloader.expired()) co_return;
  auto batches = watcher->makeAsyncIterator();
  for (;;) {
    std::optional<Watcher::Batch> batch;
    // Cancellation and the end of the stream both finish the loop quietly; other exceptions pass
    // through to the task.
    try {
      batch = co_await batches.next();
    } catch (const platform::CancellationError&) {
      co_return;
    }
    if (!batch) co_return;
    // The reloader is held only while it handles one batch.
    auto self = reloader.lock();
    if (!self) co_return;
    // Awaited, so the next batch is not taken up until this one is done, restart and window
    // handling included. Two batches cannot interleave their use of the hidden windows.
    co_await self->handleBatch(std::move(*batch));
  }
}

platform::Async<void> TemplateBuildReloader::handleBatch(std::vector<pelmora::FileSystem::Watcher::Event> batch) {
  platform::MainActor::assertIsolated();
  // The pointers refer into `batch`, which is a by-value parameter and so lives in the coroutine
  // until it ends, across the awaits as well.
  std::vector<const Watcher::Event*> relevant;
  for (const auto& event : batch) {
    if (isWatchedPath(event.url.path())) relevant.push_back(&event);
  }
  if (relevant.empty()) {
    // The counter rises on each of the three ways out, so a batch that was filtered away counts as
    // handled too.
    ++handledBatches_;
    co_return;
  }
  std::vector<std::string> changes;
  for (const auto* event : relevant) {
    // The test also stores the new digest, so it must run once per event. When one saved file
    // yields two events in a batch, the first reports a change and the second finds the digest
    // equal and is dropped.
    if (hasContentChanged(*event)) changes.push_back(event->url.path());
  }
  if (changes.empty()) {
    pelmora::logger::debug(Log::Domains::app, "All file events filtered out (no actual content changes)", quiet);
    ++handledBatches_;
    co_return;
  }
  std::vector<std::string> backendFiles;
  for (const auto& path : changes) {
    if (isBackendPath(path)) backendFiles.push_back(path);
  }
  pelmora::logger::info(
      Log::Domains::app, "Build folder change detected", {.submit = false, .event = [&](Log::MessageEvent& event) {
        event.metadata["totalEvents"] = static_cast<std::int64_t>(relevant.size());
        event.metadata["actualChanges"] = static_cast<std::int64_t>(changes.size());
        event.metadata["backend"] = static_cast<std::int64_t>(backendFiles.size());
        // Whatever is not a backend path counts as frontend: with three changes of which one is a
        // script under build/main, the record says backend 1 and frontend 2.
        event.metadata["frontend"] = static_cast<std::int64_t>(changes.size() - backendFiles.size());
        event.metadata["first"] = changes.front();
        if (!backendFiles.empty()) {
          std::string joined;
          for (const auto& path : backendFiles) joined += (joined.empty() ? "" : ", ") + path;
          event.metadata["backendFiles"] = joined;
        }
      }});

  if (!backendFiles.empty()) {
    // Must come first, because it also records whether the app was active, which the next line
    // reads.
    hideAllWindows();
    const bool suppressed = !wasAppActiveBeforeHiding_;
    // If the user was working in another application, windows that the new backend presents must
    // not pull this one to the front. The setting lasts until the windows have been dealt with.
    if (suppressed) DynamicWindowRuntime::setSuppressActivationOnPresent(true);
    const bool restarted = co_await restartNodeBackend();
    if (restarted) {
      co_await waitForBackendRestart();
      co_await handleWindowsAfterBackendRestart();
    } else {
      // No restart took place (throttled, no process known, or the signal failed), so no new
      // windows are expected and the hidden ones come straight back.
      showAllWindows();
    }
    // Reached after both branches, so the suppression does not outlast the restart attempt.
    if (suppressed) DynamicWindowRuntime::setSuppressActivationOnPresent(false);
  }
  // Runs for backend changes as well, after the old windows were shown or closed, so it works on
  // the windows that remain. A change to a style sheet alone comes directly here.
  co_await reloadTemplateWindows();
  ++handledBatches_;
}

// Compares content, not timestamps, so rewriting a file with the same bytes is no change. It
// updates the stored digest as it goes, which makes the answer valid for one call only.
bool TemplateBuildReloader::hasContentChanged(const pelmora::FileSystem::Watcher::Event& event) {
  const std::string path = event.url.path();
  const auto content = readWholeFile(path);
  if (!content) {
    pelmora::logger::debug(Log::Domains::app, "File change detected (cannot read file)",
                           {.submit = false, .event = [&](Log::MessageEvent& e) { e.metadata["path"] = path; }});
    // A deleted or unreadable file counts as a change. Forgetting its digest makes its return
    // count as one too, even with the old content.
    fileContentHashes_.erase(path);
    return true;
  }
  std::string digest = digestText(content->asStringView());
  auto known = fileContentHashes_.find(path);
  if (known != fileContentHashes_.end() && known->second == digest) {
    pelmora::logger::debug(Log::Domains::app, "Ignoring file event (content unchanged)",
                           {.submit = false, .event = [&](Log::MessageEvent& e) { e.metadata["path"] = path; }});
    return false;
  }
  // Cut for the log before the digest is moved into the map on the next line; afterwards the
  // string could no longer be relied on.
  const std::string shortHash = digest.substr(0, 16) + "...";
  fileContentHashes_[path] = std::move(digest);
  pelmora::logger::debug(Log::Domains::app, "File content change detected",
                         {.submit = false, .event = [&](Log::MessageEvent& e) {
                            e.metadata["path"] = path;
                            e.metadata["hash"] = shortHash;
                          }});
  return true;
}

// ------------------------------------------------------------------ windows

void TemplateBuildReloader::hideAllWindows() {
  hiddenWindows_.clear();
  // Read before the first window is ordered out, since hiding windows may itself change which
  // application is active.
  wasAppActiveBeforeHiding_ = applicationIsActive();
  for (const auto& window : webHostWindows()) {
    // Windows that were already invisible are left out of the list, so showAllWindows does not
    // bring up something the user had not been seeing.
    if (!window->isVisible()) continue;
    hiddenWindows_.push_back(window);
    window->orderOut();
    const std::string id = identifierOf(*window);
    pelmora::logger::debug(Log::Domains::app, "Hiding window during backend restart",
                           {.submit = false, .event = [&](Log::MessageEvent& e) { e.metadata["windowId"] = id; }});
  }
  if (hiddenWindows_.empty()) return;
  const auto hidden = static_cast<std::int64_t>(hiddenWindows_.size());
  const bool wasActive = wasAppActiveBeforeHiding_;
  pelmora::logger::info(Log::Domains::app, "Hidden windows during backend restart",
                        {.submit = false, .event = [&](Log::MessageEvent& e) {
                           e.metadata["count"] = hidden;
                           e.metadata["wasAppActive"] = flag(wasActive);
                         }});
}

void TemplateBuildReloader::showAllWindows() {
  if (hiddenWindows_.empty()) return;
  // Restores the earlier situation: the windows take the focus if the app had it before, and
  // otherwise are just ordered in front.
  const bool activate = wasAppActiveBeforeHiding_;
  for (const auto& window : hiddenWindows_) {
    if (activate) {
      window->makeKeyAndOrderFront();
    } else {
      window->orderFront();
    }
    const std::string id = identifierOf(*window);
    pelmora::logger::debug(Log::Domains::app, "Showing window after backend restart",
                           {.submit = false, .event = [&](Log::MessageEvent& e) {
                              e.metadata["windowId"] = id;
                              e.metadata["activate"] = flag(activate);
                            }});
  }
  const auto shown = static_cast<std::int64_t>(hiddenWindows_.size());
  pelmora::logger::info(Log::Domains::app, "Shown windows after backend restart",
                        {.submit = false, .event = [&](Log::MessageEvent& e) {
                           e.metadata["count"] = shown;
                           e.metadata["activated"] = flag(activate);
                         }});
  // Releases the references and makes a second call a no-op.
  hiddenWindows_.clear();
}

platform::Async<void> TemplateBuildReloader::handleWindowsAfterBackendRestart() {
  try {
    // Gives the reconnected backend half a second to open its windows before the lists are
    // compared.
    co_await platform::SuspendingClock().sleep(windowHandlingDelay);
  } catch (const platform::CancellationError&) {
    // Cancelled: go on at once.
  }
  std::vector<std::shared_ptr<platform::Window>> newWindows;
  for (const auto& window : webHostWindows()) {
    bool wasHidden = false;
    // Compares the pointers, so it is the same window object that counts, not an equal identifier.
    for (const auto& hidden : hiddenWindows_) wasHidden = wasHidden || hidden == window;
    if (!wasHidden) newWindows.push_back(window);
  }
  // Every web view window is one of the hidden ones, so the old windows are still the current ones
  // and come back.
  if (newWindows.empty()) {
    const auto hiddenCount = static_cast<std::int64_t>(hiddenWindows_.size());
    pelmora::logger::info(Log::Domains::app, "No new windows created by backend, showing old windows",
                          {.submit = false, .event = [&](Log::MessageEvent& e) { e.metadata["hiddenCount"] = hiddenCount; }});
    showAllWindows();
    co_return;
  }
  const auto oldCount = static_cast<std::int64_t>(hiddenWindows_.size());
  const auto newCount = static_cast<std::int64_t>(newWindows.size());
  pelmora::logger::info(Log::Domains::app, "Backend created new windows, destroying old hidden windows",
                        {.submit = false, .event = [&](Log::MessageEvent& e) {
                           e.metadata["oldCount"] = oldCount;
                           e.metadata["newCount"] = newCount;
                         }});
  // Moved into a local first, so the member is already empty if closing a window leads back into
  // this object. The local also keeps each window alive while it is closed and its identifier
  // logged.
  const auto hidden = std::move(hiddenWindows_);
  hiddenWindows_.clear();
  for (const auto& window : hidden) {
    window->close();
    const std::string id = identifierOf(*window);
    pelmora::logger::debug(Log::Domains::app, "Destroyed old hidden window",
                           {.submit = false, .event = [&](Log::MessageEvent& e) { e.metadata["windowId"] = id; }});
  }
}

platform::Async<void> TemplateBuildReloader::reloadTemplateWindows() {
  // Collected before the first reload, so the loop below does not depend on the application's list
  // staying unchanged across its awaits. The cast selects WebViewWindow objects, a narrower test
  // than the WebHost one used for hiding.
  std::vector<std::shared_ptr<WebViewWindow>> templates;
  auto application = platform::Application::shared();
  if (application) {
    for (const auto& window : application->windows()) {
      if (auto templateWindow = std::dynamic_pointer_cast<WebViewWindow>(window)) templates.push_back(templateWindow);
    }
  }
  for (const auto& window : templates) co_await reloadTemplateWindow(window);
}

// Registers the reload and returns without waiting for it: a page still loading is reloaded once
// it finishes, and handleBatch may complete before that.
platform::Async<void> TemplateBuildReloader::reloadTemplateWindow(std::shared_ptr<WebViewWindow> window) {
  const std::string id = window->id().rawValue();
  pelmora::logger::info(Log::Domains::app, "Reloading template WebView",
                        {.submit = false, .event = [&](Log::MessageEvent& e) { e.metadata["window"] = id; }});
  // Weak, so a handler waiting for the page to load does not keep a closed window alive.
  std::weak_ptr<WebViewWindow> weak = window;
  window->executeWhenFinished([weak](std::optional<platform::Error> failure) -> platform::Async<void> {
    if (failure) {
      pelmora::logger::warning(Log::Domains::app, "Skipping reload: WebView did not finish loading", quiet);
      co_return;
    }
    auto window = weak.lock();
    if (!window) co_return;
    auto controller = window->webViewController();
    std::shared_ptr<platform::WebView> webView = controller ? controller->webView() : nullptr;
    // The window can outlive its controller or web view; then there is nothing to reload.
    if (!webView) co_return;
    webView->reloadFromOrigin();
    pelmora::logger::info(Log::Domains::app, "Template WebView reload triggered", quiet);
  });
  co_return;
}

// ------------------------------------------------------------------ the backend

platform::Async<bool> TemplateBuildReloader::restartNodeBackend() {
  const platform::Date now = platform::Date::now();
  if (lastBackendRestartTime_ && now.timeIntervalSince(*lastBackendRestartTime_) < restartThrottleSeconds) {
    pelmora::logger::debug(Log::Domains::app, "Skipping backend restart (throttled)", quiet);
    co_return false;
  }
  // Set before the attempt is known to succeed, so a failed one also holds back the next for two
  // seconds.
  lastBackendRestartTime_ = now;
  pelmora::logger::info(Log::Domains::app, "Restarting Node backend due to build changes", quiet);
  pelmora::logger::debug(Log::Domains::app, "Disconnecting IPC before backend restart", quiet);
  // The connection is closed before the process is killed, so the loss is a planned disconnect and
  // not a broken connection.
  co_await TovelIPC::disconnect();

  const auto runtimeRoot = TovelAppPaths::runtimeRoot();
  if (!runtimeRoot) {
    pelmora::logger::error(Log::Domains::app, "Could not determine runtime root for backend restart");
    co_return false;
  }
  const std::string searchPath = (*runtimeRoot / backendEntryPath).string();

  // The backend host knows the process it supervises: no listing of the
  // system's processes is searched.
  const std::optional<std::int32_t> pid = currentBackendProcessIdentifier();
  if (!pid) {
    pelmora::logger::warning(Log::Domains::app, "Could not find Node backend process",
                             {.submit = false, .event = [&](Log::MessageEvent& e) { e.metadata["searchPath"] = searchPath; }});
    co_return false;
  }
  const std::int64_t found = *pid;
  pelmora::logger::info(Log::Domains::app, "Found backend process",
                        {.submit = false, .event = [&](Log::MessageEvent& e) { e.metadata["pid"] = found; }});
  // The lookup is passed along with the pid, so that sendKillSignal can ask again just before it
  // signals.
  co_return sendKillSignal(*pid, &currentBackendProcessIdentifier);
}

bool TemplateBuildReloader::sendKillSignal(std::int32_t pid, const BackendProcessIdentifier& backendProcess) {
  const std::int64_t shown = pid;
  // Zero and negative numbers can stand for process groups in signal calls, 1 is the init process,
  // and the last test keeps the app from killing itself.
  if (pid <= 1 || pid == static_cast<std::int32_t>(::getpid())) {
    pelmora::logger::warning(Log::Domains::app, "Refusing to send kill signal to a reserved process",
                             {.submit = false, .event = [&](Log::MessageEvent& e) { e.metadata["pid"] = shown; }});
    return false;
  }
  // Logs and returns false, so that each failure is one return statement. The error number comes
  // in as an argument, taken before logging can overwrite errno.
  const auto failed = [&](int number) {
    const std::int64_t code = number;
    pelmora::logger::warning(Log::Domains::app, "Failed to send kill signal",
                             {.submit = false, .event = [&](Log::MessageEvent& e) {
                                e.metadata["pid"] = shown;
                                e.metadata["errno"] = code;
                              }});
    return false;
  };
  // The signal goes through a descriptor of the process, opened while the
  // backend host still names it as its running child: a pid reused after
  // the child was reaped is never hit.
  platform::io::FileDescriptor descriptor(::pidfd_open(pid, 0));
  if (!descriptor) return failed(errno);
  // The order is open, ask, signal. The second lookup proves that the descriptor belongs to the
  // backend; if the child has changed or gone meanwhile, the attempt fails as "no such process".
  if (!backendProcess || backendProcess() != pid) return failed(ESRCH);
  // SIGKILL cannot be caught, so the backend gets no chance to clean up or to delay the restart.
  if (::pidfd_send_signal(descriptor.get(), SIGKILL, nullptr, 0) != 0) return failed(errno);
  pelmora::logger::info(Log::Domains::app, "Sent kill signal to Node backend for restart",
                        {.submit = false, .event = [&](Log::MessageEvent& e) { e.metadata["pid"] = shown; }});
  return true;
}

// Returns when the backend has reconnected or the time is up, and does not say which; the caller
// goes on to the windows in both cases.
platform::Async<void> TemplateBuildReloader::waitForBackendRestart() {
  pelmora::logger::info(Log::Domains::app, "Waiting for backend to restart...", quiet);
  auto state = std::make_shared<WaitState>();
  auto wait = platform::withCheckedContinuation<void>([state](platform::CheckedContinuation<void> continuation) {
    state->continuation.emplace(std::move(continuation));
    std::weak_ptr<WaitState> weakState = state;
    // Holds the state strongly, so the time-out can still end the wait if no notification arrives.
    platform::DispatchQueue::main().asyncAfter(reconnectTimeout, [state] {
      platform::Task<void>(
          [state]() -> platform::Async<void> {
            // Tested here so that the warning is not logged after a successful reconnection; the
            // block still fires then, because it is not cancelled.
            if (!state->resumed) {
              pelmora::logger::warning(Log::Domains::app, "Timeout waiting for backend to restart", quiet);
              state->resume();
            }
            co_return;
          },
          onMainActor("backend restart time-out"));
    });
    // The callback holds the state weakly: a settle step that comes after the wait has ended finds
    // no state, or one already marked as resumed, and does nothing.
    state->observer = platform::NotificationCenter::defaultCenter()->addObserver(
        platform::NotificationName(std::string(BackendNotifications::nodeBackendDidConnect)), {},
        platform::OperationQueue::main(), [weakState](const platform::Notification&) {
          pelmora::logger::info(Log::Domains::app, "Backend reconnected via nodeBackendDidConnect notification", quiet);
          // The wait goes on for a short while after the connection is announced, so the window
          // handling does not start at the very moment of connecting.
          platform::DispatchQueue::main().asyncAfter(reconnectSettleDelay, [weakState] {
            platform::Task<void>(
                [weakState]() -> platform::Async<void> {
                  if (auto state = weakState.lock()) state->resume();
                  co_return;
                },
                onMainActor("backend reconnected"));
          });
        });
  });
  co_await wait;
  // The time-out's block still holds the state; the continuation is spent.
  state->continuation.reset();
}

}  // namespace tovel

/*
 * Gives the runtime three host services, showing an alert, opening a URL and terminating, each of
 * which can be replaced by an installed hook. Without a hook, an alert is logged and answered by
 * its last button, a URL goes to xdg-open, and termination stops the main run loop. Each service
 * copies its hook under a shared mutex and calls the copy after unlocking, so a hook may itself
 * call a setter without deadlock. Replacing a hook affects later calls, not one that already holds
 * its copy.
 */
#include "TovelRuntimeCore/Runtime/TovelHostServices.hpp"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Process/Process.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {

namespace {

namespace Log = pelmora::Log;
namespace logger = pelmora::logger;

// One mutex guards all three hooks; an empty function means that the fallback applies.
struct Hooks {
  std::mutex mutex;
  TovelHostServices::AlertPresenter presenter;
  TovelHostServices::URLOpener opener;
  TovelHostServices::Terminator terminator;
};

Hooks& hooks() {
  static auto* shared = new Hooks();  // lives for the process
  return *shared;
}

/// Where no desktop backend shows alerts: the alert goes to the log and its
/// last button answers it.
platform::Async<std::size_t> logAlert(TovelAlert alert) {
  const std::string buttons = [&] {
    std::string joined;
    for (const auto& button : alert.buttons) {
      if (!joined.empty()) joined += ", ";
      joined += button;
    }
    return joined;
  }();
  logger::warning(Log::Domains::app, "Alert shown without a desktop backend", {.event = [&](Log::MessageEvent& event) {
                    event.metadata["messageText"] = alert.messageText;
                    event.metadata["informativeText"] = alert.informativeText;
                    event.metadata["buttons"] = buttons;
                  }});
  // Three buttons give index 2. An alert without buttons gives 0, which then names no button, and
  // the check keeps size() - 1 from wrapping around.
  co_return alert.buttons.empty() ? 0 : alert.buttons.size() - 1;
}

std::filesystem::path xdgOpenPath() {
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    std::string_view rest(path);
    // Walks PATH from left to right and takes the first match. With "bin:/opt/bin::/usr/bin",
    // "bin" is skipped as relative, "/opt/bin" is tried, the empty entry is skipped, and
    // "/usr/bin" is tried last.
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      const std::string_view directory = rest.substr(0, colon);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      // Empty and relative entries refer to the current directory; skipping them keeps the result
      // independent of where the process runs.
      if (directory.empty() || directory.front() != '/') continue;
      std::filesystem::path candidate = std::filesystem::path(directory) / "xdg-open";
      std::error_code error;
      // The error_code overload does not throw, so a directory that cannot be examined counts as
      // having no match and the search goes on.
      if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    }
  }
  return "/usr/bin/xdg-open";
}

}  // namespace

void TovelHostServices::setAlertPresenter(AlertPresenter presenter) {
  std::lock_guard lock(hooks().mutex);
  hooks().presenter = std::move(presenter);
}

void TovelHostServices::setURLOpener(URLOpener opener) {
  std::lock_guard lock(hooks().mutex);
  hooks().opener = std::move(opener);
}

void TovelHostServices::setTerminator(Terminator terminator) {
  std::lock_guard lock(hooks().mutex);
  hooks().terminator = std::move(terminator);
}

platform::Async<std::size_t> TovelHostServices::runModal(TovelAlert alert) {
  platform::MainActor::assertIsolated();
  AlertPresenter presenter;
  {
    // The lock ends with this block, before the co_await below: a std::mutex must be unlocked by
    // the thread that locked it, and other callers should not wait for the user's answer.
    std::lock_guard lock(hooks().mutex);
    presenter = hooks().presenter;
  }
  // Activation comes before the presenter runs, so that the application is already being brought
  // forward when the alert appears.
  platform::Application::shared()->activateIgnoringOtherApps(true);
  if (!presenter) presenter = logAlert;
  platform::Async<std::size_t> run = presenter(std::move(alert));
  const std::size_t pressed = co_await std::move(run);
  co_return pressed;
}

bool TovelHostServices::open(const platform::URL& url) {
  URLOpener opener;
  {
    std::lock_guard lock(hooks().mutex);
    opener = hooks().opener;
  }
  // Unlike the other two services, this one does not assert the main actor, so an installed opener
  // runs on whatever thread the caller uses.
  return opener ? opener(url) : openWithXdgOpen(url);
}

void TovelHostServices::terminate() {
  platform::MainActor::assertIsolated();
  Terminator terminator;
  {
    std::lock_guard lock(hooks().mutex);
    terminator = hooks().terminator;
  }
  if (terminator) {
    terminator();
    return;
  }
  // Only requests that the loop stop; the code that runs the loop goes on from there.
  platform::MainRunLoop::stop();
}

bool TovelHostServices::openWithXdgOpen(const platform::URL& url) {
  auto process = platform::Process::make();
  process->setExecutableURL(platform::URL::fileURLWithPath(xdgOpenPath().string()));
  process->setArguments({url.absoluteString()});
  try {
    process->launch();  // keeps itself alive until it has exited
  } catch (const std::exception& failure) {
    const std::string description = failure.what();
    logger::error(Log::Domains::app, "Could not run xdg-open", {.event = [&](Log::MessageEvent& event) {
                    event.metadata["error"] = description;
                  }});
    return false;
  }
  // True means that xdg-open was started, not that it found a handler for the URL; its exit status
  // is not awaited.
  return true;
}

}  // namespace tovel

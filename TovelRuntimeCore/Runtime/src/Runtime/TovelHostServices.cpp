/*
 * Carries out the host services through three replaceable hooks kept in one record behind a mutex.
 * A call copies its hook under the lock and runs the copy after releasing it, so a hook may
 * install another without deadlocking, and a replacement does not disturb a call already under
 * way. An empty hook selects the platform's own way. `runModal` and `terminate` must be called on
 * the main actor; `open` makes no such check.
 */
#include "TovelRuntimeCore/Runtime/TovelHostServices.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Menus/Alert.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {

namespace {

namespace Log = pelmora::Log;
namespace logger = pelmora::logger;

// `mutex` guards all three hooks; hold it just to copy or replace one, not while running it.
struct Hooks {
  std::mutex mutex;
  TovelHostServices::AlertPresenter presenter;
  TovelHostServices::URLOpener opener;
  TovelHostServices::Terminator terminator;
};

Hooks& hooks() {
  // Since it is not destroyed at exit, code that still runs during shutdown can use the hooks.
  static auto* shared = new Hooks();  // lives for the process
  return *shared;
}

platform::AlertStyle platformStyle(TovelAlert::Style style) {
  switch (style) {
    case TovelAlert::Style::warning:
      return platform::AlertStyle::warning;
    case TovelAlert::Style::informational:
      return platform::AlertStyle::informational;
    case TovelAlert::Style::critical:
      return platform::AlertStyle::critical;
  }
  // Reached only by a value outside the enumerators, which gets the same style as a default
  // `TovelAlert`.
  return platform::AlertStyle::warning;
}

/// Runs the alert as the platform's modal alert. A response that names none
/// of its buttons counts as its last one.
platform::Async<std::size_t> runPlatformAlert(TovelAlert alert) {
  platform::Alert shown;
  shown.setAlertStyle(platformStyle(alert.style));
  shown.setMessageText(std::move(alert.messageText));
  shown.setInformativeText(std::move(alert.informativeText));
  // The order of adding decides the index that is reported back.
  for (auto& button : alert.buttons) shown.addButton(std::move(button));
  const platform::ModalResponse response = shown.runModal();
  // The distance from the first button's response is the index. With three buttons, a response two
  // above the first gives 2; one three above it, or below it, falls outside the range and also
  // gives 2, the last button.
  const std::int64_t index = response.rawValue - platform::ModalResponse::alertFirstButtonReturn.rawValue;
  const std::size_t count = shown.buttons().size();
  co_return index >= 0 && static_cast<std::size_t>(index) < count ? static_cast<std::size_t>(index) : count - 1;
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
    std::lock_guard lock(hooks().mutex);
    presenter = hooks().presenter;
  }
  platform::Application::shared()->activateIgnoringOtherApps(true);
  // Chosen after activation, so an installed presenter and the platform alert both start with the
  // application already active.
  if (!presenter) presenter = runPlatformAlert;
  // `presenter` is a local of this coroutine, so the function object, with anything it captured,
  // stays alive until the awaited alert has finished.
  platform::Async<std::size_t> run = presenter(std::move(alert));
  const std::size_t pressed = co_await std::move(run);
  co_return pressed;
}

platform::Async<bool> TovelHostServices::open(platform::URL url) {
  URLOpener opener;
  {
    std::lock_guard lock(hooks().mutex);
    opener = hooks().opener;
  }
  // An installed opener answers directly and the workspace is not consulted, even when the opener
  // returns false.
  if (opener) co_return opener(url);
  auto opening = platform::Workspace::shared().openURL(std::move(url));
  const bool opened = co_await std::move(opening);
  co_return opened;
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
    // An installed terminator takes over completely: the main run loop is not stopped as well.
    return;
  }
  platform::MainRunLoop::stop();
}

}  // namespace tovel

/*
 * Brings managed windows on screen and answers their close requests. A reveal may first wait for
 * the page to prepare its focus; revealWindow then links the window to its parent, orders it front
 * and reports "show". The per-window state records whether a window is a sheet or an attached
 * child, and these steps read and set that record so a repeated presentation does not attach
 * twice. Completions hold the window weakly and look it up again before acting. A close request on
 * a managed window becomes an event instead of closing it at once.
 */
#include <memory>
#include <optional>
#include <string>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowEvents.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelRuntimeCore/Windows/WindowWebHost.hpp"

namespace tovel {
namespace {

/// A weak hold on a managed window, for completions that may run after it
/// closed.
std::weak_ptr<platform::KeyValueObject> weakPresentedWindow(DynamicWindowHosting& window) {
  return window.hostWindow().KeyValueObject::weak_from_this();
}

/// The window behind a weak hold, with its hosting side; null when gone.
std::shared_ptr<platform::Window> lockPresentedWindow(const std::weak_ptr<platform::KeyValueObject>& weak,
                                                      DynamicWindowHosting*& hosting) {
  hosting = nullptr;
  auto object = weak.lock();
  auto window = std::dynamic_pointer_cast<platform::Window>(object);
  if (window) hosting = dynamicWindowHosting(window.get());
  // A live window without a hosting side also counts as gone, so a non-null result guarantees a
  // non-null hosting. Callers keep the result while they use hosting, since the raw pointer owns
  // nothing.
  return hosting != nullptr ? window : nullptr;
}

std::shared_ptr<platform::Window> sharedPresentedWindow(DynamicWindowHosting& window) {
  return std::dynamic_pointer_cast<platform::Window>(window.hostWindow().KeyValueObject::shared_from_this());
}

}  // namespace

// ------------------------------------------------------------ showing

void DynamicWindowManager::prepareInitialRevealFocus(DynamicWindowHosting& window) {
  platform::MainActor::assertIsolated();
  const auto controller = window.webHost().webViewController();
  // Without a controller there is no script to wait for, and once the focus was prepared a later
  // reveal need not wait again.
  if (!controller || controller->didPrepareInitialRevealFocus) {
    revealWindow(window);
    return;
  }
  // The page prepares its focus first; the window shows once the script
  // has finished, whatever it answered.
  auto weak = weakPresentedWindow(window);
  controller->prepareInitialRevealFocusIfNeeded([weak] {
    platform::MainActor::assertIsolated();
    DynamicWindowHosting* hosting = nullptr;
    const auto strong = lockPresentedWindow(weak, hosting);
    if (!strong) return;
    auto& manager = DynamicWindowManager::shared();
    // Closed (or replaced under its identifier) while the script ran: it
    // must not come back on screen.
    if (!manager.isManaged(*strong)) return;
    manager.revealWindow(*hosting);
  });
}

void DynamicWindowManager::revealWindow(DynamicWindowHosting& window) {
  platform::MainActor::assertIsolated();
  auto& state = window.dynamicWindowState();
  auto& host = window.hostWindow();
  // Both values are read before attaching, which can change the flags. A child on its first reveal
  // has isAttachedAsChildWindow false here and true after attaching; read later, it would lose its
  // "show" event.
  const bool shownBefore = host.isVisible() || state.isPresentedAsSheet;
  const bool reportsShow = !shownBefore && !state.isAttachedAsChildWindow;
  const bool suppressActivation = suppressActivationOnPresent;

  if (state.parentWindowId) {
    attachWindowPresentationIfNeeded(window);
    // A sheet is brought up by its parent.
    if (state.isModalConfigured) return;
  }

  acquireActivationTokenIfNeeded(window);
  if (suppressActivation) {
    host.orderFront();
  } else {
    focusAndPresent(window, nullptr);
  }
  applyWindowButtonPosition(window);
  if (reportsShow) emitWindowEvent("show", window);
  // Suppression lasts for one presentation when the reset flag is set; without that flag it stays
  // on for later ones.
  if (resetSuppressActivationAfterNextPresent) {
    suppressActivationOnPresent = false;
    resetSuppressActivationAfterNextPresent = false;
  }
}

void DynamicWindowManager::attachWindowPresentationIfNeeded(DynamicWindowHosting& window) {
  platform::MainActor::assertIsolated();
  auto& state = window.dynamicWindowState();
  if (!state.parentWindowId) return;
  const auto parent = this->window(*state.parentWindowId);
  if (!parent) return;
  // A hidden parent comes up first, with its own "show" event, so that the child has a window on
  // screen to attach to.
  if (!parent->isVisible()) {
    parent->makeKeyAndOrderFront();
    if (auto* parentHosting = dynamicWindowHosting(parent.get())) emitWindowEvent("show", *parentHosting);
  }
  const auto child = sharedPresentedWindow(window);
  if (!child) return;

  if (state.isModalConfigured) {
    if (state.isPresentedAsSheet) return;
    const auto attached = parent->attachedSheet();
    // A parent takes one sheet at a time here. isPresentedAsSheet stays false when another sheet
    // is in the way, so a later presentation tries again.
    if (attached && attached != child) {
      const std::string windowId = state.windowId;
      const std::string parentWindowId = *state.parentWindowId;
      pelmora::logger::warning(pelmora::Log::Domains::app, "Parent window already has an attached sheet",
                               {.submit = pelmora::Log::Submission(false),
                                .event = [&](pelmora::Log::MessageEvent& event) {
                                  event.metadata["windowId"] = windowId;
                                  event.metadata["parentWindowId"] = parentWindowId;
                                }});
      return;
    }
    platform::Application::shared()->activateIgnoringOtherApps(true);
    // The flag follows the outcome: it is set if the sheet was already attached or beginSheet
    // accepted it. A refusal leaves it false.
    if (attached == child || parent->beginSheet(child)) state.isPresentedAsSheet = true;
    return;
  }

  if (state.isAttachedAsChildWindow) return;
  parent->addChildWindow(child, platform::WindowOrderingMode::above);
  state.isAttachedAsChildWindow = true;
}

void DynamicWindowManager::registerReadyToShowAction(DynamicWindowHosting& window) {
  platform::MainActor::assertIsolated();
  auto weak = weakPresentedWindow(window);
  window.executeWhenFinished([weak](std::optional<platform::Error> failure) -> platform::Async<void> {
    DynamicWindowHosting* hosting = nullptr;
    const auto strong = lockPresentedWindow(weak, hosting);
    if (!strong) co_return;
    // A failed load is logged but still goes on to "ready-to-show", so whoever waits for that
    // event is not left waiting by an error.
    if (failure) {
      const std::string windowId = hosting->dynamicWindowState().windowId;
      pelmora::logger::error(pelmora::Log::Domains::app, "WebView failed to load for window: " + windowId,
                             {.underlying = pelmora::AnyError(*failure)});
    }
    emitWindowEvent("ready-to-show", *hosting);
    co_return;
  });
}

// ------------------------------------------------------------ closing

bool DynamicWindowManager::windowShouldClose(DynamicWindowHosting& window) {
  platform::MainActor::assertIsolated();
  auto& state = window.dynamicWindowState();
  // True lets the close go ahead. allowNextClose is good for one close and is used up here, while
  // isDestroyingWithoutCloseHandlers stays set and keeps answering true.
  if (state.isDestroyingWithoutCloseHandlers || state.allowNextClose) {
    state.allowNextClose = false;
    return true;
  }
  const std::string windowId = state.windowId;
  if (isManaged(window.hostWindow())) {
    // The page decides; the backend closes the window with "window.confirmClose".
    pelmora::logger::debug(pelmora::Log::Domains::app, "Dynamic window close requested: " + windowId,
                           {.submit = pelmora::Log::Submission(false)});
    emitWindowEvent("close-requested", window);
    return false;
  }
  pelmora::logger::warning(pelmora::Log::Domains::app,
                           "Unmanaged dynamic window close requested; closing directly: " + windowId,
                           {.submit = pelmora::Log::Submission(false)});
  state.suppressCloseEvent = true;
  return true;
}

}  // namespace tovel

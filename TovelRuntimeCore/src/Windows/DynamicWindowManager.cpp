/*
 * Keeps the table of windows by identifier and handles their removal, their activation tokens and
 * their closing at termination. `removeWindow` drops a window from the table, and the termination
 * path polls that same table to see whether the windows have gone. Flags of a single window live
 * in the state of its hosting object, while the full screen lease and its override token are
 * shared by all windows. The table is used without a lock, and the termination path asserts that
 * it runs on the main actor.
 */
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"

#include <boost/json/object.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <vector>

#include "PelmoraBase/Observers/Cancellable.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUtils/Application/NSApplicationActivationPolicy.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/WindowWebHost.hpp"

namespace tovel {
namespace dynamicwindowmanager {

using namespace std::chrono_literals;

/// How long termination waits for the windows to close after asking, after
/// forcing them, and between two looks.
constexpr platform::Duration requestedCloseWait = 2s;
constexpr platform::Duration forcedCloseWait = 1s;
// At 50 ms between looks, the two-second wait checks the table about forty times at most.
constexpr platform::Duration closePollInterval = 50ms;

/// Lets go of a window the manager dropped once the current main-actor job
/// (the window's own close) has returned, so the window never dies inside
/// its own `close()`.
void releaseLater(std::shared_ptr<platform::Window> window) {
  if (!window) return;
  // The lambda is `mutable` so that it can reset its own captured pointer. If that was the last
  // reference, the window is destroyed there, on the main queue.
  platform::DispatchQueue::main().async([window = std::move(window)]() mutable { window.reset(); });
}

// Decides whether a text value means yes. Outer white space and letter case do not count, so ` Yes
// ` becomes `yes` and passes, while `on`, `2` and an empty text do not.
bool isAgentText(std::string text) {
  // Takes an unsigned char because `std::isspace` is undefined for negative values, which bytes
  // outside ASCII can have as plain char.
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  const auto first = std::find_if_not(text.begin(), text.end(), isSpace);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
  // For a text of white space alone, `first` is the end and `last` the beginning. The comparison
  // keeps a string from being built over that reversed range.
  std::string trimmed = first < last ? std::string(first, last) : std::string();
  for (auto& c : trimmed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return trimmed == "1" || trimmed == "true" || trimmed == "yes";
}

/// Sleeps `duration` on the clock even when the calling task is cancelled:
/// the sleep runs in a task of its own, whose value a cancelled waiter
/// still waits for.
platform::Async<void> pauseIgnoringCancellation(platform::Duration duration) {
  auto sleeper = platform::Task<void>::detached([duration]() -> platform::Async<void> {
    co_await platform::ContinuousClock().sleep(duration);
  });
  co_await sleeper.value();
}

/// Waits, on the main actor, until no window is left or `wait` has passed.
/// Cancellation does not end the wait (the deadline does), and never turns
/// it into a busy loop.
platform::Async<void> waitForWindowsToGo(DynamicWindowManager& manager, platform::Duration wait) {
  // Fixed once before the loop, so slow polls do not push it back. The last pause can still
  // overrun it by about one interval.
  const auto deadline = platform::ContinuousClock::now() + wait;
  // With an empty table the loop body is not entered, so there is no pause at all.
  while (!manager.windows.empty() && platform::ContinuousClock::now() < deadline) {
    try {
      co_await pauseIgnoringCancellation(closePollInterval);
    } catch (const std::exception&) {
      // A failed sleep is ignored; the loop goes on.
    }
  }
}

}  // namespace dynamicwindowmanager

// The presence of an entry is itself the answer to `isSimpleFullScreen`. The table is static, so
// that query needs no manager instance.
std::map<std::string, SimpleFullscreenState> DynamicWindowManager::simpleFullscreenStates;

DynamicWindowManager& DynamicWindowManager::shared() {
  static DynamicWindowManager manager;
  return manager;
}

bool DynamicWindowManager::isSimpleFullScreen(const std::string& windowId) {
  return simpleFullscreenStates.contains(windowId);
}

// Returns a shared pointer, so the caller's copy keeps the window alive even if the entry is
// removed meanwhile. An unknown identifier gives null.
std::shared_ptr<platform::Window> DynamicWindowManager::window(const std::string& id) const {
  const auto found = windows.find(id);
  return found == windows.end() ? nullptr : found->second;
}

// Returns a bare pointer that does not keep the window alive, so it must not be held across
// anything that may remove the window. Null means either an unknown identifier or a window without
// hosting state.
DynamicWindowHosting* DynamicWindowManager::hosting(const std::string& id) const {
  const auto found = windows.find(id);
  return found == windows.end() ? nullptr : dynamicWindowHosting(found->second.get());
}

// Null covers both an unknown identifier and a window that is no web host. The pointer is not
// owning, as with `hosting`.
WebHost* DynamicWindowManager::webHost(const std::string& windowId) const {
  const auto found = windows.find(windowId);
  if (found == windows.end()) return nullptr;
  return dynamic_cast<WebHost*>(found->second.get());
}

// Takes a window out of the table and ends its ties to other windows, sheets and the lease.
// `window` names the instance that is closing; null removes whatever is stored under the
// identifier. An unknown identifier is ignored, so a second call finds nothing to do. `id` must
// not refer to the table's own key, because it is read again after the entry is erased.
void DynamicWindowManager::removeWindow(const std::string& id, const platform::Window* window) {
  const auto found = windows.find(id);
  if (found == windows.end()) return;
  if (window != nullptr && window != found->second.get()) {
    // A replaced window closing late: the newer window keeps the entry.
    if (auto* replaced = dynamicWindowHosting(const_cast<platform::Window*>(window))) {
      // The replaced window has its own lease flag and lease identifier. Without this release its
      // hold would stay behind, since the early return skips the release further down.
      updateFullscreenActivationLease(*replaced, false);
    }
    pelmora::logger::debug(pelmora::Log::Domains::app,
                           "Skipped removing dynamic window because manager entry changed: " + id);
    return;
  }

  // Keeps the window alive past the erase below. `hosting` is a bare pointer obtained from it and
  // is still used after the entry has gone.
  const std::shared_ptr<platform::Window> stored = found->second;
  auto* hosting = dynamicWindowHosting(stored.get());
  if (hosting != nullptr) {
    detachPresentation(*hosting);
    detachFromParent(*hosting);
    releaseChildWindows(*hosting);
  }
  if (const auto sheet = disabledSheets.find(id); sheet != disabledSheets.end()) {
    // Copied before the erase, which destroys the pointer held by the map.
    const std::shared_ptr<platform::Window> blocking = sheet->second;
    disabledSheets.erase(sheet);
    if (blocking) {
      stored->endSheet(blocking);
      blocking->orderOut();
    }
  }
  closeFilePreview(id);
  windows.erase(id);
  if (hosting != nullptr) updateFullscreenActivationLease(*hosting, false);
  // A later window under this identifier must not start out "in simple full
  // screen" with this window's frame and level.
  simpleFullscreenStates.erase(id);
  pelmora::logger::debug(pelmora::Log::Domains::app, "Removed window from manager: " + id);
  dynamicwindowmanager::releaseLater(stored);
}

// The identifier alone does not settle it: a replaced window still carries the identifier that now
// belongs to a newer one. The address must match as well.
bool DynamicWindowManager::isManaged(const platform::Window& window) const {
  const auto* hosting = dynamicWindowHosting(&window);
  if (hosting == nullptr) return false;
  const auto found = windows.find(hosting->dynamicWindowState().windowId);
  return found != windows.end() && found->second.get() == &window;
}

void DynamicWindowManager::setModalConfigured(bool modal, DynamicWindowHosting& window) {
  window.dynamicWindowState().isModalConfigured = modal;
}
void DynamicWindowManager::setVisualEffectState(platform::VisualEffectView::State state, DynamicWindowHosting& window) {
  window.dynamicWindowState().visualEffectState = state;
}
void DynamicWindowManager::markShowOnFirstLoad(DynamicWindowHosting& window) {
  window.dynamicWindowState().shouldShowOnFirstLoad = true;
}
void DynamicWindowManager::setFocusableOverride(bool focusable, DynamicWindowHosting& window) {
  window.dynamicWindowState().isFocusableOverride = focusable;
}
bool DynamicWindowManager::isFocusableOverride(const DynamicWindowHosting& window) const {
  return window.dynamicWindowState().isFocusableOverride;
}
bool DynamicWindowManager::usesContentSizeLayout(const DynamicWindowHosting& window) const {
  return window.dynamicWindowState().usesContentSizeLayout;
}
void DynamicWindowManager::setSheetOffsetX(double offset, DynamicWindowHosting& window) {
  window.dynamicWindowState().sheetOffsetX = offset;
}
void DynamicWindowManager::setSheetOffsetY(double offset, DynamicWindowHosting& window) {
  window.dynamicWindowState().sheetOffsetY = offset;
}
void DynamicWindowManager::setRequestedMovable(bool movable, DynamicWindowHosting& window) {
  window.dynamicWindowState().requestedIsMovable = movable;
}
void DynamicWindowManager::setAutoHideCursor(bool autoHide, DynamicWindowHosting& window) {
  window.dynamicWindowState().autoHideCursor = autoHide;
}

// Makes at most one token per window, and just for a normal window with the focusable override
// set. In an agent application no token is made. Without a main bundle the agent check is skipped
// and the token is made.
void DynamicWindowManager::acquireActivationTokenIfNeeded(DynamicWindowHosting& window) {
  auto& state = window.dynamicWindowState();
  if (state.activationToken || !state.isFocusableOverride || state.windowType != DynamicWindowType::normal) return;
  const auto bundle = platform::Bundle::main();
  if (bundle && isAgentApplication(*bundle)) return;
  state.activationToken = pelmora::NSApplication::Activations::makeToken();
}

void DynamicWindowManager::releaseActivationToken(DynamicWindowHosting& window) {
  // Moved out and cleared before the cancel, so anything that runs during `cancel()` already finds
  // the state without a token.
  auto token = std::move(window.dynamicWindowState().activationToken);
  window.dynamicWindowState().activationToken.reset();
  if (token) token->cancel();
}

// `LSUIElement` may be stored as a boolean, a number or a text, so the types are tried in turn and
// the first match decides. A missing dictionary or a value of another type counts as false.
bool DynamicWindowManager::isAgentApplication(const platform::Bundle& bundle) {
  const auto info = bundle.infoDictionary();
  if (!info) return false;
  const platform::CFTypeRef value = info->get("LSUIElement");
  if (const auto flag = platform::cfCast<platform::CFBoolean>(value)) return flag->value();
  if (const auto number = platform::cfCast<platform::CFNumber>(value)) return number->boolValue();
  if (const auto text = platform::cfCast<platform::CFString>(value)) return dynamicwindowmanager::isAgentText(text->string());
  return false;
}

// Takes or gives back this window's hold on the shared lease. The flag in the window's state makes
// repeated calls with the same `wants` return at once, which is why `removeWindow` can ask for the
// release without checking first.
void DynamicWindowManager::updateFullscreenActivationLease(DynamicWindowHosting& window, bool wants) {
  auto& state = window.dynamicWindowState();
  if (state.holdsFullscreenActivationPolicyLease == wants) return;
  state.holdsFullscreenActivationPolicyLease = wants;
  auto& lease = fullscreenActivationPolicyLease;

  if (!wants) {
    // The manager lives for the whole process, so the predicate may refer
    // to it directly. While the manager holds an override token, cancelling
    // that token puts the policy back; the recorded one is left alone.
    lease.release(state.fullscreenActivationPolicyLeaseId, [this](platform::ActivationPolicy) {
      auto token = std::move(fullscreenAccessoryPolicyOverrideToken);
      fullscreenAccessoryPolicyOverrideToken.reset();
      if (!token) return true;
      token->cancel();
      return false;
    });
    return;
  }

  // Read before the acquire, so it is the policy from before this window became a holder.
  const platform::ActivationPolicy current = lease.getPolicy();
  // True just for the first holder. When a second window goes full screen, its identifier is added
  // and the method returns here, leaving the existing override in place.
  if (!lease.acquire(state.fullscreenActivationPolicyLeaseId)) return;
  if (current != platform::ActivationPolicy::prohibited) {
    auto token = pelmora::NSApplication::Activations::makeAccessoryPolicyOverrideToken(
        current == platform::ActivationPolicy::regular);
    // The new token exists before the old one is cancelled, so there is no gap without an override
    // between the two.
    auto previous = std::exchange(fullscreenAccessoryPolicyOverrideToken, std::move(token));
    if (previous) previous->cancel();
  }
  if (!lease.holders.empty() && lease.originalPolicy == platform::ActivationPolicy::regular &&
      lease.getPolicy() != platform::ActivationPolicy::accessory) {
    lease.setPolicy(platform::ActivationPolicy::accessory);
  }
}

// Closes the windows in two rounds and reports whether the table ended up empty. The first round
// sends requests and waits up to two seconds; the second forces what is left and waits up to one
// more. The waits thus add up to about three seconds at most.
platform::Async<bool> DynamicWindowManager::closeAllWindowsForTermination() {
  platform::MainActor::assertIsolated();
  std::vector<std::string> topLevel;
  for (const auto& [id, window] : windows) {
    const auto* hosting = dynamicWindowHosting(window.get());
    // A window without hosting state has no recorded parent, so it counts as top level. Windows
    // with a parent get no request of their own.
    if (hosting == nullptr || !hosting->dynamicWindowState().parentWindowId) topLevel.push_back(id);
  }
  if (topLevel.empty()) co_return true;

  // Runs over the collected identifiers and not over the table, which a closing window may change.
  for (const auto& id : topLevel) requestCloseWindow(id);
  co_await dynamicwindowmanager::waitForWindowsToGo(*this, dynamicwindowmanager::requestedCloseWait);

  if (!windows.empty()) {
    // The close handlers had their chance; what is left goes now, children
    // included. Closing changes the table, so work on a copy.
    std::vector<std::shared_ptr<platform::Window>> remaining;
    // The copies also own the windows: one that leaves the table while another is closing is still
    // valid when its turn comes, and all stay alive until the second wait is over.
    for (const auto& [id, window] : windows) remaining.push_back(window);
    for (const auto& window : remaining) {
      if (auto* hosting = dynamicWindowHosting(window.get())) {
        detachPresentation(*hosting);
        auto& state = hosting->dynamicWindowState();
        // Set before `close()`, because the window's close callbacks can run inside that call and
        // would otherwise see the old flags.
        state.suppressCloseEvent = false;
        state.isDestroyingWithoutCloseHandlers = true;
        state.allowNextClose = true;
      }
      window->close();
    }
    co_await dynamicwindowmanager::waitForWindowsToGo(*this, dynamicwindowmanager::forcedCloseWait);
  }
  co_return windows.empty();
}

// Empties the shared manager between tests without closing any window; clearing the table just
// drops its references. The activation tokens are cancelled first, because they are reached
// through the windows in that table.
void DynamicWindowManager::resetForTesting() {
  auto& manager = shared();
  for (auto& [id, window] : manager.windows) {
    if (auto* hosting = dynamicWindowHosting(window.get())) {
      if (auto& token = hosting->dynamicWindowState().activationToken) token->cancel();
    }
  }
  manager.windows.clear();
  manager.disabledSheets.clear();
  manager.activeFilePreviewWindowId.reset();
  if (manager.fullscreenAccessoryPolicyOverrideToken) manager.fullscreenAccessoryPolicyOverrideToken->cancel();
  manager.fullscreenAccessoryPolicyOverrideToken.reset();
  manager.fullscreenActivationPolicyLease = FullscreenActivationPolicyLeaseCoordinator();
  manager.suppressActivationOnPresent = false;
  manager.resetSuppressActivationAfterNextPresent = false;
  simpleFullscreenStates.clear();
}

namespace DynamicWindowRuntime {

bool hasManagedWindows() { return !DynamicWindowManager::shared().windows.empty(); }

platform::Async<bool> requestApplicationTermination() {
  // `closeAllWindowsForTermination` asserts the main actor, so the hop has to come first. Callers
  // may start on any other executor.
  co_await platform::MainActor::hop();
  const bool allClosed = co_await DynamicWindowManager::shared().closeAllWindowsForTermination();
  co_return allClosed;
}

void setSuppressActivationOnPresent(bool suppress) {
  auto& manager = DynamicWindowManager::shared();
  manager.suppressActivationOnPresent = suppress;
  // Turning suppression off also drops a pending one-time request. Turning it on leaves such a
  // request as it was.
  if (!suppress) manager.resetSuppressActivationAfterNextPresent = false;
}

// Sets suppression together with the mark that it is meant for one present, unlike
// `setSuppressActivationOnPresent(true)`, which leaves the mark alone.
void suppressActivationOnNextPresent() {
  auto& manager = DynamicWindowManager::shared();
  manager.suppressActivationOnPresent = true;
  manager.resetSuppressActivationAfterNextPresent = true;
}

}  // namespace DynamicWindowRuntime

}  // namespace tovel

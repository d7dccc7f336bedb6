// Parents and children of managed windows (a modal child is a sheet on its
// parent, any other child an attached child window), tabs, ordering above a
// window of the window server, and the blocking sheet of a disabled window.
//
// The relation lives in both windows' states: a window's identifier is in
// its parent's `childWindowIds` exactly while its `parentWindowId` names that
// parent, and no window is its own ancestor.

#include <cstdint>
#include <limits>
#include <set>
#include <string_view>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/WindowServer/WindowList.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowEvents.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelRuntimeCore/Windows/ScreenCoordinateSpace.hpp"

namespace tovel {
namespace window_relations {
namespace {

/// Whether the window is on screen in any form: visible, a sheet, or an
/// attached child window.
bool isShown(DynamicWindowHosting& window) {
  const auto& state = window.dynamicWindowState();
  return window.hostWindow().isVisible() || state.isPresentedAsSheet || state.isAttachedAsChildWindow;
}

std::shared_ptr<platform::Window> owned(DynamicWindowHosting& window) { return window.hostWindow().sharedWindow(); }

}  // namespace
}  // namespace window_relations

// ---------------------------------------------------------------- parents

void DynamicWindowManager::setParentWindow(const std::string& id, const std::optional<std::string>& parentId) {
  // Moves the window to another parent, or frees it when parentId is empty. The order matters:
  // note whether it is shown, detach the presentation, then detach the relation, because
  // detachPresentation finds the old parent through parentWindowId, which detachFromParent clears.
  DynamicWindowHosting* window = hosting(id);
  if (window == nullptr) throw NativeMethodError::executionFailed("Window not found: " + id);
  auto& state = window->dynamicWindowState();

  if (!parentId) {
    if (!state.parentWindowId) return;
    const bool wasShown = window_relations::isShown(*window);
    detachPresentation(*window);
    detachFromParent(*window);
    // detachPresentation orders a sheet out, so a window that was shown has to be brought back as
    // a standalone one.
    if (wasShown) {
      platform::Application::shared()->activateIgnoringOtherApps(true);
      window->hostWindow().makeKeyAndOrderFront();
    }
    return;
  }
  if (state.parentWindowId == parentId) return;

  // Validation comes before any change, so a rejected parent throws while the old relation and
  // presentation are still intact.
  validateParent(id, *parentId);
  const bool wasShown = window_relations::isShown(*window);
  detachPresentation(*window);
  detachFromParent(*window);

  state.parentWindowId = *parentId;
  // Runs after parentWindowId is set, since a modal window loses its movability only once it has a
  // parent.
  applyMovability(*window);
  if (DynamicWindowHosting* parent = hosting(*parentId)) parent->dynamicWindowState().childWindowIds.insert(id);

  // A window that is not shown yet is attached when it is next presented.
  if (wasShown) {
    attachWindowPresentationIfNeeded(*window);
    // A modal window comes up as a sheet through its parent, so only a child window is ordered
    // front by itself.
    if (!state.isModalConfigured) window->hostWindow().makeKeyAndOrderFront();
  }
}

std::shared_ptr<platform::Window> DynamicWindowManager::validateParent(const std::string& id,
                                                                       const std::string& parentId) const {
  if (id == parentId) throw NativeMethodError::executionFailed("Window cannot be its own parent");
  auto parent = window(parentId);
  if (!parent) throw NativeMethodError::executionFailed("Parent window not found: " + parentId);
  // Up from the parent: meeting the window itself would close a loop. The
  // walk visits each window once, so even a table that already holds a loop
  // (it never should) cannot keep it going.
  std::set<std::string> visited;
  std::optional<std::string> current = parentId;
  // Example: A has parent B and B has parent C. Making A the parent of C walks A, B, C and throws
  // at C, the window itself. Giving C a parent D that has no parent of its own ends after D, with
  // current empty.
  while (current) {
    if (*current == id) throw NativeMethodError::executionFailed("Parent window cannot create a cycle");
    if (!visited.insert(*current).second) break;
    const DynamicWindowHosting* ancestor = hosting(*current);
    if (ancestor == nullptr) break;
    current = ancestor->dynamicWindowState().parentWindowId;
  }
  return parent;
}

std::optional<std::string> DynamicWindowManager::parentWindowId(const DynamicWindowHosting& window) const {
  return window.dynamicWindowState().parentWindowId;
}

std::vector<std::string> DynamicWindowManager::childWindowIds(const std::string& id) const {
  const DynamicWindowHosting* window = hosting(id);
  if (window == nullptr) return {};
  const auto& children = window->dynamicWindowState().childWindowIds;  // ordered by text already
  return {children.begin(), children.end()};
}

bool DynamicWindowManager::isModal(const std::string& id) const {
  const DynamicWindowHosting* window = hosting(id);
  if (window == nullptr) return false;
  const auto& state = window->dynamicWindowState();
  return state.isModalConfigured && state.parentWindowId.has_value();
}

// Takes the window off its parent on screen only; parentWindowId and childWindowIds stay as they
// are. With neither presentation flag set nothing happens, so it can be called for a window that
// was never shown.
void DynamicWindowManager::detachPresentation(DynamicWindowHosting& window) {
  auto& state = window.dynamicWindowState();
  platform::Window& hostWindow = window.hostWindow();
  DynamicWindowHosting* parent = state.parentWindowId ? hosting(*state.parentWindowId) : nullptr;
  if (state.isPresentedAsSheet) {
    auto self = window_relations::owned(window);
    // The platform's own sheet parent is asked first. The recorded parent is the fallback, and
    // only if its attached sheet is this window, so that a different sheet is not ended.
    if (auto sheetParent = hostWindow.sheetParent()) {
      sheetParent->endSheet(self);
    } else if (parent != nullptr && parent->hostWindow().attachedSheet() == self) {
      parent->hostWindow().endSheet(self);
    }
    hostWindow.orderOut();
    state.isPresentedAsSheet = false;
  }
  if (state.isAttachedAsChildWindow) {
    // The flag is cleared even if the parent is no longer managed, so that the next presentation
    // can attach the window anew.
    if (parent != nullptr) parent->hostWindow().removeChildWindow(window_relations::owned(window));
    state.isAttachedAsChildWindow = false;
  }
}

// Undoes both halves of the relation: first the entry in the parent's childWindowIds, then
// parentWindowId, which is needed to find that parent. Movability is worked out last because it
// depends on parentWindowId.
void DynamicWindowManager::detachFromParent(DynamicWindowHosting& window) {
  auto& state = window.dynamicWindowState();
  if (!state.parentWindowId) return;
  if (DynamicWindowHosting* parent = hosting(*state.parentWindowId)) {
    parent->dynamicWindowState().childWindowIds.erase(state.windowId);
  }
  state.parentWindowId.reset();
  applyMovability(window);
}

void DynamicWindowManager::releaseChildWindows(DynamicWindowHosting& window) {
  auto& state = window.dynamicWindowState();
  // The loop runs over a copy, so it does not depend on the live set while the children are being
  // changed.
  const std::set<std::string> children = state.childWindowIds;
  for (const auto& childId : children) {
    DynamicWindowHosting* child = hosting(childId);
    if (child == nullptr) continue;
    detachPresentation(*child);
    // Only the child's half is cleared here; the parent's half goes in one step when
    // childWindowIds is cleared after the loop.
    child->dynamicWindowState().parentWindowId.reset();
    applyMovability(*child);
    if (child->hostWindow().isVisible()) child->hostWindow().makeKeyAndOrderFront();
  }
  state.childWindowIds.clear();
}

// requestedIsMovable is left untouched, so a modal window gets its wanted movability back when it
// loses its parent and this runs again.
void DynamicWindowManager::applyMovability(DynamicWindowHosting& window) {
  const auto& state = window.dynamicWindowState();
  window.hostWindow().setMovable(state.requestedIsMovable && !(state.isModalConfigured && state.parentWindowId));
}

// ---------------------------------------------------------------- tabs and ordering

void DynamicWindowManager::addTabbedWindow(const std::string& id, const std::string& otherId) {
  auto first = window(id);
  auto other = window(otherId);
  // Missing windows are ignored before the comparison, so an unknown identifier given twice
  // returns quietly instead of throwing.
  if (!first || !other) return;
  if (first == other) {
    throw NativeMethodError::invalidParams("AddTabbedWindow cannot be called by a window on itself.");
  }
  first->addTabbedWindow(other, platform::WindowOrderingMode::above);
}

void DynamicWindowManager::moveAbove(const std::string& id, const std::string& mediaSourceId) {
  auto target = window(id);
  if (!target) throw NativeMethodError::executionFailed("Window not found: " + id);
  const auto number = ScreenCoordinateSpace::mediaSourceWindowNumber(mediaSourceId);
  if (!number) throw NativeMethodError::invalidParams("Invalid media source id");
  const platform::CFArrayRef list =
      platform::CGWindowListCopyWindowInfo(platform::kCGWindowListOptionIncludingWindow, *number);
  // A well-formed number may name a window that does not exist, so the window server is asked
  // before anything is reordered.
  if (!list || list->count() == 0) {
    throw NativeMethodError::executionFailed("Window not found for media source id: " + mediaSourceId);
  }
  target->orderWindow(platform::WindowOrderingMode::above, static_cast<std::int64_t>(*number));
}

// ---------------------------------------------------------------- disabling

void DynamicWindowManager::setEnabled(const std::string& id, bool enabled) {
  // disabledSheets holds the blocking sheet of a disabled window and so also tells whether it is
  // disabled; repeating either call changes nothing.
  if (enabled) {
    const auto found = disabledSheets.find(id);
    if (found == disabledSheets.end()) return;
    auto sheet = found->second;
    disabledSheets.erase(found);
    // The local copy keeps the sheet alive after the erase. It is ordered out even when its window
    // is already gone.
    if (auto disabled = window(id)) disabled->endSheet(sheet);
    sheet->orderOut();
    return;
  }
  auto disabled = window(id);
  if (!disabled || disabledSheets.contains(id)) return;
  const platform::CGRect frame = disabled->frame();
  auto sheet = std::make_shared<platform::Window>(platform::CGRect(0, 0, frame.size.width, frame.size.height),
                                                  platform::WindowStyleMask::titled,
                                                  platform::BackingStoreType::buffered, false);
  sheet->setAlphaValue(0.5);
  // disabledSheets owns the sheet through a shared pointer, so closing must not release it as
  // well.
  sheet->setReleasedWhenClosed(false);
  disabledSheets[id] = sheet;
  disabled->beginSheet(sheet);
}

}  // namespace tovel

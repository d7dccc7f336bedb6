#pragma once
// The accessibility client's own view of the window server's windows: the
// list it sends with `GetAllWindows`, and the frame of the window a window
// action addresses. Both ask the window server afresh on every call and keep
// nothing.
//
//   Request::GetAllWindows request{.windows = windowServerWindowList()};  // throws without a window server
//   Request::SwitchToWindow request{.windowId = id, .bounds = windowBounds(id)};

#include <optional>
#include <string_view>
#include <vector>

#include "PelmoraMacOSUtils/XPC/AccessibilityNavigation.hpp"
#include "Platform/Geometry/Geometry.hpp"

namespace pelmora::XPC::Accessibility {

/// The on-screen windows in the window server's order, then the windows that
/// are not on screen in theirs; desktop elements are left out. The window
/// server is asked twice. Throws the window list's `CommonError` when no
/// window server runs.
std::vector<Request::GetAllWindows::Window> windowServerWindowList();

/// The frame of the window that `windowId` names: its second "_"-separated
/// piece (empty pieces dropped, exactly two required) is the window number,
/// an unsigned 32-bit decimal. Absent when the identifier names no number, no
/// such window is listed, it has no frame, or no window server runs. Never
/// throws.
std::optional<platform::CGRect> windowBounds(std::string_view windowId);

}  // namespace pelmora::XPC::Accessibility

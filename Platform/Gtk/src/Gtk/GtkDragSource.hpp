#pragma once
// Drags out of our windows to other programs: a dragging session a view
// begins becomes a GTK drag (XDND) from its window, started at once with
// the pointer wherever it is (the user holds the button down), offering
//
// - `text/uri-list`: the items' file URLs, when any item has one;
// - text (UTF8_STRING, text/plain and GTK's other text targets): the items'
//   strings, one a line, else the file URLs one a line;
//
// with the operations the session offers outside the application, and the
// first item's image as the drag's icon. The session ends with the
// operation the target chose, or with none when the drop failed or was
// cancelled. A view outside any shown window keeps its session as headless.
//
// Main thread only. Private to the GTK backend and its tests.

#include <memory>

namespace platform {
class DraggingSession;
class View;
}  // namespace platform

namespace platform::gtk {

/// Carries `session`, begun by `view`, out as a GTK drag; false (and the
/// session left as it is) when the view's window does not show.
bool beginDragOut(View& view, const std::shared_ptr<DraggingSession>& session);

}  // namespace platform::gtk

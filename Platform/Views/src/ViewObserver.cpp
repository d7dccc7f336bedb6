/*
 * Holds the process-wide view observer and routes native widget views through it. Once install has
 * run, widget changes and input events go to the current observer. Without one, changes are
 * dropped and events fall through to View's own handling.
 */
#include "Platform/Views/ViewObserver.hpp"

#include "Platform/Views/NativeWidgetView.hpp"

namespace platform {

namespace {

/// Keeps the installed observer alive; `current_` is its plain pointer,
/// which views read on every change.
std::shared_ptr<ViewObserver>& installedViewObserver() {
  // Never deleted, so no static destructor releases the observer at process exit.
  static auto* installed = new std::shared_ptr<ViewObserver>;  // alive for the whole process
  return *installed;
}

}  // namespace

void ViewObserver::install(std::shared_ptr<ViewObserver> observer) {
  // The plain pointer is read before the move empties observer, and it is switched before the
  // assignment can destroy the previous observer. Installing null leaves no observer.
  current_ = observer.get();
  installedViewObserver() = std::move(observer);
}

void NativeWidgetView::nativeWidgetDidChange() {
  if (auto* observer = ViewObserver::current()) observer->nativeWidgetDidChange(*this);
}

// Each event method offers the event to the widget first.
#define TOVEL_NATIVE_WIDGET_EVENT(method)                                                 \
  void NativeWidgetView::method(const Event& event) {                                     \
    auto* observer = ViewObserver::current();                                             \
    if (observer != nullptr && observer->nativeWidgetTakesEvent(*this, event)) return;    \
    View::method(event);                                                                  \
  }
// An event the observer takes ends here; any other goes on to the View method of the same name.
TOVEL_NATIVE_WIDGET_EVENT(mouseDown)
TOVEL_NATIVE_WIDGET_EVENT(mouseUp)
TOVEL_NATIVE_WIDGET_EVENT(mouseDragged)
TOVEL_NATIVE_WIDGET_EVENT(mouseMoved)
TOVEL_NATIVE_WIDGET_EVENT(mouseEntered)
TOVEL_NATIVE_WIDGET_EVENT(mouseExited)
TOVEL_NATIVE_WIDGET_EVENT(rightMouseDown)
TOVEL_NATIVE_WIDGET_EVENT(rightMouseUp)
TOVEL_NATIVE_WIDGET_EVENT(rightMouseDragged)
TOVEL_NATIVE_WIDGET_EVENT(otherMouseDown)
TOVEL_NATIVE_WIDGET_EVENT(otherMouseUp)
TOVEL_NATIVE_WIDGET_EVENT(otherMouseDragged)
TOVEL_NATIVE_WIDGET_EVENT(scrollWheel)
TOVEL_NATIVE_WIDGET_EVENT(magnifyWithEvent)
TOVEL_NATIVE_WIDGET_EVENT(keyDown)
TOVEL_NATIVE_WIDGET_EVENT(keyUp)
TOVEL_NATIVE_WIDGET_EVENT(flagsChanged)
#undef TOVEL_NATIVE_WIDGET_EVENT

}  // namespace platform

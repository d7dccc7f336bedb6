#pragma once
// What a desktop backend hears of views, so that it can place the widgets of
// `NativeWidgetView`s (NativeWidgetView.hpp) at their views' rectangles, show
// them while their views show, and take them along when their views move to
// another window. One observer per process, installed by the backend; none
// is installed by default, and views then tell nobody.
//
// Each call comes once, after the change, and only when the value changed: a
// setter that leaves a view as it was tells nothing. A view resized by its
// superview's autoresizing is told for itself. The observer reads the new
// state from the views.
//
// Used on the main thread.

#include <memory>

namespace platform {

class View;
class NativeWidgetView;
class DraggingSession;
struct Event;

class ViewObserver {
 public:
  virtual ~ViewObserver() = default;

  /// The installed observer, or null.
  static ViewObserver* current() noexcept { return current_; }
  /// Installs `observer`; null installs none.
  static void install(std::shared_ptr<ViewObserver> observer);

  /// The view's frame changed.
  virtual void viewDidChangeFrame(View&) {}
  /// The view's bounds changed (which moves what its subviews show).
  virtual void viewDidChangeBounds(View&) {}
  /// The view was hidden or shown (`isHidden`).
  virtual void viewDidChangeHidden(View&) {}
  virtual void viewDidChangeAlpha(View&) {}
  /// `subview` became a subview of `superview`.
  virtual void viewDidAddSubview(View& /*superview*/, View& /*subview*/) {}
  /// `subview` stopped being a subview of `superview`.
  virtual void viewDidRemoveSubview(View& /*superview*/, View& /*subview*/) {}
  /// `subview` took another place among `superview`'s subviews.
  virtual void viewDidReorderSubview(View& /*superview*/, View& /*subview*/) {}
  /// The view, with its subtree, moved into, out of or to another window
  /// (`window()`); told for the top of the subtree only.
  virtual void viewDidMoveToWindow(View&) {}
  /// The widget a native-widget view shows changed (`nativeWidget()`).
  virtual void nativeWidgetDidChange(NativeWidgetView&) {}
  /// `event` reached the native-widget view's own event method (no
  /// subclass took it): true when the backend hands the toolkit's event it
  /// stands for to the widget, false (here) to pass it on as any view does.
  virtual bool nativeWidgetTakesEvent(NativeWidgetView&, const Event&) { return false; }
  /// The view began `session` (`View::beginDraggingSession`): the backend
  /// may carry it out to the desktop and end it with the drop's operation.
  virtual void viewDidBeginDraggingSession(View&, const std::shared_ptr<DraggingSession>& /*session*/) {}

 private:
  static inline ViewObserver* current_ = nullptr;
};

}  // namespace platform

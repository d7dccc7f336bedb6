#pragma once
// A view whose content is a widget of the desktop backend (the web view's
// engine view, for one): the backend shows the widget at the view's
// rectangle in its window, hidden while the view or an ancestor is hidden,
// and hears of changes through its `ViewObserver` (ViewObserver.hpp). Where
// no desktop runs there is no widget.
//
// Events: the view's own event methods are where the widget gets the
// input. An event that reaches them (a subclass that overrides one and does
// not call it keeps the event from the widget) is offered to the installed
// observer (`nativeWidgetTakesEvent`); when the backend does not take it for
// the widget, it goes on to the next responder as with any view.
//
// Used on the main thread.

#include "Platform/Views/View.hpp"

namespace platform {

/// An opaque handle to a desktop backend's widget (a pointer to the
/// toolkit's widget); the null handle stands for none.
struct NativeWidgetHandle {
  void* pointer = nullptr;
  explicit operator bool() const noexcept { return pointer != nullptr; }
  friend bool operator==(const NativeWidgetHandle&, const NativeWidgetHandle&) = default;
};

class NativeWidgetView : public View {
 public:
  using View::View;

  /// The widget shown at the view's rectangle; null while there is none.
  virtual NativeWidgetHandle nativeWidget() const = 0;

  void mouseDown(const Event& event) override;
  void mouseUp(const Event& event) override;
  void mouseDragged(const Event& event) override;
  void mouseMoved(const Event& event) override;
  void mouseEntered(const Event& event) override;
  void mouseExited(const Event& event) override;
  void rightMouseDown(const Event& event) override;
  void rightMouseUp(const Event& event) override;
  void rightMouseDragged(const Event& event) override;
  void otherMouseDown(const Event& event) override;
  void otherMouseUp(const Event& event) override;
  void otherMouseDragged(const Event& event) override;
  void scrollWheel(const Event& event) override;
  void magnifyWithEvent(const Event& event) override;
  void keyDown(const Event& event) override;
  void keyUp(const Event& event) override;
  void flagsChanged(const Event& event) override;

 protected:
  /// Tells the installed observer that `nativeWidget()` now answers another
  /// widget; call it after each such change.
  void nativeWidgetDidChange();
};

}  // namespace platform

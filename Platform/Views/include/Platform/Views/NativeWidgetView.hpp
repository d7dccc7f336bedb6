#pragma once
// A view whose content is a widget of the desktop backend (the web view's
// engine view, for one): the backend shows the widget at the view's
// rectangle in its window, hidden while the view or an ancestor is hidden,
// and hears of changes through its `ViewObserver` (ViewObserver.hpp). Where
// no desktop runs there is no widget.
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

 protected:
  /// Tells the installed observer that `nativeWidget()` now answers another
  /// widget; call it after each such change.
  void nativeWidgetDidChange();
};

}  // namespace platform

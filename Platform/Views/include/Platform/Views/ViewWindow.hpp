#pragma once
// What a view tree needs of the window it is shown in: the content view at
// its root, and the first responder that key events go to. A window that
// shows views derives from `ViewWindow` (which makes it a responder: the
// next responder of its content view); the window itself — frame, screen,
// ordering, event delivery — is the windowing layer's business.
//
// Used on the main thread.

#include <memory>

#include "Platform/Events/Responder.hpp"
#include "Platform/Views/Dragging.hpp"

namespace platform {

class View;

class ViewWindow : public Responder {
 public:
  /// The root of the window's views, or null.
  std::shared_ptr<View> contentView() const { return contentView_; }
  /// Makes `view` the content view: it leaves its superview, the former
  /// content view leaves the window, and both trees are told
  /// (`viewWillMoveToWindow`, `viewDidMoveToWindow`). Null leaves none.
  /// The window must be owned by a `std::shared_ptr`.
  void setContentView(const std::shared_ptr<View>& view);

  /// The responder key events go to first: a view of this window, or the
  /// window itself.
  std::shared_ptr<Responder> firstResponder() const;
  /// Makes `responder` (null: the window) the first responder. False, with
  /// nothing changed, when `responder` is a view in another window (or in
  /// none), or when the current first responder refuses to resign. A
  /// responder that then refuses to become first responder leaves the window
  /// as first responder (true). `acceptsFirstResponder` is not asked here:
  /// it is for whoever chooses a responder (a click, the key-view loop), so
  /// the content view can take over to end another view's editing.
  bool makeFirstResponder(const std::shared_ptr<Responder>& responder);

  /// The view that receives a drop at `info`'s location: the deepest view
  /// there (hidden views do not count) or its nearest ancestor that registered
  /// a type the drag's pasteboard offers; null when none did.
  std::shared_ptr<View> draggingDestination(const DraggingInfo& info) const;

 private:
  friend class View;
  /// `view` (with its subtree) leaves this window: a first responder in it
  /// gives way to the window.
  void viewLeavesWindow(const View& view);

  std::shared_ptr<View> contentView_;
  std::weak_ptr<Responder> firstResponder_;
};

}  // namespace platform

/*
 * Manages a window's content view, its first responder and the search for a drop target. Swapping
 * the content view detaches the new view from its old place, takes the old view out of the window
 * and then brings the new one in, with will and did notices around each move. The first responder
 * is held weakly, and the window itself stands in when there is none.
 */
#include "Platform/Views/ViewWindow.hpp"

#include <algorithm>

#include "Platform/Views/View.hpp"
#include "Platform/Views/ViewObserver.hpp"

namespace platform {

void ViewWindow::setContentView(const std::shared_ptr<View>& view) {
  if (view == contentView_) return;
  std::shared_ptr<ViewWindow> self = std::static_pointer_cast<ViewWindow>(shared_from_this());
  // A copy, because view may refer to a pointer that the steps below reset, such as another
  // window's contentView_.
  std::shared_ptr<View> keep = view;
  if (keep) {
    keep->removeFromSuperview();
    std::shared_ptr<ViewWindow> other = keep->window();
    if (other && other->contentView_ == keep) other->setContentView(nullptr);
  }
  if (std::shared_ptr<View> old = contentView_) {
    old->notifyWillMoveToWindow(nullptr);
    // Gives up a first responder inside the old tree while that tree is still attached.
    viewLeavesWindow(*old);
    contentView_.reset();
    old->setWindowInSubtree(nullptr);
    old->updateNextResponder();
    old->notifyDidMoveToWindow();
    if (auto* observer = ViewObserver::current()) observer->viewDidMoveToWindow(*old);
  }
  if (keep) {
    keep->notifyWillMoveToWindow(self);
    contentView_ = keep;
    keep->setWindowInSubtree(self);
    keep->updateNextResponder();
    keep->notifyDidMoveToWindow();
    if (auto* observer = ViewObserver::current()) observer->viewDidMoveToWindow(*keep);
  }
}

std::shared_ptr<Responder> ViewWindow::firstResponder() const {
  if (std::shared_ptr<Responder> responder = firstResponder_.lock()) return responder;
  return std::const_pointer_cast<Responder>(shared_from_this());
}

bool ViewWindow::makeFirstResponder(const std::shared_ptr<Responder>& responder) {
  std::shared_ptr<Responder> self = shared_from_this();
  std::shared_ptr<Responder> target = responder ? responder : self;
  std::shared_ptr<Responder> current = firstResponder();
  if (target == current) return true;
  // A view has to be in this window already; responders that are not views skip this test.
  if (auto view = std::dynamic_pointer_cast<View>(target); view && view->window().get() != this) return false;
  if (current != self && !current->resignFirstResponder()) return false;
  // Cleared before the target is asked, so if it declines, the window becomes first responder and
  // the call still returns true.
  firstResponder_.reset();
  if (target != self && target->becomeFirstResponder()) firstResponder_ = target;
  return true;
}

void ViewWindow::viewLeavesWindow(const View& view) {
  auto responder = std::dynamic_pointer_cast<View>(firstResponder_.lock());
  if (responder && responder->isDescendantOf(view)) firstResponder_.reset();
}

std::shared_ptr<View> ViewWindow::draggingDestination(const DraggingInfo& info) const {
  if (!contentView_ || !info.draggingPasteboard()) return nullptr;
  std::vector<PasteboardType> offered;
  if (auto items = info.draggingPasteboard()->pasteboardItems()) {
    for (const PasteboardItemRef& item : *items) {
      for (PasteboardType& type : item->types()) offered.push_back(std::move(type));
    }
  }
  // Climbs from the view under the drag location towards the content view, so the innermost view
  // registered for an offered type wins.
  for (std::shared_ptr<View> view = contentView_->hitTest(info.draggingLocation()); view; view = view->superview()) {
    for (const PasteboardType& type : view->registeredDraggedTypes()) {
      if (std::find(offered.begin(), offered.end(), type) != offered.end()) return view;
    }
  }
  return nullptr;
}

}  // namespace platform

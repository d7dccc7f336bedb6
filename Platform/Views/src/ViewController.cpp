/*
 * Links a controller to one view and to a tree of child controllers, updating both ends of a link
 * together. The view is made on demand: the first view() call runs loadView, which has to reach
 * setView, and then viewDidLoad. A controller owns its view and children through shared pointers,
 * while the links back to it are weak and are cleared by the owning side.
 */
#include "Platform/Views/ViewController.hpp"

#include <algorithm>

#include "Platform/Views/View.hpp"
#include "Platform/Views/ViewError.hpp"

namespace platform {

ViewController::~ViewController() {
  if (view_) {
    view_->controller_.reset();
    view_->updateNextResponder();
  }
  for (const std::shared_ptr<ViewController>& child : children_) child->parent_.reset();
}

std::shared_ptr<ViewController> ViewController::sharedController() {
  return std::static_pointer_cast<ViewController>(shared_from_this());
}

std::shared_ptr<View> ViewController::view() {
  // While loading_ is set, a loadView that calls view() gets view_ as it stands, possibly null,
  // instead of recursing.
  if (view_ || loading_) return view_;
  loading_ = true;
  try {
    loadView();
  } catch (...) {
    loading_ = false;
    throw;
  }
  loading_ = false;
  if (!view_) throw ViewError(ViewError::Kind::noView, "the view controller's loadView set no view");
  viewDidLoad();
  return view_;
}

void ViewController::setView(const std::shared_ptr<View>& view) {
  if (view == view_) return;
  if (std::shared_ptr<View> old = view_) {
    view_.reset();
    old->controller_.reset();
    old->updateNextResponder();
    setNextResponder(nullptr);
  }
  if (!view) return;
  // A view has one controller at a time, so the previous one lets go before this one takes over.
  if (std::shared_ptr<ViewController> other = view->controller_.lock(); other && other.get() != this) {
    other->view_.reset();
    other->setNextResponder(nullptr);
  }
  view_ = view;
  view->controller_ = sharedController();
  view->updateNextResponder();
}

void ViewController::loadView() {}

void ViewController::viewDidLoad() {}

void ViewController::addChild(const std::shared_ptr<ViewController>& child) { insertChild(child, children_.size()); }

void ViewController::insertChild(const std::shared_ptr<ViewController>& child, std::size_t index) {
  if (!child) throw ViewError(ViewError::Kind::notInHierarchy, "a null view controller cannot be added as a child");
  // The walk starts at this controller, so adding it to itself is caught by the same test as
  // adding an ancestor.
  for (const ViewController* ancestor = this; ancestor != nullptr; ancestor = ancestor->parent_.lock().get()) {
    if (ancestor == child.get()) {
      throw ViewError(ViewError::Kind::hierarchyCycle,
                      "a view controller cannot be added as a child of itself or of one of its descendants");
    }
  }
  std::shared_ptr<ViewController> keep = child;
  if (keep->parent().get() == this) {
    auto at = std::find(children_.begin(), children_.end(), keep);
    std::size_t from = static_cast<std::size_t>(at - children_.begin());
    children_.erase(at);
    // Erasing shifts later entries down: moving a in [a, b, c] to index 2 inserts at 1 and gives
    // [b, a, c].
    if (from < index) --index;
  } else {
    keep->removeFromParent();
  }
  index = std::min(index, children_.size());
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), keep);
  keep->parent_ = sharedController();
}

void ViewController::removeFromParent() {
  std::shared_ptr<ViewController> parent = parent_.lock();
  if (!parent) return;
  // The parent's list may hold the last reference, so this one keeps the controller alive until
  // parent_ is reset.
  std::shared_ptr<ViewController> keep = sharedController();
  auto& list = parent->children_;
  list.erase(std::remove(list.begin(), list.end(), keep), list.end());
  parent_.reset();
}

}  // namespace platform

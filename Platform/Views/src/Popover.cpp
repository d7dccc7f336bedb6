#include "Platform/Views/Popover.hpp"

#include <functional>
#include <string>

#include "Platform/Objects/Exception.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Views/ViewController.hpp"

namespace platform {

void Popover::setContentViewController(std::shared_ptr<ViewController> controller) {
  contentViewController_ = std::move(controller);
}

void Popover::show(CGRect rect, const std::shared_ptr<View>& view, RectEdge preferredEdge) {
  if (!view || !view->window()) {
    Exception::raise("NSInternalInconsistencyException", "NSPopover positioning view must be in a window");
  }
  positioningView_ = view;
  positioningRect_ = rect;
  preferredEdge_ = preferredEdge;
  detached_ = false;
  shown_ = true;
}

void Popover::close() {
  shown_ = false;
  detached_ = false;
  positioningView_.reset();
}

void Popover::detach() {
  if (shown_) detached_ = true;
}

CFTypeID CFPopoverValue::typeIdentifier() {
  static const CFTypeID identifier = CFRegisterType("NSPopover");
  return identifier;
}

bool CFPopoverValue::isEqual(const CFType& other) const {
  return other.typeID() == typeIdentifier() && static_cast<const CFPopoverValue&>(other).popover_ == popover_;
}

std::size_t CFPopoverValue::hash() const { return std::hash<const Popover*>()(popover_.get()); }

CFTypeRef popoverValue(std::shared_ptr<Popover> popover) {
  if (!popover) return nullptr;
  return std::make_shared<CFPopoverValue>(std::move(popover));
}

}  // namespace platform

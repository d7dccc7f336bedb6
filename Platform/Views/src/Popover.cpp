/*
 * Tracks whether a popover is shown and passes the showing itself to a replaceable presenter. Both
 * show and close update the popover's own state before they call the presenter, so the presenter
 * sees the new state; the delegate hears of a close last. The headless presenter merely keeps a
 * weak list of what is shown. A popover can also be wrapped as a CF value that compares by
 * identity.
 */
#include "Platform/Views/Popover.hpp"

#include <functional>
#include <string>

#include "Platform/InstalledBackend.hpp"
#include "Platform/Objects/Exception.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Views/ViewController.hpp"

namespace platform {

void Popover::setContentViewController(std::shared_ptr<ViewController> controller) {
  contentViewController_ = std::move(controller);
}

void Popover::show(CGRect rect, const std::shared_ptr<View>& view, RectEdge preferredEdge) {
  // Checked before any field is written, so a refused call leaves the popover as it was.
  if (!view || !view->window()) {
    Exception::raise("NSInternalInconsistencyException", "NSPopover positioning view must be in a window");
  }
  positioningView_ = view;
  positioningRect_ = rect;
  preferredEdge_ = preferredEdge;
  // Showing again undoes an earlier detach.
  detached_ = false;
  shown_ = true;
  PopoverPresenter::current()->present(sharedSelf<Popover>());
}

void Popover::close() {
  // Clearing the flag before the callbacks means that a close made from within them returns here,
  // and the delegate is told once.
  if (!shown_) return;
  shown_ = false;
  detached_ = false;
  positioningView_.reset();
  // Kept alive while the presenter and the delegate hear of it.
  const auto self = sharedSelf<Popover>();
  PopoverPresenter::current()->dismiss(*this);
  if (auto delegate = delegate_.lock()) delegate->popoverDidClose(*this);
}

std::shared_ptr<PopoverPresenter> PopoverPresenter::current() {
  return InstalledBackend<PopoverPresenter, HeadlessPopoverPresenter>::current();
}

void PopoverPresenter::install(std::shared_ptr<PopoverPresenter> presenter) {
  InstalledBackend<PopoverPresenter, HeadlessPopoverPresenter>::install(std::move(presenter));
}

void HeadlessPopoverPresenter::present(const std::shared_ptr<Popover>& popover) {
  // Showing a popover that is already listed does not list it twice.
  for (const auto& shown : shown_) {
    if (shown.lock() == popover) return;
  }
  shown_.push_back(popover);
}

// Also sweeps out entries whose popover has been destroyed.
void HeadlessPopoverPresenter::dismiss(Popover& popover) {
  std::erase_if(shown_, [&](const std::weak_ptr<Popover>& shown) {
    const auto locked = shown.lock();
    return !locked || locked.get() == &popover;
  });
}

std::vector<std::shared_ptr<Popover>> HeadlessPopoverPresenter::shownPopovers() const {
  std::vector<std::shared_ptr<Popover>> result;
  for (const auto& shown : shown_) {
    if (auto popover = shown.lock()) result.push_back(std::move(popover));
  }
  return result;
}

void Popover::detach() {
  if (shown_) detached_ = true;
}

CFTypeID CFPopoverValue::typeIdentifier() {
  // A static local, so the type is registered once, on first use.
  static const CFTypeID identifier = CFRegisterType("NSPopover");
  return identifier;
}

// The type test must come first: it is what makes the cast valid.
bool CFPopoverValue::isEqual(const CFType& other) const {
  return other.typeID() == typeIdentifier() && static_cast<const CFPopoverValue&>(other).popover_ == popover_;
}

// Hashes the same pointer that isEqual compares, so equal values have equal hashes.
std::size_t CFPopoverValue::hash() const { return std::hash<const Popover*>()(popover_.get()); }

CFTypeRef popoverValue(std::shared_ptr<Popover> popover) {
  if (!popover) return nullptr;
  return std::make_shared<CFPopoverValue>(std::move(popover));
}

}  // namespace platform

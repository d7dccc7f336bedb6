#pragma once
// Popovers: a content view controller shown in a small window of its own
// that points at a rectangle of a view, until it is closed. The user may
// drag a shown popover off its anchor, which detaches it (it then floats as
// a window of its own and keeps no arrow). The popover's window and its
// frame view, which draws the outline, are the desktop backend's business;
// here a popover holds its state and tests act as the user (`detach`).
//
// Showing and closing go through the installed `PopoverPresenter`: the
// headless one keeps a list of the popovers shown (tests find them there and
// act as the user, closing a transient popover with `close`), a desktop
// backend puts them on screen and closes them when the user clicks away.
// The delegate hears each close of a shown popover, whoever closed it.
//
// A popover is also a property value (`popoverValue`), so that the window
// showing it can name it under a key.
//
// Make it with `std::make_shared`; used on the main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/CoreFoundation/CFType.hpp"
#include "Platform/Events/Responder.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Geometry/RectEdge.hpp"
#include "Platform/Objects/ObjectBridging.hpp"

namespace platform {

class View;
class ViewController;

class Popover;

class PopoverDelegate {
 public:
  virtual ~PopoverDelegate() = default;
  /// A shown popover closed (by the app, the user or the backend).
  virtual void popoverDidClose(Popover& popover) = 0;
};

class Popover : public Responder {
 public:
  /// When the popover closes by itself: never (the app closes it), at any
  /// interaction outside it, or at an interaction outside it in its window.
  enum class Behavior : std::int64_t { applicationDefined = 0, transient = 1, semitransient = 2 };

  Popover() = default;

  const std::shared_ptr<ViewController>& contentViewController() const { return contentViewController_; }
  void setContentViewController(std::shared_ptr<ViewController> controller);
  /// The content's size; (0, 0) at first.
  CGSize contentSize() const { return contentSize_; }
  void setContentSize(CGSize size) { contentSize_ = size; }
  Behavior behavior() const { return behavior_; }
  void setBehavior(Behavior behavior) { behavior_ = behavior; }
  bool animates() const { return animates_; }
  void setAnimates(bool flag) { animates_ = flag; }

  /// Held weakly.
  void setDelegate(std::weak_ptr<PopoverDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<PopoverDelegate> delegate() const { return delegate_.lock(); }

  bool isShown() const { return shown_; }
  /// Whether the user dragged the shown popover off its anchor.
  bool isDetached() const { return detached_; }
  /// While shown: the view it points at (null once that view is gone), the
  /// rectangle in that view's coordinates, and the preferred edge.
  std::shared_ptr<View> positioningView() const { return positioningView_.lock(); }
  CGRect positioningRect() const { return positioningRect_; }
  RectEdge preferredEdge() const { return preferredEdge_; }

  /// Shows the popover pointing at `rect` of `view`, which must be in a
  /// window; otherwise raises `NSInternalInconsistencyException` and nothing
  /// changes. A shown popover moves to the new anchor and is attached again.
  void show(CGRect rect, const std::shared_ptr<View>& view, RectEdge preferredEdge);
  /// Hides the popover and tells the delegate; a closed one stays closed
  /// (and the delegate hears nothing more).
  void close();
  /// The user dragged the shown popover off its anchor; nothing when it is
  /// not shown.
  void detach();

 private:
  std::shared_ptr<ViewController> contentViewController_;
  std::weak_ptr<PopoverDelegate> delegate_;
  CGSize contentSize_;
  Behavior behavior_ = Behavior::applicationDefined;
  bool animates_ = true;
  bool shown_ = false;
  bool detached_ = false;
  std::weak_ptr<View> positioningView_;
  CGRect positioningRect_;
  RectEdge preferredEdge_ = RectEdge::minX;
};

/// Puts popovers on screen. Main thread.
class PopoverPresenter {
 public:
  virtual ~PopoverPresenter() = default;

  /// The installed presenter (headless until another is installed).
  static std::shared_ptr<PopoverPresenter> current();
  /// Installs `presenter`; null brings a fresh headless one back.
  static void install(std::shared_ptr<PopoverPresenter> presenter);

  /// `popover` was shown (or moved to a new anchor).
  virtual void present(const std::shared_ptr<Popover>& popover) = 0;
  /// `popover`, which was shown, closed.
  virtual void dismiss(Popover& popover) = 0;
};

/// Keeps the popovers that are shown, for tests to act on.
class HeadlessPopoverPresenter final : public PopoverPresenter {
 public:
  void present(const std::shared_ptr<Popover>& popover) override;
  void dismiss(Popover& popover) override;

  /// The popovers shown and not closed, in the order they were first shown.
  std::vector<std::shared_ptr<Popover>> shownPopovers() const;

 private:
  std::vector<std::weak_ptr<Popover>> shown_;
};

/// A popover as a property value, of a kind of its own ("NSPopover"); it
/// equals another exactly when both hold the same popover.
class CFPopoverValue final : public CFType {
 public:
  explicit CFPopoverValue(std::shared_ptr<Popover> popover) : popover_(std::move(popover)) {}

  static CFTypeID typeIdentifier();
  CFTypeID typeID() const override { return typeIdentifier(); }
  bool isEqual(const CFType& other) const override;
  std::size_t hash() const override;

  const std::shared_ptr<Popover>& popover() const { return popover_; }

 private:
  std::shared_ptr<Popover> popover_;
};

/// `popover` as a property value; empty for a null popover.
CFTypeRef popoverValue(std::shared_ptr<Popover> popover);

template <>
struct ObjectBridging<std::shared_ptr<Popover>> {
  static std::optional<std::shared_ptr<Popover>> fromObject(const CFTypeRef& value) {
    if (CFGetTypeID(value) != CFPopoverValue::typeIdentifier()) return std::nullopt;
    return static_cast<const CFPopoverValue&>(*value).popover();
  }
  static CFTypeRef toObject(const std::shared_ptr<Popover>& popover) { return popoverValue(popover); }
};

}  // namespace platform

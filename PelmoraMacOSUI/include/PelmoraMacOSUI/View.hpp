#pragma once
// The toolkit's base view: layer-backed and flipped (origin at the top left,
// y down), painting its own background, border and corner radius, with mouse,
// click, hover and drop behaviour given as optional closures. The gradient
// view, the containers of the window container view controller and the
// guide views of the guided window drag are made of it.
//
// Hover: while `onHover` is set and the view is visible, a tracking area
// follows the pointer and `isHovered` holds whether the pointer is over the
// view (none while tracking is off or not yet determined). Every change of
// the hover state calls `onHover` once with the new value; going to "none"
// calls nothing.
//
// Clicks: with `onClick` or `onMouseUp` set, a mouse-down is tracked until
// the button goes up; `onMouseUp` then gets the mouse-down event that started
// the press, and `onClick` runs when the press ended inside the view. Without
// either, a mouse-down goes to `onMouseDown` and then on along the responder
// chain (unless `propogatesMouseDownEvents` is off).
//
// Make it with `std::make_shared`; used on the main thread (the event and
// display entry points check).

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "Platform/Color/Color.hpp"
#include "Platform/Views/View.hpp"

namespace pelmora {

class View : public platform::View {
 public:
  using HoverHandler = std::function<void(View&, bool)>;
  using MouseHandler = std::function<void(View&, const platform::Event&)>;
  using ClickHandler = std::function<void(View&)>;
  using DraggingEnteredHandler = std::function<platform::DragOperation(const platform::DraggingInfo&)>;
  using DraggingExitedHandler = std::function<void(const platform::DraggingInfo*)>;
  using DragDecisionHandler = std::function<bool(const platform::DraggingInfo&)>;
  using DraggingEndedHandler = std::function<void(const platform::DraggingInfo&)>;

  /// Every `View` is flipped unless a subclass says otherwise.
  static constexpr bool defaultIsFlipped = true;

  /// Layer-backed, redrawn when marked as needing display, and not
  /// translating its autoresizing mask into constraints.
  explicit View(platform::CGRect frame = platform::CGRect::zero());
  /// A zero-frame view; with `autoFillParent` it translates its autoresizing
  /// mask and follows its superview's width and height.
  explicit View(bool autoFillParent);

  bool isFlipped() const override { return defaultIsFlipped; }

  // Behaviour flags.
  /// When true, hit testing finds neither this view nor its subviews.
  bool ignoresMouseEvents() const { return ignoresMouseEvents_; }
  void setIgnoresMouseEvents(bool flag) { ignoresMouseEvents_ = flag; }
  /// Whether an untracked mouse-down goes on to the next responder (true).
  bool propogatesMouseDownEvents() const { return propogatesMouseDownEvents_; }
  void setPropogatesMouseDownEvents(bool flag) { propogatesMouseDownEvents_ = flag; }
  /// Enter events leave the hover state alone, and (re)installed tracking
  /// starts at false instead of probing the pointer.
  bool ignoresMouseEntered() const { return ignoresMouseEntered_; }
  void setIgnoresMouseEntered(bool flag) { ignoresMouseEntered_ = flag; }
  /// A view under the pointer inside this one does not hide the hover of
  /// the views below it.
  bool skipOverlapTest() const { return skipOverlapTest_; }
  void setSkipOverlapTest(bool flag) { skipOverlapTest_ = flag; }

  // Behaviour closures.
  const HoverHandler& onHover() const { return onHover_; }
  /// Turning it on or off (re)installs or removes hover tracking.
  void setOnHover(HoverHandler handler);
  const MouseHandler& onMouseDown() const { return onMouseDown_; }
  void setOnMouseDown(MouseHandler handler) { onMouseDown_ = std::move(handler); }
  const MouseHandler& onMouseUp() const { return onMouseUp_; }
  void setOnMouseUp(MouseHandler handler) { onMouseUp_ = std::move(handler); }
  const ClickHandler& onClick() const { return onClick_; }
  void setOnClick(ClickHandler handler) { onClick_ = std::move(handler); }
  void setOnDraggingEntered(DraggingEnteredHandler handler) { onDraggingEntered_ = std::move(handler); }
  void setOnDraggingExited(DraggingExitedHandler handler) { onDraggingExited_ = std::move(handler); }
  void setOnPrepareDragOperation(DragDecisionHandler handler) { onPrepareDragOperation_ = std::move(handler); }
  void setOnPerformDragOperation(DragDecisionHandler handler) { onPerformDragOperation_ = std::move(handler); }
  void setOnConcludeDragOperation(DraggingExitedHandler handler) { onConcludeDragOperation_ = std::move(handler); }
  void setOnDraggingEnded(DraggingEndedHandler handler) { onDraggingEnded_ = std::move(handler); }

  /// Whether a press is tracked for a click: when `onClick` is set.
  virtual bool isClickable() const { return static_cast<bool>(onClick_); }

  // Appearance; each write marks the view as needing display.
  const std::optional<platform::Color>& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<platform::Color> color);
  const std::optional<platform::Color>& borderColor() const { return borderColor_; }
  void setBorderColor(std::optional<platform::Color> color);
  platform::CGFloat borderWidth() const { return borderWidth_; }
  void setBorderWidth(platform::CGFloat width);
  platform::CGFloat cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(platform::CGFloat radius);
  /// The layer's wanted anchor point (unit coordinates); moving it keeps the
  /// layer where it is on screen.
  platform::CGPoint anchorPoint() const { return anchorPoint_; }
  void setAnchorPoint(platform::CGPoint point);

  /// None while hover tracking is off or undetermined.
  std::optional<bool> isHovered() const { return isHovered_; }

  // Overrides of the platform view.
  void setAutoresizingMask(platform::AutoresizingMask mask) override;
  void setHidden(bool hidden) override;
  std::shared_ptr<platform::View> hitTest(platform::CGPoint point) override;
  void updateLayer() override;
  void layout() override;
  void mouseDown(const platform::Event& event) override;
  void mouseEntered(const platform::Event& event) override;
  void mouseMoved(const platform::Event& event) override;
  void mouseExited(const platform::Event& event) override;
  void viewWillMoveToWindow(const std::shared_ptr<platform::ViewWindow>& newWindow) override;
  platform::DragOperation draggingEntered(const platform::DraggingInfo& info) override;
  void draggingExited(const platform::DraggingInfo* info) override;
  bool prepareForDragOperation(const platform::DraggingInfo& info) override;
  bool performDragOperation(const platform::DraggingInfo& info) override;
  void concludeDragOperation(const platform::DraggingInfo* info) override;
  void draggingEnded(const platform::DraggingInfo& info) override;

  /// Recomputes the hover state from where the pointer is now. Also an
  /// action of the view under the name `updateHoveredStateAction`.
  void updateHoveredState();
  static constexpr std::string_view updateHoveredStateAction = "updateHoveredState";

 protected:
  /// Moves the layer's anchor point to `target` without moving the layer.
  void adjustLayerAnchorPoint(platform::CGPoint target);

 private:
  void updateHoverTrackingArea();
  void writeHovered(std::optional<bool> hovered);
  /// Whether the view under the pointer at `locationInWindow` lets this view
  /// count as hovered.
  bool isPointerOver(platform::CGPoint locationInWindow) const;
  /// Probes the pointer once the current main-actor job has finished.
  void scheduleHoverProbe();

  bool ignoresMouseEvents_ = false;
  bool propogatesMouseDownEvents_ = true;
  bool ignoresMouseEntered_ = false;
  bool skipOverlapTest_ = false;
  HoverHandler onHover_;
  MouseHandler onMouseDown_;
  MouseHandler onMouseUp_;
  ClickHandler onClick_;
  DraggingEnteredHandler onDraggingEntered_;
  DraggingExitedHandler onDraggingExited_;
  DragDecisionHandler onPrepareDragOperation_;
  DragDecisionHandler onPerformDragOperation_;
  DraggingExitedHandler onConcludeDragOperation_;
  DraggingEndedHandler onDraggingEnded_;
  std::optional<platform::Color> backgroundColor_;
  std::optional<platform::Color> borderColor_;
  platform::CGFloat borderWidth_ = 0;
  platform::CGFloat cornerRadius_ = 0;
  platform::CGPoint anchorPoint_{0.5, 0.5};
  std::optional<bool> isHovered_;
  std::shared_ptr<platform::TrackingArea> hoverTrackingArea_;
};

}  // namespace pelmora

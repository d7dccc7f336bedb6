#pragma once
// Views: rectangles of a window arranged in a tree. A view has a frame (in
// its superview's coordinates) and bounds (its own coordinate system, whose
// origin is at the bottom left, or the top left when the view is flipped),
// subviews in order from back to front, and the window of its tree. Views
// live in `std::shared_ptr`s; a superview keeps its subviews alive, a view
// does not keep its superview or window alive.
//
// Tree edits: adding a view that has a superview moves it; adding a view to
// itself or to one of its own subviews (at any depth) throws `ViewError`
// (`hierarchyCycle`) and changes nothing. A view that moves into or out of
// a window is told first (`viewWillMoveToWindow`, subtree top-down) and after
// (`viewDidMoveToWindow`). The first responder of a window that leaves the
// window with its view gives way to the window itself.
//
// Responders: a view's next responder is its view controller, when it has
// one, else its superview; a controller's next is its view's superview; the
// content view's (or its controller's) next is its window. Event methods a
// view does not override pass the event on along that chain.
//
// Windows: "window coordinates" are those of the content view's superview
// space (unflipped, origin bottom left); a view in no window uses its top
// ancestor's frame space instead. Conversions between views that share no
// tree throw `ViewError` (`noCommonAncestor`; `differentWindows` when both
// are in windows).
//
// Display: a layer-backed view (`setWantsLayer(true)`) owns a layer that
// follows its frame, alpha and hidden state, and that starts no implicit
// actions; the backing layers of a tree are not linked into a layer tree.
// A view marked as needing display gets `updateLayer` from `displayIfNeeded`;
// one marked as needing layout gets `layout` from `layoutSubtreeIfNeeded`.
// The window's display cycle calls those two; here tests call them.
// Caching the display (`cacheDisplayInRect`) draws what the stand-in can
// show of a tree: the background colours of its layers.
//
// Used on the main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Events/Responder.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Pasteboard/Pasteboard.hpp"
#include "Platform/Views/Autoresizing.hpp"
#include "Platform/Views/Dragging.hpp"
#include "Platform/Views/DraggingSession.hpp"
#include "Platform/Views/Layer.hpp"
#include "Platform/Views/LayoutConstraint.hpp"
#include "Platform/Views/TrackingArea.hpp"
#include "Platform/Views/ViewError.hpp"

namespace platform {

class Menu;
class ViewController;
class ViewWindow;

/// When a view's backing layer is redrawn.
enum class LayerContentsRedrawPolicy : std::int64_t {
  never = 0,
  onSetNeedsDisplay = 1,
  duringViewResize = 2,
  beforeViewResize = 3,
  crossfade = 4,
};

/// Where a view goes relative to another: behind it, or in front.
enum class WindowOrderingMode : std::int64_t { below = -1, out = 0, above = 1 };

class View : public Responder, public LayoutItem {
 public:
  explicit View(CGRect frame = CGRect::zero());
  ~View() override;

  // Geometry.
  CGRect frame() const { return frame_; }
  /// Moves and resizes the view; its bounds take the new size, and a size
  /// change resizes the subviews by their autoresizing masks (when
  /// `autoresizesSubviews`) and marks the view as needing layout.
  virtual void setFrame(CGRect frame);
  void setFrameOrigin(CGPoint origin) { setFrame(CGRect(origin, frame_.size)); }
  void setFrameSize(CGSize size) { setFrame(CGRect(frame_.origin, size)); }
  CGRect bounds() const { return bounds_; }
  /// Changes the view's own coordinate system; the frame stays.
  void setBounds(CGRect bounds);
  void setBoundsOrigin(CGPoint origin) { setBounds(CGRect(origin, bounds_.size)); }
  /// Whether the bounds' origin is at the top left (y grows downward).
  virtual bool isFlipped() const { return false; }
  bool isHidden() const { return hidden_; }
  virtual void setHidden(bool hidden);
  bool isHiddenOrHasHiddenAncestor() const;
  CGFloat alphaValue() const { return alpha_; }
  void setAlphaValue(CGFloat alpha);
  AutoresizingMask autoresizingMask() const { return autoresizingMask_; }
  virtual void setAutoresizingMask(AutoresizingMask mask) { autoresizingMask_ = mask; }
  bool autoresizesSubviews() const { return autoresizesSubviews_; }
  void setAutoresizesSubviews(bool flag) { autoresizesSubviews_ = flag; }
  /// Whether layout turns the autoresizing mask into constraints (true at first).
  bool translatesAutoresizingMaskIntoConstraints() const { return translatesMask_; }
  void setTranslatesAutoresizingMaskIntoConstraints(bool flag) { translatesMask_ = flag; }
  /// The part of the bounds not clipped away by the ancestors' bounds; empty
  /// when the view or an ancestor is hidden.
  CGRect visibleRect() const;

  // The tree.
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  std::shared_ptr<View> superview() const { return superview_.lock(); }
  /// Adds `view` in front of the other subviews.
  void addSubview(const std::shared_ptr<View>& view);
  /// Adds `view` just above or below `relativeTo` (a subview of this view;
  /// else `ViewError` `notInHierarchy`); with no `relativeTo`, in front of
  /// (above, out) or behind (below) all subviews.
  void addSubview(const std::shared_ptr<View>& view, WindowOrderingMode place,
                  const std::shared_ptr<View>& relativeTo);
  void removeFromSuperview();
  /// Whether this view is `view` or lies in its subtree.
  bool isDescendantOf(const View& view) const;
  /// The deepest view that both this view and `view` descend from, or null.
  std::shared_ptr<View> ancestorSharedWithView(const View& view) const;

  // The window.
  std::shared_ptr<ViewWindow> window() const { return window_.lock(); }
  /// Told before the view moves into `newWindow` (null: out of its window).
  virtual void viewWillMoveToWindow(const std::shared_ptr<ViewWindow>& newWindow);
  /// Told after the view moved into or out of a window.
  virtual void viewDidMoveToWindow();

  // Hit testing and coordinates.
  /// The deepest visible view under `point` (in the superview's coordinates),
  /// front-most subviews first: this view, a descendant, or null.
  virtual std::shared_ptr<View> hitTest(CGPoint point);
  /// `point` in `view`'s coordinates (null: window coordinates) converted to
  /// this view's; the reverse for `convertPointTo`. See the top of the file
  /// for what throws.
  CGPoint convertPointFrom(CGPoint point, const View* view) const;
  CGPoint convertPointTo(CGPoint point, const View* view) const;
  CGRect convertRectFrom(CGRect rect, const View* view) const;
  CGRect convertRectTo(CGRect rect, const View* view) const;

  // Events (the mouse, scroll wheel and gestures come from `Responder`).
  /// Whether a click that activates the window also reaches the view.
  /// `event` is null when the window asks without one. False here.
  virtual bool acceptsFirstMouse(const Event* event);
  /// Offers `event` to each subview in turn; true when one handled it.
  bool performKeyEquivalent(const Event& event) override;
  /// Told before `menu` opens as the view's context menu for `event`.
  virtual void willOpenMenu(Menu& menu, const Event& event);

  // Layers, display and layout.
  bool wantsLayer() const { return wantsLayer_; }
  /// Turning it on makes the backing layer (`makeBackingLayer`) once.
  void setWantsLayer(bool flag);
  const std::shared_ptr<Layer>& layer() const { return layer_; }
  /// When the backing layer is redrawn (the desktop backend reads it).
  LayerContentsRedrawPolicy layerContentsRedrawPolicy() const { return redrawPolicy_; }
  void setLayerContentsRedrawPolicy(LayerContentsRedrawPolicy policy) { redrawPolicy_ = policy; }
  bool needsDisplay() const { return needsDisplay_; }
  void setNeedsDisplay(bool flag = true) { needsDisplay_ = flag; }
  /// Whether the view refreshes its layer through `updateLayer` (true here:
  /// the stand-in draws views no other way).
  virtual bool wantsUpdateLayer() const;
  /// Refreshes the backing layer from the view's state; nothing here.
  virtual void updateLayer();
  /// For this view and its subviews, top-down: a layer-backed view that needs
  /// display and wants it gets `updateLayer`; the marks are cleared.
  void displayIfNeeded();
  bool needsLayout() const { return needsLayout_; }
  void setNeedsLayout(bool flag = true) { needsLayout_ = flag; }
  /// Lays out the subviews; nothing here (there is no constraint solver).
  virtual void layout();
  /// For this view and its subviews, top-down: a view that needs layout gets
  /// `layout`; the marks are cleared.
  void layoutSubtreeIfNeeded();

  // Caching the display.
  /// A transparent bitmap, one pixel a point, for what the view shows within
  /// `rect` (in its own coordinates); none when the rectangle is empty, not
  /// finite or larger than a bitmap may be.
  std::optional<ImageRep> bitmapImageRepForCachingDisplayInRect(CGRect rect) const;
  /// Draws what the view and its visible subviews show within `rect` over
  /// `rep` (which covers that rectangle), back to front: each layer-backed
  /// view's layer background colour over its bounds.
  void cacheDisplayInRect(CGRect rect, ImageRep& rep) const;

  // Tracking areas.
  const std::vector<std::shared_ptr<TrackingArea>>& trackingAreas() const { return trackingAreas_; }
  /// Adds `area`; one held by another view throws `ViewError` (`trackingAreaInUse`).
  void addTrackingArea(const std::shared_ptr<TrackingArea>& area);
  void removeTrackingArea(const std::shared_ptr<TrackingArea>& area);
  /// Told when the areas may need to be rebuilt: here after the view moved
  /// into or out of a window (the window also tells views whose geometry
  /// changed). Nothing here.
  virtual void updateTrackingAreas();

  // Drop destination.
  /// The pasteboard types a drop on the view may carry (replacing the list).
  void registerForDraggedTypes(std::vector<PasteboardType> types);
  void unregisterDraggedTypes() { draggedTypes_.clear(); }
  const std::vector<PasteboardType>& registeredDraggedTypes() const { return draggedTypes_; }
  /// A drag entered the view; the operation a drop would do (none here).
  virtual DragOperation draggingEntered(const DraggingInfo& info);
  /// The drag left the view (`info` null when it was cancelled without one).
  virtual void draggingExited(const DraggingInfo* info);
  /// Whether to go on with a drop (true here).
  virtual bool prepareForDragOperation(const DraggingInfo& info);
  /// Performs the drop; whether it was taken (false here).
  virtual bool performDragOperation(const DraggingInfo& info);
  virtual void concludeDragOperation(const DraggingInfo* info);
  virtual void draggingEnded(const DraggingInfo& info);

  // Drag source (see Platform/Views/DraggingSession.hpp).
  /// Begins a drag of `items` (framed in this view's coordinates) from
  /// `event`, answered by `source` (not null); an earlier drag of this view
  /// that still runs is cancelled first. The new session.
  std::shared_ptr<DraggingSession> beginDraggingSession(std::vector<DraggingItem> items, const Event& event,
                                                        std::shared_ptr<DraggingSource> source);
  /// The latest drag begun from this view, ended or not; null when none.
  const std::shared_ptr<DraggingSession>& draggingSession() const { return draggingSession_; }

  // Definitions.
  /// A definition overlay the view showed: the text looked up and where (in
  /// the view's coordinates).
  struct DefinitionOverlay {
    std::string text;
    CGPoint point;
    friend bool operator==(const DefinitionOverlay&, const DefinitionOverlay&) = default;
  };
  /// Shows the dictionary's definition of `text` in an overlay at `point`.
  /// No dictionary service stands behind it here: the overlay is recorded.
  void showDefinitionForAttributedString(std::string text, CGPoint point);
  /// The latest definition overlay shown; none when there was none.
  const std::optional<DefinitionOverlay>& shownDefinition() const { return shownDefinition_; }

  // Layout guides and constraints.
  const std::vector<std::shared_ptr<LayoutGuide>>& layoutGuides() const { return layoutGuides_; }
  /// Makes the view own `guide` (moving it from another owner).
  void addLayoutGuide(const std::shared_ptr<LayoutGuide>& guide);
  /// Deactivates the constraints naming `guide` and gives it up.
  void removeLayoutGuide(const std::shared_ptr<LayoutGuide>& guide);
  /// The active constraints installed on this view, in the order installed.
  const std::vector<std::shared_ptr<LayoutConstraint>>& constraints() const { return constraints_; }
  /// Installs `constraint` here (activating it). This view must be a common
  /// ancestor of the constraint's items' views: else `ViewError` (`notInHierarchy`).
  void addConstraint(const std::shared_ptr<LayoutConstraint>& constraint);
  void addConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);
  /// Deactivates `constraint` when it is installed here.
  void removeConstraint(const std::shared_ptr<LayoutConstraint>& constraint);
  void removeConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);

  std::shared_ptr<View> owningViewForLayout() const override;

 protected:
  /// The layer made when the view first wants one; a plain `Layer` here.
  virtual std::shared_ptr<Layer> makeBackingLayer();
  std::shared_ptr<LayoutItem> sharedLayoutItem() override;

 private:
  friend class LayoutConstraint;
  friend class ViewController;
  friend class ViewWindow;

  std::shared_ptr<View> sharedView();
  void insertSubview(const std::shared_ptr<View>& view, std::size_t index);
  void detachFromSuperview();
  void notifyWillMoveToWindow(const std::shared_ptr<ViewWindow>& window);
  void setWindowInSubtree(const std::shared_ptr<ViewWindow>& window);
  void notifyDidMoveToWindow();
  void updateNextResponder();
  std::shared_ptr<Responder> responderAfterController() const;
  void resizeSubviews(CGSize oldSize);
  void syncLayerGeometry();
  void install(const std::shared_ptr<LayoutConstraint>& constraint);
  void uninstall(const LayoutConstraint& constraint);
  /// A point of the bounds in the top ancestor's frame space, and back.
  CGPoint toRootSpace(CGPoint point) const;
  CGPoint fromRootSpace(CGPoint point) const;
  const View* conversionPartner(const View* view) const;

  CGRect frame_;
  CGRect bounds_;
  bool hidden_ = false;
  CGFloat alpha_ = 1;
  AutoresizingMask autoresizingMask_ = AutoresizingMask::none;
  bool autoresizesSubviews_ = true;
  bool translatesMask_ = true;
  std::vector<std::shared_ptr<View>> subviews_;
  std::weak_ptr<View> superview_;
  std::weak_ptr<ViewWindow> window_;
  std::weak_ptr<ViewController> controller_;
  bool wantsLayer_ = false;
  std::shared_ptr<Layer> layer_;
  LayerContentsRedrawPolicy redrawPolicy_ = LayerContentsRedrawPolicy::duringViewResize;
  bool needsDisplay_ = false;
  bool needsLayout_ = false;
  std::vector<std::shared_ptr<TrackingArea>> trackingAreas_;
  std::vector<PasteboardType> draggedTypes_;
  std::shared_ptr<DraggingSession> draggingSession_;
  std::optional<DefinitionOverlay> shownDefinition_;
  std::vector<std::shared_ptr<LayoutGuide>> layoutGuides_;
  std::vector<std::shared_ptr<LayoutConstraint>> constraints_;
};

}  // namespace platform

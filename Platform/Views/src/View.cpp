/*
 * Implements the view tree and what hangs off it: geometry, window membership, responder links,
 * hit testing, layers, tracking areas, drags, layout guides and constraints. A view owns its
 * subviews, constraints, areas and guides, and each of these refers back weakly, so the list and
 * the back reference must change together. Changes to the tree run in a fixed order: callbacks
 * before the move, new links, callbacks after it, then the observer. Coordinates are converted by
 * way of the space above the topmost view. Methods that call out while walking the subviews walk a
 * copy of the list.
 */
#include "Platform/Views/View.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <utility>

#include "Platform/Color/Color.hpp"
#include "Platform/Image/BitmapContext.hpp"

#include "Platform/Views/ViewController.hpp"
#include "Platform/Views/ViewObserver.hpp"
#include "Platform/Views/ViewWindow.hpp"
#include "ViewGeometry.hpp"

namespace platform {

// The bounds start at origin zero with the frame's size, so at first a view's own coordinates
// begin at its corner.
View::View(CGRect frame) : frame_(frame), bounds_(CGPoint::zero(), frame.size) {}

// Subviews, constraints, areas and guides can outlive the view if someone else holds them, so
// their back references are dropped here.
View::~View() {
  for (const std::shared_ptr<View>& subview : subviews_) subview->superview_.reset();
  for (const std::shared_ptr<LayoutConstraint>& constraint : constraints_) constraint->holder_.reset();
  for (const std::shared_ptr<TrackingArea>& area : trackingAreas_) area->view_.reset();
  for (const std::shared_ptr<LayoutGuide>& guide : layoutGuides_) guide->owningView_.reset();
}

// Works only on a view that a shared_ptr already owns; shared_from_this throws otherwise, so it
// cannot be used in a constructor.
std::shared_ptr<View> View::sharedView() { return std::static_pointer_cast<View>(shared_from_this()); }

std::shared_ptr<LayoutItem> View::sharedLayoutItem() { return sharedView(); }

std::shared_ptr<View> View::owningViewForLayout() const {
  return std::const_pointer_cast<View>(std::static_pointer_cast<const View>(shared_from_this()));
}

// ---- Geometry

void View::setFrame(CGRect frame) {
  const CGRect old = frame_;
  CGSize oldSize = frame_.size;
  frame_ = frame;
  // A pure move leaves bounds, subviews and the layout flag alone.
  if (oldSize != frame.size) {
    // Only the size follows the frame. The bounds origin is kept, so a scrolled view stays
    // scrolled.
    bounds_.size = frame.size;
    // Runs after frame_ is assigned, because resizeSubviews reads the new size from there and gets
    // only the old one as an argument.
    if (autoresizesSubviews_) resizeSubviews(oldSize);
    needsLayout_ = true;
  }
  syncLayerGeometry();
  if (auto* observer = ViewObserver::current(); observer && old != frame) observer->viewDidChangeFrame(*this);
}

// Each resized subview goes through setFrame and so resizes its own subviews in turn. A mask of
// `none` leaves the frame as it is.
void View::resizeSubviews(CGSize oldSize) {
  std::vector<std::shared_ptr<View>> subviews = subviews_;
  for (const std::shared_ptr<View>& subview : subviews) {
    if (subview->autoresizingMask_ == AutoresizingMask::none) continue;
    subview->setFrame(views::autoresized(subview->frame_, subview->autoresizingMask_, oldSize, frame_.size));
  }
}

// Leaves the frame and the subviews' frames alone, so changing the origin scrolls the content
// without moving the view.
void View::setBounds(CGRect bounds) {
  const CGRect old = bounds_;
  bounds_ = bounds;
  syncLayerGeometry();
  if (auto* observer = ViewObserver::current(); observer && old != bounds) observer->viewDidChangeBounds(*this);
}

void View::syncLayerGeometry() {
  if (!layer_) return;
  // The layer takes its origin from the bounds but its size from the frame. Its position is where
  // the anchor point falls in the superview: a frame at (10, 20) sized 100 by 40 with anchor (0.5,
  // 0.5) gives (60, 40).
  layer_->setBounds(CGRect(bounds_.origin, frame_.size));
  layer_->setPosition(CGPoint{frame_.origin.x + layer_->anchorPoint().x * frame_.size.width,
                              frame_.origin.y + layer_->anchorPoint().y * frame_.size.height});
}

void View::setHidden(bool hidden) {
  const bool changed = hidden != hidden_;
  hidden_ = hidden;
  if (layer_) layer_->setHidden(hidden);
  if (auto* observer = ViewObserver::current(); observer && changed) observer->viewDidChangeHidden(*this);
}

// The view itself counts as well as its ancestors.
bool View::isHiddenOrHasHiddenAncestor() const {
  for (const View* view = this; view != nullptr; view = view->superview_.lock().get()) {
    if (view->hidden_) return true;
  }
  return false;
}

void View::setAlphaValue(CGFloat alpha) {
  const bool changed = alpha != alpha_;
  alpha_ = alpha;
  if (layer_) layer_->setOpacity(static_cast<float>(alpha));
  if (auto* observer = ViewObserver::current(); observer && changed) observer->viewDidChangeAlpha(*this);
}

// Clips the bounds against each ancestor in turn, going into the ancestor's coordinates and back
// each time. A 100 by 100 view at x 50 in a superview of the same size becomes (50, 0, 50, 100)
// there after clipping, and (0, 0, 50, 100) in its own coordinates.
CGRect View::visibleRect() const {
  if (isHiddenOrHasHiddenAncestor()) return CGRect::zero();
  CGRect visible = bounds_;
  for (std::shared_ptr<View> ancestor = superview(); ancestor; ancestor = ancestor->superview()) {
    CGRect clipped = views::intersection(convertRectTo(visible, ancestor.get()), ancestor->bounds_);
    if (clipped.isEmpty()) return CGRect::zero();
    visible = convertRectFrom(clipped, ancestor.get());
  }
  return visible;
}

// ---- The tree

void View::addSubview(const std::shared_ptr<View>& view) { addSubview(view, WindowOrderingMode::above, nullptr); }

// Adds a view, or moves it if it already has a place. The subviews run from back to front, so
// `above` means later in the list. All argument checks come before the first change, so a call
// that fails them leaves the tree as it was.
void View::addSubview(const std::shared_ptr<View>& view, WindowOrderingMode place,
                      const std::shared_ptr<View>& relativeTo) {
  if (!view) throw ViewError(ViewError::Kind::notInHierarchy, "a null view cannot be added as a subview");
  // isDescendantOf also holds for the view itself, so this catches adding a view to itself.
  if (isDescendantOf(*view)) {
    throw ViewError(ViewError::Kind::hierarchyCycle, "a view cannot be added to itself or to one of its own subviews");
  }
  if (relativeTo && relativeTo->superview().get() != this) {
    throw ViewError(ViewError::Kind::notInHierarchy, "the view to place the subview next to is not a subview");
  }
  if (relativeTo == view) return;  // placed next to itself: it stays where it is
  // The argument may refer to an entry of the very list that is about to be erased from, and that
  // entry may be the last owner; the copy guards against both.
  std::shared_ptr<View> keep = view;
  std::shared_ptr<View> self = sharedView();
  bool sameSuperview = keep->superview() == self;
  std::size_t oldIndex = 0;
  // A reorder only touches the list. Going through removeFromSuperview would also drop the
  // constraints that name the view and send window callbacks for nothing.
  if (sameSuperview) {
    auto at = std::find(subviews_.begin(), subviews_.end(), keep);
    oldIndex = static_cast<std::size_t>(at - subviews_.begin());
    subviews_.erase(at);
  } else if (keep->superview()) {
    keep->removeFromSuperview();
  } else if (std::shared_ptr<ViewWindow> window = keep->window(); window && window->contentView() == keep) {
    window->setContentView(nullptr);  // a content view stops being one
  }
  // The index is worked out after the view has left the list. Moving A above B in [A, B, C]: the
  // list is now [B, C], B is at 0, so the index is 1 and the result is [B, A, C].
  std::size_t index;
  if (relativeTo) {
    auto at = std::find(subviews_.begin(), subviews_.end(), relativeTo);
    index = static_cast<std::size_t>(at - subviews_.begin()) + (place == WindowOrderingMode::below ? 0 : 1);
  } else {
    // With no neighbour given, `below` means behind all the subviews and `above` in front of them.
    index = place == WindowOrderingMode::below ? 0 : subviews_.size();
  }
  if (sameSuperview) {
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), keep);
    // Both numbers count places in the list without the moved view, so equal numbers mean that the
    // order did not change.
    if (auto* observer = ViewObserver::current(); observer && index != oldIndex) {
      observer->viewDidReorderSubview(*this, *keep);
    }
    return;
  }
  insertSubview(keep, index);
}

// Links a view that has no superview at this point. The window callbacks run only if the window
// really changes, so building a tree outside any window is quiet.
void View::insertSubview(const std::shared_ptr<View>& view, std::size_t index) {
  std::shared_ptr<ViewWindow> newWindow = window();
  bool windowChanges = view->window() != newWindow;
  // Sent while the subtree still reports its old window.
  if (windowChanges) view->notifyWillMoveToWindow(newWindow);
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
  view->superview_ = sharedView();
  // Must follow the superview_ assignment, since the next responder is derived from the superview.
  view->updateNextResponder();
  if (windowChanges) {
    // The whole subtree gets its window before the first callback, so no view is told of the move
    // while its subviews still name the old window.
    view->setWindowInSubtree(newWindow);
    view->notifyDidMoveToWindow();
  }
  if (auto* observer = ViewObserver::current()) {
    observer->viewDidAddSubview(*this, *view);
    if (windowChanges) observer->viewDidMoveToWindow(*view);
  }
}

void View::removeFromSuperview() {
  std::shared_ptr<View> parent = superview();
  if (!parent) return;
  // The superview's list may be the last owner; without this the view could be destroyed halfway
  // through the method.
  std::shared_ptr<View> keep = sharedView();

  // Constraints above the removed subtree that name a view of it go.
  auto namesSubtree = [&keep](const LayoutConstraint& constraint) {
    for (const std::shared_ptr<LayoutItem>& item : {constraint.firstItem(), constraint.secondItem()}) {
      if (!item) continue;
      // A layout guide counts through the view that owns it, so constraints on guides within the
      // subtree are found too.
      std::shared_ptr<View> owner = item->owningViewForLayout();
      if (owner && owner->isDescendantOf(*keep)) return true;
    }
    return false;
  };
  // A constraint that ties the subtree to something outside it is held by the superview or higher,
  // so walking up finds it. Constraints held within the subtree stay and remain active.
  for (std::shared_ptr<View> ancestor = parent; ancestor; ancestor = ancestor->superview()) {
    // Collected first, because uninstall erases from the list being walked.
    std::vector<std::shared_ptr<LayoutConstraint>> doomed;
    for (const std::shared_ptr<LayoutConstraint>& constraint : ancestor->constraints_) {
      if (namesSubtree(*constraint)) doomed.push_back(constraint);
    }
    for (const std::shared_ptr<LayoutConstraint>& constraint : doomed) ancestor->uninstall(*constraint);
  }

  std::shared_ptr<ViewWindow> oldWindow = window();
  if (oldWindow) {
    notifyWillMoveToWindow(nullptr);
    // Called while the view is still linked into the tree and still has its window; both links are
    // cut further down.
    oldWindow->viewLeavesWindow(*this);
  }
  auto& list = parent->subviews_;
  list.erase(std::find(list.begin(), list.end(), keep));
  superview_.reset();
  // With superview_ cleared, this takes the old superview out of the responder chain.
  updateNextResponder();
  if (oldWindow) {
    setWindowInSubtree(nullptr);
    notifyDidMoveToWindow();
  }
  if (auto* observer = ViewObserver::current()) {
    observer->viewDidRemoveSubview(*parent, *this);
    if (oldWindow) observer->viewDidMoveToWindow(*this);
  }
}

// Counts a view as its own descendant; the cycle test in addSubview and the ancestor search rely
// on that.
bool View::isDescendantOf(const View& view) const {
  for (const View* current = this; current != nullptr; current = current->superview_.lock().get()) {
    if (current == &view) return true;
  }
  return false;
}

// Walks up from this view, so the first match is the closest one. It can be this view itself, and
// it is null when the two are in separate trees.
std::shared_ptr<View> View::ancestorSharedWithView(const View& view) const {
  for (std::shared_ptr<View> ancestor = owningViewForLayout(); ancestor; ancestor = ancestor->superview()) {
    if (view.isDescendantOf(*ancestor)) return ancestor;
  }
  return nullptr;
}

// ---- The window

void View::viewWillMoveToWindow(const std::shared_ptr<ViewWindow>&) {}
void View::viewDidMoveToWindow() {}

// Tells a view before its subviews. The list is copied because an override may add or remove
// subviews.
void View::notifyWillMoveToWindow(const std::shared_ptr<ViewWindow>& window) {
  viewWillMoveToWindow(window);
  std::vector<std::shared_ptr<View>> subviews = subviews_;
  for (const std::shared_ptr<View>& subview : subviews) subview->notifyWillMoveToWindow(window);
}

// Walks the live list, which is fine because nothing outside is called on the way.
void View::setWindowInSubtree(const std::shared_ptr<ViewWindow>& window) {
  window_ = window;
  for (const std::shared_ptr<View>& subview : subviews_) subview->setWindowInSubtree(window);
}

// Tracking areas are refreshed on leaving a window as well as on entering one, as removal comes
// through here too.
void View::notifyDidMoveToWindow() {
  viewDidMoveToWindow();
  updateTrackingAreas();
  std::vector<std::shared_ptr<View>> subviews = subviews_;
  for (const std::shared_ptr<View>& subview : subviews) subview->notifyDidMoveToWindow();
}

// The superview if there is one, the window for its content view, and otherwise nothing.
std::shared_ptr<Responder> View::responderAfterController() const {
  if (std::shared_ptr<View> parent = superview()) return parent;
  std::shared_ptr<ViewWindow> window = this->window();
  if (window && window->contentView().get() == this) return window;
  return nullptr;
}

// A view controller is slotted in directly after its view: the chain runs from view to controller
// to superview. Both links are set together so that the chain never skips or loses the controller.
void View::updateNextResponder() {
  std::shared_ptr<Responder> after = responderAfterController();
  if (std::shared_ptr<ViewController> controller = controller_.lock()) {
    setNextResponder(controller);
    controller->setNextResponder(after);
  } else {
    setNextResponder(after);
  }
}

// ---- Hit testing and coordinates

namespace {
// From a view's bounds to its frame space (its superview's bounds, or for
// the top view window coordinates, which are unflipped) and back. The y axis
// turns over where the view and its frame space differ in flippedness.
bool turnsOver(const View& view) {
  // The topmost view has no superview and is compared with unflipped window coordinates, hence the
  // `false`.
  std::shared_ptr<View> parent = view.superview();
  return view.isFlipped() != (parent ? parent->isFlipped() : false);
}
// Take bounds (0, 0, 100, 40), a frame at (10, 20) of the same size and the point (5, 10). Without
// a turn the result is (15, 30); with one, y is measured back from the far edge, 20 + 40 - 10,
// giving (15, 50).
CGPoint boundsToFrameSpace(const View& view, CGPoint p) {
  CGRect frame = view.frame();
  CGRect bounds = view.bounds();
  CGFloat x = p.x - bounds.origin.x + frame.origin.x;
  CGFloat y = turnsOver(view) ? frame.origin.y + frame.size.height - (p.y - bounds.origin.y)
                              : p.y - bounds.origin.y + frame.origin.y;
  return {x, y};
}
// The exact inverse of boundsToFrameSpace: with the same view and a turn, (15, 50) becomes (5, 10)
// again. Change the two together.
CGPoint frameSpaceToBounds(const View& view, CGPoint p) {
  CGRect frame = view.frame();
  CGRect bounds = view.bounds();
  CGFloat x = p.x - frame.origin.x + bounds.origin.x;
  CGFloat y = turnsOver(view) ? frame.origin.y + frame.size.height - p.y + bounds.origin.y
                              : p.y - frame.origin.y + bounds.origin.y;
  return {x, y};
}
}  // namespace

// Expects the point in the superview's coordinates. A point outside the frame ends the search, so
// a part of a subview that sticks out of this view cannot be hit.
std::shared_ptr<View> View::hitTest(CGPoint point) {
  if (hidden_) return nullptr;
  if (!views::containsPoint(frame_, point)) return nullptr;
  CGPoint local = frameSpaceToBounds(*this, point);
  std::vector<std::shared_ptr<View>> subviews = subviews_;
  // Goes from the last subview to the first, because later ones lie in front.
  for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
    if (std::shared_ptr<View> hit = (*it)->hitTest(local)) return hit;
  }
  return sharedView();
}

CGPoint View::toRootSpace(CGPoint point) const {
  CGPoint p = boundsToFrameSpace(*this, point);
  for (std::shared_ptr<View> parent = superview(); parent; parent = parent->superview()) {
    p = boundsToFrameSpace(*parent, p);
  }
  return p;
}

// The chain is collected upwards but applied from the top down, because each step needs the point
// in the frame space of the view it enters.
CGPoint View::fromRootSpace(CGPoint point) const {
  std::vector<const View*> chain;
  for (const View* view = this; view != nullptr; view = view->superview_.lock().get()) chain.push_back(view);
  CGPoint p = point;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = frameSpaceToBounds(**it, p);
  return p;
}

// Null stands for the space above the topmost view and is passed through. Any other view must
// share a tree with this one, or the two paths would meet in unrelated root spaces.
const View* View::conversionPartner(const View* view) const {
  if (view == nullptr) return nullptr;
  std::shared_ptr<ViewWindow> mine = window();
  std::shared_ptr<ViewWindow> theirs = view->window();
  if (mine && theirs && mine != theirs) {
    throw ViewError(ViewError::Kind::differentWindows, "coordinates cannot be converted between views of different windows");
  }
  if (!ancestorSharedWithView(*view)) {
    throw ViewError(ViewError::Kind::noCommonAncestor, "coordinates cannot be converted between views that share no tree");
  }
  return view;
}

CGPoint View::convertPointFrom(CGPoint point, const View* view) const {
  const View* from = conversionPartner(view);
  CGPoint root = from ? from->toRootSpace(point) : point;
  return fromRootSpace(root);
}

CGPoint View::convertPointTo(CGPoint point, const View* view) const {
  const View* to = conversionPartner(view);
  CGPoint root = toRootSpace(point);
  return to ? to->fromRootSpace(root) : root;
}

// Converts two opposite corners and rebuilds the rectangle from them. If the y axis turns over,
// the corners swap: y values 10 and 30 may come out as 50 and 30, and min and abs turn that into
// origin 30 and height 20.
CGRect View::convertRectFrom(CGRect rect, const View* view) const {
  CGRect r = rect.standardized();
  CGPoint a = convertPointFrom(r.origin, view);
  CGPoint b = convertPointFrom(CGPoint{r.maxX(), r.maxY()}, view);
  return CGRect(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y));
}

CGRect View::convertRectTo(CGRect rect, const View* view) const {
  CGRect r = rect.standardized();
  CGPoint a = convertPointTo(r.origin, view);
  CGPoint b = convertPointTo(CGPoint{r.maxX(), r.maxY()}, view);
  return CGRect(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y));
}

// ---- Events

bool View::acceptsFirstMouse(const Event*) { return false; }

// Asks the subviews depth first from back to front, the reverse of hitTest, and stops at the first
// that handles the event.
bool View::performKeyEquivalent(const Event& event) {
  std::vector<std::shared_ptr<View>> subviews = subviews_;
  for (const std::shared_ptr<View>& subview : subviews) {
    if (subview->performKeyEquivalent(event)) return true;
  }
  return false;
}

void View::willOpenMenu(Menu&, const Event&) {}

// ---- Layers, display and layout

void View::setWantsLayer(bool flag) {
  wantsLayer_ = flag;
  // Turning the flag off keeps an existing layer, and turning it on again goes on using it.
  if (!flag || layer_) return;
  layer_ = makeBackingLayer();
  layer_->backsView_ = true;
  // The setters skip the layer while there is none, so a new one has to catch up on visibility,
  // opacity and geometry here.
  layer_->setHidden(hidden_);
  layer_->setOpacity(static_cast<float>(alpha_));
  syncLayerGeometry();
}

std::shared_ptr<Layer> View::makeBackingLayer() { return std::make_shared<Layer>(); }

bool View::wantsUpdateLayer() const { return true; }

void View::updateLayer() {}

void View::displayIfNeeded() {
  if (needsDisplay_) {
    // Cleared before updateLayer runs, so a request for display made during the update is kept for
    // the next pass.
    needsDisplay_ = false;
    if (layer_ && wantsUpdateLayer()) updateLayer();
  }
  std::vector<std::shared_ptr<View>> subviews = subviews_;
  for (const std::shared_ptr<View>& subview : subviews) subview->displayIfNeeded();
}

void View::layout() {}

// Goes from the top down: if layout() resizes a subview, setFrame marks that subview, and it is
// laid out later in this same pass.
void View::layoutSubtreeIfNeeded() {
  if (needsLayout_) {
    needsLayout_ = false;
    layout();
  }
  std::vector<std::shared_ptr<View>> subviews = subviews_;
  for (const std::shared_ptr<View>& subview : subviews) subview->layoutSubtreeIfNeeded();
}

// ---- Tracking areas

void View::addTrackingArea(const std::shared_ptr<TrackingArea>& area) {
  if (!area) throw ViewError(ViewError::Kind::notInHierarchy, "a null tracking area cannot be added");
  std::shared_ptr<View> holder = area->view();
  // Adding an area twice to one view does nothing. An area of another view is refused, unlike a
  // layout guide, which addLayoutGuide takes over.
  if (holder.get() == this) return;
  if (holder) throw ViewError(ViewError::Kind::trackingAreaInUse, "the tracking area belongs to another view");
  area->view_ = sharedView();
  trackingAreas_.push_back(area);
}

void View::removeTrackingArea(const std::shared_ptr<TrackingArea>& area) {
  auto at = std::find(trackingAreas_.begin(), trackingAreas_.end(), area);
  // An area that this view does not hold is ignored, and its real owner keeps it.
  if (at == trackingAreas_.end()) return;
  (*at)->view_.reset();
  trackingAreas_.erase(at);
}

void View::updateTrackingAreas() {}

// ---- Drop destination

void View::registerForDraggedTypes(std::vector<PasteboardType> types) {
  // Replaces the earlier types. Repeated types are dropped and the first occurrence decides the
  // order.
  draggedTypes_.clear();
  for (PasteboardType& type : types) {
    if (std::find(draggedTypes_.begin(), draggedTypes_.end(), type) == draggedTypes_.end()) {
      draggedTypes_.push_back(std::move(type));
    }
  }
}

// By default a view takes no drop: it offers no operation on entry and reports failure from
// performDragOperation. A drop target has to override both.
DragOperation View::draggingEntered(const DraggingInfo&) { return DragOperation::none; }
void View::draggingExited(const DraggingInfo*) {}
bool View::prepareForDragOperation(const DraggingInfo&) { return true; }
bool View::performDragOperation(const DraggingInfo&) { return false; }
void View::concludeDragOperation(const DraggingInfo*) {}
void View::draggingEnded(const DraggingInfo&) {}

std::shared_ptr<DraggingSession> View::beginDraggingSession(std::vector<DraggingItem> items, const Event& event,
                                                            std::shared_ptr<DraggingSource> source) {
  // One counter for all views, so the numbers are unique within the process and start at 1.
  static std::atomic<std::int64_t> sequenceNumbers{0};
  auto session = std::make_shared<DraggingSession>(std::move(items), event, std::move(source), ++sequenceNumbers);
  // The earlier drag's source may begin another while it is told: keep the
  // new one in place first.
  auto earlier = std::exchange(draggingSession_, session);
  if (earlier) earlier->end(DragOperation::none);
  if (auto* observer = ViewObserver::current()) observer->viewDidBeginDraggingSession(*this, session);
  return session;
}

void View::showDefinitionForAttributedString(std::string text, CGPoint point) {
  shownDefinition_ = DefinitionOverlay{std::move(text), point};
}

// ---- Layout guides and constraints

void View::addLayoutGuide(const std::shared_ptr<LayoutGuide>& guide) {
  if (!guide) throw ViewError(ViewError::Kind::notInHierarchy, "a null layout guide cannot be added");
  std::shared_ptr<View> owner = guide->owningView();
  if (owner.get() == this) return;
  // Taking the guide from its old owner also removes the constraints that name it, because
  // removeLayoutGuide sweeps them out.
  if (owner) owner->removeLayoutGuide(guide);
  guide->owningView_ = sharedView();
  layoutGuides_.push_back(guide);
}

void View::removeLayoutGuide(const std::shared_ptr<LayoutGuide>& guide) {
  auto at = std::find(layoutGuides_.begin(), layoutGuides_.end(), guide);
  if (at == layoutGuides_.end()) return;
  // Every active constraint naming the guide lies in this view's tree.
  std::shared_ptr<View> root = sharedView();
  while (root->superview()) root = root->superview();
  // The holder can be any view that contains both items, so the whole tree is searched from its
  // root.
  std::function<void(View&)> sweep = [&](View& view) {
    std::vector<std::shared_ptr<LayoutConstraint>> doomed;
    for (const std::shared_ptr<LayoutConstraint>& constraint : view.constraints_) {
      if (constraint->firstItem() == guide || constraint->secondItem() == guide) doomed.push_back(constraint);
    }
    for (const std::shared_ptr<LayoutConstraint>& constraint : doomed) view.uninstall(*constraint);
    for (const std::shared_ptr<View>& subview : view.subviews_) sweep(*subview);
  };
  sweep(*root);
  // Reset before the erase, because `guide` may refer to the very list entry that is erased next.
  // The sweep only touched constraint lists, so `at` is still valid.
  guide->owningView_.reset();
  layoutGuides_.erase(at);
}

// Keeps the rule that a constraint has at most one holder: it leaves the old one before it joins
// this view. The view owns the constraint, which refers back weakly.
void View::install(const std::shared_ptr<LayoutConstraint>& constraint) {
  std::shared_ptr<View> holder = constraint->holder_.lock();
  if (holder.get() == this) return;
  if (holder) holder->uninstall(*constraint);
  constraint->holder_ = sharedView();
  constraints_.push_back(constraint);
}

void View::uninstall(const LayoutConstraint& constraint) {
  auto at = std::find_if(constraints_.begin(), constraints_.end(),
                         [&constraint](const auto& installed) { return installed.get() == &constraint; });
  if (at == constraints_.end()) return;
  // The list may hold the last reference, so the constraint is kept alive until its holder_ has
  // been cleared.
  std::shared_ptr<LayoutConstraint> keep = *at;
  constraints_.erase(at);
  keep->holder_.reset();
}

// The constraint goes on this very view, which may be higher up than needed: either the closest
// common ancestor or a view above it is accepted.
void View::addConstraint(const std::shared_ptr<LayoutConstraint>& constraint) {
  if (!constraint) throw ViewError(ViewError::Kind::invalidConstraint, "a null constraint cannot be added");
  std::shared_ptr<View> needed = constraint->installationView();
  if (!needed->isDescendantOf(*this)) {
    throw ViewError(ViewError::Kind::notInHierarchy,
                    "a constraint can only be added to a view that contains the views it names");
  }
  install(constraint);
}

// Checks the whole list before installing anything, so one bad entry leaves the earlier ones
// uninstalled too.
void View::addConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
  for (const std::shared_ptr<LayoutConstraint>& constraint : constraints) {
    if (!constraint) throw ViewError(ViewError::Kind::invalidConstraint, "a null constraint cannot be added");
    if (!constraint->installationView()->isDescendantOf(*this)) {
      throw ViewError(ViewError::Kind::notInHierarchy,
                      "a constraint can only be added to a view that contains the views it names");
    }
  }
  for (const std::shared_ptr<LayoutConstraint>& constraint : constraints) install(constraint);
}

void View::removeConstraint(const std::shared_ptr<LayoutConstraint>& constraint) {
  if (constraint) uninstall(*constraint);
}

void View::removeConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
  for (const std::shared_ptr<LayoutConstraint>& constraint : constraints) removeConstraint(constraint);
}

// ---- Caching the display

namespace {
/// `color` as sRGB components with alpha, when it converts.
std::optional<std::array<std::uint8_t, 4>> cacheRGBA(const Color& color) {
  // Patterns and other colours that cannot be expressed as components give nullopt, and the caller
  // then draws nothing for them.
  std::optional<Color> components = color.usingType(Color::Type::componentBased);
  if (!components) return std::nullopt;
  std::optional<Color> srgb = components->usingColorSpace(ColorSpace::sRGB());
  if (!srgb || srgb->numberOfComponents() != 4) return std::nullopt;
  std::array<std::uint8_t, 4> rgba{};
  for (std::size_t i = 0; i < 4; ++i) {
    // Values outside 0 to 1 are clamped first so that the result fits a byte; 0.5 becomes 127.5
    // and rounds to 128.
    const CGFloat value = std::clamp<CGFloat>(srgb->components()[i], 0, 1);
    rgba[i] = static_cast<std::uint8_t>(std::lround(value * 255));
  }
  return rgba;
}
}  // namespace

// Makes a bitmap of one pixel per point, rounded up, while the rep keeps the exact size: 10.2 by 5
// points gives 11 by 5 pixels. Empty, negative, non-finite and oversized rectangles give nullopt.
std::optional<ImageRep> View::bitmapImageRepForCachingDisplayInRect(CGRect rect) const {
  const CGFloat width = std::ceil(rect.size.width);
  const CGFloat height = std::ceil(rect.size.height);
  if (!std::isfinite(width) || !std::isfinite(height) || !std::isfinite(rect.origin.x) ||
      !std::isfinite(rect.origin.y) || width < 1 || height < 1 ||
      width > static_cast<CGFloat>(BitmapContext::maximumSide) ||
      height > static_cast<CGFloat>(BitmapContext::maximumSide)) {
    return std::nullopt;
  }
  return ImageRep(BitmapContext(static_cast<std::size_t>(width), static_cast<std::size_t>(height)).makeImage(),
                  rect.size);
}

// Paints the layers' background colours over the image already in `rep`, leaving out hidden views
// together with their subviews. The pixel size comes from that image, so `rect` is stretched to
// fill it.
void View::cacheDisplayInRect(CGRect rect, ImageRep& rep) const {
  const auto& base = rep.cgImage();
  if (!base || base->width() == 0 || base->height() == 0 || !(rect.size.width > 0) || !(rect.size.height > 0)) return;
  BitmapContext canvas(base->width(), base->height());
  canvas.draw(*base, CGRect(0, 0, static_cast<CGFloat>(base->width()), static_cast<CGFloat>(base->height())));
  // Pixels per point on each axis: an image 200 pixels wide for a rectangle 100 points wide gives
  // 2.
  const CGFloat scaleX = static_cast<CGFloat>(base->width()) / rect.size.width;
  const CGFloat scaleY = static_cast<CGFloat>(base->height()) / rect.size.height;
  std::function<void(const View&)> drawTree = [&](const View& view) {
    if (view.isHidden()) return;
    if (view.layer() && view.layer()->backgroundColor()) {
      if (auto rgba = cacheRGBA(*view.layer()->backgroundColor())) {
        // The view's bounds in this view's coordinates, then in the bitmap's
        // (rows top first).
        const CGRect area = convertRectFrom(view.bounds(), &view);
        const CGFloat left = area.origin.x - rect.origin.x;
        // In an unflipped view y grows upwards, so the top row is measured from the upper edge.
        // With `rect` from y 0 to 100 and an area at y 10 of height 20, top is 100 - 30 = 70.
        const CGFloat top = isFlipped() ? area.origin.y - rect.origin.y
                                        : rect.origin.y + rect.size.height - (area.origin.y + area.size.height);
        // A single pixel of the colour, stretched over the area by the draw call.
        const CGImage fill(1, 1, std::vector<std::uint8_t>(rgba->begin(), rgba->end()));
        canvas.draw(fill, CGRect(left * scaleX, top * scaleY, area.size.width * scaleX, area.size.height * scaleY));
      }
    }
    // Subviews are drawn after their superview, so they cover it, and later ones cover earlier
    // ones.
    for (const auto& subview : view.subviews()) drawTree(*subview);
  };
  drawTree(*this);
  rep = ImageRep(canvas.makeImage(), rep.size());
}

}  // namespace platform

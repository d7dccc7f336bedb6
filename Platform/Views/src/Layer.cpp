/*
 * Keeps a tree of layers, each storing bounds, position, anchor point and transform, from which
 * its frame is derived. Setters store the value at once, then hand their key to `actionForKey`,
 * which records it unless the layer backs a view or the thread's transactions disable actions.
 * Tree edits go through `insert` and `removeFromSuperlayer`, which keep both ends of the link in
 * step: the parent shares ownership of its sublayers, and they point back weakly.
 */
#include "Platform/Views/Layer.hpp"

#include <algorithm>
#include <string>

#include "Platform/Views/ViewError.hpp"
#include "ViewGeometry.hpp"

namespace platform {

// ---- CGAffineTransform

CGRect CGAffineTransform::apply(const CGRect& r) const {
  // The result is the upright box around the four moved corners. A quarter turn taking (x, y) to
  // (-y, x) turns the rectangle (0, 0, 2, 1) into (-1, 0, 1, 2). Standardizing first makes the
  // corners right for negative sizes.
  CGRect s = r.standardized();
  CGPoint corners[] = {apply(s.origin), apply(CGPoint{s.maxX(), s.minY()}), apply(CGPoint{s.minX(), s.maxY()}),
                       apply(CGPoint{s.maxX(), s.maxY()})};
  CGFloat x0 = corners[0].x, x1 = corners[0].x, y0 = corners[0].y, y1 = corners[0].y;
  for (const CGPoint& p : corners) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  return CGRect(x0, y0, x1 - x0, y1 - y0);
}

// ---- Transaction

namespace {

struct TransactionState {
  /// The implicit transaction's setting, then one per open transaction.
  std::optional<bool> implicitDisableActions;
  // An empty entry means that transaction made no choice and the next outer one decides.
  std::vector<std::optional<bool>> open;
};

// One state per thread, so a `begin` on one thread does not affect layers changed on another.
TransactionState& transactionState() {
  thread_local TransactionState state;
  return state;
}

}  // namespace

void Transaction::begin() { transactionState().open.emplace_back(); }

void Transaction::commit() {
  TransactionState& state = transactionState();
  if (state.open.empty()) {
    throw ViewError(ViewError::Kind::unbalancedTransaction, "Transaction::commit without a matching begin");
  }
  state.open.pop_back();
}

// Clears the implicit setting only; open transactions keep theirs.
void Transaction::flush() { transactionState().implicitDisableActions.reset(); }

bool Transaction::disableActions() {
  const TransactionState& state = transactionState();
  // The innermost transaction that made a choice wins: an inner false overrides an outer true,
  // while an inner one left unset inherits the true.
  for (auto level = state.open.rbegin(); level != state.open.rend(); ++level) {
    if (*level) return **level;
  }
  return state.implicitDisableActions.value_or(false);
}

void Transaction::setDisableActions(bool flag) {
  TransactionState& state = transactionState();
  if (state.open.empty()) {
    // With no transaction open the setting lasts until `flush` or the next call here.
    state.implicitDisableActions = flag;
  } else {
    state.open.back() = flag;
  }
}

// ---- Layer

void Layer::actionForKey(const std::string& key) {
  if (backsView_ || Transaction::disableActions()) return;
  // Each key is kept once, in the order of first change.
  if (std::find(animationKeys_.begin(), animationKeys_.end(), key) == animationKeys_.end()) {
    animationKeys_.push_back(key);
  }
}

void Layer::setBounds(CGRect bounds) {
  CGSize oldSize = bounds_.size;
  bounds_ = bounds;
  actionForKey("bounds");
  // Sublayers are resized only when the size changes; moving the bounds' origin leaves their
  // frames alone. `setFrame` below calls `setBounds` on each resized sublayer, so the change
  // travels down the tree.
  if (oldSize == bounds.size) return;
  for (const std::shared_ptr<Layer>& sublayer : sublayers_) {
    if (sublayer->autoresizingMask_ == AutoresizingMask::none) continue;
    sublayer->setFrame(views::autoresized(sublayer->frame(), sublayer->autoresizingMask_, oldSize, bounds.size));
  }
}

void Layer::setPosition(CGPoint position) {
  position_ = position;
  actionForKey("position");
}

void Layer::setAnchorPoint(CGPoint anchorPoint) {
  anchorPoint_ = anchorPoint;
  actionForKey("anchorPoint");
}

void Layer::setAffineTransform(const CGAffineTransform& transform) {
  transform_ = transform;
  actionForKey("transform");
}

CGRect Layer::frame() const {
  // The bounds placed so that the anchor point sits at the origin, then
  // transformed about it, then moved to the position.
  CGSize size = bounds_.size;
  // With size 100 by 50, anchor (0.5, 0.5), position (200, 100) and no transform, this is (-50,
  // -25, 100, 50) and the frame comes out as (150, 75, 100, 50).
  CGRect local(-anchorPoint_.x * size.width, -anchorPoint_.y * size.height, size.width, size.height);
  CGRect moved = transform_.apply(local);
  moved.origin.x += position_.x;
  moved.origin.y += position_.y;
  return moved;
}

// Stores no frame: it becomes a bounds size and a position, with the bounds' origin kept. The
// transform takes no part in the sum.
void Layer::setFrame(CGRect frame) {
  CGRect r = frame.standardized();
  setBounds(CGRect(bounds_.origin, r.size));
  setPosition(CGPoint{r.origin.x + anchorPoint_.x * r.size.width, r.origin.y + anchorPoint_.y * r.size.height});
}

void Layer::setBackgroundColor(std::optional<Color> color) {
  backgroundColor_ = std::move(color);
  actionForKey("backgroundColor");
}

void Layer::setBorderColor(std::optional<Color> color) {
  borderColor_ = std::move(color);
  actionForKey("borderColor");
}

void Layer::setBorderWidth(CGFloat width) {
  borderWidth_ = width;
  actionForKey("borderWidth");
}

void Layer::setCornerRadius(CGFloat radius) {
  cornerRadius_ = radius;
  actionForKey("cornerRadius");
}

void Layer::setOpacity(float opacity) {
  opacity_ = opacity;
  actionForKey("opacity");
}

void Layer::setHidden(bool hidden) {
  hidden_ = hidden;
  actionForKey("hidden");
}

// Both checks come before any edit, so a throw leaves the tree as it was.
void Layer::insert(const std::shared_ptr<Layer>& layer, std::size_t index) {
  if (!layer) throw ViewError(ViewError::Kind::notInHierarchy, "a null layer cannot be added");
  // The walk starts at this layer itself, which also catches adding a layer to itself.
  for (const Layer* ancestor = this; ancestor != nullptr; ancestor = ancestor->superlayer_.lock().get()) {
    if (ancestor == layer.get()) {
      throw ViewError(ViewError::Kind::hierarchyCycle, "a layer cannot be added to itself or to its own sublayer");
    }
  }
  std::shared_ptr<Layer> keep = layer;  // removing it from its superlayer may drop the last other owner
  if (keep->superlayer().get() == this) {
    auto at = std::find(sublayers_.begin(), sublayers_.end(), keep);
    std::size_t from = static_cast<std::size_t>(at - sublayers_.begin());
    sublayers_.erase(at);
    // The index was counted with the layer still in the list. Moving A to index 2 in [A, B, C]
    // leaves [B, C] after the erase, so index 1 gives [B, A, C].
    if (from < index) --index;
  } else {
    keep->removeFromSuperlayer();
  }
  // An index past the end appends.
  index = std::min(index, sublayers_.size());
  sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), keep);
  keep->superlayer_ = weak_from_this();
}

void Layer::addSublayer(const std::shared_ptr<Layer>& layer) { insert(layer, sublayers_.size()); }

void Layer::insertSublayer(const std::shared_ptr<Layer>& layer, std::size_t index) { insert(layer, index); }

namespace {
std::size_t indexOfSibling(const std::vector<std::shared_ptr<Layer>>& sublayers, const std::shared_ptr<Layer>& sibling) {
  auto at = std::find(sublayers.begin(), sublayers.end(), sibling);
  if (!sibling || at == sublayers.end()) {
    throw ViewError(ViewError::Kind::notInHierarchy, "the sibling layer is not a sublayer of this layer");
  }
  return static_cast<std::size_t>(at - sublayers.begin());
}
}  // namespace

// The first lookup only checks the sibling, so that a bad one throws before the layer is detached.
// The second is needed because detaching may shift the sibling: A below C in [A, B, C] leaves [B,
// C], where C is at 1, giving [B, A, C].
void Layer::insertSublayerBelow(const std::shared_ptr<Layer>& layer, const std::shared_ptr<Layer>& sibling) {
  if (layer == sibling) return;
  // Index counted without `layer`, which `insert` takes out first.
  indexOfSibling(sublayers_, sibling);
  std::shared_ptr<Layer> keep = layer;
  if (keep && keep->superlayer().get() == this) keep->removeFromSuperlayer();
  insert(keep, indexOfSibling(sublayers_, sibling));
}

void Layer::insertSublayerAbove(const std::shared_ptr<Layer>& layer, const std::shared_ptr<Layer>& sibling) {
  // Placing a layer next to itself does nothing, and returns before the sibling check can throw.
  if (layer == sibling) return;
  indexOfSibling(sublayers_, sibling);
  std::shared_ptr<Layer> keep = layer;
  if (keep && keep->superlayer().get() == this) keep->removeFromSuperlayer();
  insert(keep, indexOfSibling(sublayers_, sibling) + 1);
}

void Layer::removeFromSuperlayer() {
  std::shared_ptr<Layer> parent = superlayer_.lock();
  if (!parent) return;
  // The list may hold the last other reference; without this one the erase could destroy the layer
  // before its back pointer is reset.
  std::shared_ptr<Layer> keep = shared_from_this();
  auto& list = parent->sublayers_;
  list.erase(std::remove(list.begin(), list.end(), keep), list.end());
  superlayer_.reset();
}

void Layer::displayIfNeeded() {
  if (needsDisplay_) display();
}

// Draws nothing; clearing the flag makes `displayIfNeeded` do nothing until it is set again.
void Layer::display() { needsDisplay_ = false; }

// ---- GradientLayer

void GradientLayer::setColors(std::vector<Color> colors) {
  // The gradient's setters record their keys under the same conditions as the basic ones, even
  // when the value is unchanged.
  colors_ = std::move(colors);
  actionForKey("colors");
}

void GradientLayer::setLocations(std::optional<std::vector<CGFloat>> locations) {
  locations_ = std::move(locations);
  actionForKey("locations");
}

void GradientLayer::setStartPoint(CGPoint point) {
  startPoint_ = point;
  actionForKey("startPoint");
}

void GradientLayer::setEndPoint(CGPoint point) {
  endPoint_ = point;
  actionForKey("endPoint");
}

}  // namespace platform

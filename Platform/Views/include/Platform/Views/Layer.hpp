#pragma once
// Layers: the rectangles a desktop backend composites. A layer has bounds in
// its own coordinates, a position in its superlayer's coordinates at which
// its anchor point (in unit coordinates of the bounds, (0.5, 0.5) at first)
// sits, an affine transform about that anchor, its colours, border, corner
// radius, opacity and clipping, and ordered sublayers (back to front).
//
// Implicit actions: setting an animatable property of a layer that does not
// back a view starts the property's implicit action, unless the current
// transaction disables actions. The stand-in applies every value at once and
// records the action under the property's key (`animationKeys`), so callers
// can tell whether a change would have animated; it does not animate.
// A transaction (`Transaction::begin` ... `commit`, nestable) holds the
// setting; outside any, the thread's implicit transaction holds it until
// `Transaction::flush` (which the main loop calls at the end of a turn on
// the platform; here whoever drives the display calls it).
//
// Layers and transactions are used on the main thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Color/Color.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Views/AffineTransform.hpp"
#include "Platform/Views/Autoresizing.hpp"

namespace platform {

class View;

class Layer : public std::enable_shared_from_this<Layer> {
 public:
  Layer() = default;
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;
  virtual ~Layer() = default;

  const std::optional<std::string>& name() const { return name_; }
  void setName(std::optional<std::string> name) { name_ = std::move(name); }

  CGRect bounds() const { return bounds_; }
  /// A change of size resizes the sublayers by their autoresizing masks, at once.
  void setBounds(CGRect bounds);
  CGPoint position() const { return position_; }
  void setPosition(CGPoint position);
  CGPoint anchorPoint() const { return anchorPoint_; }
  void setAnchorPoint(CGPoint anchorPoint);
  const CGAffineTransform& affineTransform() const { return transform_; }
  void setAffineTransform(const CGAffineTransform& transform);
  /// The bounds as they lie in the superlayer: moved to the position about
  /// the anchor point, with the transform applied about the anchor point.
  CGRect frame() const;
  /// Sets the bounds' size and the position so that `frame()` becomes
  /// `frame` (with the transform as it is: the untransformed rectangle).
  void setFrame(CGRect frame);

  const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<Color> color);
  /// Opaque black at first.
  const std::optional<Color>& borderColor() const { return borderColor_; }
  void setBorderColor(std::optional<Color> color);
  CGFloat borderWidth() const { return borderWidth_; }
  void setBorderWidth(CGFloat width);
  CGFloat cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(CGFloat radius);
  /// 0 (transparent) ... 1 (opaque, at first).
  float opacity() const { return opacity_; }
  void setOpacity(float opacity);
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);
  /// Whether sublayers are clipped to the bounds (and corner radius).
  bool masksToBounds() const { return masksToBounds_; }
  void setMasksToBounds(bool flag) { masksToBounds_ = flag; }
  AutoresizingMask autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(AutoresizingMask mask) { autoresizingMask_ = mask; }

  // The layer tree. Adding a layer that has a superlayer moves it. A layer
  // added to itself or into its own sublayer tree throws `ViewError`
  // (`hierarchyCycle`), as does a sibling that is not a sublayer
  // (`notInHierarchy`); an index past the end places it last.
  const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
  std::shared_ptr<Layer> superlayer() const { return superlayer_.lock(); }
  void addSublayer(const std::shared_ptr<Layer>& layer);
  void insertSublayer(const std::shared_ptr<Layer>& layer, std::size_t index);
  void insertSublayerBelow(const std::shared_ptr<Layer>& layer, const std::shared_ptr<Layer>& sibling);
  void insertSublayerAbove(const std::shared_ptr<Layer>& layer, const std::shared_ptr<Layer>& sibling);
  void removeFromSuperlayer();

  bool needsDisplay() const { return needsDisplay_; }
  void setNeedsDisplay() { needsDisplay_ = true; }
  /// Runs `display` when the layer needs display.
  void displayIfNeeded();
  /// Renews the layer's contents; the view a layer backs refreshes it here.
  virtual void display();

  /// The keys ("position", "bounds", "opacity", ...) of the implicit actions
  /// started on this layer and not removed, in the order first started.
  const std::vector<std::string>& animationKeys() const { return animationKeys_; }
  void removeAllAnimations() { animationKeys_.clear(); }

  /// Whether the layer backs a view (such a layer starts no implicit actions).
  bool backsView() const { return backsView_; }

 protected:
  /// Starts the implicit action for `key` when actions are on (subclasses
  /// call it from their own animatable setters).
  void actionForKey(const std::string& key);

 private:
  friend class View;
  friend class VisualEffectView;
  void insert(const std::shared_ptr<Layer>& layer, std::size_t index);

  std::optional<std::string> name_;
  CGRect bounds_;
  CGPoint position_;
  CGPoint anchorPoint_{0.5, 0.5};
  CGAffineTransform transform_;
  std::optional<Color> backgroundColor_;
  std::optional<Color> borderColor_ = Color::sRGB(0, 0, 0, 1);
  CGFloat borderWidth_ = 0;
  CGFloat cornerRadius_ = 0;
  float opacity_ = 1;
  bool hidden_ = false;
  bool masksToBounds_ = false;
  AutoresizingMask autoresizingMask_ = AutoresizingMask::none;
  std::vector<std::shared_ptr<Layer>> sublayers_;
  std::weak_ptr<Layer> superlayer_;
  bool needsDisplay_ = false;
  std::vector<std::string> animationKeys_;
  bool backsView_ = false;
};

/// A layer filled with a gradient between colours along the line from
/// `startPoint` to `endPoint` (unit coordinates of the bounds; at first from
/// the middle of one edge, (0.5, 0), to the opposite one, (0.5, 1)).
class GradientLayer : public Layer {
 public:
  /// Colours in order; none draws nothing.
  const std::vector<Color>& colors() const { return colors_; }
  void setColors(std::vector<Color> colors);
  /// Where each colour stops, 0 ... 1; nothing spreads them evenly.
  const std::optional<std::vector<CGFloat>>& locations() const { return locations_; }
  void setLocations(std::optional<std::vector<CGFloat>> locations);
  CGPoint startPoint() const { return startPoint_; }
  void setStartPoint(CGPoint point);
  CGPoint endPoint() const { return endPoint_; }
  void setEndPoint(CGPoint point);

 private:
  std::vector<Color> colors_;
  std::optional<std::vector<CGFloat>> locations_;
  CGPoint startPoint_{0.5, 0};
  CGPoint endPoint_{0.5, 1};
};

/// Groups layer changes. Transactions nest; a setting not made in the
/// innermost one is taken from the one around it.
class Transaction {
 public:
  static void begin();
  /// Ends the innermost transaction; without one, throws `ViewError`
  /// (`unbalancedTransaction`).
  static void commit();
  /// Ends the thread's implicit transaction (settings made outside any
  /// `begin` ... `commit`).
  static void flush();

  /// Whether changes made now start no implicit actions (false unless set).
  static bool disableActions();
  static void setDisableActions(bool flag);
};

}  // namespace platform

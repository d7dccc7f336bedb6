#pragma once
// Shape layers: a layer that draws a path, stroked and filled, in its own
// coordinates. Path, colours, line width and dash phase are animatable:
// setting them starts the implicit action of their key ("path",
// "strokeColor", "fillColor", "lineWidth", "lineDashPhase") as Layer.hpp
// describes. Nothing is rasterised here.
//
// Used on the main thread.

#include <optional>
#include <string>
#include <vector>

#include "Platform/Color/Color.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Views/Layer.hpp"

namespace platform {

/// A path of straight segments: each subpath starts at a point moved to
/// and runs through the points added after it.
class GraphicsPath {
 public:
  struct Element {
    enum class Kind : std::uint8_t { moveTo, lineTo };
    Kind kind;
    CGPoint point;
    friend bool operator==(const Element&, const Element&) = default;
  };

  void moveTo(CGPoint point) { elements_.push_back({Element::Kind::moveTo, point}); }
  /// A line from the current point; without one it starts a subpath there.
  void addLineTo(CGPoint point);
  const std::vector<Element>& elements() const { return elements_; }
  bool isEmpty() const { return elements_.empty(); }

  friend bool operator==(const GraphicsPath&, const GraphicsPath&) = default;

 private:
  std::vector<Element> elements_;
};

enum class LineJoin { miter, round, bevel };
enum class LineCap { butt, round, square };

class ShapeLayer : public Layer {
 public:
  const std::optional<GraphicsPath>& path() const { return path_; }
  void setPath(std::optional<GraphicsPath> path);
  /// None at first: the path is not stroked.
  const std::optional<Color>& strokeColor() const { return strokeColor_; }
  void setStrokeColor(std::optional<Color> color);
  /// Opaque black at first.
  const std::optional<Color>& fillColor() const { return fillColor_; }
  void setFillColor(std::optional<Color> color);
  /// 1 at first.
  CGFloat lineWidth() const { return lineWidth_; }
  void setLineWidth(CGFloat width);
  LineJoin lineJoin() const { return lineJoin_; }
  void setLineJoin(LineJoin join) { lineJoin_ = join; }
  LineCap lineCap() const { return lineCap_; }
  void setLineCap(LineCap cap) { lineCap_ = cap; }
  /// Lengths of the painted and unpainted parts of a dashed line, in turn;
  /// none draws a solid line.
  const std::optional<std::vector<CGFloat>>& lineDashPattern() const { return lineDashPattern_; }
  void setLineDashPattern(std::optional<std::vector<CGFloat>> pattern) { lineDashPattern_ = std::move(pattern); }
  CGFloat lineDashPhase() const { return lineDashPhase_; }
  void setLineDashPhase(CGFloat phase);

 private:
  std::optional<GraphicsPath> path_;
  std::optional<Color> strokeColor_;
  std::optional<Color> fillColor_ = Color::sRGB(0, 0, 0, 1);
  CGFloat lineWidth_ = 1;
  LineJoin lineJoin_ = LineJoin::miter;
  LineCap lineCap_ = LineCap::butt;
  std::optional<std::vector<CGFloat>> lineDashPattern_;
  CGFloat lineDashPhase_ = 0;
};

}  // namespace platform

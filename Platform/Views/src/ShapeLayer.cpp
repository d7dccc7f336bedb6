/*
 * Stores a shape's path, colours and line settings. Each layer setter writes its field first and
 * then calls actionForKey with the property's name.
 */
#include "Platform/Views/ShapeLayer.hpp"

namespace platform {

// A line needs a starting point, so the first point of an empty path becomes a moveTo.
void GraphicsPath::addLineTo(CGPoint point) {
  elements_.push_back({elements_.empty() ? Element::Kind::moveTo : Element::Kind::lineTo, point});
}

void ShapeLayer::setPath(std::optional<GraphicsPath> path) {
  path_ = std::move(path);
  actionForKey("path");
}

void ShapeLayer::setStrokeColor(std::optional<Color> color) {
  strokeColor_ = std::move(color);
  actionForKey("strokeColor");
}

void ShapeLayer::setFillColor(std::optional<Color> color) {
  fillColor_ = std::move(color);
  actionForKey("fillColor");
}

void ShapeLayer::setLineWidth(CGFloat width) {
  lineWidth_ = width;
  actionForKey("lineWidth");
}

void ShapeLayer::setLineDashPhase(CGFloat phase) {
  lineDashPhase_ = phase;
  actionForKey("lineDashPhase");
}

}  // namespace platform

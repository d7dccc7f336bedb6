/*
 * Draws a filled circle, optionally bordered, as an image, and looks up system symbols by name.
 * The circle is painted by a handler that captures its colours and measures by value, so it holds
 * no reference to the caller's arguments.
 */
#include "PelmoraMacOSUI/Image.hpp"

#include <string>

#include "Platform/Image/GraphicsContext.hpp"

namespace pelmora {

platform::Image makeCircle(platform::CGFloat radius, const platform::Color& fillColor,
                           const std::optional<platform::Color>& borderColor, platform::CGFloat borderWidth,
                           platform::NSEdgeInsets padding, bool resizable, bool templated) {
  const platform::CGSize size{radius * 2, radius * 2};
  auto image =
      platform::Image::withSize(size, false, [fillColor, borderColor, borderWidth, padding](platform::CGRect rect) {
        // The padding shrinks the oval, not the image: radius 10 with padding 2 on each side gives
        // a 16 x 16 oval at (2, 2) in a 20 x 20 image.
        const platform::CGRect oval(rect.origin.x + padding.left, rect.origin.y + padding.bottom,
                                    rect.size.width - padding.left - padding.right,
                                    rect.size.height - padding.top - padding.bottom);
        auto path = platform::BezierPath::withOvalInRect(oval);
        // The fill below covers the whole rectangle; only this clip makes it round.
        path.addClip();
        if (auto* context = platform::GraphicsContext::current()) {
          context->setFillColor(fillColor);
          context->fillRect(rect, context->compositingOperation());
          if (borderWidth > 0 && borderColor) {
            // The clip keeps the inner half of the line: the border shows `borderWidth` wide.
            context->setStrokeColor(*borderColor);
            path.setLineWidth(borderWidth * 2);
            path.stroke();
          }
        }
        return true;
      });
  if (resizable) {
    // The insets meet in the middle of the image, so the curved corners are not stretched.
    image.setCapInsets({radius, radius, radius, radius});
    image.setResizingMode(platform::Image::ResizingMode::stretch);
  } else {
    image.setSize(size);
  }
  image.setTemplate(templated);
  return image;
}

std::optional<platform::Image> symbol(std::string_view name) {
  return platform::Image::systemSymbol(name, std::string(name));
}

std::optional<platform::Image> imageWithSystemSymbolName(std::string_view name) { return symbol(name); }

}  // namespace pelmora

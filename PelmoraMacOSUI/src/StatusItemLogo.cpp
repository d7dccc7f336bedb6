/*
 * Maps logo variants to and from their stored text and picks the status bar image for a variant.
 * The two line variants have fixed images, while the default one depends on the build flavor:
 * development and internal builds get a gradient cut to the logo's shape, the others the plain
 * logo.
 */
#include "PelmoraMacOSUI/StatusItemLogo.hpp"

#include <array>
#include <vector>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraMacOSUI/ImageAssets.hpp"
#include "Platform/Color/Color.hpp"
#include "Platform/Image/GraphicsContext.hpp"

namespace pelmora {
namespace {

// Indexed by the numeric value of Case, in both directions. The order here must follow the enum,
// and a new case needs its text at the same position.
constexpr std::array<std::string_view, 3> logoVariantTexts{"default", "lines-square", "lines-rounded"};

/// `logo` in the shape of a gradient through `colors`, drawn on demand.
platform::Image tintedLogo(const platform::Image& logo, std::vector<platform::Color> colors) {
  // The closure runs whenever the image is drawn, long after this call may have returned, so it
  // holds copies of the logo and the colors.
  return platform::Image::withSize(logo.size(), false, [logo, colors](platform::CGRect rect) {
    if (auto* context = platform::GraphicsContext::current()) {
      // From the top-left corner to the bottom-right one.
      context->drawLinearGradient(colors, platform::CGPoint{0, rect.maxY()}, platform::CGPoint{rect.maxX(), 0}, {});
    }
    // destinationIn keeps what is already drawn only where the logo is opaque, so the gradient has
    // to be painted first.
    logo.draw(rect, rect, platform::CompositingOperation::destinationIn, 1.0);
    return true;
  });
}

}  // namespace

std::optional<PelmoraLogoVariant> PelmoraLogoVariant::fromRaw(std::string_view raw) {
  for (std::size_t index = 0; index < logoVariantTexts.size(); ++index) {
    if (logoVariantTexts[index] == raw) return PelmoraLogoVariant(static_cast<Case>(index));
  }
  return std::nullopt;
}

// Both a missing setting and a text that matches no variant fall back to the default logo, so an
// outdated stored value does no harm.
PelmoraLogoVariant PelmoraLogoVariant::fromStoredRaw(const std::optional<std::string>& stored) {
  if (!stored) return defaultLogo;
  return fromRaw(*stored).value_or(defaultLogo);
}

std::string_view PelmoraLogoVariant::rawValue() const { return logoVariantTexts[static_cast<std::size_t>(case_)]; }

platform::Image pelmoraLogoStatusItem(PelmoraLogoVariant variant) {
  switch (variant.caseValue()) {
    case PelmoraLogoVariant::Case::linesSquare:
      return imageNamed(ImageAssetName::pelmoraLogoSmallLinesSquare());
    case PelmoraLogoVariant::Case::linesRounded:
      return imageNamed(ImageAssetName::pelmoraLogoSmallLinesRounded());
    case PelmoraLogoVariant::Case::defaultLogo:
      break;
  }
  const BuildFlavor flavor = BuildFlavor::current();
  platform::Image logo = imageNamed(ImageAssetName::pelmoraLogoSmall());
  switch (flavor.caseValue()) {
    case BuildFlavor::Case::staging:
    case BuildFlavor::Case::production:
      return logo;
    case BuildFlavor::Case::development:
      return tintedLogo(logo, {platform::Color::systemRed(), platform::Color::systemYellow()});
    case BuildFlavor::Case::internal:
      return tintedLogo(logo, {platform::Color::systemPurple(), platform::Color::systemBlue()});
  }
  return logo;
}

platform::Image pelmoraLogoStatusItem() { return pelmoraLogoStatusItem(PelmoraLogoVariant::defaultLogo); }

}  // namespace pelmora

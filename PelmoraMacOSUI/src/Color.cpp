/*
 * Builds the tints for windows, their overlays, view shadows and popovers, each one a colour that
 * picks its light or dark form from the appearance it is resolved against. The accessors share one
 * pattern: the first call makes the colour through `dynamicColor`, and later calls return a
 * reference to that same object.
 */
#include "PelmoraMacOSUI/Color.hpp"

#include <utility>

#include "PelmoraMacOSUI/Appearance.hpp"

namespace pelmora {

platform::Color dynamicColor(std::string name, platform::Color light, platform::Color dark) {
  return platform::Color::dynamic(
      std::move(name), [light = std::move(light), dark = std::move(dark)](const platform::Appearance& appearance) {
        // Chosen each time the closure runs, so one colour object serves both appearances.
        return isDark(appearance) ? dark : light;
      });
}

// Each tint lives for the whole process.
const platform::Color& pelmoraWindowTint() {
  // Never deleted, so the reference stays valid even while other statics are destroyed at exit.
  static const auto* tint =
      new platform::Color(dynamicColor("pelmoraWindowTint", platform::Color::white().withAlphaComponent(0.2),
                                       platform::Color::gray().withAlphaComponent(0.2)));
  return *tint;
}

const platform::Color& pelmoraWindowOverlayTint() {
  static const auto* tint =
      new platform::Color(dynamicColor("pelmoraWindowTint", platform::Color::white().withAlphaComponent(0.4),
                                       platform::Color::black().withAlphaComponent(0.4)));
  return *tint;
}

const platform::Color& pelmoraViewShadowTint() {
  static const auto* tint =
      new platform::Color(dynamicColor("pelmoraViewShadowTint", platform::Color::black().withAlphaComponent(0.12),
                                       platform::Color::black().withAlphaComponent(0.22)));
  return *tint;
}

const platform::Color& pelmoraPopoverTint() {
  static const auto* tint =
      new platform::Color(dynamicColor("pelmoraPopoverTint", platform::Color::white().withAlphaComponent(0.27),
                                       platform::Color::black().withAlphaComponent(0.45)));
  return *tint;
}

}  // namespace pelmora

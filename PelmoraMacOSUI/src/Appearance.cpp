/*
 * Tells dark from light by the better match of Aqua and Dark Aqua; any answer but the latter gives
 * false.
 */
#include "PelmoraMacOSUI/Appearance.hpp"

#include <string>
#include <vector>

namespace pelmora {

bool isDark(const platform::Appearance& appearance) {
  const auto match = appearance.bestMatchFromAppearancesWithNames(
      {std::string(platform::NSAppearanceNameAqua), std::string(platform::NSAppearanceNameDarkAqua)});
  return match == platform::NSAppearanceNameDarkAqua;
}

}  // namespace pelmora

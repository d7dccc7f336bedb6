/*
 * Recolours a bitmap by three values from 0 to 1: hue, saturation and brightness. Each visible
 * pixel is turned in hue by a matrix, moved from its grey, then lightened or darkened; alpha and
 * the size in points stay.
 */
#include "TovelRuntimeCore/Methods/Image/HSLShiftedImage.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

namespace tovel {
namespace hslshiftedimage {

bool inUnitRange(double value) { return value >= 0 && value <= 1; }

// Clamping comes before rounding, since the steps before it may leave 0 to 1: 1.2 gives 255 and
// -0.1 gives 0.
std::uint8_t toByte(double value) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
}

}  // namespace hslshiftedimage

platform::Image hslShifted(const platform::Image& image, std::span<const double> shift) {
  using hslshiftedimage::inUnitRange;
  if (shift.size() != 3) return image;
  const auto bitmap = image.cgImage();
  if (!bitmap) return image;

  // Out of range, the hue turns a whole turn: the colours stay.
  const double angle = inUnitRange(shift[0]) ? 2 * std::numbers::pi * shift[0] : -2 * std::numbers::pi;
  // The middle is neutral: 0.5 gives factor 1, 0 leaves only grey, 1 doubles the distance from
  // grey.
  const double saturation = inUnitRange(shift[1]) ? 2 * shift[1] : 1;
  const double brightness = inUnitRange(shift[2]) ? shift[2] - 0.5 : 0;

  // The hue turns round the grey axis with the luminance kept.
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  // Each row sums to 1 at any angle, so greys pass through unchanged.
  const double hue[3][3] = {
      {0.213 + c * 0.787 - s * 0.213, 0.715 - c * 0.715 - s * 0.715, 0.072 - c * 0.072 + s * 0.928},
      {0.213 - c * 0.213 + s * 0.143, 0.715 + c * 0.285 + s * 0.140, 0.072 - c * 0.072 - s * 0.283},
      {0.213 - c * 0.213 - s * 0.787, 0.715 - c * 0.715 + s * 0.715, 0.072 + c * 0.928 + s * 0.072},
  };

  std::vector<std::uint8_t> pixels = bitmap->rgba();
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    if (pixels[i + 3] == 0) continue;  // nothing shows
    const double in[3] = {pixels[i] / 255.0, pixels[i + 1] / 255.0, pixels[i + 2] / 255.0};
    double out[3];
    for (int row = 0; row < 3; ++row) out[row] = hue[row][0] * in[0] + hue[row][1] * in[1] + hue[row][2] * in[2];
    // Saturation moves each colour toward or away from its grey.
    const double grey = 0.2125 * out[0] + 0.7154 * out[1] + 0.0721 * out[2];
    for (int k = 0; k < 3; ++k) {
      const double saturated = grey + saturation * (out[k] - grey);
      // With shift {0, 0.5, 0.75}, a grey of 100 becomes 100 / 255 + 0.25, stored as 164.
      pixels[i + k] = hslshiftedimage::toByte(saturated + brightness);
    }
  }
  auto shifted = std::make_shared<const platform::CGImage>(bitmap->width(), bitmap->height(), std::move(pixels));
  return platform::Image(std::move(shifted), image.size());
}

}  // namespace tovel

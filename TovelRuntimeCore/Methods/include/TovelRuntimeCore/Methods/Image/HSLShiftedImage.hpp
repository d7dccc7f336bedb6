#pragma once
// A hue, saturation and lightness shift of an image's colours.

#include <span>

#include "Platform/Image/Image.hpp"

namespace tovel {

/// `image` with its colours shifted by `shift`, three numbers each
/// meaningful from 0 to 1 (a value outside, -1 among them, leaves its
/// component as it is):
/// - hue: the colours turn by that part of a full turn round the grey axis;
/// - saturation: 0.5 keeps it, 0 makes grey, 1 doubles the distance from grey;
/// - lightness: 0.5 keeps it; the value less 0.5 is added to each colour.
/// Alpha stays; the new image has the point size of `image`. `image` itself
/// when `shift` does not hold exactly three numbers or the image has no
/// bitmap.
platform::Image hslShifted(const platform::Image& image, std::span<const double> shift);

}  // namespace tovel

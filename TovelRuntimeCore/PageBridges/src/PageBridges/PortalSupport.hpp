#pragma once
// Small helpers the portal sources share: the clear colour, object
// descriptions and number texts for traces, and rectangle intersection.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Color/Color.hpp"
#include "Platform/Geometry/Geometry.hpp"

namespace tovel::portal_detail {

/// The fully transparent colour windows and blur tints use.
inline platform::Color clearColor() {
  return platform::Color::catalog("System", "clearColor", platform::Color::sRGB(0, 0, 0, 0));
}

/// "<Type: 0x...>" for an object, "nil" for none.
inline std::string describe(std::string_view type, const void* object) {
  if (object == nullptr) return "nil";
  char digits[2 * sizeof(std::uintptr_t)];
  auto end = std::to_chars(digits, digits + sizeof digits, reinterpret_cast<std::uintptr_t>(object), 16).ptr;
  return "<" + std::string(type) + ": 0x" + std::string(digits, end) + ">";
}

/// `value` with one fraction digit ("%.1f"), independent of the locale.
inline std::string oneDecimal(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  if (result.ec != std::errc()) return std::to_string(value);
  return std::string(buffer, result.ptr);
}

/// "WxH" with one fraction digit each.
inline std::string sizeText(double width, double height) { return oneDecimal(width) + "x" + oneDecimal(height); }

/// The common part of two rectangles; none when they do not overlap.
inline std::optional<platform::CGRect> intersection(const platform::CGRect& a, const platform::CGRect& b) {
  const double minX = std::fmax(a.minX(), b.minX());
  const double minY = std::fmax(a.minY(), b.minY());
  const double maxX = std::fmin(a.maxX(), b.maxX());
  const double maxY = std::fmin(a.maxY(), b.maxY());
  if (!(maxX >= minX && maxY >= minY)) return std::nullopt;
  return platform::CGRect(minX, minY, maxX - minX, maxY - minY);
}

}  // namespace tovel::portal_detail

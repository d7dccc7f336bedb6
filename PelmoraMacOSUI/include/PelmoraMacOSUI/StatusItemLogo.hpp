#pragma once
// The logo shown in a menu-bar status item. Its default form tells the
// build flavor apart: release builds (staging, production) show the plain
// logo resource, development builds a red-to-yellow and internal builds a
// purple-to-blue gradient in the logo's shape.
//
// Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Image/Image.hpp"

namespace pelmora {

/// The form of the status-item logo.
class PelmoraLogoVariant {
 public:
  enum class Case : std::uint8_t { defaultLogo, linesSquare, linesRounded };

  /// "default": the build-flavor logo.
  static const PelmoraLogoVariant defaultLogo;
  /// "lines-square".
  static const PelmoraLogoVariant linesSquare;
  /// "lines-rounded".
  static const PelmoraLogoVariant linesRounded;

  constexpr explicit PelmoraLogoVariant(Case value) : case_(value) {}

  /// The variant whose raw text is exactly `raw`; none otherwise.
  static std::optional<PelmoraLogoVariant> fromRaw(std::string_view raw);
  /// The variant of a stored raw value: `defaultLogo` when it is absent or
  /// not exactly one of the three texts.
  static PelmoraLogoVariant fromStoredRaw(const std::optional<std::string>& stored);

  std::string_view rawValue() const;
  constexpr Case caseValue() const { return case_; }
  friend constexpr bool operator==(PelmoraLogoVariant, PelmoraLogoVariant) = default;

 private:
  Case case_;
};

inline constexpr PelmoraLogoVariant PelmoraLogoVariant::defaultLogo{PelmoraLogoVariant::Case::defaultLogo};
inline constexpr PelmoraLogoVariant PelmoraLogoVariant::linesSquare{PelmoraLogoVariant::Case::linesSquare};
inline constexpr PelmoraLogoVariant PelmoraLogoVariant::linesRounded{PelmoraLogoVariant::Case::linesRounded};

/// The logo of `variant`: the lines variants and, in staging and production
/// builds, the default one are the logo resources as they are (keeping their
/// template setting); in development and internal builds the default one is
/// a non-template image of the logo's size drawn on demand with the flavor's
/// gradient, from the top-left to the bottom-right corner, kept only where
/// the logo is opaque. Reads the process's build flavor, which must be set.
platform::Image pelmoraLogoStatusItem(PelmoraLogoVariant variant);
/// The logo of the default variant.
platform::Image pelmoraLogoStatusItem();

}  // namespace pelmora

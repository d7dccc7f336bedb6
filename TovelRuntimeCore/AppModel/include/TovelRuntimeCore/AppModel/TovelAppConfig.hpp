#pragma once
// The small summary of an app's identity that windows and the About panel
// take from the app's package.json and its icon "app-icon.icns": version,
// display name, whether it is a local app (one without a store identifier)
// and its icon. Loaded on demand; nothing is kept between loads.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Image/Image.hpp"

namespace tovel {

/// How a window shows its toolbar.
enum class ToolbarStyle : std::uint8_t { none, unified, unifiedCompact };

/// The case's name ("none", "unified", "unifiedCompact").
std::string_view rawValue(ToolbarStyle style);
/// The case whose raw value is exactly `raw` (letter case counts).
std::optional<ToolbarStyle> toolbarStyleFromRaw(std::string_view raw);
/// Every case, in declaration order.
inline constexpr std::array<ToolbarStyle, 3> allToolbarStyles{ToolbarStyle::none, ToolbarStyle::unified,
                                                               ToolbarStyle::unifiedCompact};
/// The raw value of the window toolbar style a window takes for `style`
/// (unified 3, unified compact 4); absent for `none`, which leaves the
/// window's style as it is.
std::optional<std::int64_t> nsToolbarStyle(ToolbarStyle style);

struct TovelAppConfig {
  /// The manifest's "version", exactly as written.
  std::optional<std::string> version;
  /// The first non-empty of "productName", "appConfig"."displayName" and the
  /// top-level "displayName".
  std::optional<std::string> displayName;
  /// The manifest has no member for it: always absent from `load()`.
  std::optional<platform::CGSize> windowSize;
  /// The image read from "app-icon.icns".
  std::optional<platform::Image> appIcon;
  /// The manifest has no member for it: always `unified` from `load()`.
  ToolbarStyle toolbarStyle = ToolbarStyle::unified;
  /// False when the manifest has a non-empty string "storeAppId".
  bool isLocalApp = true;

  /// Reads package.json and "app-icon.icns" from the runtime root (else the
  /// writable root) as they are now. Never fails: whatever cannot be read
  /// keeps its default and is logged.
  static TovelAppConfig load();
  /// Everything absent, `unified`, a local app.
  static TovelAppConfig defaultConfig() { return {}; }
};

}  // namespace tovel

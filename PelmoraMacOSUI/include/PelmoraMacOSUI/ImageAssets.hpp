#pragma once
// Typed names of the toolkit's images, and loading such an image from the
// application or any loaded bundle.
//
//   platform::Image warning = imageNamed(ImageAssetName::iconWarning(), /*isTemplate=*/true);
//
// The images are resources of the toolkit's resource bundle
// (`PelmoraMacOSUIResources`); an image found nowhere is a packaging defect
// and stops the process. Main thread only.

#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Fatal.hpp"
#include "Platform/Image/Image.hpp"

namespace pelmora {

/// Kinds of media, used only as markers of asset names.
struct Media {
  Media() = delete;
  struct Image {};
  struct Video {};
  struct Music {};
};

/// The resource name of an asset of `Kind` (written `Asset<Kind>::Name`);
/// equal and hashed by its raw value.
template <class Kind>
class AssetName {
  using Name = AssetName;

 public:
 public:
  /// From a text literal, which must not be empty.
  template <std::size_t N>
  requires(N > 1) AssetName(const char (&literal)[N])  // NOLINT: names are written as literals
      : rawValue_(literal, N - 1) {}

  /// From a raw value; none for the empty text.
  static std::optional<Name> fromRaw(std::string_view rawValue) {
    if (rawValue.empty()) return std::nullopt;
    return Name(std::string(rawValue));
  }

  const std::string& rawValue() const { return rawValue_; }
  friend bool operator==(const AssetName&, const AssetName&) = default;

  // The toolkit's images.
  static Name pelmoraLogoSmall() requires std::same_as<Kind, Media::Image> { return "icons/logo-small"; }
  static Name pelmoraLogoSmallLinesSquare() requires std::same_as<Kind, Media::Image> {
    return "icons/logo-small-lines-square";
  }
  static Name pelmoraLogoSmallLinesRounded() requires std::same_as<Kind, Media::Image> {
    return "icons/logo-small-lines-rounded";
  }
  static Name iconWindowList() requires std::same_as<Kind, Media::Image> { return "icons/app-window-list-16"; }
  static Name iconSpeechBubble() requires std::same_as<Kind, Media::Image> {
    return "icons/speech-bubble-important-16";
  }
  static Name iconInfo() requires std::same_as<Kind, Media::Image> { return "icons/info-01-16"; }
  static Name iconWarning() requires std::same_as<Kind, Media::Image> { return "icons/warning-16"; }
  static Name iconEnvelope() requires std::same_as<Kind, Media::Image> { return "icons/envelope-16"; }
  static Name iconSlack() requires std::same_as<Kind, Media::Image> { return "icons/slack-logo-16"; }
  static Name iconTwitter() requires std::same_as<Kind, Media::Image> { return "icons/x-16"; }
  static Name iconYoutube() requires std::same_as<Kind, Media::Image> { return "icons/youtube-mono-16"; }
  static Name iconTarget() requires std::same_as<Kind, Media::Image> { return "icons/target-16"; }

 private:
  explicit AssetName(std::string rawValue) : rawValue_(std::move(rawValue)) {}
  std::string rawValue_;
};

template <class Kind>
struct Asset {
  Asset() = delete;
  using Name = AssetName<Kind>;
};

using ImageAssetName = Asset<Media::Image>::Name;

/// The image `name`: the application's image of that name
/// (`platform::Image::named`), else the first found among the resources of
/// the loaded bundles (`platform::Bundle::allBundles`, the toolkit's
/// resource bundle among them), which is then registered under the name.
/// Returns a new image of the found one's size sharing its representations,
/// a template image when `isTemplate` says so (none: as the found image).
/// Stops the process when the image is found nowhere.
platform::Image imageNamed(const ImageAssetName& name, std::optional<bool> isTemplate = std::nullopt);

}  // namespace pelmora

template <class Kind>
struct std::hash<pelmora::AssetName<Kind>> {
  std::size_t operator()(const pelmora::AssetName<Kind>& name) const noexcept {
    return std::hash<std::string>{}(name.rawValue());
  }
};

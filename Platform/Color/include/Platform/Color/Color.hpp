#pragma once
// Colours as the desktop toolkit hands them around: a colour is made of
// components in a colour space, or is a pattern (an image repeated), or is a
// catalogue colour (a named colour of a colour list, which may stand for a
// component colour). Plain values; thread-safe to share.
//
// A dynamic colour is a catalogue colour whose component colour depends on
// the appearance: it holds a provider that gives the colour for an
// appearance, asked afresh each time it is resolved (`resolvedFor`); used as
// a component colour (`usingType`, `usingColorSpace`) it stands for the
// colour of the current drawing appearance (the system's, unless the caller
// runs inside `Appearance::performAsCurrentDrawingAppearance`;
// Platform/Events/Appearance.hpp).
// Its name is only a label: nothing looks colours up by it, so two dynamic
// colours may share a name and stay apart.
//
// Asking a colour that is not component-based for its space or components
// raises the platform exception "NSInvalidArgumentException", as the
// toolkit does.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Geometry/Geometry.hpp"

namespace platform {

class Appearance;

/// A colour space, identified by object: the named ones below are shared
/// instances; `custom` makes a new space that equals only itself.
class ColorSpace {
 public:
  enum class Model { gray, rgb, cmyk, lab, unknown };

  static const std::shared_ptr<const ColorSpace>& deviceRGB();
  static const std::shared_ptr<const ColorSpace>& genericRGB();
  static const std::shared_ptr<const ColorSpace>& sRGB();
  static const std::shared_ptr<const ColorSpace>& extendedSRGB();
  static const std::shared_ptr<const ColorSpace>& displayP3();
  static const std::shared_ptr<const ColorSpace>& deviceCMYK();
  static const std::shared_ptr<const ColorSpace>& genericCMYK();
  static const std::shared_ptr<const ColorSpace>& deviceGray();
  static const std::shared_ptr<const ColorSpace>& genericGray();
  /// A space of its own, e.g. one read from an ICC profile. Only the gray,
  /// RGB (taken as sRGB primaries) and CMYK models convert to sRGB.
  static std::shared_ptr<const ColorSpace> custom(std::string name, Model model);

  const std::string& localizedName() const { return name_; }
  Model model() const { return model_; }
  /// Components without alpha.
  std::size_t numberOfColorComponents() const;

  ColorSpace(std::string name, Model model) : name_(std::move(name)), model_(model) {}

 private:
  std::string name_;
  Model model_;
};
using ColorSpaceRef = std::shared_ptr<const ColorSpace>;

class Color {
 public:
  enum class Type { componentBased, pattern, catalog };

  /// Components in `space` followed by alpha (values are kept as given,
  /// also outside 0...1); a count that does not fit the space stops the process.
  static Color withComponents(ColorSpaceRef space, std::vector<CGFloat> components);
  static Color sRGB(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
  /// A pattern of the image named `imageName`.
  static Color pattern(std::string imageName);
  /// The colour `name` of the list `list`; `resolved` is the component
  /// colour it stands for, when it stands for one.
  static Color catalog(std::string list, std::string name, std::optional<Color> resolved);

  /// Gives a dynamic colour's colour for an appearance.
  using DynamicProvider = std::function<Color(const Appearance&)>;
  /// A dynamic colour named `name` (of no colour list) whose colour
  /// `provider` gives; a null provider stops the process.
  static Color dynamic(std::string name, DynamicProvider provider);

  // The standard colours: white (1), gray (0.5) and black (0) in the generic
  // gray space, opaque; and the system's accent colours, dynamic colours of
  // the list "System" ("systemRedColor", ...) with a light and a dark shade.
  static Color white();
  static Color gray();
  static Color black();
  static Color systemRed();
  static Color systemYellow();
  static Color systemPurple();
  static Color systemBlue();
  static Color systemOrange();
  static Color systemGreen();
  static Color systemMint();
  static Color systemTeal();
  static Color systemCyan();
  static Color systemIndigo();
  static Color systemPink();
  static Color systemBrown();
  static Color systemGray();
  /// The colours of primary and secondary text, dynamic colours of the list
  /// "System" ("labelColor", "secondaryLabelColor").
  static Color labelColor();
  static Color secondaryLabelColor();
  /// The colour `name` of the list "System": the accent colours above
  /// ("systemBlueColor", ...) and the colours of the interface's elements
  /// ("controlBackgroundColor", "labelColor", "textColor",
  /// "scrubberTexturedBackgroundColor", ...), each a dynamic colour with a
  /// plain shade for the light and one for the dark appearance (patterns
  /// included: they are plain colours here). Nothing for a name the list
  /// does not hold; names match exactly.
  static std::optional<Color> systemColorNamed(std::string_view name);

  /// The accent colour the user chose for controls: the desktop's own (the
  /// system appearance's accent colour, an sRGB colour) where it holds one;
  /// else one of the system colours above, after the number under
  /// "AppleAccentColor" in the user defaults (read through the standard
  /// store, so the global domain shows through): -1 gray (graphite), 0 red,
  /// 1 orange, 2 yellow, 3 green, 4 blue, 5 purple, 6 pink; a string holding
  /// such a number counts as it; any other value gives blue, the colour of
  /// no choice. Without either there is no accent colour.
  static std::optional<Color> controlAccentColor();

  Type type() const { return type_; }
  /// Raises for a colour that is not component-based.
  const ColorSpaceRef& colorSpace() const;
  /// Every component, alpha last. Raises for a colour that is not component-based.
  const std::vector<CGFloat>& components() const;
  std::size_t numberOfComponents() const;
  CGFloat alphaComponent() const;
  const std::string& patternImageName() const { return name_; }
  const std::string& catalogNameComponent() const { return list_; }
  const std::string& colorNameComponent() const { return name_; }
  bool isDynamic() const { return provider_ != nullptr; }

  /// The colour for `appearance`: what a dynamic colour's provider gives for
  /// it; any other colour as it is.
  Color resolvedFor(const Appearance& appearance) const;

  /// The same colour with `alpha` as its alpha component: a component colour
  /// with its last component replaced, a catalogue colour standing for that
  /// of its component colour, a dynamic colour giving that of its provider's
  /// colours. A pattern colour comes back unchanged.
  Color withAlphaComponent(CGFloat alpha) const;

  /// The colour as one of `type`: a catalogue colour becomes the component
  /// colour it stands for (a dynamic one: under the system's current
  /// appearance); nothing when there is none.
  std::optional<Color> usingType(Type type) const;
  /// The component colour converted into `space` (sRGB or extended sRGB);
  /// nothing when it cannot be converted. A colour already in `space` comes
  /// back unchanged; conversion into sRGB keeps values outside 0...1.
  std::optional<Color> usingColorSpace(const ColorSpaceRef& space) const;

 private:
  Color() = default;
  /// A dynamic colour of the colour list `list`.
  static Color dynamicInList(std::string list, std::string name, DynamicProvider provider);

  Type type_ = Type::componentBased;
  ColorSpaceRef space_;
  std::vector<CGFloat> components_;
  std::string list_;
  std::string name_;
  std::shared_ptr<const Color> resolved_;
  std::shared_ptr<const DynamicProvider> provider_;
};

}  // namespace platform

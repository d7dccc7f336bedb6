// How a managed window looks: the vibrancy behind the page and the material
// names standing for it, background colour and its "#RRGGBB" form, opacity,
// the traffic-light buttons, the represented file and edited mark, the
// animation behaviour's name, and what the window type changes.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "PelmoraFoundation/Text/StringHelpers.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Views/VisualEffectView.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"

namespace tovel {
namespace window_appearance {
namespace {

using Material = platform::VisualEffectView::Material;

/// The vibrancy names the backend may use and their materials.
constexpr std::array<std::pair<std::string_view, Material>, 14> vibrancyMaterials{{
    {"titlebar", Material::titlebar},
    {"selection", Material::selection},
    {"menu", Material::menu},
    {"popover", Material::popover},
    {"sidebar", Material::sidebar},
    {"header", Material::headerView},
    {"sheet", Material::sheet},
    {"window", Material::windowBackground},
    {"hud", Material::hudWindow},
    {"fullscreen-ui", Material::fullScreenUI},
    {"tooltip", Material::toolTip},
    {"content", Material::contentBackground},
    {"under-window", Material::underWindowBackground},
    {"under-page", Material::underPageBackground},
}};

// The match is exact and case-sensitive: "sidebar" is found, "Sidebar" is not. An unknown name
// gives no value, which callers must handle.
std::optional<Material> vibrancyMaterial(std::string_view name) {
  for (const auto& [known, material] : vibrancyMaterials) {
    if (known == name) return material;
  }
  return std::nullopt;
}

// The refused name is logged under "material" for vibrancy and background material alike, so the
// message text tells the two apart.
void warnUnsupported(std::string_view message, const std::string& id, const std::string& name) {
  pelmora::logger::warning(pelmora::Log::Domains::app, pelmora::Log::Message(std::string(message)),
                           {.submit = pelmora::Log::Submission(false),
                            .event = [&](pelmora::Log::MessageEvent& event) {
                              event.metadata["windowId"] = id;
                              event.metadata["material"] = name;
                            }});
}

// Gives 12 for both 'c' and 'C'. A character that is not a hex digit gives -1, so test for a
// negative result before using the value.
int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// A component for "#RRGGBB": within 0...1 (NaN as 0), times 255, truncated.
int hexComponent(platform::CGFloat value) {
  // NaN needs its own test, because `std::clamp` would let it through and converting it to an
  // integer is undefined. A value of 0.5 becomes 127.5 and then 127, written "7F".
  const double clamped = std::isnan(value) ? 0.0 : std::clamp(static_cast<double>(value), 0.0, 1.0);
  return static_cast<int>(clamped * 255);
}

}  // namespace
}  // namespace window_appearance

// ---------------------------------------------------------------- vibrancy and materials

void DynamicWindowManager::setVibrancy(const std::string& id, const std::optional<std::string>& type) {
  DynamicWindowHosting* window = hosting(id);
  if (window == nullptr) return;
  auto contentView = window->hostWindow().contentView();
  // No type means that the vibrancy is to go, so all effect views directly inside the content view
  // are removed.
  if (!type) {
    if (!contentView) return;
    // A copy, because removing a view changes the content view's own list while the loop is
    // running.
    const auto subviews = contentView->subviews();
    for (const auto& subview : subviews) {
      if (std::dynamic_pointer_cast<platform::VisualEffectView>(subview)) subview->removeFromSuperview();
    }
    return;
  }
  const auto material = window_appearance::vibrancyMaterial(*type);
  // Returns before anything is touched, so an unknown name leaves the present effect in place.
  if (!material) {
    window_appearance::warnUnsupported("Ignoring unsupported vibrancy material", id, *type);
    return;
  }
  if (!contentView) return;

  // Starts at the full size of the content view, and the resizing mask below keeps it covering
  // that view as the window changes size.
  auto effect = std::make_shared<platform::VisualEffectView>(contentView->bounds());
  effect->setMaterial(*material);
  effect->setBlendingMode(platform::VisualEffectView::BlendingMode::behindWindow);
  effect->setState(window->dynamicWindowState().visualEffectState);
  effect->setAutoresizingMask(platform::AutoresizingMask::widthSizable | platform::AutoresizingMask::heightSizable);
  const auto& subviews = contentView->subviews();
  const auto previous = std::find_if(subviews.begin(), subviews.end(), [](const auto& subview) {
    return std::dynamic_pointer_cast<platform::VisualEffectView>(subview) != nullptr;
  });
  // The old effect goes before the new one is added, so repeated calls do not pile up layers.
  // `previous` must not be used after this, since the removal can change the list it points into.
  if (previous != subviews.end()) (*previous)->removeFromSuperview();
  // With no sibling named, "below" means beneath all of them, so the page is drawn over the
  // effect.
  contentView->addSubview(effect, platform::WindowOrderingMode::below, nullptr);
}

// Translates background material names into vibrancy names and lets `setVibrancy` do the work,
// including the check for a missing window. "auto" leaves the window as it is, while "none"
// removes the effect.
void DynamicWindowManager::setBackgroundMaterial(const std::string& id, const std::string& material) {
  if (material == "auto") return;
  if (material == "none") {
    setVibrancy(id, std::nullopt);
  } else if (material == "mica" || material == "acrylic") {
    setVibrancy(id, "window");
  } else if (material == "tabbed") {
    setVibrancy(id, "header");
  } else {
    window_appearance::warnUnsupported("Ignoring unsupported background material", id, material);
  }
}

// ---------------------------------------------------------------- colour and opacity

void DynamicWindowManager::setBackgroundColor(const std::string& id, const std::string& color) {
  auto window = this->window(id);
  if (!window) return;
  // Text that cannot be read as a colour leaves the present one unchanged.
  if (auto parsed = DynamicWindowManager::color(color)) window->setBackgroundColor(std::move(*parsed));
}

std::optional<platform::Color> DynamicWindowManager::color(const std::string& hex) {
  const std::string trimmed = pelmora::trimmingWhitespacesAndNewlines(hex);
  // Only 3, 4, 6 or 8 digits can remain, so a long text is refused as soon
  // as it has more than 8 characters besides "#".
  std::string digits;
  for (const char c : trimmed) {
    // The sign is optional and does not count as a digit, so "F80" and "#F80" give the same
    // colour.
    if (c == '#') continue;
    if (digits.size() == 8 || window_appearance::hexDigitValue(c) < 0) return std::nullopt;
    digits.push_back(c);
  }
  // Eight hex digits fill the 32 bits exactly. Leading zeros vanish in the number, so the form is
  // chosen by the count of digits and not by the value.
  std::uint32_t value = 0;
  for (const char c : digits) value = value * 16 + static_cast<std::uint32_t>(window_appearance::hexDigitValue(c));
  const auto nibble = [&](int shift) { return static_cast<double>((value >> shift) & 0xF) / 15.0; };
  const auto byte = [&](int shift) { return static_cast<double>((value >> shift) & 0xFF) / 255.0; };
  switch (digits.size()) {
    // Each digit stands for a whole component, with F as 1. "#F80" gives red 15/15, green 8/15 and
    // blue 0.
    case 3: return platform::Color::sRGB(nibble(8), nibble(4), nibble(0), 1);
    // Alpha comes first, not last: "#8F00" is red with an alpha of 8/15.
    case 4: return platform::Color::sRGB(nibble(8), nibble(4), nibble(0), nibble(12));
    case 6: return platform::Color::sRGB(byte(16), byte(8), byte(0), 1);
    // Alpha leads here too: "#80FF0000" is red with an alpha of 128/255, about 0.5.
    case 8: return platform::Color::sRGB(byte(16), byte(8), byte(0), byte(24));
    // Reached with 0, 1, 2, 5 or 7 digits, so empty text is refused as well.
    default: return std::nullopt;
  }
}

std::string DynamicWindowManager::hexString(const platform::Color& color) {
  const auto sRGB = color.usingColorSpace(platform::ColorSpace::sRGB());
  // A colour that has no sRGB form is reported as white.
  if (!sRGB) return "#FFFFFF";
  const auto& components = sRGB->components();
  // Exactly "#", six digits and the closing null. `hexComponent` keeps each value within 0 to 255,
  // so two digits suffice. Alpha is dropped: "#80FF0000" reads back as "#FF0000".
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", window_appearance::hexComponent(components[0]),
                window_appearance::hexComponent(components[1]), window_appearance::hexComponent(components[2]));
  return text;
}

void DynamicWindowManager::setOpacity(const std::string& id, double opacity) {
  auto window = this->window(id);
  if (!window) return;
  // Values outside the range are pulled to its ends: 1.5 becomes 1 and -0.2 becomes 0.
  window->setAlphaValue(std::clamp(opacity, 0.0, 1.0));
}

// ---------------------------------------------------------------- traffic lights

void DynamicWindowManager::setTrafficLightPosition(const std::string& id, double x, double y) {
  DynamicWindowHosting* window = hosting(id);
  if (window == nullptr) return;
  // Stored before it is applied, because `applyWindowButtonPosition` takes the position from the
  // state. That also lets it be applied again later without the caller's numbers.
  window->dynamicWindowState().windowButtonPositionOverride = platform::CGPoint{x, y};
  applyWindowButtonPosition(*window);
}

// No value can mean either an unknown window or one whose buttons were not given a position.
std::optional<platform::CGPoint> DynamicWindowManager::trafficLightPosition(const std::string& id) const {
  const DynamicWindowHosting* window = hosting(id);
  if (window == nullptr) return std::nullopt;
  return window->dynamicWindowState().windowButtonPositionOverride;
}

void DynamicWindowManager::applyWindowButtonPosition(DynamicWindowHosting& window) {
  const auto& position = window.dynamicWindowState().windowButtonPositionOverride;
  // Without an override the buttons stay where the platform put them.
  if (!position) return;
  const platform::Window& hostWindow = window.hostWindow();
  const platform::CGFloat frameHeight = hostWindow.frame().size.height;
  // Distances from the first button's left edge: with x at 12 the buttons start at 12, 32 and 52.
  constexpr std::array<std::pair<platform::WindowButton, platform::CGFloat>, 3> buttons{{
      {platform::WindowButton::close, 0},
      {platform::WindowButton::miniaturize, 20},
      {platform::WindowButton::zoom, 40},
  }};
  for (const auto& [kind, offset] : buttons) {
    auto button = hostWindow.standardWindowButton(kind);
    if (!button) continue;
    // The height is needed because window coordinates count from the bottom. In a frame 600 high,
    // a button 14 high with y at 10 gets its lower edge at 600 - 10 - 14 = 576.
    const platform::CGSize size = button->frame().size;
    // x from the window's left edge, y from its top edge to the button's top.
    platform::CGRect inWindow(position->x + offset, frameHeight - position->y - size.height, size.width, size.height);
    // A null source view stands for window coordinates, while `setFrameOrigin` expects those of
    // the superview. The whole rectangle is converted, since in a flipped superview the origin
    // depends on the height.
    if (auto superview = button->superview()) inWindow = superview->convertRectFrom(inWindow, nullptr);
    button->setFrameOrigin(inWindow.origin);
  }
}

void DynamicWindowManager::setWindowButtonVisibility(const std::string& id, bool visible) {
  auto window = this->window(id);
  if (!window) return;
  std::vector<std::shared_ptr<platform::StandardWindowButton>> buttons;
  for (const auto kind : {platform::WindowButton::close, platform::WindowButton::miniaturize,
                          platform::WindowButton::zoom}) {
    if (auto button = window->standardWindowButton(kind)) buttons.push_back(std::move(button));
  }
  // Also true when the window has none of these buttons, so that case ends here. If a single
  // button differs, all are set.
  const bool alreadyMatching =
      std::all_of(buttons.begin(), buttons.end(), [&](const auto& button) { return button->isHidden() == !visible; });
  if (alreadyMatching) return;
  for (const auto& button : buttons) button->setHidden(!visible);
}

// ---------------------------------------------------------------- document

void DynamicWindowManager::setRepresentedFilename(const std::string& id, const std::string& filename) {
  auto window = this->window(id);
  // An unchanged name is not set again; `setDocumentEdited` below treats its mark the same way.
  if (!window || window->representedFilename() == filename) return;
  window->setRepresentedFilename(filename);
}

void DynamicWindowManager::setDocumentEdited(const std::string& id, bool edited) {
  auto window = this->window(id);
  if (!window || window->isDocumentEdited() == edited) return;
  window->setDocumentEdited(edited);
}

// ---------------------------------------------------------------- behaviour and type

std::string DynamicWindowManager::animationBehaviorName(const std::string& id) const {
  auto window = this->window(id);
  // An unknown window gives the same answer as a behaviour without a name of its own, so "default"
  // does not prove that the window exists.
  if (!window) return "default";
  switch (window->animationBehavior()) {
    case platform::WindowAnimationBehavior::none: return "none";
    case platform::WindowAnimationBehavior::documentWindow: return "documentWindow";
    case platform::WindowAnimationBehavior::utilityWindow: return "utilityWindow";
    case platform::WindowAnimationBehavior::alertPanel: return "alertPanel";
    default: return "default";
  }
}

void DynamicWindowManager::applyWindowType(const std::string& id, DynamicWindowType type) {
  DynamicWindowHosting* window = hosting(id);
  if (window == nullptr) return;
  // Stored before the platform settings change, because `canBecomeKeyWindow` and the panel's
  // `canBecomeMainWindow` decide by it.
  window->dynamicWindowState().windowType = type;
  platform::Window& hostWindow = window->hostWindow();
  switch (type) {
    case DynamicWindowType::desktop:
      // One step beneath the platform's desktop level keeps it behind ordinary windows. The two
      // settings that follow keep it from taking focus and mouse events.
      hostWindow.setLevel(platform::CGWindowLevelForKey(platform::CGWindowLevelKey::desktop) - 1);
      window->dynamicWindowState().isFocusableOverride = false;
      hostWindow.setIgnoresMouseEvents(true);
      break;
    case DynamicWindowType::panel:
      // Adds to the present style and behaviour, so bits set earlier survive. With this style a
      // click on the panel does not activate the application.
      hostWindow.setStyleMask(hostWindow.styleMask() | platform::WindowStyleMask::nonactivatingPanel);
      hostWindow.setCollectionBehavior(hostWindow.collectionBehavior() |
                                       platform::WindowCollectionBehavior::canJoinAllSpaces);
      break;
    case DynamicWindowType::normal: break;
  }
}

}  // namespace tovel

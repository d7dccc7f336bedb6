/*
 * Lets a popover choose its corner radius by exchanging the system frame's mask-path method for
 * one defined here. Once the exchange is installed, a request for the mask goes from the frame
 * view to its window, then to the popover and its radius. If any link is missing, the request goes
 * on to the system's own code, so other popovers keep their shape.
 */
#include "PelmoraMacOSUI/PopoverCustomizableCornerRadius.hpp"

#include <algorithm>
#include <any>
#include <memory>
#include <vector>

#include "PelmoraFoundation/Objects/SafeKeyValueCoding.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUI/Log/DesktopUILogDomain.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Runtime/ObjectRuntime.hpp"
#include "Platform/Runtime/OnceGuard.hpp"
#include "Platform/Views/GeometryValue.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Views/ViewWindow.hpp"

namespace pelmora {

namespace {

constexpr std::string_view popoverFrameClassName = "NSPopoverFrame";
constexpr std::string_view frameMaskSelector = "_copyFrameMaskPathInRect:";
constexpr std::string_view popoverKey = "_popover";
constexpr std::string_view anchorSizeKey = "anchorSize";

/// The property `key` of `object` when it has properties by key; none when
/// it has not, the read fails or there is no value.
template <class T>
std::optional<T> readPrivateValue(platform::KeyValueObject* object, std::string_view key) {
  // Callers pass the result of a dynamic_cast straight in, so null is an expected input.
  if (object == nullptr) return std::nullopt;
  try {
    return safeValue<std::optional<T>>(*object, key);
  } catch (...) {
    // An unknown key or a value of another kind: the caller falls back.
    return std::nullopt;
  }
}

/// The radius the popover shown in `frameView`'s window asks for, or none
/// when the system's shape stays.
std::optional<platform::CGFloat> customRadius(const platform::View& frameView) {
  auto window = frameView.window();
  if (!window) return std::nullopt;
  auto popover =
      readPrivateValue<std::shared_ptr<platform::Popover>>(dynamic_cast<platform::KeyValueObject*>(window.get()),
                                                           popoverKey);
  // Two levels are checked: the optional is empty when the read failed, and the pointer inside it
  // is null when the window has no popover. A detached popover keeps the system's shape.
  if (!popover || !*popover || (*popover)->isDetached()) return std::nullopt;
  const auto* custom = dynamic_cast<const Popover::CustomizableCornerRadius*>(popover->get());
  if (custom == nullptr) return std::nullopt;
  return custom->cornerRadius();
}

/// The replacement of the popover frame's mask path.
std::any copyFrameMaskPath(const platform::MessageReceiver& self, std::vector<std::any> arguments) {
  platform::MainActor::assertIsolated();
  const platform::CGRect rect =
      arguments.empty() ? platform::CGRect::zero() : std::any_cast<platform::CGRect>(arguments.front());
  // The pointer form of any_cast gives null for another type instead of throwing.
  const auto* frameView = std::any_cast<std::shared_ptr<platform::View>>(&self.object);
  std::optional<platform::CGFloat> radius;
  if (frameView != nullptr && *frameView) radius = customRadius(**frameView);
  // This does not call itself: after the exchange this selector leads to the system's original
  // implementation.
  if (!radius) return self.perform(Popover::maskPathSelector, {std::any(rect)});

  platform::CGFloat arrowHeight = Popover::defaultArrowHeight;
  // A radius was found, so frameView and the view it points to are not null here.
  auto* frameObject = dynamic_cast<platform::KeyValueObject*>(frameView->get());
  if (auto anchorSize = readPrivateValue<platform::CGSize>(frameObject, anchorSizeKey)) {
    arrowHeight = anchorSize->height;
  }
  return std::any(Popover::roundedMaskPath(rect, arrowHeight, *radius));
}

// Returns true only once the methods have been exchanged. Each failed lookup is logged and leaves
// the system's method in place.
bool installMaskPathExchange() {
  auto runtime = platform::ObjectRuntime::shared();
  auto frameClass = runtime->classNamed(popoverFrameClassName);
  if (!frameClass) {
    logger::debug(Log::Domains::desktopUI, "Cannot find NSPopoverFrame class",
                  {.submit = Log::Submission{"macos", "ui", "swizzle", "nspopoverframe"}});
    return false;
  }
  auto original = frameClass->instanceMethod(frameMaskSelector);
  if (!original) {
    logger::debug(
        Log::Domains::desktopUI, "Cannot find _copyFrameMaskPathInRect method on NSPopoverFrame",
        {.submit = Log::Submission{"macos", "ui", "swizzle", "nspopoverframe", "_copyFrameMaskPathInRect"}});
    return false;
  }
  // The replacement is a method of the view class, as the frame's
  // superclass finds it.
  auto viewClass = runtime->classNamed("NSView");
  // The method must be added before the lookup on the next line, which would otherwise have
  // nothing to find.
  if (viewClass) viewClass->addMethod(Popover::maskPathSelector, copyFrameMaskPath);
  auto replacement = viewClass ? viewClass->instanceMethod(Popover::maskPathSelector) : nullptr;
  if (!replacement) {
    logger::debug(Log::Domains::desktopUI, "Cannot find pelmora_NSPopover_copyFrameMaskPathInRect method on NSPopover",
                  {.submit = Log::Submission(false)});
    return false;
  }
  // From here on the frame's selector runs copyFrameMaskPath, and maskPathSelector runs the
  // system's code.
  platform::Method::exchangeImplementations(*original, *replacement);
  return true;
}

}  // namespace

void Popover::unsafeSwizzle_NSPopoverFrame() {
  // A second exchange would swap the implementations back, so all calls share this one guard.
  static platform::OnceGuard guard;
  guard.callOnce(installMaskPathExchange);
}

platform::BezierPath Popover::roundedMaskPath(platform::CGRect rect, platform::CGFloat arrowHeight,
                                              platform::CGFloat cornerRadius) {
  // The path is inset by the arrow's height on all four sides, and neither side gets shorter than
  // twice that height. With an arrow of 10, a 200 x 100 rectangle gives 180 x 80 at an offset of
  // (10, 10); a width of 25 would leave 5 and is raised to 20.
  const platform::CGFloat minimum = arrowHeight * 2;
  const platform::CGRect inset(rect.minX() + arrowHeight, rect.minY() + arrowHeight,
                               std::max(rect.width() - minimum, minimum), std::max(rect.height() - minimum, minimum));
  return platform::BezierPath::withRoundedRect(inset, cornerRadius, cornerRadius);
}

}  // namespace pelmora

/*
 * Exchanges methods of the system's window frame class so that windows can choose their corner
 * radius, suppress the update of their title bar buttons, and keep those buttons unflipped in
 * right-to-left layouts. Each of the three entry points describes its exchange in a
 * ThemeFrameExchange and hands it to one installer behind a guard of its own. The exchange affects
 * the whole process, so the first two replacements check the window and send other windows on to
 * the system's method. Failures are logged and leave the system's behavior in place.
 */
#include "PelmoraMacOSUI/WindowCustomizableCornerRadius.hpp"

#include <any>
#include <memory>
#include <string>
#include <vector>

#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUI/Log/DesktopUILogDomain.hpp"
#include "PelmoraMacOSUI/WindowTrafficLightButtonsHiding.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Runtime/ObjectRuntime.hpp"
#include "Platform/Runtime/OnceGuard.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Views/ViewWindow.hpp"

namespace pelmora {

namespace {

constexpr std::string_view themeFrameClassName = "NSThemeFrame";
constexpr std::string_view updateButtonsSelector = "_updateButtons";
constexpr std::string_view flipSelector = "_shouldFlipTrafficLightsForRTL";
constexpr std::string_view updateButtonsReplacement = "pelmora_NSThemeFrame_updateButtons";
constexpr std::string_view flipReplacement = "pelmora_NSThemeFrame_shouldFlipTrafficLightsForRTL";
// From this system version on the radius is asked for under another selector, so the exchange has
// to pick its target at run time.
constexpr platform::OperatingSystemVersion cachedRadiusLevel{27, 0, 0};

/// One exchange's log lines: the message of each failed step and the
/// submission of steps 1 to 3.
struct ThemeFrameExchange {
  std::string originalSelector;
  std::string_view replacementSelector;
  platform::MethodImplementation replacement;
  std::string missingMethodMessage;
  std::string missingReplacementMessage;
  std::optional<std::string> replacementSubmissionTag;  // none: step 3 is not submitted
};

// Finds the class and the original method, adds the replacement to the view class, and swaps the
// two. The result is true only after the swap; each earlier exit logs its own message and
// exchanges nothing.
bool installThemeFrameExchange(const ThemeFrameExchange& exchange) {
  auto runtime = platform::ObjectRuntime::shared();
  auto frameClass = runtime->classNamed(themeFrameClassName);
  if (!frameClass) {
    logger::debug(Log::Domains::desktopUI, "Cannot find NSThemeFrame class",
                  {.submit = Log::Submission{"macos", "ui", "nswindow", "swizzle", "nsthemeframe"}});
    return false;
  }
  // Checked before anything is added, so a system without this selector keeps its view class
  // unchanged.
  auto original = frameClass->instanceMethod(exchange.originalSelector);
  if (!original) {
    const std::vector<std::string> tags{"macos", "ui", "nswindow", "swizzle", exchange.originalSelector};
    logger::debug(Log::Domains::desktopUI, Log::Message(exchange.missingMethodMessage),
                  {.submit = Log::Submission(tags)});
    return false;
  }
  // The replacement is this toolkit's method of the view class, which the
  // theme frame inherits.
  auto viewClass = runtime->classNamed("NSView");
  if (viewClass) viewClass->addMethod(exchange.replacementSelector, exchange.replacement);
  // Looked up again instead of trusting addMethod, because the swap needs the method object
  // itself. A missing view class ends in the same failure.
  auto replacement = viewClass ? viewClass->instanceMethod(exchange.replacementSelector) : nullptr;
  if (!replacement) {
    // Starts as not submitted; only an exchange that has a tag for this step replaces it.
    Log::Submission submission(false);
    if (exchange.replacementSubmissionTag) {
      const std::vector<std::string> tags{"macos", "ui", "nswindow", "swizzle", *exchange.replacementSubmissionTag};
      submission = Log::Submission(tags);
    }
    logger::debug(Log::Domains::desktopUI, Log::Message(exchange.missingReplacementMessage), {.submit = submission});
    return false;
  }
  // After this the original selector runs the replacement, and the replacement's selector runs the
  // system's code. The replacements below depend on that crossing to reach the original.
  platform::Method::exchangeImplementations(*original, *replacement);
  return true;
}

/// The window of the frame view the message was sent to, or null.
std::shared_ptr<platform::ViewWindow> frameWindow(const platform::MessageReceiver& self) {
  // The pointer form of any_cast gives null for another type instead of throwing, so a receiver
  // that isn't a view simply has no window.
  const auto* frameView = std::any_cast<std::shared_ptr<platform::View>>(&self.object);
  if (frameView == nullptr || !*frameView) return nullptr;
  return (*frameView)->window();
}

// Answers with the window's own radius if it offers one. Another kind of window, a window without
// a radius and a frame without a window all get the system's value.
std::any themeFrameCornerRadius(const platform::MessageReceiver& self, std::vector<std::any>) {
  platform::MainActor::assertIsolated();
  if (auto window = frameWindow(self)) {
    if (const auto* custom = dynamic_cast<const CustomizableCornerRadius*>(window.get())) {
      if (auto radius = custom->cornerRadius()) return std::any(platform::CGFloat(*radius));
    }
  }
  // Not a recursion: since the swap this selector leads to the system's implementation.
  return self.perform(Window::cornerRadiusSelector);
}

std::any themeFrameUpdateButtons(const platform::MessageReceiver& self, std::vector<std::any>) {
  platform::MainActor::assertIsolated();
  auto window = frameWindow(self);
  // A window of this type gets no button update at all. The cast of a null window gives null too,
  // so a frame without a window takes the normal path below.
  if (dynamic_cast<const TrafficLightButtonsHiding*>(window.get()) != nullptr) return {};
  return self.perform(updateButtonsReplacement);
}

// Answers false for every window in the process and never calls the system's method, so it needs
// no look at the receiver.
std::any themeFrameShouldFlip(const platform::MessageReceiver&, std::vector<std::any>) { return std::any(false); }

}  // namespace

// The guard matters because a second exchange would swap the implementations back and undo the
// first.
void Window::unsafeSwizzle_NSThemeFrame_cornerRadius() {
  static platform::OnceGuard guard;
  guard.callOnce([] {
    // Version 27 or later selects the cached-radius selector, anything older the plain one. Both
    // are served by the same replacement, which must therefore return the same kind of value for
    // either.
    const bool cached = platform::ProcessInfo::isOperatingSystemAtLeast(cachedRadiusLevel);
    return installThemeFrameExchange({
        .originalSelector = cached ? "_getCachedDefaultWindowCornerRadius" : "_cornerRadius",
        .replacementSelector = cornerRadiusSelector,
        .replacement = themeFrameCornerRadius,
        .missingMethodMessage = "Cannot find selector method on NSThemeFrame",
        .missingReplacementMessage = "Cannot find pelmora_NSThemeFrame_cornerRadius method on NSView",
        .replacementSubmissionTag = std::nullopt,
    });
  });
}

// Should be installed before windows that hide their buttons are shown, since an update that ran
// earlier isn't undone here.
void Window::unsafeSwizzle_NSThemeFrame_updateButtons() {
  static platform::OnceGuard guard;
  guard.callOnce([] {
    return installThemeFrameExchange({
        .originalSelector = std::string(updateButtonsSelector),
        .replacementSelector = updateButtonsReplacement,
        .replacement = themeFrameUpdateButtons,
        .missingMethodMessage = "Cannot find _updateButtons method on NSThemeFrame",
        .missingReplacementMessage = "Cannot find pelmora_NSThemeFrame_updateButtons method on NSView",
        .replacementSubmissionTag = std::nullopt,
    });
  });
}

// Unlike the other two exchanges, this one has a tag for a missing replacement, so that failure is
// submitted as well as logged.
void Window::unsafeSwizzle_NSThemeFrame_disableRTLFlipping() {
  static platform::OnceGuard guard;
  guard.callOnce([] {
    return installThemeFrameExchange({
        .originalSelector = std::string(flipSelector),
        .replacementSelector = flipReplacement,
        .replacement = themeFrameShouldFlip,
        .missingMethodMessage = "Cannot find swizzle method on NSThemeFrame",
        .missingReplacementMessage = "Cannot find replacement swizzle method on NSView",
        .replacementSubmissionTag = std::string(flipReplacement),
    });
  });
}

}  // namespace pelmora

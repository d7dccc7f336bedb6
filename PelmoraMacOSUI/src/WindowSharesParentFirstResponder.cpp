/*
 * Turns on two NSWindow switches through selectors looked up at run time, so a window that does
 * not answer them leads to a logged warning instead of a failed call. Both public functions only
 * pick a selector and a warning text; one helper does the lookup and the call. Neither tells its
 * caller whether the switch was set.
 */
#include "PelmoraMacOSUI/WindowSharesParentFirstResponder.hpp"

#include <any>
#include <string_view>

#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUI/Log/DesktopUILogDomain.hpp"
#include "Platform/Runtime/ObjectRuntime.hpp"
#include "Platform/Windowing/Window.hpp"

namespace pelmora {

namespace {

/// Calls the window's private Boolean setter `selector` with true, or logs
/// `warning` (submitted under "NSWindow" and the selector) when the window
/// does not answer it.
void setPrivateWindowSwitch(const std::shared_ptr<platform::Window>& window, std::string_view selector,
                            std::string_view warning) {
  const platform::MessageReceiver receiver{platform::ObjectRuntime::shared()->classNamed("NSWindow"),
                                           std::any(window)};
  // The class lookup, the selector check and the method lookup must all succeed before the call; a
  // failure in any of them falls through to the same warning.
  if (receiver.objectClass && receiver.respondsToSelector(selector)) {
    if (auto implementation = receiver.methodForSelector(selector)) {
      implementation(receiver, {std::any(true)});
      return;
    }
  }
  logger::warning(Log::Domains::desktopUI, Log::Message(std::string(warning)),
                  {.submit = Log::Submission{"NSWindow", selector}});
}

}  // namespace

void sharesParentFirstResponder(const std::shared_ptr<platform::Window>& window) {
  setPrivateWindowSwitch(window, "_setSharesParentFirstResponder:",
                         "Cannot set sharesParentFirstResponder on NSWindow because it does not respond to the selector");
}

void forceMainAppearance(const std::shared_ptr<platform::Window>& window) {
  setPrivateWindowSwitch(window, "_setForceMainAppearance:",
                         "Cannot set forceMainAppearance on NSWindow because it does not respond to the selector");
}

}  // namespace pelmora

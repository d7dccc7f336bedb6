#pragma once
// Two private switches of a window, set through the object runtime
// (receiver: the "NSWindow" class with the window as a
// `std::shared_ptr<platform::Window>`; argument: `true` as a `bool`). A
// window that does not answer the setter is left as it is and a warning is
// logged. Used on the main thread.

#include <memory>

namespace platform {
class Window;
}

namespace pelmora {

/// Lets `window` share its parent window's first responder
/// ("_setSharesParentFirstResponder:").
void sharesParentFirstResponder(const std::shared_ptr<platform::Window>& window);
/// Makes `window` always look like the main window ("_setForceMainAppearance:").
void forceMainAppearance(const std::shared_ptr<platform::Window>& window);

}  // namespace pelmora

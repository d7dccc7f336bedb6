/*
 * Passes one registry through the registration functions of the web-contents method groups, so a
 * single call makes them available. registerWebContentsPDFMethods, for example, adds
 * webContents.printToPDF. A further group needs its own call here to be registered along with
 * them.
 */
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethods.hpp"

namespace tovel {

void registerWebContentsMethods(NativeMethodRegistry& registry) {
  registerWebContentsScriptMethods(registry);
  registerWebContentsMessagingMethods(registry);
  registerWebContentsStyleMethods(registry);
  registerWebContentsZoomMethods(registry);
  registerWebContentsHistoryMethods(registry);
  registerWebContentsDevToolsMethods(registry);
  registerWebContentsPDFMethods(registry);
  registerWebContentsPrintMethods(registry);
  registerWebContentsCaptureMethods(registry);
  registerWebContentsSaveMethods(registry);
  registerWebContentsEditingMethods(registry);
  registerWebContentsDragMethods(registry);
  registerWebContentsInputMethods(registry);
}

}  // namespace tovel

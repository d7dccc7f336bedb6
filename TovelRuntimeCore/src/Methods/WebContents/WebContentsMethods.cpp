/*
 * Registers the web-contents methods by handing the same registry to each group in turn; if two
 * groups used one name, the later would replace the earlier.
 */
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethods.hpp"

namespace tovel {

void registerWebContentsMethods(NativeMethodRegistry& registry) {
  registerWebContentsScriptMethods(registry);
  registerWebContentsMessagingMethods(registry);
  registerWebContentsStyleMethods(registry);
  registerWebContentsZoomMethods(registry);
  registerWebContentsHistoryMethods(registry);
  registerWebContentsEditingMethods(registry);
  registerWebContentsDragMethods(registry);
  registerWebContentsInputMethods(registry);
}

}  // namespace tovel

// The extension WebKit loads into each web-content process.
#include <webkit2/webkit-web-extension.h>

extern "C" __attribute__((visibility("default"))) void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension*, GVariant*) {}

// Placeholders of the extension's and the schemes' halves while they are
// built; replaced when they land.
#include "WebKitGtk/PageScripts.hpp"
#include "WebKitGtk/SchemeTasks.hpp"

namespace platform::webkitgtk {

void attachExtension(WebKitWebContext* context, const std::filesystem::path& extensionsDirectory) {
  webkit_web_context_set_web_extensions_directory(context, extensionsDirectory.c_str());
}

struct PageScripts::State {};

PageScripts::PageScripts(WebKitWebView*, WebKitUserContentManager*, std::shared_ptr<UserContentController>,
                         std::weak_ptr<WebView>) {}
PageScripts::~PageScripts() = default;
void PageScripts::callAsyncJavaScript(const std::string&, const JavaScriptArguments&, const std::optional<FrameInfo>&,
                                      const std::shared_ptr<ContentWorld>&, JavaScriptCompletionHandler) {}
std::int32_t PageScripts::webProcessIdentifier() const { return 0; }
void PageScripts::webProcessTerminated() {}

void registerScheme(WebKitWebContext*, const std::string&) {}

}  // namespace platform::webkitgtk

// PLACEHOLDER (opening)
#include "TovelTemplateApp/TemplateAppDelegate.hpp"

namespace tovel {

void TemplateAppDelegate::openURLs(const std::vector<platform::URL>&, URLSource) {}
void TemplateAppDelegate::flushPendingFiles() {}
void TemplateAppDelegate::flushPendingURLs() {}
void TemplateAppDelegate::replayPendingInspectorRequests(const std::optional<WebViewIdentifier>&) {}

}  // namespace tovel

/*
 * One process-wide map ties widget pointers to weak owners; lookup locks the entry it finds.
 */
#include "WebKitGtk/ViewRegistry.hpp"

#include <map>

namespace platform::webkitgtk {
namespace {

std::map<WebKitWebView*, std::weak_ptr<WebView>>& registeredViews() {
  // Never deleted, so calls during static destruction still find a live map.
  static auto* views = new std::map<WebKitWebView*, std::weak_ptr<WebView>>();
  return *views;
}

}  // namespace

void registerWebView(WebKitWebView* view, std::weak_ptr<WebView> owner) { registeredViews()[view] = std::move(owner); }

void unregisterWebView(WebKitWebView* view) { registeredViews().erase(view); }

std::shared_ptr<WebView> webViewFor(WebKitWebView* view) {
  auto& views = registeredViews();
  const auto found = views.find(view);
  // An expired owner also gives null, but its entry stays until erased or replaced.
  return found == views.end() ? nullptr : found->second.lock();
}

}  // namespace platform::webkitgtk

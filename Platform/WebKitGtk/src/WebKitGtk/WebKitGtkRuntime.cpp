#include "Platform/WebKitGtk/WebKitGtk.hpp"

#include <glib.h>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "Platform/WebKit/WebsiteDataStore.hpp"
#include "WebKitGtk/GtkWebView.hpp"
#include "WebKitGtk/PageScripts.hpp"
#include "WebKitGtk/SchemeTasks.hpp"
#include "WebKitGtk/WebKitGtkEngine.hpp"

namespace platform::webkitgtk {
namespace {

// The engine's classes reached by name that the models serve.
constexpr std::string_view modelClasses[] = {"WKProcessPool", "_WKProcessPoolConfiguration", "WKPreferences",
                                             "_WKFeature"};

std::filesystem::path defaultDataDirectory() {
  const char* program = g_get_prgname();
  return std::filesystem::path(g_get_user_data_dir()) / (program != nullptr ? program : "tovel");
}

}  // namespace

WebKitGtkRuntime::WebKitGtkRuntime(std::filesystem::path extensionsDirectory)
    : extensionsDirectory_(std::move(extensionsDirectory)),
      dataDirectory_(defaultDataDirectory()),
      models_(std::make_shared<HeadlessWebKit>()),
      viewClass_(std::make_shared<HeadlessWebKitClass>("WKWebView", GtkWebView::selectors())) {}

WebKitGtkRuntime::~WebKitGtkRuntime() {
  if (prewarmView_ != nullptr) g_object_unref(prewarmView_);
  for (auto& [store, entry] : contexts_) g_object_unref(entry.second);
}

std::shared_ptr<WebKitClass> WebKitGtkRuntime::classNamed(std::string_view name) const {
  if (name == "WKWebView") return viewClass_;
  for (const auto model : modelClasses) {
    if (name == model) return models_->classNamed(name);
  }
  return nullptr;
}

WebKitFunction WebKitGtkRuntime::functionNamed(std::string_view) const { return nullptr; }

std::shared_ptr<WebViewConfiguration> WebKitGtkRuntime::makeWebViewConfiguration() {
  return models_->makeWebViewConfiguration();
}

std::shared_ptr<WebView> WebKitGtkRuntime::makeWebView(CGRect frame, std::shared_ptr<WebViewConfiguration> configuration,
                                                       const WebViewBehavior& behavior) {
  if (!configuration) configuration = makeWebViewConfiguration();
  auto* context = contextFor(configuration->websiteDataStore());
  for (const auto& scheme : configuration->urlSchemes()) registerScheme(context, scheme);
  auto* related = GtkWebView::relatedViewFor(configuration.get());
  auto view = GtkWebView::make(frame, std::move(configuration), behavior, viewClass_, context, related);
  if (prewarmView_ != nullptr && context == prewarmContext_) {
    // The context's processes run now; the hidden view has done its part.
    g_object_unref(prewarmView_);
    prewarmView_ = nullptr;
  }
  return view;
}

void WebKitGtkRuntime::prewarm() {
  if (prewarmView_ != nullptr) return;
  prewarmContext_ = contextFor(defaultDataStore());
  prewarmView_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", prewarmContext_, nullptr));
  g_object_ref_sink(prewarmView_);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(prewarmView_), "about:blank");
}

std::shared_ptr<ProcessPool> WebKitGtkRuntime::makeProcessPool() { return models_->makeProcessPool(); }

std::shared_ptr<WebsiteDataStore> WebKitGtkRuntime::defaultDataStore() { return models_->defaultDataStore(); }

std::shared_ptr<WebsiteDataStore> WebKitGtkRuntime::nonPersistentDataStore() {
  return models_->nonPersistentDataStore();
}

std::shared_ptr<WebsiteDataStore> WebKitGtkRuntime::dataStoreForIdentifier(const UUID& identifier) {
  return models_->dataStoreForIdentifier(identifier);
}

WebsiteDataTypes WebKitGtkRuntime::allWebsiteDataTypes() const { return models_->allWebsiteDataTypes(); }

void WebKitGtkRuntime::setDataDirectory(std::filesystem::path directory) { dataDirectory_ = std::move(directory); }

WebKitWebContext* WebKitGtkRuntime::contextFor(const std::shared_ptr<WebsiteDataStore>& given) {
  const auto store = given ? given : defaultDataStore();
  // Contexts of stores gone are given back.
  for (auto it = contexts_.begin(); it != contexts_.end();) {
    if (it->second.first.expired()) {
      g_object_unref(it->second.second);
      it = contexts_.erase(it);
    } else {
      ++it;
    }
  }
  if (auto found = contexts_.find(store.get()); found != contexts_.end()) return found->second.second;

  WebKitWebsiteDataManager* manager = nullptr;
  if (!store->isPersistent()) {
    manager = webkit_website_data_manager_new_ephemeral();
  } else {
    auto base = dataDirectory_;
    if (auto identifier = store->identifier()) base = base / "WebsiteData" / identifier->uuidString();
    const auto data = (base / "webkit").string();
    const auto cache = (base / "webkit-cache").string();
    manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                              cache.c_str(), nullptr);
  }
  auto* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  attachExtension(context, extensionsDirectory_);
  contexts_.emplace(store.get(), std::make_pair(std::weak_ptr<WebsiteDataStore>(store), context));
  return context;
}

void installWebKitGtk(const std::filesystem::path& extensionsDirectory) {
  auto engine = std::make_shared<WebKitGtkRuntime>(extensionsDirectory);
  WebKitRuntime::install(engine);
  // On the main loop's first turn, beside the rest of the start (the
  // backend's process above all).
  std::weak_ptr<WebKitGtkRuntime> weak = engine;
  DispatchQueue::main().async([weak] {
    if (auto started = weak.lock()) started->prewarm();
  });
}

}  // namespace platform::webkitgtk

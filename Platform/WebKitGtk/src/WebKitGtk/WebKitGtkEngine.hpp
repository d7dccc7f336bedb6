#pragma once
// The WebKitGTK engine behind `WebKitRuntime`. Configurations, preferences,
// process pools and website data stores are the engine-neutral models of
// Platform/WebKit (kept in memory, as the headless engine keeps them); the
// web views are `GtkWebView`s, which apply those models to WebKitGTK's
// settings when they are made. Each website data store has its own
// `WebKitWebContext` (in WebKitGTK a context owns its data manager): the
// default store's data under the user's data folder, a store named by an
// identifier in a folder of its own, a non-persistent store in memory.
//
// Main thread only. Private to the WebKitGTK engine and its tests.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "Platform/WebKit/WebKit.hpp"

namespace platform::webkitgtk {

class WebKitGtkRuntime final : public WebKitRuntime {
 public:
  /// `extensionsDirectory`: the web-process extension's folder.
  explicit WebKitGtkRuntime(std::filesystem::path extensionsDirectory);
  ~WebKitGtkRuntime() override;

  std::shared_ptr<WebKitClass> classNamed(std::string_view name) const override;
  WebKitFunction functionNamed(std::string_view name) const override;
  std::shared_ptr<WebViewConfiguration> makeWebViewConfiguration() override;
  /// A `GtkWebView`.
  std::shared_ptr<WebView> makeWebView(CGRect frame, std::shared_ptr<WebViewConfiguration> configuration,
                                       const WebViewBehavior& behavior) override;
  std::shared_ptr<ProcessPool> makeProcessPool() override;
  std::shared_ptr<WebsiteDataStore> defaultDataStore() override;
  std::shared_ptr<WebsiteDataStore> nonPersistentDataStore() override;
  std::shared_ptr<WebsiteDataStore> dataStoreForIdentifier(const UUID& identifier) override;
  WebsiteDataTypes allWebsiteDataTypes() const override;

  /// The context of `store` (the default store's when null), made on first
  /// use with the extension attached.
  WebKitWebContext* contextFor(const std::shared_ptr<WebsiteDataStore>& store);

  /// Where the data of the default store and of identified stores live
  /// (`<user data folder>/<program name>` unless set; for tests).
  void setDataDirectory(std::filesystem::path directory);

  /// Starts the default store's context and its processes ahead of the
  /// first view (while the rest of the application starts): a hidden view
  /// loads an empty page. The first view made in that context lets it go.
  void prewarm();

 private:
  std::filesystem::path extensionsDirectory_;
  std::filesystem::path dataDirectory_;
  std::shared_ptr<HeadlessWebKit> models_;
  std::shared_ptr<WebKitClass> viewClass_;
  // Contexts by the store they belong to; a non-persistent store's context
  // goes with the store.
  std::map<const WebsiteDataStore*, std::pair<std::weak_ptr<WebsiteDataStore>, WebKitWebContext*>> contexts_;
  // The hidden view of `prewarm`, and its context.
  GtkWidget* prewarmView_ = nullptr;
  WebKitWebContext* prewarmContext_ = nullptr;
};

}  // namespace platform::webkitgtk

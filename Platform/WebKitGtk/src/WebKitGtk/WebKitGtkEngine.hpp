#pragma once
// The WebKitGTK engine behind `WebKitRuntime`. Configurations, preferences,
// process pools and website data stores are the engine-neutral models of
// Platform/WebKit (kept in memory, as the headless engine keeps them); the
// web views are `GtkWebView`s, which apply those models to WebKitGTK's
// settings when they are made. The website data stores are the engine's
// own (WebsiteDataStores.hpp), each with its own `WebKitWebContext` (in
// WebKitGTK a context owns its data manager): a non-persistent store in
// memory, the default store and a store named by an identifier in folders
// of their own: "$XDG_DATA_HOME/<bundle id>/WebsiteDataStore/<ID>/WebKit"
// and, for its caches, "$XDG_CACHE_HOME/<bundle id>/WebsiteDataStore/<ID>/WebKit"
// (ID "Default" or the identifier in upper case; the bundle id is the main
// bundle's, else the program's name: `websiteDataStoresFolder`). The
// store's folder is made with mode 0700 (a folder that cannot be made is
// logged; the store is made all the same), and WebKit keeps its cookies
// with an expiry in "WebKit/cookies.sqlite" there (mode 0600), so a new
// context over the folder finds them; session cookies stay in memory.
// Logins are never written to the keyring: credentials live in memory only.
// Every context runs its web content processes in WebKitGTK's sandbox where
// bubblewrap can start here (WebProcessSandbox.hpp), else unsandboxed.
// A store of another engine given to a view is served by the engine's own
// store of its kind (a non-persistent one of its own for each).
//
// Main thread only. Private to the WebKitGTK engine and its tests.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <memory>
#include <string>

#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "Platform/WebKit/WebKit.hpp"
#include "WebKitGtk/WebProcessSandbox.hpp"

namespace platform::webkitgtk {

class GtkWebsiteDataStore;

class WebKitGtkRuntime final : public WebKitRuntime {
 public:
  /// `extensionsDirectory`: the web-process extension's folder; `sandbox`:
  /// the programs of the web processes' sandbox.
  explicit WebKitGtkRuntime(std::filesystem::path extensionsDirectory, WebProcessSandboxSettings sandbox = {});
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

  /// The context of `store` (the default store's when null).
  WebKitWebContext* contextFor(const std::shared_ptr<WebsiteDataStore>& store);
  /// The engine's own store serving `store` (the default store when null).
  std::shared_ptr<GtkWebsiteDataStore> storeFor(const std::shared_ptr<WebsiteDataStore>& store);

  /// The folders WebKit keeps the data and the caches of the store named
  /// `identifier` in (the default store's without one).
  std::pair<std::filesystem::path, std::filesystem::path> storeDirectories(const std::optional<UUID>& identifier) const;

  /// Starts the default store's context and its processes ahead of the
  /// first view (while the rest of the application starts): a hidden view
  /// loads an empty page. The first view made in that context runs in the
  /// process the hidden view started, and lets the hidden view go.
  void prewarm();

 private:
  std::filesystem::path extensionsDirectory_;
  WebProcessSandbox sandbox_;
  std::shared_ptr<HeadlessWebKit> models_;
  std::shared_ptr<WebKitClass> viewClass_;
  /// A new store with a new context over `manager`, whose reference it takes.
  std::shared_ptr<GtkWebsiteDataStore> makeStore(WebKitWebsiteDataManager* manager, bool persistent,
                                                 std::optional<UUID> identifier);
  /// The default store, or the store named `identifier`, in its folders.
  std::shared_ptr<GtkWebsiteDataStore> makePersistentStore(const std::optional<UUID>& identifier);

  std::shared_ptr<GtkWebsiteDataStore> defaultStore_;
  std::map<UUID, std::shared_ptr<GtkWebsiteDataStore>> identifiedStores_;
  // The engine's stores serving other engines' stores, while those live.
  std::map<const WebsiteDataStore*, std::pair<std::weak_ptr<WebsiteDataStore>, std::shared_ptr<GtkWebsiteDataStore>>>
      servedStores_;
  // The hidden view of `prewarm`, and its context.
  GtkWidget* prewarmView_ = nullptr;
  WebKitWebContext* prewarmContext_ = nullptr;
};

}  // namespace platform::webkitgtk

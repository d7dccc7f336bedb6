#pragma once
// The web engine where no desktop backend runs: its classes, functions,
// web views, configurations and preferences hold their whole state in
// memory, and tests act on them as the engine would (present a frame, end
// the web-content process) or take facilities away to see how callers do
// without them (`removeClass`, `removeMethod`, `removeFunction`), or give
// the engine's optional private messages (`addMethod`).
//
// The engine has one default website data store and one persistent store
// per identifier for its own life (HeadlessWebsiteDataStore.hpp). An engine
// made with a stores folder keeps the persistent stores' data there, each
// in the folder `websiteDataStoreFolderName` names (the default store's
// "Default"), so a new engine over the same folder finds it again; without
// one (the default) a new engine starts with empty stores.
//
// Optional private messages, answered only once a test adds them:
// "_terminateNetworkProcess" of the class "WKWebsiteDataStore";
// "_removeAllItems" and "_removeItem:" of "WKBackForwardList";
// "_terminateWebContentProcess" and "_killWebContentProcess" of "WKWebView".
//
// Views present their next frame and take their next activity-state change
// on the main actor's next turn after a caller asks to be told of it, unless
// `setUpdatesAutomatically(false)`; then only `presentUpdate()` and
// `updateActivityState()` do. The web-content process's identifier is a
// made-up number, never this process's (callers may signal it).

#include <any>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/WebKit/HeadlessWebView.hpp"
#include "Platform/WebKit/HeadlessWebsiteDataStore.hpp"
#include "Platform/WebKit/ProcessPool.hpp"
#include "Platform/WebKit/UserContentController.hpp"
#include "Platform/WebKit/WebView.hpp"

namespace platform {

/// A class whose class methods and instance selectors can be taken away.
class HeadlessWebKitClass final : public WebKitClass {
 public:
  using ClassMethod = std::function<std::any(const std::vector<std::any>&)>;

  /// A subclass of NSObject whose instances answer `instanceSelectors`.
  HeadlessWebKitClass(std::string name, std::set<std::string, std::less<>> instanceSelectors);
  void addClassMethod(std::string selector, ClassMethod method);

  bool respondsToSelector(std::string_view selector) const override;
  std::any perform(std::string_view selector, std::vector<std::any> arguments = {}) override;
  bool instancesRespondToSelector(std::string_view selector) const override;

  /// Takes the class method or instance selector `selector` away.
  void removeMethod(std::string_view selector);
  /// Lets the instances answer `selector` (one their objects implement).
  void addInstanceSelector(std::string selector);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ClassMethod, std::less<>> classMethods_;
  std::set<std::string, std::less<>> instanceSelectors_;
};

class HeadlessWebPreferences final : public WebPreferences {
 public:
  explicit HeadlessWebPreferences(std::shared_ptr<RuntimeClass> type);

  bool respondsToSelector(std::string_view selector) const override;
  std::any perform(std::string_view selector, std::vector<std::any> arguments = {}) override;

  /// Whether the feature `key` was switched on or off; nothing when it was
  /// never set.
  std::optional<bool> isFeatureEnabled(std::string_view key) const;
  void setFeatureEnabled(std::string key, bool enabled);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, bool, std::less<>> features_;
};

/// A configuration of the headless engine. Besides the keys of every
/// configuration it has the private keys "processDisplayName",
/// "delaysWebProcessLaunchUntilFirstLoad" and
/// "allowUniversalAccessFromFileURLs", which its copies take over.
class HeadlessWebViewConfiguration final : public WebViewConfiguration {
 public:
  HeadlessWebViewConfiguration(std::shared_ptr<RuntimeClass> type, std::shared_ptr<WebPreferences> preferences);

  bool respondsToSelector(std::string_view) const override { return false; }
  std::any perform(std::string_view selector, std::vector<std::any> arguments = {}) override;
  std::shared_ptr<WebViewConfiguration> copy() const override;
};

/// A process pool's configuration, and the pool made from it.
class HeadlessProcessPoolConfiguration final : public WebKitObject {
 public:
  explicit HeadlessProcessPoolConfiguration(std::shared_ptr<RuntimeClass> type);
  bool respondsToSelector(std::string_view selector) const override;
  std::any perform(std::string_view selector, std::vector<std::any> arguments = {}) override;
};

class HeadlessProcessPool final : public ProcessPool {
 public:
  /// `initialized`: made ready, as `init` would (pools made by name are
  /// allocated first and initialised by message).
  explicit HeadlessProcessPool(std::shared_ptr<RuntimeClass> type, bool initialized = false)
      : ProcessPool(std::move(type)), initialized_(initialized) {}
  bool respondsToSelector(std::string_view selector) const override;
  std::any perform(std::string_view selector, std::vector<std::any> arguments = {}) override;

  /// The configuration it was initialised with (null after a plain init).
  std::shared_ptr<HeadlessProcessPoolConfiguration> configuration() const;
  bool isInitialized() const;
  bool usesSingleWebProcess() const override;

 private:
  mutable std::mutex mutex_;
  bool initialized_ = false;
  std::shared_ptr<HeadlessProcessPoolConfiguration> configuration_;
};

class HeadlessWebKit final : public WebKitRuntime {
 public:
  /// The feature keys the engine lists from the start, switched off.
  static const std::vector<std::string>& knownFeatureKeys();

  HeadlessWebKit();
  /// Keeps the persistent stores' data in `storesFolder` (see the top).
  explicit HeadlessWebKit(std::optional<std::filesystem::path> storesFolder);

  std::shared_ptr<WebKitClass> classNamed(std::string_view name) const override;
  WebKitFunction functionNamed(std::string_view name) const override;

  /// A new view with a new configuration and preferences.
  std::shared_ptr<HeadlessWebView> makeWebView();
  /// A `HeadlessWebView` of the engine's classes.
  std::shared_ptr<WebView> makeWebView(CGRect frame, std::shared_ptr<WebViewConfiguration> configuration,
                                       const WebViewBehavior& behavior) override;

  std::shared_ptr<WebViewConfiguration> makeWebViewConfiguration() override;
  std::shared_ptr<ProcessPool> makeProcessPool() override;
  /// The engine's stores are `HeadlessWebsiteDataStore`s.
  std::shared_ptr<WebsiteDataStore> defaultDataStore() override;
  std::shared_ptr<WebsiteDataStore> nonPersistentDataStore() override;
  std::shared_ptr<WebsiteDataStore> dataStoreForIdentifier(const UUID& identifier) override;
  WebsiteDataTypes allWebsiteDataTypes() const override;

  void removeClass(std::string_view name);
  /// Takes the method `selector` of the class `className` away (from the
  /// class and its instances).
  void removeMethod(std::string_view className, std::string_view selector);
  /// Lets the instances of the class `className` answer `selector`, one of
  /// the engine's optional private messages (see the top).
  void addMethod(std::string_view className, std::string_view selector);
  void removeFunction(std::string_view name);
  /// Lists `feature` after the engine's own features.
  void addFeature(std::shared_ptr<RuntimeObject> feature);

  /// How many texts made by the exported interface are not yet given back.
  static std::size_t liveStringCount();

 private:
  struct Features {
    std::mutex mutex;
    std::vector<std::shared_ptr<RuntimeObject>> list;
  };

  /// The class `name`, or one without methods when it was taken away.
  /// Called with `mutex_` held.
  std::shared_ptr<HeadlessWebKitClass> classOrBlank(std::string_view name) const;
  std::shared_ptr<HeadlessWebView> makeHeadlessWebView(CGRect frame, std::shared_ptr<WebViewConfiguration> configuration);

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<HeadlessWebKitClass>, std::less<>> classes_;
  const std::optional<std::filesystem::path> storesFolder_;
  std::shared_ptr<HeadlessWebsiteDataStore> defaultDataStore_;
  std::map<UUID, std::shared_ptr<HeadlessWebsiteDataStore>> identifiedDataStores_;
  std::map<std::string, WebKitFunction, std::less<>> functions_;
  std::shared_ptr<Features> features_ = std::make_shared<Features>();
};

}  // namespace platform

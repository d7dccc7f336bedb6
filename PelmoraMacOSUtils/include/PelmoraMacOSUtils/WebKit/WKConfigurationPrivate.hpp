#pragma once
// Settings of web-view configurations and preferences that the engine's
// public interface does not offer: a process pool that runs every page in
// one web-content process, private preference keys, the engine's feature
// flags and its experimental features. Reached by name at run time (see
// Platform/WebKit/WebKit.hpp); a missing facility throws a `CommonError` of
// the library's domain or gives an empty result, never ends the process.
//
//   auto pool = pelmora::WKWebViewConfiguration::makeProcessPool(true);
//   configuration->setValue(platform::runtimeObjectValue(pool), "processPool");
//   pelmora::WKPreferences::setExperimentalFeatureEnabled(*preferences, true,
//                                                        pelmora::WKPreferences::requestIdleCallbackEnabledKey);

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/WebKit/WebKit.hpp"

namespace pelmora::WKWebViewConfiguration {

// Keys under which key-value coding reaches a configuration's private properties.
inline constexpr std::string_view processDisplayNameKey = "processDisplayName";
inline constexpr std::string_view delaysWebProcessLaunchUntilFirstLoadKey = "delaysWebProcessLaunchUntilFirstLoad";
inline constexpr std::string_view allowUniversalAccessFromFileURLsKey = "allowUniversalAccessFromFileURLs";

/// The configuration's process pool, or null.
std::shared_ptr<platform::RuntimeObject> processPool(platform::WebViewConfiguration& configuration);

/// A new process pool whose pages share one web-content process when
/// `usesSingleWebProcess`, for the caller to give to a configuration. Throws
/// when the engine lacks the classes or initialiser it needs, and passes on
/// an exception the engine raises as its error record. Main actor.
std::shared_ptr<platform::RuntimeObject> makeProcessPool(bool usesSingleWebProcess);

}  // namespace pelmora::WKWebViewConfiguration

namespace pelmora::WKPreferences {

// Keys under which key-value coding reaches the private preferences.
inline constexpr std::string_view allowFileAccessFromFileURLsKey = "allowFileAccessFromFileURLs";
inline constexpr std::string_view useSystemAppearanceKey = "useSystemAppearance";
inline constexpr std::string_view developerExtrasEnabledKey = "developerExtrasEnabled";
inline constexpr std::string_view extensibleSSOEnabledKey = "extensibleSSOEnabled";
inline constexpr std::string_view hiddenPageDOMTimerThrottlingEnabledKey = "hiddenPageDOMTimerThrottlingEnabled";
inline constexpr std::string_view hiddenPageDOMTimerThrottlingAutoIncreasesKey =
    "hiddenPageDOMTimerThrottlingAutoIncreases";
inline constexpr std::string_view pageVisibilityBasedProcessSuppressionEnabledKey =
    "pageVisibilityBasedProcessSuppressionEnabled";
inline constexpr std::string_view appNapEnabledKey = "appNapEnabled";
inline constexpr std::string_view shouldAllowUserInstalledFontsKey = "shouldAllowUserInstalledFonts";
/// Not a key-value key: the experimental-feature key of idle callbacks.
inline constexpr std::string_view requestIdleCallbackEnabledKey = "RequestIdleCallbackEnabled";

/// The protocol the engine's feature objects answer without declaring it.
inline constexpr std::string_view featureProtocol = "_WKFeature";

/// The features this system switches by name.
enum class WKFeatureKey {
  preferPagerenderingUpdatesNear60FPSEnabled,  // "PreferPageRenderingUpdatesNear60FPSEnabled"
  asyncOverflowScrollingEnabled,               // "AsyncOverflowScrollingEnabled"
};
std::string_view rawValue(WKFeatureKey key);
std::optional<WKFeatureKey> featureKeyFromRaw(std::string_view raw);

/// A feature object of the engine, conforming to `featureProtocol`.
class WKFeature {
 public:
  explicit WKFeature(std::shared_ptr<platform::RuntimeObject> object) : object_(std::move(object)) {}

  /// The feature's key text (empty when it answers none).
  std::string keyString() const;
  /// The key as a `WKFeatureKey`, or nothing for any other key.
  std::optional<WKFeatureKey> key() const { return featureKeyFromRaw(keyString()); }

  const std::shared_ptr<platform::RuntimeObject>& object() const { return object_; }

 private:
  std::shared_ptr<platform::RuntimeObject> object_;
};

/// The engine's features in its order; empty when it lists none. Features
/// whose class cannot adopt `featureProtocol` are left out. Main actor.
std::vector<WKFeature> features();

/// Switches `feature` on or off; throws "WKPreferences does not respond to
/// '_setEnabled:forFeature:'" when the engine cannot.
void setEnabled(platform::WebPreferences& preferences, bool enabled, const WKFeature& feature);
/// The same operation under its second name.
inline void setEnabledForFeature(platform::WebPreferences& preferences, bool enabled, const WKFeature& feature) {
  setEnabled(preferences, enabled, feature);
}

/// Switches the experimental feature `key` on or off through the engine's
/// exported functions, which are looked up once per process (also when
/// missing); throws "Failed to locate <function>" for the first one missing
/// and "Failed to create WKString for feature key '<key>'" when the key
/// cannot be made an engine text. Main actor.
void setExperimentalFeatureEnabled(platform::WebPreferences& preferences, bool enabled, std::string_view key);

/// `setExperimentalFeatureEnabled` with `requestIdleCallbackEnabledKey`.
void setRequestIdleCallbackEnabled(platform::WebPreferences& preferences, bool enabled);

}  // namespace pelmora::WKPreferences

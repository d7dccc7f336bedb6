/*
 * Reaches WebKit features that are found by name at run time: process pools, the list of
 * preference features and experimental flags. When something is absent, the calls that read return
 * null or an empty list, while those that build or change something throw a failure naming the
 * operation. makeProcessPool chains allocate and initialize to get a configuration, then hands it
 * to a new pool. The experimental setters end in the webkit_private function, which calls C
 * functions that ExperimentalFeatureFunctions has looked up once. Pool creation, feature listing
 * and experimental changes must run on the main actor.
 */
#include "PelmoraMacOSUtils/WebKit/WKConfigurationPrivate.hpp"

#include <any>
#include <string>

#include "PelmoraFoundation/Objects/ExceptionBridge.hpp"
#include "PelmoraFoundation/Objects/SafeKeyValueCoding.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Frameworks/RuntimeObjectValue.hpp"
#include "WebKit/ExperimentalFeatureFunctions.hpp"
#include "WebKit/WebKitPrivateSupport.hpp"

namespace pelmora {
namespace {

using webkit_private::failure;

constexpr std::string_view processPoolKey = "processPool";
constexpr std::string_view usesSingleWebProcessKey = "usesSingleWebProcess";
constexpr std::string_view poolConfigurationClass = "_WKProcessPoolConfiguration";
constexpr std::string_view poolClass = "WKProcessPool";
constexpr std::string_view preferencesClass = "WKPreferences";
constexpr std::string_view initWithConfigurationSelector = "_initWithConfiguration:";
constexpr std::string_view featuresSelector = "_features";
constexpr std::string_view setFeatureSelector = "_setEnabled:forFeature:";

constexpr std::string_view processPoolOperation = "_processPool(usesSingleWebProcess:)";
constexpr std::string_view allocateOperation = "allocate(_:className:)";
constexpr std::string_view initializeOperation = "initialize(_:className:)";

/// An object of the engine that also has properties by key.
bool isObject(const std::shared_ptr<platform::RuntimeObject>& object) {
  return object && dynamic_cast<platform::KeyValueObject*>(object.get()) != nullptr;
}

std::shared_ptr<platform::RuntimeObject> allocate(platform::RuntimeClass& type, std::string_view className) {
  // Asked first so that a missing method ends in a described failure instead of a call the class
  // cannot answer.
  if (!type.respondsToSelector("alloc")) {
    throw failure(Log::Message(std::string(className) + " does not respond to 'alloc'"), allocateOperation);
  }
  auto object = platform::RuntimeObject::cast(type.perform("alloc"));
  if (!isObject(object)) throw failure(Log::Message("Failed to allocate " + std::string(className)), allocateOperation);
  return object;
}

std::shared_ptr<platform::RuntimeObject> initialize(platform::RuntimeObject& object, std::string_view className) {
  if (!object.respondsToSelector("init")) {
    throw failure(Log::Message(std::string(className) + " does not respond to 'init'"), initializeOperation);
  }
  // The returned object is used from here on, not the one passed in, because an init method may
  // return a different object.
  auto initialized = platform::RuntimeObject::cast(object.perform("init"));
  if (!isObject(initialized)) {
    throw failure(Log::Message("Failed to initialize " + std::string(className)), initializeOperation);
  }
  return initialized;
}

/// The engine's class `name` when it is an object class.
std::shared_ptr<platform::WebKitClass> objectClass(std::string_view name) {
  auto type = platform::WebKitRuntime::shared()->classNamed(name);
  // Covers a missing class and one not derived from NSObject; makeProcessPool reports both as not
  // located.
  if (!type || !type->isSubclassOf("NSObject")) return nullptr;
  return type;
}

}  // namespace

namespace WKWebViewConfiguration {

std::shared_ptr<platform::RuntimeObject> processPool(platform::WebViewConfiguration& configuration) {
  auto pool = platform::bridgedValue<std::shared_ptr<platform::RuntimeObject>>(configuration.valueForKey(processPoolKey));
  if (!pool || !isObject(*pool)) return nullptr;
  return *pool;
}

std::shared_ptr<platform::RuntimeObject> makeProcessPool(bool usesSingleWebProcess) {
  platform::MainActor::assertIsolated();
  return NSException::catch_([&]() -> std::shared_ptr<platform::RuntimeObject> {
    auto configurationType = objectClass(poolConfigurationClass);
    if (!configurationType) throw failure("Failed to locate _WKProcessPoolConfiguration", processPoolOperation);
    auto poolType = objectClass(poolClass);
    if (!poolType) throw failure("Failed to locate WKProcessPool", processPoolOperation);

    // The allocated object is held by a temporary that lives until the end of this full statement,
    // so the reference passed to initialize stays valid.
    auto configuration = initialize(*allocate(*configurationType, poolConfigurationClass), poolConfigurationClass);
    // The cast cannot throw, because initialize accepted only an object with keyed properties. The
    // value is set before the pool is created, since the pool is initialized from this
    // configuration.
    safelySetValue(dynamic_cast<platform::KeyValueObject&>(*configuration), usesSingleWebProcess,
                   usesSingleWebProcessKey);

    // Checked on the class, before an instance exists, so no uninitialized pool is left behind
    // when the selector is missing.
    if (!poolType->instancesRespondToSelector(initWithConfigurationSelector)) {
      throw failure("WKProcessPool does not respond to 'initWithConfiguration:'", processPoolOperation);
    }
    auto uninitialized = allocate(*poolType, poolClass);
    auto pool = platform::RuntimeObject::cast(
        uninitialized->perform(initWithConfigurationSelector, {std::any(std::move(configuration))}));
    if (!isObject(pool)) {
      throw failure("Failed to initialize WKProcessPool with single-process configuration", processPoolOperation);
    }
    return pool;
  });
}

}  // namespace WKWebViewConfiguration

namespace WKPreferences {

std::string_view rawValue(WKFeatureKey key) {
  switch (key) {
    case WKFeatureKey::preferPagerenderingUpdatesNear60FPSEnabled:
      // The engine's spelling has a capital R that the enumerator lacks, so the string cannot be
      // derived from the enumerator's name.
      return "PreferPageRenderingUpdatesNear60FPSEnabled";
    case WKFeatureKey::asyncOverflowScrollingEnabled:
      return "AsyncOverflowScrollingEnabled";
  }
  return {};
}

std::optional<WKFeatureKey> featureKeyFromRaw(std::string_view raw) {
  // The list is written out by hand; a new key must be added here as well as in rawValue, or it is
  // never found. Matching is exact and case-sensitive.
  for (WKFeatureKey key :
       {WKFeatureKey::preferPagerenderingUpdatesNear60FPSEnabled, WKFeatureKey::asyncOverflowScrollingEnabled}) {
    if (rawValue(key) == raw) return key;
  }
  return std::nullopt;
}

std::string WKFeature::keyString() const {
  if (!object_->respondsToSelector("key")) return {};
  std::any answer = object_->perform("key");
  // The pointer form of any_cast gives null for another type instead of throwing, so a non-string
  // answer becomes an empty key.
  const auto* key = std::any_cast<std::string>(&answer);
  return key ? *key : std::string();
}

std::vector<WKFeature> features() {
  platform::MainActor::assertIsolated();
  auto type = platform::WebKitRuntime::shared()->classNamed(preferencesClass);
  // An empty list can mean that the engine lacks the class or the method, not just that it has no
  // features.
  if (!type || !type->respondsToSelector(featuresSelector)) return {};
  std::any answer = type->perform(featuresSelector);
  const auto* list = std::any_cast<std::vector<std::shared_ptr<platform::RuntimeObject>>>(&answer);
  if (list == nullptr) return {};
  std::vector<WKFeature> result;
  for (const auto& element : *list) {
    // Null elements and objects that do not fit the protocol are skipped, so the result can be
    // shorter than the engine's list.
    if (element && webkit_private::conformOrAdopt(*element, featureProtocol)) result.emplace_back(element);
  }
  return result;
}

void setEnabled(platform::WebPreferences& preferences, bool enabled, const WKFeature& feature) {
  if (!preferences.respondsToSelector(setFeatureSelector)) {
    throw failure("WKPreferences does not respond to '_setEnabled:forFeature:'", "_setEnabled(_:for:)");
  }
  preferences.perform(setFeatureSelector, {std::any(enabled), std::any(feature.object())});
}

void setExperimentalFeatureEnabled(platform::WebPreferences& preferences, bool enabled, std::string_view key) {
  webkit_private::setExperimentalFeatureEnabled(preferences, enabled, key,
                                                webkit_private::ExperimentalFeatureFunctions::shared());
}

void setRequestIdleCallbackEnabled(platform::WebPreferences& preferences, bool enabled) {
  setExperimentalFeatureEnabled(preferences, enabled, requestIdleCallbackEnabledKey);
}

}  // namespace WKPreferences

namespace webkit_private {

ExperimentalFeatureFunctions& ExperimentalFeatureFunctions::shared() {
  static auto* functions = new ExperimentalFeatureFunctions(  // alive for the whole process
      [](std::string_view name) { return platform::WebKitRuntime::shared()->functionNamed(name); });
  return *functions;
}

void setExperimentalFeatureEnabled(platform::WebPreferences& preferences, bool enabled, std::string_view key,
                                   ExperimentalFeatureFunctions& functions) {
  constexpr std::string_view operation = "_setExperimentalFeatureEnabled(_:forKey:)";
  auto setFeature = functions.setExperimentalFeature();
  auto createString = functions.createString();
  auto release = functions.release();
  // The three functions are checked before the string is created, so a missing WKRelease cannot
  // leave a string that nothing releases.
  if (setFeature == nullptr) throw failure("Failed to locate WKPreferencesSetExperimentalFeatureForKey", operation);
  if (createString == nullptr) throw failure("Failed to locate WKStringCreateWithUTF8CString", operation);
  if (release == nullptr) throw failure("Failed to locate WKRelease", operation);
  platform::MainActor::assertIsolated();
  const std::string text(key);
  platform::WKStringRef string = createString(text.c_str());
  if (string == nullptr) {
    throw failure(Log::Message("Failed to create WKString for feature key '" + text + "'"), operation);
  }
  setFeature(&preferences, enabled, string);
  // The string came from a Create function, so this code owns it and must give it up once the
  // setting has been applied.
  release(string);
}

}  // namespace webkit_private
}  // namespace pelmora

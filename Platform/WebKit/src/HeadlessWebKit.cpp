/*
 * Answers for a web engine from tables held in memory: classes, their selectors and C functions
 * are found by name, and the factory methods build views, configurations, process pools and data
 * stores on top of those classes. The HeadlessWebKit constructor fills the tables; later calls can
 * remove or add entries, which changes what lookups report. Removing a class does not stop the
 * factories, since they fall back to a blank class of the same name. Feature switches meet in the
 * preferences object, whether they arrive through the selector or through the C function. The
 * engine, each class and the feature list have separate mutexes, and most objects are built after
 * the engine's lock is released.
 */
#include "Platform/WebKit/HeadlessWebKit.hpp"

#include "SelectorMessages.hpp"

#include <unistd.h>

#include <unordered_set>
#include <utility>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Fatal.hpp"
#include "Platform/Frameworks/RuntimeObjectValue.hpp"
#include "Platform/InstalledBackend.hpp"

// The body behind WKStringRef. It owns a copy of the text, and its address is its identity in the
// set of live strings.
struct platform::OpaqueWKString {
  std::string text;
};

namespace platform {
namespace {

// Class names and selectors of the engine.
constexpr std::string_view webViewClass = "WKWebView";
constexpr std::string_view configurationClass = "WKWebViewConfiguration";
constexpr std::string_view preferencesClass = "WKPreferences";
constexpr std::string_view inspectorClass = "_WKInspector";
constexpr std::string_view backForwardListClass = "WKBackForwardList";
constexpr std::string_view featureClass = "_WKFeature";
constexpr std::string_view poolConfigurationClass = "_WKProcessPoolConfiguration";
constexpr std::string_view poolClass = "WKProcessPool";
constexpr std::string_view dataStoreClass = "WKWebsiteDataStore";

constexpr std::string_view setFeatureSelector = "_setEnabled:forFeature:";
constexpr std::string_view featuresSelector = "_features";
constexpr std::string_view initWithConfigurationSelector = "_initWithConfiguration:";

/// The private keys of the headless configuration.
constexpr std::string_view headlessConfigurationKeys[] = {"processDisplayName", "delaysWebProcessLaunchUntilFirstLoad",
                                                          "allowUniversalAccessFromFileURLs"};

using namespace selector_messages;

/// A feature of the engine, named by its key.
class HeadlessFeature final : public RuntimeInstance {
 public:
  HeadlessFeature(std::shared_ptr<RuntimeClass> type, std::string key)
      : RuntimeInstance(std::move(type)), key_(std::move(key)) {}
  bool respondsToSelector(std::string_view selector) const override { return answers(*this, selector); }
  // Once requireAnswer has let a selector through, it is not looked at again, so the reply is the
  // key in any case. It is held as a std::string, the exact type that
  // HeadlessWebPreferences::perform casts to.
  std::any perform(std::string_view selector, std::vector<std::any>) override {
    requireAnswer(*this, selector);
    return key_;
  }

 private:
  std::string key_;
};

// The exported C interface.

struct LiveStrings {
  std::mutex mutex;
  // Addresses handed out by createString and not yet given to release.
  std::unordered_set<const OpaqueWKString*> strings;
};

// The set is made on first use and never destroyed, so a string released while statics are being
// torn down still finds it.
LiveStrings& liveStrings() {
  static LiveStrings* shared = new LiveStrings;  // alive for the whole process
  return *shared;
}

// Null text gives a null string and registers nothing. Otherwise the text is copied, so the
// caller's buffer may go away, and the result must be handed to release once.
WKStringRef createString(const char* text) {
  if (text == nullptr) return nullptr;
  auto* string = new OpaqueWKString{text};
  LiveStrings& live = liveStrings();
  std::lock_guard lock(live.mutex);
  live.strings.insert(string);
  return string;
}

// The pointer is only compared with the known addresses before it is accepted, never read. Null or
// any other pointer that is not in the set ends in fatalError.
void release(WKTypeRef object) {
  LiveStrings& live = liveStrings();
  std::unique_lock lock(live.mutex);
  auto found = live.strings.find(static_cast<const OpaqueWKString*>(object));
  if (found == live.strings.end()) fatalError("WKRelease of an object the engine did not make");
  live.strings.erase(found);
  // The address leaves the set before the memory is freed. In the other order, another thread
  // could be given the same address by createString and then have its new entry erased here.
  // Unlocking first keeps the deletion outside the lock.
  lock.unlock();
  delete static_cast<const OpaqueWKString*>(object);
}

// The C route to the feature map that _setEnabled:forFeature: also writes. The cast yields null
// for a null reference as well as for preferences of another kind, so both are refused. The key's
// text is copied, and the string stays the caller's to release.
void setExperimentalFeature(WKPreferencesRef preferences, bool enabled, WKStringRef key) {
  auto* headless = dynamic_cast<HeadlessWebPreferences*>(preferences);
  if (headless == nullptr || key == nullptr) fatalError("WKPreferencesSetExperimentalFeatureForKey with a foreign object");
  headless->setFeatureEnabled(key->text, enabled);
}

}  // namespace

// ---------------------------------------------------------------- engine

std::shared_ptr<WebKitRuntime> WebKitRuntime::shared() {
  return InstalledBackend<WebKitRuntime, HeadlessWebKit>::current();
}

void WebKitRuntime::install(std::shared_ptr<WebKitRuntime> engine) {
  InstalledBackend<WebKitRuntime, HeadlessWebKit>::install(std::move(engine));
}

// Goes through whichever engine is current at the time of the call, so an engine must be installed
// before this call to have any effect on the view.
std::shared_ptr<WebView> makeWebView(CGRect frame, std::shared_ptr<WebViewConfiguration> configuration,
                                     const WebViewBehavior& behavior) {
  return WebKitRuntime::shared()->makeWebView(frame, std::move(configuration), behavior);
}

// The constructor turns these keys into feature objects in this order, and _features lists them in
// that order ahead of those given to addFeature.
const std::vector<std::string>& HeadlessWebKit::knownFeatureKeys() {
  static const std::vector<std::string> keys{"PreferPageRenderingUpdatesNear60FPSEnabled",
                                             "AsyncOverflowScrollingEnabled", "RequestIdleCallbackEnabled"};
  return keys;
}

// Without a folder, the persistent data stores are created with no path.
HeadlessWebKit::HeadlessWebKit() : HeadlessWebKit(std::nullopt) {}

// Fills the tables without taking mutex_, as no other thread can hold the object yet.
HeadlessWebKit::HeadlessWebKit(std::optional<std::filesystem::path> storesFolder)
    : storesFolder_(std::move(storesFolder)) {
  // Registers a class and also returns it, so that class methods can be attached afterwards. The
  // names must be distinct: emplace keeps an existing entry, and the returned class would then not
  // be the registered one.
  auto add = [this](std::string_view name, std::set<std::string, std::less<>> selectors) {
    auto type = std::make_shared<HeadlessWebKitClass>(std::string(name), std::move(selectors));
    classes_.emplace(std::string(name), type);
    return type;
  };
  add(webViewClass, {std::string(inspectorSelector), std::string(presentationSelector),
                     std::string(activityStateSelector), std::string(killSelector),
                     std::string(processIdentifierSelector), std::string(suspendSelector),
                     std::string(resumeSelector), std::string(snapshotSelector), std::string(terminateSelector)});
  // These classes can be found by name but start with no instance selectors.
  add(configurationClass, {});
  add(backForwardListClass, {});
  add(dataStoreClass, {});
  add(inspectorClass, {"attach", "detach", "show", "close"});
  auto feature = add(featureClass, {"key"});
  auto preferences = add(preferencesClass, {std::string(setFeatureSelector)});
  // The method captures the feature list rather than the engine. It reads the list at call time,
  // so features pushed later, including those in the loop below, are seen. The std::any receives a
  // copy, which the caller can walk without the lock.
  preferences->addClassMethod(std::string(featuresSelector), [features = features_](const std::vector<std::any>&) -> std::any {
    std::lock_guard lock(features->mutex);
    return features->list;
  });
  for (const std::string& key : knownFeatureKeys()) {
    features_->list.push_back(std::make_shared<HeadlessFeature>(feature, key));
  }

  auto poolConfiguration = add(poolConfigurationClass, {"init"});
  // The class stores this method, so capturing a shared pointer to the class would form a cycle
  // and keep it alive for good. The pool class below does the same for the same reason.
  std::weak_ptr<HeadlessWebKitClass> weakPoolConfiguration = poolConfiguration;
  poolConfiguration->addClassMethod("alloc", [weakPoolConfiguration](const std::vector<std::any>&) -> std::any {
    // The result is converted to a pointer to RuntimeObject before it is wrapped, because
    // std::any_cast matches only the exact stored type.
    return std::shared_ptr<RuntimeObject>(
        std::make_shared<HeadlessProcessPoolConfiguration>(weakPoolConfiguration.lock()));
  });
  auto pool = add(poolClass, {"init", std::string(initWithConfigurationSelector)});
  std::weak_ptr<HeadlessWebKitClass> weakPool = pool;
  pool->addClassMethod("alloc", [weakPool](const std::vector<std::any>&) -> std::any {
    return std::shared_ptr<RuntimeObject>(std::make_shared<HeadlessProcessPool>(weakPool.lock()));
  });

  // The functions are stored under one common pointer type. A caller must cast back to the real
  // signature before calling, since a call through any other type is undefined.
  functions_.emplace("WKPreferencesSetExperimentalFeatureForKey",
                     reinterpret_cast<WebKitFunction>(&setExperimentalFeature));
  functions_.emplace("WKStringCreateWithUTF8CString", reinterpret_cast<WebKitFunction>(&createString));
  functions_.emplace("WKRelease", reinterpret_cast<WebKitFunction>(&release));
}

// Gives null for a name that is unknown or was removed. The returned pointer shares ownership, so
// a class already fetched outlives removeClass.
std::shared_ptr<WebKitClass> HeadlessWebKit::classNamed(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto found = classes_.find(name);
  return found == classes_.end() ? nullptr : found->second;
}

// Gives null for an unknown or removed name, which a caller has to check before casting and
// calling.
WebKitFunction HeadlessWebKit::functionNamed(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto found = functions_.find(name);
  return found == functions_.end() ? nullptr : found->second;
}

// Reads classes_ without locking, so the caller must hold mutex_. For a missing name it makes a
// class with that name and no selectors, and does not register it: after removeClass("WKWebView"),
// views can still be made while classNamed keeps returning null.
std::shared_ptr<HeadlessWebKitClass> HeadlessWebKit::classOrBlank(std::string_view name) const {
  auto found = classes_.find(name);
  return found == classes_.end()
             ? std::make_shared<HeadlessWebKitClass>(std::string(name), std::set<std::string, std::less<>>{})
             : found->second;
}

// The lock covers just the two lookups; each call then builds a new configuration with preferences
// of its own.
std::shared_ptr<WebViewConfiguration> HeadlessWebKit::makeWebViewConfiguration() {
  std::shared_ptr<HeadlessWebKitClass> configuration, preferences;
  {
    std::lock_guard lock(mutex_);
    configuration = classOrBlank(configurationClass);
    preferences = classOrBlank(preferencesClass);
  }
  return std::make_shared<HeadlessWebViewConfiguration>(configuration,
                                                        std::make_shared<HeadlessWebPreferences>(preferences));
}

std::shared_ptr<ProcessPool> HeadlessWebKit::makeProcessPool() {
  std::shared_ptr<HeadlessWebKitClass> pool;
  {
    std::lock_guard lock(mutex_);
    pool = classOrBlank(poolClass);
  }
  // The flag marks this pool as initialized from the start, whereas one obtained through alloc
  // becomes so when perform handles its init selector.
  return std::make_shared<HeadlessProcessPool>(pool, true);
}

// Made on first request and then shared by later calls. The lock is held through creation, so two
// threads asking at once cannot end up with two default stores.
std::shared_ptr<WebsiteDataStore> HeadlessWebKit::defaultDataStore() {
  std::lock_guard lock(mutex_);
  if (!defaultDataStore_) {
    std::optional<std::filesystem::path> folder;
    if (storesFolder_) folder = *storesFolder_ / websiteDataStoreFolderName(std::nullopt);
    defaultDataStore_ =
        std::make_shared<HeadlessWebsiteDataStore>(true, std::nullopt, classOrBlank(dataStoreClass), std::move(folder));
  }
  return defaultDataStore_;
}

// Each call makes a separate store with no identifier and no folder, even when the engine has a
// stores folder.
std::shared_ptr<WebsiteDataStore> HeadlessWebKit::nonPersistentDataStore() {
  std::shared_ptr<HeadlessWebKitClass> type;
  {
    std::lock_guard lock(mutex_);
    type = classOrBlank(dataStoreClass);
  }
  return std::make_shared<HeadlessWebsiteDataStore>(false, std::nullopt, std::move(type));
}

std::shared_ptr<WebsiteDataStore> HeadlessWebKit::dataStoreForIdentifier(const UUID& identifier) {
  std::lock_guard lock(mutex_);
  // operator[] adds an empty slot for a new identifier, which is filled below through the
  // reference. The lock must last until then; it also ensures that two calls with the same
  // identifier get the same store.
  auto& store = identifiedDataStores_[identifier];
  if (!store) {
    std::optional<std::filesystem::path> folder;
    if (storesFolder_) folder = *storesFolder_ / websiteDataStoreFolderName(identifier);
    store = std::make_shared<HeadlessWebsiteDataStore>(true, identifier, classOrBlank(dataStoreClass), std::move(folder));
  }
  return store;
}

WebsiteDataTypes HeadlessWebKit::allWebsiteDataTypes() const {
  using namespace WebsiteDataType;
  return {std::string(diskCache),         std::string(memoryCache),    std::string(offlineWebApplicationCache),
          std::string(fetchCache),        std::string(cookies),        std::string(sessionStorage),
          std::string(localStorage),      std::string(webSQLDatabases), std::string(indexedDBDatabases),
          std::string(serviceWorkerRegistrations), std::string(fileSystem)};
}

std::shared_ptr<HeadlessWebView> HeadlessWebKit::makeWebView() {
  std::shared_ptr<HeadlessWebKitClass> configuration, preferences;
  {
    std::lock_guard lock(mutex_);
    configuration = classOrBlank(configurationClass);
    preferences = classOrBlank(preferencesClass);
  }
  auto configurationObject = std::make_shared<HeadlessWebViewConfiguration>(
      configuration, std::make_shared<HeadlessWebPreferences>(preferences));
  // mutex_ must be free by now, because makeHeadlessWebView locks it again for the view and
  // inspector classes.
  return makeHeadlessWebView(CGRect::zero(), configurationObject);
}

std::shared_ptr<WebView> HeadlessWebKit::makeWebView(CGRect frame, std::shared_ptr<WebViewConfiguration> configuration,
                                                     const WebViewBehavior& behavior) {
  auto view = makeHeadlessWebView(frame, std::move(configuration));
  // Set before the view is returned, so the caller never receives one that lacks its behavior.
  view->setBehavior(behavior);
  return view;
}

std::shared_ptr<HeadlessWebView> HeadlessWebKit::makeHeadlessWebView(CGRect frame,
                                                                     std::shared_ptr<WebViewConfiguration> configuration) {
  std::shared_ptr<HeadlessWebKitClass> view, inspector;
  {
    std::lock_guard lock(mutex_);
    view = classOrBlank(webViewClass);
    inspector = classOrBlank(inspectorClass);
  }
  // The inspector's class is passed along with the view's own. Both were chosen at this moment, so
  // a later removeClass does not take them away from this view.
  return std::make_shared<HeadlessWebView>(view, inspector, std::move(configuration), frame);
}

// Affects later lookups only; objects and callers that already hold the class keep it. An unknown
// name is ignored.
void HeadlessWebKit::removeClass(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (auto found = classes_.find(name); found != classes_.end()) classes_.erase(found);
}

// Edits the shared class object in place, so everyone holding that class sees the change. The
// engine's lock is taken before the class's own; code that needs both must keep this order to
// avoid deadlock.
void HeadlessWebKit::removeMethod(std::string_view className, std::string_view selector) {
  std::lock_guard lock(mutex_);
  if (auto found = classes_.find(className); found != classes_.end()) found->second->removeMethod(selector);
}

// Adds the name to the instance selectors only; no behavior is attached to it. A class that is not
// registered is left out silently.
void HeadlessWebKit::addMethod(std::string_view className, std::string_view selector) {
  std::lock_guard lock(mutex_);
  if (auto found = classes_.find(className); found != classes_.end()) {
    found->second->addInstanceSelector(std::string(selector));
  }
}

// A pointer fetched earlier through functionNamed stays callable; just the lookup stops finding
// it.
void HeadlessWebKit::removeFunction(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (auto found = functions_.find(name); found != functions_.end()) functions_.erase(found);
}

// Guarded by the list's own mutex, the one _features takes, not by mutex_. Duplicates are kept,
// and the feature goes at the end.
void HeadlessWebKit::addFeature(std::shared_ptr<RuntimeObject> feature) {
  std::lock_guard lock(features_->mutex);
  features_->list.push_back(std::move(feature));
}

// Counts across the whole process, not per engine: two strings created and one released raise the
// number by one, whichever engine supplied the functions.
std::size_t HeadlessWebKit::liveStringCount() {
  LiveStrings& live = liveStrings();
  std::lock_guard lock(live.mutex);
  return live.strings.size();
}

// ---------------------------------------------------------------- classes

HeadlessWebKitClass::HeadlessWebKitClass(std::string name, std::set<std::string, std::less<>> instanceSelectors)
    : WebKitClass(std::move(name), {"NSObject"}), instanceSelectors_(std::move(instanceSelectors)) {}

// A second method under the same selector replaces the first.
void HeadlessWebKitClass::addClassMethod(std::string selector, ClassMethod method) {
  std::lock_guard lock(mutex_);
  classMethods_.insert_or_assign(std::move(selector), std::move(method));
}

// Covers class methods alone; selectors meant for instances are reported by
// instancesRespondToSelector.
bool HeadlessWebKitClass::respondsToSelector(std::string_view selector) const {
  std::lock_guard lock(mutex_);
  return classMethods_.find(selector) != classMethods_.end();
}

std::any HeadlessWebKitClass::perform(std::string_view selector, std::vector<std::any> arguments) {
  ClassMethod method;
  {
    std::lock_guard lock(mutex_);
    auto found = classMethods_.find(selector);
    // The next line dereferences found, so unrecognized must not return.
    if (found == classMethods_.end()) unrecognized(selector);
    method = found->second;
  }
  // Runs on a copy and outside the lock. The method may therefore call back into this class, and
  // removing it meanwhile does not destroy the function being run.
  return method(arguments);
}

void HeadlessWebKitClass::addInstanceSelector(std::string selector) {
  std::lock_guard lock(mutex_);
  instanceSelectors_.insert(std::move(selector));
}

bool HeadlessWebKitClass::instancesRespondToSelector(std::string_view selector) const {
  std::lock_guard lock(mutex_);
  return instanceSelectors_.find(selector) != instanceSelectors_.end();
}

// The name does not tell which kind of method is meant, so it is dropped from both tables.
void HeadlessWebKitClass::removeMethod(std::string_view selector) {
  std::lock_guard lock(mutex_);
  if (auto found = classMethods_.find(selector); found != classMethods_.end()) classMethods_.erase(found);
  if (auto found = instanceSelectors_.find(selector); found != instanceSelectors_.end()) instanceSelectors_.erase(found);
}

// ---------------------------------------------------------------- preferences

HeadlessWebPreferences::HeadlessWebPreferences(std::shared_ptr<RuntimeClass> type) : WebPreferences(std::move(type)) {
  // The keys every engine's preferences have are the base class's.
  for (auto [key, initial] : std::initializer_list<std::pair<std::string_view, bool>>{
           {"extensibleSSOEnabled", true},
           {"hiddenPageDOMTimerThrottlingEnabled", true},
           {"hiddenPageDOMTimerThrottlingAutoIncreases", true},
           {"pageVisibilityBasedProcessSuppressionEnabled", true},
           {"appNapEnabled", true},
           {"shouldAllowUserInstalledFonts", true}}) {
    declareProperty(std::string(key), CFBoolean::get(initial));
  }
}

bool HeadlessWebPreferences::respondsToSelector(std::string_view selector) const { return answers(*this, selector); }

// Expects the flag first and the feature second. The feature is asked for its key by message, so
// objects of other classes given to addFeature work too. With true and the feature for
// "RequestIdleCallbackEnabled", isFeatureEnabled for that key then returns true.
std::any HeadlessWebPreferences::perform(std::string_view selector, std::vector<std::any> arguments) {
  requireAnswer(*this, selector);
  const bool enabled = argument<bool>(arguments, 0, selector);
  auto feature = argument<std::shared_ptr<RuntimeObject>>(arguments, 1, selector);
  if (!feature || !feature->respondsToSelector("key")) fatalError("_setEnabled:forFeature: without a feature");
  std::any answer = feature->perform("key");
  // An answer that is not exactly a std::string leaves the features unchanged, without an error.
  if (const auto* key = std::any_cast<std::string>(&answer)) setFeatureEnabled(*key, enabled);
  return {};
}

// An empty result means the key was never set here, which differs from false, meaning it was
// switched off.
std::optional<bool> HeadlessWebPreferences::isFeatureEnabled(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto found = features_.find(key);
  if (found == features_.end()) return std::nullopt;
  return found->second;
}

// Both the selector and the C function end here. The last value wins, and keys outside
// knownFeatureKeys are accepted as well.
void HeadlessWebPreferences::setFeatureEnabled(std::string key, bool enabled) {
  std::lock_guard lock(mutex_);
  features_.insert_or_assign(std::move(key), enabled);
}

// ---------------------------------------------------------------- configuration and pools

HeadlessWebViewConfiguration::HeadlessWebViewConfiguration(std::shared_ptr<RuntimeClass> type,
                                                           std::shared_ptr<WebPreferences> preferences)
    : WebViewConfiguration(std::move(type), std::move(preferences)) {
  // These three keys must match headlessConfigurationKeys; one declared only here would be missed
  // by the loop in copy().
  declareProperty("processDisplayName");
  declareProperty("delaysWebProcessLaunchUntilFirstLoad", CFBoolean::get(false));
  declareProperty("allowUniversalAccessFromFileURLs", CFBoolean::get(false));
}

// No selector is accepted. There is no return value, so this relies on unrecognized not returning.
std::any HeadlessWebViewConfiguration::perform(std::string_view selector, std::vector<std::any>) {
  unrecognized(selector);
}

// The copy is built with what preferences() returns rather than with new preferences made here.
// The private keys are carried over one by one after the base class's values.
std::shared_ptr<WebViewConfiguration> HeadlessWebViewConfiguration::copy() const {
  auto copied = std::make_shared<HeadlessWebViewConfiguration>(runtimeClass(), preferences());
  copyValuesTo(*copied);
  for (std::string_view key : headlessConfigurationKeys) copied->setValue(valueForKey(key), key);
  return copied;
}

HeadlessProcessPoolConfiguration::HeadlessProcessPoolConfiguration(std::shared_ptr<RuntimeClass> type)
    : WebKitObject(std::move(type)) {
  declareProperty("usesSingleWebProcess", CFBoolean::get(false));
}

bool HeadlessProcessPoolConfiguration::respondsToSelector(std::string_view selector) const {
  return answers(*this, selector);
}

std::any HeadlessProcessPoolConfiguration::perform(std::string_view selector, std::vector<std::any>) {
  requireAnswer(*this, selector);  // "init"
  // init hands back the same object with one more owner, which requires that it is already managed
  // by a shared pointer. The outer cast again gives the type callers expect inside the std::any.
  return std::static_pointer_cast<RuntimeObject>(
      std::static_pointer_cast<HeadlessProcessPoolConfiguration>(shared_from_this()));
}

bool HeadlessProcessPool::respondsToSelector(std::string_view selector) const { return answers(*this, selector); }

std::any HeadlessProcessPool::perform(std::string_view selector, std::vector<std::any> arguments) {
  requireAnswer(*this, selector);
  std::shared_ptr<HeadlessProcessPoolConfiguration> configuration;
  if (selector == initWithConfigurationSelector) {
    configuration = std::dynamic_pointer_cast<HeadlessProcessPoolConfiguration>(
        argument<std::shared_ptr<RuntimeObject>>(arguments, 0, selector));
    // Returning here leaves the pool's state untouched. An argument of another class fails the
    // cast and counts as no configuration.
    if (!configuration) return {};  // no configuration, no pool
  }
  {
    std::lock_guard lock(mutex_);
    initialized_ = true;
    // Plain init arrives with a null configuration, which also clears one set before.
    configuration_ = std::move(configuration);
  }
  return std::static_pointer_cast<RuntimeObject>(std::static_pointer_cast<HeadlessProcessPool>(shared_from_this()));
}

std::shared_ptr<HeadlessProcessPoolConfiguration> HeadlessProcessPool::configuration() const {
  std::lock_guard lock(mutex_);
  return configuration_;
}

bool HeadlessProcessPool::isInitialized() const {
  std::lock_guard lock(mutex_);
  return initialized_;
}

// The configuration is held by pointer and read anew on each call, so changes made to it after
// init count. A pool without one, or a value that does not bridge to bool, gives false.
bool HeadlessProcessPool::usesSingleWebProcess() const {
  auto held = configuration();
  if (!held) return false;
  return bridgedValue<bool>(held->valueForKey("usesSingleWebProcess")).value_or(false);
}

}  // namespace platform

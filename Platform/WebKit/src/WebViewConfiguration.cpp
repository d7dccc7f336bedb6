/*
 * Keeps the settings of a web view: its preferences, and the configuration that gathers them with
 * a content controller, process pool, data store and URL scheme handlers. Preferences are
 * properties declared in the constructor, and the typed accessors go through their keys, so a
 * write by name and a typed setter pass the same conversion. A configuration holds its values in a
 * state guarded by a mutex and also exposes the process pool as a property. Pools and data stores
 * come from the shared WebKitRuntime, and two functions at the end work out where stores live on
 * disk.
 */
#include <algorithm>

#include "ExceptionNames.hpp"
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>

#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Frameworks/RuntimeObjectValue.hpp"
#include "Platform/Objects/Exception.hpp"
#include "Platform/Objects/ObjectBridging.hpp"
#include "Platform/WebKit/ProcessPool.hpp"
#include "Platform/WebKit/URLSchemeHandler.hpp"
#include "Platform/WebKit/UserContentController.hpp"
#include "Platform/WebKit/WebKit.hpp"
#include "Platform/WebKit/WebsiteDataStore.hpp"
#include "SelectorMessages.hpp"

#include <unistd.h>

namespace platform {
namespace {

// The keys view string literals, which live as long as the program, so the property closures below
// can keep the views without copying the text.
constexpr std::string_view javaScriptEnabledKey = "javaScriptEnabled";
constexpr std::string_view javaScriptCanOpenWindowsKey = "javaScriptCanOpenWindowsAutomatically";
constexpr std::string_view minimumFontSizeKey = "minimumFontSize";
constexpr std::string_view elementFullscreenKey = "elementFullscreenEnabled";
constexpr std::string_view tabFocusesLinksKey = "tabFocusesLinks";
constexpr std::string_view textInteractionKey = "textInteractionEnabled";
constexpr std::string_view inactiveSchedulingPolicyKey = "inactiveSchedulingPolicy";
constexpr std::string_view developerExtrasKey = "developerExtrasEnabled";
constexpr std::string_view allowFileAccessKey = "allowFileAccessFromFileURLs";
constexpr std::string_view useSystemAppearanceKey = "useSystemAppearance";
constexpr std::string_view processPoolKey = "processPool";
constexpr std::string_view shouldPrintBackgroundsKey = "shouldPrintBackgrounds";

// An empty reference and the CFNull object both count as no value.
bool isAbsent(const CFTypeRef& value) { return !value || CFGetTypeID(value) == CFNullGetTypeID(); }

/// The number or boolean `value` written to `key`; anything else raises the
/// engine's exception.
CFNumberRef requireNumber(const CFTypeRef& value, std::string_view key) {
  if (isAbsent(value)) {
    Exception::raise(std::string(NSInvalidArgumentException),
                     "could not set nil as the value for the key " + std::string(key) + ".");
  }
  // Booleans are accepted here too, so a flag may be written as true or as 1.
  auto number = CFNumber::fromNumberOrBoolean(value);
  if (!number) {
    Exception::raise(std::string(NSInvalidArgumentException),
                     "the value for the key " + std::string(key) + " is not a number.");
  }
  return number;
}

/// `scheme` in lower case when it is a URL scheme (a letter, then letters,
/// digits, "+", "-" and ".").
std::optional<std::string> canonicalScheme(std::string_view scheme) {
  // The first character is held to a stricter rule than the rest, so "1app" is refused although
  // digits may follow later.
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return std::nullopt;
  std::string result;
  result.reserve(scheme.size());
  for (char c : scheme) {
    const auto byte = static_cast<unsigned char>(c);
    // One character outside the set refuses the whole name: "a_b" gives nullopt, while "My-App"
    // gives "my-app".
    if (!std::isalnum(byte) && c != '+' && c != '-' && c != '.') return std::nullopt;
    result.push_back(static_cast<char>(std::tolower(byte)));
  }
  return result;
}

}  // namespace

// ---------------------------------------------------------------- preferences

struct WebPreferences::State {
  // Guards `values` for reads and writes through the properties. The constructor sets the initial
  // values without it.
  std::mutex mutex;
  // Holds one entry for each declared key. Entries are not erased, which is why the closures use
  // the result of find without checking it.
  std::map<std::string, CFTypeRef, std::less<>> values;
};

WebPreferences::WebPreferences(std::shared_ptr<RuntimeClass> type)
    : WebKitObject(std::move(type)), state_(std::make_shared<State>()) {
  // Each setting keeps its value in `state_`; the setter turns what is
  // written into the setting's kind first, so a wrong value changes nothing.
  auto declare = [this](std::string_view key, CFTypeRef initial, std::function<CFTypeRef(const CFTypeRef&)> convert) {
    // The entry has to exist before the property is declared, because the getter and the setter
    // both rely on finding it.
    state_->values.insert_or_assign(std::string(key), std::move(initial));
    declareProperty(
        std::string(key),
        [state = state_, key]() -> CFTypeRef {
          std::lock_guard lock(state->mutex);
          return state->values.find(key)->second;
        },
        [state = state_, key, convert = std::move(convert)](CFTypeRef value) {
          // Converted before the lock is taken, so a conversion that raises leaves the old value
          // in place and does not hold up other readers.
          CFTypeRef converted = convert(value);
          std::lock_guard lock(state->mutex);
          state->values.find(key)->second = std::move(converted);
        });
  };
  auto flag = [&](std::string_view key, bool initial) {
    declare(key, CFBoolean::get(initial), [key](const CFTypeRef& value) -> CFTypeRef {
      auto number = requireNumber(value, key);
      // Any non-zero number turns the flag on: 2 and 0.5 are stored as true, 0 as false.
      return CFBoolean::get(number->value<double>() != 0);
    });
  };
  flag(javaScriptEnabledKey, true);
  flag(javaScriptCanOpenWindowsKey, false);
  flag(elementFullscreenKey, false);
  flag(tabFocusesLinksKey, false);
  flag(textInteractionKey, true);
  flag(developerExtrasKey, false);
  flag(allowFileAccessKey, false);
  flag(useSystemAppearanceKey, false);
  flag(shouldPrintBackgroundsKey, false);
  declare(minimumFontSizeKey, CFNumber::create(0.0), [](const CFTypeRef& value) -> CFTypeRef {
    const double size = requireNumber(value, minimumFontSizeKey)->value<double>();
    // A size that makes no sense is replaced and not refused: -3, infinity and NaN are stored as
    // 0, while 9.5 stays 9.5. Only a value that is not a number raises.
    return CFNumber::create(std::isfinite(size) && size > 0 ? size : 0.0);
  });
  declare(inactiveSchedulingPolicyKey, CFNumber::create(static_cast<std::int32_t>(InactiveSchedulingPolicy::throttle)),
          [](const CFTypeRef& value) -> CFTypeRef {
            auto policy = bridgedValue<std::int32_t>(requireNumber(value, inactiveSchedulingPolicyKey));
            // The range runs from 0 to the value of `none`, so an enumerator added after `none`
            // would be refused until this bound is moved. Unlike the font size, a bad value raises
            // and is not replaced.
            if (!policy || *policy < 0 || *policy > static_cast<std::int32_t>(InactiveSchedulingPolicy::none)) {
              Exception::raise(std::string(NSInvalidArgumentException), "no inactive scheduling policy has that value.");
            }
            return CFNumber::create(*policy);
          });
}

namespace {
bool flagValue(const WebPreferences& preferences, std::string_view key) {
  // A value that cannot be read as a boolean counts as off.
  return bridgedValue<bool>(preferences.valueForKey(key)).value_or(false);
}
}  // namespace

bool WebPreferences::javaScriptEnabled() const { return flagValue(*this, javaScriptEnabledKey); }
// Like the other setters of this class, this writes through the key instead of touching the state,
// so the conversion declared in the constructor applies.
void WebPreferences::setJavaScriptEnabled(bool enabled) { setValue(CFBoolean::get(enabled), javaScriptEnabledKey); }
bool WebPreferences::javaScriptCanOpenWindowsAutomatically() const {
  return flagValue(*this, javaScriptCanOpenWindowsKey);
}
void WebPreferences::setJavaScriptCanOpenWindowsAutomatically(bool allowed) {
  setValue(CFBoolean::get(allowed), javaScriptCanOpenWindowsKey);
}
double WebPreferences::minimumFontSize() const {
  return bridgedValue<double>(valueForKey(minimumFontSizeKey)).value_or(0);
}
// The declared conversion applies here too, so after setting -3 minimumFontSize gives 0.
void WebPreferences::setMinimumFontSize(double size) { setValue(CFNumber::create(size), minimumFontSizeKey); }
bool WebPreferences::elementFullscreenEnabled() const { return flagValue(*this, elementFullscreenKey); }
void WebPreferences::setElementFullscreenEnabled(bool enabled) {
  setValue(CFBoolean::get(enabled), elementFullscreenKey);
}
bool WebPreferences::tabFocusesLinks() const { return flagValue(*this, tabFocusesLinksKey); }
void WebPreferences::setTabFocusesLinks(bool enabled) { setValue(CFBoolean::get(enabled), tabFocusesLinksKey); }
bool WebPreferences::textInteractionEnabled() const { return flagValue(*this, textInteractionKey); }
void WebPreferences::setTextInteractionEnabled(bool enabled) {
  setValue(CFBoolean::get(enabled), textInteractionKey);
}
InactiveSchedulingPolicy WebPreferences::inactiveSchedulingPolicy() const {
  // The cast relies on the setter, which lets only numbers in the policy's range into the state.
  return static_cast<InactiveSchedulingPolicy>(
      bridgedValue<std::int32_t>(valueForKey(inactiveSchedulingPolicyKey)).value_or(1));
}
void WebPreferences::setInactiveSchedulingPolicy(InactiveSchedulingPolicy policy) {
  // A policy made by casting a number outside the range raises here, as it would when written by
  // name.
  setValue(CFNumber::create(static_cast<std::int32_t>(policy)), inactiveSchedulingPolicyKey);
}
bool WebPreferences::developerExtrasEnabled() const { return flagValue(*this, developerExtrasKey); }
void WebPreferences::setDeveloperExtrasEnabled(bool enabled) {
  setValue(CFBoolean::get(enabled), developerExtrasKey);
}

bool WebPreferences::shouldPrintBackgrounds() const { return flagValue(*this, shouldPrintBackgroundsKey); }
void WebPreferences::setShouldPrintBackgrounds(bool enabled) {
  setValue(CFBoolean::get(enabled), shouldPrintBackgroundsKey);
}

// ---------------------------------------------------------------- configuration

struct WebViewConfiguration::State {
  // Guards the members below. It is not recursive, so code that holds it must not call a method
  // that locks it again.
  mutable std::mutex mutex;
  // Not null after construction. It is replaced only when another configuration's values are
  // copied in.
  std::shared_ptr<WebPreferences> preferences;
  std::shared_ptr<UserContentController> userContentController;
  // May be null, since writing an absent value to the property clears it.
  std::shared_ptr<ProcessPool> processPool;
  /// Null until read or set: the engine's default store.
  std::shared_ptr<WebsiteDataStore> websiteDataStore;
  WebpagePreferences webpagePreferences;
  // Unless this is changed, playback waits for a user action for the full set of media types.
  AudiovisualMediaTypes mediaTypesRequiringUserAction = AudiovisualMediaTypes::all();
  std::optional<std::string> applicationNameForUserAgent;
  // The keys are in the lower-case form canonicalScheme gives, so "MyApp" and "myapp" share one
  // entry.
  std::map<std::string, std::shared_ptr<URLSchemeHandler>, std::less<>> schemeHandlers;
};

WebViewConfiguration::WebViewConfiguration(std::shared_ptr<RuntimeClass> type,
                                           std::shared_ptr<WebPreferences> preferences)
    : WebKitObject(std::move(type)), state_(std::make_shared<State>()) {
  // Refused before anything is stored, so preferences() does not have to allow for null.
  if (!preferences) throw WebKitError(webKitInvalidArgument, "A web view configuration needs preferences");
  state_->preferences = std::move(preferences);
  state_->userContentController = std::make_shared<UserContentController>();
  declareProperty(
      std::string(processPoolKey),
      [state = state_]() -> CFTypeRef {
        std::lock_guard lock(state->mutex);
        return runtimeObjectValue(state->processPool);
      },
      [state = state_](CFTypeRef value) {
        std::shared_ptr<ProcessPool> pool;
        // An absent value leaves `pool` null and so clears the setting. Anything else has to be a
        // runtime object that really is a ProcessPool; otherwise the exception is raised and the
        // old pool stays.
        if (!isAbsent(value)) {
          auto object = bridgedValue<std::shared_ptr<RuntimeObject>>(value);
          pool = object ? std::dynamic_pointer_cast<ProcessPool>(*object) : nullptr;
          if (!pool) {
            Exception::raise(std::string(NSInvalidArgumentException), "The value for processPool is not a process pool.");
          }
        }
        // Locked only after the checks, so the mutex is not held while an exception is raised.
        std::lock_guard lock(state->mutex);
        state->processPool = std::move(pool);
      });
}

std::shared_ptr<WebViewConfiguration> WebViewConfiguration::make() {
  return WebKitRuntime::shared()->makeWebViewConfiguration();
}

std::shared_ptr<WebPreferences> WebViewConfiguration::preferences() const {
  std::lock_guard lock(state_->mutex);
  return state_->preferences;
}

std::shared_ptr<UserContentController> WebViewConfiguration::userContentController() const {
  std::lock_guard lock(state_->mutex);
  return state_->userContentController;
}

void WebViewConfiguration::setUserContentController(std::shared_ptr<UserContentController> controller) {
  // Null is ignored and the current controller stays, so a configuration is never without one.
  if (!controller) return;
  std::lock_guard lock(state_->mutex);
  state_->userContentController = std::move(controller);
}

std::shared_ptr<ProcessPool> WebViewConfiguration::processPool() const {
  std::lock_guard lock(state_->mutex);
  return state_->processPool;
}

void WebViewConfiguration::setProcessPool(std::shared_ptr<ProcessPool> pool) {
  // The property's setter takes the mutex itself, so this must not be called with the lock held.
  setValue(runtimeObjectValue(std::move(pool)), processPoolKey);
}

std::shared_ptr<WebsiteDataStore> WebViewConfiguration::websiteDataStore() const {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->websiteDataStore) return state_->websiteDataStore;
  }
  auto store = WebsiteDataStore::defaultDataStore();  // asked without the lock held
  std::lock_guard lock(state_->mutex);
  // Another thread may have filled this in while the lock was free. The store that got there first
  // stays, so both callers are given the same one.
  if (!state_->websiteDataStore) state_->websiteDataStore = std::move(store);
  return state_->websiteDataStore;
}

void WebViewConfiguration::setWebsiteDataStore(std::shared_ptr<WebsiteDataStore> store) {
  // Unlike a null content controller, a null store is an error and not ignored.
  if (!store) throw WebKitError(webKitInvalidArgument, "A web view configuration needs a website data store");
  std::lock_guard lock(state_->mutex);
  state_->websiteDataStore = std::move(store);
}

WebpagePreferences WebViewConfiguration::defaultWebpagePreferences() const {
  std::lock_guard lock(state_->mutex);
  return state_->webpagePreferences;
}

void WebViewConfiguration::setDefaultWebpagePreferences(WebpagePreferences preferences) {
  std::lock_guard lock(state_->mutex);
  state_->webpagePreferences = preferences;
}

AudiovisualMediaTypes WebViewConfiguration::mediaTypesRequiringUserActionForPlayback() const {
  std::lock_guard lock(state_->mutex);
  return state_->mediaTypesRequiringUserAction;
}

void WebViewConfiguration::setMediaTypesRequiringUserActionForPlayback(AudiovisualMediaTypes types) {
  std::lock_guard lock(state_->mutex);
  state_->mediaTypesRequiringUserAction = types;
}

std::optional<std::string> WebViewConfiguration::applicationNameForUserAgent() const {
  std::lock_guard lock(state_->mutex);
  return state_->applicationNameForUserAgent;
}

void WebViewConfiguration::setApplicationNameForUserAgent(std::optional<std::string> name) {
  std::lock_guard lock(state_->mutex);
  state_->applicationNameForUserAgent = std::move(name);
}

bool WebViewConfiguration::handlesURLScheme(std::string_view scheme) {
  // Schemes the engine loads itself; setURLSchemeHandler refuses a handler for them.
  static const std::set<std::string, std::less<>> own{"about", "blob", "data",  "file",      "http",
                                                      "https", "ws",   "wss",   "javascript"};
  // The canonical form is looked up, so "HTTPS" is found as "https". Text that is not a valid
  // scheme gives false and raises nothing.
  auto canonical = canonicalScheme(scheme);
  return canonical && own.count(*canonical) != 0;
}

void WebViewConfiguration::setURLSchemeHandler(std::shared_ptr<URLSchemeHandler> handler, std::string_view scheme) {
  // Error messages quote the scheme as the caller wrote it, not in its canonical form.
  const std::string named(scheme);
  if (!handler) throw WebKitError(webKitInvalidArgument, "No URL scheme handler given for '" + named + "'");
  // Validity is checked before the built-in list, because handlesURLScheme answers false for
  // malformed text and would let it through.
  auto canonical = canonicalScheme(scheme);
  if (!canonical) throw WebKitError(webKitInvalidArgument, "'" + named + "' is not a valid URL scheme");
  if (handlesURLScheme(*canonical)) {
    throw WebKitError(webKitInvalidArgument, "'" + named + "' is a URL scheme that WKWebView handles natively");
  }
  std::lock_guard lock(state_->mutex);
  // emplace leaves an existing entry untouched and reports it, so the test for a duplicate and the
  // insertion are one step under the lock. Registering "MyApp" after "myapp" is refused.
  if (!state_->schemeHandlers.emplace(*canonical, std::move(handler)).second) {
    throw WebKitError(webKitInvalidArgument, "URL scheme '" + named + "' already has a registered URL scheme handler");
  }
}

std::vector<std::string> WebViewConfiguration::urlSchemes() const {
  std::vector<std::string> schemes;
  for (const auto& entry : state_->schemeHandlers) schemes.push_back(entry.first);
  return schemes;
}

std::shared_ptr<URLSchemeHandler> WebViewConfiguration::urlSchemeHandlerForURLScheme(std::string_view scheme) const {
  auto canonical = canonicalScheme(scheme);
  // A malformed scheme and one without a handler look the same to the caller: both give null.
  if (!canonical) return nullptr;
  std::lock_guard lock(state_->mutex);
  auto found = state_->schemeHandlers.find(*canonical);
  return found == state_->schemeHandlers.end() ? nullptr : found->second;
}

void WebViewConfiguration::copyValuesTo(WebViewConfiguration& target) const {
  // Copying onto itself would lock the same mutex twice below, which std::mutex does not allow.
  if (&target == this) return;
  std::shared_ptr<ProcessPool> pool;
  {
    // scoped_lock takes both mutexes without risk of deadlock, even when another thread copies in
    // the opposite direction at the same moment.
    std::scoped_lock lock(state_->mutex, target.state_->mutex);
    State& to = *target.state_;
    // Only pointers are copied, so both configurations then share one preferences object, and a
    // change made through either shows in both. The same goes for the content controller and the
    // data store.
    to.preferences = state_->preferences;
    to.userContentController = state_->userContentController;
    // The member is read directly and not through websiteDataStore(), so a store not yet asked for
    // stays null in the target, and the mutex is not locked a second time.
    to.websiteDataStore = state_->websiteDataStore;
    to.webpagePreferences = state_->webpagePreferences;
    to.mediaTypesRequiringUserAction = state_->mediaTypesRequiringUserAction;
    to.applicationNameForUserAgent = state_->applicationNameForUserAgent;
    // The target's own scheme handlers are replaced, not merged.
    to.schemeHandlers = state_->schemeHandlers;
    // Carried out of the locked block, because setProcessPool ends in a setter that locks the
    // target's mutex again.
    pool = state_->processPool;
  }
  target.setProcessPool(std::move(pool));  // through the key, so its observers hear of it
}

std::shared_ptr<ProcessPool> ProcessPool::make() { return WebKitRuntime::shared()->makeProcessPool(); }

// ---------------------------------------------------------------- data stores

ProxyConfiguration ProxyConfiguration::httpCONNECTProxy(std::string host, std::uint16_t port) {
  // Only the kind, host and port are set here; anything else keeps the type's initial value.
  ProxyConfiguration configuration;
  configuration.kind = Kind::httpConnect;
  configuration.host = std::move(host);
  configuration.port = port;
  return configuration;
}

ProxyConfiguration ProxyConfiguration::socksv5Proxy(std::string host, std::uint16_t port) {
  ProxyConfiguration configuration;
  configuration.kind = Kind::socksV5;
  configuration.host = std::move(host);
  configuration.port = port;
  return configuration;
}

std::shared_ptr<WebsiteDataStore> WebsiteDataStore::defaultDataStore() {
  return WebKitRuntime::shared()->defaultDataStore();
}

std::shared_ptr<WebsiteDataStore> WebsiteDataStore::nonPersistentDataStore() {
  return WebKitRuntime::shared()->nonPersistentDataStore();
}

std::shared_ptr<WebsiteDataStore> WebsiteDataStore::dataStoreForIdentifier(const UUID& identifier) {
  return WebKitRuntime::shared()->dataStoreForIdentifier(identifier);
}

WebsiteDataTypes WebsiteDataStore::allWebsiteDataTypes() { return WebKitRuntime::shared()->allWebsiteDataTypes(); }

// This base class answers no private messages. A subclass that accepts some has to override both
// this and perform, so that the two agree.
bool WebsiteDataStore::respondsToSelector(std::string_view) const { return false; }

std::any WebsiteDataStore::perform(std::string_view selector, std::vector<std::any>) {
  // This call does not return, which is why no value follows it.
  selector_messages::unrecognized(selector);
}

std::filesystem::path websiteDataStoresFolder(bool caches) {
  std::string owner;
  if (const auto bundle = Bundle::main()) {
    // The identifier becomes a single folder name, so one that is empty, contains a slash, or is
    // "." or ".." is passed over: it would change the depth of the path or lead out of the base
    // folder.
    if (auto identifier = bundle->bundleIdentifier();
        identifier && !identifier->empty() && identifier->find('/') == std::string::npos && *identifier != "." &&
        *identifier != "..") {
      owner = *identifier;
    }
  }
  if (owner.empty()) {
    // The program's name, as the process was started.
    std::error_code error;
    // The error_code overload reports a link that cannot be read through `error` and does not
    // throw. The fixed name then takes the program's place, so the owner is never empty.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error).filename().string();
    owner = !error && !program.empty() ? program : "tovel";
  }
  const auto base =
      FileManager::userDirectory(caches ? SearchPathDirectory::caches : SearchPathDirectory::applicationSupport);
  // The owner's folder keeps programs apart: with the identifier "org.example.app" the path ends
  // in "org.example.app/WebsiteDataStore", under the caches or the application support folder.
  return base / owner / "WebsiteDataStore";
}

std::string websiteDataStoreFolderName(const std::optional<UUID>& identifier) {
  // "Default" does not have the form of a UUID, so the default store's folder cannot clash with
  // that of an identified store.
  return identifier ? identifier->uuidString() : "Default";
}

}  // namespace platform

#pragma once
// The web engine as far as the runtime reaches past its public interface:
// web views, their configurations and preferences are objects that answer
// the engine's private messages by selector name (`respondsToSelector`,
// `perform`) and have private properties by key (key-value coding), and the
// engine offers private classes and exported C functions by name.
//
//   auto engine = platform::WebKitRuntime::shared();
//   auto type = engine->classNamed("WKProcessPool");          // null when missing
//   auto create = engine->functionNamed("WKStringCreateWithUTF8CString");
//   if (create) reinterpret_cast<WKStringCreateWithUTF8CStringFunction>(create)("key");
//
// Which messages, classes and functions an engine offers is its own affair:
// callers test before they use one. Message arguments and answers follow
// Platform/Frameworks/FrameworkBundle.hpp, with completion blocks as
// `std::function<void()>`, flags as `bool`, rectangles as `CGRect`, option
// sets as `std::uint32_t`, images as `std::shared_ptr<Image>` and arrays
// of objects as `std::vector<std::shared_ptr<RuntimeObject>>`.
// The installed engine is the headless one (HeadlessWebKit.hpp) unless a
// desktop backend installs its own.
//
// What the runtime sets through the engine's public interface is typed:
// preferences and configurations here, process pools (ProcessPool.hpp),
// website data stores and their cookies (WebsiteDataStore.hpp,
// HTTPCookieStore.hpp), URL-scheme handlers (URLSchemeHandler.hpp), user
// scripts and script-message handlers (UserContentController.hpp).

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Frameworks/FrameworkBundle.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Objects/KeyValueObject.hpp"
#include "Platform/Values/UUID.hpp"

namespace platform {

class WebPreferences;
class ProcessPool;

/// A function of the engine's exported C interface; the caller casts it to
/// its own type (below).
using WebKitFunction = void (*)();

// The exported C interface's types.
struct OpaqueWKString;
/// A text of the engine, made by `WKStringCreateWithUTF8CString` and given
/// back with `WKRelease`.
using WKStringRef = OpaqueWKString*;
using WKTypeRef = const void*;
/// The preferences object itself.
using WKPreferencesRef = WebPreferences*;
using WKPreferencesSetExperimentalFeatureForKeyFunction = void (*)(WKPreferencesRef, bool, WKStringRef);
using WKStringCreateWithUTF8CStringFunction = WKStringRef (*)(const char*);
using WKReleaseFunction = void (*)(WKTypeRef);

/// A class of the engine; its instances are `WebKitObject`s.
class WebKitClass : public RuntimeClass {
 public:
  using RuntimeClass::RuntimeClass;
  /// Whether its instances answer `selector`.
  virtual bool instancesRespondToSelector(std::string_view selector) const = 0;
};

/// An object of the engine: it answers messages by name and has properties
/// by key.
class WebKitObject : public RuntimeInstance, public KeyValueObject {
 public:
  using RuntimeInstance::RuntimeInstance;
};

/// How the engine treats pages that are not shown (the platform's raw
/// values).
enum class InactiveSchedulingPolicy : std::int32_t { suspend = 0, throttle = 1, none = 2 };

/// The engine's settings for the pages of the web views that share them.
/// Every setting is also a property by key (its name below), so a setting
/// changed on a web view's preferences after the view was made is observed
/// by the view. Writing null, or a value of another kind, to one of these
/// keys raises `NSInvalidArgumentException` (a `platform::Exception`) and
/// changes nothing.
///
/// Keys and their values at first: "javaScriptEnabled" true,
/// "javaScriptCanOpenWindowsAutomatically" false, "minimumFontSize" 0,
/// "elementFullscreenEnabled" false, "tabFocusesLinks" false,
/// "textInteractionEnabled" true, "inactiveSchedulingPolicy" 1 (throttle),
/// "developerExtrasEnabled" false, and the private keys the runtime sets by
/// key: "allowFileAccessFromFileURLs" false, "useSystemAppearance" false.
/// Printing: "shouldPrintBackgrounds" false.
class WebPreferences : public WebKitObject {
 public:
  explicit WebPreferences(std::shared_ptr<RuntimeClass> type);

  /// Whether scripts run at all (the page's and the injected ones).
  bool javaScriptEnabled() const;
  void setJavaScriptEnabled(bool enabled);
  bool javaScriptCanOpenWindowsAutomatically() const;
  void setJavaScriptCanOpenWindowsAutomatically(bool allowed);
  /// In points; a value below 0 or not finite is taken as 0.
  double minimumFontSize() const;
  void setMinimumFontSize(double size);
  bool elementFullscreenEnabled() const;
  void setElementFullscreenEnabled(bool enabled);
  /// Whether the tab key moves the focus to links too.
  bool tabFocusesLinks() const;
  void setTabFocusesLinks(bool enabled);
  /// Whether the user can select text and use other text interactions.
  bool textInteractionEnabled() const;
  void setTextInteractionEnabled(bool enabled);
  InactiveSchedulingPolicy inactiveSchedulingPolicy() const;
  void setInactiveSchedulingPolicy(InactiveSchedulingPolicy policy);
  /// Whether the web inspector can be opened.
  bool developerExtrasEnabled() const;
  void setDeveloperExtrasEnabled(bool enabled);

  // Printing and PDF output.
  /// Whether printed pages show the page's CSS backgrounds.
  bool shouldPrintBackgrounds() const;
  void setShouldPrintBackgrounds(bool enabled);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

/// The settings of a page load that the configuration gives every load.
struct WebpagePreferences {
  /// Whether the page's own scripts run; the runtime's injected scripts and
  /// script evaluation run either way (unless `javaScriptEnabled` is off).
  bool allowsContentJavaScript = true;

  friend bool operator==(const WebpagePreferences&, const WebpagePreferences&) = default;
};

/// Kinds of media (an option set, the platform's raw values).
struct AudiovisualMediaTypes {
  std::uint32_t rawValue = 0;

  static constexpr std::uint32_t audioBit = 1u << 0;
  static constexpr std::uint32_t videoBit = 1u << 1;

  static constexpr AudiovisualMediaTypes none() { return AudiovisualMediaTypes{0}; }
  static constexpr AudiovisualMediaTypes audio() { return AudiovisualMediaTypes{audioBit}; }
  static constexpr AudiovisualMediaTypes video() { return AudiovisualMediaTypes{videoBit}; }
  static constexpr AudiovisualMediaTypes all() { return AudiovisualMediaTypes{~0u}; }

  constexpr bool contains(AudiovisualMediaTypes other) const { return (rawValue & other.rawValue) == other.rawValue; }
  friend constexpr bool operator==(AudiovisualMediaTypes, AudiovisualMediaTypes) = default;
};

class UserContentController;
class WebsiteDataStore;
class URLSchemeHandler;
class WebView;
class WebViewEventOverrides;

/// What a web view made through `makeWebView` answers in place of the
/// engine's own view, as a view class of the runtime would override it;
/// none keeps the engine's answer.
struct WebViewBehavior {
  /// Whether a click that activates the window also reaches the page.
  std::optional<bool> acceptsFirstMouse;
  /// Whether the view can become its window's first responder.
  std::optional<bool> acceptsFirstResponder;
  /// The runtime's view class: its event overrides (WebViewEventOverrides.hpp),
  /// kept by the view for its life; null: none.
  std::shared_ptr<WebViewEventOverrides> eventOverrides;
};

/// What a web view is made with. A web view keeps its own copy (`copy()`),
/// so later changes of this configuration's own values do not reach views
/// already made; the objects it refers to are shared by reference with
/// every copy: the preferences, the user content controller, the process
/// pool, the website data store and the URL-scheme handlers. The webpage
/// preferences, the media types, the application name and the scheme
/// table itself are copied.
///
/// Property by key: "processPool" (the pool as a runtime-object value; null
/// or the null object: the engine's default pool; anything but a process
/// pool raises `NSInvalidArgumentException`, a `platform::Exception`).
///
/// URL schemes: a scheme is compared without regard to letter case. The
/// engine loads "http", "https", "file", "data", "about", "blob", "ws",
/// "wss" and "javascript" itself (`handlesURLScheme`). Registering a
/// handler for one of those, for a scheme that already has one, for a text
/// that is no URL scheme, or a null handler raises `WebKitError`
/// ("NSInvalidArgumentException") and changes nothing. Handlers are held
/// strongly for the configuration's life.
///
/// Values are read and written on the main thread.
class WebViewConfiguration : public WebKitObject {
 public:
  /// With new preferences of the engine (`preferences`) and an empty user
  /// content controller.
  WebViewConfiguration(std::shared_ptr<RuntimeClass> type, std::shared_ptr<WebPreferences> preferences);

  /// A new configuration of the installed engine.
  static std::shared_ptr<WebViewConfiguration> make();

  /// A configuration with this one's values (see above).
  virtual std::shared_ptr<WebViewConfiguration> copy() const = 0;

  std::shared_ptr<WebPreferences> preferences() const;
  /// The user scripts and script-message handlers of its web views' pages.
  std::shared_ptr<UserContentController> userContentController() const;
  /// Replaces the user content controller (for the web views made with this
  /// configuration from now on); null is ignored.
  void setUserContentController(std::shared_ptr<UserContentController> controller);

  /// The pool of web-content processes; null: the engine's default pool.
  std::shared_ptr<ProcessPool> processPool() const;
  void setProcessPool(std::shared_ptr<ProcessPool> pool);

  /// The store of cookies, caches and site data its pages use; the
  /// installed engine's default store until one is set. Setting null
  /// raises `WebKitError` ("NSInvalidArgumentException").
  std::shared_ptr<WebsiteDataStore> websiteDataStore() const;
  void setWebsiteDataStore(std::shared_ptr<WebsiteDataStore> store);

  WebpagePreferences defaultWebpagePreferences() const;
  void setDefaultWebpagePreferences(WebpagePreferences preferences);

  /// Media that starts playing only after a user action (all at first).
  AudiovisualMediaTypes mediaTypesRequiringUserActionForPlayback() const;
  void setMediaTypesRequiringUserActionForPlayback(AudiovisualMediaTypes types);

  /// What the engine appends to its own user agent (none at first).
  std::optional<std::string> applicationNameForUserAgent() const;
  void setApplicationNameForUserAgent(std::optional<std::string> name);

  /// Whether the engine loads URLs of `scheme` itself.
  static bool handlesURLScheme(std::string_view scheme);
  void setURLSchemeHandler(std::shared_ptr<URLSchemeHandler> handler, std::string_view scheme);
  /// The handler registered for `scheme`, or null.
  std::shared_ptr<URLSchemeHandler> urlSchemeHandlerForURLScheme(std::string_view scheme) const;
  /// The schemes that have a handler, in lower case.
  std::vector<std::string> urlSchemes() const;

 protected:
  /// Gives `target` this configuration's values (see the top of the class);
  /// for a subclass's `copy()`.
  void copyValuesTo(WebViewConfiguration& target) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

/// The engine's classes and exported functions by name.
class WebKitRuntime {
 public:
  virtual ~WebKitRuntime() = default;

  /// The installed engine (a headless one by default).
  static std::shared_ptr<WebKitRuntime> shared();
  /// Installs `engine`; null restores a new headless one.
  static void install(std::shared_ptr<WebKitRuntime> engine);

  /// The class named `name`, or null.
  virtual std::shared_ptr<WebKitClass> classNamed(std::string_view name) const = 0;
  /// The exported function named `name`, or null.
  virtual WebKitFunction functionNamed(std::string_view name) const = 0;

  /// A new configuration with new preferences.
  virtual std::shared_ptr<WebViewConfiguration> makeWebViewConfiguration() = 0;
  /// A new web view of the engine showing nothing yet, made with
  /// `configuration` itself (not a copy, so the engine's check that a view
  /// made for a window-open request uses the configuration it was given
  /// holds), answering as `behavior` says.
  virtual std::shared_ptr<WebView> makeWebView(CGRect frame, std::shared_ptr<WebViewConfiguration> configuration,
                                               const WebViewBehavior& behavior) = 0;
  /// A new process pool with the engine's default settings.
  virtual std::shared_ptr<ProcessPool> makeProcessPool() = 0;

  // Website data stores (see WebsiteDataStore.hpp).
  virtual std::shared_ptr<WebsiteDataStore> defaultDataStore() = 0;
  virtual std::shared_ptr<WebsiteDataStore> nonPersistentDataStore() = 0;
  virtual std::shared_ptr<WebsiteDataStore> dataStoreForIdentifier(const UUID& identifier) = 0;
  virtual std::set<std::string, std::less<>> allWebsiteDataTypes() const = 0;
};

}  // namespace platform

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

#include <memory>
#include <string_view>

#include "Platform/Frameworks/FrameworkBundle.hpp"
#include "Platform/Objects/KeyValueObject.hpp"

namespace platform {

class WebPreferences;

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

class WebPreferences : public WebKitObject {
 public:
  using WebKitObject::WebKitObject;
};

class UserContentController;

class WebViewConfiguration : public WebKitObject {
 public:
  using WebKitObject::WebKitObject;
  virtual std::shared_ptr<WebPreferences> preferences() const = 0;
  /// The user scripts and script-message handlers of its web views' pages.
  virtual std::shared_ptr<UserContentController> userContentController() const = 0;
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
};

}  // namespace platform

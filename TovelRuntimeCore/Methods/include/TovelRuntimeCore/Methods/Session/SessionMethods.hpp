#pragma once
// The "session." family of native methods: the cookies, caches, proxies and
// site data of a session partition's website data store.
//
// Every method runs on the main actor and ignores the calling window: its
// store is the one the call's "partition", "path", "cache" and
// "proxyConfig" name (WebView/WebViewWebsiteDataStore.hpp), so a call that
// names neither partition nor path works on the default store even when a
// page in a partition makes it. A method that only acts answers
// {"success": true}.

#include <string>
#include <string_view>
#include <utility>

#include <boost/json/fwd.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"

namespace tovel {

/// Registers the "session." methods.
void registerSessionMethods(NativeMethodRegistry& registry);
// The groups it registers.
/// "session.setProxy".
void registerSessionProxyMethod(NativeMethodRegistry& registry);
/// "session.cookies.get", "set", "remove" and "flushStore".
void registerSessionCookieMethods(NativeMethodRegistry& registry);
/// "session.cookies.startObserving" and "stopObserving".
void registerSessionCookieObservationMethods(NativeMethodRegistry& registry);
/// "session.clearCache", "getCacheSize", "clearAuthCache",
/// "clearStorageData" and "flushStorageData".
void registerSessionStorageMethods(NativeMethodRegistry& registry);

/// The base of every "session." method: its one field is its wire name, and
/// `execute` moves to the main actor before it runs the method's `perform`.
class SessionMethod : public NativeMethod {
 public:
  explicit SessionMethod(std::string methodName) : methodName(std::move(methodName)) {}

  std::string_view name() const final { return methodName; }
  platform::Async<boost::json::value> execute(const boost::json::object* params, platform::Window* window) final;

  std::string methodName;

 protected:
  /// The method's work, on the main actor; `params` is absent when the
  /// caller sent none and stays valid until the result is returned.
  virtual platform::Async<boost::json::value> perform(const boost::json::object* params) = 0;
};

/// {"success": true}.
boost::json::value sessionSuccess();

}  // namespace tovel

/*
 * Runs each session method on the main actor and registers all groups of them. A concrete method
 * supplies only perform: execute hops, calls it with the request's parameters and passes its
 * result on. Methods with nothing to report return sessionSuccess, so they share one answer shape.
 */
#include "TovelRuntimeCore/Methods/Session/SessionMethods.hpp"

#include <memory>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "Platform/Concurrency/MainActor.hpp"
#include "TovelRuntimeCore/WebView/WebViewWebsiteDataStore.hpp"

namespace tovel {

namespace {

/// Resolves the store as every session method does, then always sets its
/// proxies: those "proxyConfig" describes, or none (a direct connection).
class SessionSetProxyMethod final : public SessionMethod {
 public:
  using SessionMethod::SessionMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params) override {
    SessionStoreSelection selection = SessionWebsiteDataStoreManager::selection(params);
    // Must be set before resolve, which takes the selection as it stands.
    selection.appliesProxy = true;
    SessionWebsiteDataStoreManager::shared().resolve(selection);
    co_return sessionSuccess();
  }
};

}  // namespace

platform::Async<boost::json::value> SessionMethod::execute(const boost::json::object* params, platform::Window*) {
  // The hop comes before perform is called, so overrides can reach the shared store manager
  // without hopping themselves.
  co_await platform::MainActor::hop();
  auto work = perform(params);
  boost::json::value result = co_await std::move(work);
  co_return result;
}

boost::json::value sessionSuccess() { return boost::json::object{{"success", true}}; }

void registerSessionProxyMethod(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<SessionSetProxyMethod>("session.setProxy"));
}

void registerSessionMethods(NativeMethodRegistry& registry) {
  registerSessionCookieMethods(registry);
  registerSessionCookieObservationMethods(registry);
  registerSessionStorageMethods(registry);
  registerSessionProxyMethod(registry);
}

}  // namespace tovel

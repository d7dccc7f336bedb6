#pragma once
// What the session methods' tests share: a sandbox that stands for a new
// process (its own user defaults, a fresh headless engine, no stores handed
// out, no observations), and calls of the "session." methods as the backend
// makes them.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "Platform/WebKit/HeadlessWebsiteDataStore.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Session/SessionCookieObserver.hpp"
#include "TovelRuntimeCore/Methods/Session/SessionMethods.hpp"
#include "TovelRuntimeCore/WebView/WebViewWebsiteDataStore.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace tovel::testing {

/// Runs a "session." method through a registry of the family, on the main
/// actor, with the parameters of the JSON text `params` (none: no
/// parameters).
inline boost::json::value callSessionMethod(const std::string& method,
                                            const std::optional<std::string>& params = std::nullopt) {
  NativeMethodRegistry registry;
  registerSessionMethods(registry);
  std::optional<boost::json::object> parsed;
  if (params) parsed = boost::json::parse(*params).as_object();
  return platform::testing::runOnMainActor([&registry, method, parsed]() -> platform::Async<boost::json::value> {
    auto running = registry.execute(method, parsed ? &*parsed : nullptr, nullptr);
    co_return co_await std::move(running);
  });
}

/// The description of the `NativeMethodError` the call fails with, or "".
inline std::string sessionMethodFailure(const std::string& method, const std::optional<std::string>& params) {
  try {
    callSessionMethod(method, params);
  } catch (const NativeMethodError& error) {
    return error.localizedDescription();
  }
  return "";
}

class SessionSandbox {
 public:
  SessionSandbox() {
    environment.setDesktopFolders(root.path());
    platform::UserDefaults::resetStandardUserDefaults();
    platform::WebKitRuntime::install(engine);
    reset();
  }
  ~SessionSandbox() {
    reset();
    platform::testing::drainMainActor(2);
    platform::WebKitRuntime::install(nullptr);
    platform::UserDefaults::resetStandardUserDefaults();
  }
  SessionSandbox(const SessionSandbox&) = delete;
  SessionSandbox& operator=(const SessionSandbox&) = delete;

  /// The headless store a call with these store parameters works on.
  std::shared_ptr<platform::HeadlessWebsiteDataStore> store(const std::string& params = "{}") {
    const auto parsed = boost::json::parse(params).as_object();
    return std::dynamic_pointer_cast<platform::HeadlessWebsiteDataStore>(
        SessionWebsiteDataStoreManager::shared().websiteDataStore(&parsed));
  }

  platform::testing::TemporaryDirectory root;
  platform::testing::ScopedEnvironment environment;
  std::shared_ptr<platform::HeadlessWebKit> engine = std::make_shared<platform::HeadlessWebKit>();

 private:
  static void reset() {
    auto& manager = SessionWebsiteDataStoreManager::shared();
    std::vector<std::string> observing;
    for (const auto& entry : manager.observers) observing.push_back(entry.first);
    for (const auto& id : observing) stopObservingCookies(id);
    manager.resetForTesting();
  }
};

}  // namespace tovel::testing

/*
 * Connects the stdio backend client to the native side: page messages go to the web view bridge,
 * native method calls to the method registry, and the calls that SafeStorageBackendRouter handles
 * to that router through the worker path. installBackendRoutes has to run before the client can
 * use these routes; once it has succeeded, further calls do nothing.
 */
#include "TovelRuntimeCore/Methods/BackendRoutes.hpp"

#include <mutex>
#include <utility>

#include <boost/json/value.hpp>

#include "TovelRuntimeCore/Backend/TovelStdioClient.hpp"
#include "TovelRuntimeCore/Backend/TovelStdioClientSink.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/IPC/TovelIPCWebViewBridge.hpp"
#include "TovelRuntimeCore/Methods/SafeStorage/SafeStorageBackendRouter.hpp"

namespace tovel {

namespace {

class BackendRoutes final : public TovelStdioClientSink {
 public:
  platform::Async<void> deliverPageMessage(std::string message) override {
    return TovelIPCWebViewBridge::shared().handleBackendMessageData(std::move(message));
  }

  platform::Async<boost::json::value> callNativeMethod(const std::string& name,
                                                       const boost::json::object* params) override {
    return NativeMethodRegistry::shared().execute(name, params, nullptr);
  }

  bool runsOnWorker(std::string_view name) const override { return SafeStorageBackendRouter::handles(name); }

  platform::Async<std::string> callOnWorker(std::string name, std::optional<std::string> paramsData) override {
    return SafeStorageBackendRouter::execute(std::move(name), std::move(paramsData));
  }
};

}  // namespace

void installBackendRoutes() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The client is given a raw pointer, so the object is static and outlives this lambda.
    static BackendRoutes routes;
    TovelStdioClient::installSink(&routes);
  });
}

}  // namespace tovel

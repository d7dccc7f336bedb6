#pragma once
// Native methods and page deliveries of the process's registry and bridge,
// replaced for one test: a method made from a closure (`ScopedNativeMethod`)
// and a record of what the backend sends to pages (`BridgeCapture`).

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "Backend/BackendTestSupport.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/IPC/TovelIPCWebViewBridge.hpp"

namespace tovel::testing {

/// Records what reaches the web-view bridge; installed for one test.
class BridgeCapture {
 public:
  BridgeCapture() {
    auto state = state_;
    TovelIPCWebViewBridge::shared().setBackendMessageRouter(
        [state](const std::string& message) -> platform::Async<void> {
          std::function<platform::Async<void>(const std::string&)> before;
          {
            std::lock_guard lock(state->mutex);
            state->started.push_back(message);
            before = state->beforeDelivery;
          }
          if (before) co_await before(message);
          std::lock_guard lock(state->mutex);
          state->delivered.push_back(message);
        });
  }
  ~BridgeCapture() { TovelIPCWebViewBridge::shared().setBackendMessageRouter({}); }

  /// Runs inside each delivery before it counts as delivered (on the main actor).
  void setBeforeDelivery(std::function<platform::Async<void>(const std::string&)> body) {
    std::lock_guard lock(state_->mutex);
    state_->beforeDelivery = std::move(body);
  }
  std::vector<std::string> started() const {
    std::lock_guard lock(state_->mutex);
    return state_->started;
  }
  std::vector<std::string> delivered() const {
    std::lock_guard lock(state_->mutex);
    return state_->delivered;
  }
  std::vector<std::string> waitForDelivered(std::size_t count) {
    runMainUntil([&] { return delivered().size() >= count; });
    return delivered();
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<std::string> started;
    std::vector<std::string> delivered;
    std::function<platform::Async<void>(const std::string&)> beforeDelivery;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

/// A native method made from a closure; registered for one test.
class ScopedNativeMethod {
 public:
  using Body = std::function<platform::Async<boost::json::value>(const boost::json::object* params)>;

  // The process's registry belongs to the main actor: it is built there
  // (with the shared observers) and changed there only.
  ScopedNativeMethod(std::string name, Body body) : name_(name) {
    auto method = std::make_shared<Method>(std::move(name), std::move(body));
    runOnMainActor([method]() -> platform::Async<void> {
      NativeMethodRegistry::shared().registerMethod(method);
      co_return;
    });
  }
  ~ScopedNativeMethod() {
    runOnMainActor([name = name_]() -> platform::Async<void> {
      NativeMethodRegistry::shared().methods.erase(name);
      co_return;
    });
  }

 private:
  struct Method final : NativeMethod {
    Method(std::string methodName, Body methodBody) : name_(std::move(methodName)), body_(std::move(methodBody)) {}
    std::string_view name() const override { return name_; }
    platform::Async<boost::json::value> execute(const boost::json::object* params, platform::Window*) override {
      platform::MainActor::assertIsolated();
      co_return co_await body_(params);
    }
    std::string name_;
    Body body_;
  };
  std::string name_;
};

/// What the test backend (fixtures/backend.js) reported for its native call
/// `id`, as the page bridge delivered it: the call's "result" or "error".
inline boost::json::object backendNativeAnswer(const BridgeCapture& bridge, const std::string& id) {
  boost::json::object answer;
  runMainUntil([&] {
    for (const auto& message : bridge.delivered()) {
      auto object = parseJSON(message).as_object();
      if (object.at("method") == "test:nativeAnswer" && object.at("params").at("id") == id.c_str()) {
        answer = object.at("params").as_object();
        return true;
      }
    }
    return false;
  });
  return answer;
}

}  // namespace tovel::testing

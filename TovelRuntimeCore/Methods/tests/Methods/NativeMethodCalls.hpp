#pragma once
// Calling native methods from tests: a method's answer, run on the main
// actor, or the text of its failure after "error: ", and tables of calls
// with the answers they must give.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethods.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace platform {
class Window;
}

namespace tovel::testing {

/// The answer of `registry`'s `method` to `params` (no object: none) from
/// `window`, or the text of its failure prefixed with "error: ".
inline boost::json::value callNativeMethod(NativeMethodRegistry& registry, const std::string& method,
                                           const boost::json::value& params, platform::Window* window = nullptr) {
  try {
    return platform::testing::runOnMainActor([&]() -> platform::Async<boost::json::value> {
      const boost::json::object* object = params.is_object() ? &params.as_object() : nullptr;
      auto running = registry.execute(method, object, window);
      boost::json::value result = co_await std::move(running);
      co_return result;
    });
  } catch (const NativeMethodError& error) {
    return boost::json::value("error: " + error.localizedDescription());
  }
}

/// The same with the parameters as JSON text ("null" for none).
inline boost::json::value callNativeMethodJSON(NativeMethodRegistry& registry, const std::string& method,
                                               std::string_view params, platform::Window* window = nullptr) {
  return callNativeMethod(registry, method, boost::json::parse(params), window);
}

/// A call and its answer, both JSON text; a failure's answer is "error: "
/// and its text.
struct NativeMethodStep {
  std::string method;
  std::string params;    // "null" for none
  std::string expected;
};

inline void runNativeMethodSteps(NativeMethodRegistry& registry, const std::vector<NativeMethodStep>& steps) {
  for (const auto& step : steps) {
    const boost::json::value expected = step.expected.starts_with("error: ") ? boost::json::value(step.expected)
                                                                            : boost::json::parse(step.expected);
    EXPECT_EQ(callNativeMethodJSON(registry, step.method, step.params), expected) << step.method << " " << step.params;
  }
}

/// One registry with the app methods for the whole test program.
inline NativeMethodRegistry& appMethodRegistry() {
  static NativeMethodRegistry* registry = [] {
    auto* made = new NativeMethodRegistry;
    registerAppMethods(*made);
    return made;
  }();
  return *registry;
}

}  // namespace tovel::testing

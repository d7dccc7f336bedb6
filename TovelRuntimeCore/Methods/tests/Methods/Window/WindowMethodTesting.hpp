#pragma once
// What the window methods' tests share besides the window manager's sandbox
// (Windows/WindowTestSandbox.hpp): running a "window." method as the backend
// calls it, and tables of calls with the replies or errors they must give.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "Windows/WindowTestSandbox.hpp"

namespace tovel::testing {

/// Runs a "window." method through a registry of the window family, on the
/// main actor, with the parameters of the JSON text `params` (none: no
/// parameters), as the backend calls it.
inline boost::json::value callWindowMethod(const std::string& method,
                                           const std::optional<std::string>& params = std::nullopt) {
  NativeMethodRegistry registry;
  registerWindowMethods(registry);
  std::optional<boost::json::object> parsed;
  if (params) parsed = boost::json::parse(*params).as_object();
  return platform::testing::runOnMainActor([&registry, method, parsed]() -> platform::Async<boost::json::value> {
    auto running = registry.execute(method, parsed ? &*parsed : nullptr, nullptr);
    co_return co_await std::move(running);
  });
}

/// The description of the `NativeMethodError` the call fails with, or "".
inline std::string windowMethodFailure(const std::string& method,
                                       const std::optional<std::string>& params = std::nullopt) {
  try {
    callWindowMethod(method, params);
  } catch (const NativeMethodError& error) {
    return error.localizedDescription();
  }
  return "";
}

/// One row of a window-method table: the method, its parameters (JSON text;
/// none: no parameters), and what it must answer: the reply as JSON text,
/// or, when `error` is not empty, the description of the `NativeMethodError`.
struct WindowMethodCase {
  std::string method;
  std::optional<std::string> params;
  std::string reply = {};
  std::string error = {};
};

/// Runs every case in order and reports each mismatch with its method and
/// parameters.
inline void expectWindowMethodCases(const std::vector<WindowMethodCase>& cases) {
  for (const auto& row : cases) {
    SCOPED_TRACE(row.method + " " + row.params.value_or("(no parameters)"));
    if (!row.error.empty()) {
      EXPECT_EQ(windowMethodFailure(row.method, row.params), row.error);
      continue;
    }
    try {
      EXPECT_EQ(callWindowMethod(row.method, row.params), boost::json::parse(row.reply));
    } catch (const NativeMethodError& error) {
      ADD_FAILURE() << "failed with " << error.localizedDescription();
    }
  }
}

}  // namespace tovel::testing

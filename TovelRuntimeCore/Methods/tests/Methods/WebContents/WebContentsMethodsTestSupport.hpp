#pragma once
// What the web-contents and UI-testing method tests share: a registry of
// both families, calls through it on the main actor (as the backend or as a
// page of a given window calls), a table runner, and the headless page of a
// window, whose recorded evaluations the tests answer.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "Platform/WebKit/HeadlessWebView.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/UiTesting/UiTestingMethods.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethods.hpp"
#include "TovelRuntimeCore/Windows/WebViewWindow.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace tovel::testing {

/// The parameters of the JSON text `params`; none for none.
inline std::optional<boost::json::object> methodParams(const std::optional<std::string>& params) {
  if (!params) return std::nullopt;
  return boost::json::parse(*params).as_object();
}

/// Runs `method` of the "webContents." or "uiTesting." family on the main
/// actor with `params`, called from a page of `window` (null: the backend).
inline boost::json::value callWebContentsMethod(const std::string& method,
                                                const std::optional<std::string>& params = std::nullopt,
                                                platform::Window* window = nullptr) {
  const auto parsed = methodParams(params);
  return platform::testing::runOnMainActor([method, parsed, window]() -> platform::Async<boost::json::value> {
    NativeMethodRegistry registry;
    registerWebContentsMethods(registry);
    registerUiTestingMethods(registry);
    auto running = registry.execute(method, parsed ? &*parsed : nullptr, window);
    co_return co_await std::move(running);
  });
}

/// The description of the failure of the call ("" when it succeeds).
inline std::string webContentsFailure(const std::string& method, const std::optional<std::string>& params = std::nullopt,
                                      platform::Window* window = nullptr) {
  try {
    callWebContentsMethod(method, params, window);
  } catch (const NativeMethodError& error) {
    return error.localizedDescription();
  }
  return "";
}

/// One row: the method, its parameters (JSON text; none: no parameters) and
/// the reply (JSON text) or, when `error` is not empty, the failure's
/// description.
struct WebContentsCase {
  std::string method;
  std::optional<std::string> params;
  std::string reply = {};
  std::string error = {};
};

inline void expectWebContentsCases(const std::vector<WebContentsCase>& cases, platform::Window* window = nullptr) {
  for (const auto& row : cases) {
    SCOPED_TRACE(row.method + " " + row.params.value_or("(no parameters)"));
    if (!row.error.empty()) {
      EXPECT_EQ(webContentsFailure(row.method, row.params, window), row.error);
      continue;
    }
    try {
      EXPECT_EQ(callWebContentsMethod(row.method, row.params, window), boost::json::parse(row.reply));
    } catch (const NativeMethodError& error) {
      ADD_FAILURE() << "failed with " << error.localizedDescription();
    }
  }
}

/// The headless view of a web-view window.
inline std::shared_ptr<platform::HeadlessWebView> headlessView(const WebViewWindow& window) {
  return std::dynamic_pointer_cast<platform::HeadlessWebView>(window.webView());
}

}  // namespace tovel::testing

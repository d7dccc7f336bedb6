#pragma once
// What the window manager's tests share: desktop folders in a temporary
// directory (frame autosaves land there), the development flavor, one fresh
// headless screen, a recording log, and a manager emptied before and after.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "Platform/Events/HeadlessScreens.hpp"
#include "Platform/Events/Screen.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "TovelRuntimeCore/Backend/NodeBackendServiceSettings.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "WebView/WebViewTestSandbox.hpp"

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

class WindowTestSandbox {
 public:
  WindowTestSandbox() {
    environment.setDesktopFolders(root.path());
    // Saved window frames live in the standard defaults: each sandbox starts
    // with the empty store of its own folder.
    platform::UserDefaults::resetStandardUserDefaults();
    // Web views of the main application read the backend's service
    // settings; these windows get none.
    NodeBackendServiceSettings::install(NodeBackendServiceSettings());
    platform::ScreenConfiguration::install(screens);
    DynamicWindowManager::resetForTesting();
  }
  ~WindowTestSandbox() {
    DynamicWindowManager::resetForTesting();
    platform::ScreenConfiguration::install(nullptr);
    NodeBackendServiceSettings::install(std::nullopt);
    platform::UserDefaults::resetStandardUserDefaults();
  }
  WindowTestSandbox(const WindowTestSandbox&) = delete;
  WindowTestSandbox& operator=(const WindowTestSandbox&) = delete;

  /// A registered window built the way the backend's windows are.
  std::shared_ptr<DynamicWindow> addWindow(const std::string& id,
                                           platform::WindowStyleMask style = platform::WindowStyleMask::titled |
                                                                             platform::WindowStyleMask::closable |
                                                                             platform::WindowStyleMask::miniaturizable |
                                                                             platform::WindowStyleMask::resizable,
                                           platform::CGRect frame = platform::CGRect(100, 100, 640, 480)) {
    DynamicWindowConfiguration configuration;
    configuration.id = id;
    configuration.frame = frame;
    configuration.title = id;
    configuration.styleMask = style;
    auto window = DynamicWindow::make(configuration);
    DynamicWindowManager::shared().windows[id] = window;
    return window;
  }

  platform::testing::TemporaryDirectory root;
  platform::testing::ScopedEnvironment environment;
  ScopedDevelopmentApp app;
  pelmora::testing::LogCapture logs;
  std::shared_ptr<platform::HeadlessScreenConfiguration> screens =
      std::make_shared<platform::HeadlessScreenConfiguration>();
};

}  // namespace tovel::testing

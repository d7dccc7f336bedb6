#pragma once
// What the window manager's tests share: desktop folders in a temporary
// directory (frame autosaves land there), the development flavor, one fresh
// headless screen, a recording log, and a manager emptied before and after.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Events/HeadlessScreens.hpp"
#include "Platform/Events/Screen.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "TovelRuntimeCore/Backend/NodeBackendServiceSettings.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "WebView/WebViewTestSandbox.hpp"

namespace tovel::testing {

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

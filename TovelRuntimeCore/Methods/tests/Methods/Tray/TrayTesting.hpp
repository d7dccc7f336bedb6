#pragma once
// What the tray tests share: one 1000 by 800 point screen, private user
// defaults, no store identity, a manual clock for the click logic, the
// tray methods in a registry of their own, and the backend's input read
// back as the events the trays sent.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Backend/BackendTestSupport.hpp"
#include "../NativeMethodCalls.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Events/HeadlessEventQueue.hpp"
#include "Platform/Events/HeadlessScreens.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Menus/MenuTracking.hpp"
#include "Platform/Windowing/StatusBar.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/AppHost/HostStoreMenu.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Backend/TovelStdioClient.hpp"
#include "TovelRuntimeCore/Methods/Tray/TrayManager.hpp"
#include "TovelRuntimeCore/Methods/Tray/TrayMethods.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "../EarlierEventsSent.hpp"

namespace tovel::testing {

/// The registry of the tray methods, for the whole test program.
inline NativeMethodRegistry& trayMethodRegistry() {
  static NativeMethodRegistry* registry = [] {
    auto* made = new NativeMethodRegistry;
    registerTrayMethods(*made);
    return made;
  }();
  return *registry;
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment.setDesktopFolders(folder.path());
    platform::UserDefaults::resetStandardUserDefaults();
    screens->setScreens({std::make_shared<platform::Screen>(platform::CGRect(0, 0, 1000, 800))});
    platform::ScreenConfiguration::install(screens);
    platform::EventQueue::install(queue);
    HostStoreMenu::installStoreIdentity(std::nullopt);
    TrayManager::shared().clock = [this] { return now; };
  }
  void TearDown() override {
    onMain([]() -> platform::Async<void> {
      auto& manager = TrayManager::shared();
      while (!manager.trayItems.empty()) manager.destroyTray(manager.trayItems.begin()->first);
      // Each observer watches the user defaults of its test: the next test
      // has defaults of its own.
      manager.positionObservers.clear();
      co_return;
    });
    for (const auto& session : platform::MenuTrackingSession::active()) session->dismiss();
    platform::MenuTrackingScript::clear();
    if (connected) onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
    TrayManager::shared().clock = [] { return 0.0; };
    HostStoreMenu::resetStoreIdentity();
    platform::EventQueue::install(nullptr);
    platform::ScreenConfiguration::install(nullptr);
    platform::StatusBar::system()->layoutItems();
    platform::UserDefaults::resetStandardUserDefaults();
  }

  /// Connects the backend client to `backend`'s pipe.
  void connect() {
    onMain([handle = backend.stdinHandle()]() -> platform::Async<void> {
      co_await TovelIPC::nodeStdio()->connect(handle);
    });
    connected = true;
  }

  boost::json::value call(const std::string& method, const std::string& params) {
    return callNativeMethodJSON(trayMethodRegistry(), method, params);
  }

  /// The same call started in a main-actor task of its own (for calls that
  /// wait for a menu to close); its failure's text after "error: ".
  static platform::Task<boost::json::value> callLater(std::string method, std::string params) {
    return platform::Task<boost::json::value>(
        [method = std::move(method), params = std::move(params)]() -> platform::Async<boost::json::value> {
          const boost::json::value parsed = boost::json::parse(params);
          std::optional<std::string> failure;
          boost::json::value result;
          try {
            auto running = trayMethodRegistry().execute(method, parsed.is_object() ? &parsed.as_object() : nullptr, nullptr);
            result = co_await std::move(running);
          } catch (const NativeMethodError& error) {
            failure = "error: " + error.localizedDescription();
          }
          if (failure) co_return boost::json::value(*failure);
          co_return result;
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  }

  std::shared_ptr<TrayManager::TrayItem> tray(const std::string& id) {
    const auto found = TrayManager::shared().trayItems.find(id);
    return found == TrayManager::shared().trayItems.end() ? nullptr : found->second;
  }

  /// The next `count` messages the backend received: each {"method", "params"}.
  std::vector<boost::json::object> received(std::size_t count) {
    const auto lines = backend.sink.waitForLines(seen + count);
    std::vector<boost::json::object> messages;
    for (std::size_t index = seen; index < lines.size() && messages.size() < count; ++index) {
      messages.push_back(boost::json::parse(lines[index]).as_object());
    }
    seen += messages.size();
    return messages;
  }
  /// The event names of the next `count` "notify:tray:event" messages.
  std::vector<std::string> eventNames(std::size_t count) {
    std::vector<std::string> names;
    for (const auto& message : received(count)) {
      const auto& params = message.at("params").as_object();
      names.emplace_back(message.at("method").as_string() == "notify:tray:event" ? params.at("eventName").as_string()
                                                                                 : message.at("method").as_string());
    }
    return names;
  }
  /// Whether nothing else was sent: a "mouse-move" sent now comes next.
  bool nothingMore(const std::string& id) {
    onMain([this, id]() -> platform::Async<void> {
      tray(id)->mouseMoved(platform::Event{});
      co_return;
    });
    const auto next = eventNames(1);
    return next == std::vector<std::string>{"mouse-move"};
  }

  // Earlier tests' events go to their own backends first.
  EarlierEventsSent earlierEvents;
  platform::testing::TemporaryDirectory folder;
  platform::testing::ScopedEnvironment environment;
  std::shared_ptr<platform::HeadlessScreenConfiguration> screens =
      std::make_shared<platform::HeadlessScreenConfiguration>();
  std::shared_ptr<platform::HeadlessEventQueue> queue = std::make_shared<platform::HeadlessEventQueue>();
  double now = 1000;
  PipeBackend backend;
  bool connected = false;
  std::size_t seen = 0;
};

}  // namespace tovel::testing

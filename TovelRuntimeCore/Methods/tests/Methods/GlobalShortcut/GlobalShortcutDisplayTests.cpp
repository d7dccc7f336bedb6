#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <boost/json.hpp>

#include "Platform/HotKeys/HotKeys.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Backend/TovelStdioClient.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/GlobalShortcut/GlobalShortcutManager.hpp"
#include "TovelRuntimeCore/Methods/GlobalShortcut/GlobalShortcutMethods.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "../EarlierEventsSent.hpp"
#include "TovelTesting/PrivateXServer.hpp"
#include "Backend/BackendTestSupport.hpp"

// Xlib last: its macros clash with names of ours.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;

// A shortcut registered through the methods fires when the user presses it on
// a private X server, and the backend hears of it.
TEST(GlobalShortcutDisplayTest, APressOnTheDisplayReachesTheBackend) {
  // Earlier tests' events go to their own backends first.
  testing::EarlierEventsSent earlierEvents;
  pelmora::testing::LogCapture logs;
  platform::testing::PrivateXServer server;
  platform::HotKeys::install(platform::makeX11HotKeys(server.name()));
  testing::PipeBackend backend;
  NativeMethodRegistry registry;
  registerGlobalShortcutMethods(registry);
  const json::value answer = testing::onMain([&]() -> platform::Async<json::value> {
    GlobalShortcutManager::resetForTesting();
    co_await TovelIPC::nodeStdio()->connect(backend.stdinHandle());
    const json::object params{{"accelerator", "CommandOrControl+Alt+Num5"}};
    auto registering = registry.execute("globalShortcut.register", &params, nullptr);
    co_return co_await std::move(registering);
  });
  EXPECT_EQ(answer, json::parse(R"({"success":true})"));

  // The user: Ctrl+Alt and keypad 5, with Num Lock on.
  Display* user = XOpenDisplay(server.name().c_str());
  ASSERT_NE(user, nullptr);
  auto key = [user](KeySym symbol, bool down) {
    XTestFakeKeyEvent(user, XKeysymToKeycode(user, symbol), down ? True : False, 0);
  };
  key(XK_Num_Lock, true);
  key(XK_Num_Lock, false);
  key(XK_Control_L, true);
  key(XK_Alt_L, true);
  key(XK_KP_5, true);
  key(XK_KP_5, false);
  key(XK_Alt_L, false);
  key(XK_Control_L, false);
  XSync(user, False);
  XCloseDisplay(user);

  const auto lines = backend.sink.waitForLines(1);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(testing::parseJSON(lines[0]),
            json::parse(R"({"method":"notify:globalShortcut:triggered","params":{"accelerator":"CommandOrControl+Alt+Num5"}})"));

  testing::onMain([]() -> platform::Async<void> {
    GlobalShortcutManager::resetForTesting();
    co_await TovelIPC::disconnect();
  });
  platform::HotKeys::install(nullptr);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel

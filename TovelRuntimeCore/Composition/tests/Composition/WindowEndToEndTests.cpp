// A real node backend drives the window methods over its native calls:
// create, load, show, the close handshake through the close button, replacing
// a window by its identifier, and creation without a screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Backend/BackendTestSupport.hpp"
#include "Platform/Windowing/HeadlessWindowDriver.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "Windows/WindowTestSandbox.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using testing::onMain;

/// The node backend of fixtures/window-backend.js on the runtime's one
/// backend connection.
class WindowBackend {
 public:
  WindowBackend() : node_(TovelIPC::nodeStdio(), "Windows/fixtures/window-backend.js") {}
  ~WindowBackend() {
    onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
  }
  WindowBackend(const WindowBackend&) = delete;
  WindowBackend& operator=(const WindowBackend&) = delete;

  /// The backend calls `name` with `params` under the request id `id` (as
  /// text, which is how answers carry it).
  void call(int id, const std::string& name, const json::object& params) {
    const std::string text = json::serialize(json::object{{"id", std::to_string(id)}, {"name", name}, {"params", params}});
    onMain([text]() -> platform::Async<void> { co_await TovelIPC::nodeStdio()->sendEventData("test:call", text); });
  }

  json::array received() {
    const std::string text = onMain([]() -> platform::Async<std::string> {
      co_return co_await TovelIPC::nodeStdio()->send<std::string>("test:received");
    });
    return json::parse(text).as_array();
  }

  /// The answer to the backend's call `id`, once it came (20 s at most).
  std::optional<json::object> answer(int id) {
    std::optional<json::object> found;
    waitUntil([&] {
      for (const auto& entry : received()) {
        const auto* answer = entry.as_object().if_contains("answer");
        if (answer != nullptr && answer->as_object().at("id") == json::value(std::to_string(id))) found = answer->as_object();
      }
      return found.has_value();
    });
    return found;
  }

  /// The window events the backend got, as "name windowId", once `until`
  /// holds for them (20 s at most).
  template <class Until>
  std::vector<std::string> windowEvents(Until until) {
    std::vector<std::string> events;
    waitUntil([&] {
      events.clear();
      for (const auto& entry : received()) {
        const auto& object = entry.as_object();
        const auto* method = object.if_contains("method");
        if (method == nullptr || !method->as_string().starts_with("window:event:")) continue;
        std::string line(method->as_string().subview(13));
        if (const auto* params = object.if_contains("params")) {
          line += " " + std::string(params->as_object().at("windowId").as_string());
        }
        events.push_back(std::move(line));
      }
      return until(events);
    });
    return events;
  }

 private:
  template <class Condition>
  static void waitUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
      platform::MainRunLoop::runUntil([] { return false; }, std::chrono::milliseconds(10));
    }
  }

  testing::NodeBackend node_;
};

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(WindowEndToEnd, TheBackendCreatesLoadsShowsReplacesAndClosesItsWindows) {
  testing::WindowTestSandbox sandbox;
  WindowBackend backend;
  auto& manager = DynamicWindowManager::shared();

  // Creation answers the four keys.
  backend.call(1, "window.create", {{"id", "main"}, {"width", 640}, {"height", 480}, {"title", "Notes"}});
  const auto created = backend.answer(1);
  ASSERT_TRUE(created) << "no answer to window.create";
  const auto& result = created->at("result").as_object();
  EXPECT_EQ(result.at("id"), "main");
  EXPECT_TRUE(result.at("mediaSourceId").as_string().starts_with("window:"));
  EXPECT_TRUE(result.at("nativeWindowHandle").is_string());
  EXPECT_TRUE(result.at("webContentsOSProcessId").is_int64());
  const auto first = manager.window("main");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->title(), "Notes");
  EXPECT_FALSE(first->isVisible());

  // The page loads; the window reports it is ready to show.
  backend.call(2, "window.loadURL", {{"id", "main"}, {"url", "data:text/html,notes"}});
  const auto loaded = backend.answer(2);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->at("result"), (json::object{{"success", true}}));
  auto events = backend.windowEvents([](const auto& lines) { return contains(lines, "ready-to-show main"); });
  EXPECT_TRUE(contains(events, "ready-to-show main"));

  // An unknown window cannot load.
  backend.call(3, "window.loadURL", {{"id", "ghost"}, {"url", "data:text/html,x"}});
  EXPECT_EQ(backend.answer(3)->at("result"), (json::object{{"success", false}}));

  // Hiding reports "hide".
  backend.call(30, "window.hide", {{"id", "main"}});
  ASSERT_TRUE(backend.answer(30));
  events = backend.windowEvents([](const auto& lines) { return contains(lines, "hide main"); });
  EXPECT_TRUE(contains(events, "hide main"));

  // A window without a close button only asks the backend, which confirms;
  // then it closes.
  backend.call(31, "window.create", {{"id", "tool"}, {"closable", false}});
  ASSERT_TRUE(backend.answer(31));
  const auto tool = manager.window("tool");
  ASSERT_TRUE(tool);
  const auto toolNumber = tool->windowNumber();
  const auto closedBefore = platform::HeadlessWindowDriver::backend()->closes().size();
  backend.call(32, "window.requestClose", {{"id", "tool"}});
  ASSERT_TRUE(backend.answer(32));
  events = backend.windowEvents([](const auto& lines) { return contains(lines, "close-requested tool"); });
  EXPECT_TRUE(contains(events, "close-requested tool"));
  platform::testing::runMainUntil([&] {
    const auto& closes = platform::HeadlessWindowDriver::backend()->closes();
    return closes.size() > closedBefore && closes.back() == toolNumber;
  });

  // Replacing "main": the old window closes without a "closed" event.
  backend.call(4, "window.create", {{"id", "main"}, {"title", "Second"}});
  ASSERT_TRUE(backend.answer(4));
  const auto second = manager.window("main");
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->title(), "Second");

  // Without a screen the call fails and "main" stays.
  sandbox.screens->setScreens({});
  backend.call(5, "window.create", {{"id", "main"}});
  const auto refused = backend.answer(5);
  ASSERT_TRUE(refused);
  ASSERT_TRUE(refused->contains("error"));
  EXPECT_EQ(refused->at("error").as_object().at("message"), "Execution failed: No screen available for window creation");
  EXPECT_EQ(manager.window("main"), second);
  sandbox.screens->setScreens({std::make_shared<platform::Screen>(platform::CGRect(0, 0, 1920, 1080))});

  // The first load showed the window.
  events = backend.windowEvents([](const auto& lines) { return contains(lines, "show main"); });
  EXPECT_TRUE(contains(events, "show main"));
  EXPECT_FALSE(contains(events, "closed main"));  // the replaced window went quietly

  // The close button only asks; the backend confirms and the window closes.
  backend.call(6, "window.loadURL", {{"id", "main"}, {"url", "data:text/html,second"}});
  ASSERT_TRUE(backend.answer(6));
  backend.windowEvents([](const auto& lines) { return std::count(lines.begin(), lines.end(), "show main") >= 2; });
  platform::HeadlessWindowDriver::pressClose(*second);
  events = backend.windowEvents([](const auto& lines) { return contains(lines, "closed main"); });
  const auto requested = std::find(events.begin(), events.end(), "close-requested main");
  const auto closed = std::find(events.begin(), events.end(), "closed main");
  ASSERT_NE(requested, events.end());
  ASSERT_NE(closed, events.end());
  EXPECT_LT(requested, closed);
  EXPECT_FALSE(manager.window("main"));
  EXPECT_FALSE(second->isVisible());
}

}  // namespace tovel

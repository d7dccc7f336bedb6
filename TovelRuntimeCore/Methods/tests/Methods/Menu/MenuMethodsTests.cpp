/*
 * Runs the menu, dock menu and recent-document methods by name through a registry, as a caller
 * with JSON parameters would, and checks both the answers and what they change in the application.
 * The fixture's call() executes a method on the main actor and turns a thrown error into a JSON
 * string, while info() reads back the state of the installed menu. The menus and the click
 * callback are shared by the whole process, so TearDown clears the application menu after a test.
 * The last test follows clicks from the menus to a running Node backend.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Menus/Menu.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Backend/TovelStdioClient.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/App/AppDockMenuManager.hpp"
#include "TovelRuntimeCore/Methods/App/AppDockSetMenuMethod.hpp"
#include "TovelRuntimeCore/Methods/App/AppProtocolHandlerMethods.hpp"
#include "TovelRuntimeCore/Methods/Menu/ApplicationMenuManager.hpp"
#include "TovelRuntimeCore/Methods/Menu/MenuMethods.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "Backend/BackendTestSupport.hpp"
#include "../EarlierEventsSent.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;

/// The menu methods on a registry of their own, in a production build.
class MenuMethodsTest : public ::testing::Test {
 protected:
  // The flavor is saved before it is overwritten. The variable is removed because its presence
  // opens the autotest hook, and one left over from the outside would hide the refusal that a test
  // expects.
  void SetUp() override {
    savedFlavor = pelmora::BuildFlavor::unsafeCurrent;
    pelmora::BuildFlavor::unsafeCurrent = pelmora::BuildFlavor::production;
    registerMenuMethods(registry);
    registry.registerMethod(std::make_shared<AppDockSetMenuMethod>("app.dock.setMenu"));
    registry.registerMethod(std::make_shared<AppAddRecentDocumentMethod>("app.addRecentDocument"));
    registry.registerMethod(std::make_shared<AppGetRecentDocumentsMethod>("app.getRecentDocuments"));
    environment.set("TOVEL_AUTOTEST_PARITY_SCENARIO", std::nullopt);
  }
  void TearDown() override {
    // Without parameters the method clears the menu and the click callback, so a test leaves
    // neither to the next one.
    call("menu.setApplicationMenu");
    pelmora::BuildFlavor::unsafeCurrent = savedFlavor;
  }

  /// The answer to `method` with `params` (JSON text; none when absent), or
  /// the thrown error's text as a JSON string.
  json::value call(const std::string& method, const std::optional<std::string>& params = std::nullopt) {
    std::optional<json::object> object;
    if (params) object = json::parse(*params).as_object();
    // The copy of `object` lives in this function object, and the method receives a pointer into
    // it. The await finishes inside the function, so the pointer stays valid for as long as the
    // method runs. Starting the method and awaiting it both sit in the try block, so an error from
    // either becomes the answer.
    return testing::onMain([this, method, object]() -> platform::Async<json::value> {
      json::value answer;
      try {
        auto running = registry.execute(method, object ? &*object : nullptr, nullptr);
        answer = co_await std::move(running);
      } catch (const std::exception& error) {
        answer = json::value(error.what());
      }
      co_return answer;
    });
  }

  // Sets the variable for this one call and removes it again. The hook therefore answers here, yet
  // still refuses when a test calls it directly.
  json::value info() {
    environment.set("TOVEL_AUTOTEST_PARITY_SCENARIO", "");
    json::value answer = call("menu.autotestGetApplicationMenuInfo");
    environment.set("TOVEL_AUTOTEST_PARITY_SCENARIO", std::nullopt);
    return answer;
  }

  NativeMethodRegistry registry;
  platform::testing::ScopedEnvironment environment;
  std::optional<pelmora::BuildFlavor> savedFlavor;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(MenuMethodsTest, SettingTheApplicationMenuInstallsOrClearsItAndTheClickCallback) {
  struct Case {
    std::optional<std::string> params;
    bool installed;
    std::vector<std::string> titles;
  };
  // An empty list and no list are different: [] installs a menu without entries and keeps the
  // click callback, while null, a missing key or missing parameters clear both. One entry that
  // isn't an object, such as the 3, spoils the whole list, so "File" isn't installed either.
  const std::vector<Case> cases{
      {R"({"menu": [{"label": "File", "submenu": [{"label": "Open"}]}, {"label": "Window"}]})", true, {"File", "Window"}},
      {R"({"menu": []})", true, {}},
      {R"({"menu": null})", false, {}},
      {R"({"menu": [{"label": "File"}, 3]})", false, {}},
      {R"({"menu": {"label": "File"}})", false, {}},
      {R"({})", false, {}},
      {std::nullopt, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.value_or("no parameters"));
    // Puts a known menu and callback in place first. Without it, a call that did nothing could
    // look like one that cleared the menu.
    call("menu.setApplicationMenu", R"({"menu": [{"label": "Help"}]})");
    // The answer is true even for parameters that can't be used; only the state read afterwards
    // tells the cases apart.
    EXPECT_EQ(call("menu.setApplicationMenu", c.params), json::value(true));
    const json::value answer = info();
    ASSERT_TRUE(answer.is_object()) << answer;
    const json::object& state = answer.as_object();
    EXPECT_EQ(state.at("hasClickCallback"), json::value(c.installed));
    // True for the cleared cases as well: clearing leaves a main menu without entries, not none at
    // all.
    EXPECT_EQ(state.at("hasMenu"), json::value(true));
    json::array titles;
    for (const auto& title : c.titles) titles.emplace_back(title);
    EXPECT_EQ(state.at("itemTitles"), json::value(titles));
    // The size check singles out the first case, the only one with a "Window" entry, which must be
    // taken up as the windows menu.
    EXPECT_EQ(state.at("hasWindowsMenu"), json::value(c.installed && c.titles.size() == 2));
    EXPECT_EQ(state.at("hasHelpMenu"), json::value(false));
  }
}

TEST_F(MenuMethodsTest, ActionsTravelTheResponderChainAndTheInfoHookNeedsAParityAutotest) {
  const auto application = platform::Application::shared();
  // "hide:" is chosen because its effect can be read back: the application itself takes the action
  // and becomes hidden.
  EXPECT_EQ(call("menu.sendActionToFirstResponder", R"({"action": "hide:"})"), json::value(true));
  EXPECT_TRUE(testing::onMain([application]() -> platform::Async<bool> { co_return application->isHidden(); }));
  // Undoes the hiding, which would otherwise last beyond this test.
  testing::onMain([application]() -> platform::Async<void> {
    application->unhideWithoutActivation();
    co_return;
  });
  // Still true: the answer says that the action was sent, not that a responder took it.
  EXPECT_EQ(call("menu.sendActionToFirstResponder", R"({"action": "noResponderTakesThis:"})"), json::value(true));
  // A wrong type, a missing key and null get the same message, and so do missing parameters below.
  for (const char* params : {R"({"action": 5})", R"({})", R"({"action": null})"}) {
    EXPECT_EQ(call("menu.sendActionToFirstResponder", params), json::value("Invalid parameters: action is required"))
        << params;
  }
  EXPECT_EQ(call("menu.sendActionToFirstResponder"), json::value("Invalid parameters: action is required"));

  // The variable is unset at this point, so the refusal is expected; info() sets it and gets the
  // state.
  EXPECT_EQ(call("menu.autotestGetApplicationMenuInfo"),
            json::value("Execution failed: menu.autotestGetApplicationMenuInfo is only available during parity "
                        "autotests"));
  EXPECT_TRUE(info().is_object());
}

TEST_F(MenuMethodsTest, TheClearRecentDocumentsRoleClearsTheAppsRecentDocuments) {
  platform::testing::TemporaryDirectory folder;
  const auto document = folder.path() / "notes.txt";
  // Creates a real file, so that the path added to the recent documents exists.
  std::ofstream(document) << "notes";
  ASSERT_EQ(call("app.addRecentDocument", json::serialize(json::object{{"path", document.string()}})), json::value(true));
  // Confirms that the list holds the document beforehand; an empty list at the end would prove
  // nothing otherwise.
  ASSERT_EQ(call("app.getRecentDocuments"), json::value(json::array{json::value(document.string())}));
  ASSERT_EQ(call("menu.setApplicationMenu", R"({"menu": [{"label": "File", "submenu": [
      {"label": "Clear Menu", "role": "clearRecentDocuments"}]}]})"),
            json::value(true));
  testing::onMain([]() -> platform::Async<void> {
    // Performs the first entry of the first menu as a click would, so the action has to find its
    // own target.
    platform::Application::shared()->mainMenu()->items()[0]->submenu()->performActionForItemAtIndex(0);
    co_return;
  });
  EXPECT_EQ(call("app.getRecentDocuments"), json::value(json::array{}));
}

TEST_F(MenuMethodsTest, TheDockMenuIsBuiltFromATemplateAndReplacedByEachCall) {
  // Stricter than the application menu: a list with a foreign entry, or no list, is an error here
  // and doesn't clear anything.
  for (const char* params : {R"({"menu": {"label": "one"}})", R"({"menu": [{"label": "a"}, "b"]})", R"({})"}) {
    EXPECT_EQ(call("app.dock.setMenu", params), json::value("Invalid parameters: menu is required")) << params;
  }
  EXPECT_EQ(call("app.dock.setMenu", R"({"menu": [{"label": "New Window", "commandId": 3}, {"type": "separator"}]})"),
            json::value(true));
  // Keeps the first menu alive, so the second can't be placed at the same address and the
  // comparison below really shows a new object.
  const auto first = AppDockMenuManager::shared().menu;
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->numberOfItems(), 2u);
  EXPECT_EQ(first->items()[0]->title(), "New Window");
  EXPECT_FALSE(first->autoenablesItems());
  // An empty list is valid and gives a menu without entries, not a null one.
  EXPECT_EQ(call("app.dock.setMenu", R"({"menu": []})"), json::value(true));
  ASSERT_NE(AppDockMenuManager::shared().menu, first);
  EXPECT_EQ(AppDockMenuManager::shared().menu->numberOfItems(), 0u);
}

TEST_F(MenuMethodsTest, MenuAndDockClicksReachARealNodeBackendOnceAnApplicationMenuIsSet) {
  // Earlier tests' events go to their own backends first.
  testing::EarlierEventsSent earlierEvents;
  // Started before any click, since the clicks are observed through the lines this backend logs.
  testing::NodeBackend node(TovelIPC::nodeStdio(), "event-backend.js");
  ASSERT_EQ(call("app.dock.setMenu", R"({"menu": [{"label": "New Window", "commandId": 3}]})"), json::value(true));
  // Looks the menu up again at every call, so it acts on whichever dock menu is current.
  auto clickDockItem = [] {
    testing::onMain([]() -> platform::Async<void> {
      AppDockMenuManager::shared().menu->performActionForItemAtIndex(0);
      co_return;
    });
  };
  // The dock shares the click callback that setting an application menu installs. Until then a
  // click has nowhere to go, and it must not be kept for later either.
  clickDockItem();  // no application menu yet: dropped

  ASSERT_EQ(call("menu.setApplicationMenu", R"({"menu": [{"label": "File", "submenu": [
      {"label": "Copy", "role": "copy", "commandId": 8, "accelerator": "CmdOrCtrl+C"},
      {"label": "Save", "commandId": 7, "accelerator": "CmdOrCtrl+Shift+S"}]}]})"),
            json::value(true));
  testing::onMain([]() -> platform::Async<void> {
    // Command and "c" match the "Copy" entry, whose role gives it a standard action. Its commandId
    // 8 must therefore never show up in the log.
    platform::Event copy;
    copy.type = platform::EventType::keyDown;
    copy.characters = copy.charactersIgnoringModifiers = "c";
    copy.modifierFlags = platform::ModifierFlags::command;
    platform::Application::shared()->sendEvent(copy);  // a standard action, not a click
    // Starts from the copy event and changes the key and the modifiers. "CmdOrCtrl+Shift+S" is
    // stored as a lower-case "s" with command and shift, which is what the event has to carry.
    platform::Event save = copy;
    save.characters = save.charactersIgnoringModifiers = "s";
    save.modifierFlags = platform::ModifierFlags::command | platform::ModifierFlags::shift;
    platform::Application::shared()->sendEvent(save);
    co_return;
  });
  clickDockItem();
  // Two lines are expected, from "Save" and from the second dock click. The log is read again
  // after disconnecting, so an extra line that came in meanwhile would fail the count.
  testing::runMainUntil([&] { return node.logLines().size() >= 2; });
  testing::onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
  const auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 2u);
  std::vector<json::value> clicks;
  for (const auto& line : lines) {
    ASSERT_TRUE(line.starts_with("notify:menu:click ")) << line;
    // Cuts off the method name, which the check above has confirmed, and leaves the JSON
    // parameters.
    clicks.push_back(json::parse(line.substr(std::string_view("notify:menu:click ").size())));
  }
  // The order is that of the clicks. Command appears as metaKey and shift as shiftKey, taken from
  // the key event.
  EXPECT_EQ(clicks[0], json::parse(R"({"commandId": 7, "event": {"shiftKey": true, "ctrlKey": false,
                                       "altKey": false, "metaKey": true, "triggeredByAccelerator": true}})"));
  // The dock click came without a key event, so no modifier may be left over from the "Save"
  // shortcut before it.
  EXPECT_EQ(clicks[1], json::parse(R"({"commandId": 3, "event": {"shiftKey": false, "ctrlKey": false,
                                       "altKey": false, "metaKey": false, "triggeredByAccelerator": true}})"));
}

}  // namespace tovel

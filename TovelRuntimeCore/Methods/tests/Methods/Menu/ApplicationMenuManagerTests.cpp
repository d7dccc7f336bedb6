/*
 * Checks the application menu from its JSON templates to the click that comes out of it. The
 * shared manager builds menus from the templates and installs the main one on the shared
 * application. Choosing an item then yields a command id and an event telling the modifiers, which
 * go to a popup's own handler, to the general callback or nowhere. The last test follows a click
 * into the backend as a line of JSON. Manager, application and build flavor outlive a single test,
 * so each test runs in a fixture that resets them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Backend/TovelStdioClient.hpp"
#include "TovelRuntimeCore/Methods/Menu/ApplicationMenuManager.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "../EarlierEventsSent.hpp"
#include "Backend/BackendTestSupport.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::EventType;
using platform::ModifierFlags;

// One call of a handler made by recorder. Equality covers all members, so comparing whole vectors
// checks the order and number of clicks as well as their content.
struct RecordedClick {
  std::string by;
  std::int64_t commandId;
  MenuClickEvent event;
  friend bool operator==(const RecordedClick&, const RecordedClick&) = default;
};

// The text must be a JSON array of objects; as_array and as_object throw on any other kind. The
// entries are copied out because the parsed value ends with the function.
std::vector<json::object> menuTemplates(const std::string& text) {
  std::vector<json::object> templates;
  const json::value parsed = json::parse(text);
  for (const auto& entry : parsed.as_array()) templates.push_back(entry.as_object());
  return templates;
}

/// The manager's click state and the main menu, put back after each test.
class ApplicationMenuManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application = platform::Application::shared();
    savedFlavor = pelmora::BuildFlavor::unsafeCurrent;
    // Tests start from production, whatever flavor was in force before; the developer tools test
    // switches to internal itself.
    pelmora::BuildFlavor::unsafeCurrent = pelmora::BuildFlavor::production;
  }
  void TearDown() override {
    pelmora::BuildFlavor::unsafeCurrent = savedFlavor;
    // Recorders hold a pointer to the fixture, which is destroyed after the test while the shared
    // manager lives on. A handler left behind would write into a clicks vector that no longer
    // exists.
    manager->menuClickCallback = nullptr;
    // The keys are plain menu addresses, so an entry left over could match a later menu placed at
    // the same address.
    manager->popupClickHandlers.clear();
    application->setMainMenu(nullptr);
    application->setWindowsMenu(nullptr);
    application->setHelpMenu(nullptr);
  }

  // Makes a handler that notes each call in clicks under the given label, so a test can tell which
  // of several handlers a click reached.
  ApplicationMenuManager::ClickHandler recorder(std::string by) {
    return [this, by](std::int64_t commandId, const MenuClickEvent& event) {
      clicks.push_back(RecordedClick{by, commandId, event});
    };
  }

  std::shared_ptr<ApplicationMenuManager> manager = ApplicationMenuManager::shared();
  std::shared_ptr<platform::Application> application;
  std::vector<RecordedClick> clicks;
  std::optional<pelmora::BuildFlavor> savedFlavor;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(ApplicationMenuManagerTest, TheClickEventTellsTheModifiersAndWhetherAMouseButtonMadeIt) {
  // The flags stand in the order shift, control, option, command, by accelerator. Without an event
  // no modifier is set, and the click counts as made by accelerator because no mouse button is
  // known to have caused it.
  EXPECT_EQ(MenuClickEvent::from(std::nullopt), (MenuClickEvent{false, false, false, false, true}));
  struct Case {
    EventType type;
    bool byAccelerator;
  };
  // The six press and release types clear the last flag. Other mouse events, such as moves and
  // drags, leave it set just as a key press does.
  for (const Case& c : {Case{EventType::leftMouseDown, false}, Case{EventType::leftMouseUp, false},
                        Case{EventType::rightMouseDown, false}, Case{EventType::rightMouseUp, false},
                        Case{EventType::otherMouseDown, false}, Case{EventType::otherMouseUp, false},
                        Case{EventType::keyDown, true}, Case{EventType::mouseMoved, true},
                        Case{EventType::otherMouseDragged, true}, Case{EventType::applicationDefined, true}}) {
    platform::Event event;
    event.type = c.type;
    // Caps lock has no field in the click event, so it must leave no trace in the result.
    event.modifierFlags = ModifierFlags::command | ModifierFlags::option | ModifierFlags::capsLock;
    EXPECT_EQ(MenuClickEvent::from(event), (MenuClickEvent{false, false, true, true, c.byAccelerator}))
        << static_cast<int>(c.type);
  }
  platform::Event shifted;
  shifted.modifierFlags = ModifierFlags::shift | ModifierFlags::control;
  EXPECT_EQ(MenuClickEvent::from(shifted), (MenuClickEvent{true, true, false, false, true}));
  EXPECT_EQ(json::value(MenuClickEvent{true, false, true, false, true}.toJSON()),
            json::parse(R"({"shiftKey":true,"ctrlKey":false,"altKey":true,"metaKey":false,"triggeredByAccelerator":true})"));
}

TEST_F(ApplicationMenuManagerTest, AClickGoesToItsPopupsHandlerElseToTheCallbackElseNowhere) {
  const auto popup = manager->buildMenu(menuTemplates(R"([{"label": "Top", "commandId": 1,
      "submenu": [{"label": "Nested", "commandId": 2}]}, {"label": "Copy", "role": "copy", "commandId": 3}])"));
  const auto other = manager->buildMenu(menuTemplates(R"([{"label": "Other", "commandId": 9}])"));
  const auto& nested = popup->items()[0]->submenu();

  nested->performActionForItemAtIndex(0);  // neither handler nor callback: dropped
  manager->menuClickCallback = recorder("callback");
  // The handler is registered for the top menu alone, yet the next click is on an item of its
  // submenu, so the lookup has to go up through the parent menus.
  manager->popupClickHandlers[popup.get()] = recorder("popup");
  nested->performActionForItemAtIndex(0);
  // This popup has no handler of its own, and the one registered for the other popup must not
  // receive its click.
  other->performActionForItemAtIndex(0);
  manager->menuItemClicked(platform::MenuItem("loose"));  // in no menu
  manager->popupClickHandlers.erase(popup.get());
  nested->performActionForItemAtIndex(0);

  // Clicks performed from code have no event being handled, so they carry the same flags as
  // from(std::nullopt).
  const MenuClickEvent fromCode{false, false, false, false, true};
  // The first click left no record. Then the nested item reaches the popup's handler with 2, the
  // other popup falls to the callback with 9, the loose item reports 0 for want of a command id,
  // and after the erase the nested item falls to the callback too.
  EXPECT_EQ(clicks, (std::vector<RecordedClick>{{"popup", 2, fromCode},
                                                {"callback", 9, fromCode},
                                                {"callback", 0, fromCode},
                                                {"callback", 2, fromCode}}));
}

TEST_F(ApplicationMenuManagerTest, AKeyEquivalentReportsTheKeyEventBeingHandled) {
  manager->setApplicationMenu(menuTemplates(R"([{"label": "File", "submenu": [
      {"label": "Save", "commandId": 7, "accelerator": "CmdOrCtrl+S"}]}])"));
  // Set after setApplicationMenu, because that call puts a callback of its own in place.
  manager->menuClickCallback = recorder("callback");

  platform::Event key;
  key.type = EventType::keyDown;
  key.characters = key.charactersIgnoringModifiers = "s";
  key.modifierFlags = ModifierFlags::command;
  // The main menu matches command and s to the Save item while this event is being handled. The
  // click therefore takes its command flag from the event, and the key press counts as an
  // accelerator.
  application->sendEvent(key);


  EXPECT_EQ(clicks, (std::vector<RecordedClick>{{"callback", 7, {false, false, false, true, true}}}));
}

TEST_F(ApplicationMenuManagerTest, TheApplicationMenuHoldsItsTopLevelItemsWindowsAndHelp) {
  auto listed = std::make_shared<platform::Window>(platform::CGRect(0, 0, 100, 100), platform::WindowStyleMask::titled);
  listed->setTitle("Report");
  auto excluded = std::make_shared<platform::Window>(platform::CGRect(0, 0, 100, 100), platform::WindowStyleMask::titled);
  excluded->setTitle("Excluded");
  excluded->setExcludedFromWindowsMenu(true);
  auto floating = std::make_shared<platform::Window>(platform::CGRect(0, 0, 100, 100), platform::WindowStyleMask::titled);
  floating->setTitle("Floating");
  // A window above the normal level is left out of the windows menu even though it is titled and
  // not excluded.
  floating->setLevel(3);
  auto untitled = std::make_shared<platform::Window>(platform::CGRect(0, 0, 100, 100), platform::WindowStyleMask::titled);

  manager->setApplicationMenu(menuTemplates(R"([
      {"label": "Edit", "role": "copy", "commandId": 4, "accelerator": "Cmd+E",
       "submenu": [{"label": "Copy", "role": "copy", "accelerator": "Cmd+C"}]},
      {"label": "Window", "submenu": [{"label": "Minimize", "role": "minimize"}]},
      {"label": "Help", "visible": false, "submenu": []},
      {"label": "Broken", "submenu": [1, 2]}])"));
  const auto& main = application->mainMenu();
  ASSERT_NE(main, nullptr);
  ASSERT_EQ(main->numberOfItems(), 4u);
  const auto& edit = main->items()[0];
  // A top-level item with a submenu just opens it: the role, command id and accelerator in its
  // template are not carried over. The same role on the nested item does become an action.
  EXPECT_EQ(edit->action(), std::nullopt);
  EXPECT_EQ(edit->tag(), 0);
  EXPECT_EQ(edit->keyEquivalent(), "");
  EXPECT_EQ(edit->submenu()->title(), "Edit");
  EXPECT_EQ(edit->submenu()->items()[0]->action(), "copy:");
  EXPECT_EQ(edit->submenu()->items()[0]->keyEquivalent(), "c");
  EXPECT_TRUE(main->items()[2]->isHidden());
  // Entries that are not objects are skipped, so the item keeps an empty submenu and the rest of
  // the menu is still built.
  EXPECT_EQ(main->items()[3]->submenu()->numberOfItems(), 0u);
  // The two special menus are found by their top-level titles, and a hidden Help item still
  // provides the help menu.
  EXPECT_EQ(application->windowsMenu(), main->items()[1]->submenu());
  EXPECT_EQ(application->helpMenu(), main->items()[2]->submenu());

  std::vector<std::string> windowItems;
  for (const auto& item : application->windowsMenu()->items()) windowItems.push_back(item->title());
  EXPECT_NE(std::find(windowItems.begin(), windowItems.end(), "Report"), windowItems.end());
  for (const char* absent : {"Excluded", "Floating"}) {
    EXPECT_EQ(std::find(windowItems.begin(), windowItems.end(), absent), windowItems.end()) << absent;
  }
  // The template's own items stay ahead of the windows listed by the application.
  EXPECT_EQ(windowItems.at(0), "Minimize");
  const auto reportItem = application->windowsMenu()->itemWithTitle("Report");
  // A listed item leads back to the very window it stands for.
  EXPECT_EQ(platform::Application::windowOfWindowsItem(*reportItem), listed);

  // This test sets no callback, so hasClickCallback is true because setApplicationMenu installed
  // one.
  EXPECT_EQ(json::value(manager->applicationMenuInfo()),
            json::parse(R"({"hasMenu": true, "itemCount": 4, "itemTitles": ["Edit", "Window", "Help", "Broken"],
                            "hasWindowsMenu": true, "hasHelpMenu": true, "hasClickCallback": true})"));

  // Titles match exactly; nothing of the earlier menu survives.
  manager->setApplicationMenu(menuTemplates(R"([{"label": "window", "submenu": []}, {"label": "help"}])"));
  EXPECT_EQ(application->windowsMenu(), nullptr);
  EXPECT_EQ(application->helpMenu(), nullptr);

  manager->clearApplicationMenu();
  // Clearing leaves an empty main menu in place, so hasMenu stays true with a count of 0, but it
  // takes the click callback away.
  EXPECT_EQ(json::value(manager->applicationMenuInfo()),
            json::parse(R"({"hasMenu": true, "itemCount": 0, "itemTitles": [], "hasWindowsMenu": false,
                            "hasHelpMenu": false, "hasClickCallback": false})"));
}

TEST_F(ApplicationMenuManagerTest, TheInternalDeveloperToolsItemTogglesTheInspectorInsteadOfReportingTheClick) {
  pelmora::testing::LogCapture logs;
  pelmora::BuildFlavor::unsafeCurrent = pelmora::BuildFlavor::internal;
  manager->setApplicationMenu(menuTemplates(R"([{"label": "View", "submenu": [
      {"label": "Developer Tools", "role": "toggleDevTools", "commandId": 5}]}])"));
  // This callback is here to prove a negative: the manager deals with the item itself, so nothing
  // may be recorded.
  manager->menuClickCallback = recorder("callback");
  application->mainMenu()->items()[0]->submenu()->performActionForItemAtIndex(0);
  EXPECT_EQ(manager->developerToolsTargetWindow(), nullptr);
  // No window hosts a web view here: the inspector's own toggle says so.
  testing::runMainUntil(
      [&] { return logs.count(platform::OSLogType::default_, "DevTools View menu could not find a web view window") > 0; });
  EXPECT_EQ(logs.count(platform::OSLogType::debug, "Developer Tools menu item clicked: commandId=5"), 1u);
  // Looked at after the wait above, so a click reported late from the main thread's queue would
  // show as well.
  EXPECT_TRUE(clicks.empty());
}

TEST_F(ApplicationMenuManagerTest, TheInstalledCallbackSendsTheClickToTheBackend) {
  // Earlier tests' events go to their own backends first.
  testing::EarlierEventsSent earlierEvents;
  testing::PipeBackend backend;
  // The connection must stand before the callback runs, as the notification is written to this
  // pipe.
  testing::onMain([handle = backend.stdinHandle()]() -> platform::Async<void> {
    co_await TovelIPC::nodeStdio()->connect(handle);
  });
  testing::onMain([this]() -> platform::Async<void> {
    manager->setApplicationMenu(menuTemplates(R"([{"label": "File", "submenu": [{"label": "Open", "commandId": 7}]}])"));
    // Calls the callback that setApplicationMenu installed, without going through an item, so the
    // flags can be chosen freely: command held and a mouse click.
    manager->menuClickCallback(7, MenuClickEvent{false, false, false, true, false});
    // Makes the lambda a coroutine; without it the body would end without returning the Async it
    // declares.
    co_return;
  });
  // Waits for the line before disconnecting, since the notification may still be on its way when
  // the callback returns.
  const auto lines = backend.sink.waitForLines(1);
  // Disconnects ahead of the assertions, because a failing ASSERT leaves the test at once and
  // would keep the shared connection open for later tests.
  testing::onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
  ASSERT_EQ(lines.size(), 1u);
  // Both sides are parsed, so spacing and the order of members do not matter.
  EXPECT_EQ(json::parse(lines[0]), json::parse(R"({"method": "notify:menu:click", "params": {"commandId": 7,
      "event": {"shiftKey": false, "ctrlKey": false, "altKey": false, "metaKey": true,
                "triggeredByAccelerator": false}}})"));
}

}  // namespace tovel

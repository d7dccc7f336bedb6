/*
 * Drives a tray through its life and checks the notifications the client receives. The fixture
 * connects and creates tray "t"; tests then send requests with call() and hand mouse or drag
 * events to the tray's view on the main thread. The notifications are read back in the order sent,
 * and each read takes messages off the queue, so a test has to read the right number before its
 * next step. TrayManager::shared() holds the trays, and the fixture's clock and event queue decide
 * what counts as a double click.
 */
#include "TovelRuntimeCore/Methods/Tray/TrayManager.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Pasteboard/Pasteboard.hpp"
#include "Platform/PropertyList/PropertyListSerialization.hpp"
#include "Platform/Values/URL.hpp"
#include "TovelRuntimeCore/Methods/Tray/TrayMenus.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "TrayTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::EventType;
using testing::onMain;

/// The middle of tray "t"'s button in the bar's window (its frame there).
platform::CGPoint trayMiddle() {
  const auto& button = TrayManager::shared().trayItems.at("t")->statusItem->button();
  return platform::CGPoint(button->frame().origin.x + button->frame().size.width / 2, 11);
}

/// A mouse event at the middle of tray "t"'s button, in the bar's window.
platform::Event trayMouse(EventType type, platform::ModifierFlags flags = platform::ModifierFlags::none) {
  platform::Event event;
  event.type = type;
  event.modifierFlags = flags;
  if (const auto& window = platform::StatusBar::system()->window()) {
    event.windowNumber = window->windowNumber();
    event.locationInWindow = trayMiddle();
  }
  return event;
}

class TrayManagerTest : public testing::TrayTest {
 protected:
  // The base set-up comes first, then the connection, because the create request needs both. The
  // image "data:," holds no picture, yet creation still reports success.
  void SetUp() override {
    TrayTest::SetUp();
    connect();
    EXPECT_EQ(call("tray.create", R"({"id": "t", "image": "data:,"})").at("success"), json::value(true));
  }

  /// Hands `type` to the tray's interaction view at time `at`.
  void press(EventType type, double at, platform::ModifierFlags flags = platform::ModifierFlags::none) {
    // The clock has to be set before the event is dispatched, as the click logic compares this
    // time with that of the previous press.
    now = at;
    onMain([this, type, flags]() -> platform::Async<void> {
      const auto& view = tray("t")->interactionView;
      view->dispatchEvent(trayMouse(type, flags));
      co_return;
    });
  }
};

/// A drag carrying `pasteboard`, at `location` in the bar's window.
platform::DraggingInfo trayDrag(std::shared_ptr<platform::Pasteboard> pasteboard, platform::CGPoint location) {
  return platform::DraggingInfo(std::move(pasteboard), location, platform::DragOperation::copy);
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(TrayManagerTest, ClickSequencesFollowTheDoubleClickIntervalForEveryButton) {
  queue->setDoubleClickInterval(0.5);
  struct Case {
    std::string name;
    std::vector<std::pair<EventType, double>> presses;
    bool ignoreDoubleClicks;
    std::vector<std::string> sent;
  };
  // Traced for the first case: the press at 10 sends "mouse-down" and "click", and the one at 10.3
  // comes 0.3 after it, under 0.5, so "double-click" takes the place of "click". Presses at 30 and
  // 30.5 are exactly 0.5 apart and count as two clicks. The cases start about ten seconds apart,
  // so the last press of one cannot pair with the first of the next.
  const std::vector<Case> cases = {
      {"two left clicks within the interval",
       {{EventType::leftMouseDown, 10}, {EventType::leftMouseUp, 10.1}, {EventType::leftMouseDown, 10.3},
        {EventType::leftMouseUp, 10.35}},
       false,
       {"mouse-down", "click", "mouse-up", "mouse-down", "double-click", "mouse-up"}},
      {"double clicks ignored", {{EventType::leftMouseDown, 20}, {EventType::leftMouseDown, 20.2}}, true,
       {"mouse-down", "click", "mouse-down", "click"}},
      {"exactly the interval apart is no double click", {{EventType::leftMouseDown, 30}, {EventType::leftMouseDown, 30.5}},
       false, {"mouse-down", "click", "mouse-down", "click"}},
      {"a right press sets the time too", {{EventType::rightMouseDown, 40}, {EventType::leftMouseDown, 40.1}}, false,
       {"right-click", "mouse-down", "double-click"}},
      {"the middle button", {{EventType::otherMouseDown, 50}, {EventType::otherMouseUp, 50.1}}, false,
       {"mouse-down", "middle-click", "mouse-up"}},
  };
  for (const auto& each : cases) {
    // Set anew for each case, since the tray is shared and the value would otherwise carry over.
    tray("t")->ignoreDoubleClickEvents = each.ignoreDoubleClicks;
    for (const auto& [type, at] : each.presses) press(type, at);
    EXPECT_EQ(eventNames(each.sent.size()), each.sent) << each.name;
    // Reading just the expected number would miss an extra event, so the queue must also be empty.
    EXPECT_TRUE(nothingMore("t")) << each.name;
  }
}

TEST_F(TrayManagerTest, EachEventCarriesTheKeysAndOnlyItsOwnBoundsAndPosition) {
  // Option is reported as altKey and command as metaKey. The next press comes 0.1 later to make a
  // double click, and the right press waits until 20 so that it stands alone.
  press(EventType::leftMouseDown, 10, platform::ModifierFlags::option | platform::ModifierFlags::command);
  press(EventType::leftMouseDown, 10.1);
  press(EventType::rightMouseDown, 20);
  // Five events are due: two for each left press and one for the right. Taking four leaves
  // "right-click" for the read further down.
  const auto messages = received(4);
  ASSERT_EQ(messages.size(), 4u);
  const json::value keys = json::parse(R"({"altKey": true, "shiftKey": false, "ctrlKey": false, "metaKey": true})");
  // The bounds measured from the top of the highest screen; the position
  // from the top of the reference screen (here the same one).
  const json::value bounds = call("tray.getBounds", R"({"id": "t"})");
  EXPECT_EQ(bounds.at("y"), 0);
  EXPECT_EQ(bounds.at("height"), 22);
  EXPECT_EQ(bounds.at("x").as_int64() + bounds.at("width").as_int64(), 1000);
  // The cast drops any fraction, as positions are sent as whole numbers. The y is 11 whether
  // measured from the top or the bottom of a 22-point bar, so the flip does not change it.
  const json::value position{{"x", static_cast<std::int64_t>(onMain([]() -> platform::Async<double> { co_return trayMiddle().x; }))},
                             {"y", 11}};
  json::object down{{"trayId", "t"}, {"eventName", "mouse-down"}, {"event", keys}, {"position", position}};
  // Comparing the whole object also proves that "mouse-down" carries no bounds.
  EXPECT_EQ(messages[0], (json::object{{"method", "notify:tray:event"}, {"params", down}}));
  const auto& click = messages[1].at("params").as_object();
  EXPECT_EQ(click.at("eventName"), "click");
  EXPECT_EQ(click.at("event"), keys);
  EXPECT_EQ(click.at("bounds"), bounds);
  EXPECT_EQ(click.at("position"), position);
  const auto& doubleClick = messages[3].at("params").as_object();
  EXPECT_EQ(doubleClick.at("eventName"), "double-click");
  EXPECT_EQ(doubleClick.at("bounds"), bounds);
  // A double click sends bounds but no position, unlike a single click, which sends both.
  EXPECT_FALSE(doubleClick.contains("position"));
  const auto right = received(1);
  EXPECT_EQ(right[0].at("params").at("eventName"), "right-click");
  EXPECT_FALSE(right[0].at("params").as_object().contains("position"));
  // The tracking area's pointer events.
  onMain([this]() -> platform::Async<void> {
    const auto item = tray("t");
    // The tracking area delivers enter and exit to its owner, so the item has to be that owner for
    // the direct calls below to match real delivery.
    EXPECT_EQ(item->trackingArea->owner(), item);
    item->mouseEntered(trayMouse(EventType::mouseEntered));
    item->mouseExited(trayMouse(EventType::mouseExited, platform::ModifierFlags::shift));
    co_return;
  });
  const auto tracked = received(2);
  EXPECT_EQ(tracked[0].at("params").at("eventName"), "mouse-enter");
  EXPECT_EQ(tracked[1].at("params").at("event").at("shiftKey"), json::value(true));
  // The exit is the second message, sent with shift held. It carries a position as the mouse
  // presses do.
  EXPECT_EQ(tracked[1].at("params").at("position"), position);
}

TEST_F(TrayManagerTest, AClickShowsTheMenuAndReportsTheClickOnlyOnceItClosed) {
  ASSERT_EQ(call("tray.setContextMenu", R"({"id": "t", "menu": [{"label": "Open", "commandId": 7}]})"), json::value(true));
  // A right click on an item of the menu: the item's click leaves first.
  platform::MenuTrackingScript::choose({"Open"});
  press(EventType::rightMouseDown, 10);
  EXPECT_EQ(eventNames(2), (std::vector<std::string>{"notify:tray:menuClick", "right-click"}));

  // A left click: the menu stays open, and takes the mouse, until closed.
  platform::MenuTrackingScript::hold();
  press(EventType::leftMouseDown, 20);
  // "click" is held back while the menu is open, so at this point "mouse-down" is the one event to
  // read.
  EXPECT_EQ(eventNames(1), std::vector<std::string>{"mouse-down"});
  // The menu may open after press() has returned, so the run loop is turned until a session is
  // active. Checking the status item's menu before that could find none.
  ASSERT_TRUE(platform::MainRunLoop::runUntil([] { return !platform::MenuTrackingSession::active().empty(); }));
  EXPECT_EQ(tray("t")->statusItem->menu(), tray("t")->contextMenu);
  // The open menu takes this release, so no "mouse-up" arrives; the nothingMore check below
  // confirms it.
  press(EventType::leftMouseUp, 20.1);
  onMain([this]() -> platform::Async<void> {
    tray("t")->closeContextMenus();
    co_return;
  });
  EXPECT_EQ(eventNames(1), std::vector<std::string>{"click"});
  EXPECT_TRUE(nothingMore("t"));
  // The menu is attached to the status item just while it is shown, and tray "t" keeps its own in
  // contextMenu.
  EXPECT_EQ(tray("t")->statusItem->menu(), nullptr);

  // A right click without a menu shows nothing, unless the app has a store
  // identity and no Dock icon: then the store items open alone.
  ASSERT_EQ(call("tray.setContextMenu", R"({"id": "t"})"), json::value(true));
  press(EventType::rightMouseDown, 30);
  EXPECT_EQ(eventNames(1), std::vector<std::string>{"right-click"});
  EXPECT_TRUE(platform::MenuTrackingSession::active().empty());
}

TEST_F(TrayManagerTest, DropsReportFilesThenTextAndADragThatPassesReportsEnterAndLeave) {
  auto files = std::make_shared<platform::HeadlessPasteboard>();
  auto names = platform::CFArray::create();
  // The space and the "%d" must arrive unchanged, so a path is neither percent-decoded nor used as
  // a format string.
  for (const char* name : {"/tmp/a b.txt", "/tmp/c%d"}) names->append(platform::CFString::create(std::string(name)));
  files->setData(platform::PropertyListSerialization::dataFromPropertyList(names, platform::PropertyListFormat::xml),
                 "NSFilenamesPboardType");
  // This pasteboard offers text as well as file names. The text must not appear, as files take
  // precedence and one drop reports one kind.
  files->setString("ignored", platform::pasteboardTypeString);
  auto urls = std::make_shared<platform::HeadlessPasteboard>();
  urls->writeFileURLs({platform::URL::fileURLWithPath("/tmp/one"), platform::URL::fileURLWithPath("/tmp/two")});
  auto text = std::make_shared<platform::HeadlessPasteboard>();
  text->setString("hello", platform::pasteboardTypeString);

  onMain([&]() -> platform::Async<void> {
    const auto& view = tray("t")->interactionView;
    for (const auto& pasteboard : {files, urls, text}) {
      const auto inside = trayDrag(pasteboard, trayMiddle());
      EXPECT_EQ(view->draggingEntered(inside), platform::DragOperation::copy);
      EXPECT_TRUE(view->prepareForDragOperation(inside));
      EXPECT_TRUE(view->performDragOperation(inside));
      // Ending a drag after a drop sends "drag-end" and then "drop".
      view->draggingEnded(inside);
    }
    // Location x 500 is away from the tray's middle, and no drop is performed, so this drag ends
    // with "drag-end" and no "drop".
    const auto passing = trayDrag(text, platform::CGPoint(500, 10));
    view->draggingEntered(passing);
    view->draggingExited(&passing);
    view->draggingEnded(passing);
    co_return;
  });
  // Three drops of four events and a passing drag of three make 15. Each drop starts at a multiple
  // of four and has its content second, hence the indexes 1, 5 and 9 below.
  const auto messages = received(15);
  std::vector<std::string> sent;
  for (const auto& message : messages) sent.emplace_back(message.at("params").at("eventName").as_string());
  EXPECT_EQ(sent, (std::vector<std::string>{"drag-enter", "drop-files", "drag-end", "drop", "drag-enter", "drop-files",
                                            "drag-end", "drop", "drag-enter", "drop-text", "drag-end", "drop",
                                            "drag-enter", "drag-leave", "drag-end"}));
  EXPECT_EQ(messages[1].at("params"), json::parse(R"({"trayId": "t", "eventName": "drop-files",
      "files": ["/tmp/a b.txt", "/tmp/c%d"]})"));
  EXPECT_EQ(messages[5].at("params").at("files"), json::parse(R"(["/tmp/one", "/tmp/two"])"));
  EXPECT_EQ(messages[9].at("params").at("text"), "hello");
  EXPECT_EQ(messages[0].at("params"), json::parse(R"({"trayId": "t", "eventName": "drag-enter"})"));
}

TEST_F(TrayManagerTest, TenThousandDroppedPathsArriveInOneEvent) {
  auto pasteboard = std::make_shared<platform::HeadlessPasteboard>();
  std::vector<platform::URL> paths;
  for (int index = 0; index < 10000; ++index) paths.push_back(platform::URL::fileURLWithPath("/tmp/f" + std::to_string(index)));
  pasteboard->writeFileURLs(paths);
  onMain([&]() -> platform::Async<void> {
    tray("t")->interactionView->performDragOperation(trayDrag(pasteboard, trayMiddle()));
    co_return;
  });
  const auto messages = received(1);
  const auto& files = messages[0].at("params").at("files").as_array();
  ASSERT_EQ(files.size(), 10000u);
  // The last path shows that the list is neither cut short nor put in another order.
  EXPECT_EQ(files.back(), "/tmp/f9999");
}

TEST_F(TrayManagerTest, ATrayMadeAgainWithItsGuidKeepsItsPlaceAndReplacingLogsBothSteps) {
  // Begins after the fixture has made tray "t", so that creation is missing from the expected
  // lines.
  pelmora::testing::LogCapture log;
  ASSERT_EQ(call("tray.create", R"({"id": "a", "image": "data:,", "guid": "g-1"})").at("success"), json::value(true));
  // Tray b is made after a, so a is not the newest item when it is destroyed. Getting its old
  // bounds back then points to a saved position.
  ASSERT_EQ(call("tray.create", R"({"id": "b", "image": "data:,"})").at("success"), json::value(true));
  const json::value before = call("tray.getBounds", R"({"id": "a"})");
  // The guid ends the preferences key, so a place belongs to the guid and not to the tray's id.
  const std::string key = "NSStatusItem Preferred Position g-1";
  ASSERT_TRUE(platform::UserDefaults::standard()->objectForKey(key));

  ASSERT_EQ(call("tray.destroy", R"({"id": "a"})"), json::value(true));
  EXPECT_TRUE(platform::UserDefaults::standard()->objectForKey(key));  // written back by the observer
  ASSERT_EQ(call("tray.create", R"({"id": "a", "image": "data:,", "guid": "g-1"})").at("success"), json::value(true));
  EXPECT_EQ(call("tray.getBounds", R"({"id": "a"})"), before);
  // The observer is stored by guid and is still there after the tray was destroyed and made again.
  EXPECT_EQ(TrayManager::shared().positionObservers.count("g-1"), 1u);

  // Replacing a tray destroys the old one first; an unknown one logs nothing.
  ASSERT_EQ(call("tray.create", R"({"id": "b", "image": "data:,"})").at("success"), json::value(true));
  ASSERT_EQ(call("tray.destroy", R"({"id": "none"})"), json::value(true));
  std::vector<std::string> lines;
  for (const auto& text : log.texts()) {
    // The space after "Tray" matters: image messages begin with "Tray:" and are left out, while
    // the created and destroyed lines match.
    if (text.starts_with("Tray ")) lines.push_back(text);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Tray created: a", "Tray created: b", "Tray destroyed: a",
                                             "Tray created: a", "Tray destroyed: b", "Tray created: b"}));
}

}  // namespace tovel

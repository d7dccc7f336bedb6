#include "Platform/Windowing/StatusBar.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Events/HeadlessScreens.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Menus/MenuTracking.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

/// Writes down each change it is told, with the item's title at the time.
class RecordingStatusBarBackend : public StatusBarBackend {
 public:
  void statusItemDidChange(StatusItem& item, StatusItemChange change) override {
    static const char* const names[] = {"added", "removed", "image", "title", "menu", "visibility", "toolTip", "alternateImage"};
    told.push_back(std::string(names[static_cast<int>(change)]) + " " + item.button()->title());
  }
  std::vector<std::string> told;
};

TEST(StatusBarTest, TheInstalledBackendHearsItemsComeChangeAndGo) {
  auto backend = std::make_shared<RecordingStatusBarBackend>();
  StatusBarBackend::install(backend);
  const auto& bar = StatusBar::system();

  auto item = bar->statusItemWithLength(StatusItem::squareLength);
  auto button = item->button();
  button->setTitle("Sync");
  button->setTitle("Sync");  // the same: nothing to tell
  button->setImage(std::nullopt);
  auto menu = std::make_shared<Menu>("Sync");
  item->setMenu(menu);
  item->setMenu(menu);
  item->setVisible(false);
  item->setVisible(false);
  item->setLength(40);  // not shown by the backend's bar
  button->setToolTip("Syncing");
  bar->removeStatusItem(item);
  button->setTitle("Gone");  // out of the bar: nobody to tell
  item->setVisible(true);

  auto released = bar->statusItemWithLength(StatusItem::variableLength);
  released->button()->setTitle("Short-lived");
  released.reset();  // its last owner let go: it leaves the bar

  item.reset();
  button->setTitle("Outlived");  // the button outlives its item
  EXPECT_EQ(backend->told, (std::vector<std::string>{"added ", "title Sync", "image Sync", "menu Sync",
                                                     "visibility Sync", "toolTip Sync", "removed Sync", "added ",
                                                     "title Short-lived", "removed Short-lived"}));
  StatusBarBackend::install(nullptr);
}

/// Records each action it performs with the current event's type, and each
/// opening and closing of a menu it is the delegate of.
class StatusTarget : public Responder, public MenuDelegate {
 public:
  StatusTarget() {
    addAction("press:", [this](const std::any&) { told.push_back(current ? "press " + std::to_string(static_cast<int>(current->type)) : "press"); });
  }
  void menuWillOpen(Menu&) override { told.push_back("will open"); }
  void menuDidClose(Menu&) override { told.push_back("did close"); }
  std::vector<std::string> told;
  std::optional<Event> current;
};

/// One 1000 x 800 screen above a second one, private defaults, and the
/// target's current event in the event scope.
class StatusBarLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment.setDesktopFolders(folder.path());
    UserDefaults::resetStandardUserDefaults();
    screens->setScreens({std::make_shared<Screen>(CGRect(0, 0, 1000, 800)), std::make_shared<Screen>(CGRect(1000, 0, 500, 900))});
    ScreenConfiguration::install(screens);
    Menu::setEventScope([this](const Event& event, const std::function<void()>& body) {
      target->current = event;
      body();
      target->current.reset();
    });
  }
  void TearDown() override {
    for (const auto& session : MenuTrackingSession::active()) session->dismiss();
    MenuTrackingScript::clear();
    Menu::setEventScope(nullptr);
    ScreenConfiguration::install(nullptr);
    StatusBar::system()->layoutItems();
    UserDefaults::resetStandardUserDefaults();
  }
  static CGRect onScreen(const StatusItem& item) {
    const auto& button = item.button();
    const auto window = std::dynamic_pointer_cast<Window>(button->window());
    if (!window) return CGRect::zero();
    return window->convertRectToScreen(button->convertRectTo(button->bounds(), nullptr));
  }
  static CFTypeRef stored(const std::string& name) {
    return UserDefaults::standard()->objectForKey(StatusBar::preferredPositionKey(name));
  }

  testing::TemporaryDirectory folder;
  testing::ScopedEnvironment environment;
  std::shared_ptr<HeadlessScreenConfiguration> screens = std::make_shared<HeadlessScreenConfiguration>();
  std::shared_ptr<StatusTarget> target = std::make_shared<StatusTarget>();
  const std::shared_ptr<StatusBar>& bar = StatusBar::system();
};

TEST_F(StatusBarLayoutTest, ButtonsLineTheTopOfTheFirstScreenFromTheRightAndHaveNoWindowWithoutAScreen) {
  auto first = bar->statusItemWithLength(30);
  auto second = bar->statusItemWithLength(StatusItem::squareLength);
  auto third = bar->statusItemWithLength(StatusItem::variableLength);
  third->button()->setTitle("ab");  // two characters and the margins
  EXPECT_EQ(onScreen(*first), CGRect(970, 778, 30, 22));
  EXPECT_EQ(onScreen(*second), CGRect(948, 778, 22, 22));
  EXPECT_EQ(onScreen(*third), CGRect(926, 778, 22, 22));
  second->setVisible(false);
  EXPECT_EQ(second->button()->window(), nullptr);
  EXPECT_EQ(onScreen(*third), CGRect(948, 778, 22, 22));
  bar->removeStatusItem(first);
  EXPECT_EQ(first->button()->window(), nullptr);
  EXPECT_EQ(onScreen(*third), CGRect(978, 778, 22, 22));

  screens->setScreens({});
  bar->layoutItems();
  EXPECT_EQ(bar->window(), nullptr);
  EXPECT_EQ(third->button()->window(), nullptr);
  bar->removeStatusItem(second);
  bar->removeStatusItem(third);
}

TEST_F(StatusBarLayoutTest, AnAutosavedPlaceIsWrittenRemovedWithTheItemAndTakenBackByTheName) {
  auto first = bar->statusItemWithLength(40);
  first->setAutosaveName("first");
  auto second = bar->statusItemWithLength(20);
  second->setAutosaveName("second");
  ASSERT_TRUE(cfCast<CFNumber>(stored("second")));
  EXPECT_EQ(cfCast<CFNumber>(stored("first"))->doubleValue(), 0);
  EXPECT_EQ(cfCast<CFNumber>(stored("second"))->doubleValue(), 40);

  bar->removeStatusItem(first);
  EXPECT_FALSE(stored("first"));  // removed with the item
  // A place written back (as the tray's observer does) is taken by the
  // next item of that name: it goes right of the item added before it.
  UserDefaults::standard()->setObject(CFNumber::create(0.0), StatusBar::preferredPositionKey("first"));
  auto again = bar->statusItemWithLength(40);
  again->setAutosaveName("first");
  EXPECT_EQ(onScreen(*again), CGRect(960, 778, 40, 22));
  EXPECT_EQ(onScreen(*second), CGRect(940, 778, 20, 22));

  again.reset();  // released by its last owner: the place goes too
  EXPECT_FALSE(stored("first"));
  bar->removeStatusItem(second);
}

TEST_F(StatusBarLayoutTest, TheActionGoesOutOnTheMaskedEventsAndAClickOpensTheMenuUntilItCloses) {
  auto item = bar->statusItemWithLength(StatusItem::squareLength);
  const auto& button = item->button();
  button->setTarget(target);
  button->setAction("press:");
  button->sendActionOn(EventMask::leftMouseDown | EventMask::rightMouseDown);
  Event down;
  down.type = EventType::leftMouseDown;
  Event up;
  up.type = EventType::leftMouseUp;
  Event right;
  right.type = EventType::rightMouseDown;
  ASSERT_TRUE(button->window());
  button->window()->contentView()->hitTest(CGPoint(990, 10))->dispatchEvent(down);
  button->dispatchEvent(up);  // not in the mask: passed on
  button->dispatchEvent(right);
  EXPECT_EQ(target->told, (std::vector<std::string>{"press 1", "press 3"}));

  // With a menu, a click shows it and returns once it closed.
  target->told.clear();
  auto menu = std::make_shared<Menu>("status");
  menu->setDelegate(target);
  item->setMenu(menu);
  MenuTrackingScript::hold();
  bool clicked = false;
  Task<void> clicking(
      [&]() -> Async<void> {
        auto click = button->performClick();
        co_await std::move(click);
        clicked = true;
      },
      TaskOptions().withIsolation(MainActor::shared()));
  ASSERT_TRUE(MainRunLoop::runUntil([] { return !MenuTrackingSession::active().empty(); }));
  EXPECT_FALSE(clicked);
  const auto session = MenuTrackingSession::active().front();
  EXPECT_EQ(session->location(), CGPoint(978, 778));  // under the button
  menu->cancelTracking();
  MainRunLoop::waitFor(clicking);
  EXPECT_TRUE(clicked);
  EXPECT_EQ(target->told, (std::vector<std::string>{"will open", "did close"}));
  bar->removeStatusItem(item);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform

#include "PelmoraMacOSUtils/QuickLook/QuickLook.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "PelmoraBase/Tasks/TaskTimeout.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Events/HeadlessScreens.hpp"
#include "Platform/QuickLook/HeadlessPreviewPanel.hpp"
#include "TestSupport.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
using platform::CGRect;
using platform::Event;
using platform::EventType;

/// A window that records the key presses it gets and counts its closes; a
/// floating one stands for a floating panel.
class RecordingWindow : public platform::Window {
 public:
  explicit RecordingWindow(CGRect frame) : platform::Window(frame, platform::WindowStyleMask::titled) {}
  bool floating = false;
  bool isFloatingPanel() const override { return floating; }
  // The press ends here and is not passed to the base class, so the recorded list is exactly what
  // was forwarded to this window.
  void keyDown(const Event& event) override { keys.push_back(event); }
  void close() override {
    ++closes;
    // The base close still runs, so the window really closes; the counter tells a single close
    // from a repeated one.
    platform::Window::close();
  }
  std::vector<Event> receivedKeyEvents() const { return keys; }
  int closeCount() const { return closes; }

 private:
  std::vector<Event> keys;
  int closes = 0;
};

class QuickLookTest : public ::testing::Test {
 protected:
  QuickLookTest() {
    QuickLook::shared();
    platform::Application::install(application);
    // The workspace is shared by the tests, and one of them activates another application;
    // clearing it keeps that state out of the next test.
    platform::Workspace::shared().activate(nullptr);
    // The panel starts at the origin, which lies on the left screen, and its size of 400 by 300
    // enters the expected frame in the screen test.
    platform::PreviewPanel::installFactory([] { return platform::HeadlessPreviewPanel::make(CGRect(0, 0, 400, 300)); });
    auto screens = std::make_shared<platform::HeadlessScreenConfiguration>();
    screens->setScreens({left, right});
    platform::ScreenConfiguration::install(screens);
  }
  ~QuickLookTest() override {
    // Ends the close-watchers of this test's presentations, before the next
    // test's panel exists.
    platform::PreviewPanel::installFactory(nullptr);
    platform::NotificationCenter::defaultCenter()->post(
        platform::NotificationName(platform::NSWindowDidBecomeMainNotification));
    // The watchers race two streams in task groups on the shared pool and
    // show nothing when they have ended: a moment of real time is all there
    // is to wait for.
    platform::MainRunLoop::runUntil([] { return false; }, std::chrono::milliseconds(50));
    // The screens and the application are removed last, after the watchers have had their time to
    // end with them still installed.
    platform::ScreenConfiguration::install(nullptr);
    platform::Application::install(nullptr);
  }

  static void turnMainLoop() { platform::testing::drainMainActor(2); }
  /// Turns the main loop until `condition` holds (a loaded machine may need
  /// more than one short turn); whether it did.
  template <class Condition>
  static bool turnMainLoopUntil(Condition condition) {
    return platform::MainRunLoop::runUntil(condition, 10s);
  }

  /// Shows `items` and lets the presentation happen; false when `show` threw.
  bool show(std::vector<QuickLook::Item> items) {
    // The lambda holds its own copy of the items, because the caller's vector is needed again
    // below to recognise the presentation.
    bool shown = platform::testing::runOnMainActor([items]() -> platform::Async<bool> {
      try {
        auto call = QuickLook::shared().show(items);
        co_await std::move(call);
      } catch (const TimeoutError&) {
        co_return false;
      }
      co_return true;
    });
    if (!shown) {
      // After a timeout the loop still turns, so anything queued by mistake would show up before
      // the caller checks the panel.
      turnMainLoop();
      return false;
    }
    // The presentation happens on a later turn: wait until the panel is up
    // with these items.
    EXPECT_TRUE(turnMainLoopUntil([&items] {
      // Existence is asked first, so that polling does not request the shared panel before there
      // is one.
      if (!QuickLook::shared().isVisible() || !platform::PreviewPanel::sharedPreviewPanelExists()) return false;
      const auto shownItems = std::static_pointer_cast<platform::HeadlessPreviewPanel>(platform::PreviewPanel::sharedPreviewPanel())->items();
      // Visibility alone is not enough when a panel is already up. If it shows a.png and b.png and
      // c.png is requested, the wait goes on until the count is 1 and the first URL is that of
      // c.png. An empty list can never satisfy this, so callers must pass at least one item.
      return shownItems.size() == items.size() && !shownItems.empty() &&
             shownItems.front()->previewItemURL() == items.front().url;
    }));
    // A wait that runs out is recorded as a test failure, yet the result is still true: false
    // means only that the show call timed out.
    return true;
  }

  std::shared_ptr<platform::HeadlessPreviewPanel> panel() {
    // The static cast holds because the factory installed by the fixture makes only headless
    // panels.
    return std::static_pointer_cast<platform::HeadlessPreviewPanel>(platform::PreviewPanel::sharedPreviewPanel());
  }

  // The window is made key and main at once, so calling this while a panel is visible closes that
  // panel. Order a window front by hand when the panel has to stay.
  std::shared_ptr<RecordingWindow> window(CGRect frame, bool floatingPanel = false) {
    auto made = std::make_shared<RecordingWindow>(frame);
    made->floating = floatingPanel;
    made->makeKeyAndOrderFront();
    return made;
  }

  // Without a title the item is named after the file without its extension, so "/tmp/report.pdf"
  // shows as "report"; without a rect its source frame is zero.
  static QuickLook::Item file(const std::string& path, std::optional<std::string> title = std::nullopt,
                              std::optional<CGRect> rect = std::nullopt) {
    return QuickLook::Item(platform::URL::fileURLWithPath(path), std::move(title), rect);
  }

  // These initialisers run before the constructor body, which installs the application and both
  // screens.
  std::shared_ptr<platform::HeadlessApplication> application = std::make_shared<platform::HeadlessApplication>();
  std::shared_ptr<platform::Screen> left = std::make_shared<platform::Screen>(CGRect(0, 0, 1000, 800));
  // The right screen begins where the left one ends, at x = 1000, and reaches to x = 2600.
  std::shared_ptr<platform::Screen> right = std::make_shared<platform::Screen>(CGRect(1000, 0, 1600, 1000));
  testing::LogCapture log;
};

TEST_F(QuickLookTest, NothingIsMadeBeforeTheFirstPresentation) {
  EXPECT_FALSE(QuickLook::shared().isVisible());
  EXPECT_FALSE(QuickLook::shared().isActive());
  // Closing with nothing shown must do nothing, and in particular must not bring a panel into
  // being.
  QuickLook::shared().close();
  EXPECT_FALSE(platform::PreviewPanel::sharedPreviewPanelExists());
}

TEST_F(QuickLookTest, ShowsTheItemsForTheKeyWindowOnALaterTurn) {
  auto parent = window(CGRect(100, 100, 300, 200));
  // The singleton is called directly because the fixture's show waits for the panel, and this test
  // has to see the state before that.
  platform::testing::runOnMainActor([]() -> platform::Async<void> {
    auto call = QuickLook::shared().show({file("/tmp/report.pdf"), file("/tmp/notes.txt", "My notes", CGRect(1, 2, 3, 4))});
    co_await std::move(call);
  });
  EXPECT_FALSE(QuickLook::shared().isVisible());  // queued, not shown yet
  ASSERT_TRUE(turnMainLoopUntil([] { return QuickLook::shared().isVisible(); }));
  EXPECT_TRUE(QuickLook::shared().isActive());
  EXPECT_TRUE(application->isActive());

  auto items = panel()->items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->previewItemTitle(), "report");
  EXPECT_EQ(items[0]->previewItemURL(), platform::URL::fileURLWithPath("/tmp/report.pdf"));
  EXPECT_EQ(items[1]->previewItemTitle(), "My notes");
  EXPECT_EQ(panel()->sourceFrameOfCurrentItem(), CGRect::zero());
  // Only the second item carries a rect, so moving the index shows that the source frame follows
  // the current item.
  panel()->setCurrentPreviewItemIndex(1);
  EXPECT_EQ(panel()->sourceFrameOfCurrentItem(), CGRect(1, 2, 3, 4));
  EXPECT_EQ(panel()->level(), platform::NSModalPanelWindowLevel + 1);
  EXPECT_EQ(panel()->controllingWindow(), parent);

  // Key presses go to the parent window; other events stay with the panel.
  panel()->send(Event{EventType::keyDown, " "});
  panel()->send(Event{EventType::leftMouseDown, ""});
  ASSERT_EQ(parent->receivedKeyEvents().size(), 1u);
  EXPECT_EQ(parent->receivedKeyEvents()[0].characters, " ");
  ASSERT_EQ(panel()->eventsHandledByPanel().size(), 1u);
  EXPECT_EQ(panel()->eventsHandledByPanel()[0].type, EventType::leftMouseDown);

  QuickLook::shared().close();
  EXPECT_FALSE(QuickLook::shared().isVisible());
  EXPECT_EQ(panel()->delegate(), nullptr);  // control ended with the panel
}

TEST_F(QuickLookTest, AShowWhileVisibleKeepsTheLiveParentAndStartsFromTheFirstItem) {
  auto parent = window(CGRect(100, 100, 300, 200));
  ASSERT_TRUE(show({file("/tmp/a.png"), file("/tmp/b.png")}));
  panel()->setCurrentPreviewItemIndex(1);
  // Built without the fixture's helper, which would also make the window main.
  auto other = std::make_shared<RecordingWindow>(CGRect(0, 0, 10, 10));
  other->orderFront();
  other->makeKeyWindow();  // key, not main: the panel stays
  ASSERT_TRUE(show({file("/tmp/c.png")}));
  // One presentation after two shows means that the visible panel took the new items in place. The
  // index has to go back from 1 to 0, since the new list holds a single item.
  EXPECT_EQ(panel()->presentations(), 1);
  EXPECT_EQ(panel()->currentPreviewItemIndex(), 0);
  ASSERT_EQ(panel()->items().size(), 1u);
  EXPECT_EQ(panel()->items()[0]->previewItemTitle(), "c");
  // The other window is key by now, but the parent chosen at the first show is still alive and
  // keeps receiving the keys.
  panel()->send(Event{EventType::keyDown, "x"});
  EXPECT_EQ(parent->receivedKeyEvents().size(), 1u);
  EXPECT_TRUE(other->receivedKeyEvents().empty());
}

TEST_F(QuickLookTest, WithoutAKeyWindowKeysAreSwallowedAndThePanelStaysWhereItIs) {
  ASSERT_TRUE(show({file("/tmp/a.png")}));
  const CGRect frame = panel()->frame();
  panel()->send(Event{EventType::keyDown, "q"});
  // With no parent to forward to, the key press is dropped instead of falling through to the
  // panel's own handling.
  EXPECT_TRUE(panel()->eventsHandledByPanel().empty());
  EXPECT_EQ(panel()->frame(), frame);
}

TEST_F(QuickLookTest, ThePanelMovesToTheParentWindowsScreen) {
  auto parent = window(CGRect(1200, 100, 300, 200));  // on the right screen; the panel starts on the left
  ASSERT_TRUE(show({file("/tmp/a.png")}));
  // The panel is centred on the right screen: x is 1000 + 1600 / 2 - 400 / 2 = 1600 and y is 1000
  // / 2 - 300 / 2 = 350, with the size unchanged.
  EXPECT_EQ(panel()->frame(), CGRect(1000 + 800 - 200, 500 - 150, 400, 300));
  EXPECT_EQ(panel()->screen(), right);
}

TEST_F(QuickLookTest, AnotherMainWindowClosesThePanelAndAFloatingParent) {
  auto parent = window(CGRect(100, 100, 300, 200), /*floatingPanel=*/true);
  ASSERT_TRUE(show({file("/tmp/a.png")}));
  auto next = window(CGRect(50, 50, 100, 100));  // becomes main
  EXPECT_TRUE(turnMainLoopUntil([] { return !QuickLook::shared().isVisible(); }));
  // A floating parent is closed along with the panel, and exactly once; the next test shows that
  // an ordinary window stays open.
  EXPECT_EQ(parent->closeCount(), 1);
}

TEST_F(QuickLookTest, ActivatingAnotherApplicationClosesThePanelButNotADocumentParent) {
  auto parent = window(CGRect(100, 100, 300, 200));
  ASSERT_TRUE(show({file("/tmp/a.png")}));
  platform::Workspace::shared().activate(std::make_shared<platform::RunningApplication>("com.example.other", 4321));
  EXPECT_TRUE(turnMainLoopUntil([] { return !QuickLook::shared().isVisible(); }));
  EXPECT_EQ(parent->closeCount(), 0);
}

TEST_F(QuickLookTest, ToggleClosesAVisiblePanelAndShowsOtherwise) {
  auto toggle = [] {
    platform::testing::runOnMainActor([]() -> platform::Async<void> {
      auto call = QuickLook::shared().toggle({QuickLook::Item(platform::URL::fileURLWithPath("/tmp/a.png"),
                                                              std::nullopt, std::nullopt)});
      co_await std::move(call);
    });
    // A fixed number of turns is used instead of a condition, because the same helper serves both
    // the showing and the closing toggle.
    turnMainLoop();
  };
  toggle();
  EXPECT_TRUE(QuickLook::shared().isVisible());
  toggle();
  EXPECT_FALSE(QuickLook::shared().isVisible());
  // Still one presentation: the second toggle closed the panel and did not queue its items again.
  EXPECT_EQ(panel()->presentations(), 1);
}

TEST_F(QuickLookTest, ThePanelHidesWhileTheAppIsInactive) {
  ASSERT_TRUE(show({file("/tmp/a.png")}));
  platform::Workspace::shared().activate(nullptr);  // the app resigns without another becoming active
  // Checked without turning the main loop, so the panel has to be hidden as soon as the
  // application resigns.
  EXPECT_FALSE(QuickLook::shared().isVisible());
}

// Showing waits for the application to become active and gives up with a TimeoutError. The
// activation is refused here and time is moved by hand, so the timeout is reached without a real
// wait.
TEST_F(QuickLookTest, AnAppThatDoesNotBecomeActiveShowsNothing) {
  platform::ManualClock clock;
  application->setActivation(platform::HeadlessApplication::Activation::refused);
  auto showing = platform::Task<bool>(
      []() -> platform::Async<bool> {
        try {
          auto call = QuickLook::shared().show({QuickLook::Item(platform::URL::fileURLWithPath("/tmp/a.png"),
                                                                std::nullopt, std::nullopt)});
          co_await std::move(call);
        } catch (const TimeoutError&) {
          co_return false;
        }
        co_return true;
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  // The timeout must be asleep on the clock before time moves. Advancing earlier would put its
  // deadline after the jump, and the task would never finish.
  platform::testing::runMainUntil([&] { return clock.pendingSleeperCount() == 1; });
  clock.advance(1s);
  // False is the value returned from the TimeoutError handler, so this shows that the call threw
  // rather than returned.
  EXPECT_FALSE(platform::MainRunLoop::waitFor(showing));
  // Gives a presentation queued in spite of the timeout the chance to appear before its absence is
  // checked.
  turnMainLoop();
  EXPECT_FALSE(platform::PreviewPanel::sharedPreviewPanelExists());
}

}  // namespace
}  // namespace pelmora

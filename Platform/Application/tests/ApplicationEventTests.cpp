/*
 * Tests the route of an event through the application: local monitors first, then key equivalents,
 * then the first responder, and which event counts as current meanwhile. The fixture's menu,
 * window, view, delegate and monitor all append to one shared log, so the order of its entries is
 * the order in which each had its turn. The recording classes log before they pass a key on to
 * their base class, so a turn shows even when nobody takes the key. The tests send events straight
 * to the application, or let a scripted popup choice send an action.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Application/Application.hpp"
#include "Platform/Events/LocalEventMonitor.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Menus/MenuTracking.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using Log = std::vector<std::string>;

/// Answers "terminate:" questions with a cancel, so that Quit can be pressed
/// again, and writes them down.
class QuitRecordingDelegate : public ApplicationDelegate {
 public:
  explicit QuitRecordingDelegate(Log& log) : log_(log) {
    // Target of the menu's Undo item; its entry after "menu z" proves that the menu carried out
    // the action and did not merely see the key.
    addAction("undo:", [this](const std::any&) { log_.push_back("undo:"); });
  }
  ApplicationTerminateReply applicationShouldTerminate(Application&) override {
    log_.push_back("shouldTerminate");
    return ApplicationTerminateReply::terminateCancel;
  }

 private:
  Log& log_;
};

class RecordingMenu : public Menu {
 public:
  explicit RecordingMenu(Log& log) : Menu("Main"), log_(log) {}
  bool performKeyEquivalent(const Event& event) override {
    log_.push_back("menu " + event.charactersIgnoringModifiers);
    return Menu::performKeyEquivalent(event);
  }

 private:
  Log& log_;
};

class RecordingWindow : public Window {
 public:
  explicit RecordingWindow(Log& log) : Window(CGRect(0, 0, 400, 300), WindowStyleMask::titled), log_(log) {}
  // The base class offers the key to the content view, which is why "view" follows "window" in the
  // expected logs.
  bool performKeyEquivalent(const Event& event) override {
    log_.push_back("window " + event.charactersIgnoringModifiers);
    return Window::performKeyEquivalent(event);
  }

 private:
  Log& log_;
};

/// A view that takes keys and clicks; like the runtime's web view it may
/// offer key equivalents to the application's main menu itself.
class RecordingView : public View {
 public:
  RecordingView(CGRect frame, Log& log) : View(frame), log_(log) {}
  bool offersMainMenu = false;
  /// Runs inside `keyDown` when set.
  std::function<void(const Event&)> whileHandlingKey;
  bool acceptsFirstResponder() const override { return true; }
  void keyDown(const Event& event) override {
    log_.push_back("keyDown " + event.characters);
    if (whileHandlingKey) whileHandlingKey(event);
  }
  void mouseDown(const Event&) override { log_.push_back("mouseDown"); }
  bool performKeyEquivalent(const Event& event) override {
    log_.push_back("view " + event.charactersIgnoringModifiers);
    // With the flag set this calls back into the application while it is still dispatching the
    // same key. The menu then gets its turn from here, and the application must not offer it a
    // second time.
    return offersMainMenu && Application::shared()->performKeyEquivalent(event);
  }

 private:
  Log& log_;
};

/// Answers "note:" by writing down the characters of the current event.
class CurrentEventNoter : public Responder {
 public:
  // The action keeps references to both arguments, so they must outlive this object.
  CurrentEventNoter(Application& application, Log& log) {
    addAction("note:", [&application, &log](const std::any&) {
      const auto& event = application.currentEvent();
      log.push_back(event ? event->characters : "none");
    });
  }
};

class ApplicationEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Workspace::shared().activate(nullptr);
    Application::install(application);
    application->setDelegate(delegate);
    auto menu = std::make_shared<RecordingMenu>(log);
    auto appItem = std::make_shared<MenuItem>("App");
    auto appMenu = std::make_shared<Menu>("App");
    appItem->setSubmenu(appMenu);
    menu->addItem(appItem);
    appMenu->addItem(std::make_shared<MenuItem>("Undo", "undo:", "z"));
    appMenu->addItem(std::make_shared<MenuItem>("Quit", "terminate:", "q"));
    application->setMainMenu(menu);

    window->setContentView(view);
    window->makeKeyAndOrderFront();
    // Makes the view the target of keys that no key equivalent takes; the "keyDown" entries depend
    // on it.
    window->makeFirstResponder(view);
    // Swallows Command-S, writes down every key press it sees.
    monitor = addLocalMonitorForEvents(EventMask::keyDown, [this](const Event& event) -> std::optional<Event> {
      log.push_back("monitor " + event.charactersIgnoringModifiers);
      if (event.charactersIgnoringModifiers == "s") return std::nullopt;
      return event;
    });
  }
  void TearDown() override {
    // The monitor's closure captures the fixture, so it has to go before the fixture does.
    removeMonitor(monitor);
    window->close();
    Application::install(nullptr);
    Workspace::shared().activate(nullptr);
  }

  // Both character fields get the same text, so entries logged from either one can be compared
  // directly.
  static Event key(std::string characters, ModifierFlags flags) {
    Event made;
    made.type = EventType::keyDown;
    made.characters = made.charactersIgnoringModifiers = std::move(characters);
    made.modifierFlags = flags;
    return made;
  }

  // Declared first because the delegate, window and view below are built with a reference to it;
  // it is also destroyed after them.
  Log log;
  std::shared_ptr<HeadlessApplication> application = std::make_shared<HeadlessApplication>();
  std::shared_ptr<QuitRecordingDelegate> delegate = std::make_shared<QuitRecordingDelegate>(log);
  std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>(log);
  std::shared_ptr<RecordingView> view = std::make_shared<RecordingView>(CGRect(0, 0, 400, 272), log);
  std::shared_ptr<LocalEventMonitor> monitor;
};

TEST_F(ApplicationEventTest, KeyEquivalentsGoToTheKeyWindowThenTheMainMenuOnceEachBeforeTheFirstResponder) {
  // One key press: the event, whether the view offers it to the main menu itself, and the full log
  // it must leave.
  struct Case {
    const char* name;
    Event event;
    bool viewOffersMainMenu;
    Log expected;
  };
  const ModifierFlags command = ModifierFlags::command;
  // In the two Command-Z cases the menu is reached by different callers, the application or the
  // view, yet the logs are the same. Command-X has no menu item, so it passes everyone once and
  // ends in keyDown; a second "menu x" would mean that the view's offer was forgotten.
  const Case cases[] = {
      {"a plain key goes to the first responder", key("a", ModifierFlags::none), false, {"monitor a", "keyDown a"}},
      {"a menu item takes its key", key("z", command), false, {"monitor z", "window z", "view z", "menu z", "undo:"}},
      {"the view's offer is the menu's turn", key("z", command), true, {"monitor z", "window z", "view z", "menu z", "undo:"}},
      {"nobody takes it: the first responder gets it",
       key("x", command),
       false,
       {"monitor x", "window x", "view x", "menu x", "keyDown x"}},
      {"the menu declined when the view offered it: not again",
       key("x", command),
       true,
       {"monitor x", "window x", "view x", "menu x", "keyDown x"}},
      {"Control is offered as Command is",
       key("x", ModifierFlags::control),
       false,
       {"monitor x", "window x", "view x", "menu x", "keyDown x"}},
      {"a monitor swallows it", key("s", command), false, {"monitor s"}},
      {"Quit from a web view's window", key("q", command), true, {"monitor q", "window q", "view q", "menu q", "shouldTerminate"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The window, view and log are shared by all cases, so each starts with an empty log and its
    // own flag.
    log.clear();
    view->offersMainMenu = c.viewOffersMainMenu;
    application->sendEvent(c.event);
    EXPECT_EQ(log, c.expected);
  }

  // Without a key window Quit still reaches the menu; other keys go nowhere.
  window->resignKey();
  ASSERT_EQ(application->keyWindow(), nullptr);
  log.clear();
  application->sendEvent(key("q", command));
  // A plain key is not offered to the menu, and without a key window there is no first responder
  // to take it, so only the monitor logs it.
  application->sendEvent(key("b", ModifierFlags::none));
  EXPECT_EQ(log, (Log{"monitor q", "menu q", "shouldTerminate", "monitor b"}));
}

TEST_F(ApplicationEventTest, OtherEventsGoToTheWindowTheyName) {
  Event click;
  click.type = EventType::leftMouseDown;
  // The point lies inside the content view, so the click named for this window lands on it.
  click.locationInWindow = CGPoint(20, 20);
  click.windowNumber = window->windowNumber();
  application->sendEvent(click);
  click.windowNumber = 0;  // no window: nobody
  application->sendEvent(click);
  // A single entry for two clicks: the one that names no window is not sent to the key window
  // instead.
  EXPECT_EQ(log, Log{"mouseDown"});
}

TEST_F(ApplicationEventTest, TheEventBeingDispatchedIsCurrentUntilItsDispatchEnds) {
  EXPECT_FALSE(application->currentEvent());
  Log current;
  // Notes the current event's characters, or "none" between dispatches.
  const auto note = [&] {
    const auto& event = application->currentEvent();
    current.push_back(event ? event->characters : "none");
  };
  view->whileHandlingKey = [&](const Event& event) {
    note();
    // Handling "a" sends "b" from inside, which runs this handler again; the test on the
    // characters stops it from nesting further. The notes are "a", "b", then "a" once more, so the
    // outer event must be restored after the inner dispatch and not just cleared.
    if (event.characters == "a") {
      application->sendEvent(key("b", ModifierFlags::none));
      note();
    }
  };
  application->sendEvent(key("a", ModifierFlags::none));
  note();
  // Nor after an event a monitor swallowed.
  application->sendEvent(key("s", ModifierFlags::command));
  note();
  EXPECT_EQ(current, (Log{"a", "b", "a", "none", "none"}));
}

TEST_F(ApplicationEventTest, APopupChoiceIsSentWithItsEventAsTheCurrentEvent) {
  Log current;
  auto noter = std::make_shared<CurrentEventNoter>(*application, current);
  auto popup = std::make_shared<Menu>("popup");
  auto item = std::make_shared<MenuItem>("Note", "note:");
  // The item gets an explicit target, as the noter is not part of any window or responder chain
  // set up here.
  item->setTarget(noter);
  popup->addItem(item);
  // The choice is scripted before the popup opens, together with the event that the action should
  // find as the current one.
  MenuTrackingScript::choose({"Note"}, key("n", ModifierFlags::option));
  // The tracking runs as a task on the main actor, and the test thread then runs the main loop
  // until it has finished.
  Task<bool> tracking(
      [popup]() -> Async<bool> {
        auto call = popup->popUp(nullptr, CGPoint{}, nullptr);
        co_return co_await std::move(call);
      },
      TaskOptions().withIsolation(MainActor::shared()));
  EXPECT_TRUE(MainRunLoop::waitFor(tracking));
  EXPECT_EQ(current, Log{"n"});
  // The choice's event is current only while its action is being sent.
  EXPECT_FALSE(application->currentEvent());
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform

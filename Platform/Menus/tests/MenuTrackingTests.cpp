/*
 * Drives popup tracking without a real user: a popup opens as a task on the main actor, and a
 * scripted step, a direct call on its session or a cancel on its menu ends it. The test runs the
 * main run loop until the task answers, true for a choice and false for a dismissal. Actions go to
 * a Picker, which also notes the event that was current while it ran. Script steps, active
 * sessions, the presenter and the event scope are reached through static functions, so steps are
 * queued before the popup opens and the fixture clears everything afterwards.
 */
#include "Platform/Menus/MenuTracking.hpp"

#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Events/Responder.hpp"
#include "Platform/Menus/Menu.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

/// Answers "pick:" and records, for each time, the item and the event that
/// was current while it ran.
class Picker : public Responder {
 public:
  Picker() {
    addAction("pick:", [this](const std::any& sender) {
      picked.push_back(std::any_cast<std::shared_ptr<MenuItem>>(sender)->title());
      // Stores a copy, because the event scope empties `currentEvent` again as soon as the action
      // has returned.
      events.push_back(currentEvent);
    });
  }
  std::vector<std::string> picked;
  std::vector<std::optional<Event>> events;
  std::optional<Event> currentEvent;
};

/// Shows nothing, but says a user sees the popup: only the test ends it.
class UserPresenter : public MenuTrackingPresenter {
 public:
  bool present(MenuTrackingSession& session) override {
    presented.push_back(session.menu().get());
    return true;
  }
  void dismissed(MenuTrackingSession& session) override { gone.push_back(session.menu().get()); }
  std::vector<const Menu*> presented;
  std::vector<const Menu*> gone;
};

class MenuTrackingTest : public ::testing::Test {
 protected:
  MenuTrackingTest() {
    // The scope brackets the work passed as `body`: the event is visible to an action that runs
    // inside it and gone afterwards. An action sent outside the scope would record an empty event.
    Menu::setEventScope([this](const Event& event, const std::function<void()>& body) {
      picker->currentEvent = event;
      body();
      picker->currentEvent.reset();
    });
    menu->addItem(item("Open"));
    auto disabled = item("Disabled");
    disabled->setEnabled(false);
    menu->addItem(disabled);
    auto more = std::make_shared<MenuItem>("More");
    auto submenu = std::make_shared<Menu>("More");
    // The submenu has its own auto-enabling flag, separate from the popup's.
    submenu->setAutoenablesItems(false);
    submenu->addItem(item("Deep"));
    more->setSubmenu(submenu);
    menu->addItem(more);
    // The Picker answers "pick:", so auto-enabling would switch the "Disabled" item back on and
    // make it choosable.
    menu->setAutoenablesItems(false);
  }
  ~MenuTrackingTest() override {
    // A test that stops early at a failed ASSERT can leave popups open; they are ended here so
    // that the next test starts with no active session.
    for (const auto& session : MenuTrackingSession::active()) session->dismiss();
    MenuTrackingScript::clear();
    MenuTrackingPresenter::install(nullptr);
    Menu::setEventScope(nullptr);
  }

  std::shared_ptr<MenuItem> item(std::string title) {
    auto made = std::make_shared<MenuItem>(std::move(title), "pick:");
    made->setTarget(picker);
    return made;
  }

  /// Opens `popup` on the main actor; the task answers popUp's result.
  static Task<bool> open(std::shared_ptr<Menu> popup, std::shared_ptr<MenuItem> positioning = nullptr) {
    // The popup runs in its own task, so callers turn the run loop with waitFor or runUntil before
    // they read the result or the active sessions.
    return Task<bool>(
        [popup, positioning]() -> Async<bool> {
          auto call = popup->popUp(positioning, CGPoint{10, 20}, nullptr);
          co_return co_await std::move(call);
        },
        TaskOptions().withIsolation(MainActor::shared()));
  }

  std::shared_ptr<Picker> picker = std::make_shared<Picker>();
  std::shared_ptr<Menu> menu = std::make_shared<Menu>("popup");
};

TEST_F(MenuTrackingTest, AScriptedChoiceSendsTheActionWithItsEventBeforeThePopupCompletes) {
  Event event = MenuTrackingScript::clickEvent();
  // The command modifier marks this event, so that the handler can be shown to have received this
  // very event.
  event.modifierFlags = ModifierFlags::command;
  // The titles form a path from the popup downwards: "More" opens the submenu and "Deep" is the
  // choice in it.
  MenuTrackingScript::choose({"More", "Deep"}, event);
  auto popup = open(menu);
  EXPECT_TRUE(MainRunLoop::waitFor(popup));
  // Checked right after the popup finished and without turning the loop again, so the action must
  // have been sent before completion.
  ASSERT_EQ(picker->picked, std::vector<std::string>{"Deep"});
  ASSERT_TRUE(picker->events[0]);
  EXPECT_EQ(picker->events[0]->modifierFlags, ModifierFlags::command);
  EXPECT_EQ(picker->events[0]->type, EventType::leftMouseUp);
  EXPECT_TRUE(MenuTrackingSession::active().empty());
}

TEST_F(MenuTrackingTest, ChoicesAUserCouldNotMakeEndTrackingAsADismissal) {
  // In turn: a disabled item, an item that only opens a submenu, a title that does not exist, a
  // path going below an item without a submenu, and an empty path.
  const std::vector<std::vector<std::string>> unchoosable = {
      {"Disabled"}, {"More"}, {"Missing"}, {"Open", "Deep"}, {}};
  for (const auto& titles : unchoosable) {
    MenuTrackingScript::choose(titles);
    auto popup = open(menu);
    EXPECT_FALSE(MainRunLoop::waitFor(popup)) << testing::PrintToString(titles);
  }
  // A hidden submenu's items cannot be reached either.
  menu->itemWithTitle("More")->setHidden(true);
  MenuTrackingScript::choose({"More", "Deep"});
  auto hidden = open(menu);
  EXPECT_FALSE(MainRunLoop::waitFor(hidden));
  EXPECT_TRUE(picker->picked.empty());
}

TEST_F(MenuTrackingTest, UnscriptedItDismissesAtOnceAndAnsweredStepsGoInOpeningOrder) {
  auto unscripted = open(menu);
  EXPECT_FALSE(MainRunLoop::waitFor(unscripted));

  auto other = std::make_shared<Menu>("other");
  other->addItem(item("Open"));
  // Each opening takes one step from the queue, oldest first: `first` gets the dismissal and
  // `second` the choice, which leaves no step pending.
  MenuTrackingScript::dismiss();
  MenuTrackingScript::choose({"Open"});
  auto first = open(menu);
  auto second = open(other);
  EXPECT_FALSE(MainRunLoop::waitFor(first));
  EXPECT_TRUE(MainRunLoop::waitFor(second));
  EXPECT_EQ(picker->picked, std::vector<std::string>{"Open"});
  EXPECT_EQ(MenuTrackingScript::pendingSteps(), 0u);
}

TEST_F(MenuTrackingTest, AHeldPopupStaysOpenUntilCancelledAndTwoMayTrackAtOnce) {
  auto other = std::make_shared<Menu>("other");
  other->addItem(item("Open"));
  MenuTrackingScript::hold();
  MenuTrackingScript::hold();
  auto first = open(menu, menu->items()[0]);
  auto second = open(other);
  // An ASSERT, because the lines below index both sessions and must not run with fewer.
  ASSERT_TRUE(MainRunLoop::runUntil([] { return MenuTrackingSession::active().size() == 2; }));
  // This copy keeps both sessions at hand after they end, so that a late dismiss can be tried on
  // one below.
  const auto sessions = MenuTrackingSession::active();
  EXPECT_EQ(sessions[0]->menu(), menu);
  EXPECT_EQ(sessions[0]->positioningItem(), menu->items()[0]);
  EXPECT_EQ(sessions[0]->location(), (CGPoint{10, 20}));
  EXPECT_EQ(sessions[1]->menu(), other);

  // The same menu cannot track twice: the second opening answers at once.
  auto again = open(menu);
  EXPECT_FALSE(MainRunLoop::waitFor(again));
  EXPECT_FALSE(first.state()->isFinished());

  // Cancelling goes by menu, so it ends only the popup of `menu`; `second` keeps tracking.
  menu->cancelTracking();
  EXPECT_FALSE(MainRunLoop::waitFor(first));
  EXPECT_FALSE(second.state()->isFinished());
  // Choosing on the session itself takes the place of the user, since a held popup has no scripted
  // answer.
  sessions[1]->choose(other->items()[0], MenuTrackingScript::clickEvent());
  EXPECT_TRUE(MainRunLoop::waitFor(second));
  // Ended sessions ignore later requests, and a menu not tracking ignores a cancel.
  sessions[1]->dismiss();
  menu->cancelTracking();
  EXPECT_EQ(picker->picked, std::vector<std::string>{"Open"});
}

TEST_F(MenuTrackingTest, APresentedPopupWaitsForTheUserAndIsToldWhenItEnds) {
  auto presenter = std::make_shared<UserPresenter>();
  MenuTrackingPresenter::install(presenter);
  auto popup = open(menu);
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return presenter->presented.size() == 1; }));
  // Nothing scripted: the user has the popup, until the user ends it.
  EXPECT_TRUE(MainRunLoop::runUntil([&] { return MenuTrackingSession::active().size() == 1; }));
  EXPECT_FALSE(popup.state()->isFinished());
  MenuTrackingSession::active()[0]->dismiss();
  EXPECT_FALSE(MainRunLoop::waitFor(popup));
  // The presenter is told exactly once, and for the menu it presented.
  EXPECT_EQ(presenter->gone, std::vector<const Menu*>{menu.get()});

  // A script still answers a presented popup.
  MenuTrackingScript::choose({"Open"});
  auto scripted = open(menu);
  EXPECT_TRUE(MainRunLoop::waitFor(scripted));
  // The second notice comes from a popup that ended in a choice, so the presenter hears of choices
  // as well as dismissals.
  EXPECT_EQ(presenter->gone.size(), 2u);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform

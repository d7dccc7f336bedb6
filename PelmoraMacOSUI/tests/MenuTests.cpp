/*
 * Builds menus, menu items and status items and follows a click from an item to its observers. An
 * observer is either an operation, started in a task of its own, or an async iterator that is
 * handed the click as a value. Since that work is asynchronous, the tests run the main loop until
 * the expected counts appear. An observer added from outside lasts as long as its handle or
 * iterator, and observerCount shows when it has gone. The status item test checks the same kind of
 * ownership against the system's status bar.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "PelmoraMacOSUI/Menu.hpp"
#include "PelmoraMacOSUI/MenuItem.hpp"
#include "PelmoraMacOSUI/StatusItem.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Events/Responder.hpp"
#include "Platform/Windowing/StatusBar.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using platform::Async;
using platform::ModifierFlags;
using platform::testing::runMainUntil;

/// An operation that counts its runs.
Menu::Item::Operation counting(std::shared_ptr<std::atomic<int>> runs) {
  // The lambda holds its own reference to the counter, so a task that runs late still has a valid
  // one to increase.
  return [runs]() -> Async<void> {
    ++*runs;
    co_return;
  };
}

// Atomic, because the count may be changed and read on different threads.
std::shared_ptr<std::atomic<int>> counter() { return std::make_shared<std::atomic<int>>(0); }

platform::Image dot() { return platform::Image(platform::CGSize{16, 16}); }

// An item made with Menu::Item::make gets a click responder of its own as its target. A parent
// built from subitems has neither, though it keeps the same action name.
TEST(MenuBuildersTest, ItemsGetTheirTitleActionKeyTargetAndSubmenu) {
  auto open = Menu::Item::make("Open", dot());
  EXPECT_EQ(open->title(), "Open");
  EXPECT_EQ(open->action(), "triggered:");
  EXPECT_EQ(open->keyEquivalent(), "");
  ASSERT_NE(open->clickResponder(), nullptr);
  EXPECT_EQ(open->target(), open->clickResponder());
  ASSERT_TRUE(open->image().has_value());
  EXPECT_EQ(open->image()->size().width, 16);

  auto save = Menu::Item::make("Save", std::nullopt, "s", ModifierFlags::command | ModifierFlags::shift);
  EXPECT_EQ(save->keyEquivalent(), "s");
  EXPECT_EQ(save->keyEquivalentModifierMask(), ModifierFlags::command | ModifierFlags::shift);
  EXPECT_EQ(save->target(), save->clickResponder());
  EXPECT_EQ(save->action(), "triggered:");

  std::shared_ptr<platform::MenuItem> first = MenuItem::make("First");
  std::shared_ptr<platform::MenuItem> second = MenuItem::make("Second", std::nullopt, "copy:");
  int builderCalls = 0;
  // The builder runs once, during the call itself, which is why it may capture locals by
  // reference.
  auto parent = Menu::Item::makeWithSubitems("More", std::nullopt, [&] {
    ++builderCalls;
    return Menu::Items{first, second};
  });
  EXPECT_EQ(builderCalls, 1);
  EXPECT_EQ(parent->action(), "triggered:");
  EXPECT_EQ(parent->target(), nullptr);
  EXPECT_EQ(parent->clickResponder(), nullptr);
  ASSERT_NE(parent->submenu(), nullptr);
  EXPECT_EQ(parent->submenu()->items(), (Menu::Items{first, second}));

  // A builder that returns no items leaves the parent without a submenu, not with an empty one.
  auto empty = Menu::Item::makeWithSubitems("Empty", std::nullopt, [] { return Menu::Items{}; });
  EXPECT_EQ(empty->submenu(), nullptr);
}

// Plain items carry the action they are given, or none, and have no target, unlike Menu::Item,
// which targets its own click responder.
TEST(MenuBuildersTest, PlainItemsAndMenusHoldWhatTheyAreGiven) {
  auto plain = MenuItem::make("Plain", dot());
  EXPECT_EQ(plain->action(), std::nullopt);
  EXPECT_EQ(plain->keyEquivalent(), "");
  EXPECT_TRUE(plain->image().has_value());
  auto copy = MenuItem::make("Copy", std::nullopt, "copy:");
  EXPECT_EQ(copy->action(), "copy:");
  EXPECT_EQ(copy->keyEquivalent(), "");
  auto paste = MenuItem::make("Paste", std::nullopt, "v", ModifierFlags::command | ModifierFlags::option, "paste:");
  EXPECT_EQ(paste->action(), "paste:");
  EXPECT_EQ(paste->keyEquivalent(), "v");
  EXPECT_EQ(paste->keyEquivalentModifierMask(), ModifierFlags::command | ModifierFlags::option);
  for (const auto& item : {plain, copy, paste}) EXPECT_EQ(item->target(), nullptr);

  auto child = MenuItem::make("Child");
  auto withSubmenu = MenuItem::makeWithSubitems("Parent", std::nullopt, [&] { return Menu::Items{child}; });
  EXPECT_EQ(withSubmenu->action(), std::nullopt);
  ASSERT_NE(withSubmenu->submenu(), nullptr);
  EXPECT_EQ(withSubmenu->submenu()->items(), Menu::Items{child});
  EXPECT_EQ(MenuItem::makeWithSubitems("None", std::nullopt, [] { return Menu::Items{}; })->submenu(), nullptr);

  auto a = MenuItem::make("A");
  auto b = Menu::Item::make("B");
  // Plain items and clickable ones can share a menu and keep the order in which they were passed.
  const auto both = Menu::make(a, b);
  EXPECT_EQ(both->items(), (Menu::Items{a, b}));
  // Each menu below gets a fresh item, because one that already sits in a menu is refused.
  auto c = MenuItem::make("C");
  EXPECT_EQ(Menu::make(Menu::Items{c})->items(), Menu::Items{c});
  auto d = MenuItem::make("D");
  EXPECT_EQ(Menu::build([&] { return Menu::Items{d}; })->items(), Menu::Items{d});
  // An item belongs to one menu at a time.
  EXPECT_THROW(Menu::make(a), std::invalid_argument);

  // Identifiers are compared as text, so they are spelled out in full to catch a single changed
  // character.
  EXPECT_EQ(MenuItem::wkMenuItemIdentifierCopyLinkWithHighlight, "WKMenuItemIdentifierCopyLinkWithHighlight");
  EXPECT_EQ(MenuItem::wkMenuItemIdentifierInspectElement, "WKMenuItemIdentifierInspectElement");
  EXPECT_EQ(MenuItem::wkMenuItemIdentifierReload, "WKMenuItemIdentifierReload");
}

TEST(MenuItemTest, ChangingTargetOrActionIsRefusedWithAWarningEachTime) {
  // Capturing starts before the item is made, so a warning logged during creation would be seen.
  testing::LogCapture log;
  auto item = Menu::Item::make("Item", std::nullopt, "k", ModifierFlags::command);
  auto other = std::make_shared<platform::Responder>();
  EXPECT_TRUE(log.texts().empty());  // creation stores both through the platform's own storage
  item->setTarget(other);
  item->setTarget(nullptr);
  item->setAction("copy:");
  // Through the platform's type as well.
  std::shared_ptr<platform::MenuItem> plain = item;
  // The call goes through a pointer to the base type, so the refusal has to hold for callers that
  // know only the platform's menu item.
  plain->setAction(std::nullopt);
  EXPECT_EQ(item->target(), item->clickResponder());
  EXPECT_EQ(item->action(), "triggered:");
  // Two setTarget calls and two setAction calls were made, and repeated refusals are not merged,
  // so each message appears twice.
  EXPECT_EQ(log.count(platform::OSLogType::default_, "Menu item's target cannot be modified"), 2u);
  EXPECT_EQ(log.count(platform::OSLogType::default_, "Menu item's action cannot be modified"), 2u);
}

TEST(MenuItemTest, AClickStartsEveryOperationWithoutWaitingForIt) {
  auto fromInitializer = counter();
  auto fromHandle = counter();
  auto item = Menu::Item::make("Run", std::nullopt, counting(fromInitializer));
  // Calling the item adds another operation and returns its handle. The handle has to be kept in a
  // variable, since dropping it would end the observation at once.
  auto handle = (*item)(counting(fromHandle));
  EXPECT_EQ(item->observerCount(), 2u);

  // The user chooses the item: its action reaches the item through its target.
  auto menu = Menu::make(item);
  menu->performActionForItemAtIndex(0);
  EXPECT_EQ(*fromInitializer, 0);  // started in tasks of their own
  EXPECT_EQ(*fromHandle, 0);
  // Both operations get their turn once the main loop runs; until then the click has only
  // scheduled them.
  runMainUntil([&] { return *fromInitializer == 1 && *fromHandle == 1; });

  item->triggered({});
  item->triggered({});
  // One click through the menu and two direct ones make three runs for each operation.
  runMainUntil([&] { return *fromInitializer == 3 && *fromHandle == 3; });

  // An item without observers ignores clicks.
  auto idle = Menu::Item::make("Idle");
  EXPECT_EQ(idle->observerCount(), 0u);
  // There is nothing to count here; the check is that the call returns normally.
  idle->triggered({});
}

TEST(MenuItemTest, AHandleObservesOnlyWhileItLives) {
  auto runs = counter();
  auto item = Menu::Item::make("Item");
  // All three handles share one counter, so a run by any of them would show in it.
  auto dropped = (*item)(counting(runs));
  auto cancelled = (*item)(counting(runs));
  auto kept = (*item)(counting(runs));
  // Handles to the same item still differ, because equality and hash follow the handle's own id.
  EXPECT_NE(*dropped, *cancelled);
  EXPECT_EQ(std::hash<Menu::SubscriptionCancellator>{}(*kept), std::hash<platform::UUID>{}(kept->id()));

  // Destroying a handle and cancelling it are two ways to the same end. The cancelled one stays
  // allocated, so it can be cancelled again.
  dropped.reset();
  cancelled->cancel();
  cancelled->cancel();  // removes nothing the second time
  // Three observers less the dropped and the cancelled one leave `kept`, which accounts for the
  // single run below.
  EXPECT_EQ(item->observerCount(), 1u);
  item->triggered({});
  runMainUntil([&] { return *runs == 1; });

  // A handle outliving its item does nothing.
  item.reset();
  kept->cancel();
  kept.reset();
  cancelled.reset();
}

TEST(MenuItemTest, AnIteratorReceivesTheNewestClickAndEndsWithItsItem) {
  auto item = Menu::Item::make("Item");
  // An iterator observes from the moment it is made, before its first next(), so clicks that
  // arrive before a loop starts are not lost.
  auto busy = item->makeAsyncIterator();
  auto other = item->makeAsyncIterator();
  EXPECT_EQ(item->observerCount(), 2u);

  // Two clicks while nobody asks: one value waits for the iterator.
  item->triggered({});
  item->triggered({});
  auto received = std::make_shared<std::atomic<int>>(0);
  auto otherReceived = std::make_shared<std::atomic<int>>(0);
  // The iterator and the counter are passed by value, so the coroutine owns them for as long as it
  // is suspended.
  auto count = [](Menu::Item::ClickIterator iterator, std::shared_ptr<std::atomic<int>> values) -> Async<void> {
    for (;;) {
      std::optional<std::monostate> click = co_await iterator.next();
      // An empty value marks the end of the stream and not a click.
      if (!click) break;
      ++*values;
    }
  };
  auto loop = platform::Task<void>([count, busy, received]() -> Async<void> { co_await count(busy, received); },
                                   platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  auto otherLoop =
      platform::Task<void>([count, other, otherReceived]() -> Async<void> { co_await count(other, otherReceived); },
                           platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  // Two clicks came before the loops started, but each iterator had kept just one value, so each
  // count is 1.
  runMainUntil([&] { return *received == 1 && *otherReceived == 1; });

  item->triggered({});
  runMainUntil([&] { return *received == 2 && *otherReceived == 2; });

  // The item goes: its streams end, after nothing more than the clicks seen.
  item.reset();
  // The test still holds copies of both iterators, and they do not keep the item alive. If its end
  // did not finish the streams, these waits would not return.
  platform::MainRunLoop::waitFor(std::move(loop));
  platform::MainRunLoop::waitFor(std::move(otherLoop));
  // One value for the first two clicks and one for the third make two; a stray extra value would
  // show here, after both loops have ended.
  EXPECT_EQ(*received, 2);
  EXPECT_EQ(*otherReceived, 2);
}

TEST(MenuItemTest, AnIteratorStopsObservingWhenDroppedOrItsTaskIsCancelled) {
  auto item = Menu::Item::make("Item");
  {
    // The inner scope destroys the only copy, which must remove the observer without any task or
    // loop being involved.
    auto iterator = item->makeAsyncIterator();
    EXPECT_EQ(item->observerCount(), 1u);
  }
  EXPECT_EQ(item->observerCount(), 0u);

  auto iterator = item->makeAsyncIterator();
  auto waiting = platform::Task<void>(
      [iterator]() -> Async<void> {
        std::optional<std::monostate> click = co_await iterator.next();
        EXPECT_FALSE(click.has_value());
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  iterator = item->makeAsyncIterator();  // the task holds the only copy of the first one
  EXPECT_EQ(item->observerCount(), 2u);
  // Cancelling makes next() return empty although the item is still alive. Once the task is
  // finished its copy of the iterator is gone, so only the replacement is counted.
  waiting.cancel();
  platform::MainRunLoop::waitFor(std::move(waiting));
  EXPECT_EQ(item->observerCount(), 1u);
}

TEST(MenuItemTest, ObserversChangedOnAnotherThreadHopToTheMainThread) {
  auto runs = counter();
  auto item = Menu::Item::make("Item");
  auto handle = (*item)(counting(runs));
  auto cancelled = (*item)(counting(runs));
  // Held in an optional so that the worker can destroy it at a chosen moment.
  auto iterator = std::make_optional(item->makeAsyncIterator());
  EXPECT_EQ(item->observerCount(), 3u);

  // The worker drops a handle, cancels one and drops an iterator, and makes a
  // new iterator; the main thread keeps running its loop meanwhile.
  std::atomic<bool> done = false;
  // Declared outside the worker, so the iterator made there outlives the thread and can be used on
  // the main one.
  std::optional<Menu::Item::ClickIterator> madeElsewhere;
  // This handle is moved into the lambda, which must be mutable to reset it; the other objects are
  // used by reference and stay alive until the join.
  std::thread worker([&, handle = std::move(handle)]() mutable {
    handle.reset();
    cancelled->cancel();
    iterator.reset();
    madeElsewhere.emplace(item->makeAsyncIterator());
    done = true;
  });
  // The loop has to run before the join: the worker's changes hop to the main thread, and a main
  // thread blocked in join could not serve them.
  runMainUntil([&] { return done.load(); });
  worker.join();
  EXPECT_EQ(item->observerCount(), 1u);  // the iterator made on the worker
  item->triggered({});
  // The click came before this task asked for it, so the value was kept for the iterator although
  // that was made on another thread.
  auto next = platform::Task<bool>(
      [clicks = *madeElsewhere]() -> Async<bool> {
        std::optional<std::monostate> click = co_await clicks.next();
        co_return click.has_value();
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  EXPECT_TRUE(platform::MainRunLoop::waitFor(next));
  // Both operations were removed before the click, so neither may have run.
  EXPECT_EQ(*runs, 0);
}

TEST(StatusItemTest, AStatusItemShowsItsImageAndMenuAndLeavesTheBarWithItsLastReference) {
  const auto bar = platform::StatusBar::system();
  // The system bar is shared by the whole process, so the checks compare with the count found here
  // and do not assume an empty bar.
  const auto before = bar->statusItems().size();
  auto about = MenuItem::make("About");
  auto quit = Menu::Item::make("Quit");
  auto item =
      StatusItem::make(dot(), platform::StatusItem::squareLength, platform::StatusItemBehavior::removalAllowed, [&] {
        return Menu::Items{about, quit};
      });
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->statusBar(), bar);
  EXPECT_EQ(item->length(), platform::StatusItem::squareLength);
  ASSERT_TRUE(item->button()->image().has_value());
  EXPECT_EQ(item->button()->image()->size().width, 16);
  ASSERT_NE(item->menu(), nullptr);
  EXPECT_EQ(item->menu()->items(), (Menu::Items{about, quit}));
  // The behaviour is accepted but not applied.
  EXPECT_EQ(item->behavior(), platform::StatusItemBehavior::none);
  EXPECT_EQ(bar->statusItems().size(), before + 1);

  // Without a builder the item has no menu, and a length given as a plain number is kept as it is.
  auto plain = StatusItem::withImage(std::nullopt, 30);
  EXPECT_EQ(plain->length(), 30);
  EXPECT_EQ(plain->menu(), nullptr);
  EXPECT_EQ(bar->statusItems().size(), before + 2);
  // Explicit removal takes the item off the bar while the test still holds it, so it lives on
  // without a bar. The other item leaves when its last reference is dropped, and the count is back
  // where it began.
  bar->removeStatusItem(plain);
  EXPECT_EQ(plain->statusBar(), nullptr);
  item.reset();
  EXPECT_EQ(bar->statusItems().size(), before);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora

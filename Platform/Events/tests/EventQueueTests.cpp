/*
 * Checks the headless event queue that stands in for a desktop: events are posted by hand and
 * taken out through a mask. When no queued event matches, a wait that includes the left mouse-up
 * is answered with a release at the pointer, so that a loop tracking a press can end without a
 * user. The pointer, held buttons and modifier keys are state beside the queue, which the static
 * Event functions read from the installed queue, and moving the pointer also brings back a hidden
 * cursor.
 */
#include "Platform/Events/EventQueue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Events/Cursor.hpp"
#include "Platform/Events/HeadlessEventQueue.hpp"
#include "Platform/Objects/Exception.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

// What a view tracking a press waits for: left mouse-up, left mouse-dragged
// or key-down.
constexpr EventMask trackingMask = EventMask::leftMouseUp | EventMask::leftMouseDragged | EventMask::keyDown;

// Window and screen get the same point, so a test can check either one without converting.
Event event(EventType type, CGPoint location = {}) {
  Event e;
  e.type = type;
  e.locationInWindow = location;
  e.locationOnScreen = location;
  return e;
}

class EventQueueTest : public ::testing::Test {
 protected:
  // The queue is created by its member initialiser before this runs. The tests keep their own
  // pointer to it, to post events and set the state that Event and EventQueue::shared() then
  // report.
  EventQueueTest() { EventQueue::install(queue); }
  ~EventQueueTest() override { EventQueue::install(nullptr); }

  std::optional<Event> next(EventMask mask, Date until = Date::distantFuture(), bool dequeue = true) {
    return queue->nextEvent(mask, until, NSEventTrackingRunLoopMode, dequeue);
  }

  std::shared_ptr<HeadlessEventQueue> queue = std::make_shared<HeadlessEventQueue>();
};

TEST_F(EventQueueTest, MasksHoldOneBitPerType) {
  // 0x444 is 0x4 + 0x40 + 0x400, that is bits 2, 6 and 10, one for each of the three types in the
  // mask.
  EXPECT_EQ(static_cast<std::uint64_t>(trackingMask), 0x444u);
  EXPECT_EQ(eventMaskFromType(EventType::scrollWheel), EventMask::scrollWheel);
  EXPECT_TRUE(contains(EventMask::any, EventType::pressure));
  EXPECT_FALSE(contains(trackingMask, EventType::leftMouseDown));
}

TEST_F(EventQueueTest, HeldButtonsAndModifierKeysAreReadOutsideTheEventStream) {
  EXPECT_EQ(Event::pressedMouseButtons(), 0u);
  EXPECT_EQ(Event::currentModifierFlags(), ModifierFlags::none);
  queue->setPressedMouseButtons(0b10);
  // Only the device-independent keys are kept.
  queue->setModifierFlags(ModifierFlags::command | ModifierFlags::shift | static_cast<ModifierFlags>(0x2));
  EXPECT_EQ(Event::pressedMouseButtons(), 0b10u);
  EXPECT_EQ(Event::currentModifierFlags(), ModifierFlags::command | ModifierFlags::shift);
  // Holding keys and buttons queues nothing.
  EXPECT_EQ(queue->queuedEventCount(), 0u);
  queue->setPressedMouseButtons(0);
  EXPECT_EQ(Event::pressedMouseButtons(), 0u);
}

TEST_F(EventQueueTest, AnEmptyQueueAnswersAMouseUpWhereThePointerIs) {
  // The timestamp below is compared exactly with a later reading of the clock, which can only
  // match while time stands still between the two.
  ManualClock clock;
  queue->setMouseLocation(CGPoint{640, 480});
  EXPECT_EQ(Event::mouseLocation(), (CGPoint{640, 480}));

  auto release = next(trackingMask);
  ASSERT_TRUE(release);
  EXPECT_EQ(release->type, EventType::leftMouseUp);
  EXPECT_EQ(release->locationOnScreen, (CGPoint{640, 480}));
  EXPECT_EQ(release->locationInWindow, (CGPoint{640, 480}));
  EXPECT_EQ(release->windowNumber, 0);
  EXPECT_EQ(release->clickCount, 1);
  EXPECT_EQ(release->timestamp, std::chrono::duration<double>(SuspendingClock::now().time_since_epoch()).count());

  // Nothing to wait for: a mask without the mouse-up, or a date that has come.
  EXPECT_FALSE(next(EventMask::keyDown));
  // The mask would allow a mouse-up, but a limit of now counts as already reached, so the answer
  // is empty. Half a second ahead is enough to get the release.
  EXPECT_FALSE(next(trackingMask, Date::now()));
  EXPECT_FALSE(next(trackingMask, Date::distantPast()));
  EXPECT_TRUE(next(trackingMask, Date::now().addingTimeInterval(0.5)));
}

TEST_F(EventQueueTest, QueuedEventsComeOutInOrderThroughTheMask) {
  queue->postEvent(event(EventType::mouseMoved), false);
  queue->postEvent(event(EventType::leftMouseDragged, {10, 10}), false);
  queue->postEvent(event(EventType::keyDown), false);
  queue->postEvent(event(EventType::leftMouseUp, {20, 20}), false);
  // Posted last but put at the front, so the queue now reads down, moved, dragged, key-down, up.
  queue->postEvent(event(EventType::leftMouseDown), /*atStart=*/true);

  // A peek returns the first match and leaves all five events queued, so the first take below gets
  // the same drag again.
  auto peeked = next(trackingMask, Date::distantFuture(), /*dequeue=*/false);
  ASSERT_TRUE(peeked);
  EXPECT_EQ(peeked->type, EventType::leftMouseDragged);
  EXPECT_EQ(queue->queuedEventCount(), 5u);

  std::vector<EventType> taken;
  for (int i = 0; i < 3; ++i) taken.push_back(next(trackingMask)->type);
  EXPECT_EQ(taken, (std::vector<EventType>{EventType::leftMouseDragged, EventType::keyDown, EventType::leftMouseUp}));
  // What the mask passed over stays queued, in order.
  ASSERT_EQ(queue->queuedEventCount(), 2u);
  EXPECT_EQ(next(EventMask::any)->type, EventType::leftMouseDown);
  EXPECT_EQ(next(EventMask::any)->type, EventType::mouseMoved);
}

TEST_F(EventQueueTest, APressTrackedToItsEndLeavesTheQueueEmpty) {
  // The user drags out of a view and the release never reaches the queue:
  // the loop still ends, at the pointer.
  queue->setMouseLocation(CGPoint{300, 5});
  queue->postEvent(event(EventType::leftMouseDragged, {150, 50}), false);
  queue->postEvent(event(EventType::keyDown), false);
  queue->postEvent(event(EventType::leftMouseDragged, {300, 5}), false);
  const CGRect bounds(0, 0, 200, 100);
  bool inside = true;
  int turns = 0;
  for (;;) {
    // The bound turns a queue that never answers with a mouse-up into a failure instead of an
    // endless loop.
    ASSERT_LT(++turns, 10);
    std::optional<Event> e = EventQueue::shared()->nextEvent(trackingMask, Date::distantFuture(),
                                                             NSEventTrackingRunLoopMode, true);
    ASSERT_TRUE(e);
    if (e->type == EventType::leftMouseUp) break;
    if (e->type == EventType::leftMouseDragged) {
      // The lower edges count as inside and the upper ones do not. With these bounds (150, 50) is
      // inside, and (300, 5) is outside because 300 is beyond 200.
      inside = e->locationInWindow.x >= bounds.minX() && e->locationInWindow.x < bounds.maxX() &&
               e->locationInWindow.y >= bounds.minY() && e->locationInWindow.y < bounds.maxY();
    }
  }
  EXPECT_FALSE(inside);
  // Three turns take the queued events, and the fourth gets the release made up at the pointer.
  EXPECT_EQ(turns, 4);
  EXPECT_EQ(queue->queuedEventCount(), 0u);
}

TEST_F(EventQueueTest, AnEventIsWaitedForInSomeMode) {
  queue->postEvent(event(EventType::keyDown), false);
  EXPECT_THROW(queue->nextEvent(EventMask::any, Date::distantFuture(), "", true), Exception);
  // The refused call must not have taken the key-down, which then comes out under a proper mode.
  EXPECT_EQ(queue->queuedEventCount(), 1u);
  EXPECT_TRUE(queue->nextEvent(EventMask::any, Date::distantFuture(), NSDefaultRunLoopMode, true));
}

TEST_F(EventQueueTest, APointerHiddenWhileTypingShowsAgainOnlyWhenItMovesAndTheHookHearsEachChange) {
  std::vector<bool> told;
  // The hook outlives this scope unless it is replaced and holds told by reference, so it is
  // cleared before the test ends.
  Cursor::setHideHook([&told](bool hidden) { told.push_back(hidden); });
  queue->setMouseLocation({10, 10});
  Cursor::setHiddenUntilMouseMoves(true);
  Cursor::setHiddenUntilMouseMoves(true);  // hidden already: nothing to tell
  // Setting the same location again is no movement, so the cursor stays hidden; one unit further,
  // at (10, 11), shows it.
  queue->setMouseLocation({10, 10});
  EXPECT_TRUE(Cursor::isHiddenUntilMouseMoves());
  queue->postEvent(event(EventType::mouseMoved, {20, 20}), false);
  EXPECT_TRUE(Cursor::isHiddenUntilMouseMoves());  // a queued event is not the pointer
  queue->setMouseLocation({10, 11});
  EXPECT_FALSE(Cursor::isHiddenUntilMouseMoves());
  Cursor::setHiddenUntilMouseMoves(true);
  Cursor::setHiddenUntilMouseMoves(false);
  EXPECT_FALSE(Cursor::isHiddenUntilMouseMoves());
  Cursor::setHideHook({});
  Cursor::setHiddenUntilMouseMoves(true);
  // This shows the cursor again, so the hidden state, which is not part of the fixture, does not
  // carry over to later tests.
  Cursor::pointerDidMove();
  // The four entries come from the first hide, the move to (10, 11), the second hide and the
  // explicit show. The last hide and move came after the hook was cleared and leave no entry.
  EXPECT_EQ(told, (std::vector<bool>{true, false, true, false}));
}

}  // namespace
}  // namespace platform

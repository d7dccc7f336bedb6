/*
 * Tests how a responder turns an event's type into a method call and how an event that nobody
 * overrides moves along the responder chain. One test feeds each listed type to a recorder that
 * overrides the event methods and compares names. The other builds a chain of view, window and
 * application, and checks where clicks, pinches and keys end up, including after a link's target
 * has been destroyed.
 */
#include "Platform/Events/Responder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace TOVEL_UNITY_ID {

Event event(EventType type, std::string characters = "") {
  Event e;
  e.type = type;
  e.characters = std::move(characters);
  return e;
}

/// Records which event method each event reached.
class Recorder : public Responder {
 public:
  std::vector<std::string> calls;

// Stringizes the method name, so the recorded text cannot drift from the override that records it;
// `override` makes a misspelt method a compile error.
#define TOVEL_RECORD(method) \
  void method(const Event&) override { calls.push_back(#method); }
  TOVEL_RECORD(mouseDown)
  TOVEL_RECORD(mouseUp)
  TOVEL_RECORD(mouseDragged)
  TOVEL_RECORD(mouseMoved)
  TOVEL_RECORD(mouseEntered)
  TOVEL_RECORD(mouseExited)
  TOVEL_RECORD(rightMouseDown)
  TOVEL_RECORD(rightMouseUp)
  TOVEL_RECORD(rightMouseDragged)
  TOVEL_RECORD(otherMouseDown)
  TOVEL_RECORD(otherMouseUp)
  TOVEL_RECORD(otherMouseDragged)
  TOVEL_RECORD(scrollWheel)
  TOVEL_RECORD(magnifyWithEvent)
  TOVEL_RECORD(smartMagnifyWithEvent)
  TOVEL_RECORD(swipeWithEvent)
  TOVEL_RECORD(rotateWithEvent)
  TOVEL_RECORD(pressureChangeWithEvent)
  TOVEL_RECORD(cursorUpdate)
  TOVEL_RECORD(keyDown)
  TOVEL_RECORD(keyUp)
  TOVEL_RECORD(flagsChanged)
#undef TOVEL_RECORD
};

TEST(ResponderTest, EachEventTypeReachesItsMethod) {
  const std::vector<std::pair<EventType, std::string>> cases = {
      {EventType::leftMouseDown, "mouseDown"},
      {EventType::leftMouseUp, "mouseUp"},
      {EventType::leftMouseDragged, "mouseDragged"},
      {EventType::mouseMoved, "mouseMoved"},
      {EventType::mouseEntered, "mouseEntered"},
      {EventType::mouseExited, "mouseExited"},
      {EventType::rightMouseDown, "rightMouseDown"},
      {EventType::rightMouseUp, "rightMouseUp"},
      {EventType::rightMouseDragged, "rightMouseDragged"},
      {EventType::otherMouseDown, "otherMouseDown"},
      {EventType::otherMouseUp, "otherMouseUp"},
      {EventType::otherMouseDragged, "otherMouseDragged"},
      {EventType::scrollWheel, "scrollWheel"},
      {EventType::magnify, "magnifyWithEvent"},
      {EventType::smartMagnify, "smartMagnifyWithEvent"},
      {EventType::swipe, "swipeWithEvent"},
      {EventType::rotate, "rotateWithEvent"},
      {EventType::pressure, "pressureChangeWithEvent"},
      {EventType::cursorUpdate, "cursorUpdate"},
      {EventType::keyDown, "keyDown"},
      {EventType::keyUp, "keyUp"},
      {EventType::flagsChanged, "flagsChanged"},
  };
  for (const auto& [type, method] : cases) {
    // A fresh recorder for each case, so the comparison with a one-element list also catches a
    // second call.
    Recorder recorder;
    EXPECT_TRUE(recorder.dispatchEvent(event(type)));
    EXPECT_EQ(recorder.calls, std::vector<std::string>{method});
  }
  // These types have no event method: dispatch reports false and calls none of the recorded ones.
  for (EventType type : {EventType::applicationDefined, EventType::appKitDefined, EventType::systemDefined,
                         EventType::periodic, EventType::gesture, EventType::beginGesture, EventType::endGesture}) {
    Recorder recorder;
    EXPECT_FALSE(recorder.dispatchEvent(event(type)));
    EXPECT_TRUE(recorder.calls.empty());
  }
}

/// A window-like responder that handles mouse-downs only.
class ClickTarget : public Responder {
 public:
  std::vector<Event> clicks;
  // Does not call the base method, which is what ends the event's way along the chain here.
  void mouseDown(const Event& event) override { clicks.push_back(event); }
};

/// The end of a chain: handles magnification and hears of unhandled keys.
class ChainEnd : public Responder {
 public:
  std::vector<std::string> seen;
  void magnifyWithEvent(const Event& event) override { seen.push_back("magnify " + std::to_string(event.magnification)); }

 protected:
  // Reached when a key press has passed the whole chain without being handled.
  void noResponderFor(const Event& event) override { seen.push_back("unhandled " + event.characters); }
};

TEST(ResponderTest, EventsPassAlongTheChainUntilAnOverrideTakesThem) {
  // A plain responder overrides nothing, so what it is given goes on to the next one.
  auto view = std::make_shared<Responder>();
  auto window = std::make_shared<ClickTarget>();
  auto application = std::make_shared<ChainEnd>();
  view->setNextResponder(window);
  window->setNextResponder(application);

  Event click = event(EventType::leftMouseDown);
  click.clickCount = 2;
  view->dispatchEvent(click);
  ASSERT_EQ(window->clicks.size(), 1u);
  EXPECT_EQ(window->clicks[0].clickCount, 2);

  Event pinch = event(EventType::magnify);
  pinch.magnification = 0.5;
  // The window has no override for it, so the pinch reaches the application; std::to_string writes
  // 0.5 as "0.500000".
  view->dispatchEvent(pinch);
  view->dispatchEvent(event(EventType::keyDown, "q"));
  view->dispatchEvent(event(EventType::keyUp, "q"));  // only a key press is reported unhandled
  EXPECT_EQ(application->seen, (std::vector<std::string>{"magnify 0.500000", "unhandled q"}));
  EXPECT_EQ(window->clicks.size(), 1u);

  // A chain whose next responder is gone ends there.
  window.reset();
  // The test held the window's only owning reference, as the link from the view does not own it.
  // The application still lives but can no longer be reached from the view.
  view->dispatchEvent(click);
  EXPECT_EQ(view->nextResponder(), nullptr);
}

}  // namespace
}  // namespace platform

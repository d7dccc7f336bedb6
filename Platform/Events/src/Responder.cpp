/*
 * Routes events and named actions along a chain of responders linked by nextResponder().
 * dispatchEvent picks a handler method from the event's type, and the handlers defined here pass
 * the event on to the same method of the next responder until the chain ends. Named actions travel
 * separately: tryToPerform looks in a responder's own actions_ table first, then in those of the
 * responders behind it, and stops at the first that has the action.
 */
#include "Platform/Events/Responder.hpp"

namespace platform {

// The local shared_ptr keeps the next responder alive while it handles the event. At the end of
// the chain the test is on the event's type, not on the method: a key press passed along three
// responders ends in noResponderFor of the third, while a scroll event is dropped silently there.
#define TOVEL_FORWARD_EVENT(method)                                           \
  void Responder::method(const Event& event) {                                \
    if (std::shared_ptr<Responder> next = nextResponder()) {                  \
      next->method(event);                                                    \
    } else if (event.type == EventType::keyDown) {                            \
      noResponderFor(event);                                                  \
    }                                                                         \
  }

TOVEL_FORWARD_EVENT(mouseDown)
TOVEL_FORWARD_EVENT(mouseUp)
TOVEL_FORWARD_EVENT(mouseDragged)
TOVEL_FORWARD_EVENT(mouseMoved)
TOVEL_FORWARD_EVENT(mouseEntered)
TOVEL_FORWARD_EVENT(mouseExited)
TOVEL_FORWARD_EVENT(rightMouseDown)
TOVEL_FORWARD_EVENT(rightMouseUp)
TOVEL_FORWARD_EVENT(rightMouseDragged)
TOVEL_FORWARD_EVENT(otherMouseDown)
TOVEL_FORWARD_EVENT(otherMouseUp)
TOVEL_FORWARD_EVENT(otherMouseDragged)
TOVEL_FORWARD_EVENT(scrollWheel)
TOVEL_FORWARD_EVENT(magnifyWithEvent)
TOVEL_FORWARD_EVENT(smartMagnifyWithEvent)
TOVEL_FORWARD_EVENT(swipeWithEvent)
TOVEL_FORWARD_EVENT(rotateWithEvent)
TOVEL_FORWARD_EVENT(pressureChangeWithEvent)
TOVEL_FORWARD_EVENT(cursorUpdate)
TOVEL_FORWARD_EVENT(keyDown)
TOVEL_FORWARD_EVENT(keyUp)
TOVEL_FORWARD_EVENT(flagsChanged)

#undef TOVEL_FORWARD_EVENT

bool Responder::performKeyEquivalent(const Event&) { return false; }

// The result tells whether the type has a handler method, not whether a responder acted on the
// event: a mouse move that runs off the end of the chain still gives true.
bool Responder::dispatchEvent(const Event& event) {
  switch (event.type) {
    case EventType::leftMouseDown: mouseDown(event); return true;
    case EventType::leftMouseUp: mouseUp(event); return true;
    case EventType::leftMouseDragged: mouseDragged(event); return true;
    case EventType::mouseMoved: mouseMoved(event); return true;
    case EventType::mouseEntered: mouseEntered(event); return true;
    case EventType::mouseExited: mouseExited(event); return true;
    case EventType::rightMouseDown: rightMouseDown(event); return true;
    case EventType::rightMouseUp: rightMouseUp(event); return true;
    case EventType::rightMouseDragged: rightMouseDragged(event); return true;
    case EventType::otherMouseDown: otherMouseDown(event); return true;
    case EventType::otherMouseUp: otherMouseUp(event); return true;
    case EventType::otherMouseDragged: otherMouseDragged(event); return true;
    case EventType::scrollWheel: scrollWheel(event); return true;
    case EventType::magnify: magnifyWithEvent(event); return true;
    case EventType::smartMagnify: smartMagnifyWithEvent(event); return true;
    case EventType::swipe: swipeWithEvent(event); return true;
    case EventType::rotate: rotateWithEvent(event); return true;
    case EventType::pressure: pressureChangeWithEvent(event); return true;
    case EventType::cursorUpdate: cursorUpdate(event); return true;
    case EventType::keyDown: keyDown(event); return true;
    case EventType::keyUp: keyUp(event); return true;
    case EventType::flagsChanged: flagsChanged(event); return true;
    // These types have no handler method, so false leaves them to the caller.
    case EventType::appKitDefined:
    case EventType::systemDefined:
    case EventType::applicationDefined:
    case EventType::periodic:
    case EventType::gesture:
    case EventType::beginGesture:
    case EventType::endGesture:
      return false;
  }
  // Reached when the type holds a value outside the cases above.
  return false;
}

bool Responder::respondsToAction(std::string_view action) const { return actions_.find(action) != actions_.end(); }

// An action without an entry is ignored, so a caller that must know asks respondsToAction first,
// as tryToPerform does.
void Responder::performAction(std::string_view action, const std::any& sender) {
  auto found = actions_.find(action);
  if (found == actions_.end()) return;
  ActionHandler handler = found->second;  // the handler may replace its own entry
  handler(sender);
}

// The chain must end in a null next responder, since that is what stops the search when no one has
// the action.
bool Responder::tryToPerform(std::string_view action, const std::any& sender) {
  if (respondsToAction(action)) {
    performAction(action, sender);
    return true;
  }
  for (std::shared_ptr<Responder> responder = nextResponder(); responder; responder = responder->nextResponder()) {
    if (responder->respondsToAction(action)) {
      responder->performAction(action, sender);
      return true;
    }
  }
  return false;
}

// An empty result differs from both true and false, so the caller can tell that no verdict was
// given here.
std::optional<bool> Responder::validateMenuItem(const MenuItem&) { return std::nullopt; }

// A second handler for the same action replaces the first.
void Responder::addAction(std::string action, ActionHandler handler) { actions_[std::move(action)] = std::move(handler); }

void Responder::noResponderFor(const Event&) {}

}  // namespace platform

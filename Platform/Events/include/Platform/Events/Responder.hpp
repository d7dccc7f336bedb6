#pragma once
// The responder chain: views, windows and the application each are a
// `Responder`, linked through `nextResponder` (a view to its superview, the
// top view to its window, a window to the application). An event method that
// a responder does not override passes the event on to its next responder;
// the end of the chain drops it (a key press is reported as unhandled).
//
// Actions are named ("copy:", "performClose:"): a responder answers those it
// registered with `addAction` (or overrides `respondsToAction` and
// `performAction`), and `tryToPerform` walks the chain until one does.
// Menu items ask their target through `validateMenuItem` whether they are
// enabled; a responder that does not override it has no opinion.
//
// Responders are used on the main thread.

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Events/Event.hpp"
#include "Platform/SharedObject.hpp"

namespace platform {

class MenuItem;

class Responder : public virtual SharedObject {
 public:
  std::shared_ptr<Responder> shared_from_this() { return sharedSelf<Responder>(); }
  std::shared_ptr<const Responder> shared_from_this() const { return sharedSelf<Responder>(); }
  std::weak_ptr<Responder> weak_from_this() { return weakSelf<Responder>(); }
  std::weak_ptr<const Responder> weak_from_this() const { return weakSelf<Responder>(); }

  using ActionHandler = std::function<void(const std::any& sender)>;

  Responder() = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  virtual ~Responder() = default;

  /// The next responder in the chain; not kept alive by this one.
  std::shared_ptr<Responder> nextResponder() const { return next_.lock(); }
  void setNextResponder(const std::shared_ptr<Responder>& next) { next_ = next; }

  /// Whether it can become the first responder of its window (false here).
  virtual bool acceptsFirstResponder() const { return false; }
  /// Asked when it is about to become or stop being the first responder;
  /// false refuses. True here.
  virtual bool becomeFirstResponder() { return true; }
  virtual bool resignFirstResponder() { return true; }

  // Mouse, gesture and key events; each passes the event on by default.
  virtual void mouseDown(const Event& event);
  virtual void mouseUp(const Event& event);
  virtual void mouseDragged(const Event& event);
  virtual void mouseMoved(const Event& event);
  virtual void mouseEntered(const Event& event);
  virtual void mouseExited(const Event& event);
  virtual void rightMouseDown(const Event& event);
  virtual void rightMouseUp(const Event& event);
  virtual void rightMouseDragged(const Event& event);
  virtual void otherMouseDown(const Event& event);
  virtual void otherMouseUp(const Event& event);
  virtual void otherMouseDragged(const Event& event);
  virtual void scrollWheel(const Event& event);
  virtual void magnifyWithEvent(const Event& event);
  virtual void smartMagnifyWithEvent(const Event& event);
  virtual void swipeWithEvent(const Event& event);
  virtual void rotateWithEvent(const Event& event);
  virtual void pressureChangeWithEvent(const Event& event);
  virtual void cursorUpdate(const Event& event);
  virtual void keyDown(const Event& event);
  virtual void keyUp(const Event& event);
  virtual void flagsChanged(const Event& event);
  /// A key press with modifiers offered before it becomes a key-down; true
  /// when handled. False here (it is not passed on: the window offers it to
  /// each view itself).
  virtual bool performKeyEquivalent(const Event& event);

  /// Calls the event method for `event.type` (a left mouse-down goes to
  /// `mouseDown`, a magnify to `magnifyWithEvent`, ...); false, calling
  /// nothing, for a type that no event method takes (application-,
  /// system- and toolkit-defined, periodic, and the gesture brackets).
  bool dispatchEvent(const Event& event);

  /// Whether it answers `action` (those added with `addAction` here).
  virtual bool respondsToAction(std::string_view action) const;
  /// Runs `action`; only called when `respondsToAction` is true.
  virtual void performAction(std::string_view action, const std::any& sender);
  /// Runs `action` on the first responder of the chain, from this one on,
  /// that answers it; false when none does.
  bool tryToPerform(std::string_view action, const std::any& sender);

  /// Whether `item` is enabled, when this responder decides it; nullopt
  /// (here) leaves the item enabled.
  virtual std::optional<bool> validateMenuItem(const MenuItem& item);

 protected:
  /// Makes this responder answer `action` with `handler`.
  void addAction(std::string action, ActionHandler handler);
  /// Called with a key press that reached the end of the chain unhandled.
  virtual void noResponderFor(const Event& event);

 private:
  std::weak_ptr<Responder> next_;
  std::map<std::string, ActionHandler, std::less<>> actions_;
};

}  // namespace platform

/*
 * Checks how events, key presses, focus, layout, display and drops find their way through a tree
 * of views. Most tests build a small tree whose views write a line to a shared log when called,
 * act on the root or window, and compare the log with the expected order. Mouse events go to the
 * view found by hit testing and climb to superviews when not overridden. Key equivalents travel
 * down from the root, while plain key presses travel up the responder chain to the window. Drops
 * look for the nearest view registered for a type on the pasteboard.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Pasteboard/Pasteboard.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Views/ViewController.hpp"
#include "Platform/Views/ViewWindow.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using Log = std::vector<std::string>;

/// Overrides the view methods the window and the web engine call and logs them.
class EventView : public View {
 public:
  // The log is borrowed, not owned, so it must outlive the view. The tests declare it before the
  // views for that reason.
  EventView(std::string name, Log* log, CGRect frame) : View(frame), name_(std::move(name)), log_(log) {}

  void mouseDown(const Event&) override { note("mouseDown"); }
  void mouseUp(const Event&) override { note("mouseUp"); }
  void mouseDragged(const Event&) override { note("mouseDragged"); }
  void mouseMoved(const Event&) override { note("mouseMoved"); }
  void mouseEntered(const Event&) override { note("mouseEntered"); }
  void mouseExited(const Event&) override { note("mouseExited"); }
  // The delta is cut to a whole number so that the entry can be compared as text: 3 gives
  // "scrollWheel 3".
  void scrollWheel(const Event& event) override { note("scrollWheel " + std::to_string(int(event.scrollingDeltaX))); }
  void magnifyWithEvent(const Event&) override { note("magnify"); }
  void smartMagnifyWithEvent(const Event&) override { note("smartMagnify"); }
  void swipeWithEvent(const Event&) override { note("swipe"); }
  void rotateWithEvent(const Event&) override { note("rotate"); }
  // The answer depends on the event pointer, so a test can tell this override from the default,
  // which refuses.
  bool acceptsFirstMouse(const Event* event) override { return event != nullptr; }
  // The call is logged before the decision, so refusals show up too. When the key is its own, the
  // view answers at once and its subviews are not asked; otherwise the base class offers the key
  // to them.
  bool performKeyEquivalent(const Event& event) override {
    note("keyEquivalent " + event.charactersIgnoringModifiers);
    return event.charactersIgnoringModifiers == handledKey || View::performKeyEquivalent(event);
  }
  // The base search runs first, so a subview can still be hit while passThrough is on. The view
  // drops out just when it would be the result itself.
  std::shared_ptr<View> hitTest(CGPoint point) override {
    std::shared_ptr<View> hit = View::hitTest(point);
    return passThrough && hit.get() == this ? nullptr : hit;
  }
  void layout() override { note("layout"); }
  void updateLayer() override { note("updateLayer"); }
  DragOperation draggingEntered(const DraggingInfo& info) override {
    note("draggingEntered at " + std::to_string(int(info.draggingLocation().x)));
    return DragOperation::copy;
  }

  std::string handledKey;
  bool passThrough = false;

 private:
  void note(const std::string& what) { log_->push_back(name_ + " " + what); }
  std::string name_;
  Log* log_;
};

// Accepts focus, logs the key and then calls the base method, which sends the event on to the next
// responder.
class KeyView : public View {
 public:
  explicit KeyView(Log* log) : log_(log) {}
  bool acceptsFirstResponder() const override { return true; }
  void keyDown(const Event& event) override {
    log_->push_back("field key " + event.characters);
    View::keyDown(event);  // passes it on
  }

 private:
  Log* log_;
};

// Ends the responder chain in the key test: it logs the key and does not call the base method, so
// the event stops here.
class KeyWindow : public ViewWindow {
 public:
  explicit KeyWindow(Log* log) : log_(log) {}
  void keyDown(const Event& event) override { log_->push_back("window key " + event.characters); }

 private:
  Log* log_;
};

Event eventOf(EventType type) {
  Event event;
  event.type = type;
  return event;
}

TEST(ViewEvents, EventsReachTheOverriddenMethodsOfTheHitView) {
  Log log;
  auto root = std::make_shared<EventView>("root", &log, CGRect(0, 0, 100, 100));
  auto button = std::make_shared<EventView>("button", &log, CGRect(10, 10, 30, 30));
  auto plain = std::make_shared<View>(CGRect(50, 50, 30, 30));  // overrides nothing
  root->addSubview(button);
  root->addSubview(plain);

  // The point (20, 20) lies inside the button, which spans 10 to 40 on both axes, so the events
  // below go to the button and leave no entry from the root.
  std::shared_ptr<View> hit = root->hitTest({20, 20});
  ASSERT_EQ(hit, button);
  Event scroll = eventOf(EventType::scrollWheel);
  scroll.scrollingDeltaX = 3;
  hit->mouseDown(eventOf(EventType::leftMouseDown));
  hit->mouseDragged(eventOf(EventType::leftMouseDragged));
  hit->mouseUp(eventOf(EventType::leftMouseUp));
  hit->mouseMoved(eventOf(EventType::mouseMoved));
  hit->mouseEntered(eventOf(EventType::mouseEntered));
  hit->mouseExited(eventOf(EventType::mouseExited));
  hit->scrollWheel(scroll);
  hit->magnifyWithEvent(eventOf(EventType::magnify));
  hit->smartMagnifyWithEvent(eventOf(EventType::smartMagnify));
  hit->swipeWithEvent(eventOf(EventType::swipe));
  hit->rotateWithEvent(eventOf(EventType::rotate));
  EXPECT_EQ(log, (Log{"button mouseDown", "button mouseDragged", "button mouseUp", "button mouseMoved",
                      "button mouseEntered", "button mouseExited", "button scrollWheel 3", "button magnify",
                      "button smartMagnify", "button swipe", "button rotate"}));

  // A view that overrides nothing passes events to its superview.
  log.clear();
  hit = root->hitTest({60, 60});
  ASSERT_EQ(hit, plain);
  hit->mouseDown(eventOf(EventType::leftMouseDown));
  hit->scrollWheel(scroll);
  EXPECT_EQ(log, (Log{"root mouseDown", "root scrollWheel 3"}));
  EXPECT_FALSE(plain->acceptsFirstMouse(nullptr));
  EXPECT_TRUE(button->acceptsFirstMouse(&scroll));
  EXPECT_FALSE(button->acceptsFirstMouse(nullptr));

  // An overridden hitTest lets clicks through to the view behind.
  button->passThrough = true;
  // The button still covers the point but returns null for itself, so the search falls back to the
  // root.
  EXPECT_EQ(root->hitTest({20, 20}), root);
}

TEST(ViewEvents, KeyEquivalentsAreOfferedDownTheTreeUntilOneIsHandled) {
  Log log;
  auto root = std::make_shared<View>(CGRect(0, 0, 100, 100));
  auto first = std::make_shared<EventView>("first", &log, CGRect::zero());
  auto second = std::make_shared<EventView>("second", &log, CGRect::zero());
  auto nested = std::make_shared<EventView>("nested", &log, CGRect::zero());
  auto third = std::make_shared<EventView>("third", &log, CGRect::zero());
  root->addSubview(first);
  root->addSubview(second);
  second->addSubview(nested);
  root->addSubview(third);
  // The handler sits one level down, inside the second of three siblings, which shows both the
  // depth-first order and the early stop: first refuses, second passes the key to nested, nested
  // takes it, and third is never asked.
  nested->handledKey = "k";

  Event key = eventOf(EventType::keyDown);
  key.charactersIgnoringModifiers = "k";
  EXPECT_TRUE(root->performKeyEquivalent(key));
  EXPECT_EQ(log, (Log{"first keyEquivalent k", "second keyEquivalent k", "nested keyEquivalent k"}));

  log.clear();
  key.charactersIgnoringModifiers = "x";
  EXPECT_FALSE(root->performKeyEquivalent(key));
  // With no taker, all four logging views are asked once each. The root is a plain view and leaves
  // no entry.
  EXPECT_EQ(log.size(), 4u);
}

TEST(ViewEvents, KeyEventsTravelFromTheFirstResponderThroughControllersToTheWindow) {
  Log log;
  auto window = std::make_shared<KeyWindow>(&log);
  auto content = std::make_shared<View>(CGRect(0, 0, 100, 100));
  window->setContentView(content);
  auto controller = std::make_shared<ViewController>();
  auto container = std::make_shared<View>();
  controller->setView(container);
  auto field = std::make_shared<KeyView>(&log);
  container->addSubview(field);
  content->addSubview(container);

  // Until a view takes focus, the window is its own first responder.
  EXPECT_EQ(window->firstResponder(), window);
  ASSERT_TRUE(window->makeFirstResponder(field));
  EXPECT_EQ(field->nextResponder(), container);
  // A controller sits in the chain between its view and that view's superview, so the order is
  // field, container, controller, content, window.
  EXPECT_EQ(container->nextResponder(), controller);
  EXPECT_EQ(controller->nextResponder(), content);
  EXPECT_EQ(content->nextResponder(), window);

  Event key = eventOf(EventType::keyDown);
  key.characters = "a";
  window->firstResponder()->keyDown(key);
  // The container, controller and content pass the key on without logging, so just the two ends of
  // the chain appear.
  EXPECT_EQ(log, (Log{"field key a", "window key a"}));
}

// Lets a test decide separately whether a view agrees to take focus and whether it agrees to give
// it up.
class PickyView : public View {
 public:
  bool acceptsFirstResponder() const override { return true; }
  bool becomeFirstResponder() override { return becomes; }
  bool resignFirstResponder() override { return resigns; }
  bool becomes = true;
  bool resigns = true;
};

TEST(ViewEvents, FirstResponderChangesAskBothSides) {
  auto window = std::make_shared<ViewWindow>();
  auto content = std::make_shared<View>();
  window->setContentView(content);
  auto current = std::make_shared<PickyView>();
  auto next = std::make_shared<PickyView>();
  content->addSubview(current);
  content->addSubview(next);
  ASSERT_TRUE(window->makeFirstResponder(current));

  // The holder is asked first. If it refuses, the call fails and focus stays where it was,
  // although the next view was willing.
  current->resigns = false;
  EXPECT_FALSE(window->makeFirstResponder(next));
  EXPECT_EQ(window->firstResponder(), current);

  current->resigns = true;
  // Here the old holder has already let go when the new one refuses. Focus falls to the window and
  // the call still returns true, so a true result does not prove that the requested view has
  // focus.
  next->becomes = false;
  EXPECT_TRUE(window->makeFirstResponder(next));
  EXPECT_EQ(window->firstResponder(), window);

  // Taking focus away from a view by giving it to the content view, which
  // does not accept first responder status when asked.
  ASSERT_TRUE(window->makeFirstResponder(current));
  EXPECT_FALSE(content->acceptsFirstResponder());
  EXPECT_TRUE(window->makeFirstResponder(content));
  EXPECT_EQ(window->firstResponder(), content);

  // A view that is not in this window cannot take its focus. Passing null is the way to hand focus
  // back to the window.
  auto stray = std::make_shared<PickyView>();
  EXPECT_FALSE(window->makeFirstResponder(stray));
  EXPECT_TRUE(window->makeFirstResponder(nullptr));
  EXPECT_EQ(window->firstResponder(), window);
}

TEST(ViewEvents, DisplayAndLayoutReachTheMarkedViewsOnly) {
  Log log;
  auto root = std::make_shared<EventView>("root", &log, CGRect(0, 0, 100, 100));
  auto child = std::make_shared<EventView>("child", &log, CGRect(0, 0, 10, 10));
  root->addSubview(child);
  root->setWantsLayer(true);
  child->setWantsLayer(true);

  // The two marks are set on different views: display on the root, layout on the child. Both calls
  // start at the root, so the child's entry shows that layout searches the subtree, and the
  // missing entries show that unmarked views are skipped.
  root->setNeedsDisplay();
  child->setNeedsLayout();
  root->displayIfNeeded();
  root->layoutSubtreeIfNeeded();
  EXPECT_EQ(log, (Log{"root updateLayer", "child layout"}));
  log.clear();
  // The first pass cleared the marks, so a second one finds nothing to do.
  root->displayIfNeeded();
  root->layoutSubtreeIfNeeded();
  EXPECT_TRUE(log.empty());

  auto unbacked = std::make_shared<EventView>("unbacked", &log, CGRect::zero());
  unbacked->setNeedsDisplay();
  unbacked->displayIfNeeded();  // no layer: nothing to update
  root->setFrameSize(CGSize{50, 50});  // a new size asks for layout
  root->layoutSubtreeIfNeeded();
  EXPECT_EQ(log, (Log{"root layout"}));
}

TEST(ViewEvents, DropsGoToTheNearestViewRegisteredForAnOfferedType) {
  Log log;
  auto window = std::make_shared<ViewWindow>();
  auto content = std::make_shared<View>(CGRect(0, 0, 100, 100));
  auto dropZone = std::make_shared<EventView>("zone", &log, CGRect(0, 0, 60, 60));
  auto label = std::make_shared<View>(CGRect(0, 0, 20, 20));
  window->setContentView(content);
  content->addSubview(dropZone);
  dropZone->addSubview(label);
  // The repeated type is dropped and the order of first mention is kept.
  dropZone->registerForDraggedTypes({"public.file-url", "public.png", "public.file-url"});
  EXPECT_EQ(dropZone->registeredDraggedTypes(), (std::vector<PasteboardType>{"public.file-url", "public.png"}));

  auto pasteboard = std::make_shared<HeadlessPasteboard>();
  auto item = std::make_shared<PasteboardItem>();
  // The data is empty on purpose: matching goes by the type an item carries, not by its contents.
  item->setData(Data(), "public.png");
  pasteboard->writeObjects({item});
  DraggingInfo info(pasteboard, {10, 10}, DragOperation::copy | DragOperation::move, 7);

  // The deepest view at (10, 10) is the label, which is registered for nothing, so the search
  // climbs to the zone around it.
  std::shared_ptr<View> destination = window->draggingDestination(info);
  ASSERT_EQ(destination, dropZone);
  EXPECT_EQ(destination->draggingEntered(info), DragOperation::copy);
  EXPECT_EQ(log, (Log{"zone draggingEntered at 10"}));
  EXPECT_EQ(info.draggingSequenceNumber(), 7);

  info.setDraggingLocation({80, 80});  // outside the zone
  // The content view lies under (80, 80) but is not registered, and there is no registered view
  // above it.
  EXPECT_EQ(window->draggingDestination(info), nullptr);

  DraggingInfo text(pasteboard, {10, 10}, DragOperation::copy);
  // The location is back inside the zone, so the null result comes from the emptied pasteboard
  // alone. The types are read when the destination is asked for, not when the info is built.
  pasteboard->clearContents();
  EXPECT_EQ(window->draggingDestination(text), nullptr);

  // The defaults of a view that is no drop destination.
  EXPECT_EQ(label->draggingEntered(info), DragOperation::none);
  // Preparing says yes by default, but performing says no, so a view has to override the latter
  // before a drop can succeed.
  EXPECT_TRUE(label->prepareForDragOperation(info));
  EXPECT_FALSE(label->performDragOperation(info));
}

}  // namespace
}  // namespace platform

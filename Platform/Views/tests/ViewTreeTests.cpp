/*
 * Checks the view tree itself: the order of subviews, moves between superviews and windows,
 * resizing by masks, and tracking areas. Small subclasses log window callbacks, accept focus or
 * rebuild a tracking area, which shows when the tree calls them. Edits that would break the tree
 * must throw and leave everything as it was, so the tests look at the tree again after each
 * refusal. Window moves matter most here, since they reach whole subtrees, end focus and trigger
 * the rebuilding of tracking areas.
 */
#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Views/View.hpp"
#include "Platform/Views/ViewWindow.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

/// A view that records what it is told about windows.
class RecordingView : public View {
 public:
  // The log is borrowed, so it must be declared before the views that write to it and outlive
  // them.
  RecordingView(std::string name, std::vector<std::string>* log, CGRect frame = CGRect::zero())
      : View(frame), name_(std::move(name)), log_(log) {}
  // The argument is the window to come, null when leaving, while window() still gives the old one
  // during this call. So "(in one)" marks a view that is in a window at that moment.
  void viewWillMoveToWindow(const std::shared_ptr<ViewWindow>& window) override {
    log_->push_back(name_ + (window ? " will enter" : " will leave") + (this->window() ? " (in one)" : ""));
  }
  // By now window() gives the new state, so entering and leaving can be told apart without an
  // argument.
  void viewDidMoveToWindow() override { log_->push_back(name_ + (window() ? " did enter" : " did leave")); }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

// Gives the window a view that agrees to become first responder.
class FocusableView : public View {
 public:
  bool acceptsFirstResponder() const override { return true; }
};

// Lists subviews from back to front as bare pointers for comparing. They stay valid only as long
// as something else owns the views.
std::vector<View*> subviewsOf(const View& view) {
  std::vector<View*> list;
  for (const auto& subview : view.subviews()) list.push_back(subview.get());
  return list;
}

TEST(ViewTree, AddsPlacesMovesAndRemovesSubviews) {
  auto root = std::make_shared<View>();
  auto a = std::make_shared<View>();
  auto b = std::make_shared<View>();
  auto c = std::make_shared<View>();
  root->addSubview(a);
  root->addSubview(b);
  // Below b means directly before it in the list, so a, b becomes a, c, b.
  root->addSubview(c, WindowOrderingMode::below, b);
  EXPECT_EQ(subviewsOf(*root), (std::vector<View*>{a.get(), c.get(), b.get()}));
  root->addSubview(a, WindowOrderingMode::above, b);  // a move within the same superview
  EXPECT_EQ(subviewsOf(*root), (std::vector<View*>{c.get(), b.get(), a.get()}));
  // Without a sibling, below means beneath all the others, so a goes to the front of the list.
  root->addSubview(a, WindowOrderingMode::below, nullptr);
  EXPECT_EQ(subviewsOf(*root), (std::vector<View*>{a.get(), c.get(), b.get()}));
  EXPECT_EQ(a->superview(), root);
  EXPECT_EQ(a->nextResponder(), root);

  auto other = std::make_shared<View>();
  other->addSubview(c);  // taken from its old superview
  EXPECT_EQ(subviewsOf(*root), (std::vector<View*>{a.get(), b.get()}));
  EXPECT_EQ(c->superview(), other);

  b->removeFromSuperview();
  EXPECT_EQ(subviewsOf(*root), (std::vector<View*>{a.get()}));
  EXPECT_EQ(b->superview(), nullptr);
  EXPECT_EQ(b->nextResponder(), nullptr);
  b->removeFromSuperview();  // no superview: nothing happens
}

TEST(ViewTree, RefusesCyclesAndForeignSiblingsWithoutChangingAnything) {
  auto root = std::make_shared<View>();
  auto child = std::make_shared<View>();
  auto grandchild = std::make_shared<View>();
  root->addSubview(child);
  child->addSubview(grandchild);

  // Each row adds one view to a parent that is that view itself or lies inside it. In the last row
  // two levels lie between them, so comparing with the direct superview would not be enough.
  struct Case {
    const char* what;
    std::shared_ptr<View> parent;
    std::shared_ptr<View> added;
  } cases[] = {{"to itself", child, child}, {"to its subview", grandchild, child}, {"to a deep subview", grandchild, root}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.parent->addSubview(c.added);
      ADD_FAILURE() << "no error";
    } catch (const ViewError& error) {
      EXPECT_EQ(error.kind(), ViewError::Kind::hierarchyCycle);
    }
  }
  // The refused calls must not have detached anything either: every view is still where it was
  // before the loop.
  EXPECT_EQ(subviewsOf(*root), (std::vector<View*>{child.get()}));
  EXPECT_EQ(subviewsOf(*child), (std::vector<View*>{grandchild.get()}));
  EXPECT_EQ(grandchild->subviews().size(), 0u);
  EXPECT_EQ(root->superview(), nullptr);

  auto stranger = std::make_shared<View>();
  auto newcomer = std::make_shared<View>();
  try {
    // The sibling is not a subview of root, so there is no place to put the newcomer, and it must
    // stay without a superview.
    root->addSubview(newcomer, WindowOrderingMode::above, stranger);
    ADD_FAILURE() << "no error";
  } catch (const ViewError& error) {
    EXPECT_EQ(error.kind(), ViewError::Kind::notInHierarchy);
  }
  EXPECT_EQ(newcomer->superview(), nullptr);
  EXPECT_THROW(root->addSubview(nullptr), ViewError);
}

TEST(ViewTree, TellsASubtreeAboutWindowMovesAndGivesUpItsFirstResponder) {
  std::vector<std::string> log;
  auto window = std::make_shared<ViewWindow>();
  auto content = std::make_shared<RecordingView>("content", &log);
  window->setContentView(content);
  // Setting the content view runs both callbacks, first with the old state and then with the new
  // one. There was no window before, so "(in one)" is missing.
  EXPECT_EQ(log, (std::vector<std::string>{"content will enter", "content did enter"}));
  EXPECT_EQ(content->nextResponder(), window);

  log.clear();
  auto panel = std::make_shared<RecordingView>("panel", &log);
  auto field = std::make_shared<FocusableView>();
  // The field joins the panel before the panel enters the window, so it gets its window as part of
  // the subtree.
  panel->addSubview(field);
  content->addSubview(panel);
  EXPECT_EQ(log, (std::vector<std::string>{"panel will enter", "panel did enter"}));
  EXPECT_EQ(field->window(), window);
  // Asserted, as the focus check after the removal would mean nothing if the field had never been
  // first responder.
  ASSERT_TRUE(window->makeFirstResponder(field));
  EXPECT_EQ(window->firstResponder(), field);

  log.clear();
  panel->removeFromSuperview();
  EXPECT_EQ(log, (std::vector<std::string>{"panel will leave (in one)", "panel did leave"}));
  EXPECT_EQ(field->window(), nullptr);
  // The field was not removed itself, only its superview was. The window must still let go of it
  // and fall back to being its own first responder.
  EXPECT_EQ(window->firstResponder(), window);

  // A content view added into another tree stops being the content view.
  auto host = std::make_shared<View>();
  host->addSubview(content);
  EXPECT_EQ(window->contentView(), nullptr);
  EXPECT_EQ(content->window(), nullptr);
  EXPECT_EQ(content->nextResponder(), host);
  // Frees the view from its host, so the next step starts with a view that has neither superview
  // nor window.
  content->removeFromSuperview();

  log.clear();
  window->setContentView(content);
  window->setContentView(nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"content will enter", "content did enter", "content will leave (in one)",
                                            "content did leave"}));
  EXPECT_EQ(content->window(), nullptr);
  EXPECT_EQ(content->nextResponder(), nullptr);
}

TEST(ViewTree, SubviewsFollowTheirSuperviewsSizeByTheirMasks) {
  using M = AutoresizingMask;
  // The root grows by 100 in width and 50 in height, and each axis shares its growth equally among
  // the parts the mask names. Width and right margin get 50 each, so the width goes from 20 to 70
  // whatever size the margin had. With all three x parts flexible, x and width gain 100/3 each,
  // and the two y margins take 25 each, moving y from 10 to 35. An axis with no flexible part
  // keeps its position and size.
  struct Case {
    M mask;
    CGRect expected;
  } cases[] = {
      {M::none, CGRect(10, 10, 20, 20)},
      {M::widthSizable | M::heightSizable, CGRect(10, 10, 120, 70)},
      {M::minXMargin | M::minYMargin, CGRect(110, 60, 20, 20)},
      {M::widthSizable | M::maxXMargin, CGRect(10, 10, 70, 20)},
      {M::minXMargin | M::widthSizable | M::maxXMargin | M::minYMargin | M::maxYMargin,
       CGRect(10 + 100.0 / 3, 35, 20 + 100.0 / 3, 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mask));
    auto root = std::make_shared<View>(CGRect(0, 0, 100, 50));
    auto child = std::make_shared<View>(CGRect(10, 10, 20, 20));
    child->setAutoresizingMask(c.mask);
    root->addSubview(child);
    root->setFrameSize(CGSize{200, 100});
    // Compared as doubles with a small tolerance, because thirds have no exact binary form.
    EXPECT_DOUBLE_EQ(child->frame().origin.x, c.expected.origin.x);
    EXPECT_DOUBLE_EQ(child->frame().origin.y, c.expected.origin.y);
    EXPECT_DOUBLE_EQ(child->frame().size.width, c.expected.size.width);
    EXPECT_DOUBLE_EQ(child->frame().size.height, c.expected.size.height);
  }

  // Zero frames in a zero-sized root fill it once it is sized, at any depth.
  auto root = std::make_shared<View>();
  auto fill = std::make_shared<View>();
  auto inner = std::make_shared<View>();
  for (const auto& view : {fill, inner}) view->setAutoresizingMask(M::widthSizable | M::heightSizable);
  root->addSubview(fill);
  fill->addSubview(inner);
  // The growth is added and not scaled, so even a width of zero can grow: fill gains 300 by 200,
  // and its own change of size passes the same on to inner.
  root->setFrameSize(CGSize{300, 200});
  EXPECT_EQ(inner->frame(), CGRect(0, 0, 300, 200));
  EXPECT_EQ(fill->bounds(), CGRect(0, 0, 300, 200));

  root->setAutoresizesSubviews(false);
  root->setFrameSize(CGSize{10, 10});
  // With autoresizing switched off, the root shrinks to 10 by 10 and the subview keeps its old
  // frame.
  EXPECT_EQ(fill->frame(), CGRect(0, 0, 300, 200));
}

// Replaces its tracking area on every update. Without removing the old one first, each window move
// would leave one more area on the view.
class AreaView : public View {
 public:
  void updateTrackingAreas() override {
    ++updates;
    if (area) removeTrackingArea(area);
    area = std::make_shared<TrackingArea>(CGRect::zero(),
                                          TrackingAreaOptions::inVisibleRect | TrackingAreaOptions::activeAlways |
                                              TrackingAreaOptions::mouseMoved |
                                              TrackingAreaOptions::mouseEnteredAndExited,
                                          sharedOwner(), std::string("hover"));
    addTrackingArea(area);
  }
  // Works only for a view owned by a shared_ptr, so it must not be called from a constructor.
  std::shared_ptr<Responder> sharedOwner() { return shared_from_this(); }
  std::shared_ptr<TrackingArea> area;
  int updates = 0;
};

TEST(ViewTree, TrackingAreasBelongToOneViewAndAreRebuiltOnWindowMoves) {
  auto window = std::make_shared<ViewWindow>();
  auto content = std::make_shared<View>();
  window->setContentView(content);
  auto view = std::make_shared<AreaView>();
  content->addSubview(view);
  // Entering the window runs the update once, with no call from the test.
  EXPECT_EQ(view->updates, 1);
  ASSERT_EQ(view->trackingAreas().size(), 1u);
  std::shared_ptr<TrackingArea> area = view->trackingAreas().front();
  // The four flags joined, with AppKit's values: 0x200 for inVisibleRect, 0x80 for activeAlways,
  // 0x02 for mouseMoved and 0x01 for mouseEnteredAndExited.
  EXPECT_EQ(static_cast<std::uint64_t>(area->options()), 0x283u);
  EXPECT_EQ(area->owner(), view);
  EXPECT_EQ(area->view(), view);
  EXPECT_EQ(std::any_cast<std::string>(area->userInfo()), "hover");

  auto other = std::make_shared<View>();
  try {
    // An area belongs to one view at a time. The second view refuses it and must not keep it in
    // its list.
    other->addTrackingArea(area);
    ADD_FAILURE() << "no error";
  } catch (const ViewError& error) {
    EXPECT_EQ(error.kind(), ViewError::Kind::trackingAreaInUse);
  }
  EXPECT_TRUE(other->trackingAreas().empty());

  view->removeFromSuperview();
  // Leaving the window counts as a move too, so the area is rebuilt even though the view is now in
  // none.
  EXPECT_EQ(view->updates, 2);
  EXPECT_EQ(view->trackingAreas().size(), 1u);  // the old area was replaced
  EXPECT_NE(view->trackingAreas().front(), area);
  // The local pointer keeps the replaced area alive. Its link to the view is gone, which is what
  // lets another view take it.
  EXPECT_EQ(area->view(), nullptr);
  other->addTrackingArea(area);  // free again
  EXPECT_EQ(area->view(), other);
}

}  // namespace
}  // namespace platform

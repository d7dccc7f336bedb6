/*
 * Checks which changes views report to the installed observer, in what order, and that changes
 * without effect stay silent. The fixture installs a recording observer through a static call, and
 * views are given names so that events become short lines of text. Tests clear the log after their
 * setup and then compare it whole, so an extra or misplaced event fails as surely as a missing
 * one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Views/NativeWidgetView.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Views/ViewObserver.hpp"
#include "Platform/Views/ViewWindow.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using Log = std::vector<std::string>;

/// Writes down what views tell, by the names it was given.
class RecordingObserver final : public ViewObserver {
 public:
  // Keyed by address. A view that was never named shows up in the log as a question mark.
  std::map<const View*, std::string> names;
  Log log;

  void viewDidChangeFrame(View& view) override { add(name(view) + " frame"); }
  void viewDidChangeBounds(View& view) override { add(name(view) + " bounds"); }
  // Reads the state from the view during the call, so the log also proves that the change was made
  // before it was told.
  void viewDidChangeHidden(View& view) override { add(name(view) + (view.isHidden() ? " hidden" : " shown")); }
  void viewDidChangeAlpha(View& view) override { add(name(view) + " alpha"); }
  void viewDidAddSubview(View& superview, View& subview) override { add(name(superview) + " added " + name(subview)); }
  void viewDidRemoveSubview(View& superview, View& subview) override {
    add(name(superview) + " removed " + name(subview));
  }
  void viewDidReorderSubview(View& superview, View& subview) override {
    add(name(superview) + " reordered " + name(subview));
  }
  void viewDidMoveToWindow(View& view) override { add(name(view) + (view.window() ? " in a window" : " in none")); }
  void nativeWidgetDidChange(NativeWidgetView& view) override { add(name(view) + " widget"); }

 private:
  std::string name(const View& view) const {
    auto found = names.find(&view);
    return found == names.end() ? "?" : found->second;
  }
  void add(std::string entry) { log.push_back(std::move(entry)); }
};

/// A view showing a widget a test hands it.
class WidgetView final : public NativeWidgetView {
 public:
  using NativeWidgetView::NativeWidgetView;
  NativeWidgetHandle nativeWidget() const override { return widget_; }
  // Stores the handle before telling, so an observer that asks the view during the call gets the
  // new widget.
  void show(NativeWidgetHandle widget) {
    widget_ = widget;
    nativeWidgetDidChange();
  }

 private:
  NativeWidgetHandle widget_;
};

class ViewObserverTest : public ::testing::Test {
 protected:
  // The observer is a member initialiser and so exists already. The destructor takes it out again,
  // since it would otherwise keep hearing from views in later tests.
  ViewObserverTest() { ViewObserver::install(observer); }
  ~ViewObserverTest() override { ViewObserver::install(nullptr); }

  // Names the view as soon as it is built. The map holds bare pointers and does not keep the view
  // alive.
  template <class V = View>
  std::shared_ptr<V> named(const std::string& name, CGRect frame = CGRect(0, 0, 100, 100)) {
    auto view = std::make_shared<V>(frame);
    observer->names[view.get()] = name;
    return view;
  }

  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
};

TEST_F(ViewObserverTest, GeometryHiddenAndAlphaAreToldOnceAndNotWhenUnchanged) {
  auto parent = named("parent");
  auto child = named("child", CGRect(10, 10, 80, 80));
  // With this mask the parent's growth from 100 to 200 wide also widens the child, which gives the
  // first case its two events.
  child->setAutoresizingMask(AutoresizingMask::widthSizable);
  parent->addSubview(child);
  observer->log.clear();

  struct Case {
    Log expected;
    std::function<void()> change;
  };
  // The cases run in order on the same two views, so each starts from what the last one left.
  // Moving the parent's origin keeps its size, so the child has nothing to report there.
  const Case cases[] = {
      {{"child frame", "parent frame"}, [&] { parent->setFrame(CGRect(0, 0, 200, 100)); }},  // autoresized first
      {{"parent frame"}, [&] { parent->setFrameOrigin(CGPoint{5, 5}); }},
      {{"parent bounds"}, [&] { parent->setBoundsOrigin(CGPoint{0, 20}); }},
      {{"child hidden"}, [&] { child->setHidden(true); }},
      {{"child shown"}, [&] { child->setHidden(false); }},
      {{"child alpha"}, [&] { child->setAlphaValue(0.25); }},
  };
  for (const auto& c : cases) {
    observer->log.clear();
    c.change();
    EXPECT_EQ(observer->log, c.expected) << c.expected.front();
    observer->log.clear();
    // Every change sets a fixed value, so running it again changes nothing and must log nothing.
    c.change();  // the same value again
    EXPECT_EQ(observer->log, Log{}) << c.expected.front() << " again";
  }
}

TEST_F(ViewObserverTest, TreeEditsAndWindowMovesAreToldForTheTopOfTheMovedSubtree) {
  auto window = std::make_shared<ViewWindow>();
  auto other = std::make_shared<ViewWindow>();
  auto content = named("content");
  auto a = named("a");
  auto b = named("b");
  auto inner = named("inner");
  a->addSubview(inner);
  EXPECT_EQ(observer->log, Log{"a added inner"});  // in no window: no move
  observer->log.clear();

  window->setContentView(content);
  content->addSubview(a);
  content->addSubview(b);
  // A view is told as added before it is told about the window. The view inner enters the window
  // together with a but gets no line of its own, as only the top of a moved subtree is reported.
  EXPECT_EQ(observer->log, (Log{"content in a window", "content added a", "a in a window", "content added b",
                                "b in a window"}));
  observer->log.clear();

  content->addSubview(b, WindowOrderingMode::above, a);  // there already
  EXPECT_EQ(observer->log, Log{});
  // The order was a, b; placing b below a swaps them, and a swap within one superview is neither a
  // removal nor an addition.
  content->addSubview(b, WindowOrderingMode::below, a);
  EXPECT_EQ(observer->log, Log{"content reordered b"});
  observer->log.clear();

  a->removeFromSuperview();
  a->removeFromSuperview();  // in no superview: nothing
  EXPECT_EQ(observer->log, (Log{"content removed a", "a in none"}));
  observer->log.clear();

  // Moving between windows is told as two steps, out of the first and into the second. The subview
  // b follows without an event, so its window is checked directly.
  other->setContentView(content);  // the whole tree leaves its window for the other
  EXPECT_EQ(observer->log, (Log{"content in none", "content in a window"}));
  EXPECT_EQ(b->window(), other);
}

TEST_F(ViewObserverTest, ANativeWidgetViewTellsWhenItsWidgetChanges) {
  auto web = named<WidgetView>("web");
  int widget = 0;
  EXPECT_FALSE(web->nativeWidget());
  // The address of a local serves as a distinct, non-null handle; no real widget is needed.
  web->show(NativeWidgetHandle{&widget});
  EXPECT_EQ(observer->log, Log{"web widget"});
  View& asView = *web;
  auto* hosting = dynamic_cast<NativeWidgetView*>(&asView);  // how a backend finds it among views
  ASSERT_NE(hosting, nullptr);
  EXPECT_EQ(hosting->nativeWidget(), NativeWidgetHandle{&widget});

  // The fixture still owns the observer, so its log can be cleared and read after it has been
  // taken out.
  ViewObserver::install(nullptr);  // none: views tell nobody
  observer->log.clear();
  web->setFrame(CGRect(1, 2, 3, 4));
  web->show(NativeWidgetHandle{});
  EXPECT_EQ(observer->log, Log{});
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform

/*
 * Checks when a view controller loads its view, how it keeps its children and where it stands in
 * the responder chain. A recording subclass logs its loading calls with the state seen at that
 * moment, so the tests compare both order and state. The other tests use plain controllers and
 * follow the links between parent, child, view and superview after each change.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Views/View.hpp"
#include "Platform/Views/ViewController.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using Log = std::vector<std::string>;

// The log is borrowed and must outlive the controller. With setsView false, loadView returns
// without setting a view, which is the failing case.
class RecordingController : public ViewController {
 public:
  explicit RecordingController(Log* log, bool setsView = true) : log_(log), setsView_(setsView) {}
  void loadView() override {
    log_->push_back(std::string("loadView, loaded: ") + (isViewLoaded() ? "yes" : "no"));
    if (setsView_) setView(std::make_shared<View>(CGRect(0, 0, 10, 10)));
  }
  void viewDidLoad() override {
    ViewController::viewDidLoad();
    // Asks for the view from inside the callback. It must already count as loaded by then, or this
    // call would start loading again.
    log_->push_back(std::string("viewDidLoad, view: ") + (view() ? "yes" : "no"));
  }

 private:
  Log* log_;
  bool setsView_;
};

TEST(ViewControllers, LoadTheViewOnceOnFirstUseThenTellTheController) {
  Log log;
  auto controller = std::make_shared<RecordingController>(&log);
  EXPECT_FALSE(controller->isViewLoaded());
  EXPECT_TRUE(log.empty());

  // The first call runs loadView and then viewDidLoad; the second call and loadViewIfNeeded find
  // the view and add nothing to the log.
  std::shared_ptr<View> view = controller->view();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(controller->view(), view);
  controller->loadViewIfNeeded();
  EXPECT_EQ(log, (Log{"loadView, loaded: no", "viewDidLoad, view: yes"}));
  EXPECT_EQ(view->nextResponder(), controller);

  // A view set from outside counts as loaded; viewDidLoad is not run for it.
  log.clear();
  auto preset = std::make_shared<RecordingController>(&log);
  preset->setView(std::make_shared<View>());
  (void)preset->view();
  EXPECT_TRUE(log.empty());
}

TEST(ViewControllers, ALoadViewThatSetsNoViewIsAClearError) {
  Log log;
  auto controller = std::make_shared<RecordingController>(&log, /*setsView=*/false);
  try {
    (void)controller->view();
    ADD_FAILURE() << "no error";
  } catch (const ViewError& error) {
    EXPECT_EQ(error.kind(), ViewError::Kind::noView);
  }
  // The error comes before viewDidLoad, so the log stops after the first entry.
  EXPECT_EQ(log, (Log{"loadView, loaded: no"}));
  EXPECT_THROW((void)controller->view(), ViewError);  // tried again, fails again
  // The base class sets no view by itself either, so a plain controller without one fails the same
  // way.
  EXPECT_THROW((void)std::make_shared<ViewController>()->view(), ViewError);
}

TEST(ViewControllers, ChildrenAreOrderedMovedAndFreeOfCycles) {
  auto parent = std::make_shared<ViewController>();
  auto a = std::make_shared<ViewController>();
  auto b = std::make_shared<ViewController>();
  auto c = std::make_shared<ViewController>();
  parent->addChild(a);
  parent->addChild(b);
  parent->insertChild(c, 0);
  EXPECT_EQ(parent->children(), (std::vector<std::shared_ptr<ViewController>>{c, a, b}));
  // Inserting a present child moves it and makes no second entry. Index 99 is past the end and is
  // taken as the end, so c, a, b becomes a, b, c.
  parent->insertChild(c, 99);
  EXPECT_EQ(parent->children(), (std::vector<std::shared_ptr<ViewController>>{a, b, c}));
  EXPECT_EQ(c->parent(), parent);

  a->addChild(b);  // moves from parent to a
  EXPECT_EQ(parent->children(), (std::vector<std::shared_ptr<ViewController>>{a, c}));
  EXPECT_EQ(b->parent(), a);

  // The chain is now parent, a, b. The pairs try to put the top under the bottom, b under itself,
  // and a under its own child; each would close a loop.
  for (const auto& [newParent, child] : {std::pair{b, parent}, std::pair{b, b}, std::pair{b, a}}) {
    try {
      newParent->addChild(child);
      ADD_FAILURE() << "no error";
    } catch (const ViewError& error) {
      EXPECT_EQ(error.kind(), ViewError::Kind::hierarchyCycle);
    }
  }
  EXPECT_EQ(a->parent(), parent);
  EXPECT_TRUE(b->children().empty());

  c->removeFromParent();
  EXPECT_EQ(parent->children(), (std::vector<std::shared_ptr<ViewController>>{a}));
  EXPECT_EQ(c->parent(), nullptr);
}

TEST(ViewControllers, AControllerSitsBetweenItsViewAndTheSuperview) {
  auto superview = std::make_shared<View>();
  auto controller = std::make_shared<ViewController>();
  auto view = std::make_shared<View>();
  controller->setView(view);
  superview->addSubview(view);
  // Events pass from the view to its controller and then to the superview, so the controller is
  // slotted in between the two.
  EXPECT_EQ(view->nextResponder(), controller);
  EXPECT_EQ(controller->nextResponder(), superview);

  auto replacement = std::make_shared<View>();
  controller->setView(replacement);
  // The old view is still in the superview, so without a controller it leads straight there. The
  // replacement has no superview, which leaves the controller with no next responder.
  EXPECT_EQ(view->nextResponder(), superview);
  EXPECT_EQ(controller->nextResponder(), nullptr);

  auto other = std::make_shared<ViewController>();
  other->setView(replacement);  // a view has one controller: the first one loses it
  EXPECT_FALSE(controller->isViewLoaded());
  EXPECT_EQ(replacement->nextResponder(), other);
}

}  // namespace
}  // namespace platform

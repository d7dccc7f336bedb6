/*
 * Tests how control of the headless panel is handed over and how the panel hides on deactivation,
 * with one recording object serving as both window controller and data source. The fixture
 * installs that object and activates the current application before each test, then undoes both,
 * because they are process-wide state that would carry over into the next test.
 */
#include "Platform/QuickLook/HeadlessPreviewPanel.hpp"

#include <gtest/gtest.h>

#include "Platform/Application/Application.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

/// Takes control for every window and records what it was asked.
class RecordingControl final : public PreviewPanelWindowController, public PreviewPanelDataSource {
 public:
  bool accepts = true;
  std::vector<std::string> calls;

  bool acceptsPreviewPanelControl(Window&, PreviewPanel&) override { return accepts; }
  void beginPreviewPanelControl(Window& window, PreviewPanel& panel) override {
    calls.push_back(&window == &panel ? "begin panel" : "begin window");
    // The data source is set through a shared pointer, which self supplies; self is weak so that
    // the object does not keep itself alive.
    panel.setDataSource(self.lock());
  }
  void endPreviewPanelControl(Window&, PreviewPanel& panel) override {
    calls.push_back("end");
    panel.setDataSource(nullptr);
  }
  std::int64_t numberOfPreviewItems(PreviewPanel&) override { return 0; }
  std::shared_ptr<PreviewItem> previewItemAtIndex(PreviewPanel&, std::int64_t) override { return nullptr; }

  std::weak_ptr<RecordingControl> self;
};

class PreviewPanelTest : public ::testing::Test {
 protected:
  PreviewPanelTest() {
    control->self = control;
    PreviewPanel::installWindowController(control);
    Workspace::shared().activate(RunningApplication::current());
  }
  ~PreviewPanelTest() override {
    PreviewPanel::installWindowController(nullptr);
    Workspace::shared().activate(nullptr);
  }

  std::shared_ptr<RecordingControl> control = std::make_shared<RecordingControl>();
  std::shared_ptr<HeadlessPreviewPanel> panel = HeadlessPreviewPanel::make();
};

TEST_F(PreviewPanelTest, TheKeyWindowOrElseThePanelTakesControlWhileItIsShown) {
  auto document = std::make_shared<Window>(CGRect(0, 0, 10, 10), WindowStyleMask::titled);
  document->makeKeyAndOrderFront();
  panel->makeKeyAndOrderFront();
  EXPECT_EQ(panel->controllingWindow(), document);
  EXPECT_EQ(panel->dataSource(), control);
  EXPECT_EQ(panel->occlusionState(), NSWindowOcclusionStateVisible);
  panel->close();
  EXPECT_EQ(panel->dataSource(), nullptr);
  EXPECT_EQ(panel->occlusionState(), 0u);

  document->orderOut();
  EXPECT_EQ(WindowSystem::shared().keyWindow(), nullptr);
  // With no key window the panel becomes its own candidate, which gives the "begin panel" entry
  // expected below.
  panel->makeKeyAndOrderFront();
  panel->close();
  // A refusal returns before control begins, so this third showing adds no call and the list stays
  // at four entries.
  control->accepts = false;
  panel->makeKeyAndOrderFront();
  EXPECT_EQ(panel->controllingWindow(), nullptr);
  EXPECT_EQ(control->calls, (std::vector<std::string>{"begin window", "end", "begin panel", "end"}));
}

TEST_F(PreviewPanelTest, HidingOnDeactivationComesBackWithActivation) {
  panel->makeKeyAndOrderFront();
  Workspace::shared().activate(nullptr);
  EXPECT_TRUE(panel->isVisible());  // does not hide unless asked
  Workspace::shared().activate(RunningApplication::current());
  // The panel's constructor turns hiding off, which is why the first deactivation left it visible;
  // from here on it hides and returns.
  panel->setHidesOnDeactivate(true);
  Workspace::shared().activate(nullptr);
  EXPECT_FALSE(panel->isVisible());
  Workspace::shared().activate(RunningApplication::current());
  EXPECT_TRUE(panel->isVisible());
}

}  // namespace
}  // namespace platform

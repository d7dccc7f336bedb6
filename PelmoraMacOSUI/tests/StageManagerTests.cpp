/*
 * Checks what is read about the Stage Manager: whether it is on and showing window groups, which
 * side its strip takes, how wide the strip is and how much of a screen remains beside it. A
 * manager is given two defaults stores and two application lookups when it is built; the screens,
 * permission, accessibility tree and window list come from process-wide install points that the
 * fixture fills. Tests change a source and ask again. One test keeps a single manager across such
 * changes, so answers must be read anew and not remembered.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PelmoraFoundation/Defaults/Defaults.hpp"
#include "PelmoraMacOSUI/Screen.hpp"
#include "PelmoraMacOSUI/StageManager.hpp"
#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Events/HeadlessScreens.hpp"
#include "Platform/WindowServer/WindowList.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using platform::CFArray;
using platform::CFDictionary;
using platform::CFNumber;
using platform::CFString;
using platform::CFTypeRef;
using platform::CGRect;
using platform::Screen;

// The window entries and the process lookup must agree on these ids, or a strip window would be
// taken for another app's.
constexpr int kWindowManagerProcess = 400;
constexpr int kOtherProcess = 401;

/// The Stage Manager's sources as the user would leave them: its two
/// defaults stores in a temporary preferences folder, the window manager
/// running with a strip in its accessibility tree, a window server listing
/// windows, and two screens side by side.
class StageManagerTest : public ::testing::Test {
 protected:
  StageManagerTest() {
    // The folder has to be set before the stores are made, so that their files land there and not
    // among the user's own preferences.
    environment.set("XDG_CONFIG_HOME", (folder.path() / "config").string());
    windowStore = store("window");
    dockStore = store("dock");
    platform::ScreenConfiguration::install(screens);
    // The left screen comes first and serves as the primary one, whose height of 900 is the base
    // for flipping y.
    screens->setScreens({left, right});
    permissions->setTrusted(true);
    platform::PermissionProvider::install(permissions);
    platform::AccessibilityBackend::install(tree);
    platform::WindowServer::install(windowServer);
    // An empty list is not a missing one: the window list can be read but holds no strip window
    // yet.
    windowServer->setWindows({});
    buildStrip({{11, 12}, {13}});
  }
  ~StageManagerTest() override {
    platform::AccessibilityBackend::install(nullptr);
    platform::WindowServer::install(nullptr);
    platform::ScreenConfiguration::install(nullptr);
    platform::PermissionProvider::install(nullptr);
  }

  /// Fresh suites per test: stores of one domain share their values in a process.
  static std::string uniqueSuite(const std::string& base) {
    static std::atomic<int> counter{0};
    // The counter outlives the fixture, so even the same base name gives a new suite in the next
    // test.
    return "test.stage-manager." + base + "." + std::to_string(++counter);
  }

  std::shared_ptr<const Defaults> store(const std::string& name) {
    // The const covers the handle and not the stored values: tests still write through these
    // pointers with setValue.
    return std::make_shared<const Defaults>(*Defaults::suite(uniqueSuite(name)));
  }

  /// The window manager's tree: a group holding a decoy, then the strip list
  /// whose items carry their window numbers (the last item carries none).
  void buildStrip(const std::vector<std::vector<int>>& groups) {
    // The tree is joined from the leaves up. Calling this again gives the same process a new tree,
    // which the empty strip check depends on.
    auto app = tree->addApplication(kWindowManagerProcess, windowManager);
    auto group = element("AXGroup");
    auto decoy = element("AXButton");
    auto list = element("AXList");
    std::vector<platform::AXUIElementRef> items;
    for (const auto& numbers : groups) {
      auto item = element("AXButton");
      std::vector<CFTypeRef> values;
      for (int number : numbers) values.push_back(CFNumber::create(number));
      tree->setAttribute(item, "AXWindowsIDs", CFArray::create(values));
      items.push_back(item);
    }
    // An item without the attribute must be left out and not reported as an empty group: {{11,
    // 12}, {13}} makes three buttons but two groups.
    items.push_back(element("AXButton"));
    tree->setChildren(list, items);
    tree->setChildren(group, {decoy, list});
    // The menu bar comes before the group, and the decoy before the list, so a search that took
    // the first child at either level would miss the strip.
    tree->setChildren(app, {element("AXMenuBar"), group});
  }

  platform::AXUIElementRef element(const std::string& role) {
    auto made = tree->addElement(kWindowManagerProcess);
    tree->setAttribute(made, "AXRole", CFString::create(role));
    return made;
  }

  // Builds a manager on the fixture's stores, so it sees what setFlags wrote. The lookups hold a
  // pointer to the fixture and must not be called after it is gone.
  StageManager manager(bool windowManagerRunning = true) {
    StageManager::Sources sources{
        .applicationsWithBundleIdentifier =
            [this, windowManagerRunning](std::string_view identifier) {
              std::vector<std::shared_ptr<platform::RunningApplication>> found;
              // Other identifiers get an empty list, so asking for the wrong one looks the same as
              // the window manager not running.
              if (windowManagerRunning && identifier == StageManager::windowManagerIdentifier) {
                found.push_back(windowManager);
              }
              return found;
            },
        .applicationWithProcessIdentifier =
            [this](int process) -> std::shared_ptr<platform::RunningApplication> {
          if (process == kWindowManagerProcess) return windowManager;
          if (process == kOtherProcess) return other;
          return nullptr;
        },
    };
    return StageManager(windowStore, dockStore, sources);
  }

  // An empty optional stands for a default that was never written. For AutoHide that is not the
  // same as false: the strip then does not count as shown.
  void setFlags(std::optional<bool> enabled, std::optional<bool> autoHide) {
    windowStore->setValue(Defaults::Key<bool>("GloballyEnabled"), enabled);
    windowStore->setValue(Defaults::Key<bool>("AutoHide"), autoHide);
  }

  // Without an owner the key is left out, so the entry belongs to no known process. The bounds are
  // in top-left coordinates.
  static CFTypeRef windowEntry(int number, std::optional<int> owner, CGRect bounds) {
    auto entry = CFDictionary::create({{platform::kCGWindowNumber, CFNumber::create(number)},
                                       {platform::kCGWindowLayer, CFNumber::create(0)},
                                       {platform::kCGWindowIsOnscreen, platform::CFBoolean::get(true)},
                                       {platform::kCGWindowBounds, platform::CGRectCreateDictionaryRepresentation(bounds)}});
    if (owner) entry->set(platform::kCGWindowOwnerPID, CFNumber::create(*owner));
    return entry;
  }

  // Members are destroyed in reverse order, so the stores, declared last, go first and the folder
  // with their files goes last.
  platform::testing::TemporaryDirectory folder;
  platform::testing::ScopedEnvironment environment;
  testing::LogCapture log;
  std::shared_ptr<platform::HeadlessScreenConfiguration> screens =
      std::make_shared<platform::HeadlessScreenConfiguration>();
  // Visible frames leave 25 points at the top (menu bar) and nothing else.
  std::shared_ptr<Screen> left = std::make_shared<Screen>(
      Screen::Parameters{.frame = CGRect(0, 0, 1440, 900), .visibleFrame = CGRect(0, 0, 1440, 875), .screenNumber = 1});
  std::shared_ptr<Screen> right = std::make_shared<Screen>(Screen::Parameters{
      .frame = CGRect(1440, 0, 1920, 1080), .visibleFrame = CGRect(1440, 0, 1920, 1055), .screenNumber = 2});
  std::shared_ptr<platform::HeadlessPermissionProvider> permissions =
      std::make_shared<platform::HeadlessPermissionProvider>();
  std::shared_ptr<platform::HeadlessAccessibility> tree = std::make_shared<platform::HeadlessAccessibility>();
  std::shared_ptr<platform::HeadlessWindowServer> windowServer = std::make_shared<platform::HeadlessWindowServer>();
  std::shared_ptr<platform::RunningApplication> windowManager =
      std::make_shared<platform::RunningApplication>(std::string(StageManager::windowManagerIdentifier),
                                                     kWindowManagerProcess);
  std::shared_ptr<platform::RunningApplication> other =
      std::make_shared<platform::RunningApplication>(std::string("com.example.other"), kOtherProcess);
  std::shared_ptr<const Defaults> windowStore;
  std::shared_ptr<const Defaults> dockStore;
};

TEST_F(StageManagerTest, IsActiveOnlyWhenOnShownAndHoldingWindowGroups) {
  EXPECT_EQ(manager().stripWindowGroups(), (std::vector<std::vector<std::uint32_t>>{{11, 12}, {13}}));

  struct Case {
    std::string label;
    std::optional<bool> enabled, autoHide;
    bool trusted = true;
    bool running = true;
    bool expected;
  };
  // Each row after the first changes one condition of the first, so each condition is shown to be
  // necessary on its own.
  const std::vector<Case> cases{
      {"on with the strip shown", true, false, true, true, true},
      {"AutoHide never written", true, std::nullopt, true, true, false},
      {"strip hidden", true, true, true, true, false},
      {"switched off", false, false, true, true, false},
      {"never switched on", std::nullopt, false, true, true, false},
      {"not trusted for accessibility", true, false, false, true, false},
      {"no window manager running", true, false, true, false, false},
  };
  for (const Case& c : cases) {
    setFlags(c.enabled, c.autoHide);
    permissions->setTrusted(c.trusted);
    EXPECT_EQ(manager(c.running).isActive(*left), c.expected) << c.label;
    // isEnabled follows the stored switch alone, so it stays true without trust or a running
    // window manager, where isActive is false.
    EXPECT_EQ(manager(c.running).isEnabled(), c.enabled.value_or(false)) << c.label;
  }
  // Sets trust whatever the last row left behind, so that the empty strip is what decides the
  // result below.
  permissions->setTrusted(true);

  // A strip list without items (readable but empty) also leaves it inactive.
  setFlags(true, false);
  // buildStrip still adds its item without numbers, so the list has one child, and that child
  // yields no group.
  buildStrip({});
  EXPECT_TRUE(manager().stripWindowGroups().empty());
  EXPECT_FALSE(manager().isActive(*left));

  // Without a store nothing is on; writing needs a store too.
  StageManager storeless(nullptr, nullptr, {});
  // With a null store the write has no effect and the reads fall back to off, inactive and a strip
  // on the left.
  storeless.setEnabled(true);
  EXPECT_FALSE(storeless.isEnabled());
  EXPECT_FALSE(storeless.isActive(*left));
  EXPECT_EQ(storeless.position(), StageManager::Position::left);
  // Written through a temporary manager and read back through the fixture's pointer, as both share
  // one store. The flag was true before, so the false comes from this call.
  manager().setEnabled(false);
  EXPECT_EQ(windowStore->value(Defaults::Key<bool>("GloballyEnabled")), false);
}

TEST_F(StageManagerTest, TheStripSitsOppositeALeftDock) {
  // A Dock on the left is the one value that moves the strip to the right; the other values and a
  // missing one give left.
  const std::vector<std::pair<std::optional<std::string>, StageManager::Position>> cases{
      {"left", StageManager::Position::right},
      {"bottom", StageManager::Position::left},
      {"right", StageManager::Position::left},
      {std::nullopt, StageManager::Position::left},
  };
  for (const auto& [orientation, expected] : cases) {
    dockStore->setValue(Defaults::Key<std::string>("orientation"), orientation);
    EXPECT_EQ(manager().position(), expected) << orientation.value_or("none");
  }
}

TEST_F(StageManagerTest, TheStripWidthIsItsWidestWindowOnTheScreenPlus48) {
  // The result is 0 and not 48: the margin is added only when a strip window is found.
  EXPECT_EQ(manager().width(*left), 0) << "no strip window";
  windowServer->setWindows({
      windowEntry(1, kWindowManagerProcess, CGRect(0, 100, 180, 300)),
      windowEntry(2, kWindowManagerProcess, CGRect(0, 450, 200, 300)),
      windowEntry(3, kWindowManagerProcess, CGRect(1500, 100, 260, 300)),  // on the other screen
      windowEntry(4, kOtherProcess, CGRect(0, 100, 400, 300)),             // another app's window
      windowEntry(5, std::nullopt, CGRect(0, 100, 500, 300)),              // no owner
  });
  // The widest of the window manager's windows on the left screen is 200, so 200 + 48 = 248. The
  // one at x = 1500 gives the right screen 260 + 48 = 308. If owners were ignored, the window 500
  // wide would make the left strip 548.
  EXPECT_EQ(manager().width(*left), 248);
  EXPECT_EQ(manager().width(*right), 308);
  windowServer->endSession();
  EXPECT_EQ(manager().width(*left), 0) << "no window list";
}

TEST_F(StageManagerTest, TheNormalizedFrameLeavesOutTheStripWhenAsked) {
  setFlags(true, false);
  // This window lies on the right screen and makes its strip 152 + 48 = 200 wide.
  windowServer->setWindows({windowEntry(1, kWindowManagerProcess, CGRect(1450, 100, 152, 300))});
  StageManager stageManager = manager();
  // Asserted because an inactive manager returns the whole frame, and the strip checks below would
  // then fail for an unrelated reason.
  ASSERT_TRUE(stageManager.isActive(*right));
  // The right screen's visible frame in top-left coordinates (primary height 900).
  const CGRect whole(1440, 900 - 1055, 1920, 1055);

  // The visible frame's top is at 1055 and the primary screen is 900 high, so y becomes 900 - 1055
  // = -155, above the primary screen's top. The strip was not asked for, so its width is given as
  // 0 although it is active.
  EXPECT_EQ(normalizedScreenFrame(*right, false, stageManager), (NormalizedScreenFrame{whole, 0, StageManager::Position::left}));
  EXPECT_EQ(normalizedScreenFrame(*right, false), (NormalizedScreenFrame{whole, 0, StageManager::Position::left}));
  EXPECT_EQ(normalizedFrame(*right, false), whole);
  // A strip on the left moves the origin to 1440 + 200 = 1640 and cuts the width to 1920 - 200 =
  // 1720.
  EXPECT_EQ(normalizedScreenFrame(*right, true, stageManager),
            (NormalizedScreenFrame{CGRect(1640, -155, 1720, 1055), 200, StageManager::Position::left}));
  // The manager built earlier picks up this write through the shared store. With the strip on the
  // right the origin stays at 1440 and only the width shrinks.
  dockStore->setValue(Defaults::Key<std::string>("orientation"), std::string("left"));
  EXPECT_EQ(normalizedScreenFrame(*right, true, stageManager),
            (NormalizedScreenFrame{CGRect(1440, -155, 1720, 1055), 200, StageManager::Position::right}));
  EXPECT_EQ(normalizedFrame(*right, true, stageManager), CGRect(1440, -155, 1720, 1055));

  // Inactive: the whole visible frame whatever was asked.
  setFlags(true, true);
  // The Dock is still on the left, yet the position comes back as left: an inactive strip gives
  // width 0 and the default side, not the side it would take.
  EXPECT_EQ(normalizedScreenFrame(*right, true, stageManager), (NormalizedScreenFrame{whole, 0, StageManager::Position::left}));
  // The left screen's visible top is at 875, so y is 900 - 875 = 25, the height of the menu bar.
  EXPECT_EQ(normalizedScreenFrame(*left, true, stageManager).rect, CGRect(0, 25, 1440, 875));

  screens->setScreens({});
  // Without screens there is no primary height to flip by, so the result is the default value and
  // not a rectangle in the wrong coordinates.
  EXPECT_EQ(normalizedScreenFrame(*right, true, stageManager), NormalizedScreenFrame{});
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora

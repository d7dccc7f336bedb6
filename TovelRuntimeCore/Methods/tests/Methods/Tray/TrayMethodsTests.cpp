/*
 * Runs the tray methods through their registry with JSON parameters and checks the answers beside
 * the state of the status bar button. Covered are the order of parameter and lookup errors, the
 * setters, image paths that can't simply be read to the end, values of the wrong type, trays
 * destroyed while menus are open, and a menu click sent to a Node process. Calls that wait for a
 * menu are started as tasks of their own, after the tracking script has been told to hold, so the
 * test can act while they are pending. Trays are shared through one manager, and the fixture
 * destroys them after each test.
 */
#include "TovelRuntimeCore/Methods/Tray/TrayMethods.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/ImageTesting.hpp"
#include "TrayTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using testing::NativeMethodStep;

class TrayMethodsTest : public testing::TrayTest {};

/// A 2 by 2 red PNG.
constexpr const char* trayRedPNG =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAEUlEQVR4nGP4z8DwH4QZYAwAR8oH+WdZbrcAAAAASUVORK5CYII=";

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// The first batch runs before any tray exists, so each answer shows which check comes first. The
// second batch runs on a tray "t" and builds on the steps before it.
TEST_F(TrayMethodsTest, ErrorsComeInTheirOrderAndSettersChangeTheButton) {
  // Parameters are checked before the tray is looked up: setToolTip without a toolTip reports the
  // parameter even though "none" doesn't exist. Destroying an unknown tray is no error and answers
  // true. The number 1 is not taken as a boolean for "ignore".
  testing::runNativeMethodSteps(testing::trayMethodRegistry(), {
      {"tray.create", "null", R"("error: Invalid parameters: id and image are required")"},
      {"tray.create", R"({"id": "t"})", R"("error: Invalid parameters: id and image are required")"},
      {"tray.destroy", R"({})", R"("error: Invalid parameters: id is required")"},
      {"tray.destroy", R"({"id": "none"})", "true"},
      {"tray.getTitle", R"({"id": "none"})", R"("error: Execution failed: Tray not found: none")"},
      // The image is read before the tray is looked up.
      {"tray.setImage", R"({"id": "none", "image": 5})", R"("error: Invalid parameters: id and image are required")"},
      {"tray.setPressedImage", R"({"id": "none", "image": "x"})", R"("error: Execution failed: Tray not found: none")"},
      {"tray.setToolTip", R"({"id": "none"})", R"("error: Invalid parameters: id and toolTip are required")"},
      {"tray.setTitle", R"({"id": "none", "title": 3})", R"("error: Invalid parameters: id and title are required")"},
      {"tray.setIgnoreDoubleClickEvents", R"({"id": "none", "ignore": 1})",
       R"("error: Invalid parameters: id and ignore are required")"},
      {"tray.setIgnoreDoubleClickEvents", R"({"id": "none", "ignore": true})",
       R"("error: Execution failed: Tray not found: none")"},
      {"tray.getIgnoreDoubleClickEvents", "null", R"("error: Invalid parameters: id is required")"},
      {"tray.setContextMenu", R"({"id": "none"})", R"("error: Execution failed: Tray not found: none")"},
      {"tray.popUpContextMenu", R"({"id": "none"})", R"("error: Execution failed: Tray not found: none")"},
      {"tray.closeContextMenu", R"({"id": "none"})", R"("error: Execution failed: Tray not found: none")"},
      {"tray.getBounds", R"({"id": "none"})", R"("error: Execution failed: Tray not found: none")"},
  });

  // Both "guid": 4 and "color": true have the wrong type and count as absent. So the image stays a
  // template and the status item gets no autosave name.
  const json::value created = call("tray.create", std::string(R"({"id": "t", "guid": 4, "color": true, "image": ")") + trayRedPNG + R"("})");
  EXPECT_EQ(created.at("success"), json::value(true));
  EXPECT_EQ(created.at("bounds"), call("tray.getBounds", R"({"id": "t"})"));
  const auto item = tray("t");
  const auto& button = item->statusItem->button();
  ASSERT_TRUE(button->image());
  EXPECT_TRUE(button->image()->isTemplate());
  EXPECT_FALSE(item->statusItem->autosaveName());

  testing::runNativeMethodSteps(testing::trayMethodRegistry(), {
      {"tray.setTitle", R"({"id": "t", "title": "12:00", "fontType": "monospaced"})", "true"},
      {"tray.getTitle", R"({"id": "t"})", R"({"title": "12:00"})"},
      {"tray.setTitle", R"({"id": "t", "title": "", "fontType": "monospacedDigit"})", "true"},
      {"tray.getTitle", R"({"id": "t"})", R"({"title": ""})"},
      {"tray.setToolTip", R"({"id": "t", "toolTip": ""})", "true"},
      {"tray.setIgnoreDoubleClickEvents", R"({"id": "t", "ignore": true})", "true"},
      {"tray.getIgnoreDoubleClickEvents", R"({"id": "t"})", R"({"ignore": true})"},
      {"tray.setPressedImage", R"({"id": "t", "image": "/no/such/file.png"})", "true"},  // no image: no change
  });
  // An empty title leaves no attributed title behind, even when a font type is named with it.
  EXPECT_FALSE(button->attributedTitle());
  EXPECT_FALSE(button->alternateImage());
  // An unknown font type is not an error: the title is set in the menu bar font.
  EXPECT_EQ(call("tray.setTitle", R"({"id": "t", "title": "wide title", "fontType": "other"})"), json::value(true));
  EXPECT_EQ(button->attributedTitle(),
            (platform::StatusBarAttributedTitle{"wide title", platform::StatusBarTitleFont::menuBar}));
  // The interaction view and the tracking area follow the wider button.
  EXPECT_EQ(item->interactionView->frame(), button->bounds());
  EXPECT_EQ(item->trackingArea->rect(), button->bounds());
  // With a colour given as text the image is no longer a template, in contrast to the image set at
  // creation.
  EXPECT_EQ(call("tray.setPressedImage", std::string(R"({"id": "t", "color": "red", "image": ")") + trayRedPNG + R"("})"),
            json::value(true));
  ASSERT_TRUE(button->alternateImage());
  EXPECT_FALSE(button->alternateImage()->isTemplate());

  // A menu that is not a list of objects clears the context menu.
  EXPECT_EQ(call("tray.setContextMenu", R"({"id": "t", "menu": [{"label": "A"}]})"), json::value(true));
  EXPECT_TRUE(item->contextMenu);
  // One entry that is not an object rejects the whole list here and removes the menu set just
  // before. The call still answers true.
  EXPECT_EQ(call("tray.setContextMenu", R"({"id": "t", "menu": [{"label": "A"}, 3]})"), json::value(true));
  EXPECT_FALSE(item->contextMenu);

  // Without a screen the button is in no window: bounds all 0.
  screens->setScreens({});
  // The layout runs after the screens are removed and before the bounds are read, so the button
  // has lost its place by then.
  platform::StatusBar::system()->layoutItems();
  EXPECT_EQ(call("tray.getBounds", R"({"id": "t"})"), json::parse(R"({"x": 0, "y": 0, "width": 0, "height": 0})"));
}

// A pipe without a writer blocks a plain open, /dev/zero never reaches an end, and the sparse file
// is too large to load. The calls must still succeed, just without an image.
TEST_F(TrayMethodsTest, AnImagePathOfAPipeADeviceOrAHugeFileGivesNoImageAtOnce) {
  platform::testing::TemporaryDirectory folder;
  ASSERT_EQ(::mkfifo((folder.path() / "pipe.png").c_str(), 0600), 0);
  std::ofstream(folder.path() / "sparse.png").close();
  // 8ull << 30 is 8,589,934,592 bytes. The size is set without writing data, so on a file system
  // with sparse files it takes almost no space. The file has to exist first, hence the stream
  // opened and closed above.
  std::filesystem::resize_file(folder.path() / "sparse.png", 8ull << 30);
  for (const std::string& path : {(folder.path() / "pipe.png").string(), std::string("/dev/zero"),
                                 (folder.path() / "sparse.png").string()}) {
    SCOPED_TRACE(path);
    // Serializing the path adds the quotes and any escapes it needs inside the JSON text.
    const std::string image = json::serialize(json::value(path));
    EXPECT_EQ(call("tray.create", R"({"id": "t", "image": )" + image + "}").at("success"), json::value(true));
    // The tray "t" is created again in each pass without being destroyed, so the button is looked
    // up afresh instead of being kept from the pass before.
    const auto& button = tray("t")->statusItem->button();
    EXPECT_FALSE(button->image());
    EXPECT_EQ(call("tray.setImage", R"({"id": "t", "image": )" + image + "}"), json::value(true));
    EXPECT_EQ(call("tray.setPressedImage", R"({"id": "t", "image": )" + image + "}"), json::value(true));
    EXPECT_FALSE(button->image());
    EXPECT_FALSE(button->alternateImage());
  }
  // A real file still gives its image.
  const auto file = folder.path() / "icon.png";
  platform::testing::writeBytes(file, platform::testing::solidPNG(4, 4, {255, 0, 0, 255}));
  EXPECT_EQ(call("tray.setImage", R"({"id": "t", "image": )" + json::serialize(json::value(file.string())) + "}"),
            json::value(true));
  // The image is there once the call has answered, with no extra wait for the main loop.
  EXPECT_TRUE(tray("t")->statusItem->button()->image());
}

TEST_F(TrayMethodsTest, IdsAndImagesOfEveryOtherTypeAreInvalid) {
  for (const char* wrong : {"null", "true", "1", "1e308", "[]", "{}"}) {
    // Just one of the two values is wrong at a time, so the shared error text is tested for the id
    // and for the image separately.
    const std::string asId = std::string(R"({"id": )") + wrong + R"(, "image": "data:,"})";
    EXPECT_EQ(call("tray.create", asId), json::value("error: Invalid parameters: id and image are required")) << wrong;
    const std::string asImage = std::string(R"({"id": "t", "image": )") + wrong + "}";
    EXPECT_EQ(call("tray.create", asImage), json::value("error: Invalid parameters: id and image are required")) << wrong;
    EXPECT_EQ(call("tray.getBounds", std::string(R"({"id": )") + wrong + "}"),
              json::value("error: Invalid parameters: id is required"))
        << wrong;
  }
  // Not one of the failed creations may leave a tray behind.
  EXPECT_TRUE(TrayManager::shared().trayItems.empty());
  // A point far off every screen still opens (and closes) the menu.
  ASSERT_EQ(call("tray.create", R"({"id": "t", "image": "data:,"})").at("success"), json::value(true));
  // No hold is scripted, so the menu closes by itself and a plain call can wait for it. Both
  // coordinates are close to the largest double, about 1.8e308, but still finite.
  EXPECT_EQ(call("tray.popUpContextMenu", R"({"id": "t", "menu": [{"label": "A"}], "x": 1e308, "y": -1e308})"),
            json::value(true));
}

TEST_F(TrayMethodsTest, DestroyingATrayEndsItsOpenMenusAndTwoPopUpsMayWaitAtOnce) {
  ASSERT_EQ(call("tray.create", R"({"id": "t", "image": "data:,"})").at("success"), json::value(true));
  ASSERT_EQ(call("tray.setContextMenu", R"({"id": "t", "menu": [{"label": "Context"}]})"), json::value(true));
  // Two menus are about to open, so two holds are queued, one for each.
  platform::MenuTrackingScript::hold();
  platform::MenuTrackingScript::hold();
  auto first = callLater("tray.popUpContextMenu", R"({"id": "t", "menu": [{"label": "A"}], "x": 10, "y": 10})");
  auto second = callLater("tray.popUpContextMenu", R"({"id": "t", "menu": [{"label": "B"}]})");
  ASSERT_TRUE(platform::MainRunLoop::runUntil([] { return platform::MenuTrackingSession::active().size() == 2; }));
  EXPECT_EQ(tray("t")->openContextMenus.size(), 2u);
  // A single close call ends both menus, the one at a point and the one opened from the tray, and
  // both waiting calls answer true.
  EXPECT_EQ(call("tray.closeContextMenu", R"({"id": "t"})"), json::value(true));
  EXPECT_EQ(platform::MainRunLoop::waitFor(first), json::value(true));
  EXPECT_EQ(platform::MainRunLoop::waitFor(second), json::value(true));

  // Destroyed while a pop-up waits and while a click's menu tracks.
  platform::MenuTrackingScript::hold();
  // No menu is passed, so the pop-up uses the context menu set at the start of the test. Without
  // that menu the call would answer false instead of waiting.
  auto waiting = callLater("tray.popUpContextMenu", R"({"id": "t"})");
  ASSERT_TRUE(platform::MainRunLoop::runUntil([] { return platform::MenuTrackingSession::active().size() == 1; }));
  // This reference keeps the item alive after the manager has dropped it, so its click state can
  // still be read at the end.
  const auto item = tray("t");
  testing::onMain([item]() -> platform::Async<void> {
    platform::Event right;
    right.type = platform::EventType::rightMouseDown;
    // The pop-up holds the context menu: the click's menu is the same one,
    // already tracking, and closes at once.
    item->handleClick(right);
    co_return;
  });
  // Destroying the tray must also end the menu the pop-up waits for. Otherwise the waiting call
  // would never complete.
  EXPECT_EQ(call("tray.destroy", R"({"id": "t"})"), json::value(true));
  EXPECT_EQ(platform::MainRunLoop::waitFor(waiting), json::value(true));
  ASSERT_TRUE(platform::MainRunLoop::runUntil([] { return platform::MenuTrackingSession::active().empty(); }));
  EXPECT_FALSE(item->isShowingClickMenu());
  EXPECT_EQ(call("tray.getTitle", R"({"id": "t"})"), json::value("error: Execution failed: Tray not found: t"));
}

TEST_F(TrayMethodsTest, AMenuClickReachesARealNodeBackend) {
  // The Node process is attached straight to the shared client, without the fixture's connect. The
  // fixture therefore doesn't know of the connection and won't close it.
  testing::NodeBackend node(TovelIPC::nodeStdio(), "event-backend.js");
  ASSERT_EQ(call("tray.create", R"({"id": "node", "image": "data:,"})").at("success"), json::value(true));
  // The choice is queued before the menu opens and names the path by titles: first "Sub", then
  // "Deep" in its submenu.
  platform::MenuTrackingScript::choose({"Sub", "Deep"});
  EXPECT_EQ(call("tray.popUpContextMenu", R"({"id": "node", "menu": [{"label": "Sub", "submenu": [
                {"label": "Deep", "commandId": 42}]}]})"),
            json::value(true));
  // The notification crosses into another process, so the call's answer doesn't mean it has
  // arrived. The loop runs until the first line is logged.
  testing::runMainUntil([&] { return !node.logLines().empty(); });
  testing::onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
  const auto lines = node.logLines();
  ASSERT_EQ(lines.size(), 1u);
  // The message carries the id of the tray and the command id 42 of the nested item, not that of
  // its parent.
  EXPECT_EQ(lines[0], R"(notify:tray:menuClick {"trayId":"node","commandId":42})");
}

}  // namespace tovel

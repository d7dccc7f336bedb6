/*
 * Checks how accelerator text and JSON menu templates turn into platform menu items, and how a
 * pop-up menu call stays pending until its menu closes. The fixture first creates a tray with the
 * id "m", and items are built on the main actor against that tray, so their target can be compared
 * with it. Icons may arrive after an item has been returned, so those checks run the main loop
 * first. The pop-up test scripts the menu tracking before it starts a call, then watches the
 * tracking session, the tray's open menus and the status item together.
 */
#include "TovelRuntimeCore/Methods/Tray/TrayMenus.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Concurrency/Task.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/ImageTesting.hpp"
#include "TrayTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::ControlStateValue;
using platform::ModifierFlags;
using testing::onMain;

// Adds the tray "m" to the shared tray set-up. The base SetUp must run first, because it installs
// the screen and the event queue that the tray is created with.
class TrayMenusTest : public testing::TrayTest {
 protected:
  void SetUp() override {
    TrayTest::SetUp();
    EXPECT_EQ(call("tray.create", R"({"id": "m", "image": "data:,"})").at("success"), json::value(true));
  }
  // The text must hold a JSON object, as as_object throws for other values. The lambda keeps its
  // own copy of the text, and the tray is looked up when the item is built.
  std::shared_ptr<platform::MenuItem> built(const std::string& text) {
    return onMain([this, text]() -> platform::Async<std::shared_ptr<platform::MenuItem>> {
      co_return buildTrayMenuItem(json::parse(text).as_object(), tray("m"));
    });
  }
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(TrayAccelerator, ModifierWordsAndOneCharacterMakeTheKey) {
  // In " control + option +a+b " the spaces are dropped, both modifier words are combined, and the
  // later of the two single characters wins, giving "b". "F5" and "Space" are longer than one
  // character and leave the key empty, but a modifier beside them is kept, as "Alt+F5" shows.
  const std::vector<std::pair<std::string, TrayAccelerator>> cases = {
      {"CmdOrCtrl+Shift+K", {"k", ModifierFlags::command | ModifierFlags::shift}},
      {"Alt+F5", {"", ModifierFlags::option}},
      {" control + option +a+b ", {"b", ModifierFlags::control | ModifierFlags::option}},
      {"Command++", {"", ModifierFlags::command}},
      {"Space", {"", ModifierFlags::none}},
      {"", {"", ModifierFlags::none}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseTrayAccelerator(text), expected) << text;
}

TEST_F(TrayMenusTest, TemplatesBuildItemsThatReportTheirCommandToTheTray) {
  // A separator still obeys "visible": false and comes out hidden.
  const auto separator = built(R"({"type": "separator", "label": "ignored", "visible": false})");
  EXPECT_TRUE(separator->isSeparatorItem());
  EXPECT_TRUE(separator->isHidden());

  // The upper-case K becomes the key "k", with Shift kept in the mask. The command id goes into
  // the tag and the tray is the target, which is what a click needs to report the right command
  // for the right tray.
  const auto checkbox = built(R"({"type": "checkbox", "checked": true, "label": "On", "commandId": 7,
                                  "enabled": false, "toolTip": "Turns it on", "accelerator": "Cmd+Shift+K"})");
  EXPECT_EQ(checkbox->state(), ControlStateValue::on);
  EXPECT_EQ(checkbox->tag(), 7);
  EXPECT_FALSE(checkbox->isEnabled());
  EXPECT_EQ(checkbox->toolTip(), std::optional<std::string>("Turns it on"));
  EXPECT_EQ(checkbox->keyEquivalent(), "k");
  EXPECT_EQ(checkbox->keyEquivalentModifierMask(), ModifierFlags::command | ModifierFlags::shift);
  EXPECT_TRUE(checkbox->allowsKeyEquivalentWhenHidden());
  EXPECT_EQ(checkbox->action(), std::optional<std::string>("menuItemClicked:"));
  EXPECT_EQ(checkbox->target(), tray("m"));

  // "checked" has no effect on a normal item, so the state stays off even though the value is
  // true.
  const auto plain = built(R"({"type": "normal", "checked": true, "commandId": "7", "label": 3})");
  EXPECT_EQ(plain->state(), ControlStateValue::off);
  EXPECT_EQ(plain->tag(), 0);  // wrong types count as absent
  EXPECT_EQ(plain->title(), "");

  const auto header = built(R"({"type": "header", "label": "Section"})");
  EXPECT_TRUE(header->isSectionHeader());
  EXPECT_FALSE(header->action());

  // Roles are matched by exact case. "ShareMenu" falls through to an ordinary clickable item,
  // while "shareMenu" gets no action and a submenu of its own in place of the template's "x".
  const auto caseDiffers = built(R"({"role": "ShareMenu", "label": "Share"})");
  EXPECT_EQ(caseDiffers->action(), std::optional<std::string>("menuItemClicked:"));
  const auto share = built(R"({"role": "shareMenu", "label": "Share", "submenu": [{"label": "x"}]})");
  EXPECT_FALSE(share->action());
  ASSERT_TRUE(share->submenu());
  EXPECT_EQ(share->submenu()->items()[0]->title(), "(empty)");

  // A valid colour needs an attributed title, and a sublabel then becomes its second line after a
  // newline. An empty sublabel adds no line. When the colour can't be read there is no attributed
  // title, and the sublabel goes to the item's subtitle.
  const auto coloured = built(R"({"label": "Red", "color": "red", "sublabel": ""})");
  ASSERT_TRUE(coloured->attributedTitle());
  EXPECT_EQ(coloured->attributedTitle()->string(), "Red");
  const auto twoLines = built(R"({"label": "Red", "color": "#f00", "sublabel": "below"})");
  EXPECT_EQ(twoLines->attributedTitle()->string(), "Red\nbelow");
  const auto subtitled = built(R"({"label": "Plain", "color": "nonsense", "sublabel": "below"})");
  EXPECT_FALSE(subtitled->attributedTitle());
  EXPECT_EQ(subtitled->subtitle(), std::optional<std::string>("below"));

  const auto missingIcon = built(R"({"label": "Icon", "icon": "/no/such/icon.png"})");
  EXPECT_FALSE(missingIcon->image());
  // A file is read off the main actor; a pipe or a device gives nothing.
  platform::testing::TemporaryDirectory folder;
  const auto file = folder.path() / "icon.png";
  platform::testing::writeBytes(file, platform::testing::solidPNG(32, 32, {0, 0, 255, 255}));
  // Opening a pipe for reading normally blocks until a writer appears, and this one has no writer,
  // so a plain read of it would hang the test.
  ASSERT_EQ(::mkfifo((folder.path() / "pipe.png").c_str(), 0600), 0);
  const auto fileIcon = built(json::serialize(json::object{{"label", "File"}, {"icon", file.string()}}));
  const auto pipeIcon = built(json::serialize(json::object{{"label", "Pipe"}, {"icon", (folder.path() / "pipe.png").string()}}));
  const auto deviceIcon = built(R"({"label": "Device", "icon": "/dev/zero"})");
  // The item is returned before its icon has to be there, so the main loop runs until the image is
  // set.
  platform::testing::runMainUntil([&] { return fileIcon->image().has_value(); });
  EXPECT_EQ(fileIcon->image()->size(), (platform::CGSize{16, 16}));
  // Draining the main actor gives a late image the chance to land before the two checks that none
  // came.
  platform::testing::drainMainActor(4);
  EXPECT_FALSE(pipeIcon->image());
  EXPECT_FALSE(deviceIcon->image());

  const auto palette = built(R"({"type": "palette", "label": "P", "submenu": [{"label": "a"}, 4, {"label": "b"}]})");
  ASSERT_TRUE(palette->submenu());
  EXPECT_EQ(palette->submenu()->presentationStyle(), platform::MenuPresentationStyle::palette);
  // The entry 4 is not an object and is skipped, so three entries give two items.
  EXPECT_EQ(palette->submenu()->numberOfItems(), 2u);
  EXPECT_EQ(palette->submenu()->delegate(), std::static_pointer_cast<platform::MenuDelegate>(tray("m")));
  EXPECT_FALSE(palette->submenu()->autoenablesItems());
}

TEST_F(TrayMenusTest, APopUpOpensAtThePointOrFromTheTrayAndCompletesOnceClosed) {
  // No menu at all: false, and nothing opens.
  EXPECT_EQ(call("tray.popUpContextMenu", R"({"id": "m"})"), json::value(false));
  EXPECT_TRUE(platform::MenuTrackingSession::active().empty());

  // A point measured from the top of the highest screen.
  platform::MenuTrackingScript::hold();
  // The hold above must come before the call, since it keeps the menu open long enough to be
  // inspected.
  auto atPoint = callLater("tray.popUpContextMenu", R"({"id": "m", "menu": [{"label": "A"}], "x": 100, "y": 50})");
  ASSERT_TRUE(platform::MainRunLoop::runUntil([] { return platform::MenuTrackingSession::active().size() == 1; }));
  const auto session = platform::MenuTrackingSession::active().front();
  // The screen is 800 points high, so y 50 from the top becomes 800 - 50 = 750 from the bottom,
  // while x stays 100.
  EXPECT_EQ(session->location(), platform::CGPoint(100, 750));
  EXPECT_EQ(session->view(), nullptr);
  // The tray lists the menu while it is open and drops it by the time the call completes.
  EXPECT_EQ(tray("m")->openContextMenus.size(), 1u);
  session->dismiss();
  EXPECT_EQ(platform::MainRunLoop::waitFor(atPoint), json::value(true));
  EXPECT_TRUE(tray("m")->openContextMenus.empty());

  // With x but no y it opens from the tray, as the status item's menu.
  platform::MenuTrackingScript::hold();
  auto fromTray = callLater("tray.popUpContextMenu", R"({"id": "m", "menu": [{"label": "B"}], "x": 100})");
  ASSERT_TRUE(platform::MainRunLoop::runUntil([] { return platform::MenuTrackingSession::active().size() == 1; }));
  // The status item holds the menu just while it is open. The last check finds it empty again.
  EXPECT_EQ(tray("m")->statusItem->menu(), platform::MenuTrackingSession::active().front()->menu());
  EXPECT_EQ(call("tray.closeContextMenu", R"({"id": "m"})"), json::value(true));
  EXPECT_EQ(platform::MainRunLoop::waitFor(fromTray), json::value(true));
  EXPECT_EQ(tray("m")->statusItem->menu(), nullptr);
}

}  // namespace tovel

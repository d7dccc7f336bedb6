/*
 * Builds the application's main menu against a temporary app bundle and checks the resulting tree:
 * titles, order, key equivalents, action names, images and the Services submenu. The fixture
 * writes an Info.plist, makes that bundle the process-wide main bundle and registers a symbol
 * image, because makeMainMenu() depends on both. The tests then read the returned tree by index or
 * through a depth-first walk. A test that wants another display name has to switch the bundle
 * before it builds the menu.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Events/Event.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Menus/Menu.hpp"
#include "TovelTemplateApp/MainMenu.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using platform::ModifierFlags;

/// An app bundle as the main bundle, with the display name given (as
/// property-list XML; none: no key), and the system's "xmark" symbol.
class MainMenuTest : public ::testing::Test {
 protected:
  MainMenuTest() {
    useApp("<string>Hello</string>");
    platform::Image::setSystemSymbol("xmark", platform::Image(platform::CGSize{16, 16}));
  }
  // Both settings outlive a single test, so they are undone here. The main bundle is unset before
  // temp_, the member that owns its folder, is destroyed.
  ~MainMenuTest() override {
    platform::Image::setSystemSymbol("xmark", std::nullopt);
    platform::Bundle::setMain(nullptr);
  }

  // The XML goes in verbatim, so a caller can give a value of the wrong type as well as a string.
  // A test may call this again after the constructor did: the last call wins.
  void useApp(const std::optional<std::string>& displayNameXML) {
    // The counter gives each call its own folder: the constructor makes App1.app and the first
    // call from a test body App2.app, so no bundle meets a plist written for another.
    const fs::path app = temp_.path() / ("App" + std::to_string(++apps_) + ".app");
    fs::create_directories(app / "Contents");
    std::ofstream plist(app / "Contents" / "Info.plist");
    plist << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
          << "<key>CFBundleIdentifier</key><string>app.tovel.macos.hello</string>";
    if (displayNameXML) plist << "<key>CFBundleDisplayName</key>" << *displayNameXML;
    plist << "</dict></plist>\n";
    // Closing flushes the stream. The bundle is opened next and could otherwise find a file whose
    // text is still in the buffer.
    plist.close();
    platform::Bundle::setMain(platform::Bundle::withPath(app));
  }

  // Lists one level only, without entering submenus. A separator becomes "---", so a single
  // comparison covers titles, order and grouping.
  static std::vector<std::string> titles(const platform::Menu& menu) {
    std::vector<std::string> result;
    for (const auto& item : menu.items()) result.push_back(item->isSeparatorItem() ? "---" : item->title());
    return result;
  }

  // Visits a parent before the items of its submenu, so items come in reading order.
  // KeyEquivalentsModifiersAndActions pairs them with its table by that order.
  static void forEachItem(const platform::Menu& menu, const std::function<void(const platform::MenuItem&)>& visit) {
    for (const auto& item : menu.items()) {
      visit(*item);
      if (item->submenu()) forEachItem(*item->submenu(), visit);
    }
  }

  platform::testing::TemporaryDirectory temp_;
  int apps_ = 0;
};

// Descends by index, and separators take up places too: "Substitutions" is item 9 of Edit because
// the separators at 2 and 8 count.
TEST_F(MainMenuTest, TheTreeHasTheFiveMenusInOrderWithTheirItems) {
  const MainMenu built = makeMainMenu();
  const auto& top = *built.menu;
  EXPECT_EQ(titles(top), (std::vector<std::string>{"Tovel", "File", "Edit", "View", "Window"}));
  EXPECT_EQ(top.itemWithTitle("Help"), nullptr);

  const auto& app = *top.items().at(0)->submenu();
  // The display name from the bundle appears in the About and Hide titles, while Quit stands
  // without it.
  EXPECT_EQ(titles(app), (std::vector<std::string>{"About Hello", "---", "Services", "---", "Hide Hello", "Hide Others",
                                                   "Show All", "---", "Quit"}));
  EXPECT_EQ(titles(*top.items().at(1)->submenu()), std::vector<std::string>{"Close"});
  const auto& edit = *top.items().at(2)->submenu();
  EXPECT_EQ(titles(edit), (std::vector<std::string>{"Undo", "Redo", "---", "Cut", "Copy", "Paste", "Delete",
                                                    "Select All", "---", "Substitutions", "Transformations",
                                                    "Speech"}));
  EXPECT_EQ(titles(*edit.items().at(9)->submenu()),
            (std::vector<std::string>{"Show Substitutions", "---", "Smart Copy/Paste", "Smart Quotes", "Smart Dashes",
                                      "Smart Links", "Data Detectors", "Text Replacement"}));
  EXPECT_EQ(titles(*edit.items().at(10)->submenu()),
            (std::vector<std::string>{"Make Upper Case", "Make Lower Case", "Capitalize"}));
  EXPECT_EQ(titles(*edit.items().at(11)->submenu()), (std::vector<std::string>{"Start Speaking", "Stop Speaking"}));
  EXPECT_EQ(titles(*top.items().at(3)->submenu()), (std::vector<std::string>{"---", "Enter Full Screen"}));
  EXPECT_EQ(titles(*top.items().at(4)->submenu()),
            (std::vector<std::string>{"Minimize", "Zoom", "---", "Bring All to Front"}));

  // No item has a target, and every titled leaf sends an action.
  forEachItem(top, [](const platform::MenuItem& item) {
    SCOPED_TRACE(item.title());
    EXPECT_EQ(item.target(), nullptr);
    // The empty-title condition exempts the Services placeholder, which is neither a separator nor
    // a parent and yet has no action.
    if (!item.submenu() && !item.isSeparatorItem() && !item.title().empty()) {
      EXPECT_TRUE(item.action());
    }
  });
}

TEST_F(MainMenuTest, ServicesIsAPlaceholderSubmenuReturnedWithTheMenu) {
  const MainMenu built = makeMainMenu();
  const auto& services = built.menu->items().at(0)->submenu()->items().at(2);
  ASSERT_TRUE(built.servicesMenu);
  // Compares pointers: the returned menu must be the very object that hangs in the tree, so that
  // items added to it show up under Services.
  EXPECT_EQ(services->submenu(), built.servicesMenu);
  EXPECT_FALSE(services->action());
  ASSERT_EQ(built.servicesMenu->numberOfItems(), 1U);
  const auto& placeholder = built.servicesMenu->items().at(0);
  EXPECT_EQ(placeholder->title(), "");
  EXPECT_FALSE(placeholder->action());
  EXPECT_FALSE(placeholder->isSeparatorItem());
}

TEST_F(MainMenuTest, KeyEquivalentsModifiersAndActions) {
  struct Case {
    std::string title;
    std::string key;
    ModifierFlags modifiers;
    std::string action;
  };
  const ModifierFlags command = ModifierFlags::command;
  // The rows follow the walk of the tree, so a new menu item needs its row at the matching place.
  // "h" and "z" each occur twice and differ only in their modifiers.
  const std::vector<Case> cases = {
      {"About Hello", "", command, "orderFrontStandardAboutPanel:"},
      {"Hide Hello", "h", command, "hide:"},
      {"Hide Others", "h", ModifierFlags::option | command, "hideOtherApplications:"},
      {"Show All", "", command, "unhideAllApplications:"},
      {"Quit", "q", command, "terminate:"},
      {"Close", "w", command, "performClose:"},
      {"Undo", "z", command, "undo:"},
      {"Redo", "z", ModifierFlags::shift | command, "redo:"},
      {"Cut", "x", command, "cut:"},
      {"Copy", "c", command, "copy:"},
      {"Paste", "v", command, "paste:"},
      {"Delete", "", command, "delete:"},
      {"Select All", "a", command, "selectAll:"},
      {"Show Substitutions", "", command, "orderFrontSubstitutionsPanel:"},
      {"Smart Copy/Paste", "", command, "toggleSmartInsertDelete:"},
      {"Smart Quotes", "", command, "toggleAutomaticQuoteSubstitution:"},
      {"Smart Dashes", "", command, "toggleAutomaticDashSubstitution:"},
      {"Smart Links", "", command, "toggleAutomaticLinkDetection:"},
      {"Data Detectors", "", command, "toggleAutomaticDataDetection:"},
      {"Text Replacement", "", command, "toggleAutomaticTextReplacement:"},
      {"Make Upper Case", "", command, "uppercaseWord:"},
      {"Make Lower Case", "", command, "lowercaseWord:"},
      {"Capitalize", "", command, "capitalizeWord:"},
      {"Start Speaking", "", command, "startSpeaking:"},
      {"Stop Speaking", "", command, "stopSpeaking:"},
      {"Enter Full Screen", "f", ModifierFlags::control | command, "toggleFullScreen:"},
      {"Minimize", "m", command, "performMiniaturize:"},
      {"Zoom", "", command, "performZoom:"},
      {"Bring All to Front", "", command, "arrangeInFront:"},
  };
  const MainMenu built = makeMainMenu();
  // Raw pointers into the tree, valid because built keeps the menus alive until the test ends.
  std::vector<const platform::MenuItem*> leaves;
  forEachItem(*built.menu, [&](const platform::MenuItem& item) {
    // Parents such as Services have no action and therefore take no row in the table.
    if (item.action()) leaves.push_back(&item);
  });
  // Ends the test on a mismatch, since the loop below uses one index for both lists.
  ASSERT_EQ(leaves.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].title);
    EXPECT_EQ(leaves[i]->title(), cases[i].title);
    EXPECT_EQ(leaves[i]->keyEquivalent(), cases[i].key);
    // Without a key the mask stays the platform's default.
    EXPECT_EQ(leaves[i]->keyEquivalentModifierMask(), cases[i].modifiers);
    EXPECT_EQ(*leaves[i]->action(), cases[i].action);
  }
}

TEST_F(MainMenuTest, OnlyCloseShowsAnImage) {
  const MainMenu built = makeMainMenu();
  std::vector<std::string> withImage;
  forEachItem(*built.menu, [&](const platform::MenuItem& item) {
    if (item.image()) withImage.push_back(item.title());
  });
  EXPECT_EQ(withImage, std::vector<std::string>{"Close"});
  const auto& close = built.menu->items().at(1)->submenu()->items().at(0);
  EXPECT_EQ(close->image()->accessibilityDescription(), "xmark");
}

// Covers three ways to lack a usable name: no key, an empty string and a value that is not a
// string.
TEST_F(MainMenuTest, WithoutADisplayNameTheAppIsCalledTovelApp) {
  for (const std::optional<std::string>& name :
       {std::optional<std::string>(), std::optional<std::string>("<string></string>"),
        std::optional<std::string>("<integer>3</integer>")}) {
    SCOPED_TRACE(name.value_or("no key"));
    // Replaces the "Hello" bundle from the constructor. It has to come before makeMainMenu(),
    // whose titles depend on the bundle that is current at the call.
    useApp(name);
    const MainMenu built = makeMainMenu();
    const auto& app = *built.menu->items().at(0)->submenu();
    EXPECT_EQ(app.items().at(0)->title(), "About Tovel App");
    EXPECT_EQ(app.items().at(4)->title(), "Hide Tovel App");
  }
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel

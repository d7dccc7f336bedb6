/*
 * Checks how a development checkout is shown in the application menu and log, and how network
 * monitors are found among registered applications. The menu tests build a fresh menu per case,
 * label it and compare titles, including the cases where nothing may change. The detector test
 * points the data folder at a temporary directory, then registers and deletes a bundle to tell the
 * live lookup from the remembered answer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/LaunchServices/ApplicationRegistry.hpp"
#include "Platform/Menus/Menu.hpp"
#include "TovelRuntimeCore/AppHost/DevCheckoutIdentity.hpp"
#include "TovelRuntimeCore/AppHost/NetworkMonitorDetector.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;

// Separators become "-" so that their position can be compared along with the titles.
std::vector<std::string> titles(const platform::Menu& menu) {
  std::vector<std::string> result;
  for (const auto& item : menu.items()) result.push_back(item->isSeparatorItem() ? "-" : item->title());
  return result;
}

/// A main menu whose first item holds an application menu of two items.
std::shared_ptr<platform::Menu> mainMenu() {
  // Built anew on each call, so labels from one case do not carry over into the next.
  auto menu = std::make_shared<platform::Menu>();
  auto appItem = std::make_shared<platform::MenuItem>("Tovel");
  auto appMenu = std::make_shared<platform::Menu>("Tovel");
  appMenu->addItem(std::make_shared<platform::MenuItem>("About Notes"));
  appMenu->addItem(std::make_shared<platform::MenuItem>("Quit"));
  appItem->setSubmenu(appMenu);
  menu->addItem(appItem);
  return menu;
}

TEST(DevCheckoutIdentityTest, LabelsTheApplicationMenuOnceAndLeavesItAloneWithoutAnIdentity) {
  pelmora::testing::LogCapture log;
  const DevCheckoutIdentity::Info identity{"tovel-2", "/src/tovel-2", "main"};
  auto menu = mainMenu();
  DevCheckoutIdentity::suffixAppMenu(*menu, identity);
  // The repeated call must change nothing: a second labelling would show as a doubled suffix or
  // another checkout row below.
  DevCheckoutIdentity::suffixAppMenu(*menu, identity);
  const auto& appItem = menu->items().front();
  EXPECT_EQ(appItem->title(), "Tovel Development (tovel-2)");
  EXPECT_EQ(appItem->submenu()->title(), "Tovel Development (tovel-2)");
  // The checkout row and a separator go in front of the two original items, which makes four
  // entries.
  EXPECT_EQ(titles(*appItem->submenu()),
            (std::vector<std::string>{"Checkout: /src/tovel-2 @ main", "-", "About Notes", "Quit"}));
  EXPECT_FALSE(appItem->submenu()->items().front()->isEnabled());

  auto detached = mainMenu();
  // Without a branch the row ends after the path, with no " @ " part.
  DevCheckoutIdentity::suffixAppMenu(*detached, DevCheckoutIdentity::Info{"c", "/c", std::nullopt});
  EXPECT_EQ(detached->items().front()->submenu()->items().front()->title(), "Checkout: /c");
  DevCheckoutIdentity::logIdentity(DevCheckoutIdentity::Info{"c", "/c", std::nullopt});
  const auto records = log.records();
  // The capture has run since the start of the test, so a single record also shows that the
  // labelling calls before it logged nothing.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].text.find("Labeled Development instance with checkout identity"), std::string::npos);
  EXPECT_NE(records[0].text.find("detached"), std::string::npos) << records[0].text;

  // No identity, no application menu, or an application item without a menu.
  auto unchanged = mainMenu();
  DevCheckoutIdentity::suffixAppMenu(*unchanged, std::nullopt);
  EXPECT_EQ(unchanged->items().front()->title(), "Tovel");
  EXPECT_EQ(titles(*unchanged->items().front()->submenu()), (std::vector<std::string>{"About Notes", "Quit"}));
  platform::Menu empty;
  DevCheckoutIdentity::suffixAppMenu(empty, identity);
  EXPECT_TRUE(empty.items().empty());
  platform::Menu flat;
  flat.addItem(std::make_shared<platform::MenuItem>("Tovel"));
  // The item has no submenu to label, so its own title must stay as it was too.
  DevCheckoutIdentity::suffixAppMenu(flat, identity);
  EXPECT_EQ(flat.items().front()->title(), "Tovel");
}

TEST(NetworkMonitorDetectorTest, AnswersFromTheRegisteredApplicationsAndKeepsItsFirstAnswer) {
  platform::testing::TemporaryDirectory home;
  platform::testing::ScopedEnvironment environment;
  // Set before the first lookup, so that it sees an empty data folder instead of the user's
  // registrations.
  environment.set("XDG_DATA_HOME", (home.path() / "data").string());
  EXPECT_FALSE(NetworkMonitorDetector::detect());
  // Compared with itself later and not with false, because the answer may already have been fixed
  // earlier in the same process.
  const bool first = NetworkMonitorDetector::isNetworkMonitorInstalled();

  // A registered copy that is gone does not count; one that is there does.
  const fs::path bundle = home.path() / "Vallum.app";
  fs::create_directories(bundle / "Contents");
  // The temporary stream closes at the end of this statement, so the property list is complete on
  // disk before the bundle is registered.
  std::ofstream(bundle / "Contents" / "Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>it.murus.vallum</string></dict></plist>\n";
  platform::ApplicationRegistry::registerApplication(bundle);
  EXPECT_TRUE(NetworkMonitorDetector::detect());
  // The live lookup now finds the bundle, yet the remembered answer must not move.
  EXPECT_EQ(NetworkMonitorDetector::isNetworkMonitorInstalled(), first);
  fs::remove_all(bundle);
  // The registration itself was not withdrawn; the missing bundle alone turns the answer back.
  EXPECT_FALSE(NetworkMonitorDetector::detect());
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel

/*
 * Drives the static functions of HostStoreMenu against in-memory menus, windows and web views,
 * then checks the menu titles, opened links, alerts, log records and image files that result. A
 * test installs an app package first, because the store identity read from it decides whether the
 * menus change or an action does anything. It then passes menus in, or calls an action through
 * onMain with an alert answer queued beforehand. Link results are awaited before they are
 * compared. The identity is kept after its first read, so the order of installing, reading and
 * editing the package matters.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Platform/Color/Color.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "Platform/WebKit/HeadlessWebView.hpp"
#include "Platform/Windowing/Window.hpp"
#include "StoreAppTestSupport.hpp"
#include "TovelRuntimeCore/AppHost/HostStoreMenu.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using platform::CGRect;
using platform::Menu;
using platform::MenuItem;

/// The titles of the menu's items ("-" for a separator).
std::vector<std::string> titles(const Menu& menu) {
  std::vector<std::string> result;
  for (const auto& item : menu.items()) result.push_back(item->isSeparatorItem() ? "-" : item->title());
  return result;
}

// With no action given, the item can be recognised by its title alone; the insertion tests rely on
// this to separate matching by title from matching by action.
std::shared_ptr<MenuItem> item(std::string title, std::optional<std::string> action = std::nullopt) {
  return std::make_shared<MenuItem>(std::move(title), std::move(action));
}

/// A main menu: an app menu holding `appItems`, then the top-level `titles`.
std::shared_ptr<Menu> mainMenu(std::vector<std::shared_ptr<MenuItem>> appItems, std::vector<std::string> titles) {
  // The app menu sits at index 0, so the first of `titles` lands at index 1. For {"File",
  // "Feedback", "Window"} the Feedback menu is items()[2].
  auto menu = std::make_shared<Menu>();
  auto appItem = item("Hello");
  auto appMenu = std::make_shared<Menu>("Hello");
  for (auto& entry : appItems) appMenu->addItem(entry);
  appItem->setSubmenu(appMenu);
  menu->addItem(appItem);
  for (auto& title : titles) {
    // Every top-level item gets an empty submenu of the same title, as a menu bar entry would
    // have.
    auto top = item(title);
    top->setSubmenu(std::make_shared<Menu>(title));
    menu->addItem(top);
  }
  return menu;
}

// Keeps every window made through window() until the test ends, so a test may ignore the returned
// pointer and the window still exists while feedback is being asked for.
class HostStoreMenuTest : public testing::StoreAppTest {
 protected:
  /// A window of the application with `content` as its content view.
  std::shared_ptr<platform::Window> window(const std::shared_ptr<platform::View>& content) {
    // The window takes the size of the view, which lets a test foresee the screenshot's size: a 40
    // x 30 view gives a 40 x 30 image. Without a view, the fixed size stands in.
    const platform::CGSize size = content ? content->frame().size : platform::CGSize(40, 30);
    auto made = std::make_shared<platform::Window>(CGRect(platform::CGPoint(100, 100), size),
                                                   platform::WindowStyleMask::titled);
    if (content) made->setContentView(content);
    // The window has to be shown for the feedback action to ask about a screenshot; with no window
    // the action opens its link at once.
    made->makeKeyAndOrderFront();
    windows_.push_back(made);
    return made;
  }
  // This body runs before the base fixture is torn down, so the windows close while the alerts and
  // the log it provides still exist.
  ~HostStoreMenuTest() override {
    for (const auto& made : windows_) made->close();
  }

  std::vector<std::shared_ptr<platform::Window>> windows_;
};

// Only storeAppId decides whether there is an identity. An empty or non-text id or version just
// leaves that field unset, while an empty or non-text storeAppId removes the whole identity.
TEST_F(HostStoreMenuTest, TheIdentityComesFromTheRuntimePackageOnlyWithANonEmptyStoreId) {
  struct Case {
    const char* name;
    boost::json::object changes;
    std::optional<HostStoreMenu::StoreIdentity> expected;
  };
  // The changes are laid over a package that already has an id and a version: the first case sets
  // storeAppId alone and still expects "app.tovel.macos.hello" and "1.0.0".
  const std::vector<Case> cases{
      {"store app", {{"storeAppId", "s1"}}, HostStoreMenu::StoreIdentity{"s1", "app.tovel.macos.hello", "1.0.0"}},
      {"empty id and version", {{"storeAppId", "s1"}, {"id", ""}, {"version", ""}},
       HostStoreMenu::StoreIdentity{"s1", std::nullopt, std::nullopt}},
      {"version not a text", {{"storeAppId", "s1"}, {"version", 2}, {"id", nullptr}},
       HostStoreMenu::StoreIdentity{"s1", std::nullopt, std::nullopt}},
      {"no store id", {}, std::nullopt},
      {"empty store id", {{"storeAppId", ""}}, std::nullopt},
      {"store id not a text", {{"storeAppId", 7}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case expects its own identity although storeIdentity() keeps what it read, so
    // installing an app must also make the identity be read afresh.
    installApp(c.changes);
    EXPECT_EQ(HostStoreMenu::storeIdentity(), c.expected) << c.name;
  }

  // Read once: a later edit is not seen, and a broken file or no runtime
  // folder means no store app.
  installStoreApp();
  // This call also fills the kept identity before the file is damaged below; without it the later
  // check would not show that the edit goes unseen.
  ASSERT_TRUE(HostStoreMenu::storeIdentity());
  const auto runtime = fs::path(platform::Bundle::main()->resourcePath()) / "tovel-runtime";
  // The temporary stream is destroyed at the end of the statement, which flushes the cut-off JSON
  // to disk before the next read.
  std::ofstream(runtime / "package.json", std::ios::trunc) << "{\"storeAppId\":";
  // storeIdentity() answers from the kept value, while readStoreIdentity() goes to the file on
  // each call and so meets the broken text.
  EXPECT_EQ(HostStoreMenu::storeIdentity()->storeAppId, "store-hello");
  EXPECT_EQ(HostStoreMenu::readStoreIdentity(), std::nullopt);
  // Valid JSON is not enough: the root must be an object, and here it is an array.
  std::ofstream(runtime / "package.json", std::ios::trunc) << "[\"storeAppId\"]";
  EXPECT_EQ(HostStoreMenu::readStoreIdentity(), std::nullopt);
  fs::remove_all(runtime);
  EXPECT_EQ(HostStoreMenu::readStoreIdentity(), std::nullopt);
  EXPECT_TRUE(log_.records().empty());
}

TEST_F(HostStoreMenuTest, WithoutAStoreIdentityEveryMenuStaysAsTheAppBuiltIt) {
  installApp({{"storeAppId", ""}});
  // An accessory app's tray menus would get store items if there were an identity, so unchanged
  // tray menus here are due to the missing identity and not to the activation policy.
  application_->setActivationPolicy(platform::ActivationPolicy::accessory);
  // The app's own "Feedback" menu has to survive here; with an identity the store's menu would
  // take its place.
  auto menu = mainMenu({item("About Hello", "orderFrontStandardAboutPanel:")}, {"Feedback", "Window"});
  HostStoreMenu::suffixMainMenu(menu);
  EXPECT_EQ(titles(*menu), (std::vector<std::string>{"Hello", "Feedback", "Window"}));
  EXPECT_EQ(titles(*menu->items()[0]->submenu()), std::vector<std::string>{"About Hello"});
  auto empty = std::make_shared<Menu>();
  // An empty main menu must stay empty as well, where a store app would gain an app item.
  HostStoreMenu::suffixMainMenu(empty);
  EXPECT_EQ(empty->numberOfItems(), 0u);
  EXPECT_EQ(HostStoreMenu::dockMenu(nullptr), nullptr);
  EXPECT_EQ(HostStoreMenu::trayMenu(nullptr), nullptr);
  auto tray = std::make_shared<Menu>();
  tray->addItem(item("Show"));
  HostStoreMenu::suffixTrayMenu(tray);
  EXPECT_EQ(HostStoreMenu::trayMenu(tray), tray);
  EXPECT_EQ(titles(*tray), std::vector<std::string>{"Show"});

  // The two actions can still be called directly, so they need their own check of the identity:
  // neither a link nor an alert may follow.
  onMain([] {
    HostStoreMenu::shareFeedback();
    HostStoreMenu::checkForUpdates();
  });
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(alerts_->presented().empty());
}

TEST_F(HostStoreMenuTest, TheMainMenuGetsOneFeedbackMenuBeforeWindowAndOneUpdateItem) {
  installStoreApp();
  // The app's own "Feedback" menu gives way; twice leaves one of each.
  auto menu = mainMenu({item("About Hello"), item("Settings…"), item("Quit Hello")}, {"File", "Feedback", "Window"});
  HostStoreMenu::suffixMainMenu(menu);
  HostStoreMenu::suffixMainMenu(menu);
  EXPECT_EQ(titles(*menu), (std::vector<std::string>{"Hello", "File", "Feedback", "Window"}));
  // Index 2 lies between "File" and "Window". The identifier tells the store's menu from the app's
  // own, since both have the title "Feedback".
  const auto& feedback = menu->items()[2];
  EXPECT_EQ(feedback->identifier(), HostStoreMenu::feedbackMenuIdentifier);
  ASSERT_TRUE(feedback->submenu());
  // A menu that enables its items automatically may override the state set on them, so this is off
  // and the share item's enabled state stands as set.
  EXPECT_FALSE(feedback->submenu()->autoenablesItems());
  ASSERT_EQ(feedback->submenu()->numberOfItems(), 1u);
  const auto share = feedback->submenu()->items()[0];
  EXPECT_EQ(share->title(), "Share your feedback");
  EXPECT_EQ(share->action(), "shareFeedback:");
  EXPECT_EQ(share->identifier(), "host-feedback-share-item");
  EXPECT_EQ(share->keyEquivalent(), "");
  EXPECT_TRUE(share->isEnabled());
  ASSERT_TRUE(share->target());
  EXPECT_TRUE(share->target()->respondsToAction("shareFeedback:"));
  EXPECT_EQ(titles(*menu->items()[0]->submenu()),
            (std::vector<std::string>{"About Hello", "Check for Updates\u2026", "Settings…", "Quit Hello"}));
  // "About Hello" is at index 0, so the update item goes to index 1 and pushes "Settings…" to
  // index 2.
  const auto update = menu->items()[0]->submenu()->items()[1];
  EXPECT_EQ(update->action(), "checkForUpdates:");
  EXPECT_EQ(update->identifier(), "host-check-updates-item");
  EXPECT_EQ(update->target(), share->target());  // one shared target

  // No "Window": the "Feedback" menu goes last.
  auto noWindow = mainMenu({}, {"File", "Help"});
  HostStoreMenu::suffixMainMenu(noWindow);
  EXPECT_EQ(titles(*noWindow), (std::vector<std::string>{"Hello", "File", "Help", "Feedback"}));
  EXPECT_EQ(titles(*noWindow->items()[0]->submenu()), std::vector<std::string>{"Check for Updates\u2026"});
}

TEST_F(HostStoreMenuTest, TheUpdateItemGoesAfterAboutElseBeforeQuitElseLast) {
  struct Case {
    const char* name;
    std::vector<std::shared_ptr<MenuItem>> items;
    std::size_t expected;
  };
  // An about item at index i gives i + 1 and a quit item at index i gives i. "Info" at 1 is
  // matched by its action and gives 2; "Leave" at 1 is matched by terminate: and gives 1, although
  // "Other" follows it. With neither, the index is the item count: 2 for two items and 0 for an
  // empty menu.
  const std::vector<Case> cases{
      {"about by title", {item("About Hello"), item("Hide"), item("Quit Hello")}, 1},
      {"about by action", {item("Hide"), item("Info", "orderFrontStandardAboutPanel:"), item("Quit Hello")}, 2},
      {"\"About\" without space is no about item", {item("Abouts"), item("Quit")}, 1},
      {"quit by title", {item("Hide"), item("Services"), item("Quit Hello")}, 2},
      {"quit by action", {item("Hide"), item("Leave", "terminate:"), item("Other")}, 1},
      {"neither", {item("Hide"), item("Services")}, 2},
      {"empty", {}, 0},
  };
  for (const auto& c : cases) {
    Menu appMenu;
    for (const auto& entry : c.items) appMenu.addItem(entry);
    EXPECT_EQ(HostStoreMenu::appMenuInsertionIndex(appMenu), c.expected) << c.name;
  }
}

TEST_F(HostStoreMenuTest, AnEmptyMainMenuGainsAnAppItemHoldingBothStoreItems) {
  // The second pass has no app name, which exercises the fallback title "App".
  for (const std::optional<std::string>& name : {std::optional<std::string>("Hello World"), std::optional<std::string>()}) {
    installStoreApp(name);
    auto menu = std::make_shared<Menu>();
    HostStoreMenu::suffixMainMenu(menu);
    ASSERT_EQ(menu->numberOfItems(), 1u);
    EXPECT_EQ(menu->items()[0]->title(), name.value_or("App"));
    ASSERT_TRUE(menu->items()[0]->submenu());
    // With no top-level menus to join, the share item goes into the app menu beside the update
    // item instead of getting a "Feedback" menu of its own.
    EXPECT_EQ(titles(*menu->items()[0]->submenu()),
              (std::vector<std::string>{"Check for Updates\u2026", "Share your feedback"}));
  }
}

TEST_F(HostStoreMenuTest, DockAndTrayMenusGetTheStoreItemsOnce) {
  installStoreApp();
  // The items show the system's symbols when it has them.
  const std::string shareSymbol = "bubble.left";
  const std::string updateSymbol = "clock.arrow.trianglehead.counterclockwise.rotate.90";
  // The symbols are registered for the whole process, not for this test, so they are cleared again
  // once both items exist. The different sizes, 16 and 18, show which symbol each item took.
  platform::Image::setSystemSymbol(shareSymbol, platform::Image(platform::CGSize(16, 16)));
  platform::Image::setSystemSymbol(updateSymbol, platform::Image(platform::CGSize(18, 18)));
  const auto share = HostStoreMenu::makeShareFeedbackItem();
  const auto update = HostStoreMenu::makeCheckForUpdatesItem();
  platform::Image::setSystemSymbol(shareSymbol, std::nullopt);
  platform::Image::setSystemSymbol(updateSymbol, std::nullopt);
  // The images are checked after the symbols are gone, so an item must hold on to the image it got
  // when it was made.
  ASSERT_TRUE(share->image() && update->image());
  EXPECT_EQ(share->image()->size(), platform::CGSize(16, 16));
  EXPECT_EQ(update->image()->size(), platform::CGSize(18, 18));
  EXPECT_EQ(share->image()->accessibilityDescription(), std::nullopt);

  const std::vector<std::string> storeItems{"Check for Updates\u2026", "Share your feedback"};
  // Given no menu, dockMenu makes one, and no separator precedes the store items because nothing
  // stands above them.
  auto dock = HostStoreMenu::dockMenu(nullptr);
  ASSERT_TRUE(dock);
  EXPECT_EQ(titles(*dock), storeItems);
  auto own = std::make_shared<Menu>();
  own->addItem(item("New Window"));
  // The app's own menu is changed in place and returned as the same object; the second call has to
  // find the items already there and add nothing.
  EXPECT_EQ(HostStoreMenu::dockMenu(own), own);
  EXPECT_EQ(HostStoreMenu::dockMenu(own), own);
  EXPECT_EQ(titles(*own), (std::vector<std::string>{"New Window", "-", "Check for Updates\u2026", "Share your feedback"}));

  // A regular app's tray menus stay as they are; an accessory's get the items.
  auto tray = std::make_shared<Menu>();
  tray->addItem(item("Show"));
  HostStoreMenu::suffixTrayMenu(tray);
  EXPECT_EQ(HostStoreMenu::trayMenu(tray), tray);
  EXPECT_EQ(HostStoreMenu::trayMenu(nullptr), nullptr);
  EXPECT_EQ(titles(*tray), std::vector<std::string>{"Show"});
  // The policy is consulted on each call, so the same tray menu that was left alone above is
  // extended now, without a new install.
  application_->setActivationPolicy(platform::ActivationPolicy::accessory);
  // Both entry points run on one menu, and a single set of items must result, so each has to
  // notice what the other added.
  HostStoreMenu::suffixTrayMenu(tray);
  HostStoreMenu::trayMenu(tray);
  EXPECT_EQ(titles(*tray), (std::vector<std::string>{"Show", "-", "Check for Updates\u2026", "Share your feedback"}));
  auto bare = HostStoreMenu::trayMenu(nullptr);
  ASSERT_TRUE(bare);
  EXPECT_EQ(titles(*bare), storeItems);
}

TEST_F(HostStoreMenuTest, ChoosingTheItemsOpensTheStoreLinks) {
  installStoreApp();
  auto dock = HostStoreMenu::dockMenu(nullptr);
  onMain([&] {
    // Index 0 is the update item and index 1 the share item, in the order dockMenu adds them; the
    // links are expected in that same order.
    dock->performActionForItemAtIndex(0);
    dock->performActionForItemAtIndex(1);  // no window: at once, without an alert
  });
  waitForLinks(2);
  // The update link carries the package id as projectId, while the feedback link names the store
  // app alone.
  EXPECT_EQ(openedTexts(), (std::vector<std::string>{"tovel://store/store-hello?action=check-updates&projectId=app.tovel.macos.hello",
                                                     "tovel://store/store-hello?action=share-feedback"}));
  EXPECT_TRUE(alerts_->presented().empty());
}

TEST_F(HostStoreMenuTest, FeedbackAsksAboutAScreenshotAndActsOnTheAnswer) {
  installStoreApp();
  auto content = std::make_shared<platform::View>(CGRect(0, 0, 40, 30));
  window(content);

  // The answer must be queued before the action runs, since the alert takes it while it is being
  // presented. "Cancel" ends the flow without a link.
  alerts_->answerNext(platform::AlertAnswer::pressing("Cancel"));
  onMain([] { HostStoreMenu::shareFeedback(); });
  EXPECT_TRUE(opened.empty());
  const auto presented = alerts_->presented();
  ASSERT_EQ(presented.size(), 1u);
  EXPECT_EQ(presented[0].messageText, "Share Feedback");
  EXPECT_EQ(presented[0].informativeText, "Do you want to attach a screenshot of the current window?");
  EXPECT_EQ(presented[0].buttons, (std::vector<std::string>{"Attach Screenshot", "Don't Attach", "Cancel"}));

  alerts_->answerNext(platform::AlertAnswer::pressing("Don't Attach"));
  onMain([] { HostStoreMenu::shareFeedback(); });
  waitForLinks(1);
  EXPECT_EQ(openedTexts(), std::vector<std::string>{"tovel://store/store-hello?action=share-feedback"});

  // Each attached screenshot is a new private file named in the link.
  const auto folder = dir_.path() / "run" / "tovel-feedback";
  std::set<std::string> paths;
  for (int i = 0; i < 2; ++i) {
    alerts_->answerNext(platform::AlertAnswer::pressing("Attach Screenshot"));
    onMain([] { HostStoreMenu::shareFeedback(); });
    // "Don't Attach" has already opened one link, so the first round waits for 2 and the second
    // for 3, and opened.back() is then the link of this round.
    waitForLinks(2u + i);
    ASSERT_EQ(opened.size(), 2u + i);
    const auto path = queryValue(opened.back(), "screenshot");
    ASSERT_TRUE(path);
    paths.insert(*path);
    EXPECT_EQ(fs::path(*path).parent_path(), folder);
    EXPECT_TRUE(fs::path(*path).filename().string().starts_with("tovel-app-feedback-"));
    EXPECT_EQ(fs::path(*path).extension(), ".png");
    struct stat status {};
    ASSERT_EQ(::stat(path->c_str(), &status), 0);
    // The mask drops the file type bits from st_mode; 0600 leaves reading and writing to the owner
    // alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const auto image = platform::Image::contentsOfFile(*path);
    EXPECT_EQ(image.size(), platform::CGSize(40, 30));
  }
  // The set would hold one path if the second screenshot had reused the first one's name.
  EXPECT_EQ(paths.size(), 2u);
  struct stat folderStatus {};
  ASSERT_EQ(::stat(folder.c_str(), &folderStatus), 0);
  EXPECT_EQ(folderStatus.st_mode & 0777, 0700u);
}

TEST_F(HostStoreMenuTest, AWindowWithAWebViewIsCapturedFromTheWebViewOnly) {
  installStoreApp();
  auto content = std::make_shared<platform::View>(CGRect(0, 0, 40, 30));
  auto holder = std::make_shared<platform::View>(CGRect(0, 0, 40, 30));
  // The web view sits two levels below the window's content, inside `holder`, so finding it takes
  // a search through nested subviews. Its 4 x 3 size differs from the content's 40 x 30, which
  // reveals which of the two was captured.
  auto webView = platform::HeadlessWebView::make(CGRect(5, 5, 4, 3), platform::WebViewConfiguration::make());
  // A red page of 4 x 3 pixels.
  std::vector<std::uint8_t> red;
  // Twelve pixels of four RGBA bytes make the 48 bytes that a 4 x 3 image needs.
  for (int i = 0; i < 12; ++i) red.insert(red.end(), {255, 0, 0, 255});
  webView->setRenderedImage(std::make_shared<platform::CGImage>(4, 3, red));
  holder->addSubview(webView);
  content->addSubview(holder);
  auto shown = window(content);

  // The outer optional says whether the callback has run, the inner one whether it brought a path.
  // Assigning an empty path still fills the outer one, so a failure can be told from a callback
  // that is still due.
  std::optional<std::optional<std::string>> captured;
  onMain([&] { HostStoreMenu::captureScreenshot(shown, [&](std::optional<std::string> path) { captured = path; }); });
  // A web view snapshot may arrive after the call has returned, so the main loop is run until the
  // callback fires.
  platform::testing::runMainUntil([&] { return captured.has_value(); });
  ASSERT_TRUE(*captured);
  const auto image = platform::Image::contentsOfFile(**captured);
  EXPECT_EQ(image.size(), platform::CGSize(4, 3));
  EXPECT_EQ(image.cgImage()->rgba()[0], 255);

  // A failed snapshot is logged and gives no path.
  platform::HeadlessPageDriver(webView).crashContentProcess();
  // Without this reset the wait below would be satisfied by the path of the first capture.
  captured.reset();
  onMain([&] { HostStoreMenu::captureScreenshot(shown, [&](std::optional<std::string> path) { captured = path; }); });
  platform::testing::runMainUntil([&] { return captured.has_value(); });
  EXPECT_EQ(*captured, std::nullopt);
  EXPECT_EQ(log_.count(platform::OSLogType::default_, "HostStoreMenu: window snapshot failed"), 1u)
      << ::testing::PrintToString(log_.texts());
}

TEST_F(HostStoreMenuTest, AWindowWithoutAWebViewIsCapturedFromItsContentView) {
  installStoreApp();
  auto content = std::make_shared<platform::View>(CGRect(0, 0, 4, 2));
  auto blue = std::make_shared<platform::View>(CGRect(0, 0, 2, 2));  // the left half
  // The view needs a layer before a background colour can be set on it, so this comes before the
  // use of layer().
  blue->setWantsLayer(true);
  blue->layer()->setBackgroundColor(platform::Color::sRGB(0, 0, 1, 1));
  content->addSubview(blue);
  auto shown = window(content);

  std::optional<std::optional<std::string>> captured;
  // Drawing a plain view needs no waiting: the callback has run by the time the call returns, so
  // no main loop is run here.
  HostStoreMenu::captureScreenshot(shown, [&](std::optional<std::string> path) { captured = path; });
  ASSERT_TRUE(captured && *captured);  // at once
  const auto image = platform::Image::contentsOfFile(**captured);
  ASSERT_EQ(image.size(), platform::CGSize(4, 2));
  const auto& rgba = image.cgImage()->rgba();
  EXPECT_EQ(std::vector<std::uint8_t>(rgba.begin(), rgba.begin() + 4), (std::vector<std::uint8_t>{0, 0, 255, 255}));
  // Byte 3 * 4 + 3 = 15 is the alpha of the fourth pixel in the first row. Neither view paints
  // there, so it stays 0.
  EXPECT_EQ(rgba[3 * 4 + 3], 0);  // the right half stays clear

  // No content view: no path.
  captured.reset();
  auto bare = std::make_shared<platform::Window>(CGRect(0, 0, 10, 10), platform::WindowStyleMask::titled);
  // The content view is removed explicitly, so the result does not depend on what a new window
  // starts with.
  bare->setContentView(nullptr);
  HostStoreMenu::captureScreenshot(bare, [&](std::optional<std::string> path) { captured = path; });
  ASSERT_TRUE(captured);
  EXPECT_EQ(*captured, std::nullopt);
}

TEST_F(HostStoreMenuTest, AScreenshotThatCannotBeWrittenIsLoggedAndGivesNoPath) {
  // The three colour bytes differ, so swapped channels would show after the round trip through
  // PNG; full alpha keeps premultiplication from changing them.
  std::vector<std::uint8_t> pixel{1, 2, 3, 255};
  const platform::Image image(std::make_shared<platform::CGImage>(1, 1, pixel), platform::CGSize(1, 1));
  // The private folder is open to others: refused.
  const auto folder = dir_.path() / "run" / "tovel-feedback";
  // The folder is made ahead of the write so that it is found with the wrong mode. The mode is set
  // by a separate chmod because the one given at creation depends on the process umask.
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(HostStoreMenu::writeScreenshotPNG(image), std::nullopt);
  EXPECT_EQ(log_.count(platform::OSLogType::default_, "HostStoreMenu: failed to write screenshot"), 1u)
      << ::testing::PrintToString(log_.texts());
  ::chmod(folder.c_str(), 0700);
  // Only the folder's mode has changed since the refusal, so this success shows that the mode was
  // the cause.
  const auto path = HostStoreMenu::writeScreenshotPNG(image);
  ASSERT_TRUE(path);
  EXPECT_EQ(platform::Image::contentsOfFile(*path).cgImage()->rgba(), pixel);

  // An image without a bitmap: nothing written, nothing logged.
  EXPECT_EQ(HostStoreMenu::writeScreenshotPNG(platform::Image(platform::CGSize(3, 3))), std::nullopt);
  // The one record is the earlier refusal; neither the successful write nor the image without a
  // bitmap added another.
  EXPECT_EQ(log_.records().size(), 1u);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel

/*
 * Checks the dock methods: the badge, attention bounces, the announcement of finished downloads,
 * the dock icon and the hook that reports on icon and menu. Each test calls methods by name with
 * JSON text on a registry and a headless application made in SetUp, then looks at the answers, the
 * application itself or the hook's report. The application, the dock menu manager, the
 * notification center and the environment are shared by the process, so tests put back what they
 * install there. The hook needs the autotest variable, which is set just around its call.
 */
#include "TovelRuntimeCore/Methods/App/AppDockMethods.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Application/Application.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/Events/DistributedNotificationCenter.hpp"
#include "Platform/Events/SessionBusNotificationCenter.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Menus/Menu.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/App/AppDockMenuManager.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethods.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "../NativeMethodCalls.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;

// Its presence opens app.autotestGetDockInfo. SetUp unsets it, so the hook is refused until
// `dockInfo` sets it.
constexpr const char* dockParityVariable = "TOVEL_AUTOTEST_PARITY_SCENARIO";

/// The PNG bytes of a plain `width` by `height` image.
platform::Data dockPNG(std::size_t width, std::size_t height) {
  // Four bytes a pixel, so 20 by 10 takes 800 bytes. The content is the same throughout because
  // the tests tell these images apart by size alone.
  auto bitmap = std::make_shared<platform::CGImage>(width, height, std::vector<std::uint8_t>(width * height * 4, 128));
  return platform::ImageRep(bitmap, platform::CGSize(double(width), double(height)))
      .representationUsingType(platform::BitmapImageFileType::png);
}

/// The dock methods on a fresh, inactive application without a bundle icon.
class AppDockMethodsTest : public ::testing::Test {
 protected:
  // The menu manager is one shared object, so a menu left by an earlier test would show up in the
  // hook's item count. It is cleared here and again in TearDown.
  void SetUp() override {
    environment.unset(dockParityVariable);
    registerAppMethods(registry);
    application = std::make_shared<platform::HeadlessApplication>();
    platform::Application::install(application);
    platform::Workspace::shared().activate(nullptr);
    AppDockMenuManager::shared().menu = nullptr;
  }
  // Clears the shared menu and takes the application out of the process-wide slot, so the next
  // test doesn't meet this one's state.
  void TearDown() override {
    AppDockMenuManager::shared().menu = nullptr;
    platform::Application::install(nullptr);
  }

  /// The answer to `method` with `params` (JSON text; "null" for none), or
  /// the text of its failure prefixed with "error: ".
  json::value call(const std::string& method, const std::string& params = "null") {
    return testing::callNativeMethodJSON(registry, method, params);
  }

  using Step = testing::NativeMethodStep;
  void runSteps(const std::vector<Step>& steps) { testing::runNativeMethodSteps(registry, steps); }

  // Opens the hook for a single call and closes it again, so the other calls of a test run without
  // the autotest variable.
  json::value dockInfo() {
    environment.set(dockParityVariable, "");
    json::value info = call("app.autotestGetDockInfo");
    environment.unset(dockParityVariable);
    return info;
  }

  platform::testing::ScopedEnvironment environment;
  NativeMethodRegistry registry;
  std::shared_ptr<platform::HeadlessApplication> application;
};

// No count is kept beside the label: getBadgeCount reads whatever text stands there, whichever
// method wrote it. "+7" reads as 7, while "99+", " 5" and "+-1" are not integers and read as 0.
// The limits are those of a signed 64-bit integer: 9223372036854775807 is read, one more gives 0.
TEST_F(AppDockMethodsTest, TheBadgeIsOneLabelThatTheCountMethodsWriteAndParse) {
  runSteps({
      {"app.dock.getBadge", "null", R"("")"},
      {"app.getBadgeCount", "null", "0"},
      // A count that is missing or no whole number shows a bullet.
      {"app.setBadgeCount", "null", "true"},
      {"app.dock.getBadge", "null", R"("•")"},
      {"app.getBadgeCount", "null", "0"},
      {"app.setBadgeCount", R"({"count":12})", "true"},
      {"app.dock.getBadge", "null", R"("12")"},
      {"app.getBadgeCount", "null", "12"},
      {"app.setBadgeCount", R"({"count":"3"})", "true"},
      {"app.dock.getBadge", "null", R"("•")"},
      {"app.setBadgeCount", R"({"count":2.5})", "true"},
      {"app.dock.getBadge", "null", R"("•")"},
      {"app.setBadgeCount", R"({"count":-2})", "true"},
      {"app.dock.getBadge", "null", R"("-2")"},
      {"app.getBadgeCount", "null", "-2"},
      {"app.setBadgeCount", R"({"count":0})", "true"},
      {"app.dock.getBadge", "null", R"("")"},
      // Text badges are kept as given and read as counts when they are
      // decimal integers.
      {"app.dock.setBadge", R"({"text":"+7"})", "true"},
      {"app.getBadgeCount", "null", "7"},
      {"app.dock.setBadge", R"({"text":"99+"})", "true"},
      {"app.getBadgeCount", "null", "0"},
      {"app.dock.setBadge", R"({"text":"  new  "})", "true"},
      {"app.dock.getBadge", "null", R"("  new  ")"},
      {"app.dock.setBadge", R"({"text":"9223372036854775807"})", "true"},
      {"app.getBadgeCount", "null", "9223372036854775807"},
      {"app.dock.setBadge", R"({"text":"-9223372036854775808"})", "true"},
      {"app.getBadgeCount", "null", "-9223372036854775808"},
      {"app.dock.setBadge", R"({"text":"9223372036854775808"})", "true"},
      {"app.getBadgeCount", "null", "0"},
      {"app.dock.setBadge", R"({"text":"+-1"})", "true"},
      {"app.getBadgeCount", "null", "0"},
      {"app.dock.setBadge", R"({"text":" 5"})", "true"},
      {"app.getBadgeCount", "null", "0"},
      // A text of another type, like none, clears the badge.
      {"app.dock.setBadge", R"({"text":5})", "true"},
      {"app.dock.getBadge", "null", R"("")"},
  });
  // Writing a badge redraws the tile once, whether it comes as text or as a count. The total is
  // taken after the steps above, so the two calls below must add exactly 2.
  const auto redraws = application->dockTile()->displayCount();
  call("app.dock.setBadge", R"({"text":"1"})");
  call("app.setBadgeCount", "null");
  EXPECT_EQ(application->dockTile()->displayCount(), redraws + 2);
}

// A parameter of the wrong type counts as missing and gets the same text. For `id`, 1.5 is not
// whole and 1e300 lies far outside 64 bits. For the icon, a `clear` of "yes" is not a Boolean, and
// 7 and false are not strings, so nothing usable is left.
TEST_F(AppDockMethodsTest, MissingOrMistypedParametersAreRefusedWithTheirTexts) {
  runSteps({
      {"app.dock.cancelBounce", "null", "error: Invalid parameters: id is required"},
      {"app.dock.cancelBounce", R"({"id":"1"})", "error: Invalid parameters: id is required"},
      {"app.dock.cancelBounce", R"({"id":1.5})", "error: Invalid parameters: id is required"},
      {"app.dock.cancelBounce", R"({"id":1e300})", "error: Invalid parameters: id is required"},
      {"app.dock.downloadFinished", "{}", "error: Invalid parameters: filePath is required"},
      {"app.dock.downloadFinished", R"({"filePath":null})", "error: Invalid parameters: filePath is required"},
      {"app.dock.setIcon", "null", "error: Invalid parameters: path or dataURL is required"},
      {"app.dock.setIcon", R"({"clear":"yes"})", "error: Invalid parameters: path or dataURL is required"},
      {"app.dock.setIcon", R"({"path":7,"dataURL":false})",
       "error: Invalid parameters: path or dataURL is required"},
      {"app.autotestGetDockInfo", "null",
       "error: Execution failed: app.autotestGetDockInfo is only available during parity autotests"},
  });
}

TEST_F(AppDockMethodsTest, BouncesAreAttentionRequestsOnlyCriticalWhenAskedExactly) {
  using Type = platform::RequestUserAttentionType;
  // Three requests are left pending together. The type is compared exactly, so "Critical" with a
  // capital falls back to informational, as does a missing type.
  const json::value critical = call("app.dock.bounce", R"({"type":"critical"})");
  const json::value capital = call("app.dock.bounce", R"({"type":"Critical"})");
  const json::value plain = call("app.dock.bounce");
  // Stops the test here if an answer is an error text, since `as_int64` below would throw on it.
  ASSERT_TRUE(critical.is_int64() && capital.is_int64() && plain.is_int64());
  // The answers are the ids of the requests themselves, and the pending list keeps the order in
  // which they were made.
  EXPECT_EQ(application->pendingUserAttentionRequests(),
            (std::vector<platform::UserAttentionRequest>{{critical.as_int64(), Type::criticalRequest},
                                                         {capital.as_int64(), Type::informationalRequest},
                                                         {plain.as_int64(), Type::informationalRequest}}));
  // The id goes back just as the bounce answered it, which is how a caller ends its own request.
  EXPECT_EQ(call("app.dock.cancelBounce", json::serialize(json::object{{"id", critical}})), json::value(true));
  // An id that belongs to no request also answers true and removes nothing, so of three requests
  // two are left.
  EXPECT_EQ(call("app.dock.cancelBounce", R"({"id":999})"), json::value(true));
  EXPECT_EQ(application->pendingUserAttentionRequests().size(), 2u);
}

TEST_F(AppDockMethodsTest, AFinishedDownloadIsAnnouncedToTheSessionWithItsPath) {
  // An entry without a value stands for a notification whose object is missing or not a string, so
  // such a one fails the comparison instead of being lost.
  std::vector<std::optional<std::string>> objects;
  bool hadUserInfo = false;
  auto center = platform::DistributedNotificationCenter::defaultCenter();
  // The observer writes to the locals above by reference, so it has to be removed before they go
  // out of scope.
  const auto token = center->addObserver(platform::NotificationName("com.apple.DownloadFileFinished"), std::nullopt,
                                         platform::NotificationSuspensionBehavior::deliverImmediately,
                                         [&](const platform::Notification& notification) {
                                           const auto* path = notification.object.get<std::string>();
                                           objects.push_back(path ? std::optional(*path) : std::nullopt);
                                           hadUserInfo = hadUserInfo || notification.userInfo.has_value();
                                         });
  // The path is not checked.
  EXPECT_EQ(call("app.dock.downloadFinished", R"({"filePath":"/nowhere/report.pdf"})"), json::value(true));
  // The notification may arrive after the method has answered, so the main loop is run until the
  // observer has seen one.
  platform::testing::runMainUntil([&] { return !objects.empty(); });
  center->removeObserver(token);
  // Comparing the whole list also catches a second notification that arrived before the observer
  // was removed.
  EXPECT_EQ(objects, (std::vector<std::optional<std::string>>{"/nowhere/report.pdf"}));
  EXPECT_FALSE(hadUserInfo);
}

TEST_F(AppDockMethodsTest, AFinishedDownloadTheSessionBusCannotCarryFails) {
  platform::testing::TemporaryDirectory runtime;
  // Hides the fixture's member of the same name, so this change of the environment belongs to the
  // test's own scope.
  platform::testing::ScopedEnvironment environment;
  // Set before the center is made, so that the session bus is looked for in the temporary folder
  // and not in the user's session.
  environment.set("XDG_RUNTIME_DIR", runtime.path().string());
  platform::DistributedNotificationCenter::install(std::make_shared<platform::SessionBusNotificationCenter>());
  // One character longer than the largest message, so the path alone is too much, whatever else
  // the message carries.
  const std::string huge = "/" + std::string(platform::SessionBusNotificationCenter::maximumMessageSize, 'x');
  const json::value answer = call("app.dock.downloadFinished", json::serialize(json::object{{"filePath", huge}}));
  // Put back before the checks, because a failing ASSERT leaves the test at once and would keep
  // this center installed for later tests.
  platform::DistributedNotificationCenter::install(nullptr);
  ASSERT_TRUE(answer.is_string()) << answer;
  const std::string text(answer.as_string());
  // The message's exact size depends on how it is packed, so just the text around that number is
  // fixed, along with the limit of 196608 bytes.
  EXPECT_TRUE(text.starts_with("error: Execution failed: The notification's message has "))
      << text;
  EXPECT_TRUE(text.ends_with(" bytes; the session bus carries at most 196608")) << text;
}

// All cases run in turn on one application, so an icon set by one is still there for the next.
// That is what shows clearing: the missing file follows a 12 by 6 icon and must leave none.
TEST_F(AppDockMethodsTest, TheIconComesFromAPathOrADataURLAndAnythingUnreadableClearsIt) {
  platform::testing::TemporaryDirectory folder;
  const platform::Data png = dockPNG(20, 10);
  const std::filesystem::path file = folder.path() / "icon.png";
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before any method reads it.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.bytes().data()), static_cast<std::streamsize>(png.bytes().size()));
  const std::filesystem::path notImage = folder.path() / "notes.txt";
  std::ofstream(notImage) << "not an image";
  // 12 by 6, unlike the file's 20 by 10, so the reported size tells which of the two sources was
  // used.
  const std::string dataURL = "data:image/png;base64," + dockPNG(12, 6).base64EncodedString();

  struct Case {
    json::object params;
    std::optional<std::pair<double, double>> size;  // none: no icon
  };
  // The cases also fix which parameter wins: a `clear` of true beats a path, and a path beats a
  // data URL. A `clear` of false or of "no" is passed over and the image is still read.
  const Case cases[] = {
      {{{"path", file.string()}}, std::pair(20.0, 10.0)},
      {{{"clear", true}}, std::nullopt},
      {{{"clear", false}, {"path", file.string()}}, std::pair(20.0, 10.0)},
      {{{"clear", true}, {"path", file.string()}}, std::nullopt},
      {{{"dataURL", dataURL}}, std::pair(12.0, 6.0)},
      {{{"path", (folder.path() / "missing.png").string()}}, std::nullopt},
      {{{"clear", "no"}, {"dataURL", dataURL}}, std::pair(12.0, 6.0)},
      {{{"path", notImage.string()}}, std::nullopt},
      {{{"dataURL", "data:image/png;base64" + dockPNG(4, 4).base64EncodedString()}}, std::nullopt},  // no comma
      {{{"dataURL", dataURL}}, std::pair(12.0, 6.0)},
      {{{"dataURL", "data:image/png;base64,iVBORw0K\nGgo="}}, std::nullopt},
      {{{"dataURL", "data:text/plain,%ZZ"}}, std::nullopt},
      // A PNG that claims 100,000 by 100,000 pixels is refused before it is decoded.
      {{{"dataURL", "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgABhqAAAYagCAYAAACoUgvIAAAADElEQVR4nGNgoAwAAABAAAG3NHzv"
                    "AAAAAElFTkSuQmCC"}},
       std::nullopt},
      // A path wins over a data URL.
      {{{"path", file.string()}, {"dataURL", dataURL}}, std::pair(20.0, 10.0)},
      // A named pipe or a device, which would block or never end, gives no
      // icon, at once.
      {{{"path", (folder.path() / "pipe.png").string()}}, std::nullopt},
      {{{"path", file.string()}}, std::pair(20.0, 10.0)},
      {{{"path", "/dev/zero"}}, std::nullopt},
  };
  // The list above holds just the pipe's path; the pipe itself has to exist before the loop.
  // Nothing ever opens it for writing, so an ordinary blocking open for reading would hang the
  // test.
  ASSERT_EQ(::mkfifo((folder.path() / "pipe.png").c_str(), 0600), 0);
  for (const auto& c : cases) {
    const std::string params = json::serialize(c.params);
    // The method answers true even when the image can't be read, so its answer says nothing about
    // the icon. The hook is asked for that below.
    EXPECT_EQ(call("app.dock.setIcon", params), json::value(true)) << params;
    const json::value info = dockInfo();
    // The whole report is compared. SetUp left no dock menu, hence no items, and a missing icon is
    // reported with a size of 0.0 by 0.0.
    const json::value expected = json::object{
        {"menuItemCount", 0},
        {"menuItemTitles", json::array()},
        {"hasApplicationIconImage", c.size.has_value()},
        {"applicationIconSize",
         json::object{{"width", c.size ? c.size->first : 0.0}, {"height", c.size ? c.size->second : 0.0}}}};
    // Shortened because a data URL would fill the message.
    EXPECT_EQ(info, expected) << params.substr(0, 80);
  }
}

// The separator counts as an item and keeps its place among the titles, so the two lists stay in
// step: 3 items, 3 titles.
TEST_F(AppDockMethodsTest, TheDockHookListsTheDockMenusItems) {
  auto menu = std::make_shared<platform::Menu>("");
  menu->addItem(std::make_shared<platform::MenuItem>("New Window", std::nullopt, ""));
  menu->addItem(platform::MenuItem::separatorItem());
  menu->addItem(std::make_shared<platform::MenuItem>("Settings…", std::nullopt, ""));
  AppDockMenuManager::shared().menu = menu;
  const json::value info = dockInfo();
  EXPECT_EQ(info.at("menuItemCount"), json::value(3));
  EXPECT_EQ(info.at("menuItemTitles"), (json::array{"New Window", "", "Settings…"}));
  // A menu without items, as against the missing menu of the icon test, must also give an empty
  // list.
  AppDockMenuManager::shared().menu = std::make_shared<platform::Menu>("");
  EXPECT_EQ(dockInfo().at("menuItemTitles"), json::array());
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel

/*
 * Tests the desktopCapturer.getSources method against headless platform services, from raw JSON
 * parameters to the list of screens and windows it returns. The fixture registers the method and
 * installs a window server, a permission provider and a counting screen capture, then removes them
 * again. Tests set up screens, windows and permissions through those services and the sandbox,
 * call getSources and compare the reply. The capture's counters show what the reply can't: whether
 * the capture was asked at all.
 */
#include "TovelRuntimeCore/Methods/Capture/DesktopCapturerMethods.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Application/Application.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "Platform/ScreenCapture/ScreenCapture.hpp"
#include "Platform/WebKit/HeadlessWebView.hpp"
#include "Platform/WindowServer/WindowList.hpp"
#include "TovelRuntimeCore/Windows/ScreenCoordinateSpace.hpp"
#include "TovelTesting/ImageTesting.hpp"
#include "Windows/WindowTestSandbox.hpp"
#include "../NativeMethodCalls.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;

/// The headless capture, counting what it is asked.
class CountingCapture final : public platform::ScreenCapture {
 public:
  // Counts first and then hands the call on unchanged, so the answers are still those of the
  // headless capture.
  void getShareableContent(std::function<void(std::optional<platform::SCShareableContent>,
                                              std::optional<platform::Error>)> completion) override {
    ++contentRequests;
    inner->getShareableContent(std::move(completion));
  }
  void captureImage(const platform::SCContentFilter& filter, const platform::SCStreamConfiguration& configuration,
                    platform::ScreenCaptureImageHandler completion) override {
    ++pictures;
    inner->captureImage(filter, configuration, std::move(completion));
  }

  std::shared_ptr<platform::HeadlessScreenCapture> inner = std::make_shared<platform::HeadlessScreenCapture>();
  std::atomic<int> contentRequests{0};
  std::atomic<int> pictures{0};
};

std::shared_ptr<platform::Screen> numberedScreen(platform::CGRect frame, std::optional<platform::CGDirectDisplayID> number) {
  platform::Screen::Parameters parameters;
  parameters.frame = frame;
  parameters.screenNumber = number;
  return std::make_shared<platform::Screen>(parameters);
}

/// A window-server entry of another application's window.
platform::CFTypeRef windowEntry(std::int64_t number, platform::CGRect bounds, const char* title,
                                std::optional<std::int32_t> owner = std::nullopt, const char* ownerName = nullptr,
                                std::int64_t layer = 0, double alpha = 1) {
  auto entry = platform::CFDictionary::create(
      {{platform::kCGWindowNumber, platform::CFNumber::create(number)},
       {platform::kCGWindowBounds, platform::CGRectCreateDictionaryRepresentation(bounds)},
       {platform::kCGWindowLayer, platform::CFNumber::create(layer)},
       {platform::kCGWindowAlpha, platform::CFNumber::create(alpha)},
       {platform::kCGWindowIsOnscreen, platform::CFBoolean::get(true)}});
  // Title, owner name and owner process are left out of the dictionary when not given, which is
  // different from a blank title or process 0; the tests use both forms.
  if (title != nullptr) entry->set(platform::kCGWindowName, platform::CFString::create(title));
  if (ownerName != nullptr) entry->set(platform::kCGWindowOwnerName, platform::CFString::create(ownerName));
  if (owner) entry->set(platform::kCGWindowOwnerPID, platform::CFNumber::create(*owner));
  return entry;
}

class DesktopCapturerTest : public ::testing::Test {
 protected:
  // Runs after the members below are built, so the services exist when they are installed. Screen
  // capture access is granted here; the test of a refusal takes it back itself.
  DesktopCapturerTest() {
    registerDesktopCapturerMethods(registry);
    platform::WindowServer::install(server);
    platform::PermissionProvider::install(permissions);
    platform::ScreenCapture::install(capture);
    permissions->setScreenCaptureAccess(true);
  }
  // The services are installed globally, so they are taken out again to keep one test's windows
  // and permissions from reaching the next. This body runs before the members are destroyed.
  ~DesktopCapturerTest() override {
    platform::ScreenCapture::install(nullptr);
    platform::PermissionProvider::install(nullptr);
    platform::WindowServer::install(nullptr);
  }

  // A failed call comes back as a string starting with "error: " rather than as an exception,
  // which is why several tests check is_array before they index the reply.
  json::value getSources(std::string_view params) { return testing::callNativeMethodJSON(registry, "desktopCapturer.getSources", params); }

  /// The "size" of a thumbnail payload as [width, height].
  static std::pair<std::int64_t, std::int64_t> thumbnailSize(const json::value& source) {
    const auto& size = source.at("thumbnail").at("size");
    return {size.at("width").as_int64(), size.at("height").as_int64()};
  }

  testing::WindowTestSandbox sandbox;
  NativeMethodRegistry registry;
  std::shared_ptr<platform::HeadlessWindowServer> server = std::make_shared<platform::HeadlessWindowServer>();
  std::shared_ptr<platform::HeadlessPermissionProvider> permissions =
      std::make_shared<platform::HeadlessPermissionProvider>();
  std::shared_ptr<CountingCapture> capture = std::make_shared<CountingCapture>();
};

// The reply's form of an image that was not made. It keeps the shape of a real one, so dataURL and
// size can be read without a null check; an appIcon, though, can also be null.
const json::value emptyPayload = json::parse(R"({"dataURL": "", "size": {"width": 0, "height": 0}})");

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// The types option has to be a non-empty array of the exact strings "screen" and "window". One bad
// entry spoils the whole call: ["screen", "tab"] fails though its first half is valid. The zero
// count at the end shows that the calls fail before the capture is asked.
TEST_F(DesktopCapturerTest, BadOptionsFailBeforeAnythingIsListed) {
  const char* bad[] = {
      "null",
      "{}",
      R"({"thumbnailSize": {"width": 10}})",
      R"({"types": []})",
      R"({"types": "screen"})",
      R"({"types": ["Screen"]})",
      R"({"types": ["screen", "tab"]})",
      R"({"types": ["window", 1]})",
  };
  for (const char* params : bad) {
    EXPECT_EQ(getSources(params), json::value("error: Invalid parameters: Invalid options")) << params;
  }
  EXPECT_EQ(capture->contentRequests, 0);
}

// Unlike bad types, a bad size is no error. Numbers are cut toward zero, so 100.9 gives 100 and
// -3.7 gives -3. Strings, missing sides and values beyond a signed 64-bit integer, such as 1e300
// or 18446744073709551615, fall back to 150, each side on its own. A repeated type is accepted,
// and fetchWindowIcons given as the string "yes" reads as false.
TEST_F(DesktopCapturerTest, ReadsThumbnailSizesLeniently) {
  const struct {
    const char* params;
    std::int64_t width;
    std::int64_t height;
  } cases[] = {
      {R"({"types": ["screen"]})", 150, 150},
      {R"({"types": ["screen", "screen"], "thumbnailSize": {"width": 100.9}})", 100, 150},
      {R"({"types": ["screen"], "thumbnailSize": {"width": -3.7, "height": "20"}})", -3, 150},
      {R"({"types": ["screen"], "thumbnailSize": {"width": 1e300, "height": 18446744073709551615}})", 150, 150},
      {R"({"types": ["screen"], "thumbnailSize": [1, 2], "fetchWindowIcons": "yes"})", 150, 150},
  };
  for (const auto& c : cases) {
    const json::value params = json::parse(c.params);
    const auto options = parseGetSourcesOptions(&params.as_object());
    EXPECT_EQ(options.thumbnailWidth, c.width) << c.params;
    EXPECT_EQ(options.thumbnailHeight, c.height) << c.params;
    EXPECT_TRUE(options.screens);
    EXPECT_FALSE(options.windows);
    EXPECT_FALSE(options.fetchWindowIcons);
  }
}

// The picture is scaled by the smaller of the two ratios, up as well as down. For 1920x1080 in
// 150x150 that is 150/1920 = 0.078125, and 1080 times it is 84.375, giving 84. No side drops below
// 1: 300x1 would come out half a pixel high. A source without area has no usable ratio, so the
// asked size is used, with -4 raised to 1.
TEST_F(DesktopCapturerTest, ThumbnailsFitTheirSizeEnlargingSmallSources) {
  const struct {
    std::int64_t width, height;
    double sourceWidth, sourceHeight;
    std::int64_t outWidth, outHeight;
  } cases[] = {
      {150, 150, 2000, 1000, 150, 75},
      {150, 150, 100, 50, 150, 75},
      {150, 150, 1920, 1080, 150, 84},
      {150, 150, 300, 1, 150, 1},
      {10, 10, 0, 50, 10, 10},
      {-4, 3, 0, 0, 1, 3},
  };
  for (const auto& c : cases) {
    const auto configuration = thumbnailConfiguration(c.width, c.height, c.sourceWidth, c.sourceHeight);
    EXPECT_EQ(configuration.width, c.outWidth) << c.sourceWidth << "x" << c.sourceHeight;
    EXPECT_EQ(configuration.height, c.outHeight) << c.sourceWidth << "x" << c.sourceHeight;
  }
}

TEST_F(DesktopCapturerTest, ListsScreensByDisplayWithThumbnails) {
  const json::value one = getSources(R"({"types": ["screen"]})");
  ASSERT_TRUE(one.is_array()) << one;
  ASSERT_EQ(one.as_array().size(), 1u);
  const auto& entire = one.as_array()[0].as_object();
  EXPECT_EQ(entire.size(), 5u);
  EXPECT_EQ(entire.at("id"), json::value("screen:1:0"));
  EXPECT_EQ(entire.at("name"), json::value("Entire Screen"));
  EXPECT_EQ(entire.at("display_id"), json::value("1"));
  EXPECT_TRUE(entire.at("appIcon").is_null());
  EXPECT_TRUE(entire.at("thumbnail").at("dataURL").as_string().starts_with("data:image/png;base64,"));
  EXPECT_EQ(thumbnailSize(one.as_array()[0]), std::make_pair(std::int64_t{150}, std::int64_t{84}));

  // A second screen without a display number: named by position, pictured by nothing.
  sandbox.screens->setScreens({numberedScreen(platform::CGRect(0, 0, 2000, 1000), 5),
                               numberedScreen(platform::CGRect(2000, 0, 800, 600), std::nullopt)});
  const json::value two = getSources(R"({"types": ["screen"]})");
  ASSERT_EQ(two.as_array().size(), 2u);
  EXPECT_EQ(two.as_array()[0].at("id"), json::value("screen:5:0"));
  EXPECT_EQ(two.as_array()[0].at("name"), json::value("Screen 1"));
  EXPECT_EQ(thumbnailSize(two.as_array()[0]), std::make_pair(std::int64_t{150}, std::int64_t{75}));
  EXPECT_EQ(two.as_array()[1].at("id"), json::value("screen:2:0"));
  EXPECT_EQ(two.as_array()[1].at("name"), json::value("Screen 2"));
  EXPECT_EQ(two.as_array()[1].at("display_id"), json::value(""));
  EXPECT_EQ(two.as_array()[1].at("thumbnail"), emptyPayload);

  // A thumbnail claiming 100,000 by 100,000 pixels is no picture.
  const json::value huge = getSources(R"({"types": ["screen"], "thumbnailSize": {"width": 100000, "height": 100000}})");
  // An oversized request costs only the picture: both screens are still listed.
  ASSERT_EQ(huge.as_array().size(), 2u);
  EXPECT_EQ(huge.as_array()[0].at("thumbnail"), emptyPayload);

  sandbox.screens->setScreens({});
  EXPECT_EQ(getSources(R"({"types": ["screen"]})"), json::array());
}

TEST_F(DesktopCapturerTest, ListsOrdinaryOnScreenWindowsFirstWithTheirNames) {
  // Windows 10 to 12 walk through the choice of name: the trimmed title, then the owner's name if
  // the title is blank, then plain "Window" if that is blank too. The other five are left out,
  // each for its own reason: layer 24, full transparency, no width, number 0, and 4294967296,
  // which is 2^32 and one more than 32 bits can hold.
  server->setWindows({
      windowEntry(10, platform::CGRect(0, 0, 300, 200), "  Notes \n", std::nullopt, "Editor"),
      windowEntry(11, platform::CGRect(0, 0, 300, 200), " ", std::nullopt, "Viewer"),
      windowEntry(12, platform::CGRect(0, 0, 300, 200), nullptr, std::nullopt, "\t"),
      windowEntry(13, platform::CGRect(0, 0, 300, 200), "menu bar", std::nullopt, nullptr, 24),
      windowEntry(14, platform::CGRect(0, 0, 300, 200), "invisible", std::nullopt, nullptr, 0, 0),
      windowEntry(15, platform::CGRect(0, 0, 0, 200), "flat", std::nullopt),
      windowEntry(0, platform::CGRect(0, 0, 300, 200), "numberless", std::nullopt),
      windowEntry(4294967296, platform::CGRect(0, 0, 300, 200), "too large", std::nullopt),
  });
  // A width of 0 is enough to turn thumbnails off, although no height is given. Screens are asked
  // for first, yet windows come first in the reply.
  const json::value sources = getSources(R"({"types": ["screen", "window"], "thumbnailSize": {"width": 0}})");
  ASSERT_TRUE(sources.is_array()) << sources;
  const json::value expected = json::parse(R"([
    {"id": "window:10:0", "name": "Notes", "thumbnail": {"dataURL": "", "size": {"width": 0, "height": 0}}, "display_id": "", "appIcon": null},
    {"id": "window:11:0", "name": "Viewer", "thumbnail": {"dataURL": "", "size": {"width": 0, "height": 0}}, "display_id": "", "appIcon": null},
    {"id": "window:12:0", "name": "Window", "thumbnail": {"dataURL": "", "size": {"width": 0, "height": 0}}, "display_id": "", "appIcon": null},
    {"id": "screen:1:0", "name": "Entire Screen", "thumbnail": {"dataURL": "", "size": {"width": 0, "height": 0}}, "display_id": "1", "appIcon": null}
  ])");
  EXPECT_EQ(sources, expected);
  // Thumbnails off: the capture was not asked at all.
  EXPECT_EQ(capture->contentRequests, 0);
  EXPECT_EQ(capture->pictures, 0);

  // No window server: no window.
  server->endSession();
  EXPECT_EQ(getSources(R"({"types": ["window"]})"), json::array());
}

TEST_F(DesktopCapturerTest, OwnWindowsArePicturedAndIconsComeFromTheOwningApplication) {
  auto window = sandbox.addWindow("w");
  std::dynamic_pointer_cast<platform::HeadlessWebView>(window->webView())
      ->setRenderedImage(platform::testing::solidBitmap(640, 480, {0, 0, 255, 255}));
  window->orderFront();
  // Process 0 counts as no owner and gives a null icon. 999999999 stands for a process that has
  // exited: an owner is named but has no icon to offer, so the icon is an empty payload.
  server->setWindows({windowEntry(40, platform::CGRect(0, 0, 100, 50), "Elsewhere", 0),
                      windowEntry(41, platform::CGRect(0, 0, 100, 50), "Gone", 999999999)});
  auto application = platform::Application::shared();
  application->setApplicationIconImage(platform::Image(platform::testing::solidBitmap(4, 4, {9, 9, 9, 255}),
                                                       platform::CGSize{4, 4}));

  const json::value sources = getSources(R"({"types": ["window"], "fetchWindowIcons": true})");
  // The icon belongs to the shared application, so it is reset before the first ASSERT, which
  // would leave the function on failure and let the icon reach later tests.
  application->setApplicationIconImage(std::nullopt);
  ASSERT_TRUE(sources.is_array()) << sources;
  ASSERT_EQ(sources.as_array().size(), 3u);
  const auto& elsewhere = sources.as_array()[0];
  EXPECT_TRUE(elsewhere.at("appIcon").is_null());  // no owner process
  EXPECT_EQ(elsewhere.at("thumbnail"), emptyPayload);  // another application's window is not pictured
  EXPECT_EQ(sources.as_array()[1].at("appIcon"), emptyPayload);  // its owner has exited
  const auto& own = sources.as_array()[2];
  EXPECT_EQ(own.at("id"), json::value(ScreenCoordinateSpace::mediaSourceId(*window)));
  EXPECT_EQ(own.at("name"), json::value("w"));
  EXPECT_EQ(thumbnailSize(own).first, 150);
  EXPECT_TRUE(own.at("thumbnail").at("dataURL").as_string().starts_with("data:image/png;base64,"));
  EXPECT_EQ(own.at("appIcon").at("size"), json::parse(R"({"width": 4, "height": 4})"));
  // One request for shareable content serves the whole call, not one per window.
  EXPECT_EQ(capture->contentRequests, 1);
}

// Refused access takes away the pictures, not the sources: the own window and the screen are both
// still listed. The count of pictures has to stay 0, so taking an image and then dropping it would
// fail the test.
TEST_F(DesktopCapturerTest, WithoutScreenCaptureAccessEveryThumbnailIsEmpty) {
  permissions->setScreenCaptureAccess(false);
  auto window = sandbox.addWindow("w");
  window->orderFront();
  const json::value sources = getSources(R"({"types": ["window", "screen"]})");
  ASSERT_TRUE(sources.is_array()) << sources;
  ASSERT_EQ(sources.as_array().size(), 2u);
  for (const auto& source : sources.as_array()) EXPECT_EQ(source.at("thumbnail"), emptyPayload);
  EXPECT_EQ(capture->pictures, 0);
}

}  // namespace tovel

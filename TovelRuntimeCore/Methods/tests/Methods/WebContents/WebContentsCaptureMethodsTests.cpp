/*
 * Exercises "webContents.capturePage" against a headless web view whose picture, size and snapshot
 * timing the tests control. Requests are JSON text, and replies are checked by decoding the PNG in
 * the data URL and reading single pixels. To look inside a running capture, a test holds the
 * view's snapshots, starts the call as a main-actor task, turns the main loop until one snapshot
 * is pending, then releases it and waits for the task. Sleep prevention is watched in two places:
 * the process's active activities and a recording login manager on a private system bus.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Values/Error.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethods.hpp"
#include "TovelTesting/PrivateSystemBus.hpp"
#include "Windows/WindowTestSandbox.hpp"
#include "WebContentsMethodsTestSupport.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::ActivityOptions;
using platform::ProcessInfo;

// Has to equal the reason the method gives its activity: the tests find the activity by this text
// and expect the login manager to receive it too.
constexpr const char* captureReason = "Capture web contents snapshot";

/// The picture inside a capture's data URL, decoded.
platform::Image capturedImage(const json::value& reply) {
  const std::string data(reply.at("data").as_string());
  const std::string prefix = "data:image/png;base64,";
  // A failed expectation does not stop the function, and substr throws when the text is shorter
  // than the 22-character prefix. The empty string that a view without area yields therefore can't
  // be passed through here.
  EXPECT_EQ(data.substr(0, prefix.size()), prefix);
  platform::Data png;
  EXPECT_TRUE(platform::Data::fromBase64(data.substr(prefix.size()), png)) << data;
  return platform::Image::withData(png.bytes());
}

/// The RGBA of pixel (x, y).
std::uint32_t pixel(const platform::CGImage& bitmap, std::size_t x, std::size_t y) {
  // Rows follow one another, four bytes a pixel: in a bitmap 200 wide, pixel (3, 2) starts at byte
  // (2 * 200 + 3) * 4 = 1612. Nothing checks the range, so x and y must lie inside the bitmap.
  const auto* p = &bitmap.rgba()[(y * bitmap.width() + x) * 4];
  // Red lands in the highest byte, so opaque red reads as 0xFF0000FF and opaque blue as
  // 0x0000FFFF.
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

/// How many activities began while `body` ran (told by the tokens handed
/// out just before and just after it).
int activitiesBegunDuring(const std::function<void()>& body) {
  const auto before = ProcessInfo::beginActivity(ActivityOptions::none, "probe");
  ProcessInfo::endActivity(before);
  body();
  const auto after = ProcessInfo::beginActivity(ActivityOptions::none, "probe");
  ProcessInfo::endActivity(after);
  // Relies on identifiers rising by one per activity. If the first probe gets 7 and the body
  // begins two, they take 8 and 9, the second probe gets 10, and 10 - 7 - 1 = 2. Activities that
  // other code begins meanwhile count too.
  return static_cast<int>(after.identifier - before.identifier) - 1;
}

class WebContentsCaptureMethodsTest : public ::testing::Test {
 protected:
  WebContentsCaptureMethodsTest() {
    // The address is in the environment before a test can start a capture, so that sleep requests
    // go to the private bus.
    sandbox.environment.set("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    window = sandbox.addWindow("w");
    view = testing::headlessView(*window);
  }

  /// Runs "webContents.capturePage" with `params` as a task on the main
  /// actor, to be awaited later.
  platform::Task<json::value> startCapture(const std::string& params) {
    // Parsed at once, so malformed text throws in the test itself and not inside the task.
    auto parsed = json::parse(params).as_object();
    return platform::Task<json::value>(
        [parsed]() -> platform::Async<json::value> {
          // The call receives the parameters by address and may suspend. The registry lives in
          // this coroutine and the parameters in its closure, so both must last until the awaited
          // call ends.
          NativeMethodRegistry registry;
          registerWebContentsMethods(registry);
          auto running = registry.execute("webContents.capturePage", &parsed, nullptr);
          co_return co_await std::move(running);
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  }

  // Empty before the capture begins its activity and again after it ends, which lets the tests
  // observe both moments.
  std::optional<platform::ActivityRecord> captureActivity() const {
    for (const auto& record : ProcessInfo::activeActivities()) {
      if (record.reason == captureReason) return record;
    }
    return std::nullopt;
  }

  // Declared first, so it exists before the sandbox and is destroyed after the view, the window
  // and the sandbox.
  platform::testing::PrivateSystemBus bus;
  testing::WindowTestSandbox sandbox;
  std::shared_ptr<DynamicWindow> window;
  std::shared_ptr<platform::HeadlessWebView> view;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(WebContentsCaptureMethodsTest, TheRectangleChoosesThePartOfThePageAndTheSizeIsInWholePoints) {
  ASSERT_TRUE(view);
  const auto bounds = view->bounds();
  // The partial rectangles below need this room: a view 100 points wide has halves of 50, enough
  // to keep the 30 and 40 point parts within one colour.
  ASSERT_GT(bounds.size.width, 100);
  ASSERT_GT(bounds.size.height, 100);
  const auto width = static_cast<std::size_t>(bounds.size.width);
  const auto height = static_cast<std::size_t>(bounds.size.height);
  // The page draws red in its left half and blue in its right half, one
  // pixel a point.
  std::vector<std::uint8_t> rgba;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      rgba.insert(rgba.end(), {std::uint8_t(x < width / 2 ? 0xFF : 0), 0, std::uint8_t(x < width / 2 ? 0 : 0xFF), 0xFF});
    }
  }
  view->setRenderedImage(std::make_shared<platform::CGImage>(width, height, std::move(rgba)));
  const std::uint32_t red = 0xFF0000FF;
  const std::uint32_t blue = 0x0000FFFF;
  // The same integer division as in the painting loop, so a rectangle starting here begins on the
  // first blue column.
  const std::string half = std::to_string(width / 2);

  struct Case {
    std::string params;
    std::int64_t width;
    std::int64_t height;
    /// The colours of the picture's first and last pixel.
    std::uint32_t first;
    std::uint32_t last;
  };
  const auto whole = [&](std::string params) {
    return Case{std::move(params), std::int64_t(width), std::int64_t(height), red, blue};
  };
  // Partial sizes come from clipping to the view: x -10 with width 50 ends at 40, giving 40; y
  // -10.5 with height 50 ends at 39.5, cut to 39. In the infinite row, adding x and width would
  // give minus infinity plus infinity, which is not a number, yet the whole view is expected.
  const std::vector<Case> cases = {
      whole(R"({"id": "w"})"),
      // Ignored rectangles: the whole view.
      whole(R"({"id": "w", "rect": {"x": 0, "y": 0, "width": 0, "height": 10}})"),
      whole(R"({"id": "w", "rect": {"x": 0, "y": 0, "width": 10, "height": -5}})"),
      whole(R"({"id": "w", "rect": {"x": "10", "y": 0, "width": 10, "height": 10}})"),
      whole(R"({"id": "w", "rect": {"x": 0, "y": 0, "width": 10}})"),
      whole(R"({"id": "w", "rect": [0, 0, 10, 10]})"),
      // Sizes far beyond the view, and infinite ones, take what it shows.
      whole(R"({"id": "w", "rect": {"x": 0, "y": 0, "width": 1e308, "height": 1e308}})"),
      whole(R"({"id": "w", "rect": {"x": -1e999, "y": -1e308, "width": 1e999, "height": 1e999}})"),
      // A part; a fractional width is cut to whole points.
      {R"({"id": "w", "rect": {"x": 0, "y": 0, "width": 30.7, "height": 20}})", 30, 20, red, red},
      {R"({"id": "w", "rect": {"x": )" + half + R"(, "y": 10, "width": 40, "height": 1e308}})", 40,
       std::int64_t(height) - 10, blue, blue},
      // A negative or fractional origin is used as given.
      {R"({"id": "w", "rect": {"x": -10, "y": -10.5, "width": 50, "height": 50}})", 40, 39, red, red},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.params);
    const auto reply = testing::callWebContentsMethod("webContents.capturePage", row.params);
    // Boost.JSON does not count a floating-point number as equal to an integer, so the reply must
    // hold 30 and not 30.0.
    EXPECT_EQ(reply.at("size"), (json::object{{"width", row.width}, {"height", row.height}}));
    const auto image = capturedImage(reply);
    const auto bitmap = image.cgImage();
    ASSERT_TRUE(bitmap);
    // The bitmap may be one pixel wider than the reported size: a width of 30.7 points can be
    // drawn in 30 or 31 pixels. The last pixel is therefore located by the bitmap's own size.
    EXPECT_GE(bitmap->width(), std::size_t(row.width));
    EXPECT_LE(bitmap->width(), std::size_t(row.width) + 1);
    EXPECT_EQ(pixel(*bitmap, 0, 0), row.first);
    EXPECT_EQ(pixel(*bitmap, bitmap->width() - 1, bitmap->height() - 1), row.last);
  }
}

TEST_F(WebContentsCaptureMethodsTest, BadTargetsFailAndAViewWithoutAreaGivesTheEmptyPictureWithoutAnActivity) {
  testing::expectWebContentsCases({
      {"webContents.capturePage", std::nullopt, "", "Invalid parameters: id is required"},
      {"webContents.capturePage", R"({"id": 7})", "", "Invalid parameters: id is required"},
      {"webContents.capturePage", R"({"id": "gone", "opts": {"stayAwake": true}})", "",
       "Execution failed: Window not found: gone"},
  });

  // A visible window outside the backend's table is not found either.
  ASSERT_TRUE(view);
  // The fixture still owns the open window, so the failure shows that the lookup goes by this
  // table.
  DynamicWindowManager::shared().windows.erase("w");
  EXPECT_EQ(testing::webContentsFailure("webContents.capturePage", R"({"id": "w"})"),
            "Execution failed: Window not found: w");
  // Put back, because the captures below must find the window again.
  DynamicWindowManager::shared().windows["w"] = window;

  for (const platform::CGSize size : {platform::CGSize{0, 300}, platform::CGSize{300, 0}}) {
    view->setFrameSize(size);
    // Staying awake is asked for, yet the count must be zero: a view lacking width or height is
    // answered without beginning an activity.
    EXPECT_EQ(activitiesBegunDuring([] {
                EXPECT_EQ(testing::callWebContentsMethod("webContents.capturePage",
                                                         R"({"id": "w", "opts": {"stayAwake": true}})"),
                          json::parse(R"({"data": "", "size": {"width": 0, "height": 0}})"));
              }),
              0);
  }
}

TEST_F(WebContentsCaptureMethodsTest, OnlyStayAwakeTrueKeepsTheSystemAwakeAndOnlyWhileItCaptures) {
  // The string "yes" and a true placed beside "opts" do not count as asking; it takes the boolean
  // true inside "opts".
  for (const std::string params : {R"({"id": "w"})", R"({"id": "w", "opts": {}})",
                                   R"({"id": "w", "opts": {"stayAwake": false}})",
                                   R"({"id": "w", "opts": {"stayAwake": "yes"}})",
                                   R"({"id": "w", "opts": true, "stayAwake": true})"}) {
    SCOPED_TRACE(params);
    EXPECT_EQ(activitiesBegunDuring([&] { testing::callWebContentsMethod("webContents.capturePage", params); }), 0);
  }

  platform::testing::RecordingLoginManager logind(bus.address());
  view->holdSnapshots(true);
  auto call = startCapture(R"({"id": "w", "opts": {"stayAwake": true}})");
  // The task advances as the main loop turns. Once its snapshot is pending, the activity must
  // already have begun.
  platform::testing::runMainUntil([&] { return view->pendingSnapshots() == 1; });
  const auto activity = captureActivity();
  ASSERT_TRUE(activity);
  EXPECT_EQ(activity->options, ActivityOptions::idleSystemSleepDisabled);
  // The inhibition may be granted some time after the activity begins, so it is polled for before
  // the recorded calls are read.
  platform::testing::runMainUntil(
      [&] { return captureActivity() && captureActivity()->idleSleepInhibition == platform::IdleSleepInhibition::held; });
  ASSERT_EQ(logind.calls().size(), 1u);
  EXPECT_EQ(logind.calls()[0].why, captureReason);
  EXPECT_EQ(logind.calls()[0].what, "idle");

  // The window closes while the picture is taken: the call still answers,
  // from the view it holds, and the system may sleep again.
  window->close();
  DynamicWindowManager::shared().windows.erase("w");
  window.reset();
  // A new call fails at this point, so the pending one can succeed only with what it looked up
  // earlier.
  EXPECT_EQ(testing::webContentsFailure("webContents.capturePage", R"({"id": "w"})"),
            "Execution failed: Window not found: w");
  view->holdSnapshots(false);
  const auto reply = platform::MainRunLoop::waitFor(std::move(call));
  EXPECT_TRUE(capturedImage(reply).cgImage());
  EXPECT_FALSE(captureActivity());
  // The activity is already gone here, but its release still has to reach the login manager, so
  // this waits for it.
  platform::testing::runMainUntil([&] { return logind.released(0); });
}

TEST_F(WebContentsCaptureMethodsTest, TheEnginesErrorReachesTheCallerUnchangedAndTheActivityEnds) {
  // Runs one capture that should fail and returns the error's text, with `meanwhile` run while the
  // snapshot is pending. Another kind of exception comes back with a prefix, and success as "no
  // failure", so neither can pass for the engine's message.
  const auto engineError = [&](const std::string& params, const std::function<void()>& meanwhile) -> std::string {
    view->holdSnapshots(true);
    auto call = startCapture(params);
    platform::testing::runMainUntil([&] { return view->pendingSnapshots() == 1; });
    meanwhile();
    view->holdSnapshots(false);
    try {
      platform::MainRunLoop::waitFor(std::move(call));
    } catch (const platform::Error& error) {
      EXPECT_EQ(error.domain(), platform::WKErrorDomain);
      return error.localizedDescription();
    } catch (const std::exception& other) {
      return std::string("another failure: ") + other.what();
    }
    return "no failure";
  };
  // A rectangle beside the view, and a page whose process ended meanwhile.
  EXPECT_EQ(engineError(R"({"id": "w", "opts": {"stayAwake": true}, "rect": {"x": 5000, "y": 0, "width": 5, "height": 5}})",
                        [] {}),
            "The snapshot rectangle holds no part of the view");
  EXPECT_FALSE(captureActivity());
  platform::HeadlessPageDriver page(view);
  EXPECT_EQ(engineError(R"({"id": "w", "opts": {"stayAwake": true}})",
                        [&] {
                          // A failed ASSERT leaves just this lambda. The page is then not crashed,
                          // and the comparison outside reports the missing failure as well.
                          ASSERT_TRUE(captureActivity());
                          page.crashContentProcess();
                        }),
            "The web content process terminated");
  EXPECT_FALSE(captureActivity());
}

}  // namespace tovel

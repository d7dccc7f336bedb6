/*
 * Drives the displayMedia.startCapture and displayMedia.stopCapture methods through a method
 * registry, with headless window server, permission, screen capture and web view objects behind
 * them. A start opens a stream under a token; each step of the manual clock lets the stream yield
 * a frame, which reaches the page as a script call that the test can leave open, complete or fail.
 * What happened is then read from the page's recorded calls, the manager's state for the token,
 * the count of running streams and the log. The platform objects are installed globally, so the
 * fixture has to install them before the first start and stop the streams before taking them away.
 */
#include "TovelRuntimeCore/Methods/Capture/DisplayMediaCaptureManager.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Concurrency/MainLoop.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "Platform/ScreenCapture/ScreenCapture.hpp"
#include "Platform/WebKit/ContentWorld.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "Platform/WindowServer/WindowList.hpp"
#include "TovelRuntimeCore/Methods/Capture/DisplayMediaCaptureMethods.hpp"
#include "TovelRuntimeCore/Runtime/EmbeddedTexts.hpp"
#include "TovelTesting/ImageTesting.hpp"
#include "Windows/WindowTestSandbox.hpp"
#include "../NativeMethodCalls.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using namespace std::chrono_literals;

/// The headless capture whose content answers wait until the test lets them go.
class HoldingCapture final : public platform::ScreenCapture {
 public:
  using ContentCompletion =
      std::function<void(std::optional<platform::SCShareableContent>, std::optional<platform::Error>)>;

  // While holding is set the completion is stored unanswered, so the start that asked for the
  // content stays suspended at that point. Otherwise the request goes straight to the inner
  // capture.
  void getShareableContent(ContentCompletion completion) override {
    if (!holding) {
      inner->getShareableContent(std::move(completion));
      return;
    }
    held.push_back(std::move(completion));
  }
  // Only content requests can be held back; images and the starting and stopping of streams pass
  // through at once, held or not.
  void captureImage(const platform::SCContentFilter& filter, const platform::SCStreamConfiguration& configuration,
                    platform::ScreenCaptureImageHandler completion) override {
    inner->captureImage(filter, configuration, std::move(completion));
  }
  std::optional<platform::Error> streamWillStart(platform::SCStream& stream) override {
    return inner->streamWillStart(stream);
  }
  std::optional<platform::Error> streamWillStop(platform::SCStream& stream) override {
    return inner->streamWillStop(stream);
  }
  // Answers the stored requests through the inner capture, in the order they came.
  void release() {
    // The flag falls and the list is moved out before the loop. A completion that asks for content
    // again is then answered directly and cannot grow the vector being walked.
    holding = false;
    auto waiting = std::move(held);
    for (auto& completion : waiting) inner->getShareableContent(std::move(completion));
  }

  // Open to the tests, which set frames and start or stop errors on it and count its running
  // streams.
  std::shared_ptr<platform::HeadlessScreenCapture> inner = std::make_shared<platform::HeadlessScreenCapture>();
  bool holding = false;
  std::vector<ContentCompletion> held;
};

// Gives each test a window "w" with a headless page, a capture that can be held, and a clock that
// moves only when tick advances it. The helpers count page calls relative to those made during
// setup.
class DisplayMediaTest : public ::testing::Test {
 protected:
  DisplayMediaTest() {
    registerDisplayMediaCaptureMethods(registry);
    platform::WindowServer::install(server);
    platform::PermissionProvider::install(permissions);
    platform::ScreenCapture::install(capture);
    // Access is granted by default, so a test of the refusal has to withdraw it itself.
    permissions->setScreenCaptureAccess(true);
    window = sandbox.addWindow("w");
    page.emplace(std::dynamic_pointer_cast<platform::HeadlessWebView>(window->webView()));
    // Read last, after the window and its page exist, so that calls made while they were set up
    // are not taken for delivered frames.
    baseEvaluations = page->evaluationCount();
  }
  // Stops the streams while the platform objects they run on are still installed. Stopping a token
  // without a stream just answers stopped: false, so a test may leave a stream running or have
  // ended it already.
  ~DisplayMediaTest() override {
    for (const auto& token : {"t", "u"}) call("displayMedia.stopCapture", std::string(R"({"token": ")") + token + "\"}");
    platform::ScreenCapture::install(nullptr);
    platform::PermissionProvider::install(nullptr);
    platform::WindowServer::install(nullptr);
  }

  // Looks the method up by name and waits for its answer. A failure comes back as a JSON string
  // beginning with "error: ", which is why failures and results can be compared in the same way.
  json::value call(const std::string& method, std::string_view params) {
    return testing::callNativeMethodJSON(registry, method, params);
  }
  json::value start(std::string_view params) { return call("displayMedia.startCapture", params); }

  /// Lets one frame interval of the stream pass.
  void tick(std::chrono::nanoseconds interval = 67ms) {
    // Waits until something sleeps on the clock before moving it; a sleep begun after the advance
    // would count from the new time and miss this interval. The default of 67 ms is just over 1/15
    // s (66.7 ms), one frame at the default rate of 15.
    ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return clock.pendingSleeperCount() >= 1; }, 10s));
    clock.advance(interval);
  }
  /// Ticks until the page has had `count` calls since the test began.
  void tickUntilEvaluations(std::size_t count) {
    // Turns the caller's count into a total: with 3 calls made during setup, a count of 1 waits
    // for the page's 4th call.
    count += baseEvaluations;
    // One tick need not lead to a call, so up to 100 are tried, each giving the main loop up to
    // 200 ms to deliver. While calls are held open, the previous one has to be answered first, or
    // no new call comes.
    for (int attempt = 0; attempt < 100 && page->evaluationCount() < count; ++attempt) {
      tick();
      platform::MainRunLoop::runUntil([&] { return page->evaluationCount() >= count; }, 200ms);
    }
    // Equality also catches too many calls, not just a missing one.
    ASSERT_EQ(page->evaluationCount(), count);
  }
  // Reads the manager's state on the main actor. An empty result means that no stream is known
  // under the token, which the tests use as the sign that it has ended.
  std::optional<DisplayMediaCaptureManager::StreamState> state(const std::string& token) {
    return platform::testing::runOnMainActor([token]() -> platform::Async<std::optional<DisplayMediaCaptureManager::StreamState>> {
      co_return DisplayMediaCaptureManager::shared().streamState(token);
    });
  }
  static std::string frameScript() { return std::string(resources::requiredText("PageScripts/display-media-frame.js")); }

  // As the first member it is constructed before all the others and destroyed after them.
  platform::ManualClock clock;
  testing::WindowTestSandbox sandbox;
  NativeMethodRegistry registry;
  std::shared_ptr<platform::HeadlessWindowServer> server = std::make_shared<platform::HeadlessWindowServer>();
  std::shared_ptr<platform::HeadlessPermissionProvider> permissions =
      std::make_shared<platform::HeadlessPermissionProvider>();
  std::shared_ptr<HoldingCapture> capture = std::make_shared<HoldingCapture>();
  std::shared_ptr<DynamicWindow> window;
  // Optional because it can be made only once the window exists, and because one test has to drop
  // it before the web view can go away.
  std::optional<platform::HeadlessPageDriver> page;
  /// The page's calls before the test's own.
  std::size_t baseEvaluations = 0;
};

// Names no frame rate, so the default of 15 applies and the default tick fits. The limits are
// small enough that the answer is 32 by 18 wherever this start succeeds.
constexpr const char* smallStart = R"({"token": "t", "sourceId": "screen:1:0", "windowId": "w", "maxWidth": 32, "maxHeight": 18})";

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(DisplayMediaTest, ParametersSourceIdsAndMissingThingsFailWithTheirTexts) {
  // The server lists window 77 alone, so the source window:78:0 is well formed but cannot be
  // found.
  server->setWindows({platform::CFDictionary::create(
      {{platform::kCGWindowNumber, platform::CFNumber::create(std::int64_t{77})},
       {platform::kCGWindowBounds, platform::CGRectCreateDictionaryRepresentation(platform::CGRect(0, 0, 10, 10))}})});
  const std::string required = "error: Invalid parameters: token, sourceId and windowId are required";
  // The rows tell three failures apart: a missing or wrongly typed parameter, a malformed source
  // id, and a valid id of something absent. An id needs exactly three parts, a lower-case kind and
  // a number in range: 4294967296 is 2^32, one more than 32 unsigned bits hold, so it is refused
  // as malformed, whereas screen:9:0 parses and then finds no display.
  const struct {
    const char* method;
    const char* params;
    std::string expected;
  } cases[] = {
      {"displayMedia.startCapture", "null", required},
      {"displayMedia.startCapture", R"({"sourceId": "screen:1:0", "windowId": "w"})", required},
      {"displayMedia.startCapture", R"({"token": 1, "sourceId": "screen:1:0", "windowId": "w"})", required},
      {"displayMedia.startCapture", R"({"token": "t", "sourceId": "screen:1:0"})", required},
      {"displayMedia.stopCapture", R"({"token": 5})", "error: Invalid parameters: token is required"},
      {"displayMedia.stopCapture", R"({"token": "nobody"})", R"({"stopped": false})"},
      {"displayMedia.startCapture", R"({"token": "t", "sourceId": "screen:1:0", "windowId": "nobody"})",
       "error: Execution failed: Window not found: nobody"},
      {"displayMedia.startCapture", R"({"token": "t", "sourceId": "screen:1", "windowId": "w"})",
       "error: Invalid parameters: invalid display-media source id: screen:1"},
      {"displayMedia.startCapture", R"({"token": "t", "sourceId": "screen:1:0:0", "windowId": "w"})",
       "error: Invalid parameters: invalid display-media source id: screen:1:0:0"},
      {"displayMedia.startCapture", R"({"token": "t", "sourceId": "Screen:1:0", "windowId": "w"})",
       "error: Invalid parameters: invalid display-media source id: Screen:1:0"},
      {"displayMedia.startCapture", R"({"token": "t", "sourceId": "screen:-1:0", "windowId": "w"})",
       "error: Invalid parameters: invalid display-media source id: screen:-1:0"},
      {"displayMedia.startCapture", R"({"token": "t", "sourceId": "window:4294967296:0", "windowId": "w"})",
       "error: Invalid parameters: invalid display-media source id: window:4294967296:0"},
      {"displayMedia.startCapture", R"({"token": "t", "sourceId": "screen:9:0", "windowId": "w"})",
       "error: Execution failed: Display not found for source: screen:9:0"},
      {"displayMedia.startCapture", R"({"token": "t", "sourceId": "window:78:0", "windowId": "w"})",
       "error: Execution failed: Window not found for source: window:78:0"},
  };
  for (const auto& c : cases) {
    // An expected text starting with "error: " is compared as a JSON string as it stands; any
    // other is parsed as JSON first.
    const json::value expected =
        c.expected.starts_with("error: ") ? json::value(c.expected) : json::parse(c.expected);
    EXPECT_EQ(call(c.method, c.params), expected) << c.method << " " << c.params;
  }
  // Neither a refused start nor a stop for an unknown token may leave an info entry, since those
  // record streams that really started or stopped.
  EXPECT_EQ(sandbox.logs.count(platform::OSLogType::info, "DisplayMediaCapture"), 0u);

  // Without screen-capture access the content cannot be had.
  permissions->setScreenCaptureAccess(false);
  // The reason given by the capture is appended to the method's own text, so both halves are
  // checked.
  EXPECT_EQ(start(R"({"token": "t", "sourceId": "screen:1:0", "windowId": "w"})"),
            json::value("error: Execution failed: Screen capture unavailable: "
                        "Screen capture is not permitted for this application"));
}

TEST_F(DisplayMediaTest, LimitsAreDefaultedClampedAndNeverEnlargeTheSource) {
  // One scale serves both sides and never exceeds 1. For 3000x1000 within 1920x1080 it is
  // 1920/3000 = 0.64, giving 1920x640, while 1000x800 already fits and stays. Each side is at
  // least 1: 2560x1440 with a width limit of 1 would come to a height of about 0.56, which becomes
  // 1.
  const struct {
    double sourceWidth, sourceHeight;
    std::int64_t maxWidth, maxHeight;
    std::int64_t width, height;
  } sizes[] = {
      {2560, 1440, 1920, 1080, 1920, 1080},
      {1000, 800, 1920, 1080, 1000, 800},
      {3000, 1000, 1920, 1080, 1920, 640},
      {0.5, 0, 1920, 1080, 1, 1},
      {2560, 1440, 1, 2160, 1, 1},
  };
  for (const auto& s : sizes) {
    const auto configuration = displayMediaStreamConfiguration(s.sourceWidth, s.sourceHeight, s.maxWidth, s.maxHeight, 15, true);
    EXPECT_EQ(configuration.width, s.width) << s.sourceWidth << "x" << s.sourceHeight;
    EXPECT_EQ(configuration.height, s.height) << s.sourceWidth << "x" << s.sourceHeight;
    EXPECT_EQ(configuration.pixelFormat, 1111970369u);
    EXPECT_EQ(configuration.queueDepth, 3);
  }

  // Display 1 gets a known size, as the answers below depend on it as well as on the limits.
  sandbox.screens->setScreens({std::make_shared<platform::Screen>(platform::Screen::Parameters{
      .frame = platform::CGRect(0, 0, 2560, 1440), .screenNumber = 1})});
  // The rows show the defaults, values that are too large, values that are too small, and values
  // of the wrong type. A frame rate of 60 becomes 30 and -2 becomes 1, but 2.5 is no integer and
  // falls back to 15, just as the text "720" falls back to a height limit of 1080.
  const struct {
    const char* limits;
    const char* answer;
  } starts[] = {
      {"", R"({"width": 1920, "height": 1080, "frameRate": 15})"},
      {R"(, "maxWidth": 5000, "maxHeight": 5000, "frameRate": 60)", R"({"width": 2560, "height": 1440, "frameRate": 30})"},
      {R"(, "maxWidth": 0, "frameRate": -2)", R"({"width": 1, "height": 1, "frameRate": 1})"},
      {R"(, "maxWidth": 1280.5, "maxHeight": "720", "frameRate": 2.5, "showsCursor": "no")",
       R"({"width": 1920, "height": 1080, "frameRate": 15})"},
  };
  for (const auto& s : starts) {
    // The limits are spliced in before the closing brace, so a row that has some must begin with a
    // comma.
    const std::string params = std::string(R"({"token": "t", "sourceId": "screen:1:0", "windowId": "w")") + s.limits + "}";
    EXPECT_EQ(start(params), json::parse(s.answer)) << params;
    // Frees the token, without which the next row's start would be refused as already active.
    EXPECT_EQ(call("displayMedia.stopCapture", R"({"token": "t"})"), json::parse(R"({"stopped": true})"));
  }
  EXPECT_EQ(sandbox.logs.count(platform::OSLogType::info, "DisplayMediaCapture started"), 4u);
  EXPECT_EQ(sandbox.logs.count(platform::OSLogType::info, "DisplayMediaCapture stopped"), 4u);
}

TEST_F(DisplayMediaTest, ATokenIsReservedWhileItsStartIsUnderWayAndFreedWhenItFails) {
  capture->holding = true;
  std::optional<json::value> first;
  // The first start runs as a task of its own, because call would wait for an answer that is being
  // withheld. The task writes to first by reference, so the test has to wait for it before
  // returning.
  platform::Task<void>(
      [this, &first]() -> platform::Async<void> {
        // Kept in the coroutine's own frame, so the object whose address is passed on outlives the
        // wait for the answer.
        const json::value params = json::parse(smallStart);
        auto starting = registry.execute("displayMedia.startCapture", &params.as_object(), nullptr);
        json::value answer = co_await std::move(starting);
        first = std::move(answer);
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  // One held request shows that the first start has got as far as asking for content and is
  // waiting there.
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return capture->held.size() == 1; }, 10s));
  // This call returns although content is still held, so the token is checked before any content
  // is asked for.
  EXPECT_EQ(start(smallStart), json::value("error: Invalid parameters: capture token already active: t"));
  capture->release();
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return first.has_value(); }, 10s));
  EXPECT_EQ(*first, json::parse(R"({"width": 32, "height": 18, "frameRate": 15})"));
  // The same refusal after the start has finished: now the running stream holds the token, no
  // longer the pending start.
  EXPECT_EQ(start(smallStart), json::value("error: Invalid parameters: capture token already active: t"));
  EXPECT_EQ(call("displayMedia.stopCapture", R"({"token": "t"})"), json::parse(R"({"stopped": true})"));

  // A start that fails leaves the token free.
  capture->inner->setStartError(platform::screenCaptureError(platform::SCStreamErrorFailedToStart, "no stream today"));
  EXPECT_EQ(start(smallStart), json::value("error: Execution failed: Failed to start capture: no stream today"));
  capture->inner->setStartError(std::nullopt);
  // The same token is accepted again, which it would not be if the failed start had kept its
  // reservation.
  EXPECT_EQ(start(smallStart), json::parse(R"({"width": 32, "height": 18, "frameRate": 15})"));
  // Exactly one stream runs, so the failed start left none behind. The fixture's destructor stops
  // this one.
  EXPECT_EQ(capture->inner->runningStreamCount(), 1u);
}

TEST_F(DisplayMediaTest, FramesReachThePageOneAtATimeAsJPEGDataURLs) {
  // The frame is twice the requested size on each side, so the decoded picture shows that it was
  // scaled to 32 by 18.
  capture->inner->setDisplayFrame(1, platform::testing::solidBitmap(64, 36, {250, 20, 20, 255}));
  // Leaves the page's calls unanswered until the test completes them, which keeps the first
  // delivery under way for as long as the test needs.
  page->holdEvaluations(true);
  ASSERT_TRUE(start(smallStart).is_object());
  tickUntilEvaluations(1);
  const auto record = page->evaluations().back();
  EXPECT_EQ(record.kind, platform::EvaluationRecord::Kind::callAsyncJavaScript);
  // Compared with the embedded resource itself, so an edit to the script needs no change here.
  EXPECT_EQ(record.script, frameScript());
  EXPECT_EQ(record.world, platform::ContentWorld::page());
  EXPECT_FALSE(record.frame);
  EXPECT_EQ(platform::cfCast<platform::CFString>(record.arguments.at("token"))->view(), "t");
  const std::string dataURL(platform::cfCast<platform::CFString>(record.arguments.at("dataURL"))->view());
  const std::string prefix = "data:image/jpeg;base64,";
  ASSERT_TRUE(dataURL.starts_with(prefix));
  platform::Data jpeg;
  ASSERT_TRUE(platform::Data::fromBase64(dataURL.substr(prefix.size()), jpeg));
  const auto decoded = platform::ImageRep::withData(jpeg.bytes());
  EXPECT_EQ(decoded.pixelsWide(), 32u);
  EXPECT_EQ(decoded.pixelsHigh(), 18u);
  // JPEG is lossy, so the red of 250 is checked with a margin instead of exactly.
  EXPECT_GT(decoded.cgImage()->rgba()[0], 200);

  // Frames arriving while one is on its way are dropped, not queued.
  for (int frame = 0; frame < 3; ++frame) tick();
  // The condition is never true; this simply runs the main loop for 100 ms so that a wrongly
  // queued frame would have time to show up.
  platform::MainRunLoop::runUntil([] { return false; }, 100ms);
  EXPECT_EQ(page->evaluationCount(), baseEvaluations + 1);
  ASSERT_TRUE(state("t"));
  EXPECT_TRUE(state("t")->isDelivering);
  // A frame counts as delivered once the page has answered, not when the call is made.
  EXPECT_EQ(state("t")->deliveredFrames, 0);
  page->completeEvaluation(record.index, nullptr);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return state("t")->deliveredFrames == 1; }, 10s));
  EXPECT_FALSE(state("t")->isDelivering);
  // With the first call answered, a later frame gets through again as the second call.
  tickUntilEvaluations(2);
}

TEST_F(DisplayMediaTest, TwentyFailedDeliveriesInARowStopTheStream) {
  page->holdEvaluations(true);
  ASSERT_TRUE(start(smallStart).is_object());
  std::size_t calls = 0;
  // Waits for the next page call, answers it, and returns once the manager has taken note of the
  // answer.
  const auto answerNext = [&](bool succeed) {
    tickUntilEvaluations(++calls);
    const auto index = page->evaluations().back().index;
    if (succeed) {
      page->completeEvaluation(index, nullptr);
    } else {
      page->failEvaluation(index, "onFrame threw");
    }
    // Without this wait the failure count could be read before it is updated. The check for a
    // missing state covers the twentieth failure, after which there is no stream left to ask
    // about.
    ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return !state("t") || !state("t")->isDelivering; }, 10s));
  };
  // One success in between starts the count again.
  for (int failure = 0; failure < 19; ++failure) answerNext(false);
  // One short of the limit, so the stream must still be there.
  EXPECT_EQ(state("t")->consecutiveDeliveryFailures, 19);
  answerNext(true);
  EXPECT_EQ(state("t")->consecutiveDeliveryFailures, 0);
  for (int failure = 0; failure < 19; ++failure) answerNext(false);
  ASSERT_TRUE(state("t"));
  answerNext(false);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return !state("t"); }, 10s));
  // 19 failures, 1 success, 19 failures and the last one make 40 calls.
  EXPECT_EQ(page->evaluationCount(), baseEvaluations + 40);
  EXPECT_EQ(sandbox.logs.count(platform::OSLogType::default_,
                               "DisplayMediaCapture stopping after repeated delivery failures"),
            1u);
  // The capture's own stream has stopped too; the token has not merely been forgotten.
  EXPECT_EQ(capture->inner->runningStreamCount(), 0u);
  // No frame reaches the page any more.
  tick();
  platform::MainRunLoop::runUntil([] { return false; }, 100ms);
  EXPECT_EQ(page->evaluationCount(), baseEvaluations + 40);
}

TEST_F(DisplayMediaTest, AStreamEndsWithItsWebViewOrWhenTheCaptureStopsIt) {
  // The capture stops the stream by itself.
  ASSERT_TRUE(start(smallStart).is_object());
  // Ends the stream from the capture's side with an error, with no call of
  // displayMedia.stopCapture.
  capture->inner->stopRunningStreams(
      platform::screenCaptureError(platform::SCStreamErrorSystemStoppedStream, "display went away"));
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return !state("t"); }, 10s));
  EXPECT_EQ(sandbox.logs.count(platform::OSLogType::default_, "DisplayMediaCapture stream stopped natively"), 1u);
  EXPECT_EQ(sandbox.logs.count(platform::OSLogType::default_, "DisplayMediaCapture stop failed"), 0u);

  // A failing stop is logged; the stream goes all the same.
  ASSERT_TRUE(start(smallStart).is_object());
  capture->inner->setStopError(platform::screenCaptureError(platform::SCStreamErrorFailedToStart, "stuck"));
  EXPECT_EQ(call("displayMedia.stopCapture", R"({"token": "t"})"), json::parse(R"({"stopped": true})"));
  // Cleared so that the stop in the next part can succeed and log its info entry.
  capture->inner->setStopError(std::nullopt);
  EXPECT_EQ(sandbox.logs.count(platform::OSLogType::default_, "DisplayMediaCapture stop failed"), 1u);
  EXPECT_FALSE(state("t"));

  // The receiving web view is destroyed: the next frame stops the stream.
  ASSERT_TRUE(start(smallStart).is_object());
  // Observes the web view without keeping it alive.
  std::weak_ptr<platform::WebView> webView = window->webView();
  // The driver, the manager's table entry and the test's own window pointer are let go one after
  // the other, since an owner that remains would keep the web view alive.
  page.reset();
  DynamicWindowManager::shared().windows.erase("w");
  window->close();
  window.reset();
  // The frame must come after the web view is gone; an earlier one could still be delivered to it.
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return webView.expired(); }, 10s));
  // Taken just before the tick, because the explicit stop above may have added entries; only the
  // increase by one matters.
  const auto stopped = sandbox.logs.count(platform::OSLogType::info, "DisplayMediaCapture stopped");
  tick();
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return !state("t"); }, 10s));
  EXPECT_EQ(sandbox.logs.count(platform::OSLogType::info, "DisplayMediaCapture stopped"), stopped + 1);
}

}  // namespace tovel

/*
 * Tests of screen capture run against headless screens, windows, permissions and captures, which
 * the fixture installs process-wide for one test at a time. Content and picture requests answer
 * through callbacks, so the fixture's helpers run the main loop until the answer is in. Streams
 * take their pace from a manual clock and hand samples to a recording output, whose mutex guards
 * what the test reads back. Each streaming step therefore goes in a fixed order: wait until the
 * stream sleeps on the clock, advance the clock, wait for the result.
 */
#include "Platform/ScreenCapture/ScreenCapture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/MainLoop.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Events/HeadlessScreens.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "Platform/WebKit/HeadlessWebView.hpp"
#include "Platform/WindowServer/WindowList.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/ImageTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;

// Passing `std::nullopt` as the number makes a screen that cannot be addressed as a display; the
// content test expects such a screen to be left out.
std::shared_ptr<Screen> numberedScreen(CGRect frame, std::optional<CGDirectDisplayID> number) {
  Screen::Parameters parameters;
  parameters.frame = frame;
  parameters.screenNumber = number;
  return std::make_shared<Screen>(parameters);
}

/// A fresh capture, screens, window server and permissions for each test.
class ScreenCaptureTest : public ::testing::Test {
 protected:
  // The members' initialisers have run before this body, so each installed object exists. Access
  // is granted here, and a test of refusal has to revoke it.
  ScreenCaptureTest() {
    ScreenConfiguration::install(screens);
    WindowServer::install(server);
    PermissionProvider::install(permissions);
    ScreenCapture::install(capture);
    permissions->setScreenCaptureAccess(true);
  }
  // Undoes the installs in reverse order. The members are destroyed only after this body, so each
  // object outlives its own installation.
  ~ScreenCaptureTest() override {
    ScreenCapture::install(nullptr);
    PermissionProvider::install(nullptr);
    WindowServer::install(nullptr);
    ScreenConfiguration::install(nullptr);
  }

  struct Content {
    std::optional<SCShareableContent> content;
    std::optional<Error> error;
  };
  // Turns the callback into a return value. On a timeout the expectation fails and the result has
  // neither content nor error, so callers assert the field they need before reading it.
  Content shareableContent() {
    std::optional<Content> answer;
    capture->getShareableContent([&](auto content, auto error) { answer = Content{std::move(content), std::move(error)}; });
    // An `ASSERT_` macro would not compile here, since it returns without a value; the failed
    // expectation is recorded and the function goes on to its fallback.
    EXPECT_TRUE(MainRunLoop::runUntil([&] { return answer.has_value(); }, 10s));
    return answer.value_or(Content{});
  }

  struct Picture {
    std::optional<Image> image;
    std::optional<Error> error;
  };
  // Works as `shareableContent` does, with an empty `Picture` after a timeout. The configuration
  // is taken by value, so `{}` asks for the defaults.
  Picture picture(const SCContentFilter& filter, SCStreamConfiguration configuration) {
    std::optional<Picture> answer;
    capture->captureImage(filter, configuration,
                          [&](auto image, auto error) { answer = Picture{std::move(image), std::move(error)}; });
    EXPECT_TRUE(MainRunLoop::runUntil([&] { return answer.has_value(); }, 10s));
    return answer.value_or(Picture{});
  }

  std::shared_ptr<HeadlessScreenConfiguration> screens = std::make_shared<HeadlessScreenConfiguration>();
  std::shared_ptr<HeadlessWindowServer> server = std::make_shared<HeadlessWindowServer>();
  std::shared_ptr<HeadlessPermissionProvider> permissions = std::make_shared<HeadlessPermissionProvider>();
  std::shared_ptr<HeadlessScreenCapture> capture = std::make_shared<HeadlessScreenCapture>();
};

/// Records the frames a stream hands over.
class RecordingOutput final : public SCStreamOutput, public SCStreamDelegate {
 public:
  // The sample is copied under the lock, because the stream delivers to a dispatch queue while the
  // test may be reading the list.
  void streamDidOutputSampleBuffer(SCStream&, const CMSampleBuffer& sample, SCStreamOutputType) override {
    std::lock_guard lock(mutex);
    samples.push_back(sample);
  }
  // Keeps the latest error only; a second call overwrites the first.
  void streamDidStopWithError(SCStream&, const Error& error) override {
    std::lock_guard lock(mutex);
    stopError = error;
  }
  // Takes the mutex itself, so it must not be called by code that already holds it: `std::mutex`
  // is not recursive.
  std::size_t count() {
    std::lock_guard lock(mutex);
    return samples.size();
  }

  // Public so that a test can hold it while looking into `samples` or `stopError` directly.
  std::mutex mutex;
  std::vector<CMSampleBuffer> samples;
  std::optional<Error> stopError;
};

// Starts or stops the stream and returns the error it reported; none means success, so
// `EXPECT_FALSE(changeCapture(...))` expects the change to work. The main loop is not run: the
// callback has to come before the start or stop call returns.
std::optional<Error> changeCapture(SCStream& stream, bool start) {
  // The outer optional tells whether the callback ran, the inner one whether it brought an error.
  // A success thus leaves the outer one filled and the inner one empty.
  std::optional<std::optional<Error>> answer;
  auto done = [&](std::optional<Error> error) { answer = std::move(error); };
  if (start) {
    stream.startCapture(done);
  } else {
    stream.stopCapture(done);
  }
  EXPECT_TRUE(answer.has_value());
  return answer.value_or(std::nullopt);
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(ScreenCaptureTest, EveryRequestIsRefusedWithoutScreenCaptureAccess) {
  // Takes back the access the fixture granted, before any of the three kinds of request is made.
  permissions->setScreenCaptureAccess(false);
  const auto content = shareableContent();
  ASSERT_TRUE(content.error);
  EXPECT_EQ(content.error->domain(), SCStreamErrorDomain);
  EXPECT_EQ(content.error->code(), SCStreamErrorUserDeclined);
  EXPECT_FALSE(content.content);

  const auto display = SCContentFilter::display(SCDisplay{1, 10, 10, CGRect(0, 0, 10, 10)});
  const auto refused = picture(display, {});
  EXPECT_FALSE(refused.image);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code(), SCStreamErrorUserDeclined);

  auto output = std::make_shared<RecordingOutput>();
  auto stream = std::make_shared<SCStream>(display, SCStreamConfiguration{}, output);
  stream->addStreamOutput(output, SCStreamOutputType::screen, DispatchQueue("capture.test"));
  // A refused start is reported through the callback and must leave the stream not running.
  const auto error = changeCapture(*stream, true);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), SCStreamErrorUserDeclined);
  EXPECT_FALSE(stream->isRunning());
}

TEST_F(ScreenCaptureTest, ContentListsNumberedScreensAndEveryWindowOfTheWindowServer) {
  screens->setScreens({numberedScreen(CGRect(0, 0, 800, 600), 5), numberedScreen(CGRect(800, 0, 300, 200), std::nullopt)});
  // Only the first entry has both a number and bounds. The second lacks bounds and the third is no
  // dictionary, so three entries yield one window and no error.
  server->setWindows({
      CFDictionary::create({{kCGWindowNumber, CFNumber::create(std::int64_t{7})},
                            {kCGWindowBounds, CGRectCreateDictionaryRepresentation(CGRect(10, 20, 300, 200))},
                            {kCGWindowName, CFString::create("Notes")},
                            {kCGWindowOwnerPID, CFNumber::create(std::int32_t{4321})},
                            {kCGWindowIsOnscreen, CFBoolean::get(true)}}),
      CFDictionary::create({{kCGWindowNumber, CFNumber::create(std::int64_t{8})}}),  // no bounds
      CFString::create("not a window"),
  });
  const auto answer = shareableContent();
  ASSERT_TRUE(answer.content) << answer.error->localizedDescription();
  ASSERT_EQ(answer.content->displays.size(), 1u);
  EXPECT_EQ(answer.content->displays[0].displayID, 5u);
  EXPECT_EQ(answer.content->displays[0].width, 800);
  EXPECT_EQ(answer.content->displays[0].height, 600);
  ASSERT_EQ(answer.content->windows.size(), 1u);
  const SCWindow& window = answer.content->windows[0];
  EXPECT_EQ(window.windowID, 7u);
  EXPECT_EQ(window.frame, CGRect(10, 20, 300, 200));
  EXPECT_EQ(window.title, "Notes");
  EXPECT_EQ(window.owningProcessID, 4321);
  EXPECT_TRUE(window.onScreen);
}

TEST_F(ScreenCaptureTest, DisplaysArePicturedFromTheirFrameSourceAtTheConfiguredSize) {
  // No screen is set up for this display: the filter carries its description, and the number 5
  // links it to the frame installed further down.
  const SCDisplay display{5, 40, 20, CGRect(0, 0, 40, 20)};
  SCStreamConfiguration configuration;
  configuration.width = 8;
  configuration.height = 4;
  // Synthetic: the display's picture at the output size.
  const auto synthetic = picture(SCContentFilter::display(display), configuration);
  ASSERT_TRUE(synthetic.image);
  EXPECT_EQ(synthetic.image->cgImage()->width(), 8u);
  EXPECT_EQ(synthetic.image->cgImage()->height(), 4u);

  // An installed frame, scaled down.
  capture->setDisplayFrame(5, testing::solidBitmap(40, 20, {200, 10, 20, 255}));
  const auto installed = picture(SCContentFilter::display(display), configuration);
  ASSERT_TRUE(installed.image);
  const auto& rgba = installed.image->cgImage()->rgba();
  // 8 pixels by 4 rows by 4 bytes is 128 bytes, so the rows follow each other without padding.
  ASSERT_EQ(rgba.size(), 8u * 4 * 4);
  // The source has a single colour, so scaling by a fifth must leave the first pixel exactly as it
  // was.
  EXPECT_EQ(std::vector<std::uint8_t>(rgba.begin(), rgba.begin() + 4), (std::vector<std::uint8_t>{200, 10, 20, 255}));
  // No size configured: the source's.
  const auto full = picture(SCContentFilter::display(display), {});
  ASSERT_TRUE(full.image);
  EXPECT_EQ(full.image->size(), (CGSize{40, 20}));
  // A picture past the bitmap limits is refused before any pixel is made.
  configuration.width = 100000;
  // 100000 by 100000 is ten billion pixels, about 40 GB at four bytes each.
  configuration.height = 100000;
  const auto huge = picture(SCContentFilter::display(display), configuration);
  EXPECT_FALSE(huge.image);
  EXPECT_TRUE(huge.error);
}

TEST_F(ScreenCaptureTest, OwnWindowsArePicturedByTheirWebViewAndOthersNot) {
  auto window = std::make_shared<Window>(CGRect(0, 0, 60, 40), WindowStyleMask::titled);
  auto view = HeadlessWebView::make(CGRect(0, 0, 60, 40), nullptr);
  HeadlessPageDriver page(view);
  view->setRenderedImage(testing::solidBitmap(60, 40, {0, 200, 0, 255}));
  auto holder = std::make_shared<View>(CGRect(0, 0, 60, 40));
  // The web view sits one level below the content view, so the capture has to search the view tree
  // to find it.
  holder->addSubview(view);
  window->setContentView(holder);

  SCWindow own;
  // The window number is what ties this description to the `Window` made above.
  own.windowID = static_cast<std::uint32_t>(window->windowNumber());
  own.frame = CGRect(0, 0, 60, 68);
  SCStreamConfiguration configuration;
  configuration.width = 30;
  configuration.height = 20;
  const auto pictured = picture(SCContentFilter::desktopIndependentWindow(own), configuration);
  ASSERT_TRUE(pictured.image) << pictured.error->localizedDescription();
  EXPECT_EQ(pictured.image->cgImage()->width(), 30u);
  // Index 1 is the green byte of the first pixel; 200 shows that the picture came from the web
  // view's rendered image.
  EXPECT_EQ(pictured.image->cgImage()->rgba()[1], 200);

  SCWindow other;
  // No window was made under this number, so there is nothing to draw it from, and the error
  // differs from a refused permission.
  other.windowID = 999999;
  const auto refused = picture(SCContentFilter::desktopIndependentWindow(other), configuration);
  EXPECT_FALSE(refused.image);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code(), SCStreamErrorNoCaptureSource);
}

TEST_F(ScreenCaptureTest, StreamsTickOnTheClockAndStopByRequestOrByTheSystem) {
  // Never handed to the stream, yet it sets the stream's pace: frames come only when the test
  // advances it. Declared first, it is destroyed after the test's own handle on the stream.
  ManualClock clock;
  const SCDisplay display{5, 16, 8, CGRect(0, 0, 16, 8)};
  capture->setDisplayFrame(5, testing::solidBitmap(16, 8, {1, 2, 3, 255}));
  SCStreamConfiguration configuration;
  // One tenth of a second, matching the 100 ms steps below.
  configuration.minimumFrameInterval = CMTime{1, 10};
  auto output = std::make_shared<RecordingOutput>();
  // The same object is the delegate here and the sample output in the next call, so it records
  // both frames and a stop by the system.
  auto stream = std::make_shared<SCStream>(SCContentFilter::display(display), configuration, output);
  stream->addStreamOutput(output, SCStreamOutputType::screen, DispatchQueue("capture.test"));
  // Adding the same output for the same type again throws, even with a different queue.
  EXPECT_THROW(stream->addStreamOutput(output, SCStreamOutputType::screen, DispatchQueue("capture.again")), Error);
  EXPECT_FALSE(changeCapture(*stream, true));
  EXPECT_EQ(capture->runningStreamCount(), 1u);

  EXPECT_EQ(output->count(), 0u);
  for (std::size_t frame = 1; frame <= 3; ++frame) {
    // The stream must already be asleep on the clock; an advance made before that could pass
    // unnoticed, and the frame awaited below would not come.
    ASSERT_TRUE(MainRunLoop::runUntil([&] { return clock.pendingSleeperCount() == 1; }, 10s));
    clock.advance(100ms);
    ASSERT_TRUE(MainRunLoop::runUntil([&] { return output->count() == frame; }, 10s));
  }
  {
    // Held in a block of its own, since `count()` further down locks the same mutex.
    std::lock_guard lock(output->mutex);
    const CMSampleBuffer& sample = output->samples.front();
    ASSERT_TRUE(sample.imageBuffer);
    EXPECT_EQ(sample.imageBuffer->pixelFormat, kCVPixelFormatType_32BGRA);
    EXPECT_EQ(sample.imageBuffer->width, 16u);
    // 16 pixels of 4 bytes each make 64, with no padding at the end of a row.
    EXPECT_EQ(sample.imageBuffer->bytesPerRow, 64u);
    // BGRA order.
    EXPECT_EQ(std::vector<std::uint8_t>(sample.imageBuffer->bytes.begin(), sample.imageBuffer->bytes.begin() + 4),
              (std::vector<std::uint8_t>{3, 2, 1, 255}));
    auto status = cfCast<CFNumber>(cfCast<CFDictionary>(sample.attachments->at(0))->get(SCStreamFrameInfoStatus));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->longLongValue(), 0);
  }

  // Stopped by request: no more frames; a second stop fails.
  capture->setStopError(screenCaptureError(SCStreamErrorFailedToStart, "stop refused"));
  const auto stopError = changeCapture(*stream, false);
  ASSERT_TRUE(stopError);
  EXPECT_EQ(stopError->localizedDescription(), "stop refused");
  EXPECT_FALSE(stream->isRunning());
  EXPECT_TRUE(changeCapture(*stream, false));
  // Ten frame intervals pass at once; a stream still ticking would add to the three samples.
  clock.advance(1s);
  EXPECT_EQ(output->count(), 3u);

  // Started again, then stopped by the system: the delegate hears why.
  capture->setStopError(std::nullopt);
  EXPECT_FALSE(changeCapture(*stream, true));
  capture->stopRunningStreams(screenCaptureError(SCStreamErrorSystemStoppedStream, "display went away"));
  EXPECT_FALSE(stream->isRunning());
  {
    std::lock_guard lock(output->mutex);
    ASSERT_TRUE(output->stopError);
    EXPECT_EQ(output->stopError->code(), SCStreamErrorSystemStoppedStream);
  }
  // The owner's stop afterwards has nothing left to do.
  EXPECT_FALSE(changeCapture(*stream, false));
  // One stop after the system's own is accepted quietly; the next fails like any stop of a stream
  // that is not running.
  EXPECT_TRUE(changeCapture(*stream, false));
}

TEST_F(ScreenCaptureTest, AStreamKeepsAtMostItsQueueDepthOfPicturesOnTheirWay) {
  ManualClock clock;
  auto window = std::make_shared<Window>(CGRect(0, 0, 20, 10), WindowStyleMask::borderless);
  auto view = HeadlessWebView::make(CGRect(0, 0, 20, 10), nullptr);
  HeadlessPageDriver page(view);
  view->setRenderedImage(testing::solidBitmap(20, 10, {9, 9, 9, 255}));
  window->setContentView(view);
  // Held before the start, so that each picture requested stays pending and counts against the
  // queue depth.
  view->holdSnapshots(true);

  SCWindow source;
  source.windowID = static_cast<std::uint32_t>(window->windowNumber());
  source.frame = CGRect(0, 0, 20, 10);
  SCStreamConfiguration configuration;
  configuration.minimumFrameInterval = CMTime{1, 30};
  configuration.queueDepth = 3;
  auto output = std::make_shared<RecordingOutput>();
  auto stream = std::make_shared<SCStream>(SCContentFilter::desktopIndependentWindow(source), configuration, output);
  stream->addStreamOutput(output, SCStreamOutputType::screen, DispatchQueue("capture.depth"));
  ASSERT_FALSE(changeCapture(*stream, true));
  // Six ticks are twice the queue depth: three start a picture, and the other three find the queue
  // full and are skipped.
  for (int tick = 0; tick < 6; ++tick) {
    ASSERT_TRUE(MainRunLoop::runUntil([&] { return clock.pendingSleeperCount() == 1; }, 10s));
    // The division gives 33,333,333 ns, a fraction short of a thirtieth of a second; the extra
    // nanosecond takes the clock past the interval.
    clock.advance(std::chrono::nanoseconds(1'000'000'000 / 30 + 1));
  }
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return view->pendingSnapshots() == 3; }, 10s));
  // Once the stream sleeps again the last tick has been dealt with, so a fourth snapshot would
  // show in the check that follows.
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return clock.pendingSleeperCount() == 1; }, 10s));
  EXPECT_EQ(view->pendingSnapshots(), 3u);

  // Lets the three held snapshots finish. The clock stands still meanwhile, so exactly three
  // samples arrive and the skipped ticks are not made up for.
  view->holdSnapshots(false);
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return output->count() == 3; }, 10s));
  EXPECT_FALSE(changeCapture(*stream, false));
}

}  // namespace platform

// Screen capture of a window shown by the GTK desktop: the window is
// pictured by its WebKitGTK view's snapshot, and a stream of it hands BGRA
// frames to its output, under the private X server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Permissions/PermissionProvider.hpp"
#include "Platform/ScreenCapture/ScreenCapture.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/GtkTesting.hpp"
#include "WebKitGtk/GtkWebView.hpp"
#include "WebKitGtk/WebKitGtkEngine.hpp"

namespace TOVEL_UNITY_ID {

using namespace platform;
using platform::testing::turnUntil;

// Shows a borderless window filled by a blue page, then captures it through one filter, first as a
// still image and then as a stream. The steps depend on each other: the page must have loaded
// before it is pictured, and the window must be found in the shareable content before a filter can
// be made from it. Callbacks leave their results in locals or in a recorder, and the test turns
// the main loop until they appear, waiting at most this limit each time.
constexpr auto captureLimit = std::chrono::seconds(60);

struct LoadDelegate final : NavigationDelegate {
  int finished = 0;
  void didFinishNavigation(WebView&, const std::shared_ptr<Navigation>&) override { ++finished; }
};

struct FrameRecorder final : SCStreamOutput {
  // The stream delivers on the queue given to `addStreamOutput`, so the samples are touched only
  // under the mutex: here, in `count()` and in the test's last block.
  void streamDidOutputSampleBuffer(SCStream&, const CMSampleBuffer& sample, SCStreamOutputType) override {
    std::lock_guard lock(mutex);
    samples.push_back(sample);
  }
  // Takes the mutex itself, so it must not be called by a thread that already holds it; the mutex
  // is not recursive.
  std::size_t count() {
    std::lock_guard lock(mutex);
    return samples.size();
  }
  std::mutex mutex;
  std::vector<CMSampleBuffer> samples;
};

TEST(GtkScreenCapture, AShownWindowIsPicturedAndStreamedByItsWebView) {
  auto permissions = std::make_shared<HeadlessPermissionProvider>();
  permissions->setScreenCaptureAccess(true);
  PermissionProvider::install(permissions);
  ScreenCapture::install(nullptr);

  webkitgtk::WebKitGtkRuntime engine(TOVEL_WEB_EXTENSIONS_DIR);
  auto view = engine.makeWebView(CGRect(0, 0, 200, 100), engine.makeWebViewConfiguration(), {});
  auto delegate = std::make_shared<LoadDelegate>();
  view->setNavigationDelegate(delegate);
  auto window = std::make_shared<platform::Window>(CGRect(40, 40, 200, 100), WindowStyleMask::borderless);
  auto content = std::make_shared<platform::View>(CGRect(0, 0, 200, 100));
  window->setContentView(content);
  content->addSubview(view);
  window->orderFront();
  view->loadData(Data::fromString("<body style='margin:0;background:#00f'>"), "text/html", "utf-8",
                 *URL::fromString("http://localhost/"));
  ASSERT_TRUE(turnUntil([&] { return delegate->finished > 0; }, captureLimit));

  std::optional<SCShareableContent> content_;
  ScreenCapture::current()->getShareableContent([&](auto found, auto) { content_ = std::move(found); });
  ASSERT_TRUE(turnUntil([&] { return content_.has_value(); }, captureLimit));
  const auto listed = std::find_if(content_->windows.begin(), content_->windows.end(), [&](const SCWindow& entry) {
    return entry.windowID == static_cast<std::uint32_t>(window->windowNumber());
  });
  // The next line dereferences the iterator, so a window missing from the list has to end the test
  // here.
  ASSERT_NE(listed, content_->windows.end());
  const auto filter = SCContentFilter::desktopIndependentWindow(*listed);

  SCStreamConfiguration configuration;
  // Half the window's 200 by 100 in both directions, so the proportions stay the same and the
  // page's colour should reach the centre.
  configuration.width = 100;
  configuration.height = 50;
  std::optional<Image> picture;
  std::optional<Error> failure;
  // Kept apart from the picture: a failed capture also ends the wait, and its error is then
  // printed by the assertion on `picture`.
  bool answered = false;
  ScreenCapture::current()->captureImage(filter, configuration, [&](auto image, auto error) {
    picture = std::move(image);
    failure = std::move(error);
    answered = true;
  });
  ASSERT_TRUE(turnUntil([&] { return answered; }, captureLimit));
  ASSERT_TRUE(picture) << (failure ? failure->localizedDescription() : "");
  const auto bitmap = picture->cgImage();
  ASSERT_EQ(bitmap->width(), 100u);
  ASSERT_EQ(bitmap->height(), 50u);
  // Row 25, column 50 of a picture 100 pixels wide at 4 bytes each: (25 * 100 + 50) * 4 = byte
  // 10200. The three colour bytes are compared and alpha is left out.
  const auto* middle = &bitmap->rgba()[(25 * 100 + 50) * 4];
  EXPECT_EQ(std::vector<std::uint8_t>(middle, middle + 3), (std::vector<std::uint8_t>{0, 0, 255}));

  // A stream of the window on the real clock.
  configuration.minimumFrameInterval = CMTime{1, 30};
  auto recorder = std::make_shared<FrameRecorder>();
  auto stream = std::make_shared<SCStream>(filter, configuration, std::weak_ptr<SCStreamDelegate>());
  stream->addStreamOutput(recorder, SCStreamOutputType::screen, DispatchQueue("capture.gtk"));
  // The outer optional tells whether the handler ran, the inner one whether it brought an error.
  // Nothing turns the loop before the check, so the handler has to run before `startCapture`
  // returns.
  std::optional<std::optional<Error>> started;
  stream->startCapture([&](std::optional<Error> error) { started = std::move(error); });
  ASSERT_TRUE(started && !*started);
  // Two samples show that the stream keeps delivering after its first frame.
  ASSERT_TRUE(turnUntil([&] { return recorder->count() >= 2; }, captureLimit));
  stream->stopCapture([](std::optional<Error>) {});
  {
    std::lock_guard lock(recorder->mutex);
    const auto& frame = *recorder->samples.front().imageBuffer;
    EXPECT_EQ(frame.width, 100u);
    EXPECT_EQ(frame.pixelFormat, kCVPixelFormatType_32BGRA);
    // The same byte 10200 as in the still image, which holds only while rows are exactly 400 bytes
    // long, without padding.
    const auto* pixel = &frame.bytes[(25 * 100 + 50) * 4];
    EXPECT_EQ(std::vector<std::uint8_t>(pixel, pixel + 3), (std::vector<std::uint8_t>{255, 0, 0}));  // blue, BGRA
  }
  window->close();
  PermissionProvider::install(nullptr);
}

}  // namespace TOVEL_UNITY_ID

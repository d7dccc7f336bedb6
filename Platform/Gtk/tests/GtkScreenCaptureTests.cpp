// Screen capture on the X display: another X client's window of a known
// colour is seen at its place in a display's picture and as a window of
// its own, and our own window by its X pixels; each pixel is compared with
// what a second X connection reads from the server.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "Gtk/GtkWindows.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "Platform/ScreenCapture/ScreenCapture.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/GtkTesting.hpp"

namespace TOVEL_UNITY_ID {

using namespace platform;
using platform::testing::turnUntil;

constexpr auto captureLimit = std::chrono::seconds(30);

/// A top-level window of one colour, mapped by an X client of its own.
class ColouredClientWindow {
 public:
  ColouredClientWindow(int x, int y, int width, int height, unsigned long rgb) {
    display_ = XOpenDisplay(std::getenv("DISPLAY"));
    if (display_ == nullptr) return;
    XSetWindowAttributes attributes{};
    attributes.background_pixel = rgb;  // the private server's visual is 24-bit TrueColor
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixel,
                            &attributes);
    XStoreName(display_, window_, "Coloured client");
    XMapWindow(display_, window_);
    XSync(display_, False);
  }
  ~ColouredClientWindow() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  ColouredClientWindow(const ColouredClientWindow&) = delete;
  ColouredClientWindow& operator=(const ColouredClientWindow&) = delete;

  bool valid() const { return display_ != nullptr && window_ != None; }
  ::Window window() const { return window_; }
  void unmap() {
    XUnmapWindow(display_, window_);
    XSync(display_, False);
  }
  /// The root's pixel at (x, y) as this client reads it, 0xRRGGBB.
  unsigned long rootPixel(int x, int y) {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return ~0ul;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
  }

 private:
  Display* display_ = nullptr;
  ::Window window_ = None;
};

/// One picture of `filter`, waited for.
std::pair<std::optional<Image>, std::optional<Error>> picture(const SCContentFilter& filter,
                                                              SCStreamConfiguration configuration = {}) {
  std::optional<Image> image;
  std::optional<Error> error;
  bool answered = false;
  ScreenCapture::current()->captureImage(filter, configuration, [&](auto taken, auto failure) {
    image = std::move(taken);
    error = std::move(failure);
    answered = true;
  });
  EXPECT_TRUE(turnUntil([&] { return answered; }, captureLimit));
  return {std::move(image), std::move(error)};
}

std::optional<SCShareableContent> shareableContent() {
  std::optional<SCShareableContent> content;
  bool answered = false;
  ScreenCapture::current()->getShareableContent([&](auto found, auto) {
    content = std::move(found);
    answered = true;
  });
  EXPECT_TRUE(turnUntil([&] { return answered; }, captureLimit));
  return content;
}

/// The pixel at (x, y) of `image` as 0xRRGGBB.
unsigned long pixelAt(const Image& image, std::size_t x, std::size_t y) {
  const auto bitmap = image.cgImage();
  const auto* pixel = &bitmap->rgba()[(y * bitmap->width() + x) * 4];
  return (static_cast<unsigned long>(pixel[0]) << 16) | (static_cast<unsigned long>(pixel[1]) << 8) | pixel[2];
}

class GtkScreenCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = PermissionProvider::shared();
    permissions_->setScreenCaptureAccess(true);
    PermissionProvider::install(permissions_);
  }
  void TearDown() override { PermissionProvider::install(previous_); }

  std::shared_ptr<PermissionProvider> previous_;
  std::shared_ptr<HeadlessPermissionProvider> permissions_ = std::make_shared<HeadlessPermissionProvider>();
};

TEST_F(GtkScreenCapture, AnotherClientsWindowIsSeenInTheDisplayAndOnItsOwn) {
  constexpr unsigned long colour = 0xd02060;
  ColouredClientWindow client(300, 200, 120, 80, colour);
  ASSERT_TRUE(client.valid());
  // GDK knowing the window as a foreign one (a drag's target, say) does not
  // make it ours.
  GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), client.window());
  ASSERT_NE(foreign, nullptr);
  const std::unique_ptr<GdkWindow, decltype(&g_object_unref)> foreignHeld(foreign, &g_object_unref);

  auto content = shareableContent();
  ASSERT_TRUE(content);
  ASSERT_FALSE(content->displays.empty());
  const SCDisplay display = content->displays.front();
  ASSERT_EQ(display.frame.origin.x, 0);  // the private server's one screen
  const auto displayFilter = SCContentFilter::display(display);

  // The display's picture shows the window at its place once it is drawn.
  std::optional<Image> shot;
  ASSERT_TRUE(turnUntil(
      [&] {
        shot = picture(displayFilter).first;
        return shot && pixelAt(*shot, 360, 240) == colour;
      },
      captureLimit));
  const auto bitmap = shot->cgImage();
  EXPECT_EQ(bitmap->width(), static_cast<std::size_t>(display.width));
  EXPECT_EQ(bitmap->height(), static_cast<std::size_t>(display.height));
  struct Probe {
    int x;
    int y;
    bool inside;
  };
  for (const Probe probe : {Probe{300, 200, true}, Probe{419, 279, true}, Probe{299, 200, false},
                            Probe{420, 279, false}, Probe{300, 199, false}, Probe{419, 280, false},
                            Probe{5, 5, false}, Probe{1500, 1100, false}}) {
    SCOPED_TRACE(::testing::Message() << probe.x << "," << probe.y);
    const unsigned long seen = pixelAt(*shot, static_cast<std::size_t>(probe.x), static_cast<std::size_t>(probe.y));
    EXPECT_EQ(seen, client.rootPixel(probe.x, probe.y));
    EXPECT_EQ(seen == colour, probe.inside);
  }

  // Scaled to a thumbnail, the window's area keeps its colour.
  SCStreamConfiguration small;
  small.width = 400;
  small.height = 300;
  const auto thumbnail = picture(displayFilter, small).first;
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(thumbnail->cgImage()->width(), 400u);
  EXPECT_EQ(pixelAt(*thumbnail, 90, 60), colour);

  // The window is listed where it is, with its title, under its X id.
  const auto listed = std::find_if(content->windows.begin(), content->windows.end(),
                                   [&](const SCWindow& window) { return window.windowID == client.window(); });
  ASSERT_NE(listed, content->windows.end());
  EXPECT_EQ(listed->frame, CGRect(300, display.height - 280, 120, 80));
  EXPECT_EQ(listed->title, "Coloured client");
  EXPECT_TRUE(listed->onScreen);

  // Its own picture is the window alone, at its size.
  const auto [alone, error] = picture(SCContentFilter::desktopIndependentWindow(*listed));
  ASSERT_TRUE(alone) << (error ? error->localizedDescription() : "");
  ASSERT_EQ(alone->cgImage()->width(), 120u);
  ASSERT_EQ(alone->cgImage()->height(), 80u);
  for (const auto& [x, y] : std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {119, 79}, {60, 40}}) {
    EXPECT_EQ(pixelAt(*alone, x, y), colour);
  }

  // Once it is unmapped it can no longer be pictured.
  client.unmap();
  const auto [gone, refusal] = picture(SCContentFilter::desktopIndependentWindow(*listed));
  EXPECT_FALSE(gone);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->code(), SCStreamErrorNoCaptureSource);
}

TEST_F(GtkScreenCapture, OurOwnWindowIsPicturedByItsPixels) {
  auto window = std::make_shared<platform::Window>(CGRect(500, 500, 90, 60), WindowStyleMask::borderless);
  window->setBackgroundColor(Color::sRGB(0, 1, 1, 1));
  window->orderFront();
  ASSERT_TRUE(turnUntil(
      [&] {
        const auto capture = platform::testing::captureXWindow(platform::gtk::xWindowFor(*window));
        return capture && capture->at(45, 30) == 0x00ffff;
      },
      captureLimit));
  SCWindow entry;
  entry.windowID = static_cast<std::uint32_t>(window->windowNumber());
  const auto [shot, error] = picture(SCContentFilter::desktopIndependentWindow(entry));
  ASSERT_TRUE(shot) << (error ? error->localizedDescription() : "");
  EXPECT_EQ(shot->cgImage()->width(), 90u);
  EXPECT_EQ(shot->cgImage()->height(), 60u);
  EXPECT_EQ(pixelAt(*shot, 0, 0), 0x00ffffu);
  EXPECT_EQ(pixelAt(*shot, 89, 59), 0x00ffffu);
  window->close();

  // Without consent nothing is pictured.
  permissions_->setScreenCaptureAccess(false);
  const auto [refused, refusal] = picture(SCContentFilter::display(SCDisplay{}));
  EXPECT_FALSE(refused);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->code(), SCStreamErrorUserDeclined);
}

}  // namespace TOVEL_UNITY_ID

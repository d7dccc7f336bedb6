// The desktop capturer on the desktop: a screen's thumbnail shows what the
// X screen shows, a window of another program of a known colour included,
// at its place.

#include <gtest/gtest.h>

#include "CaptureTesting.hpp"

namespace desktopsuite {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;

/// Another program's window of one colour, placed where it asks (no
/// manager moves it) above the others, while it lives.
class ColouredWindow {
 public:
  ColouredWindow(int left, int top, int size, std::uint32_t colour) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = colour;
    window_ = XCreateWindow(x_.get(), x_.root(), left, top, static_cast<unsigned>(size), static_cast<unsigned>(size),
                            0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                            &attributes);
    XMapRaised(x_.get(), window_);
    XSync(x_.get(), False);
  }
  ~ColouredWindow() {
    XDestroyWindow(x_.get(), window_);
    XSync(x_.get(), False);
  }
  ColouredWindow(const ColouredWindow&) = delete;
  ColouredWindow& operator=(const ColouredWindow&) = delete;

  Window id() const { return window_; }

 private:
  XConnection x_;
  Window window_ = None;
};

TEST(DesktopCapturer, AScreensThumbnailShowsAnotherProgramsWindowAtItsPlace) {
  const int screenWidth = DisplayWidth(x().get(), DefaultScreen(x().get()));
  const int screenHeight = DisplayHeight(x().get(), DefaultScreen(x().get()));
  const std::uint32_t colour = 0xC03020;
  // Bottom right, away from the app's window; 200 pixels, 100 in a half-size thumbnail.
  const int left = screenWidth - 300, top = screenHeight - 300;
  ColouredWindow window(left, top, 200, colour);
  ASSERT_TRUE(platform::testing::eventually([&] { return near(screenPixels(left + 100, top + 100, 1, 1).at(0, 0), colour); }))
      << "the window never showed";

  const auto sources = resultOf(
      app().call("backend", "desktopCapturer.getSources",
                 json::object{{"types", json::array{"screen"}},
                              {"thumbnailSize", json::object{{"width", screenWidth / 2}, {"height", screenHeight / 2}}}}),
      "getSources");
  ASSERT_TRUE(sources.is_array() && sources.get_array().size() == 1) << json::serialize(sources);
  const auto& thumbnail = sources.get_array()[0].at("thumbnail");
  const auto image = decodePNG(std::string(thumbnail.at("dataURL").as_string()));
  ASSERT_TRUE(image) << "the thumbnail is no PNG: " << json::serialize(thumbnail).substr(0, 200);
  ASSERT_EQ(image->width, screenWidth / 2);
  ASSERT_EQ(image->height, screenHeight / 2);
  // Inside the window (clear of its scaled edges), and outside it.
  for (const auto& [x, y] : {std::pair{left / 2 + 10, top / 2 + 10}, std::pair{left / 2 + 90, top / 2 + 90},
                             std::pair{left / 2 + 50, top / 2 + 50}}) {
    EXPECT_TRUE(near(image->at(x, y), colour)) << x << "," << y << ": " << std::hex << image->at(x, y);
  }
  for (const auto& [x, y] : {std::pair{left / 2 - 10, top / 2 + 50}, std::pair{left / 2 + 50, top / 2 + 110}}) {
    EXPECT_FALSE(near(image->at(x, y), colour)) << x << "," << y;
  }
}

}  // namespace TOVEL_UNITY_ID
}  // namespace desktopsuite

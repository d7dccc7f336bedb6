// The screen family on the desktop: the displays the app reports are the X
// server's monitors (RandR), two of them side by side.

#include <gtest/gtest.h>

#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DesktopSuite.hpp"

namespace desktopsuite {
namespace TOVEL_UNITY_ID {

using platform::testing::eventually;
namespace json = boost::json;
using namespace std::chrono_literals;

using Rectangle = XConnection::Rectangle;

/// The monitors the X server reports now, left to right.
std::vector<Rectangle> serverMonitors() {
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(x().get(), x().root(), True, &count);
  std::vector<Rectangle> found;
  for (int index = 0; index < count; ++index) {
    found.push_back({monitors[index].x, monitors[index].y, monitors[index].width, monitors[index].height});
  }
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  std::sort(found.begin(), found.end(), [](const Rectangle& a, const Rectangle& b) { return a.x < b.x; });
  return found;
}

/// The displays' bounds the page reads, left to right; none when it cannot.
std::vector<Rectangle> reportedDisplays() {
  const auto outcome = app().call("page", "screen.getAllDisplays");
  std::vector<Rectangle> found;
  if (!outcome.result || !outcome.result->is_array()) return found;
  for (const auto& display : outcome.result->get_array()) {
    const auto& bounds = display.at("bounds");
    found.push_back({static_cast<int>(bounds.at("x").to_number<double>()),
                     static_cast<int>(bounds.at("y").to_number<double>()),
                     static_cast<int>(bounds.at("width").to_number<double>()),
                     static_cast<int>(bounds.at("height").to_number<double>())});
  }
  std::sort(found.begin(), found.end(), [](const Rectangle& a, const Rectangle& b) { return a.x < b.x; });
  return found;
}

/// Splits the screen into a left and a right monitor (the left one takes
/// the output) while it lives, as a user's second display would; the
/// single monitor comes back after.
class TwoMonitors {
 public:
  TwoMonitors() {
    Display* display = x().get();
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int height = DisplayHeight(display, DefaultScreen(display));
    XRRScreenResources* resources = XRRGetScreenResources(display, x().root());
    const RROutput output = resources != nullptr && resources->noutput > 0 ? resources->outputs[0] : None;
    if (resources != nullptr) XRRFreeScreenResources(resources);
    add("TOVEL-LEFT", 0, width / 2, height, output, true);
    add("TOVEL-RIGHT", width / 2, width - width / 2, height, None, false);
    XSync(display, False);
  }
  ~TwoMonitors() {
    for (const char* name : {"TOVEL-LEFT", "TOVEL-RIGHT"}) XRRDeleteMonitor(x().get(), x().root(), x().atom(name));
    XSync(x().get(), False);
  }
  TwoMonitors(const TwoMonitors&) = delete;
  TwoMonitors& operator=(const TwoMonitors&) = delete;

 private:
  static void add(const char* name, int left, int width, int height, RROutput output, bool primary) {
    XRRMonitorInfo* monitor = XRRAllocateMonitor(x().get(), output != None ? 1 : 0);
    monitor->name = x().atom(name);
    monitor->primary = primary ? True : False;
    monitor->automatic = False;
    monitor->x = left;
    monitor->y = 0;
    monitor->width = width;
    monitor->height = height;
    monitor->mwidth = width * 254 / 960;  // 96 dots an inch
    monitor->mheight = height * 254 / 960;
    if (output != None) monitor->outputs[0] = output;
    XRRSetMonitor(x().get(), x().root(), monitor);
    XFree(monitor);
  }
};

TEST(Screen, TheDisplaysAreTheXServersMonitors) {
  int event = 0, error = 0, major = 0, minor = 0;
  ASSERT_TRUE(XRRQueryExtension(x().get(), &event, &error) && XRRQueryVersion(x().get(), &major, &minor));
  ASSERT_TRUE(major > 1 || minor >= 5) << "the X server has no RandR monitors";

  const auto single = serverMonitors();
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(reportedDisplays(), single);

  {
    // A client that hears the X server announce a change of its screen.
    XConnection listener;
    int changed = 0, failed = 0;
    XRRQueryExtension(listener.get(), &changed, &failed);
    XRRSelectInput(listener.get(), listener.root(), RRScreenChangeNotifyMask);
    XSync(listener.get(), False);
    TwoMonitors two;
    const auto monitors = serverMonitors();
    ASSERT_EQ(monitors.size(), 2u) << "the X server kept one monitor";
    bool announced = false;
    eventually([&] {
      while (XPending(listener.get()) > 0) {
        XEvent event;
        XNextEvent(listener.get(), &event);
        announced = announced || event.type == changed + RRScreenChangeNotify;
      }
      return announced;
    }, 5s);
    if (!announced) GTEST_SKIP() << "the X server does not announce its new monitors, so no client can follow them";
    std::vector<Rectangle> reported;
    EXPECT_TRUE(eventually([&] { return (reported = reportedDisplays()) == monitors; }))
        << "the app reports " << reported.size() << " displays";
  }
  std::vector<Rectangle> reported;
  EXPECT_TRUE(eventually([&] { return (reported = reportedDisplays()) == single; }))
      << "the app reports " << reported.size() << " displays after the second went";
}

}  // namespace TOVEL_UNITY_ID
}  // namespace desktopsuite

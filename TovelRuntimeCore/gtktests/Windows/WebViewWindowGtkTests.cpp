// Managed windows over the real web engine (WebKitGTK) on the GTK desktop,
// under the private X server, seen from a second X client as a user sees
// them: the developer tools the methods open and close, and what the window
// shows when it first comes on the screen.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "AppModel/AppModelFixtures.hpp"
#include "Methods/WebContents/WebContentsMethodsTestSupport.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/WebKitGtk/WebKitGtk.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethodFrame.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "TovelTesting/LoopbackServer.hpp"
#include "Methods/Window/WindowMethodTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
using platform::testing::LoopbackServer;

/// Generous: a loaded machine starts web processes slowly.
constexpr std::chrono::milliseconds screenLimit = 90s;

bool untilSeen(const std::function<bool()>& condition) { return platform::MainRunLoop::runUntil(condition, screenLimit); }

/// A second client of the X server: what another program sees.
class OtherXClient {
 public:
  OtherXClient() : display_(XOpenDisplay(nullptr)) {}
  ~OtherXClient() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  OtherXClient(const OtherXClient&) = delete;
  OtherXClient& operator=(const OtherXClient&) = delete;

  bool connected() const { return display_ != nullptr; }

  /// The viewable top-level windows (the root's children) and their titles.
  std::vector<std::pair<::Window, std::string>> viewableToplevels() {
    std::vector<std::pair<::Window, std::string>> found;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) return found;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display_, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
      found.emplace_back(children[i], title(children[i]));
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  /// The viewable top-level titled `title`, or 0.
  ::Window toplevelTitled(const std::string& wanted) {
    for (const auto& [window, title] : viewableToplevels()) {
      if (title == wanted) return window;
    }
    return 0;
  }

  /// Gives `window` the keyboard focus, as a click on it would.
  void focus(::Window window) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
  }

  /// The window's _NET_WM_NAME (UTF-8).
  std::string title(::Window window) {
    const Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(display_, window, name, 0, 1024, False, utf8, &type, &format, &items, &after, &data) ==
            Success &&
        data != nullptr) {
      text.assign(reinterpret_cast<const char*>(data), items);
    }
    if (data != nullptr) XFree(data);
    return text;
  }

  /// The window's size and its pixel at the middle (0xRRGGBB); none when it
  /// is not viewable.
  struct Look {
    int width = 0;
    int height = 0;
    std::uint32_t middle = 0;
  };
  std::optional<Look> look(::Window window) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display_, window, &attributes) == 0 || attributes.map_state != IsViewable) {
      return std::nullopt;
    }
    XImage* image = XGetImage(display_, window, attributes.width / 2, attributes.height / 2, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    const Look seen{attributes.width, attributes.height, static_cast<std::uint32_t>(XGetPixel(image, 0, 0) & 0xffffff)};
    XDestroyImage(image);
    return seen;
  }

 private:
  Display* display_;
};

/// A second X client on a thread of its own, so that it sees a window the
/// moment it maps, whatever the program under test is doing: it captures
/// the first top-level that maps at once, then again until that window
/// shows `wanted` in its middle, and keeps each look that differs from the
/// one before.
class MapWatcher {
 public:
  struct Look {
    int width = 0;
    int height = 0;
    std::uint32_t middle = 0;
    /// How many of the sampled points (a grid over the window) show `wanted`.
    int wantedPoints = 0;
    int points = 0;
    bool operator==(const Look&) const = default;
  };

  explicit MapWatcher(std::uint32_t wanted) : wanted_(wanted), connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_) != 0) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_aux_sync();
    thread_ = std::thread([this] { watch(); });
  }
  ~MapWatcher() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    xcb_disconnect(connection_);
  }
  MapWatcher(const MapWatcher&) = delete;
  MapWatcher& operator=(const MapWatcher&) = delete;

  bool connected() const { return thread_.joinable(); }
  /// Whether the watched window has shown `wanted` (or its watch ended).
  bool done() const { return done_; }
  /// The looks of the first window that mapped, from the first on.
  std::vector<Look> looks() const {
    std::lock_guard lock(mutex_);
    return looks_;
  }

 private:
  void xcb_aux_sync() { free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

  void watch() {
    const int descriptor = xcb_get_file_descriptor(connection_);
    while (!stop_ && window_ == 0) {
      pollfd entry{descriptor, POLLIN, 0};
      poll(&entry, 1, 20);
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
          const auto* mapped = reinterpret_cast<xcb_map_notify_event_t*>(event);
          if (window_ == 0 && mapped->event == root_ && mapped->override_redirect == 0) window_ = mapped->window;
        }
        free(event);
      }
      if (xcb_connection_has_error(connection_) != 0) break;
    }
    // Captures at once, then about every 2 ms until the window shows the
    // page (or a minute passes).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stop_ && window_ != 0 && std::chrono::steady_clock::now() < deadline) {
      const auto seen = look();
      if (!seen) break;
      {
        std::lock_guard lock(mutex_);
        if (looks_.empty() || !(looks_.back() == *seen)) looks_.push_back(*seen);
      }
      if (seen->wantedPoints == seen->points) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    done_ = true;
  }

  std::optional<Look> look() {
    auto* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window_), nullptr);
    if (geometry == nullptr) return std::nullopt;
    Look seen{geometry->width, geometry->height, 0, 0, 0};
    free(geometry);
    auto* image = xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, 0, 0, static_cast<std::uint16_t>(seen.width),
                      static_cast<std::uint16_t>(seen.height), ~0u),
        nullptr);
    if (image == nullptr) return std::nullopt;
    // 24-bit depth at 32 bits a pixel, least significant byte first.
    const std::uint8_t* data = xcb_get_image_data(image);
    const int length = xcb_get_image_data_length(image);
    const auto pixel = [&](int x, int y) -> std::uint32_t {
      const int at = (y * seen.width + x) * 4;
      if (at + 3 >= length) return 0;
      return static_cast<std::uint32_t>(data[at + 2]) << 16 | static_cast<std::uint32_t>(data[at + 1]) << 8 | data[at];
    };
    seen.middle = pixel(seen.width / 2, seen.height / 2);
    for (int row = 0; row < 8; ++row) {
      for (int column = 0; column < 8; ++column) {
        ++seen.points;
        if (pixel((2 * column + 1) * seen.width / 16, (2 * row + 1) * seen.height / 16) == wanted_) ++seen.wantedPoints;
      }
    }
    free(image);
    return seen;
  }

  const std::uint32_t wanted_;
  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
  xcb_window_t window_ = 0;
  std::atomic<bool> stop_ = false;
  std::atomic<bool> done_ = false;
  mutable std::mutex mutex_;
  std::vector<Look> looks_;
  std::thread thread_;
};

/// An app on the development flavor on the WebKitGTK engine, with a local
/// server whose pages the windows load.
class WindowsOnWebKitGtk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const bool installed = [] {
      platform::webkitgtk::installWebKitGtk(TOVEL_WEB_EXTENSIONS_DIR);
      return true;
    }();
    (void)installed;
  }

  void SetUp() override {
    bundle_.emplace(folder_.path() / "app.tovel.macos.store.sample", "app.tovel.macos.store.sample");
    testing::writeFile(bundle_->resources() / "tovel-runtime" / "build" / "main-window.html", "<html></html>");
    ASSERT_TRUE(other_.connected());
  }
  void TearDown() override { DynamicWindowManager::resetForTesting(); }

  /// Creates the window `id` titled `title` of `width` x `height` and loads
  /// `path` of the server into it.
  void open(const std::string& id, const std::string& title, int width, int height, const std::string& path) {
    boost::json::object create{{"id", id}, {"title", title}, {"width", width}, {"height", height}};
    testing::callWindowMethod("window.create", boost::json::serialize(create));

    boost::json::object load{{"id", id}, {"url", server_.url(path)}};
    testing::callWindowMethod("window.loadURL", boost::json::serialize(load));
  }

  boost::json::value call(const std::string& method, const std::string& params) {
    return testing::callWebContentsMethod(method, params);
  }

  /// Whether the method comes to answer `expected` within the limit. A call
  /// runs the main loop itself, so it is made between turns, never from a
  /// condition the loop checks.
  bool untilAnswers(const std::string& method, const std::string& params, const std::string& expected) {
    const auto wanted = boost::json::parse(expected);
    const auto deadline = std::chrono::steady_clock::now() + screenLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (call(method, params) == wanted) return true;
      platform::MainRunLoop::runUntil([] { return false; }, 20ms);
    }
    return false;
  }

  LoopbackServer server_{[](LoopbackServer& server, int connection, const std::string& request) {
    const std::string path = LoopbackServer::requestPath(request);
    // A window's title follows its page's.
    std::string body = "<title>Inspected app</title><p>Inspected";
    if (path == "/teal") {
      // Tells the size its first layout saw through its title, which the
      // window's follows.
      body = "<style>html,body{margin:0;height:100%;background:#008080}</style><p>Teal"
             "<script>document.title = 'laid out ' + innerWidth + 'x' + innerHeight;</script>";
    }
    if (path == "/stalled.png") return server.stall();  // the load never ends
    if (path == "/text-loading") body = "<title>Text while loading</title><p>Shown<img src=/stalled.png>";
    if (path == "/blank-loading") body = "<title>Nothing while loading</title><img src=/stalled.png>";
    LoopbackServer::send(connection, LoopbackServer::response(200, body, "Content-Type: text/html\r\n"));
  }};
  platform::testing::TemporaryDirectory folder_;
  pelmora::testing::LogCapture logs_;
  std::optional<testing::ScopedMainBundle> bundle_;
  testing::ScopedDevelopmentApp developmentApp_;
  OtherXClient other_;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// Opening shows WebKit's inspector in a top-level window of its own that
// another client sees, and the methods read it as it is: open, focused
// while that window has the keyboard focus, with its title; closing takes it
// off the screen; toggling opens, then closes.
TEST_F(WindowsOnWebKitGtk, TheDeveloperToolsReadAsTheScreenShowsThem) {
  open("inspected", "Inspected app", 640, 480, "/");
  ::Window app = 0;
  ASSERT_TRUE(untilSeen([&] { return (app = other_.toplevelTitled("Inspected app")) != 0; }));
  const std::string id = R"({"id":"inspected"})";
  const auto success = boost::json::parse(R"({"success":true})");
  EXPECT_EQ(call("webContents.isDevToolsOpened", id), boost::json::parse(R"({"open":false})"));

  EXPECT_EQ(call("webContents.openDevTools", R"({"id":"inspected","options":{"title":"Inspector of the app"}})"),
            success);
  ::Window inspector = 0;
  EXPECT_TRUE(untilSeen([&] { return (inspector = other_.toplevelTitled("Inspector of the app")) != 0; }))
      << "no top-level of the inspector's title";
  EXPECT_EQ(call("webContents.isDevToolsOpened", id), boost::json::parse(R"({"open":true})"));
  EXPECT_EQ(call("webContents.getDevToolsTitle", id), boost::json::parse(R"({"title":"Inspector of the app"})"));
  EXPECT_EQ(call("webContents.setDevToolsTitle", R"({"id":"inspected","title":"Retitled"})"), success);
  EXPECT_TRUE(untilSeen([&] { return other_.toplevelTitled("Retitled") == inspector; }));

  // Focused follows the keyboard focus, given from outside.
  other_.focus(inspector);
  EXPECT_TRUE(untilAnswers("webContents.isDevToolsFocused", id, R"({"focused":true})"));
  other_.focus(app);
  EXPECT_TRUE(untilAnswers("webContents.isDevToolsFocused", id, R"({"focused":false})"));
  other_.focus(inspector);
  EXPECT_TRUE(untilAnswers("webContents.isDevToolsFocused", id, R"({"focused":true})"));

  EXPECT_EQ(call("webContents.closeDevTools", id), success);
  EXPECT_TRUE(untilSeen([&] { return other_.toplevelTitled("Retitled") == 0; }));
  EXPECT_TRUE(untilAnswers("webContents.isDevToolsOpened", id, R"({"open":false})"));
  EXPECT_EQ(call("webContents.isDevToolsFocused", id), boost::json::parse(R"({"focused":false})"));
  EXPECT_EQ(call("webContents.getDevToolsTitle", id), boost::json::parse(R"({"title":""})"));

  const auto toplevels = [&] { return other_.viewableToplevels().size(); };
  const std::size_t before = toplevels();
  EXPECT_EQ(call("webContents.toggleDevTools", id), success);
  EXPECT_TRUE(untilSeen([&] { return toplevels() == before + 1; }));
  EXPECT_EQ(call("webContents.isDevToolsOpened", id), boost::json::parse(R"({"open":true})"));
  EXPECT_EQ(call("webContents.toggleDevTools", id), success);
  EXPECT_TRUE(untilSeen([&] { return toplevels() == before; }));
  EXPECT_TRUE(untilAnswers("webContents.isDevToolsOpened", id, R"({"open":false})"));
}

// The window comes on the screen with its page laid out at its own size:
// the page's first layout already had the window's width and height, and
// the window, from its first look on, has that size.
TEST_F(WindowsOnWebKitGtk, AWindowFirstShowsItsPageLaidOutAtItsOwnSize) {
  MapWatcher watcher(0x008080);
  ASSERT_TRUE(watcher.connected());
  open("first", "First frames", 720, 400, "/teal");
  ASSERT_TRUE(untilSeen([&] { return watcher.done(); }));
  const auto looks = watcher.looks();
  ASSERT_FALSE(looks.empty());
  EXPECT_EQ(looks.front().width, 720);
  EXPECT_EQ(looks.front().height, 400);
  EXPECT_EQ(looks.back().wantedPoints, looks.back().points) << "the window never showed the page";
  EXPECT_TRUE(untilSeen([&] { return other_.toplevelTitled("laid out 720x400") != 0; }));
}

// A window shows once its page shows something, though the page's load
// goes on (an image that never comes); a page that shows nothing while it
// loads still gets its window on the screen after a while.
TEST_F(WindowsOnWebKitGtk, AWindowShowsBeforeItsPageEndsLoading) {
  for (const std::string path : {"/text-loading", "/blank-loading"}) {
    SCOPED_TRACE(path);
    const std::string title = path == "/text-loading" ? "Text while loading" : "Nothing while loading";
    open(path.substr(1), "Loading", 400, 300, path);
    EXPECT_TRUE(untilSeen([&] { return other_.toplevelTitled(title) != 0; }));
    auto target = windowTableTarget(path.substr(1));
    ASSERT_TRUE(target.webView);
    EXPECT_TRUE(target.webView->isLoading());
  }
}

}  // namespace tovel

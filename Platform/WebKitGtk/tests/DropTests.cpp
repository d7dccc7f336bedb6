// Files dragged onto a WebKitGTK view from another X client (XDND): the
// view's drop methods, and through them the event overrides, hear of the
// drag first, and the page sees a drop only when the view's own method
// passes it on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "Gtk/GtkWindows.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/WebKit/WebViewEventOverrides.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/GtkTesting.hpp"
#include "WebKitGtk/GtkWebView.hpp"
#include "WebKitGtk/WebKitGtkEngine.hpp"

namespace TOVEL_UNITY_ID {

using namespace platform;
using platform::testing::turnUntil;

constexpr auto webLimit = std::chrono::seconds(60);

/// Event overrides that note each drop method and its pasteboard's files,
/// and pass on to the view's own handling unless told to refuse.
struct DropOverrides final : WebViewEventOverrides {
  enum class Refuse { nothing, atEntry, atDrop };
  Refuse refuse = Refuse::nothing;
  std::vector<std::string> calls;
  std::optional<CGPoint> enteredAt;

  static std::string files(const DraggingInfo& info) {
    std::string text;
    for (const auto& url : info.draggingPasteboard()->readFileURLs()) text += " " + url.absoluteString();
    return text;
  }
  DragOperation draggingEntered(WebView&, const DraggingInfo& info,
                                const std::function<DragOperation()>& super) override {
    calls.push_back("entered" + files(info));
    enteredAt = info.draggingLocation();
    if (refuse == Refuse::atEntry) return DragOperation::none;
    return super();
  }
  bool prepareForDragOperation(WebView&, const DraggingInfo&, const std::function<bool()>& super) override {
    calls.emplace_back("prepare");
    return super();
  }
  bool performDragOperation(WebView&, const DraggingInfo& info, const std::function<bool()>& super) override {
    calls.push_back("perform" + files(info));
    if (refuse == Refuse::atDrop) return false;
    return super();
  }
  void draggingExited(WebView&, const DraggingInfo*, const std::function<void()>& super) override {
    calls.emplace_back("exited");
    super();
  }
};

struct FinishCounter final : NavigationDelegate {
  int finished = 0;
  void didFinishNavigation(WebView&, const std::shared_ptr<Navigation>&) override { ++finished; }
};

// A page that takes drops anywhere and notes what it sees.
constexpr const char* dropPage = R"(<body style='margin:0;height:100vh'><script>
window.seen = [];
addEventListener('dragenter', e => { e.preventDefault(); seen.push('dragenter'); });
addEventListener('dragover', e => e.preventDefault());
addEventListener('dragleave', () => seen.push('dragleave'));
addEventListener('drop', e => {
  e.preventDefault();
  seen.push('drop at ' + e.clientX + ',' + e.clientY + ' of ' + e.dataTransfer.types.join(','));
});
</script>)";

/// A view with recording overrides at (20, 10) of a shown 300 x 200 window,
/// its page taking drops, and a file to drag.
struct DropFixture {
  DropFixture() : engine(TOVEL_WEB_EXTENSIONS_DIR) {
    WebViewBehavior behavior;
    behavior.eventOverrides = overrides;
    view = std::dynamic_pointer_cast<webkitgtk::GtkWebView>(
        engine.makeWebView(CGRect(20, 10, 260, 180), engine.makeWebViewConfiguration(), behavior));
    view->setNavigationDelegate(delegate);
    window = std::make_shared<platform::Window>(CGRect(50, 50, 300, 200), WindowStyleMask::borderless);
    auto content = std::make_shared<View>(CGRect(0, 0, 300, 200));
    window->setContentView(content);
    content->addSubview(view);
    window->orderFront();
    view->loadData(Data::fromString(dropPage), "text/html", "utf-8", *URL::fromString("http://localhost/"));
    EXPECT_TRUE(turnUntil([&] { return delegate->finished > 0; }, webLimit));
    // GTK places a drag by the window's position as its configure events
    // told it: wait until that is where the X server has the window.
    auto* toplevel = gtk_widget_get_toplevel(static_cast<GtkWidget*>(view->nativeWidget().pointer));
    EXPECT_TRUE(turnUntil(
        [&] {
          GdkWindow* gdkWindow = gtk_widget_get_window(toplevel);
          if (gdkWindow == nullptr || !gtk_widget_get_mapped(toplevel)) return false;
          XSync(gdk_x11_get_default_xdisplay(), False);
          int knownX = 0;
          int knownY = 0;
          gdk_window_get_position(gdkWindow, &knownX, &knownY);
          gdk_window_get_origin(gdkWindow, &rootX, &rootY);
          return knownX == rootX && knownY == rootY && gtk_widget_get_allocated_height(toplevel) == 200;
        },
        webLimit));
    file = std::filesystem::temp_directory_path() / ("tovel-dropped-" + std::to_string(::getpid()) + ".txt");
    std::ofstream(file) << "dropped";
  }
  ~DropFixture() {
    if (window) window->close();
    std::filesystem::remove(file);
  }

  std::string fileURI() const { return URL::fileURLWithPath(file.string()).absoluteString(); }

  /// Drags the file from another program to (`x`, `y`) of the window (top
  /// left, y down); what the source program printed.
  std::string drag(int x, int y, bool leave = false) {
    const std::string xid = std::to_string(gtk::xWindowFor(*window));
    const std::string rootXText = std::to_string(rootX + x);
    const std::string rootYText = std::to_string(rootY + y);
    const std::string uri = fileURI();
    const gchar* argv[] = {TOVEL_XDND_DROP_SOURCE, xid.c_str(), rootXText.c_str(), rootYText.c_str(), uri.c_str(),
                           leave ? "leave" : nullptr, nullptr};
    GError* error = nullptr;
    GSubprocess* source = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
    EXPECT_NE(source, nullptr) << (error != nullptr ? error->message : "");
    if (source == nullptr) return "";
    const auto output = platform::testing::subprocessOutput(source, webLimit);
    g_object_unref(source);
    return output.value_or("");
  }

  /// What the page noted, one entry a line.
  std::string seen() {
    bool done = false;
    std::string text;
    view->evaluateJavaScript("seen.join('\\n')", [&](CFTypeRef result, std::optional<Error>) {
      if (auto string = cfCast<CFString>(result)) text = string->string();
      done = true;
    });
    EXPECT_TRUE(turnUntil([&] { return done; }, webLimit));
    return text;
  }
  bool pageSaw(const std::string& entry) {
    return ("\n" + seen() + "\n").find("\n" + entry + "\n") != std::string::npos;
  }

  webkitgtk::WebKitGtkRuntime engine;
  std::shared_ptr<DropOverrides> overrides = std::make_shared<DropOverrides>();
  std::shared_ptr<FinishCounter> delegate = std::make_shared<FinishCounter>();
  std::shared_ptr<webkitgtk::GtkWebView> view;
  std::shared_ptr<platform::Window> window;
  int rootX = 0;
  int rootY = 0;
  std::filesystem::path file;
};

TEST(GtkViewDrops, AFilePassedOnByTheOverridesReachesThePageAtThePointer) {
  DropFixture f;
  EXPECT_EQ(f.drag(60, 50), "finished accepted\n");
  // The page's point is the window's less the view's place in it. WebKit
  // gives a page a file from another program as its URI list (whose value
  // it keeps from the page), not as a file.
  EXPECT_TRUE(turnUntil([&] { return f.seen().find("drop at 40,40 of text/uri-list") != std::string::npos; }, webLimit))
      << f.seen();
  EXPECT_EQ(f.overrides->calls,
            (std::vector<std::string>{"entered " + f.fileURI(), "prepare", "perform " + f.fileURI()}));
  // The overrides get the window's point, y up.
  ASSERT_TRUE(f.overrides->enteredAt);
  EXPECT_EQ(*f.overrides->enteredAt, (CGPoint{60, 150}));
}

TEST(GtkViewDrops, ADropTheOverridesRefuseNeverReachesThePage) {
  struct Case {
    DropOverrides::Refuse refuse;
    bool leave;
    std::string sourceSays;
    std::vector<std::string> calls;
  };
  DropFixture f;
  const std::string uri = f.fileURI();
  const Case cases[] = {
      // Refused at the drop: WebKit had the drag and is told it left.
      {DropOverrides::Refuse::atDrop, false, "finished refused\n", {"entered " + uri, "prepare", "perform " + uri}},
      // Refused as it enters: WebKit never hears of it; the source is told
      // no and goes.
      {DropOverrides::Refuse::atEntry, true, "left refused\n", {"entered " + uri, "exited"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sourceSays);
    f.overrides->refuse = c.refuse;
    f.overrides->calls.clear();
    f.view->evaluateJavaScript("seen = []", {});
    EXPECT_EQ(f.drag(60, 50, c.leave), c.sourceSays);
    EXPECT_TRUE(turnUntil([&] { return f.overrides->calls == c.calls; }, webLimit)) << ::testing::PrintToString(f.overrides->calls);
    if (c.refuse == DropOverrides::Refuse::atDrop) {
      EXPECT_TRUE(turnUntil([&] { return f.pageSaw("dragleave"); }, webLimit)) << f.seen();
    }
    EXPECT_EQ(f.seen().find("drop"), std::string::npos) << f.seen();
  }
}

TEST(GtkViewDrops, ADragThatLeavesIsToldToTheOverridesAndThroughThemToThePage) {
  DropFixture f;
  EXPECT_EQ(f.drag(60, 50, true), "left accepted\n");
  EXPECT_TRUE(turnUntil([&] { return f.overrides->calls.size() == 2; }, webLimit));
  EXPECT_EQ(f.overrides->calls, (std::vector<std::string>{"entered " + f.fileURI(), "exited"}));
  EXPECT_TRUE(turnUntil([&] { return f.pageSaw("dragleave"); }, webLimit)) << f.seen();
  EXPECT_TRUE(f.pageSaw("dragenter"));
  EXPECT_EQ(f.seen().find("drop"), std::string::npos);
}

}  // namespace TOVEL_UNITY_ID

// Printing a WebKitGTK view: its print operation draws the page in the
// operation view's frame on the paper's pages, slice by slice, and sends
// them to a queue of a private cupsd.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Graphics/PDF.hpp"
#include "Platform/Printing/PrintOperation.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/GtkTesting.hpp"
#include "TovelTesting/PDFTesting.hpp"
#include "TovelTesting/PrivateCupsServer.hpp"
#include "Gtk/GtkWindows.hpp"
#include "WebKitGtk/GtkWebView.hpp"
#include "WebKitGtk/WebKitGtkEngine.hpp"

// Xlib's macros last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace TOVEL_UNITY_ID {

using namespace platform;
using platform::testing::turnUntil;

constexpr auto webLimit = std::chrono::seconds(60);

struct LoadDelegate final : NavigationDelegate {
  int finished = 0;
  void didFinishNavigation(WebView&, const std::shared_ptr<Navigation>&) override { ++finished; }
};

/// The key that a GTK label's mnemonic ("_" before it) is, in the labels'
/// language here.
KeySym mnemonicKey(const char* label) {
  const std::string translated = g_dgettext("gtk30", label);
  const auto mark = translated.find('_');
  if (mark == std::string::npos || mark + 1 >= translated.size()) return NoSymbol;
  return XStringToKeysym(std::string(1, static_cast<char>(g_ascii_tolower(translated[mark + 1]))).c_str());
}

/// A user at the keyboard, as another X client: waits for a window
/// transient for `parent` to show, gives it the focus and types `keys` into
/// it (each a chord, modifiers first), again every while until the window
/// is gone (so that keys a dialog not yet ready ignored are typed again).
class KeyboardUser {
 public:
  KeyboardUser(::Window parent, std::vector<std::vector<KeySym>> keys)
      : thread_([this, parent, keys = std::move(keys)] { act(parent, keys); }) {}
  ~KeyboardUser() {
    stop_ = true;
    thread_.join();
  }
  /// Whether a window transient for the parent showed.
  bool sawTransientWindow() const { return found_; }
  /// Whether it went after the keys.
  bool sawItGo() const { return gone_; }

 private:
  static ::Window transientFor(Display* display, ::Window parent) {
    ::Window root = 0, unused = 0, *children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &unused, &children, &count) == 0) return 0;
    for (unsigned index = 0; index < count && found == 0; ++index) {
      ::Window owner = 0;
      XWindowAttributes attributes;
      if (XGetTransientForHint(display, children[index], &owner) != 0 && owner == parent &&
          XGetWindowAttributes(display, children[index], &attributes) != 0 && attributes.map_state == IsViewable) {
        found = children[index];
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  void act(::Window parent, const std::vector<std::vector<KeySym>>& keys) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    ::Window dialog = 0;
    while (!stop_ && std::chrono::steady_clock::now() < deadline && dialog == 0) {
      dialog = transientFor(display, parent);
      if (dialog == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    found_ = dialog != 0;
    while (dialog != 0 && !stop_ && std::chrono::steady_clock::now() < deadline) {
      XSetInputFocus(display, dialog, RevertToParent, CurrentTime);
      for (const auto& chord : keys) {
        for (const KeySym key : chord) XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
        for (auto key = chord.rbegin(); key != chord.rend(); ++key) {
          XTestFakeKeyEvent(display, XKeysymToKeycode(display, *key), False, CurrentTime);
        }
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      // Gone, or typed again when the keys were lost (a loaded machine may
      // take its time to end the dialog: a generous limit).
      const auto typed = std::chrono::steady_clock::now();
      while (!stop_ && transientFor(display, parent) != 0 &&
             std::chrono::steady_clock::now() - typed < std::chrono::seconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (transientFor(display, parent) == 0) {
        gone_ = true;
        break;
      }
    }
    XCloseDisplay(display);
  }

  std::atomic<bool> stop_ = false;
  std::atomic<bool> found_ = false;
  std::atomic<bool> gone_ = false;
  std::thread thread_;
};

/// A web view with a short page, in a window on screen.
struct PrintedWindow {
  webkitgtk::WebKitGtkRuntime engine{TOVEL_WEB_EXTENSIONS_DIR};
  std::shared_ptr<LoadDelegate> delegate = std::make_shared<LoadDelegate>();
  std::shared_ptr<WebView> view;
  std::shared_ptr<platform::Window> window;

  explicit PrintedWindow(const std::string& html, CGSize size = {300, 200}) {
    view = engine.makeWebView(CGRect(CGPoint(), size), engine.makeWebViewConfiguration(), {});
    view->setNavigationDelegate(delegate);
    window = std::make_shared<platform::Window>(CGRect(CGPoint(50, 50), size), WindowStyleMask::titled);
    auto content = std::make_shared<View>(CGRect(CGPoint(), size));
    window->setContentView(content);
    content->addSubview(view);
    window->makeKeyAndOrderFront();
    view->loadData(Data::fromString(html), "text/html", "utf-8", *URL::fromString("http://localhost/"));
    EXPECT_TRUE(turnUntil([&] { return delegate->finished > 0; }, webLimit));
  }
  ~PrintedWindow() { window->close(); }

  ::Window xWindow() const {
    return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(platform::gtk::gtkWindowFor(*window))));
  }
};

/// The PDF `view` makes of `rect`; empty when it gave none in time.
std::string createPDF(WebView& view, CGRect rect) {
  PDFConfiguration configuration;
  configuration.rect = rect;
  bool answered = false;
  std::string pdf;
  view.createPDF(configuration, [&](std::optional<Data> data, std::optional<Error> error) {
    answered = true;
    EXPECT_FALSE(error) << error->localizedDescription();
    if (data) pdf = std::string(data->asStringView());
  });
  EXPECT_TRUE(turnUntil([&] { return answered; }, webLimit));
  return pdf;
}

/// Runs `operation` on the main actor while the GTK loop turns: whether it
/// printed (none when it did not end in time).
std::optional<bool> run(const std::shared_ptr<PrintOperation>& operation) {
  auto outcome = std::make_shared<std::optional<bool>>();
  Task task(
      [operation, outcome]() -> Async<void> {
        auto running = operation->runOperation();
        *outcome = co_await std::move(running);
      },
      TaskOptions().withIsolation(MainActor::shared()));
  EXPECT_TRUE(turnUntil([&] { return outcome->has_value(); }, webLimit));
  return *outcome;
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// The print panel is GTK's print dialog in front of the app's window: the
// copies typed into it reach the job the print server gets.
TEST(GtkPrinting, ThePrintDialogsCopiesReachTheJob) {
  platform::testing::PrivateCupsServer cups(std::vector<platform::testing::PrivateCupsServer::Queue>{{"Office", "Office laser"}, {"Lab", "Lab inkjet"}});
  PrintedWindow printed("<p>Printed words");
  auto operation = printed.view->printOperationWithPrintInfo(nullptr);
  operation->setWindow(printed.window);
  operation->setShowsProgressPanel(false);

  // The copies field, three copies, away from it (so the field takes
  // them), and Print.
  KeyboardUser user(printed.xWindow(), {{XK_Alt_L, mnemonicKey("Copie_s:")},
                                        {XK_Control_L, XK_a},
                                        {XK_3},
                                        {XK_Tab},
                                        {XK_Alt_L, mnemonicKey("_Print")}});
  EXPECT_EQ(run(operation), true);
  EXPECT_TRUE(user.sawTransientWindow()) << "no window transient for the app's window showed";
  EXPECT_TRUE(user.sawItGo());

  const std::string document = cups.waitForDocument("Office");
  // The page's words, as text.
  const auto pages = platform::testing::pdfTextPages(document);
  ASSERT_FALSE(pages.empty());
  EXPECT_EQ(pages[0].text(), "Printed words");
  EXPECT_EQ(cups.lastJob("Office").copies, 3);
  EXPECT_FALSE(cups.printed("Lab"));
}

// Escape closes the dialog: the operation ends without printing.
TEST(GtkPrinting, ACancelledPrintDialogPrintsNothing) {
  platform::testing::PrivateCupsServer cups(std::vector<platform::testing::PrivateCupsServer::Queue>{{"Office", "Office laser"}});
  PrintedWindow printed("<p>Printed words");
  auto operation = printed.view->printOperationWithPrintInfo(nullptr);
  operation->setWindow(printed.window);
  KeyboardUser user(printed.xWindow(), {{XK_Escape}});
  EXPECT_EQ(run(operation), false);
  EXPECT_TRUE(user.sawTransientWindow());
  EXPECT_FALSE(cups.printed("Office"));
}

TEST(GtkPrinting, ThePageInTheFrameIsPrintedOnTheQueueSliceBySlice) {
  platform::testing::PrivateCupsServer cups(std::vector<platform::testing::PrivateCupsServer::Queue>{{"Office", "Office laser"}});
  webkitgtk::WebKitGtkRuntime engine(TOVEL_WEB_EXTENSIONS_DIR);
  auto delegate = std::make_shared<LoadDelegate>();
  // The blocks are backgrounds, which print only when asked to.
  auto configuration = engine.makeWebViewConfiguration();
  configuration->preferences()->setShouldPrintBackgrounds(true);
  auto view = engine.makeWebView(CGRect(0, 0, 300, 200), configuration, {});
  view->setNavigationDelegate(delegate);
  auto window = std::make_shared<platform::Window>(CGRect(50, 50, 300, 200), WindowStyleMask::borderless);
  auto content = std::make_shared<View>(CGRect(0, 0, 300, 200));
  window->setContentView(content);
  content->addSubview(view);
  window->orderFront();
  view->loadData(Data::fromString("<body style='margin:0'><div style='height:100px;background:#f00'></div>"
                                  "<div style='height:1200px'></div><div style='height:200px;background:#00f'></div>"),
                 "text/html", "utf-8", *URL::fromString("http://localhost/"));
  ASSERT_TRUE(turnUntil([&] { return delegate->finished > 0; }, webLimit));

  auto operation = view->printOperationWithPrintInfo(nullptr);
  ASSERT_TRUE(operation->view());
  EXPECT_EQ(operation->view()->frame(), CGRect(0, 0, 300, 200));
  // The whole document, as a caller sizes the operation view.
  operation->view()->setFrame(CGRect(0, 0, 300, 1700));
  operation->setShowsPrintPanel(false);
  operation->setShowsProgressPanel(false);
  EXPECT_EQ(run(operation), true);

  const std::string printed = cups.waitForDocument("Office");
  const auto document = PDFDocument::make(Data::fromString(printed));
  ASSERT_TRUE(document);
  // 300 units to the 468 points of printable width (US Letter less its
  // margins): 392.3 units to a page of 612 printable points.
  ASSERT_EQ(document->numberOfPages(), 5u);
  EXPECT_EQ(document->page(0)->mediaBox(), CGRect(0, 0, 612, 792));
  using platform::testing::RGB;
  // The red block (0 to 100) at the top of the first page's printable
  // area; margins and the rest of the slice blank.
  const auto first = platform::testing::pdfPagePixels(printed, 1);
  EXPECT_EQ(first.at(300, 120), (RGB{255, 0, 0}));
  EXPECT_EQ(first.at(300, 400), (RGB{255, 255, 255}));
  EXPECT_EQ(first.at(30, 120), (RGB{255, 255, 255}));
  // The blue block (1300 to 1500) on the fourth page, 123 to 323 units
  // into its slice: each page shows its own slice.
  const auto fourth = platform::testing::pdfPagePixels(printed, 4);
  EXPECT_EQ(fourth.at(300, 400), (RGB{0, 0, 255}));
  EXPECT_EQ(fourth.at(300, 120), (RGB{255, 255, 255}));

  window->close();
}

// A rectangle of the page as a PDF page: the words in it are text at their
// places (one point to a unit of the page), and the words outside it are
// not on the page.
TEST(GtkPrinting, APDFOfARectangleHasThePagesWordsAsTextAtTheirPlaces) {
  webkitgtk::WebKitGtkRuntime engine(TOVEL_WEB_EXTENSIONS_DIR);
  auto delegate = std::make_shared<LoadDelegate>();
  auto view = engine.makeWebView(CGRect(0, 0, 400, 300), engine.makeWebViewConfiguration(), {});
  view->setNavigationDelegate(delegate);
  auto window = std::make_shared<platform::Window>(CGRect(50, 50, 400, 300), WindowStyleMask::borderless);
  auto content = std::make_shared<View>(CGRect(0, 0, 400, 300));
  window->setContentView(content);
  content->addSubview(view);
  window->orderFront();
  view->loadData(Data::fromString("<body style='margin:0;font:20px sans-serif'>"
                                  "<div style='position:absolute;left:40px;top:50px'>Alpha Bravo</div>"
                                  "<div style='position:absolute;left:200px;top:700px'>Charlie</div>"
                                  "<div style='position:absolute;top:1200px'>End</div>"),
                 "text/html", "utf-8", *URL::fromString("http://localhost/"));
  ASSERT_TRUE(turnUntil([&] { return delegate->finished > 0; }, webLimit));

  const std::string top = createPDF(*view, CGRect(0, 0, 400, 300));
  ASSERT_FALSE(top.empty());
  auto pages = platform::testing::pdfTextPages(top);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].width, 400);
  EXPECT_EQ(pages[0].height, 300);
  EXPECT_EQ(pages[0].text(), "Alpha Bravo");
  const auto alpha = pages[0].word("Alpha");
  ASSERT_TRUE(alpha);
  EXPECT_NEAR(alpha->xMin, 40, 4);
  EXPECT_NEAR(alpha->yMin, 52, 6);

  // A rectangle across two printed pages, away from the left edge.
  const std::string middle = createPDF(*view, CGRect(100, 500, 300, 400));
  ASSERT_FALSE(middle.empty());
  pages = platform::testing::pdfTextPages(middle);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].text(), "Charlie");
  const auto charlie = pages[0].word("Charlie");
  ASSERT_TRUE(charlie);
  EXPECT_NEAR(charlie->xMin, 100, 4);
  EXPECT_NEAR(charlie->yMin, 202, 6);

  window->close();
}

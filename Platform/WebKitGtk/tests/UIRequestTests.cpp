// What a page asks of the browser around a WebKitGTK view (new windows,
// script dialogs, file choosers), answered by the view's UI delegate in a
// real web process; WebKitGTK shows no dialog of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/WebKit/WebKit.hpp"
#include "TovelTesting/GtkTesting.hpp"
#include "TovelTesting/LoopbackServer.hpp"
#include "WebKitGtk/GtkWebView.hpp"
#include "WebKitGtk/WebKitGtkEngine.hpp"

namespace TOVEL_UNITY_ID {

using namespace platform;
using platform::testing::LoopbackServer;
using platform::testing::turnUntil;

// Loads a small page from a loopback server into a real view, has it run scripts that ask
// something of the browser, and checks what reaches the UI delegate. The delegate stores the
// arguments and the answer handler and returns at once. The test turns the main loop until the
// handler is there, calls it when it chooses, and reads the outcome from the page's title. An
// answered handler stays stored, so it must be cleared before waiting for the next request of its
// kind. Each wait for something expected is bounded by this limit.
constexpr auto webLimit = std::chrono::seconds(60);

/// Keeps every request for the test to answer.
struct KeepingDelegate final : UIDelegate {
  // The arguments of one `createWebView` call. The action and features are copies, so they can be
  // checked after the call has returned; the configuration is the same object that was passed in.
  struct Opened {
    NavigationAction action;
    WindowFeatures features;
    std::shared_ptr<WebViewConfiguration> configuration;
  };
  std::vector<Opened> opened;
  /// What `createWebView` returns for the configuration it is given.
  std::function<std::shared_ptr<WebView>(const std::shared_ptr<WebViewConfiguration>&)> make;
  // Texts of alerts, confirms and prompts together, in order of arrival.
  std::vector<std::string> messages;
  // Non-empty once an alert has been asked for. Calling it lets the page go on.
  std::function<void()> alert;
  std::function<void(bool)> confirm;
  std::function<void(std::optional<std::string>)> prompt;
  std::optional<std::string> defaultText;
  std::optional<OpenPanelParameters> panel;
  // The frame of the latest dialog, file chooser or capture request; each overwrites it, while
  // `createWebView` leaves it alone.
  std::optional<FrameInfo> frame;
  // Takes the chosen files, or `nullopt` for a cancelled chooser.
  std::function<void(std::optional<std::vector<URL>>)> files;
  std::optional<MediaCaptureType> capture;
  std::optional<SecurityOrigin> captureOrigin;
  std::function<void(PermissionDecision)> permit;
  int closed = 0;

  std::shared_ptr<WebView> createWebView(WebView&, const std::shared_ptr<WebViewConfiguration>& configuration,
                                         const NavigationAction& action, const WindowFeatures& features) override {
    // Recorded before `make` runs, so a request is counted even when no view comes of it or the
    // view is refused.
    opened.push_back({action, features, configuration});
    return make ? make(configuration) : nullptr;
  }
  void runJavaScriptAlertPanel(WebView&, const std::string& message, const FrameInfo& from,
                               std::function<void()> handler) override {
    messages.push_back(message);
    frame = from;
    // Stored instead of called, which keeps the page's script waiting until the test answers or
    // drops the handler.
    alert = std::move(handler);
  }
  void runJavaScriptConfirmPanel(WebView&, const std::string& message, const FrameInfo& from,
                                 std::function<void(bool)> handler) override {
    messages.push_back(message);
    frame = from;
    confirm = std::move(handler);
  }
  void runJavaScriptTextInputPanel(WebView&, const std::string& message, const std::optional<std::string>& given,
                                   const FrameInfo& from, std::function<void(std::optional<std::string>)> handler) override {
    messages.push_back(message);
    defaultText = given;
    frame = from;
    prompt = std::move(handler);
  }
  void runOpenPanel(WebView&, const OpenPanelParameters& parameters, const FrameInfo& from,
                    std::function<void(std::optional<std::vector<URL>>)> handler) override {
    panel = parameters;
    frame = from;
    files = std::move(handler);
  }
  void requestMediaCapturePermission(WebView&, const SecurityOrigin& origin, const FrameInfo& from,
                                     MediaCaptureType type, std::function<void(PermissionDecision)> handler) override {
    capture = type;
    captureOrigin = origin;
    frame = from;
    permit = std::move(handler);
  }
  // Only counts; the view itself is left as it is.
  void webViewDidClose(WebView&) override { ++closed; }
};

struct PageFixture {
  // Returns once the page's title is "ready", so `body` must set that title or the wait runs to
  // its limit and fails.
  explicit PageFixture(const std::string& body)
      : server([body](LoopbackServer&, int connection, const std::string& request) {
          // A prefix test on the request line. The trailing space ends the path, so "/page2" would
          // not match. Other paths get a 404 whose title is "other", which the window test uses to
          // see that a new view has loaded.
          const bool page = request.rfind("GET /page ", 0) == 0;
          LoopbackServer::send(connection, LoopbackServer::response(page ? 200 : 404, page ? body : "<title>other</title>",
                                                                    "Content-Type: text/html\r\n"));
        }),
        engine(TOVEL_WEB_EXTENSIONS_DIR) {
    auto configuration = engine.makeWebViewConfiguration();
    // The tests call `window.open` from scripts, without a user's click, which this preference has
    // to allow.
    configuration->preferences()->setJavaScriptCanOpenWindowsAutomatically(true);
    view = std::dynamic_pointer_cast<webkitgtk::GtkWebView>(engine.makeWebView(CGRect(0, 0, 400, 300), configuration, {}));
    view->setUIDelegate(delegate);
    view->loadRequest(URLRequest(*URL::fromString(server.url("/page"))));
    // A constructor cannot use `ASSERT_TRUE`, which returns from the function, so a failed load is
    // recorded here and the test body still starts.
    EXPECT_TRUE(turnUntil([&] { return view->title() == std::optional<std::string>("ready"); }, webLimit));
  }

  /// Runs `script` in the page; its answer is not awaited (the page may be
  /// blocked in a dialog).
  void run(const std::string& script) {
    // The appended 0 makes the script's result a plain number, whatever its last expression
    // yields, such as the window object from `window.open`.
    view->evaluateJavaScript(script + "; 0", [](CFTypeRef, std::optional<Error>) {});
  }
  // Turns the loop until the page has this title; false if the limit passes first. Titles in
  // between are passed over, so only the awaited one matters.
  bool titled(const std::string& title) {
    return turnUntil([&] { return view->title() == std::optional<std::string>(title); }, webLimit);
  }

  // Members are destroyed in reverse order: the view goes first, then the delegate, the engine and
  // the server, so each outlives what was set up with it.
  LoopbackServer server;
  webkitgtk::WebKitGtkRuntime engine;
  std::shared_ptr<KeepingDelegate> delegate = std::make_shared<KeepingDelegate>();
  std::shared_ptr<webkitgtk::GtkWebView> view;
};

TEST(GtkWebViewUIRequests, WindowOpenReachesTheDelegateWithItsFeaturesAndTheViewItMakesLoadsTheRequest) {
  PageFixture f("<title>ready</title>");
  // Ends the test here if the fixture's page never got a title.
  ASSERT_TRUE(f.view->title());

  // No view: the delegate has the request and the features WebKitGTK tells.
  struct Case {
    const char* features;
    WindowFeatures expected;
  };
  // Each string is paired with the features it should produce; fields it does not mention keep
  // their defaults. "left=10,top=20" sets x to 10 and y to 20 but leaves width and height alone,
  // and the empty string leaves everything at its default.
  const Case cases[] = {
      {"width=640,height=480", [] {
         WindowFeatures sized;
         sized.width = 640;
         sized.height = 480;
         return sized;
       }()},
      {"left=10,top=20,menubar=no,status=no,resizable=no", [] {
         WindowFeatures placed;
         placed.x = 10;
         placed.y = 20;
         placed.allowsResizing = false;
         placed.menuBarVisibility = false;
         placed.statusBarVisibility = false;
         return placed;
       }()},
      {"", WindowFeatures()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.features);
    // Emptied so that a size of 1 below means this case's request and not the one before.
    f.delegate->opened.clear();
    f.run(std::string("window.open('/first', '_blank', '") + c.features + "')");
    ASSERT_TRUE(turnUntil([&] { return f.delegate->opened.size() == 1; }, webLimit));
    const auto& first = f.delegate->opened[0];
    ASSERT_TRUE(first.action.request.url);
    EXPECT_EQ(first.action.request.url->absoluteString(), f.server.url("/first"));
    // The new window has no frame yet, so there is a source frame but no target.
    EXPECT_FALSE(first.action.targetFrame);
    EXPECT_TRUE(first.action.sourceFrame.isMainFrame);
    const auto& given = first.features;
    EXPECT_EQ(given.x, c.expected.x);
    EXPECT_EQ(given.y, c.expected.y);
    EXPECT_EQ(given.width, c.expected.width);
    EXPECT_EQ(given.height, c.expected.height);
    EXPECT_EQ(given.allowsResizing, c.expected.allowsResizing);
    EXPECT_EQ(given.menuBarVisibility, c.expected.menuBarVisibility);
    EXPECT_EQ(given.statusBarVisibility, c.expected.statusBarVisibility);
    EXPECT_EQ(given.toolbarsVisibility, std::nullopt);
    ASSERT_NE(first.configuration, nullptr);
    // The delegate is handed a configuration object of its own, not the opener's.
    EXPECT_NE(first.configuration, f.view->configuration());
  }

  // A view made with the configuration given loads the request.
  std::shared_ptr<WebView> made;
  // Uses the configuration it is given, as a view must to be accepted, and keeps a reference in
  // `made` so that the test can inspect the view.
  f.delegate->make = [&](const std::shared_ptr<WebViewConfiguration>& configuration) {
    made = f.engine.makeWebView(CGRect(0, 0, 200, 200), configuration, {});
    return made;
  };
  f.run("window.open('/second')");
  // "other" is the title of the server's 404 page, so seeing it means that the new view sent the
  // request and parsed the reply.
  ASSERT_TRUE(turnUntil([&] { return made && made->title() == std::optional<std::string>("other"); }, webLimit));
  EXPECT_EQ(made->url()->absoluteString(), f.server.url("/second"));
  // Related to the opener: the same web process.
  auto* madeView = dynamic_cast<webkitgtk::GtkWebView*>(made.get());
  ASSERT_NE(madeView, nullptr);
  // An identifier of 0 is waited out first, so that the comparison is made with a real process.
  ASSERT_TRUE(turnUntil([&] { return madeView->webContentProcessIdentifier() != 0; }, webLimit));
  EXPECT_EQ(madeView->webContentProcessIdentifier(), f.view->webContentProcessIdentifier());

  // The page's handle of the window is the view made: the opener writes
  // into it, and the window knows its opener.
  made.reset();
  // The script keeps the handle in `window.opened` and sets the title through it. `made` was reset
  // just before, so the wait can only be met by the view made for this call.
  f.run("window.opened = window.open(''); window.opened.document.title = 'written'");
  ASSERT_TRUE(turnUntil([&] { return made && made->title() == std::optional<std::string>("written"); }, webLimit));
  std::optional<std::string> hasOpener;
  made->evaluateJavaScript("String(window.opener !== null)", [&](CFTypeRef value, std::optional<Error>) {
    auto text = cfCast<CFString>(value);
    // Anything but a string becomes "?", which ends the wait and fails the comparison instead of
    // running into the time limit.
    hasOpener = text ? text->string() : "?";
  });
  ASSERT_TRUE(turnUntil([&] { return hasOpener.has_value(); }, webLimit));
  EXPECT_EQ(*hasOpener, "true");

  // A view of another configuration is refused; a page opening windows in a
  // loop asks once per window.
  f.delegate->make = [&](const std::shared_ptr<WebViewConfiguration>&) {
    // Ignores the configuration passed in and builds the view from a fresh one, which is the case
    // to be refused.
    return f.engine.makeWebView(CGRect(0, 0, 200, 200), f.engine.makeWebViewConfiguration(), {});
  };
  f.delegate->opened.clear();
  f.run("for (let i = 0; i < 20; ++i) window.open('/loop' + i)");
  // Refused views must not stop the page's loop: i runs from 0 to 19, giving 20 requests with
  // "/loop19" last.
  ASSERT_TRUE(turnUntil([&] { return f.delegate->opened.size() == 20; }, webLimit));
  EXPECT_EQ(f.delegate->opened.back().action.request.url->absoluteString(), f.server.url("/loop19"));

  // The page closing its window tells the delegate, which decides.
  f.run("window.close()");
  EXPECT_TRUE(turnUntil([&] { return f.delegate->closed == 1; }, webLimit));
}

TEST(GtkWebViewUIRequests, ScriptDialogsWaitForTheDelegatesLaterAnswer) {
  PageFixture f("<title>ready</title>");
  // Alert: the page's script waits until the test answers.
  f.run("setTimeout(() => { alert('hello'); document.title = 'after alert'; })");
  // The handler being stored is the sign that the dialog is open.
  ASSERT_TRUE(turnUntil([&] { return static_cast<bool>(f.delegate->alert); }, webLimit));
  EXPECT_EQ(f.delegate->messages.back(), "hello");
  ASSERT_TRUE(f.delegate->frame);
  EXPECT_TRUE(f.delegate->frame->isMainFrame);
  EXPECT_NE(f.delegate->frame->frameID, 0u);  // the page's own frame, as its messages name it
  EXPECT_EQ(f.delegate->frame->url, f.server.url("/page"));
  // The page is blocked: a script sent now does not run before the answer.
  f.run("document.title = 'ran'");
  // Here the wait is meant to run out: the title has to stay "ready" for the whole time. The limit
  // is short because a passing run always spends it in full.
  EXPECT_FALSE(turnUntil([&] { return f.view->title() != std::optional<std::string>("ready"); },
                         std::chrono::milliseconds(300)));
  f.delegate->alert();
  // A handler takes one answer. It is still stored after the first call, and calling it again
  // throws.
  EXPECT_THROW(f.delegate->alert(), WebKitError);
  // The blocked script sets "after alert" and the one sent meanwhile then sets "ran", so this
  // title shows that both got their turn.
  EXPECT_TRUE(f.titled("ran"));

  // Confirm and prompt give the delegate's answers to the page.
  struct Case {
    const char* script;
    // Plays the user: called once the dialog is open, it answers through the delegate's stored
    // handler or drops it.
    std::function<void(KeepingDelegate&)> answer;
    const char* title;
  };
  const Case cases[] = {
      {"document.title = 'c:' + confirm('sure?')", [](KeepingDelegate& d) { d.confirm(true); }, "c:true"},
      {"document.title = 'c:' + confirm('sure?')", [](KeepingDelegate& d) { d.confirm(false); }, "c:false"},
      {"document.title = 'p:' + prompt('name?', 'anon')",
       [](KeepingDelegate& d) {
         // The second argument of the page's `prompt` call arrives as the suggested text.
         EXPECT_EQ(d.defaultText, std::optional<std::string>("anon"));
         d.prompt("typed");
       },
       "p:typed"},
      {"document.title = 'p:' + prompt('name?', 'anon')", [](KeepingDelegate& d) { d.prompt(std::nullopt); },
       "p:null"},
      // A handler dropped unanswered: as without a delegate.
      {"document.title = 'c:' + confirm('sure?')", [](KeepingDelegate& d) { d.confirm = nullptr; }, "c:false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // Both are cleared because the wait below accepts either one, and a handler left from the
    // previous case would end it at once.
    f.delegate->confirm = nullptr;
    f.delegate->prompt = nullptr;
    // Run from a timer, so the dialog opens after the evaluated script has ended and not in the
    // middle of it.
    f.run(std::string("setTimeout(() => { ") + c.script + " })");
    ASSERT_TRUE(turnUntil([&] { return f.delegate->confirm || f.delegate->prompt; }, webLimit));
    c.answer(*f.delegate);
    // Neighbouring cases expect different titles, so one left by the case before cannot pass for
    // this one's result.
    EXPECT_TRUE(f.titled(c.title));
  }

  // A page asking in a loop asks once per dialog, each after the last answer.
  f.delegate->messages.clear();
  f.run("setTimeout(() => { for (let i = 0; i < 5; ++i) alert('n' + i); document.title = 'looped' })");
  for (int i = 0; i < 5; ++i) {
    // Cleared before each wait, as the handler answered in the previous round is still stored and
    // would be taken for the next dialog.
    f.delegate->alert = nullptr;
    ASSERT_TRUE(turnUntil([&] { return static_cast<bool>(f.delegate->alert); }, webLimit)) << i;
    f.delegate->alert();
  }
  EXPECT_TRUE(f.titled("looped"));
  // The exact list shows the order and also that no dialog was asked for twice.
  EXPECT_EQ(f.delegate->messages, (std::vector<std::string>{"n0", "n1", "n2", "n3", "n4"}));

  // A view gone with its dialog open: the dialog is answered, nothing crashes.
  f.run("setTimeout(() => { alert('last') })");
  f.delegate->alert = nullptr;
  ASSERT_TRUE(turnUntil([&] { return static_cast<bool>(f.delegate->alert); }, webLimit));
  // Drops the fixture's reference while the alert is unanswered. The delegate belongs to the
  // fixture and still holds the handler, so the call below comes after that. It is this handler's
  // first answer and is not expected to throw.
  f.view.reset();
  f.delegate->alert();
}

TEST(GtkWebViewUIRequests, AFileChooserIsAnsweredByTheDelegateWithFilesThePageSees) {
  // On each change the page writes the name and size of every chosen file into its title, which is
  // how the test sees what the page was given.
  PageFixture f(
      "<title>ready</title><input type=file id=pick multiple "
      "onchange=\"document.title = [...this.files].map(f => f.name + ':' + f.size).join(',')\">");
  // The process id in the name keeps test processes running side by side out of each other's
  // folder.
  const auto folder = std::filesystem::path(g_get_user_data_dir()) / ("tovel-chooser-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // page asks for it. It is 12 characters long, hence "notes.txt:12" below.
  std::ofstream(folder / "notes.txt") << "twelve bytes";

  f.run("document.getElementById('pick').click()");
  ASSERT_TRUE(turnUntil([&] { return static_cast<bool>(f.delegate->files); }, webLimit));
  ASSERT_TRUE(f.delegate->panel);
  // Follows from the input's `multiple` attribute; the input does not ask for directories, so the
  // next check expects false.
  EXPECT_TRUE(f.delegate->panel->allowsMultipleSelection);
  EXPECT_FALSE(f.delegate->panel->allowsDirectories);
  EXPECT_TRUE(f.delegate->frame->isMainFrame);
  f.delegate->files(std::vector<URL>{URL::fileURLWithPath((folder / "notes.txt").string())});
  EXPECT_TRUE(f.titled("notes.txt:12")) << f.view->title().value_or("(none)");

  // Cancelled: the input keeps what it had.
  f.delegate->files = nullptr;
  f.run("document.getElementById('pick').click()");
  ASSERT_TRUE(turnUntil([&] { return static_cast<bool>(f.delegate->files); }, webLimit));
  // `nullopt` is the cancel answer. As with the alert, a second answer to the same chooser throws.
  f.delegate->files(std::nullopt);
  EXPECT_THROW(f.delegate->files(std::nullopt), WebKitError);
  f.run("document.title = 'kept ' + document.getElementById('pick').files.length");
  // The one file from the first round is still selected; a cancel that cleared the input would
  // give "kept 0".
  EXPECT_TRUE(f.titled("kept 1"));
  std::filesystem::remove_all(folder);
}

TEST(GtkWebViewUIRequests, CameraAndMicrophoneAreTheDelegatesToGrantAndEveryOtherAnswerDenies) {
  struct Case {
    // JavaScript text placed as it is into the `getUserMedia` call.
    const char* constraints;
    MediaCaptureType type;
    PermissionDecision answer;
    // Either "granted" or the name of the error with which the page's promise is rejected.
    const char* title;
  };
  const Case cases[] = {
      {"{video: true}", MediaCaptureType::camera, PermissionDecision::grant, "granted"},
      {"{audio: true}", MediaCaptureType::microphone, PermissionDecision::deny, "NotAllowedError"},
      // The prompt is not shown here: denied.
      {"{audio: true, video: true}", MediaCaptureType::cameraAndMicrophone, PermissionDecision::prompt,
       "NotAllowedError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.constraints);
    // A new page for every case: its title starts at "ready" and its delegate holds no handler, so
    // nothing carries over from the last answer.
    PageFixture f("<title>ready</title>");
    auto* settings = webkit_web_view_get_settings(f.view->webKitView());
    // `getUserMedia` needs media streams enabled, and the mock devices let the test run on a
    // machine without a camera or microphone.
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    // WebKit holds a hidden page's capture requests back: the page is shown.
    std::unique_ptr<GtkWidget, void (*)(GtkWidget*)> window(gtk_window_new(GTK_WINDOW_TOPLEVEL), [](GtkWidget* shown) {
      // Destroying a GTK window destroys its children too, so the view's widget is taken out
      // first; the fixture still owns the view. The window is declared after the fixture and
      // therefore goes before it, while the widget still exists.
      gtk_container_remove(GTK_CONTAINER(shown), gtk_bin_get_child(GTK_BIN(shown)));
      gtk_widget_destroy(shown);
    });
    gtk_container_add(GTK_CONTAINER(window.get()), GTK_WIDGET(f.view->webKitView()));
    gtk_widget_show_all(window.get());
    // Both outcomes of the promise end in the title: "granted" when it resolves, the error's name
    // when it is rejected.
    f.run(std::string("navigator.mediaDevices.getUserMedia(") + c.constraints +
          ").then(() => document.title = 'granted', e => document.title = e.name)");
    ASSERT_TRUE(turnUntil([&] { return static_cast<bool>(f.delegate->permit); }, webLimit))
        << f.view->title().value_or("(none)");
    // The type reflects both constraints together: audio and video in one call arrive as a single
    // request for camera and microphone.
    EXPECT_EQ(f.delegate->capture, c.type);
    EXPECT_EQ(f.delegate->captureOrigin->host, "127.0.0.1");
    EXPECT_TRUE(f.delegate->frame->isMainFrame);
    f.delegate->permit(c.answer);
    // Only `grant` leads to "granted". Answering `prompt` gives the page the same NotAllowedError
    // as `deny`.
    EXPECT_TRUE(f.titled(c.title)) << f.view->title().value_or("(none)");
  }
}

}  // namespace TOVEL_UNITY_ID

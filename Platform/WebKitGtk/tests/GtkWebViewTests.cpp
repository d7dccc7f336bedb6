// A WebKitGTK web view's loads as its navigation delegate sees them, its
// observable page properties and its script evaluation, in a real web
// process under the private X server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Http/URLSession.hpp"
#include "TovelTesting/GtkTesting.hpp"
#include "TovelTesting/LoopbackServer.hpp"
#include "Gtk/GtkWindows.hpp"
#include "Platform/Windowing/Window.hpp"
#include "WebKitGtk/GtkWebView.hpp"
#include "WebKitGtk/WebKitGtkEngine.hpp"

namespace TOVEL_UNITY_ID {

using namespace platform;
using platform::testing::LoopbackServer;
using platform::testing::turnUntil;

// Runs a WebKitGTK view against pages served from a loopback server or passed in as data, and
// checks what the delegate recorded, what the view's properties say and what its scripts answer.
// ViewFixture joins an engine, a view and a RecordingDelegate. A test starts a load, turns the
// main loop until the delegate's last step is an end, and then compares the recorded steps and
// handles. The step list carries over from one load to the next, so it has to be cleared before a
// further load is waited for. The process tests also end the web process and follow the view
// through its recovery.
constexpr auto webLimit = std::chrono::seconds(60);

/// Every step the delegate is told, with the handle it came with.
struct RecordingDelegate final : NavigationDelegate {
  // The handle is held as a shared pointer, so a test can still compare it by identity with what
  // loadRequest, reload or a history step returned after the load has ended.
  struct Step {
    std::string name;
    std::shared_ptr<Navigation> navigation;
    std::optional<Error> error;
  };
  std::vector<Step> steps;
  int terminations = 0;

  void didStartProvisionalNavigation(WebView&, const std::shared_ptr<Navigation>& n) override {
    steps.push_back({"start", n, {}});
  }
  void didReceiveServerRedirectForProvisionalNavigation(WebView&, const std::shared_ptr<Navigation>& n) override {
    steps.push_back({"redirect", n, {}});
  }
  void didCommitNavigation(WebView&, const std::shared_ptr<Navigation>& n) override {
    steps.push_back({"commit", n, {}});
  }
  void didFinishNavigation(WebView&, const std::shared_ptr<Navigation>& n) override {
    steps.push_back({"finish", n, {}});
  }
  void didFailProvisionalNavigation(WebView&, const std::shared_ptr<Navigation>& n, const Error& e) override {
    steps.push_back({"fail-provisional", n, e});
  }
  void didFailNavigation(WebView&, const std::shared_ptr<Navigation>& n, const Error& e) override {
    steps.push_back({"fail", n, e});
  }
  // What the view tells the delegate of each ended process: its URL and the
  // process's identifier; and the reload the delegate started, when asked to.
  std::vector<std::pair<std::optional<URL>, std::int64_t>> endedProcesses;
  // Has to be set before the process ends, since the termination callback reads it to decide
  // whether to reload.
  bool reloadsWhenTerminated = false;
  std::shared_ptr<Navigation> reload;
  void webContentProcessDidTerminate(WebView& view) override {
    ++terminations;
    // Read by key inside the callback, before any reload starts, so the recorded number is the one
    // the view gives at the moment it reports the ended process. A value that is not a number is
    // recorded as -1, which keeps it apart from the 0 of a view without a process.
    const auto identifier = cfCast<CFNumber>(view.valueForKey("_webProcessIdentifier"));
    endedProcesses.emplace_back(view.url(), identifier ? identifier->longLongValue() : -1);
    // The handle is kept so that a test can match it against the steps that follow. The URL and
    // identifier above are stored first, because the reload may change both.
    if (reloadsWhenTerminated) reload = view.reload();
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& step : steps) out.push_back(step.name);
    return out;
  }
  // Looks at the last step alone. The prefix test takes both "fail" and "fail-provisional". An
  // empty list is not an end, so clearing the steps makes the next wait hold out for a new load,
  // while leaving an old "finish" in place would satisfy it at once.
  bool ended() const {
    return !steps.empty() && (steps.back().name == "finish" || steps.back().name.rfind("fail", 0) == 0);
  }
};

struct ViewFixture {
  // The delegate's member initializer has already run when this body starts, so the view is given
  // a live delegate before any load can begin.
  ViewFixture() : engine(TOVEL_WEB_EXTENSIONS_DIR) {
    view = std::dynamic_pointer_cast<webkitgtk::GtkWebView>(
        engine.makeWebView(CGRect(0, 0, 400, 300), engine.makeWebViewConfiguration(), {}));
    view->setNavigationDelegate(delegate);
  }
  // Members are destroyed in reverse order: the fixture lets go of the view first, then of the
  // delegate, and the engine goes last.
  webkitgtk::WebKitGtkRuntime engine;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  std::shared_ptr<webkitgtk::GtkWebView> view;

  /// The script's answer, or its error.
  std::pair<CFTypeRef, std::optional<Error>> evaluate(const std::string& script) {
    bool done = false;
    std::pair<CFTypeRef, std::optional<Error>> answer;
    // Turns the asynchronous answer into a plain return value: the callback stores the result and
    // then sets the flag that ends the wait. A wait that runs out records a failure with the
    // script's text and still returns, with an empty result and no error.
    view->evaluateJavaScript(script, [&](CFTypeRef result, std::optional<Error> error) {
      answer = {result, error};
      done = true;
    });
    EXPECT_TRUE(turnUntil([&] { return done; }, webLimit)) << script;
    return answer;
  }
};

TEST(GtkWebViewLoads, AServerRedirectGoesThroughTheDelegateWithTheLoadsOwnHandle) {
  LoopbackServer server([](LoopbackServer& s, int connection, const std::string& request) {
    // Just "/start" redirects. Other paths get the page, which lets the later load of "/again"
    // finish as well.
    if (request.rfind("GET /start", 0) == 0) {
      LoopbackServer::send(connection, LoopbackServer::response(302, "", "Location: " + s.url("/final") + "\r\n"));
    } else {
      LoopbackServer::send(connection, LoopbackServer::response(
                                           200, "<title>Arrived</title><p>here", "Content-Type: text/html\r\n"));
    }
  });
  ViewFixture f;
  std::vector<std::string> urls;
  // The observer reads the URL back from the view instead of from the change, so the list shows
  // what a caller would see at the moment of the notification.
  auto observation = f.view->observe("URL", NSKeyValueObservingOptionNew, [&](KeyValueObject&, const KeyValueChange&) {
    urls.push_back(f.view->url() ? f.view->url()->absoluteString() : "");
  });

  auto navigation = f.view->loadRequest(URLRequest(*URL::fromString(server.url("/start"))));
  ASSERT_NE(navigation, nullptr);
  ASSERT_TRUE(turnUntil([&] { return f.delegate->ended(); }, webLimit));

  // The redirect adds a step between start and commit, not a second start: both requests belong to
  // one navigation, and the loop below expects its one handle on all four steps.
  EXPECT_EQ(f.delegate->names(), (std::vector<std::string>{"start", "redirect", "commit", "finish"}));
  for (const auto& step : f.delegate->steps) EXPECT_EQ(step.navigation, navigation) << step.name;
  ASSERT_TRUE(f.view->url());
  EXPECT_EQ(f.view->url()->absoluteString(), server.url("/final"));
  EXPECT_EQ(urls.back(), server.url("/final"));
  // The title is waited for on its own because it need not have reached the view by the time of
  // the finish step.
  ASSERT_TRUE(turnUntil([&] { return f.view->title() == std::optional<std::string>("Arrived"); }, webLimit));
  EXPECT_FALSE(f.view->isLoading());

  // A load the page starts itself comes with a handle of its own.
  f.delegate->steps.clear();
  // The final 0 gives the script a plain number as its value. That answer says nothing about the
  // navigation it set off, so the load is waited for separately below.
  f.evaluate("location.href = '" + server.url("/again") + "'; 0");
  ASSERT_TRUE(turnUntil([&] { return f.delegate->ended(); }, webLimit));
  ASSERT_EQ(f.delegate->steps.front().name, "start");
  EXPECT_NE(f.delegate->steps.front().navigation, nullptr);
  EXPECT_NE(f.delegate->steps.front().navigation, navigation);
  EXPECT_EQ(f.delegate->steps.back().name, "finish");
}

TEST(GtkWebViewLoads, TheSessionHistoryIsWebKitsAndStepsLoadItsItems) {
  LoopbackServer server([](LoopbackServer&, int connection, const std::string& request) {
    // Takes the path out of the request line. For "GET /a HTTP/1.1" the search from index 4 finds
    // the space at 6, and 6 - 4 leaves the two characters "/a".
    const std::string path = request.substr(4, request.find(' ', 4) - 4);
    LoopbackServer::send(connection, LoopbackServer::response(200, "<title>Page " + path + "</title>",
                                                              "Content-Type: text/html\r\n"));
  });
  ViewFixture f;
  // Fetched once, before anything is loaded, and used for the rest of the test: the same object
  // has to follow the view's history as it grows.
  const auto history = f.view->backForwardList();
  EXPECT_EQ(history->currentItem(), nullptr);
  EXPECT_FALSE(f.view->canGoBack());
  // Clears the steps first, or the previous load's finish would end the wait immediately. The
  // assertion inside returns from this lambda alone, so after a failed load the test itself
  // carries on.
  const auto load = [&](const std::string& path) {
    f.delegate->steps.clear();
    f.view->loadRequest(URLRequest(*URL::fromString(server.url(path))));
    ASSERT_TRUE(turnUntil([&] { return f.delegate->ended(); }, webLimit)) << path;
  };
  load("/a");
  load("/b");
  load("/c");
  ASSERT_TRUE(turnUntil([&] { return history->currentItem()->title() == std::optional<std::string>("Page /c"); },
                        webLimit));
  // With "/a", "/b" and "/c" loaded and "/c" current, the back list is "/a", "/b". Its last entry
  // is therefore the item at index -1, compared here as the same object and not just as an equal
  // URL.
  const auto back = history->backList();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0]->url().absoluteString(), server.url("/a"));  // oldest first
  EXPECT_EQ(back[1], history->itemAtIndex(-1));                    // one object per item
  // The smallest 64-bit value has no positive counterpart, so a lookup that negated the index
  // would overflow. It has to answer null like any other index outside the list.
  EXPECT_EQ(history->itemAtIndex(std::numeric_limits<std::int64_t>::min()), nullptr);
  EXPECT_FALSE(history->respondsToSelector("_removeAllItems"));
  EXPECT_FALSE(history->respondsToSelector("_removeItem:"));

  f.delegate->steps.clear();
  // Jumps two items in a single navigation, from "/c" to "/a". Nothing is left behind it, two
  // items lie ahead, and the forward item is the nearer of them, "/b".
  auto navigation = f.view->goToBackForwardListItem(back[0]);
  ASSERT_NE(navigation, nullptr);
  ASSERT_TRUE(turnUntil([&] { return f.delegate->ended(); }, webLimit));
  EXPECT_EQ(f.delegate->steps.back().name, "finish");
  EXPECT_EQ(f.delegate->steps.back().navigation, navigation);
  EXPECT_EQ(f.view->url()->absoluteString(), server.url("/a"));
  EXPECT_FALSE(f.view->canGoBack());
  EXPECT_EQ(history->forwardList().size(), 2u);
  EXPECT_EQ(history->forwardItem()->url().absoluteString(), server.url("/b"));

  // An item of another view's list starts nothing here.
  ViewFixture other;
  other.view->loadRequest(URLRequest(*URL::fromString(server.url("/x"))));
  ASSERT_TRUE(turnUntil([&] { return other.delegate->ended(); }, webLimit));
  // The item is current in its own list, so the null handle comes from asking the wrong view and
  // not from a stale item.
  EXPECT_EQ(f.view->goToBackForwardListItem(other.view->backForwardList()->currentItem()), nullptr);
}

TEST(GtkWebViewLoads, FailuresComeAsTheErrorsCallersBranchOn) {
  // A port nobody listens on: the connection is refused.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  // The port stays zero from the initializer, which makes bind pick a free one. As listen is not
  // called and the socket is closed again, a connection to that port finds no listener.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // Reads back the port the system chose. It is in network byte order, hence the ntohs where the
  // URL is built.
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);
  const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

  ViewFixture f;
  auto navigation = f.view->loadRequest(URLRequest(*URL::fromString(refused)));
  ASSERT_TRUE(turnUntil([&] { return f.delegate->ended(); }, webLimit));
  // Refers into the step list, so it must not be used after the list is cleared further down.
  const auto& failed = f.delegate->steps.back();
  // The connection fails before any content arrives, so the load ends in its provisional phase,
  // without a commit.
  EXPECT_EQ(failed.name, "fail-provisional");
  EXPECT_EQ(failed.navigation, navigation);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->domain(), NSURLErrorDomain);
  EXPECT_EQ(failed.error->code(), static_cast<std::int64_t>(URLErrorCode::cannotConnectToHost));
  // The failing URL is compared as text, and the address was built with its trailing slash so that
  // the two match exactly.
  EXPECT_EQ(failed.error->userInfo().string(NSURLErrorFailingURLStringErrorKey), refused);

  // A load stopped before its answer ends as cancelled (-999).
  LoopbackServer silent([](LoopbackServer& s, int, const std::string&) { s.pause(std::chrono::seconds(120)); });
  f.delegate->steps.clear();
  auto stopped = f.view->loadRequest(URLRequest(*URL::fromString(silent.url("/never"))));
  // Waits for the first step, the start, so that the stop hits a load under way. The server holds
  // back its answer, which keeps the load provisional until then.
  ASSERT_TRUE(turnUntil([&] { return !f.delegate->steps.empty(); }, webLimit));
  f.view->stopLoading();
  ASSERT_TRUE(turnUntil([&] { return f.delegate->ended(); }, webLimit));
  EXPECT_EQ(f.delegate->names(), (std::vector<std::string>{"start", "fail-provisional"}));
  EXPECT_EQ(f.delegate->steps.back().navigation, stopped);
  EXPECT_EQ(f.delegate->steps.back().error->code(), static_cast<std::int64_t>(URLErrorCode::cancelled));
}

TEST(GtkWebViewScripts, EvaluationAnswersValuesAndErrors) {
  ViewFixture f;
  f.view->loadData(Data::fromString("<title>T</title>"), "text/html", "utf-8", *URL::fromString("about:blank"));
  ASSERT_TRUE(turnUntil([&] { return f.delegate->ended(); }, webLimit));

  // The script's whole length counts: a NUL inside does not cut it.
  const std::string withNul("'a\0b'.length", 12);
  // The length 12 is passed explicitly because a plain literal would end at the NUL: five
  // characters for the quoted text and seven for ".length". The answer 3 counts a, the NUL and b.
  auto [length, lengthError] = f.evaluate(withNul);
  ASSERT_FALSE(lengthError) << lengthError->localizedDescription();
  ASSERT_TRUE(cfCast<CFNumber>(length));
  EXPECT_EQ(cfCast<CFNumber>(length)->longLongValue(), 3);

  // The parentheses make this an object literal; bare braces would open a block. The list must
  // come back with three entries, so the null keeps its place instead of being dropped.
  auto [object, objectError] = f.evaluate("({name: 'x', list: [1, true, null]})");
  ASSERT_FALSE(objectError);
  auto dictionary = cfCast<CFDictionary>(object);
  ASSERT_TRUE(dictionary);
  EXPECT_EQ(cfCast<CFString>(dictionary->get("name"))->string(), "x");
  EXPECT_EQ(cfCast<CFArray>(dictionary->get("list"))->count(), 3u);

  // A user script of the page's own world (no name) runs in the page.
  f.view->configuration()->userContentController()->addUserScript(
      UserScript{"window.fromUserScript = 'seen';", UserScriptInjectionTime::atDocumentStart, true,
                 ContentWorld::page()});
  f.delegate->steps.clear();
  // The script was added after the first load and is injected at document start, so it takes
  // another load for it to run.
  f.view->loadData(Data::fromString("<title>T</title>"), "text/html", "utf-8", *URL::fromString("about:blank"));
  ASSERT_TRUE(turnUntil([&] { return f.delegate->ended(); }, webLimit));
  auto [seen, seenError] = f.evaluate("window.fromUserScript");
  ASSERT_FALSE(seenError);
  EXPECT_EQ(cfCast<CFString>(seen)->string(), "seen");

  // An undefined value is a success with an empty result. Callers therefore have to look at the
  // error, not at the missing result, to tell whether a script failed.
  auto [nothing, nothingError] = f.evaluate("undefined");
  EXPECT_FALSE(nothingError);
  EXPECT_FALSE(nothing);

  auto [thrown, thrownError] = f.evaluate("throw new Error('boom')");
  ASSERT_TRUE(thrownError);
  EXPECT_EQ(thrownError->domain(), WKErrorDomain);
  EXPECT_EQ(thrownError->code(), static_cast<std::int64_t>(WKErrorCode::javaScriptExceptionOccurred));
}

TEST(GtkWebViewWindow, AWindowShowsThePageOfItsWebView) {
  ViewFixture f;
  auto window = std::make_shared<platform::Window>(CGRect(100, 100, 200, 150), WindowStyleMask::borderless);
  auto content = std::make_shared<View>(CGRect(0, 0, 200, 150));
  window->setContentView(content);
  // The fixture makes the view 400 by 300; it is cut down to the content's size so that the page's
  // edges meet those of the window.
  f.view->setFrame(CGRect(0, 0, 200, 150));
  content->addSubview(f.view);
  window->orderFront();
  f.view->loadData(Data::fromString("<body style='margin:0;background:#00f'>"), "text/html", "utf-8",
                   *URL::fromString("about:blank"));
  std::optional<platform::testing::XWindowCapture> capture;
  EXPECT_TRUE(turnUntil(
      [&] {
        // Captured anew on each try, since painting comes some time after the load. Pixel (199,
        // 149) is the last one of a 200 by 150 window, so blue there and in the middle shows that
        // the page reaches the far corner.
        capture = platform::testing::captureXWindow(platform::gtk::xWindowFor(*window));
        return capture && capture->width == 200 && capture->at(100, 75) == 0x0000ff && capture->at(199, 149) == 0x0000ff;
      },
      webLimit))
      << (capture ? capture->at(100, 75) : 0u);
  window->close();
}

TEST(GtkWebViewScripts, WithoutDelegatesThePagesRequestsAreAnsweredAndNothingOfWebKitsOwnShows) {
  ViewFixture f;
  f.view->loadData(Data::fromString("<title>Asks</title>"), "text/html", "utf-8", *URL::fromString("about:blank"));
  ASSERT_TRUE(turnUntil([&] { return f.delegate->ended(); }, webLimit));

  // Dialogs are dismissed at once (an alert does not block) and no window
  // opens.
  auto [answers, error] = f.evaluate(
      "alert('hi'); [confirm('sure?'), prompt('name?', 'x'), window.open('about:blank') === null].join(',')");
  ASSERT_FALSE(error) << error->localizedDescription();
  // A dismissed confirm gives false, a dismissed prompt gives null, which join writes as empty
  // text, and the refused window makes the comparison true: "false,,true".
  EXPECT_EQ(cfCast<CFString>(answers)->string(), "false,,true");
}

TEST(GtkWebViewProcess, AKilledWebProcessIsToldAndAReloadBringsThePageBack) {
  ViewFixture f;
  f.view->loadData(Data::fromString("<title>Before</title>"), "text/html", "utf-8", *URL::fromString("about:blank"));
  ASSERT_TRUE(turnUntil([&] { return f.delegate->ended(); }, webLimit));
  ASSERT_TRUE(f.view->respondsToSelector("_killWebContentProcessAndResetState"));

  // A page was loaded first, so there is a process to end. The selector is asked for before it is
  // performed, as a caller would do.
  f.view->perform("_killWebContentProcessAndResetState");
  ASSERT_TRUE(turnUntil([&] { return f.delegate->terminations == 1; }, webLimit));

  // A script sent while it is down fails; it does not hang.
  auto [value, error] = f.evaluate("1 + 1");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), static_cast<std::int64_t>(WKErrorCode::webContentProcessTerminated));
  // Zero means that the view has no process at present.
  EXPECT_EQ(f.view->webContentProcessIdentifier(), 0);

  f.delegate->steps.clear();
  // Nothing restarts the process explicitly: the next load is enough, and the script that failed
  // above then gives its sum.
  f.view->loadData(Data::fromString("<title>After</title>"), "text/html", "utf-8", *URL::fromString("about:blank"));
  ASSERT_TRUE(turnUntil([&] { return f.delegate->ended(); }, webLimit));
  EXPECT_EQ(f.delegate->steps.back().name, "finish");
  auto [sum, sumError] = f.evaluate("1 + 1");
  ASSERT_FALSE(sumError);
  EXPECT_EQ(cfCast<CFNumber>(sum)->longLongValue(), 2);

  // The public way ends it too; the private ones are not offered.
  EXPECT_FALSE(f.view->respondsToSelector("_terminateWebContentProcess"));
  EXPECT_FALSE(f.view->respondsToSelector("_killWebContentProcess"));
  ASSERT_TRUE(f.view->respondsToSelector("terminateWebContentProcess"));
  f.view->perform("terminateWebContentProcess");
  // The counter runs on from the first ending, so 2 stands for exactly one more report.
  EXPECT_TRUE(turnUntil([&] { return f.delegate->terminations == 2; }, webLimit));
}

TEST(GtkWebViewProcess, AProcessKilledFromOutsideLeavesItsPageAndIdentifierToTheDelegateWhoseReloadBringsItBack) {
  // Atomic because the server's handler raises it while the test reads it between turns of the
  // main loop.
  std::atomic<int> loads = 0;
  LoopbackServer server([&](LoopbackServer&, int connection, const std::string& request) {
    // Counts requests for the page alone, so a request for another path cannot pass for the
    // reload. The answer's no-store header makes the reload ask the server again instead of
    // reusing a stored copy.
    if (LoopbackServer::requestPath(request) == "/page") ++loads;
    LoopbackServer::send(connection,
                         LoopbackServer::response(200, "<title>Page</title><p>here",
                                                  "Content-Type: text/html\r\nCache-Control: no-store\r\n"));
  });
  ViewFixture f;
  f.delegate->reloadsWhenTerminated = true;
  const std::string page = server.url("/page");
  f.view->loadRequest(URLRequest(*URL::fromString(page)));
  // The identifier is waited for along with the end of the load, as it may become known later than
  // the finish step.
  ASSERT_TRUE(turnUntil([&] { return f.delegate->ended() && f.view->webContentProcessIdentifier() != 0; }, webLimit));
  ASSERT_EQ(f.delegate->steps.back().name, "finish");
  const std::int32_t process = f.view->webContentProcessIdentifier();

  // As a crash would end it.
  f.delegate->steps.clear();
  // SIGKILL cannot be caught, so the process gets no chance to say goodbye and the view has to
  // notice the loss itself.
  ASSERT_EQ(::kill(process, SIGKILL), 0);
  // Waits for the second request as well as for an end, since a failure step alone would satisfy
  // the latter. In the message, -2 means that no ended process was recorded and -1 that its
  // identifier was not a number.
  ASSERT_TRUE(turnUntil([&] { return loads == 2 && f.delegate->ended(); }, webLimit))
      << "loads " << loads << " terminations " << f.delegate->terminations << " steps "
      << ::testing::PrintToString(f.delegate->names()) << " reload " << (f.delegate->reload != nullptr) << " url "
      << (f.view->url() ? f.view->url()->absoluteString() : "-") << " ended "
      << (f.delegate->endedProcesses.empty() ? -2 : f.delegate->endedProcesses[0].second);
  EXPECT_EQ(f.delegate->steps.back().name, "finish");
  ASSERT_EQ(f.delegate->endedProcesses.size(), 1u);
  ASSERT_TRUE(f.delegate->endedProcesses[0].first);
  EXPECT_EQ(f.delegate->endedProcesses[0].first->absoluteString(), page);
  // During the callback the view still gives the dead process's identifier and the page's URL,
  // which is what lets a delegate tell which process and page it lost.
  EXPECT_EQ(f.delegate->endedProcesses[0].second, process);
  ASSERT_NE(f.delegate->reload, nullptr);
  // The steps were cleared before the kill, so the first one recorded since then belongs to the
  // reload the delegate started in its callback.
  EXPECT_EQ(f.delegate->steps.front().navigation, f.delegate->reload);
  ASSERT_TRUE(f.view->url());
  EXPECT_EQ(f.view->url()->absoluteString(), page);
  // The new process tells its own identifier.
  EXPECT_TRUE(turnUntil([&] { return f.view->webContentProcessIdentifier() != 0; }, webLimit));
  EXPECT_NE(f.view->webContentProcessIdentifier(), process);
}

}  // namespace TOVEL_UNITY_ID

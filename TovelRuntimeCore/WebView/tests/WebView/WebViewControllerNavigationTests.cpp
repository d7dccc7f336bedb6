/*
 * Covers a web view controller's navigations: what it tells and asks the backend, which links it
 * hands to the default browser, and when it publishes readiness or failure. A test starts a
 * navigation through the controller or the page driver, waits for the result, and compares the
 * backend's messages with lines built by the helpers below. Received messages pile up over a test,
 * so a check waits for a total and looks at the part beyond what was already checked. A plain load
 * gives seven events and a question adds one more; a change to that sequence shifts the totals
 * throughout. Custom web views talk to the backend, whereas the main one is expected to stay
 * silent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "AppModel/AppModelFixtures.hpp"
#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraLog/Log/Configuration.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/CrashReporting/RecordingClient.hpp"
#include "Platform/Http/URLSession.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "WebContentsTestSupport.hpp"
#include "WebViewTestSandbox.hpp"
#include "WindowStandIns.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
namespace json = boost::json;
using platform::NavigationType;
using platform::OSLogType;
using namespace std::chrono_literals;

// Has no trailing slash, so that paths can be appended and the same string can name the
// responder's origin.
const std::string origin = "http://localhost:5173";

/// A web view controller's page driven as the page and the network would,
/// in an app with private desktop folders and an "xdg-open" that only
/// records the URLs it is given.
class NavigationSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.setDesktopFolders(folder_.path());
    const fs::path bin = folder_.path() / "bin";
    // The script appends its first argument and a newline to the file "opened", giving one line
    // per URL handed over.
    testing::writeFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" +
                                             (folder_.path() / "opened").string() + "'\n");
    // Without the execute permission the search along PATH could not run the script.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    // The script's folder comes first, so it is found before an installed xdg-open; the rest of
    // the path stays for other programs.
    environment_.set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    bundle_.emplace(folder_.path() / "app.tovel.macos.store.sample", "app.tovel.macos.store.sample");
    root_ = bundle_->resources() / "tovel-runtime";
    // Leaves the folder empty. A test that needs a built-in page writes it before it makes the
    // main web view, which starts loading as soon as it is made.
    fs::create_directories(root_);
  }
  void TearDown() override {
    // Closed and released here, while the folder, the environment and the bundle that the
    // controllers rely on still exist.
    for (auto& controller : controllers_) controller->prepareForClose();
    controllers_.clear();
  }

  // Keeps the controller alive for the whole test and lets TearDown close it, even after an ASSERT
  // has ended the test early.
  std::shared_ptr<WebViewController> make(WebViewIdentifier id, WebViewPreferences preferences = {}) {
    auto controller = WebViewController::make(std::move(id), std::nullopt, {}, std::move(preferences), true, false);
    controllers_.push_back(controller);
    return controller;
  }
  // Gives access to the engine's own controls, such as reload and stopLoading, beside the driver;
  // the result is null for a view of another kind.
  static std::shared_ptr<platform::HeadlessWebView> headless(WebViewController& controller) {
    return std::dynamic_pointer_cast<platform::HeadlessWebView>(controller.webView());
  }

  /// Serves `origin`: "/" and "/next" pages, "/moved" redirecting to
  /// "/final", "/missing" a 404 page, "/file" an attachment. Records the
  /// cache policy of every request by path.
  void serve(platform::HeadlessPageDriver& page) {
    // The answer depends on the path alone. A path not named below, such as "/report" or "/other",
    // gets an ordinary page with status 200.
    page.setHTTPResponder(origin, [this](const platform::URLRequest& request) {
      const std::string path = request.url->path();
      // Recorded before the answer is chosen, so redirects, missing pages and attachments are
      // counted too.
      cachePolicies_[path].push_back(request.cachePolicy);
      platform::HTTPHeaderFields headers{{"Content-Type", "text/html"}};
      if (path == "/moved") return platform::HTTPAnswer{302, {{"Location", origin + "/final"}}, {}};
      if (path == "/missing") return platform::HTTPAnswer{404, headers, platform::Data::fromString("gone")};
      // The capital A checks that the disposition is recognised without regard to case.
      if (path == "/file") headers["Content-Disposition"] = "Attachment; filename=\"f.pdf\"";
      return platform::HTTPAnswer{200, headers, platform::Data::fromString("<html></html>")};
    });
  }

  // Both conditions are needed, because the URL may already be the new one while the page is still
  // loading. It cannot detect the end of a load of the URL already shown; those tests wait for a
  // flag instead.
  static bool shows(const platform::WebView& view, const std::string& url) {
    return view.url() && view.url()->absoluteString() == url && !view.isLoading();
  }
  // Used ahead of checks that something did not happen, to give queued work the chance to show
  // itself.
  static void settle() { platform::testing::drainMainActor(2); }

  /// The URLs handed to the default browser so far.
  std::string opened() const {
    // Before the first URL is handed over the file does not exist; the stream then reads nothing
    // and the result is empty.
    std::ifstream in(folder_.path() / "opened");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Comes first so that it is destroyed last, after the members that use paths inside it.
  platform::testing::TemporaryDirectory folder_;
  platform::testing::ScopedEnvironment environment_;
  pelmora::testing::LogCapture logs_;
  std::optional<testing::ScopedMainBundle> bundle_;
  fs::path root_;
  testing::ScopedDevelopmentApp developmentApp_;
  std::vector<std::shared_ptr<WebViewController>> controllers_;
  // Holds the policies of a path in the order its requests came, so the length of a list also
  // tells how often the path was fetched.
  std::map<std::string, std::vector<platform::URLRequestCachePolicy>> cachePolicies_;
};

/// `value` with the members of every object in key order.
json::value sortedJSON(const json::value& value) {
  // Arrays keep their order, since it carries meaning; just the objects inside them are sorted.
  if (value.is_array()) {
    json::array result;
    for (const auto& element : value.as_array()) result.push_back(sortedJSON(element));
    return result;
  }
  if (!value.is_object()) return value;
  // The map does the sorting, and the JSON object keeps the order in which members are put into
  // it.
  std::map<std::string, json::value> members;
  for (const auto& member : value.as_object()) members[std::string(member.key())] = sortedJSON(member.value());
  json::object result;
  for (auto& [key, member] : members) result[key] = std::move(member);
  return result;
}

/// A line "method {params}" with the params' members in key order.
std::string canonical(const std::string& line) {
  // The first space separates the method from the params; a line without one has no params and is
  // returned as it is. For instance m {"b":1,"a":2} becomes m {"a":2,"b":1}.
  const auto space = line.find(' ');
  if (space == std::string::npos) return line;
  return line.substr(0, space + 1) + json::serialize(sortedJSON(json::parse(line.substr(space + 1))));
}

/// What the backend read, one line each: the method and the params without
/// the content process's identifier.
std::vector<std::string> linesOf(const json::array& received) {
  std::vector<std::string> lines;
  for (const auto& message : received) {
    // Works on a copy, because the received messages are constant and some tests still read the
    // process identifier from them.
    json::value copy = message;
    if (auto* params = copy.as_object().if_contains("params")) {
      // The identifier differs from run to run and would spoil a comparison with fixed text.
      if (params->is_object()) params->as_object().erase("osProcessId");
    }
    lines.push_back(canonical(testing::describeReceived(copy)));
  }
  return lines;
}

std::vector<std::string> linesFrom(const json::array& received, std::size_t first) {
  // The start is cut to the number of lines, so asking past the end gives an empty list. With 15
  // messages and a start of 7 the result is messages 7 to 14, eight in all.
  auto lines = linesOf(received);
  return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(std::min(first, lines.size())),
                                  lines.end());
}

/// The navigation event of `name` for `url` with further members (JSON
/// members without braces), as `linesOf` shows it.
std::string event(const std::string& name, const std::string& url, const std::string& more = "") {
  // Fixed to the window "w1" and to the main frame. The order of the further members does not
  // matter, since the line goes through the same sorting as the received ones.
  return canonical("webContents:event:" + name + R"( {"windowId":"w1","url":")" + url + R"(","isMainFrame":true)" +
                   (more.empty() ? "" : "," + more) + "}");
}

/// The seven events of a finished load of `url`, from its start.
std::vector<std::string> loadEvents(const std::string& url, std::optional<int> requestId, int status,
                                    const std::string& statusText, bool startAnnounced = false) {
  // Empty when the load has no request id. The id appears in three of the events: the start of
  // loading and the two that report the finish.
  const std::string id = requestId ? R"("requestId":)" + std::to_string(*requestId) : "";
  const std::string response =
      R"("httpResponseCode":)" + std::to_string(status) + R"(,"httpStatusText":")" + statusText + "\"";
  std::vector<std::string> lines;
  // Left out when the backend has announced the start itself, which makes six events instead of
  // seven.
  if (!startAnnounced) lines.push_back(event("did-start-navigation", url, R"("isSameDocument":false,"frameRoutingId":0)"));
  lines.push_back(event("did-start-loading", url, id));
  lines.push_back(event("did-frame-navigate", url, response + R"(,"frameRoutingId":0)"));
  lines.push_back(event("did-navigate", url, response));
  lines.push_back(event("did-frame-finish-load", url, id.empty() ? R"("frameRoutingId":0)" : id + R"(,"frameRoutingId":0)"));
  lines.push_back(event("did-finish-load", url, id));
  lines.push_back(event("did-stop-loading", url));
  return lines;
}

std::string policyRequest(const std::string& url, bool isMainFrame = true, int frameRoutingId = 0) {
  // The main frame has the routing id 0; subframes are numbered from 1000000, as the subframe test
  // shows.
  return canonical(R"(webContents:navigation-policy {"windowId":"w1","url":")" + url + R"(","isMainFrame":)" +
                   (isMainFrame ? "true" : "false") + R"(,"isSameDocument":false,"frameRoutingId":)" +
                   std::to_string(frameRoutingId) + "}");
}

// Three loads follow one another, and the totals tell them apart: messages 0 to 6 belong to the
// controller's own load, 7 to 14 to the form with its question, and 15 to 21 to the reload.
TEST_F(NavigationSandbox, ANavigationsEventsReachTheBackendInOrder) {
  testing::WebContentsBackend backend;
  auto controller = make(WebViewIdentifier::custom("w1"));
  auto view = headless(*controller);
  platform::HeadlessPageDriver page(view);
  serve(page);

  // The controller's own load is not put to the backend and carries its
  // request id.
  controller->loadURL(*platform::URL::fromString(origin + "/"), 5, std::nullopt);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return shows(*view, origin + "/"); }, 10s));
  auto received = backend.waitForReceived(7);
  EXPECT_EQ(linesOf(received), loadEvents(origin + "/", 5, 200, "OK"));
  // Taken from the raw message, because linesOf removes this member.
  EXPECT_EQ(received[0].at("params").at("osProcessId"), json::value(view->webContentProcessIdentifier()));
  // The entry that tied the request id to the URL is used up, so a later load of that page cannot
  // inherit it.
  EXPECT_TRUE(controller->navigationRequestIds().empty());

  // A form the page submits is asked about first; its 404 page is reported
  // with its status.
  page.navigate(page.mainFrame().frameID, origin + "/missing", NavigationType::formSubmitted);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return shows(*view, origin + "/missing"); }, 10s));
  // Seven earlier messages, one question and seven events make 15. A 404 still counts as a
  // finished load and differs in its status alone.
  received = backend.waitForReceived(15);
  std::vector<std::string> expected{policyRequest(origin + "/missing")};
  for (auto& line : loadEvents(origin + "/missing", std::nullopt, 404, "Not Found")) expected.push_back(line);
  EXPECT_EQ(linesFrom(received, 7), expected);
  // The question is sent as a request, which expects an answer, while the events are notices.
  EXPECT_TRUE(received[7].as_object().contains("request"));

  // A reload is never put to the backend; the request id is long gone.
  view->reload();
  // The URL does not change on a reload, so the wait relies on the loading state and the finished
  // flag.
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return !view->isLoading() && controller->pageSignalState().didFinishCurrentNavigation; }, 10s));
  // Seven more than before: a question would have made it eight.
  received = backend.waitForReceived(22);
  EXPECT_EQ(linesFrom(received, 15), loadEvents(origin + "/missing", std::nullopt, 404, "Not Found"));
  EXPECT_TRUE(controller->navigationHTTPResponses().empty());
}

// Runs each kind of answer through both decisions. An answer that cannot be used, or that does not
// come, counts as permission; a well-formed cancel stops the navigation.
TEST_F(NavigationSandbox, NavigationAndRedirectDecisionsFallBackOnErrorMalformedAnswerAndTimeOut) {
  struct Recipe {
    const char* name;
    const char* plan;  // null: silence until the time-out
    bool fallsBack;
  };
  // The "missing member" answer is valid JSON with a known member, but lacks cancel and is
  // therefore treated as malformed. In the "malformed" one cancel is a string and not a boolean.
  const std::vector<Recipe> recipes = {
      {"error", R"({"error":{"message":"no handler","code":3}})", true},
      {"malformed", R"({"result":{"cancel":"yes"}})", true},
      {"missing member", R"({"result":{"didEmitStartNavigation":false}})", true},
      {"silence", nullptr, true},
      {"cancel", R"({"result":{"cancel":true}})", false},
  };
  for (const std::string method : {"webContents:navigation-policy", "webContents:redirect-policy"}) {
    const bool redirect = method == "webContents:redirect-policy";
    for (const auto& recipe : recipes) {
      SCOPED_TRACE(method + ", " + recipe.name);
      // A new backend for every round, so that its message count starts again at zero.
      testing::WebContentsBackend backend;
      // A capture of its own, so that the warnings counted at the end belong to this round.
      pelmora::testing::LogCapture logs;
      auto controller = make(WebViewIdentifier::custom("w1"));
      auto view = headless(*controller);
      platform::HeadlessPageDriver page(view);
      serve(page);
      controller->loadURL(*platform::URL::fromString(origin + "/"), std::nullopt, std::nullopt);
      ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return shows(*view, origin + "/"); }, 10s));
      ASSERT_EQ(backend.waitForReceived(7).size(), 7u);

      json::object plan;
      // The plan is keyed by method, leaving other requests alone. The word "silence" makes the
      // backend read the request and give no answer.
      plan[method] = recipe.plan ? json::parse(recipe.plan) : json::value("silence");
      backend.plan(json::serialize(plan));
      std::optional<platform::ManualClock> clock;
      // Created after the first load and before the question, so that the question's time limit
      // runs on it. The other recipes are answered and need no clock.
      if (!recipe.plan) clock.emplace();
      const std::string target = origin + (redirect ? "/final" : "/next");
      // A redirected load waits after the redirect, so the decision comes
      // while it is still provisional.
      page.holdRedirects(true);
      if (redirect) {
        controller->loadURL(*platform::URL::fromString(origin + "/moved"), std::nullopt, std::nullopt);
      } else {
        page.navigate(page.mainFrame().frameID, target, NavigationType::formSubmitted);
      }
      // The request is the first message of a page's navigation; a
      // redirected load has announced its start by the time it is asked.
      const std::size_t asked = redirect ? 10 : 8;
      // The first load's 7 messages and the question make 8. A redirected load has sent two more
      // by then, which makes 10.
      const auto received = backend.waitForReceived(asked);
      ASSERT_GE(received.size(), asked);
      const auto lines = linesFrom(received, 7);
      // Looks at the one or three messages up to this point and wants exactly one question among
      // them. Its place is checked further for a navigation alone, where it has to come first.
      EXPECT_EQ(std::count_if(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(asked - 7),
                              [&](const std::string& line) { return line.rfind(method + " ", 0) == 0; }),
                1);
      if (!redirect) {
        EXPECT_EQ(lines.front().rfind(method + " ", 0), 0u);
      }
      if (clock) {
        // The request's time limit runs from before the backend read it.
        clock->advance(29s);
        // After 29 s nothing may have moved: no further message and no new page. One more second
        // completes the 30 s limit, and the silence then counts as permission.
        settle();
        EXPECT_EQ(backend.received().size(), asked);
        EXPECT_FALSE(shows(*view, target));
        clock->advance(1s);
      }

      std::vector<std::string> after;
      if (!redirect) {
        // Permission by default leaves the same seven events as permission by answer.
        if (recipe.fallsBack) {
          ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return shows(*view, target); }, 10s));
          after = linesFrom(backend.waitForReceived(asked + 7), asked);
          EXPECT_EQ(after, loadEvents(target, std::nullopt, 200, "OK"));
        } else {
          // Cancelled before it began, the navigation leaves no trace: no start, no failure, and
          // the old page still showing.
          settle();
          EXPECT_TRUE(shows(*view, origin + "/"));
          EXPECT_EQ(backend.received().size(), asked);
        }
      } else if (recipe.fallsBack) {
        // A redirect that goes on is reported; the load then finishes.
        after = linesFrom(backend.waitForReceived(asked + 1), asked);
        EXPECT_EQ(after, (std::vector<std::string>{
                             event("did-redirect-navigation", target, R"("isSameDocument":false,"frameRoutingId":0)")}));
        // The load was held after the redirect and has to be released before it can finish.
        EXPECT_TRUE(page.finishNavigation());
        ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return shows(*view, target); }, 10s));
      } else {
        // A stopped one ends as a cancelled load.
        after = linesFrom(backend.waitForReceived(asked + 3), asked);
        // The load had started, so the backend must hear of its end: two failures name the
        // redirect's target, while the stop names the page that is still showing.
        EXPECT_EQ(after, (std::vector<std::string>{
                             event("did-fail-provisional-load", target,
                                   R"("errorCode":-999,"errorDescription":"cancelled","frameRoutingId":0)"),
                             event("did-fail-load", target, R"("errorCode":-999,"errorDescription":"cancelled")"),
                             event("did-stop-loading", origin + "/")}));
        EXPECT_TRUE(shows(*view, origin + "/"));
      }

      const std::string warning = redirect ? "Failed to resolve webContents redirect policy"
                                           : "Failed to resolve webContents navigation policy";
      // Each fallback has to leave exactly one warning that names the target and the web view; a
      // cancel that was obeyed leaves none.
      std::size_t warnings = 0;
      for (const auto& record : logs.records()) {
        if (record.type != OSLogType::default_ || record.text.find(warning) == std::string::npos) continue;
        ++warnings;
        EXPECT_NE(record.text.find(target), std::string::npos) << record.text;
        EXPECT_NE(record.text.find("webViewId"), std::string::npos) << record.text;
      }
      EXPECT_EQ(warnings, recipe.fallsBack && std::string(recipe.name) != "cancel" ? 1u : 0u);
      // Closed before the round's backend and clock go away, so that nothing of this controller
      // reaches into the next round.
      controller->prepareForClose();
    }
  }
}

// The main web view may move within the folder of its built page. A page outside that folder is
// refused, and clicked links leave for the browser.
TEST_F(NavigationSandbox, BuiltInViewsKeepToTheirPagesAndSendLinksToTheBrowser) {
  testing::WebContentsBackend backend;
  testing::writeFile(root_ / "build/main-window.html", "<html></html>");
  testing::writeFile(root_ / "build/sub/form.html", "<html></html>");
  testing::writeFile(root_ / "other.html", "<html></html>");
  auto controller = make(WebViewIdentifier::main());
  auto view = headless(*controller);
  platform::HeadlessPageDriver page(view);
  const std::string start = platform::URL::fileURLWithPath((root_ / "build/main-window.html").string()).absoluteString();
  // No load is requested here: the main web view opens its own page when it is made.
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return shows(*view, start); }, 10s));

  const std::string sub = platform::URL::fileURLWithPath((root_ / "build/sub/form.html").string()).absoluteString();
  // Lies in a subfolder of "build", so it counts as one of the app's pages. A submitted form is
  // used because a clicked link would go to the browser.
  page.navigate(page.mainFrame().frameID, sub, NavigationType::formSubmitted);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return shows(*view, sub); }, 10s));

  const std::string parent = platform::URL::fileURLWithPath((root_ / "other.html").string()).absoluteString();
  page.navigate(page.mainFrame().frameID, parent, NavigationType::formSubmitted);
  // A refused navigation leaves no page and no message to wait for, so the test waits until the
  // controller has seen the action and then checks that the page stayed.
  EXPECT_TRUE(platform::MainRunLoop::runUntil([&] { return controller->latestNavigationActionURL() == parent; }, 10s));
  settle();
  EXPECT_TRUE(shows(*view, sub));

  // A clicked link, even to the app's own page, goes to the browser.
  page.navigate(page.mainFrame().frameID, start, NavigationType::linkActivated);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return !opened().empty(); }, 10s));
  // The newline comes from the recording script; an exact match also shows that the link was
  // handed over once.
  EXPECT_EQ(opened(), start + "\n");
  EXPECT_TRUE(shows(*view, sub));

  // The built-in views tell the backend nothing.
  settle();
  EXPECT_TRUE(backend.received().empty());
}

// What a clicked link may open depends on the frame it comes from: the app's own page can send out
// any URL, whereas a foreign or sandboxed frame is held to web and mail addresses.
TEST_F(NavigationSandbox, LinksOfUntrustedFramesReachTheBrowserOnlyForWebAndMailAddresses) {
  testing::WebContentsBackend backend;
  testing::writeFile(root_ / "build/main-window.html", "<html></html>");
  auto controller = make(WebViewIdentifier::main());
  auto view = headless(*controller);
  platform::HeadlessPageDriver page(view);
  const std::string start = platform::URL::fileURLWithPath((root_ / "build/main-window.html").string()).absoluteString();
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return shows(*view, start); }, 10s));
  const platform::FrameInfo ad = page.addSubframe(page.mainFrame().frameID, "https://ads.example/frame");
  // Shows the app's own page but is sandboxed, so its URL alone must not earn it the rights of the
  // main frame.
  const platform::FrameInfo sandboxed = page.addSubframe(page.mainFrame().frameID, start, true);

  const std::string refusal = "Refused to have the system open a URL for an untrusted page";
  // The last pair is the telling one: the main frame could open that very URL, and the sandboxed
  // one may not.
  for (const auto& [frame, url] : std::vector<std::pair<std::uint64_t, std::string>>{
           {ad.frameID, "file:///etc/passwd"},
           {ad.frameID, "ssh://host.example/"},
           {sandboxed.frameID, start}}) {
    SCOPED_TRACE(url);
    // Counted anew for each link, so that the wait ends with this link's refusal and not with an
    // earlier one.
    const std::size_t before = logs_.count(OSLogType::default_, refusal);
    page.navigate(frame, url, NavigationType::linkActivated);
    ASSERT_TRUE(platform::MainRunLoop::runUntil(
        [&] { return logs_.count(OSLogType::default_, refusal) == before + 1; }, 10s));
  }
  const auto texts = logs_.texts();
  EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                         [&](const std::string& text) {
                           // The log line has to name both the URL and the frame's origin, which
                           // leaves out the path "/frame".
                           return text.find(refusal) != std::string::npos &&
                                  text.find("url: file:///etc/passwd") != std::string::npos &&
                                  text.find("origin: https://ads.example") != std::string::npos;
                         }),
            texts.end());

  // Web and mail addresses still go out from there; the app's own page keeps
  // sending any link.
  page.navigate(ad.frameID, "https://elsewhere.test/a", NavigationType::linkActivated);
  page.navigate(ad.frameID, "mailto:someone@example.com", NavigationType::linkActivated);
  page.navigate(page.mainFrame().frameID, "file:///srv/report.pdf", NavigationType::linkActivated);
  // Counts newlines and not just text, so that three whole lines are there before they are read.
  ASSERT_TRUE(platform::MainRunLoop::runUntil(
      [&] {
        const std::string text = opened();
        return std::count(text.begin(), text.end(), '\n') >= 3;
      },
      10s));
  std::vector<std::string> lines;
  std::istringstream in(opened());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The three openers are separate programs and may write in any order.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"file:///srv/report.pdf", "https://elsewhere.test/a",
                                             "mailto:someone@example.com"}));
  // Still the three refusals from above, so none of the last links added one.
  EXPECT_EQ(logs_.count(OSLogType::default_, refusal), 3u);
}

// For a custom web view the backend has the first word on a clicked link. If it does not cancel,
// the link opens in the browser and the page stays where it is.
TEST_F(NavigationSandbox, ACustomWindowsLinksGoToTheBrowserUnlessTheBackendCancels) {
  testing::WebContentsBackend backend;
  auto controller = make(WebViewIdentifier::custom("w1"));
  auto view = headless(*controller);
  platform::HeadlessPageDriver page(view);
  serve(page);
  controller->loadURL(*platform::URL::fromString(origin + "/"), std::nullopt, std::nullopt);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return shows(*view, origin + "/"); }, 10s));
  ASSERT_EQ(backend.waitForReceived(7).size(), 7u);

  backend.plan(R"({"webContents:navigation-policy":{"result":{"cancel":true}}})");
  page.navigate(page.mainFrame().frameID, "https://elsewhere.test/a", NavigationType::linkActivated);
  // The first question must have been read before the plan changes; otherwise it could meet the
  // new plan and be allowed.
  ASSERT_EQ(backend.waitForReceived(8).size(), 8u);
  backend.plan("{}");
  page.navigate(page.mainFrame().frameID, "https://elsewhere.test/b", NavigationType::linkActivated);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return !opened().empty(); }, 10s));
  // Just the second link is here, so the cancelled one was not opened late either.
  EXPECT_EQ(opened(), "https://elsewhere.test/b\n");
  EXPECT_EQ(linesFrom(backend.waitForReceived(9), 7),
            (std::vector<std::string>{policyRequest("https://elsewhere.test/a"),
                                      policyRequest("https://elsewhere.test/b")}));
  // Opening a link in the browser is no navigation of this web view, which also explains why no
  // load events follow the questions.
  EXPECT_TRUE(shows(*view, origin + "/"));
}

// A download is recognised either by the link itself or by the response. Both are announced to the
// backend for a custom web view, and in neither case does the page change.
TEST_F(NavigationSandbox, DownloadsAreAnnouncedAndNeverLoaded) {
  testing::WebContentsBackend backend;
  auto controller = make(WebViewIdentifier::custom("w1"));
  auto view = headless(*controller);
  platform::HeadlessPageDriver page(view);
  serve(page);
  controller->loadURL(*platform::URL::fromString(origin + "/"), std::nullopt, std::nullopt);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return shows(*view, origin + "/"); }, 10s));
  ASSERT_EQ(backend.waitForReceived(7).size(), 7u);

  // A link with a download attribute: never asked, announced with the name
  // the page suggested.
  controller->pageSignalState().pendingDownloadSuggestedFilenames[origin + "/report"] = " report.pdf ";
  // The last argument marks the link as a download. The name planted above has spaces around it,
  // and the announcement shows it trimmed.
  page.navigate(page.mainFrame().frameID, origin + "/report", NavigationType::linkActivated, true);
  // The eighth message is the announcement itself, so no question came before it.
  EXPECT_EQ(linesFrom(backend.waitForReceived(8), 7),
            (std::vector<std::string>{event("navigation-download", origin + "/report", R"("suggestedFilename":"report.pdf")")}));
  // The suggestion is used up with the download, so a later one of the same URL would not get this
  // name.
  EXPECT_TRUE(controller->pageSignalState().pendingDownloadSuggestedFilenames.empty());

  // An attachment response: its status is kept, the load is cancelled.
  controller->loadURL(*platform::URL::fromString(origin + "/file"), std::nullopt, std::nullopt);
  // Six messages follow the eight so far: two for the start, the announcement, and three for the
  // interrupted end.
  const auto lines = linesFrom(backend.waitForReceived(14), 8);
  ASSERT_EQ(lines.size(), 6u);
  // Carries no suggested name although the response header has one; the names come from the page's
  // suggestions.
  EXPECT_EQ(lines[2], event("navigation-download", origin + "/file"));
  EXPECT_EQ(lines[3], event("did-fail-provisional-load", origin + "/file",
                            R"("errorCode":102,"errorDescription":"Frame load interrupted","frameRoutingId":0)"));
  // A load that finishes leaves no entry here, as the first test shows; this one was stopped on
  // the way and its entry remains.
  EXPECT_EQ(controller->navigationHTTPResponses().at(origin + "/file"), (WebContentsHTTPResponseMetadata{200, "OK"}));
  EXPECT_TRUE(shows(*view, origin + "/"));

  // The built-in views drop downloads without a word.
  testing::writeFile(root_ / "build/main-window.html", "<html></html>");
  testing::writeFile(root_ / "build/data.bin", "data");
  auto main = make(WebViewIdentifier::main());
  auto mainView = headless(*main);
  platform::HeadlessPageDriver mainPage(mainView);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return mainView->url() && !mainView->isLoading(); }, 10s));
  const std::string mainPageURL = mainView->url()->absoluteString();
  const std::string data = platform::URL::fileURLWithPath((root_ / "build/data.bin").string()).absoluteString();
  mainPage.navigate(mainPage.mainFrame().frameID, data, NavigationType::formSubmitted);
  // Nothing is announced for a dropped download, so the controller's record of the action is the
  // sign that it was handled.
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return main->latestNavigationActionURL() == data; }, 10s));
  settle();
  EXPECT_TRUE(platform::MainRunLoop::runUntil([&] { return shows(*mainView, mainPageURL); }, 10s));
  // The same total as before the main web view came in, so it has added nothing.
  EXPECT_EQ(backend.received().size(), 14u);
}

// Readiness is published after a delay from the finished load, 120 ms for a custom web view and 1
// s for the main one. A new finish restarts the delay, and a new start cancels it.
TEST_F(NavigationSandbox, ThePageIsDeclaredReadyAfterItsLoadUnlessItSaysSoFirst) {
  platform::ManualClock clock;
  auto controller = make(WebViewIdentifier::custom("w1"));
  // The sleepers on the clock apart from the custom web view's
  // responsiveness monitor, which sleeps on it too.
  auto timerSleepers = [&] {
    // Converted to a signed number, because the monitor may be between two sleeps; subtracting 1
    // from an unsigned 0 would wrap around to a huge value.
    return static_cast<long>(clock.pendingSleeperCount()) - (controller->responsivenessHeartbeatTask() ? 1 : 0);
  };
  auto view = headless(*controller);
  platform::HeadlessPageDriver page(view);
  serve(page);
  // Listens from before the load, so that no notification can slip by.
  testing::LoadNotifications monitor(WebViewIdentifier::custom("w1"));

  controller->loadURL(*platform::URL::fromString(origin + "/"), std::nullopt, std::nullopt);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return shows(*view, origin + "/"); }, 10s));
  // The timer has to be asleep before the clock moves, or its delay would be counted from a later
  // time.
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return timerSleepers() == 1; }, 10s));
  // A second finish restarts the timer; the first one publishes nothing.
  clock.advance(100ms);
  settle();
  // Called directly to stand for a second finish at 100 ms. The first timer was due at 120 ms and
  // the new one is due at 220 ms, so silence at 210 ms proves that the first is gone.
  controller->didFinishNavigation(*view, nullptr);
  settle();
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return timerSleepers() == 1; }, 10s));
  clock.advance(110ms);
  settle();
  EXPECT_TRUE(monitor.heard.empty());
  // Completes the 120 ms since the restart.
  clock.advance(10ms);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return monitor.isReady(); }, 10s));

  // A start while the timer waits cancels it: the old page's readiness is
  // not published, and the new page's failure is.
  controller->loadURL(*platform::URL::fromString(origin + "/next"), std::nullopt, std::nullopt);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return shows(*view, origin + "/next"); }, 10s));
  // The next page's timer is now waiting, which is the state the following start has to interrupt.
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return timerSleepers() == 1; }, 10s));
  // Holds the coming load before it commits, so that it can neither finish nor start a timer of
  // its own.
  page.holdLoads(true);
  controller->loadURL(*platform::URL::fromString(origin + "/"), std::nullopt, std::nullopt);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return view->isLoading(); }, 10s));
  // No sleeper is left apart from the monitor: the timer was cancelled and did not just lose its
  // effect.
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return timerSleepers() == 0; }, 10s));
  clock.advance(1s);
  settle();
  EXPECT_FALSE(controller->pageSignalState().didPublishReadyNotification);
  // A fresh listener, because the first one already heard the earlier readiness.
  testing::LoadNotifications second(WebViewIdentifier::custom("w1"));
  const platform::Error failure("NSURLErrorDomain", -1001, platform::UserInfo{});
  EXPECT_TRUE(page.failNavigation(failure));
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return second.isFailed(); }, 10s));
  // The notification carries the load's own error.
  EXPECT_EQ(second.heard.front()->code(), -1001);

  // The main web view waits a whole second for its renderer.
  testing::writeFile(root_ / "build/main-window.html", "<html></html>");
  // Must exist before the controller, which begins to load when it is made.
  testing::LoadNotifications mainMonitor(WebViewIdentifier::main());
  auto main = make(WebViewIdentifier::main());
  auto mainView = headless(*main);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return main->pageSignalState().didFinishCurrentNavigation; }, 10s));
  // The custom view's monitor is still subtracted, so the one sleeper left is the main web view's
  // timer.
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return timerSleepers() == 1; }, 10s));
  // One millisecond short of the delay, and the next step completes it.
  clock.advance(999ms);
  settle();
  EXPECT_TRUE(mainMonitor.heard.empty());
  clock.advance(1ms);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return mainMonitor.isReady(); }, 10s));
}

// Failures of the main web view come at 0 s, 30 s and 61 s. All are logged, but the one at 30 s
// falls within a minute of the first and is not submitted.
TEST_F(NavigationSandbox, LoadFailuresAreLoggedPublishedAndSubmittedAtMostOncePerMinute) {
  auto crash = std::make_shared<platform::crashreporting::RecordingClient>();
  // The client and the settings are installed before the controller is made, because its first
  // load fails on its own.
  platform::crashreporting::setClient(crash);
  pelmora::Log::setSentryLogs(pelmora::Log::SentrySettings("https://key@example.invalid/1", "user-1", "1.0", "test",
                                                           std::nullopt, std::nullopt, false, 1.0, 1.0,
                                                           /*submitErrorsByDefault=*/true, false, {}, false, false));
  platform::ManualClock clock;
  // The main web view's development server is not running.
  testing::writeFile(root_ / ".devserverhost", "http://localhost:1");
  // Set up before the controller, so that the failure of its very first load is heard.
  testing::LoadNotifications monitor(WebViewIdentifier::main());
  auto main = make(WebViewIdentifier::main());
  auto view = headless(*main);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return monitor.isFailed(); }, 10s));
  std::vector<std::string> lines;
  for (const auto& record : logs_.records()) {
    if (record.type == OSLogType::error) lines.push_back(record.text);
  }
  // One line reports the failure and a second explains it. The exact count matters, as both are
  // indexed below.
  ASSERT_EQ(lines.size(), 2u);
  // The rfind from position 0 tests how the line begins, leaving what follows free.
  EXPECT_EQ(lines[0].rfind("\u26A0\uFE0F [COLD_START] WebView failed to load (provisional): main", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("http://localhost:1/main-window.html"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("\u274C Cannot connect to dev server - is it running?", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("http://localhost:1/main-window.html"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("Run 'pnpm run dev' in packages/main-app"), std::string::npos) << lines[1];

  // Three more failures, 30 s and 61 s after the first: the second one is
  // not submitted. A cancelled load is neither submitted nor published.
  const platform::URLRequest request(*platform::URL::fromString("http://localhost:1/main-window.html"));
  // The failure arrives through the run loop, so a count taken right after the request is still
  // the old one, and the wait ends with this very failure.
  auto fail = [&] {
    view->loadRequest(request);
    const std::size_t count = logs_.count(OSLogType::error, "WebView failed to load");
    ASSERT_TRUE(platform::MainRunLoop::runUntil(
        [&] { return logs_.count(OSLogType::error, "WebView failed to load") > count; }, 10s));
  };
  clock.advance(30s);
  fail();
  clock.advance(31s);
  fail();
  // Leaves out events that have no fingerprint, which is why the total number of events is checked
  // separately at the end.
  auto fingerprints = [&] {
    std::vector<std::vector<std::string>> result;
    for (const auto& captured : crash->snapshot().events) {
      if (captured.fingerprint) result.push_back(*captured.fingerprint);
    }
    return result;
  };
  const std::vector<std::string> tags{"macos-app", "webview", "load-failed-provisional"};
  // Two entries for three failures: the ones at 0 s and 61 s.
  EXPECT_EQ(fingerprints(), (std::vector<std::vector<std::string>>{tags, tags}));

  auto custom = make(WebViewIdentifier::custom("w1"));
  auto customView = headless(*custom);
  platform::HeadlessPageDriver page(customView);
  // The load has to be under way when it is stopped, so it is held.
  page.holdLoads(true);
  custom->loadURL(*platform::URL::fromString(origin + "/"), std::nullopt, std::nullopt);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return customView->isLoading(); }, 10s));
  customView->stopLoading();
  // A cancelled load is still logged as a failure; what it lacks is the notification and the
  // submission.
  ASSERT_TRUE(platform::MainRunLoop::runUntil(
      [&] { return logs_.count(OSLogType::error, "WebView failed to load (provisional): w1") == 1; }, 10s));
  EXPECT_FALSE(custom->pageSignalState().didPublishReadyNotification);
  // Nothing else reached crash reporting: not the explaining lines either.
  EXPECT_EQ(crash->snapshot().events.size(), 2u);
  EXPECT_EQ(fingerprints().size(), 2u);

  // TearDown of this fixture does not touch these process-wide settings, so the test puts them
  // back itself.
  pelmora::Log::setSentryLogs(std::nullopt);
  platform::crashreporting::setClient(nullptr);
}

// Checks two rules about subframes: a move within the same document brings no question, and the
// routing ids handed out for one page do not survive into the next.
TEST_F(NavigationSandbox, SubframeFragmentsAreNotAskedAndEveryPageStartsAFreshFrameTable) {
  testing::WebContentsBackend backend;
  auto controller = make(WebViewIdentifier::custom("w1"));
  auto view = headless(*controller);
  platform::HeadlessPageDriver page(view);
  serve(page);
  controller->loadURL(*platform::URL::fromString(origin + "/"), std::nullopt, std::nullopt);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return shows(*view, origin + "/"); }, 10s));
  ASSERT_EQ(backend.waitForReceived(7).size(), 7u);

  const auto frame = page.addSubframe(page.mainFrame().frameID, origin + "/frame");
  page.navigate(frame.frameID, origin + "/frame#part", NavigationType::other);
  // A change of fragment gives no message, so the frame's URL is the sign that it has happened.
  // Waiting for it also keeps the two navigations apart.
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return page.frame(frame.frameID)->url == origin + "/frame#part"; }, 10s));
  page.navigate(frame.frameID, origin + "/other", NavigationType::other);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return page.frame(frame.frameID)->url == origin + "/other"; }, 10s));
  // One message for two navigations. It is about "/other" and has the first subframe id, 1000000;
  // the subframe's load itself brings no events.
  EXPECT_EQ(linesFrom(backend.waitForReceived(8), 7),
            (std::vector<std::string>{policyRequest(origin + "/other", false, 1000000)}));
  EXPECT_FALSE(controller->frameRoutingTable().frameRoutingIds().empty());

  controller->loadURL(*platform::URL::fromString(origin + "/next"), std::nullopt, std::nullopt);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return shows(*view, origin + "/next"); }, 10s));
  // The new page empties both tables, so an entry of the old page cannot be matched with a frame
  // of the new one.
  EXPECT_TRUE(controller->frameRoutingTable().frameRoutingIds().empty());
  EXPECT_TRUE(controller->frameRoutingTable().frameRoutingIdsByURL().empty());
  // The counter starts over as well, which means that a routing id identifies a frame within one
  // page and not across pages.
  EXPECT_EQ(controller->frameRoutingTable().nextFrameRoutingId(), 1000000);
}

// With caching off the controller has to replace the page's request by one that passes the caches.
// The replacement is its own load and must not lead to a second question.
TEST_F(NavigationSandbox, WithoutCachesASubmittedFormIsAskedOnceAndIssuedAgainPastTheCaches) {
  testing::WebContentsBackend backend;
  WebViewPreferences preferences;
  // Turns on the replacement; with the default preferences the form in the first test goes ahead
  // as submitted.
  preferences.cache = false;
  auto controller = make(WebViewIdentifier::custom("w1"), preferences);
  auto view = headless(*controller);
  platform::HeadlessPageDriver page(view);
  serve(page);
  controller->loadURL(*platform::URL::fromString(origin + "/"), std::nullopt, std::nullopt);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return shows(*view, origin + "/"); }, 10s));
  ASSERT_EQ(backend.waitForReceived(7).size(), 7u);

  page.navigate(page.mainFrame().frameID, origin + "/next", NavigationType::formSubmitted);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return shows(*view, origin + "/next"); }, 10s));
  std::vector<std::string> expected{policyRequest(origin + "/next")};
  for (auto& line : loadEvents(origin + "/next", std::nullopt, 200, "OK")) expected.push_back(line);
  // The total of 15 leaves room for one question and seven events, so the abandoned first attempt
  // is not reported either.
  EXPECT_EQ(linesFrom(backend.waitForReceived(15), 7), expected);
  // A single entry: the page's own request was stopped before it reached the network, and just the
  // replacement was fetched.
  EXPECT_EQ(cachePolicies_["/next"], (std::vector<platform::URLRequestCachePolicy>{
                                         platform::URLRequestCachePolicy::reloadIgnoringLocalAndRemoteCacheData}));
  // The URL was noted to let the replacement through unasked, and the note is used up by it.
  EXPECT_TRUE(controller->pendingProgrammaticNavigationURLs().empty());
}

// When the target frame is unknown, the controller can neither ask about the right frame nor
// repeat the load in it, so it lets the navigation pass.
TEST_F(NavigationSandbox, ANavigationTheEngineCannotPlaceGoesAheadUnaskedAndIsNeverIssuedAgain) {
  testing::WebContentsBackend backend;
  WebViewPreferences preferences;
  preferences.cache = false;
  auto controller = make(WebViewIdentifier::custom("w1"), preferences);
  auto view = headless(*controller);
  platform::HeadlessPageDriver page(view);
  serve(page);
  controller->loadURL(*platform::URL::fromString(origin + "/"), std::nullopt, std::nullopt);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return shows(*view, origin + "/"); }, 10s));
  ASSERT_EQ(backend.waitForReceived(7).size(), 7u);

  platform::NavigationAction action;
  // The action is put together by hand to get the unknown frame. Being a submitted form with
  // caching off, it would otherwise be both asked about and issued again.
  action.request = platform::URLRequest(*platform::URL::fromString(origin + "/elsewhere"));
  action.navigationType = NavigationType::formSubmitted;
  action.targetFrame = platform::FrameInfo{};
  action.targetFrameUnknown = true;
  // Stays empty until the handler is called, which tells "not answered yet" from an answer.
  std::optional<platform::NavigationActionPolicy> answer;
  controller->decidePolicyForNavigationAction(*view, action, [&](platform::NavigationActionPolicy policy) { answer = policy; });
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return answer.has_value(); }, 10s));
  EXPECT_EQ(*answer, platform::NavigationActionPolicy::allow);
  // Nothing is noted for a repeated load, so the allowed request is the one that runs.
  EXPECT_TRUE(controller->pendingProgrammaticNavigationURLs().empty());
  // The backend's next request is a known subframe's: none was sent for it.
  const auto frame = page.addSubframe(page.mainFrame().frameID, origin + "/frame");
  page.navigate(frame.frameID, origin + "/other", NavigationType::other);
  EXPECT_EQ(linesFrom(backend.waitForReceived(8), 7),
            (std::vector<std::string>{policyRequest(origin + "/other", false, 1000000)}));
}

// The backend can announce the start itself while it decides. The controller must then leave out
// its own announcement, for that one navigation.
TEST_F(NavigationSandbox, AStartTheBackendAnnouncedItselfIsNotAnnouncedAgain) {
  testing::WebContentsBackend backend;
  auto controller = make(WebViewIdentifier::custom("w1"));
  auto view = headless(*controller);
  platform::HeadlessPageDriver page(view);
  serve(page);
  controller->loadURL(*platform::URL::fromString(origin + "/"), std::nullopt, std::nullopt);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return shows(*view, origin + "/"); }, 10s));
  ASSERT_EQ(backend.waitForReceived(7).size(), 7u);

  backend.plan(R"({"webContents:navigation-policy":{"result":{"cancel":false,"didEmitStartNavigation":true}}})");
  page.navigate(page.mainFrame().frameID, origin + "/next", NavigationType::formSubmitted);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return shows(*view, origin + "/next"); }, 10s));
  std::vector<std::string> expected{policyRequest(origin + "/next")};
  for (auto& line : loadEvents(origin + "/next", std::nullopt, 200, "OK", true)) expected.push_back(line);
  // Seven from before, the question and six events make 14, one less than a load with its own
  // start event.
  EXPECT_EQ(linesFrom(backend.waitForReceived(14), 7), expected);
  // The note that suppressed the event is gone, so it cannot swallow the start of a later load of
  // the same URL.
  EXPECT_TRUE(controller->pendingPolicyEmittedNavigationStartURLs().empty());

  backend.plan("{}");
  // The same URL on purpose: a leftover note would show here as a missing start event. The full
  // eight messages bring the total to 22.
  page.navigate(page.mainFrame().frameID, origin + "/next", NavigationType::formSubmitted);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return controller->pageSignalState().didFinishCurrentNavigation && !view->isLoading(); }, 10s));
  expected = {policyRequest(origin + "/next")};
  for (auto& line : loadEvents(origin + "/next", std::nullopt, 200, "OK")) expected.push_back(line);
  EXPECT_EQ(linesFrom(backend.waitForReceived(22), 14), expected);
}

TEST_F(NavigationSandbox, AFinishedLoadFocusesThePageOfTheKeyWindowWhenAsked) {
  // The round without the preference comes first and shows that the focus does not move to the
  // page by itself.
  for (const bool focus : {false, true}) {
    WebViewPreferences preferences;
    preferences.focusOnNavigation = focus;
    auto controller = make(WebViewIdentifier::custom("w1"), preferences);
    auto window = testing::showInPlainWindow(controller);
    // Made key before the load, since the focus is moved when the load finishes and applies to the
    // key window.
    window->makeKeyAndOrderFront();
    auto view = headless(*controller);
    platform::HeadlessPageDriver page(view);
    serve(page);
    controller->loadURL(*platform::URL::fromString(origin + "/"), std::nullopt, std::nullopt);
    ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return shows(*view, origin + "/"); }, 10s));
    // Compares the outcome with the preference itself, so one line covers both rounds. The cast
    // makes both sides pointers to the same base type.
    EXPECT_EQ(window->firstResponder() == std::static_pointer_cast<platform::Responder>(view), focus) << focus;
    // Closed so that the next round's window does not compete with this one.
    window->close();
  }
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel

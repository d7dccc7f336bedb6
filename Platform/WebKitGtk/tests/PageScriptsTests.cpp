/*
 * Drives PageScripts against live WebKitGTK web processes and checks what crosses between page
 * JavaScript and native handlers. A test writes HTML into a temporary folder, registers handlers
 * and user scripts on a UserContentController, attaches PageScripts to an offscreen view, loads a
 * page, and turns the GTK loop until the expected messages or results arrive. The fixture owns the
 * web context and attaches the extension to it, while TestPage owns one view and its window.
 * Nothing arrives unless the loop turns, so waits go through turnUntil with a shared time limit,
 * and assertions read the recorded messages afterwards.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "../extension/ExtensionProtocol.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/WebKit/HeadlessWebView.hpp"
#include "Platform/WebKit/Navigation.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/GtkTesting.hpp"
#include "TovelTesting/LoopbackServer.hpp"
#include "WebKitGtk/PageScripts.hpp"

namespace TOVEL_UNITY_ID {

using namespace platform;
using platform::testing::TemporaryDirectory;
using platform::testing::turnUntil;
using platform::webkitgtk::PageScripts;

// Web processes start slowly on a loaded machine.
constexpr auto webLimit = std::chrono::seconds(60);

// Copies each message, so a test can go on reading bodies and frame details after the delivering
// call has returned. The test and the controller share the handler, and the test compares the
// vector between turns of the loop.
class RecordingHandler final : public ScriptMessageHandler {
 public:
  void didReceiveScriptMessage(UserContentController&, const ScriptMessage& message) override {
    messages.push_back(message);
  }
  std::vector<ScriptMessage> messages;
};

class AnsweringHandler final : public ScriptMessageHandlerWithReply {
 public:
  // A reply takes one of two paths. With `answer` set, it is moved into that function, which may
  // call it, drop it or throw. Without `answer`, it is parked in `held`, so the page's promise
  // stays pending until the test calls the reply itself, for example after the page has navigated
  // away.
  void didReceiveScriptMessage(UserContentController&, const ScriptMessage& message, ReplyHandler reply) override {
    messages.push_back(message);
    if (answer) {
      answer(message, std::move(reply));
    } else {
      held.push_back(std::move(reply));
    }
  }
  std::vector<ScriptMessage> messages;
  std::vector<ReplyHandler> held;
  std::function<void(const ScriptMessage&, ReplyHandler)> answer;
};

std::string textOf(const CFTypeRef& value) {
  // A value that is not a string gives a marker rather than an empty text, so a comparison with an
  // expected string fails visibly and the marker shows up in the failure output.
  auto text = cfCast<CFString>(value);
  return text ? text->string() : std::string("<not text>");
}

/// A WebKitGTK view in an offscreen window, with its scripts.
class TestPage {
 public:
  // The user content manager has to be given while the view is being constructed, and PageScripts
  // later receives the same one. The scripts are not made here, because tests differ in whether
  // the controller already has content when attachScripts runs.
  explicit TestPage(WebKitWebContext* context) {
    manager_ = webkit_user_content_manager_new();
    WebKitSettings* settings = webkit_settings_new();
    // File documents do not share an origin by default in WebKit. With this setting a file child
    // frame can reach its file parent, which the first test relies on when its child page reads
    // `self.frameElement`.
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    // A new widget starts with a floating reference. Sinking it gives the test a reference of its
    // own besides the one the window takes, so the view outlives gtk_widget_destroy and is
    // released by the destructor's unref.
    view = WEBKIT_WEB_VIEW(
        g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager_,
                                       "settings", settings, nullptr)));
    g_object_unref(settings);
    window_ = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view));
    gtk_widget_show_all(window_);
    // This separate headless view stands as the owner that messages report in their `webView`
    // field. It is not the WebKitGTK view that loads the pages.
    owner = HeadlessWebView::make(CGRect(0, 0, 400, 300), nullptr);
  }
  ~TestPage() {
    // PageScripts was made from the view and the manager, so it goes first, while both still
    // exist. The window follows, and then the test's own references.
    scripts.reset();
    gtk_widget_destroy(window_);
    g_object_unref(view);
    g_object_unref(manager_);
  }
  TestPage(const TestPage&) = delete;
  TestPage& operator=(const TestPage&) = delete;

  /// Makes the scripts; after the controller's first content, or before.
  void attachScripts() { scripts = std::make_unique<PageScripts>(view, manager_, controller, owner); }

  void load(const std::string& uri) { webkit_web_view_load_uri(view, uri.c_str()); }

  /// The page's answer to `script` in `world` (none: the page's world), as
  /// text; "<error: ...>" when it throws.
  std::string evaluate(const std::string& script, const char* world = nullptr) {
    struct Outcome {
      bool done = false;
      std::string text;
    };
    // Two owners share the outcome: this call and the pending callback. If the wait runs out of
    // time and this function returns, the callback can still write to the outcome later without
    // touching a dead stack frame.
    auto outcome = std::make_shared<Outcome>();
    auto* held = new std::shared_ptr<Outcome>(outcome);
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), world, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // Takes back ownership of the heap-allocated shared pointer passed as callback data, so
          // it is freed on the success path and on the error path alike.
          std::unique_ptr<std::shared_ptr<Outcome>> outcome(static_cast<std::shared_ptr<Outcome>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value) {
            char* text = jsc_value_to_string(value);
            (*outcome)->text = text ? text : "";
            g_free(text);
            g_object_unref(value);
          } else {
            (*outcome)->text = std::string("<error: ") + (error ? error->message : "") + ">";
            g_clear_error(&error);
          }
          (*outcome)->done = true;
        },
        held);
    // Running out of time is recorded as a failure that does not stop the test, and the function
    // then returns whatever text is there, which is empty if the callback never ran.
    EXPECT_TRUE(turnUntil([&] { return outcome->done; }, webLimit)) << script;
    return outcome->text;
  }

  /// Waits until `script` answers `expected` in the page's world.
  bool waitFor(const std::string& script, const std::string& expected, const char* world = nullptr) {
    // Each check is a complete evaluation that turns the loop itself while it waits. A script that
    // throws because the page is not ready gives an error text, which counts as one more mismatch,
    // and the polling goes on.
    return turnUntil([&] { return evaluate(script, world) == expected; }, webLimit);
  }

  struct CallOutcome {
    bool done = false;
    CFTypeRef value;
    std::optional<Error> error;
  };
  // Starts the call and returns at once, so a test can remove the frame or end the process while
  // the call is pending. It needs attachScripts to have run, since it uses `scripts` unchecked.
  // The completion keeps the outcome alive and reports a failure if it is run a second time.
  std::shared_ptr<CallOutcome> call(const std::string& body, const JavaScriptArguments& arguments,
                                    const std::optional<FrameInfo>& frame, const std::shared_ptr<ContentWorld>& world) {
    auto outcome = std::make_shared<CallOutcome>();
    scripts->callAsyncJavaScript(body, arguments, frame, world, [outcome](CFTypeRef value, std::optional<Error> error) {
      EXPECT_FALSE(outcome->done) << "completed twice";
      outcome->done = true;
      outcome->value = std::move(value);
      outcome->error = std::move(error);
    });
    return outcome;
  }
  std::shared_ptr<CallOutcome> callAndWait(const std::string& body, const JavaScriptArguments& arguments,
                                           const std::optional<FrameInfo>& frame,
                                           const std::shared_ptr<ContentWorld>& world) {
    auto outcome = call(body, arguments, frame, world);
    // After a timeout the outcome comes back with `done` false and neither value nor error, so
    // callers check the error or the value before they use the result.
    EXPECT_TRUE(turnUntil([&] { return outcome->done; }, webLimit)) << body;
    return outcome;
  }

  // Exists from construction, before `scripts`, so that a test can add handlers and user scripts
  // on either side of attachScripts.
  std::shared_ptr<UserContentController> controller = std::make_shared<UserContentController>();
  std::shared_ptr<WebView> owner;
  WebKitWebView* view = nullptr;
  std::unique_ptr<PageScripts> scripts;

 private:
  WebKitUserContentManager* manager_ = nullptr;
  GtkWidget* window_ = nullptr;
};

class PageScriptsTest : public ::testing::Test {
 protected:
  // No cache keeps a page (or its frames) past a load. WebKitGTK's cache
  // model is the whole program's, not the context's: it reaches every
  // context and the network process they share (with no disk cache a later
  // test's store never writes one), so the model found is given back.
  void SetUp() override {
    context_ = webkit_web_context_new();
    cacheModel_ = webkit_web_context_get_cache_model(context_);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Attached before a test makes its first view, so the extension's folder is already set when
    // the context starts a web process.
    platform::webkitgtk::attachExtension(context_, TOVEL_WEB_EXTENSIONS_DIR);
  }
  void TearDown() override {
    webkit_web_context_set_cache_model(context_, cacheModel_);
    g_object_unref(context_);
  }

  std::string writePage(const std::string& name, const std::string& html) {
    // The stream is a temporary that closes at the end of this statement, so the content is on
    // disk before the URL is returned. Writing the same name again replaces the page.
    std::ofstream(folder_ / name) << html;
    return "file://" + (folder_ / name).string();
  }

  WebKitWebContext* context_ = nullptr;
  WebKitCacheModel cacheModel_ = WEBKIT_CACHE_MODEL_WEB_BROWSER;
  TemporaryDirectory folder_;
};

// Searches from the newest message back and skips bodies that are not dictionaries. The result
// refers into the handler's vector, so it must not be used once another message may have been
// added. When nothing matches, the test is marked failed and a shared empty message is returned,
// so that the caller's reads still have an object to work on.
ScriptMessage& lastFrom(std::vector<ScriptMessage>& messages, const std::string& where) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (auto body = cfCast<CFDictionary>(it->body); body && textOf(body->get("where")) == where) return *it;
  }
  static ScriptMessage none;
  ADD_FAILURE() << "no message from " << where;
  return none;
}

TEST_F(PageScriptsTest, FramesPostWithTheirOriginsInOrder) {
  // Answers every request with the same small page, giving the main document a child frame with a
  // network origin to set beside the file ones.
  platform::testing::LoopbackServer server([](platform::testing::LoopbackServer&, int connection, const std::string&) {
    platform::testing::LoopbackServer::send(
        connection, platform::testing::LoopbackServer::response(
                        200, "<script>webkit.messageHandlers.probe.postMessage({where: 'remote'})</script>",
                        "Content-Type: text/html\r\n"));
  });
  // One file serves two frames. `frameElement` is null when the parent is of another origin, so
  // the copy in the sandboxed iframe names itself 'sandboxed' and the plain one 'child'. Each
  // posts twice, which lets the test compare the origins of two messages from the same document.
  const std::string child = writePage("child.html", R"(<script>
    const where = self.frameElement ? 'child' : 'sandboxed';
    webkit.messageHandlers.probe.postMessage({where, first: true});
    webkit.messageHandlers.probe.postMessage({where});
  </script>)");
  const std::string main = writePage("main.html", R"(<script>
    for (let i = 0; i < 3; ++i) webkit.messageHandlers.probe.postMessage({where: 'main', i, nested: [1.5, null, true]});
  </script>
  <iframe src="child.html"></iframe>
  <iframe sandbox="allow-scripts" src="child.html"></iframe>
  <iframe srcdoc="<script>webkit.messageHandlers.probe.postMessage({where: 'srcdoc'})</script>"></iframe>
  <iframe src=")" + server.url("/remote.html") + R"("></iframe>)");
  TestPage page(context_);
  auto probe = std::make_shared<RecordingHandler>();
  // Registered before the load, because the page posts from its first inline script and would
  // otherwise find no `probe` handler.
  page.controller->addScriptMessageHandler(probe, ContentWorld::page(), "probe");
  page.attachScripts();
  page.load(main);
  auto count = [&](const std::string& where) {
    return std::count_if(probe->messages.begin(), probe->messages.end(), [&](const ScriptMessage& m) {
      auto body = cfCast<CFDictionary>(m.body);
      return body && textOf(body->get("where")) == where;
    });
  };
  // Frames load in no fixed order, so the wait counts messages by sender instead of expecting a
  // sequence. The total is nine: three from the main frame, two each from the child and the
  // sandboxed frame, and one each from the remote and srcdoc frames.
  ASSERT_TRUE(turnUntil(
      [&] {
        return count("main") == 3 && count("child") == 2 && count("sandboxed") == 2 && count("remote") == 1 &&
               count("srcdoc") == 1;
      },
      webLimit));

  // The main frame's messages keep their order and their frame.
  std::vector<std::int64_t> order;
  // Collects the frame identifiers of the three main messages. A set that ends with one element
  // shows they all named the same frame.
  std::set<std::uint64_t> mainFrames;
  for (const auto& m : probe->messages) {
    auto body = cfCast<CFDictionary>(m.body);
    if (textOf(body->get("where")) != "main") continue;
    order.push_back(cfCast<CFNumber>(body->get("i"))->integerValue());
    mainFrames.insert(m.frameInfo.frameID);
    EXPECT_EQ(m.name, "probe");
    EXPECT_EQ(m.world, ContentWorld::page());
    EXPECT_EQ(m.webView.lock(), page.owner);
    auto nested = cfCast<CFArray>(body->get("nested"));
    ASSERT_TRUE(nested);
    // The nested array checks that conversion keeps fractions and that a JavaScript null inside an
    // array arrives as a CFNull object, not as a missing element.
    EXPECT_DOUBLE_EQ(cfCast<CFNumber>(nested->at(0))->doubleValue(), 1.5);
    EXPECT_TRUE(cfCast<CFNull>(nested->at(1)));
  }
  EXPECT_EQ(order, (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(mainFrames.size(), 1u);

  const auto& fromMain = lastFrom(probe->messages, "main").frameInfo;
  EXPECT_TRUE(fromMain.isMainFrame);
  EXPECT_EQ(fromMain.url, main);
  EXPECT_EQ(fromMain.securityOrigin.protocol, "file");
  EXPECT_FALSE(fromMain.securityOrigin.opaque);

  const auto& fromChild = lastFrom(probe->messages, "child").frameInfo;
  EXPECT_FALSE(fromChild.isMainFrame);
  EXPECT_NE(fromChild.frameID, fromMain.frameID);
  EXPECT_EQ(fromChild.url, child);
  EXPECT_EQ(fromChild.securityOrigin, fromMain.securityOrigin);

  // A sandboxed file document is opaque: no file origin, no peer.
  // One opaque origin per document: its two messages share it, no other
  // document has it.
  std::vector<SecurityOrigin> sandboxed;
  for (const auto& m : probe->messages) {
    if (textOf(cfCast<CFDictionary>(m.body)->get("where")) == "sandboxed")
      sandboxed.push_back(m.frameInfo.securityOrigin);
  }
  ASSERT_EQ(sandboxed.size(), 2u);
  EXPECT_TRUE(sandboxed[0].opaque);
  EXPECT_EQ(sandboxed[0], sandboxed[1]);
  EXPECT_NE(sandboxed[0], fromChild.securityOrigin);

  // Only a file document has the file origin: not the srcdoc child the
  // file page made.
  const auto& fromSrcdoc = lastFrom(probe->messages, "srcdoc").frameInfo.securityOrigin;
  EXPECT_TRUE(fromSrcdoc.opaque);
  EXPECT_NE(fromSrcdoc, sandboxed[0]);

  const auto& fromRemote = lastFrom(probe->messages, "remote").frameInfo;
  EXPECT_EQ(fromRemote.securityOrigin.protocol, "http");
  EXPECT_EQ(fromRemote.securityOrigin.host, "127.0.0.1");
  EXPECT_EQ(fromRemote.securityOrigin.port, std::stoi(server.url("").substr(std::string("http://127.0.0.1:").size())));
  EXPECT_FALSE(fromRemote.isMainFrame);

  // The extension runs in a process of its own, which it names.
  const std::int32_t process = page.scripts->webProcessIdentifier();
  EXPECT_GT(process, 0);
  EXPECT_NE(process, ::getpid());
  // Signal 0 delivers nothing. The call returns 0 when the process exists and may be signalled, so
  // this shows that the reported identifier belongs to a live process.
  EXPECT_EQ(::kill(process, 0), 0);
}

/// Records messages, whose answer roads it keeps with them.
class AnswersInPageHandler final : public ScriptMessageHandler {
 public:
  void didReceiveScriptMessage(UserContentController&, const ScriptMessage& message) override {
    messages.push_back(message);
  }
  // Returning true is what sets this handler apart from RecordingHandler: its messages carry an
  // `answer` object whose `post` sends JSON back into the page, while the plain handler's messages
  // have a null one.
  bool answersInPage() const override { return true; }
  std::vector<ScriptMessage> messages;
};

// Sends answers through the `answer` objects in between ordinary evaluated scripts, then compares
// the events the page saw. Position in the page's `seen` list shows the order, and equal entries
// show that an answer cannot be told from the same data posted by a script.
TEST_F(PageScriptsTest, AnswersReachTheTopDocumentAsTheirScriptWouldInTheirPlaceAmongEvaluations) {
  // Each document notes the message events it sees; the child tells of
  // each one it sees.
  const std::string listener = R"(<script>
    window.seen = [];
    addEventListener('message', (e) => {
      seen.push(JSON.stringify([e.data, e.source === window, e.origin, Object.getPrototypeOf(e.data) === Object.prototype]));
      if (window !== top) webkit.messageHandlers.plain.postMessage({where: 'child saw'});
    });
  </script>)";
  writePage("child.html", listener + "<script>webkit.messageHandlers.calls.postMessage({where: 'child'});</script>");
  const std::string main = writePage("main.html", listener + R"(<script>
    webkit.messageHandlers.calls.postMessage({where: 'main'});
    webkit.messageHandlers.plain.postMessage({where: 'main'});
  </script><iframe src="child.html"></iframe>)");
  TestPage page(context_);
  auto calls = std::make_shared<AnswersInPageHandler>();
  auto plain = std::make_shared<RecordingHandler>();
  page.controller->addScriptMessageHandler(calls, ContentWorld::page(), "calls");
  page.controller->addScriptMessageHandler(plain, ContentWorld::page(), "plain");
  page.attachScripts();
  page.load(main);
  ASSERT_TRUE(turnUntil([&] { return calls->messages.size() == 2 && plain->messages.size() == 1; }, webLimit));
  EXPECT_EQ(plain->messages[0].answer, nullptr);  // a plain handler has no answer road
  const auto fromMain = lastFrom(calls->messages, "main").answer;
  const auto fromChild = lastFrom(calls->messages, "child").answer;
  ASSERT_TRUE(fromMain && fromChild);

  // Answers, pushed scripts and the answers' own scripts, all sent at once.
  const auto evaluate = [&](const std::string& script) {
    // Sent without a callback and without waiting, so that the scripts and the answers are all in
    // flight together. Waiting for each one would hide a reordering. The length of -1 means the
    // text ends at its terminating null.
    webkit_web_view_evaluate_javascript(page.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  // Picks values that a JSON parser and a JavaScript literal have to read alike: escapes, a line
  // separator, a quote, a closing script tag and an integer of 2^53 + 1. Numbers are doubles in
  // the page, so 9007199254740993 reads as 9007199254740992 on both routes.
  const std::string answerA = R"({"id":"a","result":{"n":[1,2.5,true,null,-0,9007199254740993],"t":"\u00e9\u2028\"<\/script>"}})";
  const std::string answerB = R"({"id":"b","error":"Refused: untrusted origin"})";
  evaluate("window.postMessage({pushed: 1}, '*')");
  EXPECT_TRUE(fromMain->post(answerA));
  // A message can be answered once. The second post returns false, and its "twice" must not show
  // up among the events counted below.
  EXPECT_FALSE(fromMain->post(R"({"id":"twice"})"));
  evaluate("window.postMessage({pushed: 2}, '*')");
  // A subframe's call is answered in the top-level document too.
  EXPECT_TRUE(fromChild->post(answerB));
  // Posts the same two answers again by script. They become entries 4 and 5 of `seen`, to be
  // compared with entries 1 and 3, which came through `answer`.
  evaluate("  window.postMessage(" + answerA + ", '*');");
  evaluate("  window.postMessage(" + answerB + ", '*');");
  evaluate("window.postMessage({pushed: 3}, '*')");

  // Seven events are due: three pushed scripts, two answers, and the two scripts that repeat those
  // answers.
  ASSERT_TRUE(page.waitFor("String(seen.length)", "7"));
  // Each `seen` entry is a JSON array whose first element is the event's data. The expression
  // takes `pushed` where there is one and `id` otherwise, which reduces the list to its order.
  EXPECT_EQ(page.evaluate("JSON.stringify(seen.map((s) => JSON.parse(s)[0].pushed ?? JSON.parse(s)[0].id))"),
            R"([1,"a",2,"b","a","b",3])");
  // The same event with the same data as the script's.
  EXPECT_EQ(page.evaluate("String(seen[1] === seen[4] && seen[3] === seen[5])"), "true") << page.evaluate("seen[1]")
                                                                                        << page.evaluate("seen[4]");
  // The slice keeps only the second element, which tells whether the event's source was the window
  // itself.
  EXPECT_EQ(page.evaluate("JSON.parse(seen[1]).slice(1, 2).join()"), "true");
  // The child frame posts 'child saw' for each message event it receives. A count of zero shows
  // that even the answer to the child's own call went to the top document alone.
  EXPECT_EQ(std::count_if(plain->messages.begin(), plain->messages.end(),
                          [](const ScriptMessage& m) {
                            auto body = cfCast<CFDictionary>(m.body);
                            return body && textOf(body->get("where")) == "child saw";
                          }),
            0);
}

TEST_F(PageScriptsTest, ANamedWorldsHandlerAnswersTheFirstDocumentWhicheverWayTheWorldWasMade) {
  const std::string plain = writePage("plain.html", "<title>plain</title>");
  // The preload script asks at document start, before the page's own scripts.
  const std::string preload = R"(
    webkit.messageHandlers.bridge.postMessage({at: document.readyState}).then(
        v => { window.answer = JSON.stringify(v); }, e => { window.answer = 'rejected: ' + e.message; });
  )";
  struct Case {
    const char* world;
    bool scriptFirst;
    bool contentBeforeScripts;  // the controller's content is there when the page's scripts are made
  };
  // The two cases reverse both orders. In the first, the user script names the world before the
  // handler does, and both are there before attachScripts. In the second, the handler comes first
  // and everything is added after attachScripts.
  for (const Case& c : {Case{"preload-a", true, true}, Case{"preload-b", false, false}}) {
    SCOPED_TRACE(c.world);
    const auto world = ContentWorld::world(c.world);
    TestPage page(context_);
    auto bridge = std::make_shared<AnsweringHandler>();
    bridge->answer = [](const ScriptMessage& message, ScriptMessageHandlerWithReply::ReplyHandler reply) {
      auto answer = CFDictionary::create();
      // Echoes the `readyState` the script sent. "loading" in the final answer therefore shows
      // both that the script ran at document start and that the reply made the round trip.
      answer->set("echo", cfCast<CFDictionary>(message.body)->get("at"));
      reply(answer, std::nullopt);
    };
    auto addContent = [&] {
      const UserScript script{preload, UserScriptInjectionTime::atDocumentStart, true, world};
      if (c.scriptFirst) page.controller->addUserScript(script);
      page.controller->addScriptMessageHandlerWithReply(bridge, world, "bridge");
      if (!c.scriptFirst) page.controller->addUserScript(script);
    };
    if (c.contentBeforeScripts) addContent();
    page.attachScripts();
    if (!c.contentBeforeScripts) addContent();
    page.load(plain);
    // Were the extension's world and the script's world two, the script
    // would find no handlers and the answer would never come.
    EXPECT_TRUE(page.waitFor("String(window.answer)", R"({"echo":"loading"})", c.world));
    ASSERT_EQ(bridge->messages.size(), 1u);
    EXPECT_EQ(bridge->messages[0].world, world);
    EXPECT_EQ(page.evaluate("typeof window.webkit"), "undefined");  // the page's world has no handlers

    // The steps below change handlers while a document is live, and are run for the second case
    // only.
    if (c.contentBeforeScripts) continue;
    // Handlers added and removed later reach the live document; the page
    // may replace what it was given.
    page.controller->addScriptMessageHandler(std::make_shared<RecordingHandler>(), ContentWorld::page(), "late");
    // Optional chaining lets the poll run before the handler has reached the document: it gives
    // "undefined" instead of throwing.
    EXPECT_TRUE(page.waitFor("typeof window.webkit?.messageHandlers?.late?.postMessage", "function"));
    EXPECT_EQ(page.evaluate("[Object.getOwnPropertyDescriptor(window, 'webkit').writable, "
                            "Object.getOwnPropertyDescriptor(webkit, 'messageHandlers').writable, "
                            "Object.getOwnPropertyDescriptor(webkit.messageHandlers.late, 'postMessage').writable]"
                            ".join()"),
              "true,true,true");
    page.controller->removeScriptMessageHandler("late", ContentWorld::page());
    EXPECT_TRUE(page.waitFor("typeof webkit.messageHandlers.late", "undefined"));
    // Removing a handler from the page's world must leave the named world's handlers as they were.
    EXPECT_EQ(page.evaluate("typeof webkit.messageHandlers.bridge", c.world), "object");

    // A world first named while the page's process runs is one world too,
    // the script coming before the handler.
    const std::string liveName = std::string(c.world) + "-live";
    const auto live = ContentWorld::world(liveName);
    page.controller->addUserScript({"webkit.messageHandlers.again.postMessage(1).then(v => { window.answer = v; });",
                                    UserScriptInjectionTime::atDocumentStart, true, live});
    auto again = std::make_shared<AnsweringHandler>();
    again->answer = [](const ScriptMessage&, ScriptMessageHandlerWithReply::ReplyHandler reply) {
      reply(CFString::create("again"), std::nullopt);
    };
    page.controller->addScriptMessageHandlerWithReply(again, live, "again");
    // A document start script runs only when a document is created, so the page has to be loaded
    // again for the new world's script to run.
    webkit_web_view_reload(page.view);
    EXPECT_TRUE(page.waitFor("String(window.answer)", "again", liveName.c_str()));
  }
}

TEST_F(PageScriptsTest, CallsRunInAFramesWorldAndEndWhenTheirFrameOrProcessDoes) {
  writePage("inner.html", "<title>inner</title>");
  const std::string outer = writePage("outer.html", "<title>outer</title><iframe src='inner.html'></iframe>");
  const auto world = ContentWorld::world("calls");
  TestPage page(context_);
  auto where = std::make_shared<RecordingHandler>();
  page.controller->addScriptMessageHandler(where, world, "where");
  // Runs at document end because the title has been parsed by then, and the title is how the test
  // tells the two frames apart. The script also leaves 40 in the world's own `window`, which later
  // calls read to prove where they ran.
  page.controller->addUserScript({"window.secret = 40; webkit.messageHandlers.where.postMessage(document.title);",
                                  UserScriptInjectionTime::atDocumentEnd, false, world});
  page.attachScripts();
  page.load(outer);
  // One message comes from each frame. The FrameInfo of the one titled "inner" is kept as the
  // target for the calls that follow.
  ASSERT_TRUE(turnUntil([&] { return where->messages.size() >= 2; }, webLimit));
  std::optional<FrameInfo> inner;
  for (const auto& message : where->messages) {
    if (textOf(message.body) == "inner") inner = message.frameInfo;
  }
  ASSERT_TRUE(inner);
  ASSERT_FALSE(inner->isMainFrame);

  JavaScriptArguments arguments{{"a", CFNumber::create(1)}, {"b", CFNumber::create(1)}};
  // The result is 1 + 1 + 40 = 42, which needs the named arguments, the right world and the right
  // frame all at once. The `await` shows that the body runs as an async function.
  auto sum = page.callAndWait("await null; return a + b + window.secret;", arguments, inner, world);
  ASSERT_FALSE(sum->error) << sum->error->localizedDescription();
  ASSERT_TRUE(cfCast<CFNumber>(sum->value));
  EXPECT_EQ(cfCast<CFNumber>(sum->value)->integerValue(), 42);

  // Worlds share the document but not the global variables, so in the page's world the title is
  // readable while `secret` is undefined.
  auto titled = page.callAndWait("return [document.title, typeof window.secret];", {}, inner, ContentWorld::page());
  ASSERT_FALSE(titled->error);
  auto pair = cfCast<CFArray>(titled->value);
  ASSERT_TRUE(pair);
  EXPECT_EQ(textOf(pair->at(0)), "inner");
  EXPECT_EQ(textOf(pair->at(1)), "undefined");

  // With no frame given, the call runs in the main frame. A body that returns nothing completes
  // with neither a value nor an error.
  auto nothing = page.callAndWait("document.title = 'main';", {}, std::nullopt, world);
  EXPECT_FALSE(nothing->error);
  EXPECT_FALSE(nothing->value);

  // One way for a call to fail: the script to run, the frame to run it in, the code expected, and
  // a fragment that the error's description has to contain.
  struct Failure {
    const char* body;
    std::optional<FrameInfo> frame;
    WKErrorCode code;
    const char* text;
  };
  FrameInfo unknownFrame;
  unknownFrame.frameID = 0x7fffffffffffULL;
  // The four rows are an exception thrown after an await, a body that does not parse, a cyclic
  // result that cannot be converted, and a frame identifier that no frame has. Each must complete
  // with an error in WKErrorDomain.
  for (const Failure& f :
       {Failure{"await null; throw new Error('boom');", inner, WKErrorCode::javaScriptExceptionOccurred, "boom"},
        Failure{"return 1 +;", inner, WKErrorCode::javaScriptExceptionOccurred, "SyntaxError"},
        Failure{"const o = {}; o.o = o; return o;", inner, WKErrorCode::javaScriptResultTypeIsUnsupported, ""},
        Failure{"return 1;", unknownFrame, WKErrorCode::javaScriptInvalidFrameTarget, ""}}) {
    SCOPED_TRACE(f.body);
    auto failed = page.callAndWait(f.body, {}, f.frame, world);
    ASSERT_TRUE(failed->error);
    EXPECT_EQ(failed->error->domain(), WKErrorDomain);
    EXPECT_EQ(failed->error->code(), static_cast<std::int64_t>(f.code));
    EXPECT_NE(failed->error->localizedDescription().find(f.text), std::string::npos)
        << failed->error->localizedDescription();
  }

  // A call waiting in a frame that goes away ends.
  auto waiting = page.call("return new Promise(() => {});", {}, inner, world);
  // Removing the iframe destroys its document while the promise is pending. The trailing string
  // gives the evaluation a known result, so the test can tell that the removal ran.
  EXPECT_EQ(page.evaluate("document.querySelector('iframe').remove(); 'removed'"), "removed");
  ASSERT_TRUE(turnUntil([&] { return waiting->done; }, webLimit));
  ASSERT_TRUE(waiting->error);
  EXPECT_EQ(waiting->error->code(), static_cast<std::int64_t>(WKErrorCode::javaScriptInvalidFrameTarget));

  // And one waiting in a process that ends.
  auto* scripts = page.scripts.get();
  // PageScripts is told of the process's end through webProcessTerminated, and here the test
  // forwards the view's signal to it. The handler holds a raw pointer to the scripts, so it is
  // disconnected below, before the page is destroyed.
  const gulong terminated =
      g_signal_connect(page.view, "web-process-terminated",
                       G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                         static_cast<PageScripts*>(data)->webProcessTerminated();
                       }),
                       scripts);
  // The promise never settles and the main frame stays in place, so the end of the process is the
  // only thing that can complete this call.
  auto stranded = page.call("return new Promise(() => {});", {}, std::nullopt, world);
  ASSERT_NE(page.scripts->webProcessIdentifier(), 0);
  webkit_web_view_terminate_web_process(page.view);
  ASSERT_TRUE(turnUntil([&] { return stranded->done; }, webLimit));
  ASSERT_TRUE(stranded->error);
  EXPECT_EQ(stranded->error->code(), static_cast<std::int64_t>(WKErrorCode::webContentProcessTerminated));
  EXPECT_EQ(page.scripts->webProcessIdentifier(), 0);
  g_signal_handler_disconnect(page.view, terminated);

  // The next process knows the page's handlers and worlds from its start.
  const auto heard = where->messages.size();
  webkit_web_view_reload(page.view);
  ASSERT_TRUE(turnUntil([&] { return where->messages.size() >= heard + 2; }, webLimit));
  EXPECT_GT(page.scripts->webProcessIdentifier(), 0);
  // The new process has run the user script again, so 40 + 2 gives 42 although the old world's
  // variables went with the old process.
  auto again = page.callAndWait("return window.secret + 2;", {}, std::nullopt, world);
  ASSERT_FALSE(again->error);
  EXPECT_EQ(cfCast<CFNumber>(again->value)->integerValue(), 42);
}

TEST_F(PageScriptsTest, BadMessagesFailInThePageOrAreRefused) {
  // Tries each failure from the page's side. A body that cannot be serialized throws at once from
  // a plain handler but rejects the promise of a replying one, and an unregistered name is simply
  // undefined. The large string is 4 << 20, or 4194304 characters, and must arrive whole. The last
  // post stays unanswered so that its reply can be used late.
  const std::string first = writePage("first.html", R"(<script>
    const cycle = {}; cycle.cycle = cycle;
    window.results = {};
    try { webkit.messageHandlers.plain.postMessage(cycle); results.cycle = 'posted'; } catch (e) { results.cycle = e.name; }
    webkit.messageHandlers.reply.postMessage(cycle).then(() => { results.cycleReply = 'resolved'; },
                                                         e => { results.cycleReply = e.name; });
    try { webkit.messageHandlers.nobody.postMessage(1); } catch (e) { results.unknown = e.name; }
    results.plainAnswers = typeof webkit.messageHandlers.plain.postMessage({big: 'x'.repeat(4 << 20)});
    webkit.messageHandlers.throws.postMessage(0).catch(e => { window.thrown = e.message; });
    webkit.messageHandlers.reply.postMessage('hold me');
  </script>)");
  const std::string second = writePage("second.html", R"(<title>second</title><script>
    webkit.messageHandlers.plain.postMessage({where: 'second'});
  </script>)");
  TestPage page(context_);
  auto plain = std::make_shared<RecordingHandler>();
  auto reply = std::make_shared<AnsweringHandler>();  // holds its replies
  page.controller->addScriptMessageHandler(plain, ContentWorld::page(), "plain");
  page.controller->addScriptMessageHandlerWithReply(reply, ContentWorld::page(), "reply");
  auto throws = std::make_shared<AnsweringHandler>();
  // The exception leaves without the reply being called, so the page's promise has to be rejected
  // with the controller's error for unanswered messages.
  throws->answer = [](const ScriptMessage&, ScriptMessageHandlerWithReply::ReplyHandler) {
    throw std::runtime_error("handler failed");
  };
  page.controller->addScriptMessageHandlerWithReply(throws, ContentWorld::page(), "throws");
  page.attachScripts();
  page.load(first);
  // A handler that throws is a handler that never answers.
  EXPECT_TRUE(page.waitFor("String(window.thrown)", UserContentController::unansweredMessageError));
  ASSERT_TRUE(turnUntil([&] { return !reply->held.empty(); }, webLimit));
  // The keys appear in the order they were set. `cycleReply` comes last because promise callbacks
  // run only after the script's synchronous part has finished.
  EXPECT_EQ(page.evaluate("JSON.stringify(results)"),
            R"({"cycle":"TypeError","unknown":"TypeError","plainAnswers":"undefined","cycleReply":"TypeError"})");
  ASSERT_EQ(plain->messages.size(), 1u);  // the cyclic body never left the page
  auto big = cfCast<CFDictionary>(plain->messages[0].body);
  ASSERT_TRUE(big);
  EXPECT_EQ(textOf(big->get("big")), std::string(4 << 20, 'x'));
  // Only 'hold me' reached this handler. The cyclic body posted to it was rejected inside the
  // page.
  ASSERT_EQ(reply->messages.size(), 1u);

  // A reply after the page moved on is harmless.
  page.load(second);
  ASSERT_TRUE(turnUntil([&] { return plain->messages.size() == 2; }, webLimit));
  // The document that waited for this reply has been replaced. Reading the new title afterwards
  // shows that the view still works and stayed on the second page.
  reply->held[0](CFString::create("late"), std::nullopt);
  reply->held.clear();
  EXPECT_EQ(page.evaluate("document.title"), "second");
  const FrameInfo mainFrame = plain->messages.back().frameInfo;

  // Messages the page's extension could not have sent are refused: a frame
  // it never reported for this view, a world without the handler.
  auto forge = [&](std::uint64_t frameID, const char* world) {
    WebKitUserMessage* message = webkit_user_message_new(
        tovel::webextension::postMessage,
        g_variant_new(tovel::webextension::postType, "plain", world, static_cast<guint64>(frameID), TRUE,
                      "file:///forged", "file://", static_cast<guint64>(1), "{\"where\":\"forged\"}", FALSE));
    // The new message has a floating reference. Sinking it lets the test hold the message through
    // the emission and release it afterwards.
    g_object_ref_sink(message);
    gboolean handled = FALSE;
    g_signal_emit_by_name(page.view, "user-message-received", message, &handled);
    g_object_unref(message);
    return handled;
  };
  const auto before = plain->messages.size();
  forge(mainFrame.frameID + 1000000, "");
  forge(mainFrame.frameID, "elsewhere");
  EXPECT_EQ(plain->messages.size(), before);
  forge(mainFrame.frameID, "");  // the same message from a known frame and world is taken
  // This accepted message is the control for the two above: it differs from them only in frame or
  // world, so they were refused for that reason and not for a malformed body.
  ASSERT_EQ(plain->messages.size(), before + 1);
  EXPECT_EQ(plain->messages.back().frameInfo.frameID, mainFrame.frameID);
}

// Copies the real extension modules into a folder whose permissions are then widened. The modules
// are the ones the other tests load, so the folder's mode is what accounts for the refusal.
TEST_F(PageScriptsTest, AnExtensionsFolderOthersCanWriteIsRefused) {
  TemporaryDirectory shared;
  const auto folder = shared / "WebExtensions";
  std::filesystem::create_directory(folder);
  for (const auto& module : std::filesystem::directory_iterator(TOVEL_WEB_EXTENSIONS_DIR)) {
    std::filesystem::copy(module.path(), folder / module.path().filename());
  }
  // Set explicitly because the process's umask affects the mode of a newly created directory. 0775
  // gives the group write permission as well as the owner, and the folder is refused although
  // other users may only read and enter it.
  ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
  WebKitWebContext* refused = webkit_web_context_new();
  platform::webkitgtk::attachExtension(refused, folder);
  {
    // The inner scope destroys the page, and with it the view, before the test gives up its
    // reference to the context.
    TestPage page(refused);
    // With the extension running, a registered handler makes `window.webkit` appear in the page.
    // Registering one here gives the "undefined" below its meaning.
    page.controller->addScriptMessageHandler(std::make_shared<RecordingHandler>(), ContentWorld::page(), "probe");
    page.attachScripts();
    page.load(writePage("refused.html", "<script>document.title = typeof window.webkit;</script>"));
    EXPECT_TRUE(page.waitFor("document.title", "undefined"));
    // The identifier stays 0 even though the page has loaded and run its script, since no
    // extension has reported its process.
    EXPECT_EQ(page.scripts->webProcessIdentifier(), 0);
  }
  g_object_unref(refused);
}

}  // namespace TOVEL_UNITY_ID

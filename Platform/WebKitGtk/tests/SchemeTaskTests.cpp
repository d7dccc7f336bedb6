/*
 * Sends requests for a custom scheme from a page in a real WebKitGTK view to a URLSchemeHandler,
 * and answers them from the test. SetUp ties the WebKit view to a headless owner whose
 * configuration holds the recording handler. A test then starts script with callPage, picks up the
 * resulting request with nextTask, answers the task step by step and reads with awaitPage what the
 * script saw. Requests, signals and script results arrive over the main loop, so every wait has to
 * turn it. The last test checks the mapping of errors alone, without a view.
 */
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Http/URLSession.hpp"
#include "Platform/WebKit/HeadlessWebView.hpp"
#include "Platform/WebKit/URLSchemeHandler.hpp"
#include "Platform/WebKit/URLSchemeTask.hpp"
#include "Platform/WebKit/UserContentController.hpp"
#include "Platform/WebKit/WebKit.hpp"
#include "TovelTesting/GtkTesting.hpp"
#include "WebKitGtk/SchemeTasks.hpp"
#include "WebKitGtk/ViewRegistry.hpp"

namespace TOVEL_UNITY_ID {

using platform::Data;
using platform::URLLoadResponse;
using platform::URLSchemeTask;
using platform::testing::turnUntil;

constexpr const char* testScheme = "tovel-test";
// RecordingHandler answers this path by itself, so loading the page leaves nothing in `started`
// for nextTask to find.
constexpr const char* pageURL = "tovel-test://app/index.html";
// Web processes start slowly on a loaded machine.
constexpr auto pageLimit = std::chrono::seconds(60);

/// Serves the page whole and keeps every other task for the test to answer.
class RecordingHandler final : public platform::URLSchemeHandler {
 public:
  // In order of arrival. These references also keep the tasks alive: a task that is let go of
  // unanswered fails its request.
  std::vector<std::shared_ptr<URLSchemeTask>> started;
  std::vector<std::shared_ptr<URLSchemeTask>> stopped;

  void startURLSchemeTask(platform::WebView&, std::shared_ptr<URLSchemeTask> task) override {
    // Compares the path alone, so "index.html?next" gets the page as well, which the navigation
    // case relies on.
    if (task->request().url && task->request().url->path() == "/index.html") {
      task->didReceiveResponse(URLLoadResponse::http(*task->request().url, 200, {{"Content-Type", "text/html"}}));
      task->didReceiveData(Data::fromString("<!doctype html><title>page</title><p>page</p>"));
      task->didFinish();
      return;
    }
    // Thrown before the task is recorded, so no reference to it stays in `started` and nextTask
    // never sees it.
    if (task->request().url && task->request().url->path() == "/throw") throw std::runtime_error("handler failed");
    started.push_back(std::move(task));
  }
  void stopURLSchemeTask(platform::WebView&, std::shared_ptr<URLSchemeTask> task) override {
    stopped.push_back(std::move(task));
  }
};

/// An async function run in the page; its result, or the text of its
/// rejection.
struct PageCall {
  // Once this is true, exactly one of `value` and `error` is set.
  bool done = false;
  std::optional<std::string> value;
  std::optional<std::string> error;
};

// Runs `body` as the body of an async function, so it may use `await` and `return`. The call
// returns at once; the result comes on later turns of the loop.
std::shared_ptr<PageCall> callPage(WebKitWebView* view, const std::string& body) {
  auto call = std::make_shared<PageCall>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // The callback owns a shared pointer of its own on the heap, deleted below. A test may
        // thus ignore what callPage returned and the result still has a place to go.
        auto* held = static_cast<std::shared_ptr<PageCall>*>(data);
        PageCall& call = **held;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          // Results of other types become text too, so tests compare strings only.
          char* text = jsc_value_to_string(value);
          call.value = text;
          g_free(text);
          g_object_unref(value);
        } else {
          call.error = error ? error->message : "no result";
          if (error) g_error_free(error);
        }
        call.done = true;
        delete held;
      },
      new std::shared_ptr<PageCall>(call));
  return call;
}

// Joins both outcomes in one string, a rejection marked by "rejected: ". A call that runs out of
// time fails the expectation and reads "rejected: still running". Asking again about a finished
// call returns at once, so it can be repeated in a failure message.
std::string awaitPage(const std::shared_ptr<PageCall>& call) {
  EXPECT_TRUE(turnUntil([&] { return call->done; }, pageLimit));
  return call->value ? *call->value : "rejected: " + call->error.value_or("still running");
}

Data bytes(const std::string& text) { return Data::fromString(text); }

// The request must have a URL, as the response is made for it. `headers` adds to the plain text
// type, for example a Content-Length.
URLLoadResponse okResponse(const URLSchemeTask& task, platform::HTTPHeaderFields headers = {}) {
  headers.emplace("Content-Type", "text/plain");
  return URLLoadResponse::http(*task.request().url, 200, std::move(headers));
}

/// Runs `call` and answers whether it raised the task's inconsistency error.
template <class Call>
bool raisesInconsistency(Call call) {
  // Only a WebKitError is caught: a call that raises nothing gives false, and an exception of
  // another type goes on to fail the test.
  try {
    call();
  } catch (const platform::WebKitError& error) {
    return error.name() == "NSInternalInconsistencyException";
  }
  return false;
}

/// A WebKitGTK view of its own context, paired with a web view whose
/// configuration has the recording handler for the test scheme, showing the
/// test page.
class SchemeTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto configuration = platform::WebViewConfiguration::make();
    // The handler is in the configuration before the owner is made from it; the test keeps its own
    // reference to look into the handler.
    configuration->setURLSchemeHandler(handler, testScheme);
    owner = platform::HeadlessWebView::make(platform::CGRect{{0, 0}, {400, 300}}, configuration);

    context = webkit_web_context_new_ephemeral();
    // Done on the context before a view of it exists, so the first load already knows the scheme.
    platform::webkitgtk::registerScheme(context, testScheme);
    // Again: nothing changes.
    platform::webkitgtk::registerScheme(context, testScheme);
    view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    // Links the WebKit view to its owner, through which a request finds the handler. Without this
    // link requests fail, as ARequestWithoutItsWebViewFails shows.
    platform::webkitgtk::registerWebView(view, owner);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       // WebKit reports a load as finished after a failure too, so this count
                       // alone does not mean success; loadPage checks `failedDomain` besides.
                       if (event == WEBKIT_LOAD_FINISHED) ++static_cast<SchemeTaskTest*>(data)->loadsFinished;
                     }),
                     this);
    g_signal_connect(view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError* error, gpointer data) -> gboolean {
                       auto* self = static_cast<SchemeTaskTest*>(data);
                       // Copied into the fixture, since the error belongs to WebKit and is gone
                       // after the signal.
                       self->failedDomain = g_quark_to_string(error->domain);
                       self->failedCode = error->code;
                       return TRUE;  // no error page of WebKit's
                     }),
                     this);
    // An offscreen window realizes and shows the view without putting a window on the screen.
    window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
  }

  void TearDown() override {
    // First, so that no signal from the teardown reaches a fixture that is going away.
    g_signal_handlers_disconnect_by_data(view, this);
    // Before the window is destroyed, which takes the view with it. A test may have unregistered
    // the view already, so this can be the second call.
    platform::webkitgtk::unregisterWebView(view);
    gtk_widget_destroy(window);
    g_object_unref(context);
  }

  void loadPage() {
    // Compared with the count before, as a fixture may load several times. `failedDomain` must be
    // empty on entry: a test that made a load fail resets it first.
    const int before = loadsFinished;
    webkit_web_view_load_uri(view, pageURL);
    ASSERT_TRUE(turnUntil([&] { return loadsFinished > before; }, pageLimit));
    ASSERT_FALSE(failedDomain) << *failedDomain << " " << failedCode;
  }

  /// Waits for the handler's next task.
  std::shared_ptr<URLSchemeTask> nextTask() {
    // Counts from the tasks already handed out, so one that arrived before the call is returned
    // without waiting. With `taken` 1 and two tasks started, the second is given at once. Null
    // when none came in time, and `taken` then stays.
    const std::size_t seen = taken;
    EXPECT_TRUE(turnUntil([&] { return handler->started.size() > seen; }, pageLimit));
    if (handler->started.size() <= seen) return nullptr;
    return handler->started[taken++];
  }

  /// Turns the loop until the page answered `probe`, so what was due
  /// before it has happened.
  void settle(const std::shared_ptr<PageCall>& probe) { ASSERT_TRUE(turnUntil([&] { return probe->done; }, pageLimit)); }

  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
  std::shared_ptr<platform::HeadlessWebView> owner;
  WebKitWebContext* context = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* window = nullptr;
  int loadsFinished = 0;
  std::optional<std::string> failedDomain;
  // Has a meaning only while `failedDomain` is set.
  int failedCode = 0;
  // Index in the handler's `started` of the next task to hand out; it must go back to 0 when that
  // list is cleared.
  std::size_t taken = 0;
};

TEST_F(SchemeTaskTest, AnAnswerStreamsToThePageInPieces) {
  loadPage();
  // The page counts what arrived while the answer is still coming.
  auto reading = callPage(view, R"(
    const response = await fetch('tovel-test://app/stream', {headers: {'X-Probe': 'one'}});
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    let text = '';
    for (;;) {
      const {done, value} = await reader.read();
      if (done) break;
      text += decoder.decode(value, {stream: true});
      window.received = text;
    }
    return response.status + ' ' + response.headers.get('content-type') + ' ' + text;
  )");
  auto task = nextTask();
  ASSERT_TRUE(task);
  const auto& request = task->request();
  EXPECT_EQ(request.httpMethod, "GET");
  // The page sent "X-Probe": the lookup does not depend on the case of the name.
  EXPECT_EQ(request.valueForHTTPHeaderField("x-probe"), "one");
  ASSERT_TRUE(request.mainDocumentURL);
  EXPECT_EQ(request.mainDocumentURL->absoluteString(), pageURL);

  task->didReceiveResponse(okResponse(*task));
  for (const char* piece : {"one,", "two,", "three"}) {
    task->didReceiveData(bytes(piece));
    // The page has each piece before the next one is sent.
    ASSERT_TRUE(turnUntil(
        [&] {
          auto seen = callPage(view, "return String(window.received || '');");
          // The page stores all it has so far, so the text ends with the newest piece: "one,two,"
          // after the second. Were the answer held back until its end, this wait would run out at
          // the first piece.
          return awaitPage(seen).ends_with(piece);
        },
        pageLimit));
  }
  task->didFinish();
  EXPECT_EQ(awaitPage(reading), "200 text/plain one,two,three");
  // A task that ran to its finish is not reported as stopped.
  EXPECT_TRUE(handler->stopped.empty());
}

TEST_F(SchemeTaskTest, ARangedAnswerReachesThePageAsPartialContent) {
  loadPage();
  auto reading = callPage(view, R"(
    const response = await fetch('tovel-test://app/media', {headers: {Range: 'bytes=2-5'}});
    return [response.status, response.headers.get('content-range'), response.headers.get('content-length'),
            await response.text()].join(' ');
  )");
  auto task = nextTask();
  ASSERT_TRUE(task);
  // Served as the runtime's handlers serve a range of a file.
  const std::string file = "0123456789";
  EXPECT_EQ(task->request().valueForHTTPHeaderField("range"), "bytes=2-5");
  task->didReceiveResponse(URLLoadResponse::http(
      *task->request().url, 206,
      {{"Content-Type", "application/octet-stream"}, {"Content-Range", "bytes 2-5/10"}, {"Content-Length", "4"},
       {"Accept-Ranges", "bytes"}}));
  // Both ends of a byte range count, so 2-5 is four bytes: from offset 2 of "0123456789" that is
  // "2345", matching the Content-Length of 4.
  task->didReceiveData(bytes(file.substr(2, 4)));
  task->didFinish();
  EXPECT_EQ(awaitPage(reading), "206 bytes 2-5/10 4 2345");
}

TEST_F(SchemeTaskTest, ARequestBodyReachesTheHandler) {
  loadPage();
  auto posting = callPage(view, R"(
    const response = await fetch('tovel-test://app/post', {method: 'POST', body: 'hello body',
                                                           headers: {'Content-Type': 'text/plain'}});
    return await response.text();
  )");
  auto task = nextTask();
  ASSERT_TRUE(task);
  const auto& request = task->request();
  EXPECT_EQ(request.httpMethod, "POST");
  EXPECT_EQ(request.valueForHTTPHeaderField("content-type"), "text/plain");
  ASSERT_TRUE(request.httpBody);
  EXPECT_EQ(request.httpBody->asStringView(), "hello body");
  task->didReceiveResponse(okResponse(*task));
  // Finished without any data: an empty body is a complete answer, and the page reads "".
  task->didFinish();
  EXPECT_EQ(awaitPage(posting), "");
}

TEST_F(SchemeTaskTest, ASynchronousRequestOfThePageGetsAnAnswerGivenOnLaterTurns) {
  loadPage();
  // The `false` makes the request synchronous: the page's script stands still in send(), while the
  // loop here goes on turning and can answer.
  auto asking = callPage(view, R"(
    const request = new XMLHttpRequest();
    request.open('GET', 'tovel-test://app/sync', false);
    request.send();
    return request.status + ' ' + request.responseText;
  )");
  auto task = nextTask();
  ASSERT_TRUE(task);
  task->didReceiveResponse(okResponse(*task));
  // Lets all that is due happen between the response and the data, so the answer really spans
  // several turns.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  task->didReceiveData(bytes("answered"));
  task->didFinish();
  EXPECT_EQ(awaitPage(asking), "200 answered");
}

TEST_F(SchemeTaskTest, AFailureBeforeTheResponseFailsTheLoadWithItsError) {
  // The page itself: the load fails with the handler's domain and code.
  webkit_web_view_load_uri(view, "tovel-test://app/missing.html");
  // The handler serves only the index page by itself, so this document's own request is recorded
  // like any other.
  auto task = nextTask();
  ASSERT_TRUE(task);
  task->didFailWithError(platform::Error(std::string(platform::NSURLErrorDomain), -1100,
                                         {{std::string(platform::NSLocalizedDescriptionKey), std::string("gone")}}));
  // Waits for the end of the load too, so that this load is over before the next one starts.
  ASSERT_TRUE(turnUntil([&] { return failedDomain.has_value() && !webkit_web_view_is_loading(view); }, pageLimit));
  EXPECT_EQ(*failedDomain, platform::NSURLErrorDomain);
  EXPECT_EQ(failedCode, -1100);
  // loadPage asserts that no failure is noted, so this expected one has to be cleared.
  failedDomain.reset();

  // A fetch of the page rejects.
  loadPage();
  auto fetching = callPage(view, "await fetch('tovel-test://app/data'); return 'loaded';");
  task = nextTask();
  ASSERT_TRUE(task);
  task->didFailWithError(platform::Error(std::string(platform::NSURLErrorDomain), -1));
  EXPECT_TRUE(awaitPage(fetching).starts_with("rejected: ")) << awaitPage(fetching);
}

TEST_F(SchemeTaskTest, AFailureAfterTheResponseCutsTheBodySoItNeverLooksComplete) {
  loadPage();
  auto reading = callPage(view, R"(
    const response = await fetch('tovel-test://app/cut');
    const reader = response.body.getReader();
    let length = 0;
    try {
      for (;;) {
        const {done, value} = await reader.read();
        if (done) return 'complete after ' + length;
        length += value.length;
        window.cutReceived = length;
      }
    } catch (error) {
      return 'cut after ' + length;
    }
  )");
  auto task = nextTask();
  ASSERT_TRUE(task);
  // Promises 100 bytes, of which only 10 are sent before the failure.
  task->didReceiveResponse(okResponse(*task, {{"Content-Length", "100"}}));
  task->didReceiveData(bytes("0123456789"));
  // The failure must wait until the page has the 10 bytes: it also cuts off data not yet read, and
  // the count below could then be less.
  ASSERT_TRUE(turnUntil([&] { return awaitPage(callPage(view, "return String(window.cutReceived)")) == "10"; },
                        pageLimit));
  task->didFailWithError(platform::Error(std::string(platform::NSURLErrorDomain), -1005));
  EXPECT_EQ(awaitPage(reading), "cut after 10");

  // The whole-body reading of a fetch rejects too.
  auto whole = callPage(view, "const r = await fetch('tovel-test://app/cut2'); return await r.text();");
  task = nextTask();
  ASSERT_TRUE(task);
  // No length is declared this time, so "partial" could pass for the whole body if the failure
  // were reported as a plain end.
  task->didReceiveResponse(okResponse(*task));
  task->didReceiveData(bytes("partial"));
  task->didFailWithError(platform::Error(std::string(platform::NSURLErrorDomain), -1005));
  EXPECT_TRUE(awaitPage(whole).starts_with("rejected: ")) << awaitPage(whole);
}

TEST_F(SchemeTaskTest, ATaskIsAnsweredOnce) {
  loadPage();
  auto fetching = callPage(view, "const r = await fetch('tovel-test://app/once'); return await r.text();");
  auto task = nextTask();
  ASSERT_TRUE(task);
  // Refused before the response, but the task is not spoilt: it is still answered in full below,
  // and the page gets "once" without "early".
  EXPECT_TRUE(raisesInconsistency([&] { task->didReceiveData(bytes("early")); }));
  EXPECT_TRUE(raisesInconsistency([&] { task->didFinish(); }));
  task->didReceiveResponse(okResponse(*task));
  EXPECT_TRUE(raisesInconsistency([&] { task->didReceiveResponse(okResponse(*task)); }));
  task->didReceiveData(bytes("once"));
  task->didFinish();
  // After the finish all four ways to answer are refused, failing included.
  EXPECT_TRUE(raisesInconsistency([&] { task->didReceiveData(bytes("late")); }));
  EXPECT_TRUE(raisesInconsistency([&] { task->didFinish(); }));
  EXPECT_TRUE(raisesInconsistency([&] { task->didFailWithError(platform::Error("Test", 1)); }));
  EXPECT_TRUE(raisesInconsistency([&] { task->didReceiveResponse(okResponse(*task)); }));
  EXPECT_EQ(awaitPage(fetching), "once");

  // A failed task is answered as well.
  auto failing = callPage(view, "await fetch('tovel-test://app/failed'); return 'loaded';");
  task = nextTask();
  ASSERT_TRUE(task);
  task->didFailWithError(platform::Error("Test", 1));
  // A failure ends the task just as a finish does, even when no response was given before it.
  EXPECT_TRUE(raisesInconsistency([&] { task->didFailWithError(platform::Error("Test", 2)); }));
  EXPECT_TRUE(raisesInconsistency([&] { task->didReceiveResponse(okResponse(*task)); }));
  EXPECT_TRUE(awaitPage(failing).starts_with("rejected: "));
}

TEST_F(SchemeTaskTest, ThePageLettingGoOfAnAnswerStopsItsTaskOnce) {
  struct Case {
    const char* name;
    const char* drop;
    bool navigates;
  };
  const Case cases[] = {
      {"aborted", "window.controller.abort(); return 'dropped';", false},
      {"navigated away", "location.href = 'tovel-test://app/index.html?next'; return 'dropped';", true},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    // A fresh document for each case, so `longReceived` starts undefined again and the wait for
    // "5" cannot be met by the case before.
    loadPage();
    // The result is ignored: this script is cut short by the drop, and callPage's callback keeps
    // what it needs.
    callPage(view, R"(
      window.controller = new AbortController();
      const response = await fetch('tovel-test://app/long', {signal: window.controller.signal});
      const reader = response.body.getReader();
      for (;;) {
        const {done, value} = await reader.read();
        if (done) break;
        window.longReceived = (window.longReceived || 0) + value.length;
      }
      return 'read';
    )");
    auto task = nextTask();
    ASSERT_TRUE(task);
    task->didReceiveResponse(okResponse(*task));
    task->didReceiveData(bytes("first"));
    // "first" is 5 bytes. Once the page has them the answer is surely streaming, which matters
    // because WebKitGTK tells of a drop only after the response.
    ASSERT_TRUE(turnUntil([&] { return awaitPage(callPage(view, "return String(window.longReceived)")) == "5"; },
                          pageLimit));
    // The handler is shared by the cases, and the checks below look at this case's stops only.
    handler->stopped.clear();
    const int loadsBefore = loadsFinished;
    // Not awaited, since the navigation may end the script before its result comes back.
    callPage(view, each.drop);
    ASSERT_TRUE(turnUntil([&] { return !handler->stopped.empty(); }, pageLimit));
    EXPECT_EQ(handler->stopped.front(), task);
    // A late answer changes nothing in the page and is refused.
    EXPECT_TRUE(raisesInconsistency([&] { task->didReceiveData(bytes("late")); }));
    EXPECT_TRUE(raisesInconsistency([&] { task->didFinish(); }));
    // The new page has to be there before the probe, or the probe could run in the document being
    // left.
    if (each.navigates) {
      ASSERT_TRUE(turnUntil([&] { return loadsFinished > loadsBefore; }, pageLimit));
    }
    // A round trip to the page gives a second stop time to show up before the count is checked.
    settle(callPage(view, "return 'probe';"));
    EXPECT_EQ(handler->stopped.size(), 1u);
  }
}

TEST_F(SchemeTaskTest, AnAnswerToARequestThePageDroppedBeforeItsResponseIsHarmless) {
  loadPage();
  callPage(view, R"(
    window.early = new AbortController();
    await fetch('tovel-test://app/early', {signal: window.early.signal});
    return 'loaded';
  )");
  auto task = nextTask();
  ASSERT_TRUE(task);
  // Awaited, so the page has surely aborted before the response is given.
  awaitPage(callPage(view, "window.early.abort(); return 'aborted';"));
  // WebKitGTK does not tell a stop before the response: the task is not
  // stopped, its answer is taken and goes nowhere, and the page goes on.
  task->didReceiveResponse(okResponse(*task));
  settle(callPage(view, "return 'probe';"));
  task->didReceiveData(bytes("late"));
  task->didFinish();
  // The title comes from the served page: it is still there and still runs script after the late
  // answer.
  EXPECT_EQ(awaitPage(callPage(view, "return document.title;")), "page");
  EXPECT_TRUE(handler->stopped.empty());
}

TEST_F(SchemeTaskTest, AWebProcessEndingMidStreamStopsTheStreamingTaskOnly) {
  loadPage();
  callPage(view, R"(
    const response = await fetch('tovel-test://app/crash');
    const reader = response.body.getReader();
    for (;;) {
      const {done, value} = await reader.read();
      if (done) break;
      window.crashReceived = value.length;
    }
    return 'read';
  )");
  auto task = nextTask();
  ASSERT_TRUE(task);
  task->didReceiveResponse(okResponse(*task));
  task->didReceiveData(bytes("piece"));
  // "piece" is 5 bytes; with them in the page, this task is in the middle of its stream when the
  // process ends.
  ASSERT_TRUE(turnUntil([&] { return awaitPage(callPage(view, "return String(window.crashReceived)")) == "5"; },
                        pageLimit));
  // One that has not been answered yet, too.
  callPage(view, "await fetch('tovel-test://app/unanswered'); return 'loaded';");
  auto unanswered = nextTask();
  ASSERT_TRUE(unanswered);

  bool terminated = false;
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                     *static_cast<bool*>(data) = true;
                   }),
                   &terminated);
  webkit_web_view_terminate_web_process(view);
  ASSERT_TRUE(turnUntil([&] { return terminated; }, pageLimit));
  // The handler points at a local variable, so it is disconnected as soon as the wait is over.
  g_signal_handlers_disconnect_by_data(view, &terminated);
  ASSERT_TRUE(turnUntil([&] { return !handler->stopped.empty(); }, pageLimit));
  EXPECT_EQ(handler->stopped.front(), task);

  // The streaming task is stopped; the other one never learns of it, and a
  // late answer to either does nothing harmful.
  EXPECT_TRUE(raisesInconsistency([&] { task->didReceiveData(bytes("late")); }));
  // This task was never told of a stop, so its response and finish are taken without raising,
  // unlike the data for the streaming task above.
  unanswered->didReceiveResponse(okResponse(*unanswered));
  unanswered->didFinish();
  // The view loads again in a new web process.
  loadPage();
  // Neither the late answers nor the new load added a stop: the streaming task stays the only one.
  EXPECT_EQ(handler->stopped.size(), 1u);
}

TEST_F(SchemeTaskTest, ATaskItsHandlerThrowsOnOrLetsGoOfFailsInsteadOfWaiting) {
  struct Case {
    const char* name;
    const char* path;
    bool respondFirst;
  };
  const Case cases[] = {
      {"thrown", "/throw", false},
      {"let go unanswered", "/unanswered", false},
      {"let go after its response", "/cut", true},
  };
  loadPage();
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    auto fetching = callPage(view, std::string("const r = await fetch('tovel-test://app") + each.path +
                                       "'); return await r.text();");
    // A task the handler threw on was never recorded; waiting for it would run into the time
    // limit.
    if (std::string_view(each.path) != "/throw") {
      auto task = nextTask();
      ASSERT_TRUE(task);
      if (each.respondFirst) {
        task->didReceiveResponse(okResponse(*task));
        task->didReceiveData(bytes("part"));
      }
      // Drops the handler's reference; `task` holds the last one on the test's side and lets go at
      // the end of this block.
      handler->started.clear();
      // Follows the cleared list. Left at 1, nextTask would wait for a second task while the next
      // case starts only one.
      taken = 0;
    }
    // For the case with a response, the body must reject instead of resolving to "part", as if
    // that were all.
    EXPECT_TRUE(awaitPage(fetching).starts_with("rejected: ")) << awaitPage(fetching);
  }
}

TEST_F(SchemeTaskTest, ARequestWithoutItsWebViewFails) {
  loadPage();
  // Only after the page has loaded: the script still runs, but its request no longer leads to an
  // owner with a handler.
  platform::webkitgtk::unregisterWebView(view);
  auto fetching = callPage(view, "await fetch('tovel-test://app/orphan'); return 'loaded';");
  EXPECT_TRUE(awaitPage(fetching).starts_with("rejected: ")) << awaitPage(fetching);
  // The request failed before it got as far as the handler.
  EXPECT_TRUE(handler->started.empty());
}

TEST(SchemeErrors, AFailureBecomesTheErrorWebKitGetsByItsDomainAndCode) {
  struct Case {
    std::string domain;
    // Wider than the int code of a GError, so a large value cannot pass unchanged.
    std::int64_t code;
    GQuark expectedDomain;
    int expectedCode;
  };
  // A cancelled request, -999, becomes WebKit's own cancellation error. The others keep their
  // domain's name as a quark and their code, as far as it fits: 1 << 40 is 1099511627776, above
  // the int limit of 2147483647, and is held at INT_MAX.
  const Case cases[] = {
      {std::string(platform::NSURLErrorDomain), -999, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED},
      {std::string(platform::NSURLErrorDomain), -1100, g_quark_from_string("NSURLErrorDomain"), -1100},
      {"NSPOSIXErrorDomain", 2, g_quark_from_string("NSPOSIXErrorDomain"), 2},
      {"Big", std::int64_t{1} << 40, g_quark_from_string("Big"), INT_MAX},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.domain + " " + std::to_string(each.code));
    GError* error = platform::webkitgtk::gErrorForSchemeFailure(platform::Error(
        each.domain, each.code, {{std::string(platform::NSLocalizedDescriptionKey), std::string("described")}}));
    EXPECT_EQ(error->domain, each.expectedDomain);
    EXPECT_EQ(error->code, each.expectedCode);
    // The message comes from the error's localized description, whichever domain was chosen.
    EXPECT_STREQ(error->message, "described");
    g_error_free(error);
  }
}

}  // namespace TOVEL_UNITY_ID

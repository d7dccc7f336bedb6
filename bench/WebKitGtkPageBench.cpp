// Page calls on the WebKitGTK engine: a real page in a real web process, in
// a shown window on the display (run it under testing/with-display; it
// chooses the GTK backend itself).
//
// PageCallBesideEcho compares, in one run and on one page, roads from the
// page's script to an answer back in the page:
//   page  the runtime's road: the page posts {id, method, params} to
//         "pelmora"; the handler hands each message to the page message
//         dispatcher in a main-actor task of its own, as the web view
//         controller does (body check, origin check of the file page, the
//         registry's no-op method, the reply's JSON); the reply goes back
//         as the reply to the page's message, which the web process's
//         extension posts into the page, whose message listener settles
//         the call's promise.
//   scripted  the same road with the answer as a script evaluation: the
//         handler ("scripted") gives the dispatcher no answer road, so its
//         reply script is evaluated in the page, as the runtime answered
//         before the answer road and still does where an engine has none.
//   echo  the floor of a page-to-UI round trip: the same body posted to a
//         with-reply handler that answers at once with the body; the page
//         awaits postMessage's promise.
//   evaluated  between the roads, to tell where the page road's time goes:
//         a plain handler that at once evaluates the dispatcher's reply
//         script for the message's id, with no task, no dispatcher and no
//         method; the page's message listener settles the call as on the
//         page road.
// in_flight calls are posted at once and all awaited before the next
// round. One batch is a run of rounds the page's own script plays: the
// bench starts it with one evaluated script and the page says that it
// ended with one message carrying the count of correct replies, so a batch
// costs two crossings besides its calls, which the batch of no calls
// (batch_us) shows; no polling disturbs the calls. Each iteration runs a
// batch of each kind, page and echo in alternating order, so a change in
// the machine's load touches both alike. The UI's side of a batch (the
// completions of the reply evaluations, which come back after the page
// had its replies) ends, untimed, before the next batch starts.
// Counters: page_us, scripted_us, echo_us and evaluated_us per call,
// over_echo_pct and scripted_over_echo_pct (page and scripted over echo, in
// percent) and batch_us.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "PageCallParts.hpp"
#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/WebKit/UserContentController.hpp"
#include "Platform/WebKit/WebKit.hpp"
#include "TovelRuntimeCore/Backend/TovelStdioClient.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/IPC/TovelIPCWebViewBridge.hpp"
#include "TovelRuntimeCore/WebView/PageMessageDispatcher.hpp"
#include "WebKitGtk/WebKitGtkEngine.hpp"
#include "WebKitGtkBenchLoop.hpp"

namespace {

using tovel::bench::onGtk;
using tovel::bench::turnUntil;

using Clock = std::chrono::steady_clock;

constexpr auto webLimit = std::chrono::seconds(60);

constexpr const char* pageSource = R"(<!doctype html>
<meta charset="utf-8"><title>page calls</title>
<script>
'use strict';
const waiting = new Map();
let next = 0;
addEventListener('message', (event) => {
  const reply = event.data;
  if (reply === null || typeof reply !== 'object' || typeof reply.id !== 'string') return;
  const settle = waiting.get(reply.id);
  if (settle === undefined) return;
  waiting.delete(reply.id);
  settle(reply.result === true);
});
function listenedCall(handler) {
  const id = 'call-' + next++;
  return new Promise((settle) => {
    waiting.set(id, settle);
    handler.postMessage({id, method: 'bench.noop', params: {text: 'hello'}});
  });
}
const pageCall = () => listenedCall(window.webkit.messageHandlers.pelmora);
const scriptedCall = () => listenedCall(window.webkit.messageHandlers.scripted);
const evaluatedCall = () => listenedCall(window.webkit.messageHandlers.evaluated);
async function echoCall() {
  const id = 'call-' + next++;
  const body = {id, method: 'bench.noop', params: {text: 'hello'}};
  const reply = await window.webkit.messageHandlers.echo.postMessage(body);
  return reply !== null && typeof reply === 'object' && reply.id === id;
}
async function runBatch(kind, inFlight, rounds) {
  const call = {page: pageCall, scripted: scriptedCall, echo: echoCall, evaluated: evaluatedCall}[kind] ?? null;
  let correct = 0;
  for (let round = 0; call !== null && round < rounds; ++round) {
    const calls = [];
    for (let index = 0; index < inFlight; ++index) calls.push(call());
    for (const good of await Promise.all(calls)) correct += good ? 1 : 0;
  }
  window.webkit.messageHandlers.batchEnded.postMessage(correct);
}
</script>
)";

/// Answers each message at once with its body.
class EchoHandler final : public platform::ScriptMessageHandlerWithReply {
 public:
  void didReceiveScriptMessage(platform::UserContentController&, const platform::ScriptMessage& message,
                               ReplyHandler reply) override {
    reply(message.body, std::nullopt);
  }
};

/// Evaluates the dispatcher's reply script for each message's id at once.
class EvaluatingHandler final : public platform::ScriptMessageHandler {
 public:
  void didReceiveScriptMessage(platform::UserContentController&, const platform::ScriptMessage& message) override {
    const auto body = platform::cfCast<platform::CFDictionary>(message.body);
    const auto id = body ? platform::cfCast<platform::CFString>(body->get("id")) : nullptr;
    const auto view = message.webView.lock();
    if (!id || !view) return;
    const boost::json::object reply{{"id", id->string()}, {"result", true}};
    const auto script = tovel::PageMessageDispatcher::replyScript(reply);
    if (!script) return;
    view->evaluateJavaScript(*script, [done = done_](platform::CFTypeRef, std::optional<platform::Error>) { ++*done; });
  }
  /// The evaluations whose completion came back.
  std::int64_t done() const { return *done_; }

 private:
  std::shared_ptr<std::int64_t> done_ = std::make_shared<std::int64_t>(0);
};

/// The page's word that a batch ended, with its count of correct replies.
class BatchEnds final : public platform::ScriptMessageHandler {
 public:
  void didReceiveScriptMessage(platform::UserContentController&, const platform::ScriptMessage& message) override {
    const auto number = platform::cfCast<platform::CFNumber>(message.body);
    lastCount = number ? number->intValue() : -1;
    ++ended;
  }
  std::int64_t ended = 0;
  int lastCount = -1;
};

enum class BatchKind { page, scripted, echo, evaluated, none };

/// One WebKitGTK page with the roads' handlers, shown in a window of its own.
class RealPage {
 public:
  RealPage() : engine_(TOVEL_WEB_EXTENSIONS_DIR) {
    tovel::bench::ensureBenchIdentity("com.example.webkitgtk-page-bench");
    registry_.registerMethod(std::make_shared<tovel::bench::NoopMethod>());
    auto configuration = engine_.makeWebViewConfiguration();
    // As the runtime sets it for a file page.
    configuration->preferences()->setValue(platform::CFBoolean::get(true), "allowFileAccessFromFileURLs");
    view_ = engine_.makeWebView(platform::CGRect(0, 0, 480, 320), configuration, {});
    host_ = std::make_unique<tovel::bench::BenchHost>(view_);
    dispatcher_ = std::make_unique<tovel::PageMessageDispatcher>(*host_, registry_, *bridge_);
    calls_ = std::make_shared<tovel::bench::DispatchingHandler>(*dispatcher_);
    scripted_ = std::make_shared<tovel::bench::DispatchingHandler>(*dispatcher_, false);
    const auto controller = configuration->userContentController();
    const auto page = platform::ContentWorld::page();
    controller->addScriptMessageHandler(calls_, page, "pelmora");
    controller->addScriptMessageHandler(scripted_, page, "scripted");
    controller->addScriptMessageHandlerWithReply(std::make_shared<EchoHandler>(), page, "echo");
    controller->addScriptMessageHandler(evaluations_, page, "evaluated");
    controller->addScriptMessageHandler(ends_, page, "batchEnded");

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 480, 320);
    widget_ = static_cast<GtkWidget*>(view_->nativeWidget().pointer);
    gtk_container_add(GTK_CONTAINER(window_), widget_);
    gtk_widget_show_all(window_);

    char pattern[] = "/tmp/tovel-webkitgtk-page-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    std::ofstream(folder_ / "page.html") << pageSource;
    view_->loadRequest(platform::URLRequest(*platform::URL::fromString("file://" + (folder_ / "page.html").string())));
    ready_ = turnUntil([&] { return view_->url() && !view_->isLoading(); }, webLimit) && run(BatchKind::none, 0, 0);
  }
  ~RealPage() {
    gtk_container_remove(GTK_CONTAINER(window_), widget_);
    gtk_widget_destroy(window_);
    view_.reset();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  RealPage(const RealPage&) = delete;
  RealPage& operator=(const RealPage&) = delete;

  bool ready() const { return ready_; }

  /// Plays one batch in the page; answers whether it ended within the limit
  /// with every reply correct.
  bool run(BatchKind kind, int inFlight, int rounds) {
    const char* name = kind == BatchKind::page       ? "page"
                       : kind == BatchKind::scripted  ? "scripted"
                       : kind == BatchKind::echo      ? "echo"
                       : kind == BatchKind::evaluated ? "evaluated"
                                                      : "none";
    const std::int64_t target = ends_->ended + 1;
    view_->evaluateJavaScript("runBatch('" + std::string(name) + "', " + std::to_string(inFlight) + ", " +
                                  std::to_string(rounds) + "); 0",
                              [](platform::CFTypeRef, std::optional<platform::Error>) {});
    if (!turnUntil([&] { return ends_->ended >= target; }, webLimit)) return false;
    const int calls = kind == BatchKind::none ? 0 : inFlight * rounds;
    if (kind == BatchKind::page) pageCalls_ += calls;
    if (kind == BatchKind::scripted) scriptedCalls_ += calls;
    if (kind == BatchKind::evaluated) evaluatedCalls_ += calls;
    return ends_->lastCount == calls;
  }

  /// Waits until the UI's side of every call ended (the page has its replies
  /// before their evaluations' completions come back), so that no batch
  /// pays for the one before it.
  bool drain() {
    return turnUntil(
        [&] {
          return calls_->done() >= pageCalls_ && scripted_->done() >= scriptedCalls_ &&
                 evaluations_->done() >= evaluatedCalls_;
        },
        webLimit);
  }

 private:
  platform::webkitgtk::WebKitGtkRuntime engine_;
  tovel::NativeMethodRegistry registry_;
  std::unique_ptr<tovel::TovelIPCWebViewBridge> bridge_ =
      tovel::TovelIPCWebViewBridge::make({}, tovel::TovelStdioClient::make("webkitgtk-page-bench"));
  std::shared_ptr<platform::WebView> view_;
  std::unique_ptr<tovel::bench::BenchHost> host_;
  std::unique_ptr<tovel::PageMessageDispatcher> dispatcher_;
  std::shared_ptr<tovel::bench::DispatchingHandler> calls_;
  std::shared_ptr<tovel::bench::DispatchingHandler> scripted_;
  std::shared_ptr<EvaluatingHandler> evaluations_ = std::make_shared<EvaluatingHandler>();
  std::shared_ptr<BatchEnds> ends_ = std::make_shared<BatchEnds>();
  GtkWidget* window_ = nullptr;
  GtkWidget* widget_ = nullptr;
  std::filesystem::path folder_;
  bool ready_ = false;
  std::int64_t pageCalls_ = 0;
  std::int64_t scriptedCalls_ = 0;
  std::int64_t evaluatedCalls_ = 0;
};

/// The page all cases share, made on first use (its web process's start
/// stays out of the figures) and ended before the process exits.
std::unique_ptr<RealPage>& sharedPage() {
  static std::unique_ptr<RealPage> page;
  return page;
}

void PageCallBesideEcho(benchmark::State& state) {
  if (!onGtk()) {
    state.SkipWithError("no display: run it under testing/with-display");
    return;
  }
  auto& page = sharedPage();
  if (!page) page = std::make_unique<RealPage>();
  if (!page->ready()) {
    state.SkipWithError("the page did not load");
    return;
  }
  const int inFlight = static_cast<int>(state.range(0));
  // Enough calls in a batch that its two crossings weigh little beside them.
  const int rounds = inFlight == 1 ? 64 : 4;
  const auto timed = [&](BatchKind kind, double& total) {
    const auto start = Clock::now();
    const bool ok = page->run(kind, inFlight, rounds);
    total += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    return ok && page->drain();
  };
  double warm = 0;
  if (!timed(BatchKind::page, warm) || !timed(BatchKind::echo, warm)) {
    state.SkipWithError("the warm-up calls were not answered");
    return;
  }
  double pageTime = 0, scriptedTime = 0, echoTime = 0, evaluatedTime = 0, batchTime = 0;
  bool pageFirst = true;
  for (auto _ : state) {
    const bool ok = pageFirst ? timed(BatchKind::page, pageTime) && timed(BatchKind::echo, echoTime)
                              : timed(BatchKind::echo, echoTime) && timed(BatchKind::page, pageTime);
    if (!ok || !timed(BatchKind::scripted, scriptedTime) || !timed(BatchKind::evaluated, evaluatedTime) ||
        !timed(BatchKind::none, batchTime)) {
      state.SkipWithError("calls were not answered, or not correctly");
      return;
    }
    pageFirst = !pageFirst;
  }
  const double iterations = static_cast<double>(state.iterations());
  const double calls = iterations * inFlight * rounds;
  state.counters["page_us"] = pageTime / calls;
  state.counters["scripted_us"] = scriptedTime / calls;
  state.counters["echo_us"] = echoTime / calls;
  state.counters["evaluated_us"] = evaluatedTime / calls;
  state.counters["over_echo_pct"] = (pageTime / echoTime - 1) * 100;
  state.counters["scripted_over_echo_pct"] = (scriptedTime / echoTime - 1) * 100;
  state.counters["batch_us"] = batchTime / iterations;
}

}  // namespace

BENCHMARK(PageCallBesideEcho)
    ->ArgName("in_flight")
    ->Arg(1)
    ->Arg(256)
    ->MinTime(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  platform::gtk::chooseDesktopBackend();
  benchmark::RunSpecifiedBenchmarks();
  sharedPage().reset();
  benchmark::Shutdown();
  return 0;
}

// The web-view bridge's routing of backend answers to pages.
//
// RouteAnswerByScan is what the bridge does with an answer before it hands it
// to the page: the UTF-8 check, the scan of the top-level members, the
// lookup of the pending request and the in-place rewrite of the id.
// RouteAnswerByParse does the same job by parsing the answer with Boost.JSON,
// setting the id and serialising it again. Both start from a fresh copy of
// the answer, as the router gets each message as a string of its own.
//
// PageNodeRoundTrips sends page requests through the bridge to a real node
// backend (the bridge tests' fixture, which echoes each request) and waits
// for every answer to be evaluated in a headless page: all requests of a
// batch in flight at once, and one at a time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "BackendOutputPump.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/IO/AsyncFileDescriptor.hpp"
#include "Platform/IO/LineReader.hpp"
#include "Platform/Process/FileHandle.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/Unicode/UTF8.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Backend/TovelStdioClient.hpp"
#include "TovelRuntimeCore/IPC/TovelIPCWebViewBridge.hpp"
#include "TovelRuntimeCore/IPC/TovelIPCWebViewBridgeText.hpp"

namespace {

using Bridge = tovel::TovelIPCWebViewBridge;

/// An answer of about `bytes` bytes, shaped as a backend writes one: the id
/// first, then a result of objects whose strings hold quotes and braces.
std::string answerOfSize(std::size_t bytes) {
  std::string text = R"({"jsonrpc":"2.0","id":"client-1:42","result":{"items":[)";
  for (int index = 0; text.size() + 120 < bytes; ++index) {
    if (index > 0) text += ',';
    text += R"({"name":"item )" + std::to_string(index) + R"(","done":false,"count":)" + std::to_string(index) +
            R"(,"tags":["a","b"],"note":"a \"quoted\" {brace} text"})";
  }
  text += "]}}";
  return text;
}

const Bridge::PendingRequestTable& pendingTable() {
  static const Bridge::PendingRequestTable table{{"client-1:42", {"client-1", "42"}}};
  return table;
}

void RouteAnswerByScan(benchmark::State& state) {
  const std::string answer = answerOfSize(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string message = answer;
    if (!platform::utf8::isValid(message)) state.SkipWithError("not UTF-8");
    const auto fields = tovel::ipctext::scanBackendMessage(message);
    if (!fields || !fields->id) {
      state.SkipWithError("no id");
      break;
    }
    const auto found = pendingTable().find(std::string(*fields->id));
    message.replace(fields->idRange->first, fields->idRange->second,
                    tovel::ipctext::jsonEscaped(found->second.originalId));
    benchmark::DoNotOptimize(message.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(answer.size()));
}

void RouteAnswerByParse(benchmark::State& state) {
  const std::string answer = answerOfSize(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string message = answer;
    boost::json::value value = boost::json::parse(message);
    boost::json::object& object = value.as_object();
    const auto found = pendingTable().find(std::string(object.at("id").as_string()));
    object["id"] = found->second.originalId;
    std::string routed = boost::json::serialize(value);
    benchmark::DoNotOptimize(routed.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(answer.size()));
}

BENCHMARK(RouteAnswerByScan)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(RouteAnswerByParse)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

/// A headless page and a node backend on the process's backend connection,
/// answering through the shared bridge.
class RoundTrips {
 public:
  RoundTrips() {
    if (!pelmora::ReverseDNS::unsafeCurrent) {
      pelmora::ReverseDNS::unsafeCurrent = pelmora::ReverseDNS::parse("com.example.ipc-bridge-bench");
    }
    view_ = platform::HeadlessWebKit().makeWebView();
    driver_ = std::make_unique<platform::HeadlessPageDriver>(view_);
    driver_->setHTTPResponder("https://app.test", [](const platform::URLRequest&) {
      return platform::HTTPAnswer{200, {{"Content-Type", "text/html"}}, platform::Data::fromString("<html></html>")};
    });
    view_->loadRequest(platform::URLRequest(*platform::URL::fromString("https://app.test/")));
    platform::MainRunLoop::runUntil([&] { return view_->url() && !view_->isLoading(); }, std::chrono::seconds(10));

    backend_.emplace(tovel::TovelIPC::nodeStdio(), TOVEL_BRIDGE_FIXTURE);
  }

  ~RoundTrips() {
    Bridge::shared().releaseClients(*view_);
    backend_.reset();
  }

  /// Forwards `count` page requests (all before any answer is awaited) and
  /// runs until every answer has been evaluated in the page; false when
  /// they did not all come back.
  bool run(int count) {
    const auto view = view_;
    const auto frame = driver_->mainFrame();
    platform::MainRunLoop::waitFor(platform::Task(
        [view, frame, count]() -> platform::Async<void> {
          for (int index = 0; index < count; ++index) {
            const std::string message =
                R"({"id":)" + std::to_string(index) + R"(,"method":"echo","params":{"text":"hello"}})";
            co_await Bridge::shared().forwardMessage("bench-client", "main", message, view, nullptr, std::nullopt, 0,
                                                     frame.securityOrigin);
          }
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared())));
    return platform::MainRunLoop::runUntil([] { return Bridge::shared().pendingRequests().empty(); },
                                           std::chrono::minutes(1));
  }

 private:
  std::shared_ptr<platform::HeadlessWebView> view_;
  std::unique_ptr<platform::HeadlessPageDriver> driver_;
  std::optional<bench::NodeBackend> backend_;
};

void PageNodeRoundTrips(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  const int inFlight = static_cast<int>(state.range(1));
  RoundTrips trips;
  if (!trips.run(inFlight)) state.SkipWithError("the warm-up did not come back");
  std::int64_t done = 0;
  for (auto _ : state) {
    for (int sent = 0; sent < batch; sent += inFlight) {
      if (!trips.run(inFlight)) {
        state.SkipWithError("answers did not come back");
        break;
      }
    }
    done += batch;
  }
  state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}

BENCHMARK(PageNodeRoundTrips)
    ->Args({2000, 2000})
    ->Args({500, 1})
    ->ArgNames({"batch", "in_flight"})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

// The helper-service clients' costs.
//
// Coding: a 10,000-element interface summary (a wide tree, three levels) and
// the 500-window list exchange (the request's window-server entries and the
// service's reply) coded to and from XPC dictionaries, beside the JSON coder
// on the same records, as text and as a parsed JSON value. The XPC rows say
// what the coder costs; the "Wire" rows add the transport's framing of the
// dictionary, the step that makes XPC bytes as the JSON encoder makes text.
//
// Round trips: `workspaceSummary()` of the accessibility client beside a bare
// blocking send of the same message on a plain session, both to this program
// started as the app's bundled service "<identity>.accessibility", which
// answers every summary with one fixed reply. The rows between them take the
// client's path apart: the typed send (coding added), the same send made from
// a task on a serial queue of its own as the client makes it, and on their
// own the coding, the hop to a queue and back, and the trust check the client
// makes before each request.
//
// It has a main of its own, which serves when the stand-in starts it as the
// service.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/json/value.hpp>

#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraMacOSUtils/Accessibility/AXUIElement.hpp"
#include "PelmoraMacOSUtils/XPC/AccessibilityClient.hpp"
#include "PelmoraMacOSUtils/XPC/AccessibilityNavigation.hpp"
#include "PelmoraMacOSUtils/XPC/AccessibilityWorkspaceContext.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/JSONDecoder.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "Platform/Xpc/XPCCoding.hpp"
#include "Platform/Xpc/XPCListener.hpp"
#include "Platform/Xpc/XPCSession.hpp"
#include "Platform/XpcCoding/XPCMessageCoding.hpp"

namespace helperclientsbench {

namespace Accessibility = pelmora::XPC::Accessibility;
namespace Request = Accessibility::Request;
namespace Response = Accessibility::Response;
using platform::XPCDictionary;

// ---------------------------------------------------------------- records

/// An interface summary whose tree holds `groups` × `perGroup` leaves under
/// `groups` groups under the root: 1 + 99 + 9,900 = 10,000 elements, three
/// levels deep. Leaves alternate between buttons and texts with a value
/// preview; one in four has an empty child list, the others none.
Response::WorkspaceAppContextSummary contextSummary(int groups = 99, int perGroup = 100) {
  using Node = Response::WorkspaceAppContextSummary::SummaryNode;
  std::vector<Node> groupNodes;
  groupNodes.reserve(static_cast<std::size_t>(groups));
  for (int g = 0; g < groups; ++g) {
    std::vector<Node> leaves;
    leaves.reserve(static_cast<std::size_t>(perGroup));
    for (int l = 0; l < perGroup; ++l) {
      const std::string id = "node_" + std::to_string(g) + "_" + std::to_string(l);
      const bool text = l % 2 == 1;
      leaves.push_back(Node{
          .id = id,
          .role = std::string(text ? "text" : "button"),
          .title = text ? std::nullopt : std::optional<std::string>("Action " + std::to_string(l)),
          .valuePreview = text ? std::optional<std::string>("Line " + std::to_string(l) + " of the document")
                               : std::nullopt,
          .children = l % 4 == 0 ? std::optional<std::vector<Node>>(std::vector<Node>{}) : std::nullopt,
      });
    }
    groupNodes.push_back(Node{.id = "group_" + std::to_string(g),
                              .role = std::string("group"),
                              .title = "Section " + std::to_string(g),
                              .valuePreview = std::nullopt,
                              .children = std::move(leaves)});
  }
  Node root{.id = "root", .role = std::string("window"), .title = std::string("Report.txt"), .valuePreview = std::nullopt,
            .children = std::move(groupNodes)};
  return Response::WorkspaceAppContextSummary{
      .app = std::string("Editor"),
      .bundleId = std::string("com.example.editor"),
      .focusedWindow = Response::WorkspaceAppContextSummary::FocusedWindow{.title = std::string("Report.txt"),
                                                                           .documentURL = std::string("file:///home/user/Report.txt"),
                                                                           .fileName = std::string("Report.txt")},
      .focusedElement = Response::WorkspaceAppContextSummary::FocusedElement{.id = "node_3_1",
                                                                             .role = std::string("text"),
                                                                             .title = std::nullopt,
                                                                             .valuePreview = std::string("Line 1")},
      .selectedText = std::string("of the document"),
      .root = std::move(root),
      .failure = std::nullopt,
  };
}

/// The window server's list as a client sends it: `count` windows of 25
/// processes, most with a name, every one with its bounds.
Request::GetAllWindows windowListRequest(int count = 500) {
  Request::GetAllWindows request;
  request.windows.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const double offset = 10.0 * (i % 40);
    request.windows.push_back(Request::GetAllWindows::Window{
        .id = static_cast<std::uint32_t>(4000 + i),
        .processIdentifier = 1200 + i % 25,
        .layer = i % 10 == 0 ? 25 : 0,
        .name = i % 5 == 0 ? std::nullopt : std::optional<std::string>("Window " + std::to_string(i)),
        .bounds = platform::CGRect(offset, 30.0 + offset, 800.0, 600.5),
    });
  }
  return request;
}

/// The service's reply to that list: `count` windows of 25 applications.
Response::Navigation::WindowList windowListReply(int count = 500) {
  Response::Navigation::WindowList reply;
  reply.windows.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const int app = i % 25;
    reply.windows.push_back(Response::Navigation::Window{
        .id = std::to_string(1200 + app) + "_" + std::to_string(4000 + i),
        .windowId = 4000 + i,
        .processId = 1200 + app,
        .title = "Window " + std::to_string(i),
        .application = Response::Navigation::Application{.pelmoraAppId = "app-" + std::to_string(app),
                                                         .name = "App " + std::to_string(app),
                                                         .path = "/opt/apps/App " + std::to_string(app),
                                                         .localizedName = "App " + std::to_string(app),
                                                         .bundleId = "com.example.app" + std::to_string(app)},
        .isMinimized = i % 7 == 0,
        .isFullscreen = i % 50 == 0,
    });
  }
  return reply;
}

/// The fixed reply of the bench's service: a workspace of `count` windows.
Response::WorkspaceSummary workspaceSummary(int count = 20) {
  using Summary = Response::WorkspaceSummary;
  Summary summary;
  summary.focusedWindow = Summary::FocusedWindow{.title = std::string("Report.txt"),
                                                 .documentURL = std::string("file:///home/user/Report.txt"),
                                                 .fileName = std::string("Report.txt")};
  summary.frontmostApplication =
      Summary::Application{.processId = 1200, .name = std::string("Editor"), .bundleId = std::string("com.example.editor")};
  for (int i = 0; i < count; ++i) {
    const int app = i % 5;
    summary.windows.push_back(Summary::Window{
        .id = std::to_string(4000 + i),
        .processId = 1200 + app,
        .title = "Window " + std::to_string(i),
        .position = Summary::Position{.x = 20.0 * i, .y = 40.0},
        .size = Summary::Size{.width = 800, .height = 600},
        .isMinimized = i % 7 == 3,
        .isFullscreen = false,
        .isFocused = i == 0,
        .application = Summary::Application{.processId = 1200 + app,
                                            .name = "App " + std::to_string(app),
                                            .bundleId = "com.example.app" + std::to_string(app)},
    });
  }
  return summary;
}

// ---------------------------------------------------------------- coding

// One record of each kind, and how many entries it holds (items per second).
struct ContextTree {
  static constexpr std::int64_t items = 10'000;
  static Response::WorkspaceAppContextSummary make() { return contextSummary(); }
};
struct WindowsRequest {
  static constexpr std::int64_t items = 500;
  static Request::GetAllWindows make() { return windowListRequest(); }
};
struct WindowsReply {
  static constexpr std::int64_t items = 500;
  static Response::Navigation::WindowList make() { return windowListReply(); }
};

template <class Kind>
using RecordOf = decltype(Kind::make());

// Each row makes (or reads) the whole coded form and lets it go in the loop:
// a tree of dictionaries costs its freeing too, a text one buffer.

template <class Kind>
void BM_XPCEncode(benchmark::State& state) {
  const auto record = Kind::make();
  const platform::XPCDictionaryEncoder encoder;
  for (auto _ : state) {
    XPCDictionary message = encoder.encode(record);
    benchmark::DoNotOptimize(message);
  }
  state.SetItemsProcessed(state.iterations() * Kind::items);
}

template <class Kind>
void BM_XPCDecode(benchmark::State& state) {
  const XPCDictionary message = platform::XPCDictionaryEncoder().encode(Kind::make());
  const platform::XPCDictionaryDecoder decoder;
  for (auto _ : state) {
    auto record = decoder.decode<RecordOf<Kind>>(message);
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(state.iterations() * Kind::items);
}

/// The record to the bytes the transport writes: encoding, then framing.
template <class Kind>
void BM_XPCWireEncode(benchmark::State& state) {
  const auto record = Kind::make();
  const platform::XPCDictionaryEncoder encoder;
  std::size_t bytes = 0;
  for (auto _ : state) {
    platform::xpc::Frame frame;
    frame.payload = encoder.encode(record);
    std::vector<std::uint8_t> wire = platform::xpc::encodeFrame(frame);
    bytes = wire.size();
    benchmark::DoNotOptimize(wire);
  }
  state.SetItemsProcessed(state.iterations() * Kind::items);
  state.SetLabel(std::to_string(bytes) + " bytes");
}

/// The bytes the transport reads back to the record.
template <class Kind>
void BM_XPCWireDecode(benchmark::State& state) {
  platform::xpc::Frame frame;
  frame.payload = platform::XPCDictionaryEncoder().encode(Kind::make());
  const std::vector<std::uint8_t> wire = platform::xpc::encodeFrame(frame);
  const auto body = std::span<const std::uint8_t>(wire).subspan(platform::xpc::kFrameHeaderLength);
  const platform::XPCDictionaryDecoder decoder;
  for (auto _ : state) {
    const platform::xpc::Frame read = platform::xpc::decodeFrameBody(body);
    auto record = decoder.decode<RecordOf<Kind>>(read.payload);
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(state.iterations() * Kind::items);
}

template <class Kind>
void BM_JSONEncode(benchmark::State& state) {
  const auto record = Kind::make();
  const platform::JSONEncoder encoder;
  std::size_t bytes = 0;
  for (auto _ : state) {
    platform::Data text = encoder.encode(record);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * Kind::items);
  state.SetLabel(std::to_string(bytes) + " bytes");
}

template <class Kind>
void BM_JSONDecode(benchmark::State& state) {
  const platform::Data text = platform::JSONEncoder().encode(Kind::make());
  const platform::JSONDecoder decoder;
  for (auto _ : state) {
    auto record = decoder.decode<RecordOf<Kind>>(text);
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(state.iterations() * Kind::items);
}

/// The JSON coder's tree form, the counterpart of an XPC dictionary.
template <class Kind>
void BM_JSONValueEncode(benchmark::State& state) {
  const auto record = Kind::make();
  const platform::JSONEncoder encoder;
  for (auto _ : state) {
    boost::json::value value = encoder.encodeToJSONValue(record);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations() * Kind::items);
}

template <class Kind>
void BM_JSONValueDecode(benchmark::State& state) {
  const boost::json::value value = platform::JSONEncoder().encodeToJSONValue(Kind::make());
  const platform::JSONDecoder decoder;
  for (auto _ : state) {
    auto record = decoder.decode<RecordOf<Kind>>(value);
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(state.iterations() * Kind::items);
}

#define HELPER_CLIENTS_CODING_BENCHMARKS(Kind)                         \
  BENCHMARK_TEMPLATE(BM_XPCEncode, Kind)->Unit(benchmark::kMicrosecond);       \
  BENCHMARK_TEMPLATE(BM_JSONEncode, Kind)->Unit(benchmark::kMicrosecond);      \
  BENCHMARK_TEMPLATE(BM_JSONValueEncode, Kind)->Unit(benchmark::kMicrosecond); \
  BENCHMARK_TEMPLATE(BM_XPCWireEncode, Kind)->Unit(benchmark::kMicrosecond);   \
  BENCHMARK_TEMPLATE(BM_XPCDecode, Kind)->Unit(benchmark::kMicrosecond);       \
  BENCHMARK_TEMPLATE(BM_JSONDecode, Kind)->Unit(benchmark::kMicrosecond);      \
  BENCHMARK_TEMPLATE(BM_JSONValueDecode, Kind)->Unit(benchmark::kMicrosecond); \
  BENCHMARK_TEMPLATE(BM_XPCWireDecode, Kind)->Unit(benchmark::kMicrosecond)

HELPER_CLIENTS_CODING_BENCHMARKS(ContextTree);
HELPER_CLIENTS_CODING_BENCHMARKS(WindowsRequest);
HELPER_CLIENTS_CODING_BENCHMARKS(WindowsReply);

// ---------------------------------------------------------------- the service

constexpr std::string_view kIdentity = "com.example.helperclients-bench";
constexpr const char* kServiceNameVariable = "TOVEL_XPC_SERVICE_NAME";

std::string serviceName() { return std::string(kIdentity) + ".accessibility"; }

/// This program as the accessibility service: the warm-up is taken, every
/// workspace summary gets the same reply, anything else is let go.
[[noreturn]] void serve() {
  const XPCDictionary reply = platform::XPCDictionaryEncoder().encode(workspaceSummary());
  platform::XPCListener listener(serviceName(), [&reply](platform::XPCListener::IncomingSessionRequest& request) {
    request.accept([&reply](const platform::XPCReceivedMessage& message) -> std::optional<XPCDictionary> {
      auto id = message.dictionary().find("id");
      const std::string* text = id == message.dictionary().end() ? nullptr : id->second.string();
      if (text != nullptr && *text == "WorkspaceSummary" && message.expectsReply()) return reply;
      return std::nullopt;
    });
  });
  // The stand-in ends this process with the app.
  for (;;) ::pause();
}

/// The app's side, set up on first use for the rest of the run: a private
/// runtime folder holding the bundled services folder (the service's
/// executable a link to this program), the identity the service is named
/// after, and trust for accessibility.
class BenchApp {
 public:
  BenchApp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovel-helperclients-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    const std::filesystem::path services = folder_ / "XPCServices";
    const std::filesystem::path executables = services / (serviceName() + ".xpc") / "Contents" / "MacOS";
    std::error_code error;
    std::filesystem::create_directories(executables, error);
    std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), executables / serviceName(), error);
    if (error) return;
    platform::setBundledServicesDirectory(services);
    pelmora::ReverseDNS::unsafeCurrent = pelmora::ReverseDNS::parse(kIdentity);
    permissions_->setTrusted(true);
    platform::PermissionProvider::install(permissions_);
    ready_ = pelmora::ReverseDNS::unsafeCurrent.has_value();
  }
  ~BenchApp() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  BenchApp(const BenchApp&) = delete;
  BenchApp& operator=(const BenchApp&) = delete;

  bool ready() const { return ready_; }

 private:
  std::filesystem::path folder_;
  std::shared_ptr<platform::HeadlessPermissionProvider> permissions_ =
      std::make_shared<platform::HeadlessPermissionProvider>();
  bool ready_ = false;
};

bool appReady(benchmark::State& state) {
  static BenchApp app;
  if (!app.ready()) state.SkipWithError("the private service folder could not be made");
  return app.ready();
}

template <class Body>
void runInTask(Body body) {
  platform::MainRunLoop::waitFor(platform::Task(std::move(body)), std::chrono::minutes(10));
}

/// Runs `body`; a failure (no service, a refused or failed send) ends the
/// row with its text instead of the run.
template <class Body>
void reportingFailure(benchmark::State& state, Body body) {
  try {
    body();
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

// ---------------------------------------------------------------- round trips

/// The baseline: the summary request's dictionary on a plain session, its
/// reply left undecoded.
void BM_BareSendSync(benchmark::State& state) {
  if (!appReady(state)) return;
  reportingFailure(state, [&] {
    platform::XPCSession session = platform::XPCSession::forXPCService(serviceName());
    const XPCDictionary message = platform::XPCDictionaryEncoder().encode(Request::WorkspaceSummary{});
    for (auto _ : state) {
      XPCDictionary reply = session.sendSync(message);
      benchmark::DoNotOptimize(reply);
    }
    session.cancel("Done");
  });
}
BENCHMARK(BM_BareSendSync)->UseRealTime()->Unit(benchmark::kMicrosecond);

/// The same on a plain session with the coder: the request encoded, the
/// reply decoded.
void BM_TypedSendSync(benchmark::State& state) {
  if (!appReady(state)) return;
  reportingFailure(state, [&] {
    platform::XPCSession session = platform::XPCSession::forXPCService(serviceName());
    const Request::WorkspaceSummary request;
    for (auto _ : state) {
      Response::WorkspaceSummary reply = platform::sendMessageSync<Response::WorkspaceSummary>(session, request);
      benchmark::DoNotOptimize(reply);
    }
    session.cancel("Done");
  });
}
BENCHMARK(BM_TypedSendSync)->UseRealTime()->Unit(benchmark::kMicrosecond);

platform::Async<Response::WorkspaceSummary> summaryOn(std::shared_ptr<platform::DispatchQueue> queue,
                                                     platform::XPCSession session) {
  co_await platform::hopTo(queue->executor());
  const Request::WorkspaceSummary request;
  co_return platform::sendMessageSync<Response::WorkspaceSummary>(session, request);
}

/// The typed send made as the client makes it, from a task on a serial
/// queue of its own, without the client's trust check and retry: what is
/// left of the client's time is its own code.
void BM_TypedSendSyncOnQueue(benchmark::State& state) {
  if (!appReady(state)) return;
  auto queue = std::make_shared<platform::DispatchQueue>("bench.helperclients.send", platform::DispatchQoS::userInitiated);
  reportingFailure(state, [&] {
    platform::XPCSession session = platform::XPCSession::forXPCService(serviceName());
    runInTask([&]() -> platform::Async<void> {
      for (auto _ : state) {
        Response::WorkspaceSummary summary = co_await summaryOn(queue, session);
        benchmark::DoNotOptimize(summary);
      }
    });
    session.cancel("Done");
  });
}
BENCHMARK(BM_TypedSendSyncOnQueue)->UseRealTime()->Unit(benchmark::kMicrosecond);

/// The client's request from a task on the shared pool, as an async caller
/// makes it; the session and its warm-up come before the timing.
void BM_ClientWorkspaceSummary(benchmark::State& state) {
  if (!appReady(state)) return;
  Accessibility::Client client;
  reportingFailure(state, [&] {
    runInTask([&]() -> platform::Async<void> {
      Response::WorkspaceSummary first = co_await client.workspaceSummary();
      benchmark::DoNotOptimize(first);
      for (auto _ : state) {
        Response::WorkspaceSummary summary = co_await client.workspaceSummary();
        benchmark::DoNotOptimize(summary);
      }
    });
  });
  runInTask([&]() -> platform::Async<void> { co_await client.stop("Done"); });
}
BENCHMARK(BM_ClientWorkspaceSummary)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The client's path apart from the send.

/// The coding of one exchange: the request encoded, the fixed reply decoded.
void BM_SummaryCoding(benchmark::State& state) {
  const XPCDictionary reply = platform::XPCDictionaryEncoder().encode(workspaceSummary());
  const Request::WorkspaceSummary request;
  for (auto _ : state) {
    XPCDictionary message = platform::XPCDictionaryEncoder().encode(request);
    benchmark::DoNotOptimize(message);
    Response::WorkspaceSummary decoded = platform::XPCDictionaryDecoder().decode<Response::WorkspaceSummary>(reply);
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(BM_SummaryCoding)->Unit(benchmark::kMicrosecond);

platform::Async<int> answerOn(std::shared_ptr<platform::DispatchQueue> queue) {
  co_await platform::hopTo(queue->executor());
  co_return 1;
}

/// A task's call that runs on a serial queue of its own and returns, as each
/// client request does around its send.
void BM_TaskHopToQueue(benchmark::State& state) {
  auto queue = std::make_shared<platform::DispatchQueue>("bench.helperclients.hop", platform::DispatchQoS::userInitiated);
  runInTask([&]() -> platform::Async<void> {
    for (auto _ : state) {
      const int answer = co_await answerOn(queue);
      benchmark::DoNotOptimize(answer);
    }
  });
}
BENCHMARK(BM_TaskHopToQueue)->UseRealTime()->Unit(benchmark::kMicrosecond);

/// The trust check the client makes before each request.
void BM_TrustCheck(benchmark::State& state) {
  if (!appReady(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(pelmora::AXUIElement::isProcessTrusted());
}
BENCHMARK(BM_TrustCheck);

}  // namespace helperclientsbench

int main(int argc, char** argv) {
  const char* service = std::getenv(helperclientsbench::kServiceNameVariable);
  if (service != nullptr && service == helperclientsbench::serviceName()) helperclientsbench::serve();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

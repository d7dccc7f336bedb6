// XPC request/reply round trips between a session and a listener in this
// process (two sockets ends, the I/O thread and the handler pool in
// between), and the cost of framing one message.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "BenchFolders.hpp"
#include "Platform/Xpc/XPCCoding.hpp"
#include "Platform/Xpc/XPCListener.hpp"
#include "Platform/Xpc/XPCSession.hpp"

namespace {

using platform::XPCDictionary;

/// A private socket folder for the benchmark's services, removed when the
/// program ends.
const auto socketFolder = tovel::bench::temporaryFolder("tovel-bench-xpc");
// Initialised for its side effect: within one source file globals are initialised in order, so the
// variable is set after the folder is made and before any benchmark runs. Without a folder the
// environment stays as it was.
const bool socketFolderInUse = [] {
  if (socketFolder) ::setenv("XDG_RUNTIME_DIR", socketFolder->path().c_str(), 1);
  return true;
}();

XPCDictionary request(std::size_t payload) {
  return {{"id", "AppMenuBar"}, {"pid", 4242}, {"useCache", true}, {"data", platform::XPCData(payload, 0x5a)}};
}

// The reply is the received dictionary itself, so the payload crosses the sockets twice per round
// trip.
platform::XPCListener echoListener(const std::string& name) {
  return platform::XPCListener(name, [](platform::XPCListener::IncomingSessionRequest& session) {
    session.accept([](const platform::XPCReceivedMessage& message) {
      return std::optional<XPCDictionary>(message.dictionary());
    });
  });
}

void BM_XPCRoundTripSync(benchmark::State& state) {
  // The size is part of the name, so the two runs use separate services, such as
  // "bench.echo.sync.65536".
  const std::string name = "bench.echo.sync." + std::to_string(state.range(0));
  platform::XPCListener listener = echoListener(name);
  platform::XPCSession session = platform::XPCSession::forMachService(name);
  const XPCDictionary message = request(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    XPCDictionary reply = session.sendSync(message);
    benchmark::DoNotOptimize(reply);
  }
  // Counts payload only, in both directions: 65,536 bytes give 131,072 per iteration, and an
  // argument of 0 gives 0.
  state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
  session.cancel("Done");
}
// Real time, because the calling thread mostly waits while other threads work, which its own CPU
// time would miss.
BENCHMARK(BM_XPCRoundTripSync)->Arg(0)->Arg(64 * 1024)->UseRealTime();

void BM_XPCRoundTripReplyHandler(benchmark::State& state) {
  const std::string name = "bench.echo.async";
  platform::XPCListener listener = echoListener(name);
  platform::XPCSession session = platform::XPCSession::forMachService(name);
  const XPCDictionary message = request(0);
  for (auto _ : state) {
    // A promise can be set only once, so each iteration needs its own. Waiting on it keeps one
    // request in flight and keeps the captured reference alive until the handler runs; a failed
    // result would end the wait too.
    std::promise<void> replied;
    session.send(message, [&replied](platform::XPCReplyResult) { replied.set_value(); });
    replied.get_future().wait();
  }
  session.cancel("Done");
}
BENCHMARK(BM_XPCRoundTripReplyHandler)->UseRealTime();

void BM_XPCFrameEncodeDecode(benchmark::State& state) {
  platform::xpc::Frame frame;
  frame.payload = request(0);
  for (auto _ : state) {
    std::vector<std::uint8_t> bytes = platform::xpc::encodeFrame(frame);
    // The decoder takes the body alone, so the header is skipped and its parsing is not measured.
    platform::xpc::Frame decoded = platform::xpc::decodeFrameBody(
        std::span<const std::uint8_t>(bytes).subspan(platform::xpc::kFrameHeaderLength));
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(BM_XPCFrameEncodeDecode);

}  // namespace

// The session broker's registry under load: operations per second with their
// median and 99th-percentile latency beside 10, 1,000 and 100,000 stored
// sessions; closing a connection that holds 10,000 sessions; dropping a wave
// of expired sessions; and one call through XPC for scale.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "LinkBroker/BrokerListener.hpp"
#include "LinkBroker/BrokerService.hpp"
#include "LinkBroker/LinkBrokerProtocol.hpp"
#include "Platform/Security/CodeIdentity.hpp"
#include "Platform/Xpc/XPCRemoteCall.hpp"

namespace {

using namespace tovel::linkbroker;
using Clock = std::chrono::steady_clock;

// Instances answer alike, with no peer record and process 1, so BenchReader has only the object's
// address to tell them apart.
class BenchConnection final : public BrokerConnection {
 public:
  std::optional<platform::ProcessIdentity> peerRecord() const override { return std::nullopt; }
  std::optional<pid_t> processIdentifier() const override { return 1; }
};

// Names the controller connection as the main application and every other as one app.
class BenchReader final : public PeerSignatureReader {
 public:
  explicit BenchReader(const BrokerConnection* controller) : controller_(controller) {}
  // Compares addresses, so a connection made later, such as a benchmark's own owner, also gets the
  // app's name. The validation argument is ignored.
  PeerSigningInfo peerSigningInfo(const BrokerConnection& connection, PeerValidation) const override {
    return {&connection == controller_ ? "app.tovel.macos.main" : "com.example.bench", std::nullopt};
  }
  std::optional<std::string> ownTeamIdentifier() const override { return std::nullopt; }

 private:
  // Not owned. BenchBroker declares its controller before its service, so the controller is
  // destroyed after the service.
  const BrokerConnection* controller_;
};

// The service's clock captures this, so a BenchBroker must stay where it was built: a copy's
// service would still read the first object's time.
struct BenchBroker {
  std::shared_ptr<BenchConnection> controller = std::make_shared<BenchConnection>();
  std::shared_ptr<BenchConnection> app = std::make_shared<BenchConnection>();
  // Stands still unless a benchmark moves it, so stored sessions do not age however long a run
  // takes.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  BrokerService service{std::make_shared<BenchReader>(controller.get()),
                        BrokerServiceOptions{.clock = [this] { return now; }}};

  // Returns the new session's token. The registration must succeed, since the reply's value is
  // dereferenced directly.
  std::string addSession(const std::shared_ptr<BenchConnection>& owner) {
    return *service.registerSelfSession(owner, R"({"bundleIdentifier":"com.example.bench","appId":"bench"})",
                                        {"anonymous.0123456789abcdef0123456789abcdef"})
                .value;
  }
};

// Per-operation latencies, reported as p50 and p99 (nanoseconds).
class Latencies {
 public:
  void add(Clock::duration elapsed) { samples_.push_back(std::chrono::duration<double, std::nano>(elapsed).count()); }
  // Sorts the samples in place and sets no counters when there are none.
  void report(benchmark::State& state) {
    if (samples_.empty()) return;
    std::sort(samples_.begin(), samples_.end());
    state.counters["p50_ns"] = samples_[samples_.size() / 2];
    // With 200 samples p50 is index 100 and p99 is index 200 * 99 / 100 = 198; with a single
    // sample both are index 0.
    state.counters["p99_ns"] = samples_[std::min(samples_.size() - 1, samples_.size() * 99 / 100)];
  }

 private:
  std::vector<double> samples_;
};

// The token is inserted without JSON escaping, so it must hold no quote or backslash.
std::string tokenRequest(const std::string& token) { return R"({"sessionToken":")" + token + R"("})"; }

// resolveSession by the controller of a random stored session (renewing it).
void BM_ResolveSession(benchmark::State& state) {
  BenchBroker broker;
  std::vector<std::string> requests;
  // Requests are built before the loop, which keeps registration and string building out of the
  // timing.
  for (std::int64_t i = 0; i < state.range(0); ++i) requests.push_back(tokenRequest(broker.addSession(broker.app)));
  // The fixed seed picks the same sequence of sessions on each run, so runs can be compared.
  std::mt19937 random(7);
  Latencies latencies;
  for (auto _ : state) {
    // Drawn before the clock is read: the pick is missing from the percentiles but counts in the
    // benchmark's own time. The modulo needs at least one request; the smallest argument gives 10.
    const std::string& request = requests[random() % requests.size()];
    const auto start = Clock::now();
    auto reply = broker.service.resolveSession(broker.controller, request);
    latencies.add(Clock::now() - start);
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(state.iterations());
  latencies.report(state);
}
BENCHMARK(BM_ResolveSession)->Arg(10)->Arg(1'000)->Arg(100'000);

// A self registration followed by its unregistration, beside N stored sessions.
void BM_RegisterAndUnregister(benchmark::State& state) {
  BenchBroker broker;
  for (std::int64_t i = 0; i < state.range(0); ++i) broker.addSession(broker.app);
  // A connection of its own keeps the measured session apart from the N stored ones, which belong
  // to broker.app.
  const auto owner = std::make_shared<BenchConnection>();
  Latencies latencies;
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::string token = broker.addSession(owner);
    // Removing the session just added brings the registry back to N before the next iteration.
    // Building the request string is part of the measured latency.
    auto removed = broker.service.unregisterSession(owner, tokenRequest(token));
    latencies.add(Clock::now() - start);
    benchmark::DoNotOptimize(removed);
  }
  // Each iteration counts as two operations, the registration and the unregistration, while a
  // latency sample covers the pair.
  state.SetItemsProcessed(state.iterations() * 2);
  latencies.report(state);
}
BENCHMARK(BM_RegisterAndUnregister)->Arg(10)->Arg(1'000)->Arg(100'000);

// A bootstrap made, registered with and consumed, beside N stored sessions.
void BM_BootstrapAndRegister(benchmark::State& state) {
  BenchBroker broker;
  for (std::int64_t i = 0; i < state.range(0); ++i) broker.addSession(broker.app);
  const auto owner = std::make_shared<BenchConnection>();
  Latencies latencies;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto bootstrap = broker.service.createBootstrap(broker.controller, R"({"appId":"bench"})");
    // The token starts at index 17: one brace, 14 characters of quoted key, a colon and the
    // opening quote. This relies on sessionToken being the first key, written without spaces.
    const std::string token = bootstrap.value->substr(17, 43);  // {"sessionToken":"<43 characters>"
    auto session = broker.service.registerSession(
        owner, R"({"sessionToken":")" + token + R"(","appId":"bench"})", {"anonymous.0123456789abcdef0123456789abcdef"});
    latencies.add(Clock::now() - start);
    if (!session.value) state.SkipWithError("registration refused");
    state.PauseTiming();
    // Drops the owner's new session outside the timing; otherwise the registry would grow by one
    // per iteration and no longer hold N sessions.
    broker.service.removeEntries(*owner);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 2);
  latencies.report(state);
}
BENCHMARK(BM_BootstrapAndRegister)->Arg(10)->Arg(1'000)->Arg(100'000);

// Closing a connection that holds 10,000 sessions, among 100,000 of others.
void BM_CloseConnectionHolding10000(benchmark::State& state) {
  BenchBroker broker;
  for (int i = 0; i < 100'000; ++i) broker.addSession(broker.app);
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh connection each round, filled while timing is paused, so the timed part is the
    // single removeEntries call.
    const auto owner = std::make_shared<BenchConnection>();
    for (int i = 0; i < 10'000; ++i) broker.addSession(owner);
    state.ResumeTiming();
    broker.service.removeEntries(*owner);
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
}
// The count is fixed because each round needs 10,000 untimed registrations, which the library
// would not weigh when choosing a count from timed work.
BENCHMARK(BM_CloseConnectionHolding10000)->Unit(benchmark::kMillisecond)->Iterations(20);

// The first call after 10,000 of 100,000 sessions expired drops them.
void BM_PruneExpiredWave(benchmark::State& state) {
  BenchBroker broker;
  for (int i = 0; i < 90'000; ++i) broker.addSession(broker.app);
  if (broker.service.counts().sessions != 90'000) state.SkipWithError("sessions missing");
  for (auto _ : state) {
    state.PauseTiming();
    // Registered 600 s ago: they expire now.
    broker.now -= std::chrono::seconds(600);
    // These sessions are registered with the clock 600 s back, so they alone reach their expiry
    // when it returns.
    for (int i = 0; i < 10'000; ++i) broker.addSession(broker.app);
    // Restores the starting time exactly. The 90,000 others were registered at that time and so
    // stay unexpired through all rounds.
    broker.now += std::chrono::seconds(600);
    state.ResumeTiming();
    // No session has the token "none", so what is timed is dropping the wave plus a lookup that
    // finds nothing.
    auto reply = broker.service.resolveSession(broker.controller, tokenRequest("none"));
    benchmark::DoNotOptimize(reply);
    state.PauseTiming();
    // Checks both directions: a higher count means expired sessions remain, a lower one that live
    // sessions were lost.
    if (broker.service.counts().sessions != 90'000) state.SkipWithError("the expired sessions stayed");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_PruneExpiredWave)->Unit(benchmark::kMillisecond)->Iterations(20);

// For comparison: the pass over 100,000 sessions that a prune without the
// expiry index would make before every lookup (it drops nothing here).
void BM_LinearPrunePassReference(benchmark::State& state) {
  struct Entry {
    std::chrono::system_clock::time_point expiresAt;
    std::string metadata;
  };
  std::unordered_map<std::string, Entry> sessions;
  const auto now = std::chrono::system_clock::now();
  // Expiry is ten minutes after a now that is read once, so no entry counts as expired even in a
  // long run.
  for (int i = 0; i < 100'000; ++i) sessions.emplace("token-" + std::to_string(i), Entry{now + std::chrono::minutes(10), {}});
  for (auto _ : state) {
    std::size_t expired = 0;
    for (const auto& [token, entry] : sessions) expired += entry.expiresAt <= now ? 1 : 0;
    benchmark::DoNotOptimize(expired);
  }
  // One item is a whole pass over the 100,000 entries, not one entry, which makes the rate
  // comparable with lookups per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinearPrunePassReference);

// resolveSession through XPC from a session of this process, for scale.
void BM_ResolveSessionOverXPC(benchmark::State& state) {
  // mkdtemp overwrites the six X characters in place, so the path has to be a mutable string.
  std::string folder = (std::filesystem::temp_directory_path() / "tovel-bench-broker-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return state.SkipWithError("no folder");
  ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  auto provider = std::make_shared<platform::NamedCodeIdentityProvider>();
  // Names this very process as the main application, since it is both the broker and its caller
  // here.
  provider->nameProcess(platform::identifyProcess(::getpid(), ::getuid(), ::getgid()),
                        {{"app.tovel.macos.main", std::nullopt, std::nullopt}, true, true});
  platform::installCodeIdentityProvider(provider);
  {
    // Uses the reader backed by code identity instead of BenchReader. The enclosing block ends the
    // service, listener and session before the provider is uninstalled and the folder removed.
    auto service = std::make_shared<BrokerService>(std::make_shared<CodeIdentityPeerReader>(BrokerLogSink{}));
    BrokerListener listener(service);
    auto session = platform::XPCSession::forMachService(std::string(kServiceName));
    const std::string metadata = R"({"bundleIdentifier":"app.tovel.macos.main"})";
    auto registered = platform::callRemoteSync(
        session, {std::string(kRegisterSelfSessionMethod),
                  {platform::XPCData(metadata.begin(), metadata.end()),
                   platform::XPCEndpoint{"anonymous.0123456789abcdef0123456789abcdef"}}});
    // std::get throws if the call did not produce a reply, so a failed registration ends here and
    // not in the loop.
    const std::string token = *std::get<platform::XPCRemoteReply>(registered).value->string();
    const std::string request = tokenRequest(token);
    // Encoded once, so an iteration measures the round trip and not the building of the request.
    const platform::XPCData data(request.begin(), request.end());
    Latencies latencies;
    for (auto _ : state) {
      const auto start = Clock::now();
      auto reply = platform::callRemoteSync(session, {std::string(kResolveSessionMethod), {data}});
      latencies.add(Clock::now() - start);
      benchmark::DoNotOptimize(reply);
    }
    state.SetItemsProcessed(state.iterations());
    latencies.report(state);
    session.cancel("Done");
    listener.cancel();
  }
  platform::installCodeIdentityProvider(nullptr);
  std::filesystem::remove_all(folder);
}
// Wall-clock time is needed because the calling thread waits for the reply, and its processor time
// would leave that wait out.
BENCHMARK(BM_ResolveSessionOverXPC)->UseRealTime();

}  // namespace

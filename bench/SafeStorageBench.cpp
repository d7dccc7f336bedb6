// Safe storage: encrypting and decrypting 1 KiB with the key cached, beside
// a bare OpenSSL AES-GCM seal and open of the same bytes; a cold key load
// from the state file and from a private keyring; 8 page callers and 8
// backend callers at once (operations per second, p99 latency).

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include "BenchRuntime.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/SafeStorage/SafeStorageBackendRouter.hpp"
#include "TovelRuntimeCore/Methods/SafeStorage/SafeStorageMethods.hpp"
#include "TovelRuntimeCore/SafeStorage/SafeStorage.hpp"
#include "TovelRuntimeCore/SafeStorage/SafeStorageWorker.hpp"
#include "TovelTesting/PrivateKeyring.hpp"

namespace {

using tovel::SafeStorage;
using tovel::SafeStorageEnvironment;
using tovel::SafeStorageWorker;
using tovel::TovelAppKind;

/// The run's private desktop, made at first use and removed when the program ends.
tovel::bench::BenchDesktop& desktop() {
  // The benchmarks share this one desktop, and each keeps its state in a subfolder of its own, so
  // a key made by one is not found by another.
  static tovel::bench::BenchDesktop made("safe-storage");
  return made;
}

/// A template host keeping its key under `root`, no keychain item.
SafeStorageEnvironment fileApp(const std::filesystem::path& root) {
  // The functions capture `root` by value, since they are called long after this function has
  // returned.
  SafeStorageEnvironment environment;
  environment.runtimeKind = [] { return TovelAppKind::templateHost; };
  environment.bundleIdentifier = [] { return std::optional<std::string>("app.tovel.bench"); };
  environment.localizedDisplayName = [] { return std::string("Bench"); };
  environment.stateRoot = [root] { return root; };
  environment.writableRoot = [root] { return root; };
  environment.canonicalAppIdentifier = [] { return std::string("bench"); };
  // The three keychain functions stand in for an empty keychain: reading finds nothing, creating
  // returns the proposed bytes without storing them, and deleting does nothing.
  // ColdKeyLoadFromKeyring replaces all three.
  environment.readKeychainItem = [](const std::string&) { return std::optional<platform::SecretBytes>(); };
  environment.getOrCreateKeychainItem = [](const std::string&, const platform::SecretBytes& data) { return data; };
  environment.deleteKeychainItem = [](const std::string&) {};
  return environment;
}

// Plain ASCII without quotes or backslashes, so it can be pasted into JSON text unescaped, as the
// backend callers do.
const std::string kibibyte(1024, 'k');

// The baseline: the same cipher work with no key storage, queue or text encoding around it. One
// context serves the whole run, but the key is passed to both init calls, so setting up the key is
// part of each measured round.
void BareOpenSSLSealAndOpen1KiB(benchmark::State& state) {
  std::array<std::uint8_t, 32> key{};
  RAND_bytes(key.data(), key.size());
  // Laid out as a 12-byte nonce, 1,024 bytes of ciphertext and a 16-byte tag, 1,052 bytes in all.
  // GCM does not pad, so the ciphertext is as long as the text.
  std::vector<std::uint8_t> box(12 + kibibyte.size() + 16);
  // The spare byte keeps the pointer given to the final decrypt call, which is 1,024 past the
  // start, inside the buffer.
  std::vector<std::uint8_t> opened(kibibyte.size() + 1);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int length = 0;
    // A fresh nonce for each seal, as GCM must not use one twice under the same key, and the key
    // stays the same throughout.
    RAND_bytes(box.data(), 12);
    EVP_EncryptInit_ex2(context, EVP_aes_256_gcm(), key.data(), box.data(), nullptr);
    EVP_EncryptUpdate(context, box.data() + 12, &length, reinterpret_cast<const std::uint8_t*>(kibibyte.data()),
                      static_cast<int>(kibibyte.size()));
    EVP_EncryptFinal_ex(context, box.data() + 12 + length, &length);
    // The tag exists only once encryption has been finalized, so it is fetched after that call.
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, box.data() + 12 + kibibyte.size());
    EVP_DecryptInit_ex2(context, EVP_aes_256_gcm(), key.data(), box.data(), nullptr);
    EVP_DecryptUpdate(context, opened.data(), &length, box.data() + 12, static_cast<int>(kibibyte.size()));
    // The expected tag has to be set before the final call, which compares it and returns 1 only
    // on a match.
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, box.data() + 12 + kibibyte.size());
    if (EVP_DecryptFinal_ex(context, opened.data() + length, &length) != 1) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened.data());
  }
  EVP_CIPHER_CTX_free(context);
}
BENCHMARK(BareOpenSSLSealAndOpen1KiB);

/// The worker's own calls, key cached; `hop` adds the hop onto the worker.
void CacheHitEncryptAndDecrypt1KiB(benchmark::State& state) {
  // 0 calls the worker directly on the benchmark's thread; 1 goes through its queue and waits. The
  // difference between the two results is the price of the hop.
  const bool hop = state.range(0) != 0;
  SafeStorage::EnvironmentScope scope(fileApp(desktop().folder() / "cache-hit"));
  auto& worker = SafeStorageWorker::shared();
  // One untimed encryption first, so that obtaining the key does not fall into the first measured
  // iteration.
  worker.queue().sync([&] { return worker.encryptString("warm"); });
  for (auto _ : state) {
    if (hop) {
      std::string text = worker.queue().sync([&] { return worker.decryptString(worker.encryptString(kibibyte)); });
      benchmark::DoNotOptimize(text.data());
    } else {
      std::string text = worker.decryptString(worker.encryptString(kibibyte));
      benchmark::DoNotOptimize(text.data());
    }
  }
}
BENCHMARK(CacheHitEncryptAndDecrypt1KiB)->Arg(0)->Arg(1)->ArgName("hop_to_worker");

void ColdKeyLoadFromFile(benchmark::State& state) {
  SafeStorage::EnvironmentScope scope(fileApp(desktop().folder() / "cold"));
  auto& worker = SafeStorageWorker::shared();
  // Run before the timing so that a key is in place under this benchmark's folder; the loop then
  // measures loading it.
  worker.queue().sync([] { return SafeStorage::encryptionKey(true); });
  for (auto _ : state) {
    // Calls the file loader itself rather than encryptionKey(), the general entry used for the
    // setup above.
    platform::SecretBytes key = worker.queue().sync([] { return SafeStorage::fileEncryptionKey(false); });
    benchmark::DoNotOptimize(key.data());
  }
}
BENCHMARK(ColdKeyLoadFromFile);

void ColdKeyLoadFromKeyring(benchmark::State& state) {
  // Held in an optional so that it can be started inside the try block and still live until the
  // function returns. Being declared before the scope, it is destroyed after it.
  std::optional<platform::testing::PrivateKeyring> keyring;
  try {
    keyring.emplace();
  } catch (const std::exception& error) {
    // Where no private keyring can be started, the benchmark is reported as skipped with the
    // reason, and the rest of the run goes on.
    state.SkipWithError(error.what());
    return;
  }
  SafeStorageEnvironment environment = fileApp(desktop().folder() / "keyring");
  const SafeStorageEnvironment live = SafeStorageEnvironment::live();
  // Starts from the file-based environment and changes the app kind together with the keychain
  // functions, so the key goes through the real keychain calls. The folders and identifiers stay
  // those of the bench.
  environment.runtimeKind = [] { return TovelAppKind::mainApp; };
  environment.readKeychainItem = live.readKeychainItem;
  environment.getOrCreateKeychainItem = live.getOrCreateKeychainItem;
  environment.deleteKeychainItem = live.deleteKeychainItem;
  SafeStorage::EnvironmentScope scope(std::move(environment));
  auto& worker = SafeStorageWorker::shared();
  worker.queue().sync([] { return SafeStorage::encryptionKey(true); });
  for (auto _ : state) {
    // Like the file case, this asks the keyring loader directly, after an untimed call has put the
    // key in place.
    platform::SecretBytes key = worker.queue().sync([] { return SafeStorage::keychainEncryptionKey(false); });
    benchmark::DoNotOptimize(key.data());
  }
}
BENCHMARK(ColdKeyLoadFromKeyring)->Unit(benchmark::kMicrosecond);

/// 8 page callers (the registry, on the main actor) and 8 backend callers
/// (the router, off it), each encrypting and decrypting 1 KiB in turn.
void PageAndBackendCallersAtOnce(benchmark::State& state) {
  constexpr int callers = 8;
  const int rounds = static_cast<int>(state.range(0));
  SafeStorage::EnvironmentScope scope(fileApp(desktop().folder() / "callers"));
  auto registry = std::make_shared<tovel::NativeMethodRegistry>();
  tovel::registerSafeStorageMethods(*registry);
  using Clock = std::chrono::steady_clock;
  std::vector<double> latencies;
  std::int64_t operations = 0;
  for (auto _ : state) {
    // One vector per caller, so the tasks can record times without a lock. The outer vector is
    // sized beforehand and never grows while they run.
    auto samples = std::make_shared<std::vector<std::vector<double>>>(2 * callers);
    std::vector<platform::Task<void>> tasks;
    for (int caller = 0; caller < 2 * callers; ++caller) {
      // Callers 0 to 7 are pages, 8 to 15 backends.
      const bool page = caller < callers;
      auto body = [registry, samples, caller, page, rounds]() -> platform::Async<void> {
        for (int round = 0; round < rounds; ++round) {
          // One sample covers a whole round trip, encrypting and then decrypting, in microseconds.
          const auto start = Clock::now();
          if (page) {
            boost::json::object params;
            params["text"] = kibibyte;
            auto sealing = registry->execute("safeStorage.encryptString", &params, nullptr);
            boost::json::value sealed = co_await std::move(sealing);
            // The result of encrypting is passed on unchanged as the parameters of decrypting, so
            // the two methods must agree on the field's name. The backend branch does the same
            // with JSON text.
            auto opening = registry->execute("safeStorage.decryptString", &sealed.as_object(), nullptr);
            boost::json::value opened = co_await std::move(opening);
          } else {
            auto sealing = tovel::SafeStorageBackendRouter::execute("safeStorage.encryptString",
                                                                    R"({"text":")" + kibibyte + R"("})");
            std::string sealed = co_await std::move(sealing);
            auto opening = tovel::SafeStorageBackendRouter::execute("safeStorage.decryptString", sealed);
            std::string opened = co_await std::move(opening);
          }
          (*samples)[static_cast<std::size_t>(caller)].push_back(
              std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
      };
      tasks.emplace_back(body, page ? platform::TaskOptions().withIsolation(platform::MainActor::shared())
                                    : platform::TaskOptions());
    }
    // Waiting starts after all 16 tasks have been created; waiting inside the loop above would run
    // the callers one after another. The samples are read once every task has ended.
    for (auto& task : tasks) platform::MainRunLoop::waitFor(task, std::chrono::minutes(5));
    for (const auto& caller : *samples) latencies.insert(latencies.end(), caller.begin(), caller.end());
    // Counts round trips, not single calls: 2 * 8 * 200 makes 3,200 per iteration.
    operations += 2 * callers * rounds;
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(operations), benchmark::Counter::kIsRate);
  // The samples of all iterations are pooled. With 3,200 of them the index is 3,168, and for any
  // non-empty list it stays below the size.
  state.counters["p99_us"] = latencies.empty() ? 0.0 : latencies[latencies.size() * 99 / 100];
}
// Real time is used because much of the work runs on other threads, which the benchmark thread's
// CPU time would miss; the rate above is divided by it too.
BENCHMARK(PageAndBackendCallersAtOnce)->Arg(200)->ArgName("rounds")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

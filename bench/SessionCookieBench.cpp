// Cookie observation in stores of 1,000 and 10,000 cookies: what one changed
// cookie costs the main actor, from the observer's callback to the last of
// its two change events queued on the backend connection.
//
// - ObserverCompare: the main actor's comparison of a whole cookie list with
//   the last one (snapshot, difference, start of the delivery).
// - ChangeToEvents: one cookie's value set in the headless store, until both
//   events ("overwrite", "inserted") have been read from the connection's
//   pipe: the callback, the store's cookie list, the comparison and the
//   sends on the main actor, plus the writer's and the pipe's share (so an
//   upper bound of the time to the last event queued).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Process/FileHandle.hpp"
#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "Platform/WebKit/HeadlessWebsiteDataStore.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Methods/Session/SessionCookieObserver.hpp"
#include "TovelRuntimeCore/WebView/WebViewWebsiteDataStore.hpp"

namespace {

platform::HTTPCookie benchCookie(int index, const std::string& value) {
  platform::HTTPCookie cookie;
  cookie.name = "cookie" + std::to_string(index);
  cookie.value = value;
  cookie.domain = index % 2 == 0 ? ".site" + std::to_string(index % 50) + ".test" : "host.test";
  cookie.path = "/";
  cookie.isSecure = index % 3 == 0;
  cookie.sameSitePolicy = std::string(platform::HTTPCookie::sameSiteLax);
  if (index % 4 == 0) cookie.expiresDate = platform::Date::fromTimeIntervalSince1970(4102444800.0 + index);
  return cookie;
}

/// The backend connection joined to a pipe whose lines a thread counts.
class CountedConnection {
 public:
  CountedConnection() {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    readFd_ = fds[0];
    auto writing = platform::FileHandle::make(platform::io::FileDescriptor(fds[1]));
    reader_ = std::thread([this] {
      char buffer[65536];
      for (;;) {
        const auto count = ::read(readFd_, buffer, sizeof buffer);
        if (count <= 0) return;
        for (ssize_t i = 0; i < count; ++i) {
          if (buffer[i] == '\n') lines_.fetch_add(1, std::memory_order_release);
        }
      }
    });
    platform::MainRunLoop::waitFor(platform::Task([writing]() -> platform::Async<void> {
      co_await tovel::TovelIPC::nodeStdio()->connect(writing);
    }));
  }

  std::size_t lines() const { return lines_.load(std::memory_order_acquire); }
  bool waitForLines(std::size_t count) {
    return platform::MainRunLoop::runUntil([&] { return lines() >= count; }, std::chrono::seconds(30));
  }

 private:
  int readFd_ = -1;
  std::atomic<std::size_t> lines_{0};
  std::thread reader_;
};

CountedConnection& connection() {
  static auto* shared = new CountedConnection();
  return *shared;
}

struct ObservedStore {
  explicit ObservedStore(int cookies) {
    platform::WebKitRuntime::install(std::make_shared<platform::HeadlessWebKit>());
    store = platform::WebsiteDataStore::nonPersistentDataStore();
    cookieStore = store->httpCookieStore();
    for (int i = 0; i < cookies; ++i) {
      list.push_back(benchCookie(i, "v"));
      cookieStore->setCookie(list.back(), {});
    }
    // Let the store tell its (still absent) observers of the cookies set.
    platform::MainRunLoop::waitFor(platform::Task([]() -> platform::Async<void> { co_return; },
                                                  platform::TaskOptions().withIsolation(platform::MainActor::shared())));
    observer = std::make_shared<tovel::CookieStoreObserver>("bench", store);
    observer->handleCookies(list);
  }

  std::shared_ptr<platform::WebsiteDataStore> store;
  std::shared_ptr<platform::HTTPCookieStore> cookieStore;
  std::vector<platform::HTTPCookie> list;
  std::shared_ptr<tovel::CookieStoreObserver> observer;
};

void BM_ObserverCompare(benchmark::State& state) {
  auto& pipe = connection();
  ObservedStore observed(static_cast<int>(state.range(0)));
  std::vector<platform::HTTPCookie> changed = observed.list;
  const std::size_t middle = changed.size() / 2;
  std::size_t expected = pipe.lines();
  int round = 0;
  for (auto _ : state) {
    changed[middle].value = "v" + std::to_string(++round);
    observed.observer->handleCookies(changed);
    state.PauseTiming();
    expected += 2;
    if (!pipe.waitForLines(expected)) state.SkipWithError("the events never arrived");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ObserverCompare)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ChangeToEvents(benchmark::State& state) {
  auto& pipe = connection();
  ObservedStore observed(static_cast<int>(state.range(0)));
  observed.cookieStore->addObserver(observed.observer);
  platform::HTTPCookie cookie = observed.list[observed.list.size() / 2];
  std::size_t expected = pipe.lines();
  int round = 0;
  for (auto _ : state) {
    cookie.value = "v" + std::to_string(++round);
    const auto start = std::chrono::steady_clock::now();
    observed.cookieStore->setCookie(cookie, {});
    expected += 2;
    if (!pipe.waitForLines(expected)) state.SkipWithError("the events never arrived");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  observed.cookieStore->removeObserver(observed.observer);
}
BENCHMARK(BM_ChangeToEvents)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

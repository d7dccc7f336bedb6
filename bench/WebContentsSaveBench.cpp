// "webContents.savePage" of a complete page: 200 images of 16 KiB each from
// a server on the loopback interface, from the registry call to the reply,
// on a headless window whose page answers the serializing script with the
// list. Reports the saves' median in milliseconds (median_ms), the
// resources saved per second (resources_per_s) and the process's peak
// resident memory in MiB (peak_rss_mib).

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "TovelRuntimeCore/Backend/NodeBackendServiceSettings.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethods.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsSavePage.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelTesting/LoopbackServer.hpp"

#include "BenchRuntime.hpp"

namespace {

namespace json = boost::json;
using platform::testing::LoopbackServer;

// Sets up a desktop, a loopback server and a method registry, then opens a window through that
// registry and gives its headless page a prepared answer to the serializing script. Each timed
// round calls the save method through the same registry and waits for its outcome. The page
// content is therefore fixed, while the images are requested from the server. The window manager
// is shared by the whole process, so it is reset at the end.
constexpr int resourceCount = 200;

/// Runs `method` with `params` on the main actor; false when it fails.
bool run(tovel::NativeMethodRegistry& registry, const char* method, const json::object& params) {
  return tovel::bench::runNativeMethod(registry, method, params, std::chrono::seconds(120));
}

void SavePageComplete(benchmark::State& state) {
  tovel::bench::BenchDesktop desktop("save");
  if (!desktop.ready()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  // The no_proxy entry is set before any request is made, so that a proxy configured in the
  // environment does not come between the save and the loopback server.
  const std::filesystem::path& folder = desktop.folder();
  ::setenv("no_proxy", "127.0.0.1", 1);

  // Declared before the server because the handler holds a reference to it: locals are destroyed
  // in reverse order, so the body outlives the server. Every request gets these same 16 KiB
  // whatever its path, which makes 3,200 KiB of bodies for 200 images.
  const std::string image(16 * 1024, 'i');
  LoopbackServer server([&image](LoopbackServer&, int connection, const std::string&) {
    LoopbackServer::send(connection, LoopbackServer::response(200, image));
  });

  tovel::NativeMethodRegistry registry;
  // The calls below name their methods by string, so both groups have to be registered first.
  tovel::registerWindowMethods(registry);
  tovel::registerWebContentsMethods(registry);
  if (!run(registry, "window.create", json::parse(R"({"id": "bench", "width": 800, "height": 600})").as_object())) {
    state.SkipWithError("window.create failed");
    return;
  }
  // The key must equal the id given to window.create. Casting an empty pointer gives an empty
  // pointer, so the one check on `view` covers a missing window as well as a window or view of
  // another type.
  auto window = std::dynamic_pointer_cast<tovel::DynamicWindow>(tovel::DynamicWindowManager::shared().windows["bench"]);
  auto view = window ? std::dynamic_pointer_cast<platform::HeadlessWebView>(window->webView()) : nullptr;
  if (!view) {
    state.SkipWithError("no headless page");
    return;
  }
  platform::HeadlessPageDriver page(view);
  page.setURL(server.url("/index.html"));
  json::array resources;
  std::string html = "<!DOCTYPE html>\n<html><body>";
  for (int i = 0; i < resourceCount; ++i) {
    const std::string name = "image-" + std::to_string(i) + ".png";
    // Each image appears twice, as a list entry and as a tag in the page. For i = 7 the entry
    // pairs the server's /images/image-7.png with the file name image-7.png, and the tag points to
    // report_files/image-7.png.
    resources.push_back(json::object{{"url", server.url("/images/" + name)}, {"filename", name}});
    html += "<img src=\"report_files/" + name + "\">";
  }
  html += "</body></html>";
  const std::string answer = json::serialize(json::object{{"html", html}, {"resources", resources}});
  const std::filesystem::path file = folder / "report.html";
  // The answer is registered for this exact script text, which is built from the target's path. A
  // change to the file name therefore changes the script too, and the report_files prefix written
  // out above needs checking with it.
  page.setEvaluationAnswer(tovel::savePageCompleteScript(tovel::savePageResourceDirectoryName(file.string())),
                           platform::CFString::create(answer));
  // Built once outside the loop, so each round saves to the same path.
  const json::object params{{"id", "bench"}, {"fullPath", file.string()}, {"saveType", "HTMLComplete"}};

  std::vector<double> millis;
  std::int64_t saved = 0;
  for (auto _ : state) {
    // Each round is timed here as well, because the median needs the separate times.
    const auto start = std::chrono::steady_clock::now();
    if (!run(registry, "webContents.savePage", params)) {
      // Breaking out instead of returning still runs the counters and the reset below; the failed
      // round adds neither a time nor resources.
      state.SkipWithError("webContents.savePage failed");
      break;
    }
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    saved += resourceCount;
  }
  std::sort(millis.begin(), millis.end());
  // With an even number of rounds this takes the upper of the two middle times: of 4 sorted
  // values, the third. If the first round failed there are none, and 0 is reported.
  state.counters["median_ms"] = millis.empty() ? 0 : millis[millis.size() / 2];
  // kIsRate divides the total by the measured time: 10 saves in 4 seconds are 2000 resources, or
  // 500 per second.
  state.counters["resources_per_s"] = benchmark::Counter(static_cast<double>(saved), benchmark::Counter::kIsRate);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB, so 51,200 becomes 50 MiB. It is the peak since the process
  // started, setup included.
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;

  // The reset runs as a task on the main actor, and waitFor holds this function until it is done,
  // so a later call can create "bench" anew.
  platform::Task<void> reset(
      []() -> platform::Async<void> {
        tovel::DynamicWindowManager::resetForTesting();
        co_return;
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  platform::MainRunLoop::waitFor(std::move(reset));
}

}  // namespace

// Real time is used because a save also waits for the server and other threads, which the calling
// thread's processor time would leave out.
BENCHMARK(SavePageComplete)->Unit(benchmark::kMillisecond)->UseRealTime();

// The web content processes in WebKitGTK's sandbox, seen from outside as a
// user would see them: the page's process, a descendant of this one, has a
// mount namespace of its own; where bubblewrap cannot start, one log line
// says why and pages load unsandboxed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/GtkTesting.hpp"
#include "TovelTesting/LoopbackServer.hpp"
#include "WebKitGtk/GtkWebView.hpp"
#include "WebKitGtk/WebKitGtkEngine.hpp"

namespace TOVEL_UNITY_ID {

using namespace platform;
using platform::testing::LoopbackServer;
using platform::testing::turnUntil;

constexpr auto webLimit = std::chrono::seconds(60);

/// The link /proc gives for the process's mount namespace; empty when gone.
std::string mountNamespaceOf(pid_t pid) {
  std::error_code error;
  const auto link = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/mnt", error);
  return error ? std::string() : link.string();
}

/// The mount points the process sees, with their options ("ro,..." for a
/// read-only one).
std::map<std::string, std::string> mountsOf(pid_t pid) {
  std::map<std::string, std::string> mounts;
  std::ifstream mountinfo("/proc/" + std::to_string(pid) + "/mountinfo");
  std::string line;
  while (std::getline(mountinfo, line)) {
    // "id parent major:minor root point options ...".
    std::istringstream fields(line);
    std::string id, parent, device, root, point, options;
    if (fields >> id >> parent >> device >> root >> point >> options) mounts[point] = options;
  }
  return mounts;
}

/// The running WebKitWebProcess processes below `ancestor`, as /proc shows them.
std::set<pid_t> webProcessesBelow(pid_t ancestor) {
  std::map<pid_t, pid_t> parents;
  std::set<pid_t> webProcesses;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    pid_t parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    if (state == 'Z') continue;
    parents[pid] = parent;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string program;
    std::getline(cmdline, program, '\0');
    if (std::filesystem::path(program).filename() == "WebKitWebProcess") webProcesses.insert(pid);
  }
  std::set<pid_t> below;
  for (const pid_t process : webProcesses) {
    for (pid_t up = parents.count(process) ? parents[process] : 0; up > 1; up = parents.count(up) ? parents[up] : 0) {
      if (up == ancestor) {
        below.insert(process);
        break;
      }
    }
  }
  return below;
}

struct FinishDelegate final : NavigationDelegate {
  bool finished = false;
  bool failed = false;
  void didFinishNavigation(WebView&, const std::shared_ptr<Navigation>&) override { finished = true; }
  void didFailProvisionalNavigation(WebView&, const std::shared_ptr<Navigation>&, const Error&) override {
    failed = true;
  }
  void didFailNavigation(WebView&, const std::shared_ptr<Navigation>&, const Error&) override { failed = true; }
};

/// A view of `engine` that has loaded `url`, with the web process its extension names.
struct LoadedPage {
  LoadedPage(webkitgtk::WebKitGtkRuntime& engine, const std::string& url,
             std::shared_ptr<WebViewConfiguration> configuration = nullptr) {
    if (!configuration) configuration = engine.makeWebViewConfiguration();
    view = std::dynamic_pointer_cast<webkitgtk::GtkWebView>(
        engine.makeWebView(CGRect(0, 0, 400, 300), std::move(configuration), {}));
    view->setNavigationDelegate(delegate);
    view->loadRequest(URLRequest(*URL::fromString(url)));
    loaded = turnUntil([&] { return delegate->finished || delegate->failed; }, webLimit) && delegate->finished;
    named = turnUntil([&] { return view->webContentProcessIdentifier() != 0; }, webLimit);
  }
  std::shared_ptr<FinishDelegate> delegate = std::make_shared<FinishDelegate>();
  std::shared_ptr<webkitgtk::GtkWebView> view;
  bool loaded = false;
  bool named = false;
};

LoopbackServer titledPageServer() {
  return LoopbackServer([](LoopbackServer&, int connection, const std::string&) {
    LoopbackServer::send(connection,
                         LoopbackServer::response(200, "<title>served</title>", "Content-Type: text/html\r\n"));
  });
}

/// The title of the page's document as its script sees it.
std::string documentTitle(LoadedPage& page) {
  bool done = false;
  std::string title = "<no answer>";
  page.view->evaluateJavaScript("document.title", [&](CFTypeRef value, std::optional<Error> error) {
    done = true;
    if (auto text = cfCast<CFString>(value); text && !error) title = text->string();
  });
  EXPECT_TRUE(turnUntil([&] { return done; }, webLimit));
  return title;
}

/// The text `script` answers in the page.
std::string evaluated(LoadedPage& page, const std::string& script) {
  bool done = false;
  std::string text = "<no answer>";
  page.view->evaluateJavaScript(script, [&](CFTypeRef value, std::optional<Error> error) {
    done = true;
    if (auto answer = cfCast<CFString>(value); answer && !error) text = answer->string();
  });
  EXPECT_TRUE(turnUntil([&] { return done; }, webLimit));
  return text;
}

/// Whether the view's title becomes `expected`.
bool titled(LoadedPage& page, const std::string& expected) {
  return turnUntil([&] { return page.view->title() == expected; }, webLimit);
}

/// An executable script named `name` in `folder` with `body` after its "#!/bin/sh" line.
std::filesystem::path writeScript(const std::filesystem::path& folder, const std::string& name,
                                  const std::string& body) {
  const auto path = folder / name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

TEST(WebProcessSandbox, APagesWebContentProcessHasAMountNamespaceOfItsOwn) {
  if (auto reason = webkitgtk::webProcessSandboxUnavailableReason({})) {
    GTEST_SKIP() << "bubblewrap cannot start on this machine: " << *reason;
  }
  platform::testing::TemporaryDirectory folder;
  std::ofstream(folder.path() / "page.html") << "<title>from a file</title>";
  webkitgtk::WebKitGtkRuntime engine(TOVEL_WEB_EXTENSIONS_DIR);
  auto server = titledPageServer();

  LoadedPage page(engine, server.url("/page"));
  ASSERT_TRUE(page.loaded);
  EXPECT_TRUE(titled(page, "served"));
  EXPECT_TRUE(webkit_web_context_get_sandbox_enabled(engine.contextFor(nullptr)));
  // The extension came into the sandboxed process (its folder was given)
  // and names it by the pid this process sees.
  ASSERT_TRUE(page.named);
  const pid_t process = page.view->webContentProcessIdentifier();
  const auto webProcesses = webProcessesBelow(::getpid());
  ASSERT_EQ(webProcesses.count(process), 1u) << "pid " << process << " is no web process of this one";
  const std::string own = mountNamespaceOf(::getpid());
  ASSERT_FALSE(own.empty());
  EXPECT_FALSE(mountNamespaceOf(process).empty());
  EXPECT_NE(mountNamespaceOf(process), own);
  // Of this tree it sees the extension's folder alone, read-only.
  const auto mounts = mountsOf(process);
  ASSERT_EQ(mounts.count(TOVEL_WEB_EXTENSIONS_DIR), 1u);
  EXPECT_EQ(mounts.at(TOVEL_WEB_EXTENSIONS_DIR).rfind("ro,", 0), 0u) << mounts.at(TOVEL_WEB_EXTENSIONS_DIR);
  for (const auto& [point, options] : mounts) EXPECT_NE(point.rfind(folder.path().string(), 0), 0u) << point;

  // A file page of a temporary folder, which the sandbox is not given,
  // still loads: the network process reads it.
  LoadedPage filePage(engine, URL::fileURLWithPath((folder.path() / "page.html").string()).absoluteString());
  EXPECT_TRUE(filePage.loaded);
  EXPECT_EQ(documentTitle(filePage), "from a file");
}

struct TitleProbe final : ScriptMessageHandler {
  std::vector<std::string> titles;
  void didReceiveScriptMessage(UserContentController&, const ScriptMessage& message) override {
    const auto text = cfCast<CFString>(message.body);
    titles.push_back(text ? text->string() : "<not text>");
  }
};

TEST(WebContentProcesses, TheFirstViewRunsInTheProcessStartedAheadOfItAndItsPagePostsFromItsFirstDocument) {
  platform::testing::TemporaryDirectory folder;
  std::ofstream(folder.path() / "page.html")
      << "<title>first</title><script>webkit.messageHandlers.probe.postMessage(document.title)</script>";
  // The web processes of this engine: those of earlier views (of other
  // engines) may still be ending.
  const std::set<pid_t> earlier = webProcessesBelow(::getpid());
  const auto newWebProcesses = [&] {
    std::set<pid_t> fresh;
    for (const pid_t pid : webProcessesBelow(::getpid())) {
      if (!earlier.count(pid)) fresh.insert(pid);
    }
    return fresh;
  };
  webkitgtk::WebKitGtkRuntime engine(TOVEL_WEB_EXTENSIONS_DIR);
  engine.prewarm();
  std::set<pid_t> started;
  ASSERT_TRUE(turnUntil(
      [&] {
        started = newWebProcesses();
        return !started.empty();
      },
      webLimit));
  ASSERT_EQ(started.size(), 1u);

  auto configuration = engine.makeWebViewConfiguration();
  auto probe = std::make_shared<TitleProbe>();
  configuration->userContentController()->addScriptMessageHandler(probe, ContentWorld::page(), "probe");
  LoadedPage page(engine, URL::fileURLWithPath((folder.path() / "page.html").string()).absoluteString(),
                  configuration);
  ASSERT_TRUE(page.loaded);
  ASSERT_TRUE(page.named);
  EXPECT_EQ(page.view->webContentProcessIdentifier(), *started.begin());
  EXPECT_EQ(newWebProcesses(), started);
  EXPECT_TRUE(turnUntil([&] { return !probe->titles.empty(); }, webLimit));
  EXPECT_EQ(probe->titles, std::vector<std::string>{"first"});
  // Laid out at its own size before any window holds it, as any first view
  // (a window a page opened waits for the page's features instead).
  EXPECT_TRUE(turnUntil([&] { return evaluated(page, "innerWidth + 'x' + innerHeight") == "400x300"; }, webLimit));

  // A later view of the context gets its handlers too, whichever process it runs in.
  LoadedPage second(engine, URL::fileURLWithPath((folder.path() / "page.html").string()).absoluteString(),
                    configuration);
  ASSERT_TRUE(second.loaded);
  EXPECT_TRUE(turnUntil([&] { return probe->titles.size() == 2; }, webLimit));
}

TEST(WebProcessSandbox, EachWayBubblewrapCannotStartHasItsReason) {
  platform::testing::TemporaryDirectory folder;
  const auto fine = writeScript(folder.path(), "fine", "exit 0");
  const auto refused =
      writeScript(folder.path(), "refused", "echo 'bwrap: No permissions to create new namespace' >&2\nexit 1");
  const auto hanging = writeScript(folder.path(), "hanging", "exec sleep 60");
  const auto missing = folder.path() / "missing";
  struct Case {
    const char* name;
    std::filesystem::path bubblewrap;
    std::filesystem::path dbusProxy;
    std::optional<std::string> reasonPart;  // none: the sandbox can start
  };
  const Case cases[] = {
      {"runs", fine, fine, std::nullopt},
      {"no bubblewrap", missing, fine, missing.string() + " is missing or cannot be run (the bubblewrap package)"},
      {"no proxy", fine, missing, missing.string() + " is missing or cannot be run (the xdg-dbus-proxy package)"},
      {"refused", refused, fine, "exited with status 1 in a trial run: bwrap: No permissions to create new namespace"},
      {"past the limit", hanging, fine, "did not finish a trial run within 300 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    webkitgtk::WebProcessSandboxSettings settings;
    settings.bubblewrap = c.bubblewrap;
    settings.dbusProxy = c.dbusProxy;
    settings.trialLimit = std::chrono::milliseconds(300);
    const auto reason = webkitgtk::webProcessSandboxUnavailableReason(settings);
    if (!c.reasonPart) {
      EXPECT_FALSE(reason) << *reason;
      continue;
    }
    ASSERT_TRUE(reason);
    EXPECT_NE(reason->find(*c.reasonPart), std::string::npos) << *reason;
  }
}

TEST(WebProcessSandbox, WhereBubblewrapCannotStartOneLineIsLoggedAndPagesLoadUnsandboxed) {
  platform::testing::TemporaryDirectory folder;
  webkitgtk::WebProcessSandboxSettings settings;
  settings.bubblewrap =
      writeScript(folder.path(), "bwrap", "echo 'bwrap: setting up uid map: Permission denied' >&2\nexit 1");
  auto log = std::make_shared<RecordingLogBackend>();
  setLogBackend(log);
  auto server = titledPageServer();
  {
    webkitgtk::WebKitGtkRuntime engine(TOVEL_WEB_EXTENSIONS_DIR, settings);
    auto ephemeral = engine.nonPersistentDataStore();
    LoadedPage first(engine, server.url("/first"));
    auto configuration = engine.makeWebViewConfiguration();
    configuration->setWebsiteDataStore(ephemeral);
    LoadedPage second(engine, server.url("/second"), configuration);
    for (LoadedPage* page : {&first, &second}) {
      EXPECT_TRUE(page->loaded);
      EXPECT_TRUE(titled(*page, "served"));
      ASSERT_TRUE(page->named);
      EXPECT_EQ(mountNamespaceOf(page->view->webContentProcessIdentifier()), mountNamespaceOf(::getpid()));
    }
    EXPECT_FALSE(webkit_web_context_get_sandbox_enabled(engine.contextFor(nullptr)));
    EXPECT_FALSE(webkit_web_context_get_sandbox_enabled(engine.contextFor(ephemeral)));
  }
  setLogBackend(nullptr);
  std::vector<std::string> lines;
  for (const auto& record : log->records()) {
    if (record.category == "sandbox") lines.push_back(record.text);
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Web content processes run without WebKitGTK's sandbox"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("bwrap: setting up uid map: Permission denied"), std::string::npos) << lines[0];
}

}  // namespace TOVEL_UNITY_ID

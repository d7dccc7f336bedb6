// The web view controller over the real web engine (WebKitGTK) on the GTK
// desktop, under the private X server: what it does when its page's content
// process dies.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AppModel/AppModelFixtures.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/WebKitGtk/WebKitGtk.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "TovelTesting/LoopbackServer.hpp"
#include "WebView/WebContentsTestSupport.hpp"
#include "WebView/WebViewTestSandbox.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
using platform::testing::LoopbackServer;

/// Generous: a loaded machine starts web processes slowly.
constexpr std::chrono::milliseconds webLimit = 90s;

/// Runs the main loop until `condition` holds (at most `webLimit`).
bool waitFor(const std::function<bool()>& condition) { return platform::MainRunLoop::runUntil(condition, webLimit); }

/// An app on the development flavor (in the private home and XDG folders
/// testing/with-display gives) on the WebKitGTK engine, with a local server
/// whose page counts its loads.
class ControllerOnWebKitGtk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const bool installed = [] {
      platform::webkitgtk::installWebKitGtk(TOVEL_WEB_EXTENSIONS_DIR);
      return true;
    }();
    (void)installed;
  }

  void SetUp() override {
    bundle_.emplace(folder_.path() / "app.tovel.macos.store.sample", "app.tovel.macos.store.sample");
    testing::writeFile(bundle_->resources() / "tovel-runtime" / "build" / "main-window.html", "<html></html>");
    const std::string page = server_.url("/");
    testing::writeFile(bundle_->resources() / "tovel-runtime" / ".devserverhost", page.substr(0, page.size() - 1));
  }
  void TearDown() override {
    for (auto& controller : controllers_) controller->prepareForClose();
    DynamicWindowManager::shared().windows.clear();
  }

  std::shared_ptr<WebViewController> make(WebViewIdentifier id) {
    auto controller = WebViewController::make(std::move(id), std::nullopt, {}, {}, true, false);
    controllers_.push_back(controller);
    return controller;
  }

  std::atomic<int> loads_ = 0;
  LoopbackServer server_{[this](LoopbackServer&, int connection, const std::string& request) {
    if (LoopbackServer::requestPath(request) == "/") ++loads_;
    // Never from a cache: each load of the page reaches the server.
    LoopbackServer::send(connection, LoopbackServer::response(200, "<title>Page</title><p>Hello",
                                                              "Content-Type: text/html\r\nCache-Control: no-store\r\n"));
  }};
  platform::testing::TemporaryDirectory folder_;
  pelmora::testing::LogCapture logs_;
  std::optional<testing::ScopedMainBundle> bundle_;
  std::vector<std::shared_ptr<WebViewController>> controllers_;
  testing::ScopedDevelopmentApp developmentApp_;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// The content process killed from outside, as a crash ends it: the backend
// hears "render-process-gone" with the page and the process that died, and
// the controller's reload brings the page back in a new process.
TEST_F(ControllerOnWebKitGtk, AKilledContentProcessIsReportedWithItsPageAndProcessAndThePageComesBack) {
  testing::WebContentsBackend backend;
  auto controller = make(WebViewIdentifier::custom("w1"));
  const std::string page = server_.url("/");
  controller->loadURL(*platform::URL::fromString(page), std::nullopt, std::nullopt);
  auto view = controller->webView();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(waitFor([&] { return loads_ == 1 && !view->isLoading() && webProcessIdentifier(*view) != 0; }));
  const std::int64_t process = webProcessIdentifier(*view);

  ASSERT_EQ(::kill(static_cast<pid_t>(process), SIGKILL), 0);
  ASSERT_TRUE(waitFor([&] { return loads_ == 2 && !view->isLoading(); })) << "the page never loaded again";
  ASSERT_TRUE(view->url());
  EXPECT_EQ(view->url()->absoluteString(), page);
  EXPECT_TRUE(waitFor([&] { return webProcessIdentifier(*view) != 0; }));
  EXPECT_NE(webProcessIdentifier(*view), process);

  const auto gone = backend.waitForReceivedLines("webContents:event:render-process-gone", 1);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0], R"(webContents:event:render-process-gone {"windowId":"w1","url":")" + page +
                         R"(","isMainFrame":true,"osProcessId":)" + std::to_string(process) +
                         R"(,"reason":"crashed","exitCode":0})");
}

}  // namespace tovel

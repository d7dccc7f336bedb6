// "window.create" builds a managed window from its options and registers it
// under its identifier; "window.loadURL" gives a managed window its page.
#include <memory>
#include <string>

#include <boost/json/object.hpp>

#include "Platform/Concurrency/MainActor.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowCreation.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelRuntimeCore/Windows/ScreenCoordinateSpace.hpp"

namespace tovel {
namespace {

/// The reply of "window.create": the identifier, and for the window
/// registered under it its media source, native handle and content process.
boost::json::object createReply(const std::string& id) {
  // The identifier goes in first, so it is the whole reply when either lookup below finds nothing;
  // a caller has to treat the other three keys as optional.
  boost::json::object reply{{"id", id}};
  auto& manager = DynamicWindowManager::shared();
  // The window and its hosting interface are two separate lookups under the same identifier. The
  // first supplies the screen-related numbers, the second leads to the web view, and the reply is
  // extended only when both succeed.
  const auto window = manager.window(id);
  auto* hosting = manager.hosting(id);
  if (!window || hosting == nullptr) return reply;
  reply["mediaSourceId"] = ScreenCoordinateSpace::mediaSourceId(*window);
  reply["nativeWindowHandle"] = ScreenCoordinateSpace::nativeWindowHandle(*window);
  // Stays 0 when the web host has no controller yet or the controller has no web view, so the key
  // is present for a registered window even without a page process.
  std::int64_t processId = 0;
  if (auto controller = hosting->webHost().webViewController()) {
    if (auto webView = controller->webView()) processId = webProcessIdentifier(*webView);
  }
  reply["webContentsOSProcessId"] = processId;
  return reply;
}

}  // namespace

// Runs on the main actor and has no suspension point between creating the window and building the
// reply, so no other work on that actor can remove the window in between. The calling window is
// ignored.
struct WindowCreateMethod final : NativeMethod {
  explicit WindowCreateMethod(std::string name) : methodName(std::move(name)) {}
  std::string_view name() const override { return methodName; }
  platform::Async<boost::json::value> execute(const boost::json::object* params, platform::Window*) override {
    platform::MainActor::assertIsolated();
    if (params == nullptr) throw NativeMethodError::invalidParams("parameters are required");
    const auto options = DynamicWindowCreateOptions::fromParameters(*params);
    DynamicWindowManager::shared().createWindow(options);
    // Looks the window up again by identifier instead of using a result of createWindow, so the
    // reply describes what is registered at this moment.
    co_return createReply(options.id);
  }
  std::string methodName;
};

// Checks the identifier and address, reads the optional request number and load options, and
// leaves finding the window to the manager.
struct WindowLoadURLMethod final : NativeMethod {
  explicit WindowLoadURLMethod(std::string name) : methodName(std::move(name)) {}
  std::string_view name() const override { return methodName; }
  platform::Async<boost::json::value> execute(const boost::json::object* params, platform::Window*) override {
    platform::MainActor::assertIsolated();
    const auto id = windowparams::string(params, "id");
    const auto url = windowparams::string(params, "url");
    // An absent id or url is an error, while an unknown id is not: that case comes back as a false
    // success value.
    if (!id || !url) throw NativeMethodError::invalidParams("id and url are required");
    const auto requestId = windowparams::integer(params, "requestId");
    std::optional<WebViewLoadURLOptions> options;
    // Dereferences params without a null test of its own, so it has to stay below the check that
    // throws when id or url is absent. An "options" value that is not an object is ignored, and
    // the load goes ahead without options.
    if (const auto* value = params->if_contains("options"); value != nullptr && value->is_object()) {
      options = WebViewLoadURLOptions::fromParameters(&value->get_object());
    }
    // Success only when the page was handed to a window's web view.
    const bool handedOver = DynamicWindowManager::shared().loadURL(*id, *url, requestId, std::move(options));
    co_return windowparams::success(handedOver);
  }
  std::string methodName;
};

void registerWindowCreationMethods(NativeMethodRegistry& registry) {
  // The name is passed in here and returned by name(), so this string is the one place that sets
  // what the method is called.
  registry.registerMethod(std::make_shared<WindowCreateMethod>("window.create"));
  registry.registerMethod(std::make_shared<WindowLoadURLMethod>("window.loadURL"));
}

}  // namespace tovel

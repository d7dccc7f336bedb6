// Messages the backend sends into a window's pages, and the per-view
// settings it changes: the window-open handling, menu shortcuts and the
// user agent.

#include <memory>
#include <string>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "Platform/WebKit/WebView.hpp"
#include "TovelRuntimeCore/IPC/TovelIPCWebViewBridge.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethods.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/WebView/WebView.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"

namespace tovel {
namespace webcontentsmessaging {

/// The caller's "args" as they are (null included), else an empty array.
boost::json::value messageArguments(const boost::json::object* params) {
  // The test is for the key, not its value: "args": null is passed on as null, and only a missing
  // key or missing parameters lead to the empty array.
  if (params != nullptr) {
    if (const auto* args = params->if_contains("args")) return *args;
  }
  return boost::json::array();
}

/// The web-host window `id`, else "WebContents not found: " + id.
WebContentsTarget requireWebHost(const std::string& id, platform::Window* caller) {
  auto target = findWebHostWindow(id, caller);
  // Raised as a failed execution, not as invalid parameters: the id was well formed, but no such
  // window was found.
  if (!target) throw NativeMethodError::executionFailed(std::string(webContentsNotFoundPrefix) + id);
  return std::move(*target);
}

}  // namespace webcontentsmessaging

using webcontentsmessaging::messageArguments;
using webcontentsmessaging::requireWebHost;

/// The notification {"jsonrpc", "method": channel, "params": args} into the
/// main frame of every page client of the window.
class WebContentsSendMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window* caller) override {
    auto id = windowparams::string(params, "id");
    auto channel = windowparams::string(params, "channel");
    // An empty channel is refused along with a missing one, because the channel becomes the
    // notification's method name.
    if (!id || !channel || channel->empty()) throw NativeMethodError::invalidParams("id and channel are required");
    // The lookup is made for its error alone. The bridge addresses the window by id, so an unknown
    // one has to be turned down here, before anything is sent.
    const WebContentsTarget target = requireWebHost(*id, caller);
    // The arguments are held in a local because the bridge receives a pointer to them. A local
    // lives in the coroutine's frame across the await, whereas a temporary would be gone at the
    // end of the statement.
    const boost::json::value args = messageArguments(params);
    auto sending = TovelIPCWebViewBridge::shared().sendNotification(*id, *channel, &args);
    const bool delivered = co_await std::move(sending);
    // A message that reached nobody is reported as delivered false and not as an error.
    co_return boost::json::object{{"delivered", delivered}};
  }
};

/// The same notification into the window's frames of one routing
/// identifier.
class WebContentsSendToFrameMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window* caller) override {
    auto id = windowparams::string(params, "id");
    auto channel = windowparams::string(params, "channel");
    const auto frameRoutingId = windowparams::integer(params, "frameRoutingId");
    // The routing identifier is tested for presence only, so 0 is let through to the bridge.
    if (!id || !channel || channel->empty() || !frameRoutingId) {
      throw NativeMethodError::invalidParams("id, channel and frameRoutingId are required");
    }
    const WebContentsTarget target = requireWebHost(*id, caller);
    // The whole JSON-RPC message is put together here, whereas send hands the bridge the channel
    // and arguments separately. It has no "id" member, which makes it a notification that expects
    // no reply.
    boost::json::object message{{"jsonrpc", "2.0"}, {"method", *channel}, {"params", messageArguments(params)}};
    auto sending = TovelIPCWebViewBridge::shared().sendToFrame(*id, *frameRoutingId, std::move(message));
    const bool delivered = co_await std::move(sending);
    co_return boost::json::object{{"delivered", delivered}};
  }
};

// The switch is kept by the window's web view controller, so the window must be a web host; an
// unknown id is an error.
class WebContentsSetWindowOpenHandlerEnabledMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window* caller) override {
    const auto [id, enabled] = windowparams::idAndBoolean(params, "enabled");
    const WebContentsTarget target = requireWebHost(id, caller);
    // A window without a controller has nowhere to keep the setting; the call still answers
    // success.
    if (target.controller) target.controller->setWindowOpenHandlerEnabled(enabled);
    co_return windowparams::success();
  }
};

// The setting belongs to the runtime's own view class, not to the platform's web view, so the view
// has to be recognised as one first.
class WebContentsSetIgnoreMenuShortcutsMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window*) override {
    const auto [id, ignore] = windowparams::idAndBoolean(params, "ignore");
    const WebContentsTarget target = windowTableTarget(id);
    if (target.webView) {
      // The unqualified WebView is tovel's class here, while the target holds a platform::WebView.
      // When the view is not one of the runtime's own, the lookup gives null and the call succeeds
      // without changing anything.
      if (const auto runtimeView = WebView::of(*target.webView)) runtimeView->setShouldIgnoreMenuShortcuts(ignore);
    }
    co_return windowparams::success();
  }
};

// Finds the window by id alone, without regard to the caller, as the getter below does.
class WebContentsSetUserAgentMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window*) override {
    // The binding is not const, unlike those of the two methods above, so that the string can be
    // moved into the view.
    auto [id, userAgent] = windowparams::idAndString(params, "userAgent");
    const WebContentsTarget target = windowTableTarget(id);
    if (target.webView) target.webView->setCustomUserAgent(std::move(userAgent));
    co_return windowparams::success();
  }
};

// Reports the user agent that was set on the view, not the one WebKit sends by default.
class WebContentsGetUserAgentMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window*) override {
    const WebContentsTarget target = windowTableTarget(windowparams::requiredId(params));
    std::string userAgent;
    // A view with no custom user agent and a target with no view both answer an empty string, so a
    // caller cannot tell these cases apart.
    if (target.webView) userAgent = target.webView->customUserAgent().value_or("");
    co_return boost::json::object{{"userAgent", userAgent}};
  }
};

// Ties each class to the name the backend calls it by. As the instances are shared between calls,
// the classes hold no data about a particular window or message.
void registerWebContentsMessagingMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<WebContentsSendMethod>("webContents.send"));
  registry.registerMethod(std::make_shared<WebContentsSendToFrameMethod>("webContents.sendToFrame"));
  registry.registerMethod(
      std::make_shared<WebContentsSetWindowOpenHandlerEnabledMethod>("webContents.setWindowOpenHandlerEnabled"));
  registry.registerMethod(
      std::make_shared<WebContentsSetIgnoreMenuShortcutsMethod>("webContents.setIgnoreMenuShortcuts"));
  registry.registerMethod(std::make_shared<WebContentsSetUserAgentMethod>("webContents.setUserAgent"));
  registry.registerMethod(std::make_shared<WebContentsGetUserAgentMethod>("webContents.getUserAgent"));
}

}  // namespace tovel

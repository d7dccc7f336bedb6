/*
 * Lets a test driver list the application's web-view windows, run a script in one of them, and
 * take a picture of one as base64 PNG data. Calls enter through a shared base that moves to the
 * main actor and then runs the subclass's own step. The script and screenshot steps look the
 * window up afresh on each call, follow its container to the web view, and await the engine's
 * answer. No window or result is kept between calls, so the string ids from the listing are what
 * tie one call to the next.
 */
#include "TovelRuntimeCore/Methods/UiTesting/UiTestingMethods.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "PelmoraMacOSUI/WindowContainerViewController.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Image/PNGData.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/ScreenCoordinateSpace.hpp"
#include "TovelRuntimeCore/Windows/WebViewWindow.hpp"

namespace tovel {
namespace uitesting {

/// The application's web-view windows, in its list's order.
std::vector<std::shared_ptr<WebViewWindow>> webViewWindows() {
  std::vector<std::shared_ptr<WebViewWindow>> found;
  for (const auto& window : platform::Application::shared()->windows()) {
    if (auto webViewWindow = std::dynamic_pointer_cast<WebViewWindow>(window)) found.push_back(webViewWindow);
  }
  return found;
}

// Scans a fresh window list and returns the first whose raw id equals the text exactly, or null
// when none does. Callers turn the null into their own error that quotes the id.
std::shared_ptr<WebViewWindow> webViewWindowNamed(const std::string& id) {
  for (auto& window : webViewWindows()) {
    if (window->id().rawValue() == id) return window;
  }
  return nullptr;
}

/// The web view inside the window's container, or "Window not found: " and
/// `name` when the chain from container to web view is broken.
std::shared_ptr<platform::WebView> containedWebView(const WebViewWindow& window, const std::string& name) {
  // Each step yields null when the one before it failed or has another type, so a window whose
  // content is not a container, or whose container holds something else, ends in the single check
  // below instead of a null dereference.
  const auto container =
      std::dynamic_pointer_cast<pelmora::WindowContainerViewController>(window.contentViewController());
  const auto controller =
      container ? std::dynamic_pointer_cast<WebViewController>(container->contentViewController()) : nullptr;
  auto webView = controller ? controller->webView() : nullptr;
  if (!webView) throw NativeMethodError::executionFailed(std::string(windowNotFoundPrefix) + name);
  return webView;
}

// Turns the engine's callback into something a coroutine can await: an engine error is thrown at
// the co_await, while a missing picture without an error comes back as an empty optional for the
// caller to judge.
platform::Async<std::optional<platform::Image>> snapshot(std::shared_ptr<platform::WebView> webView) {
  // Capturing by reference holds because webView is a by-value parameter kept in this coroutine's
  // frame, which stays alive across the co_await below.
  auto call = platform::withCheckedThrowingContinuation<std::optional<platform::Image>>(
      [&](platform::CheckedThrowingContinuation<std::optional<platform::Image>> continuation) {
        // The callback may run after this lambda has returned, so the continuation moves to shared
        // storage that the callback keeps alive.
        auto pending = std::make_shared<platform::CheckedThrowingContinuation<std::optional<platform::Image>>>(
            std::move(continuation));
        webView->takeSnapshot({}, [pending](std::optional<platform::Image> image, std::optional<platform::Error> error) {
          // An error wins over any image that comes with it. The two branches exclude each other,
          // so one callback resumes the waiting call once.
          if (error) {
            pending->resumeThrowing(std::move(*error));
          } else {
            pending->resume(std::move(image));
          }
        });
      });
  std::optional<platform::Image> image = co_await call;
  co_return image;
}

// Common frame of the UI testing methods: execute is final and fixes the order, and subclasses
// supply only perform. The calling window is not passed on, so a subclass must choose its window
// from the parameters or the application.
class UiTestingMethod : public NativeMethod {
 public:
  explicit UiTestingMethod(std::string methodName) : methodName(std::move(methodName)) {}
  std::string_view name() const final { return methodName; }
  platform::Async<boost::json::value> execute(const boost::json::object* params, platform::Window*) final {
    // The hop comes before perform is even called, because the subclasses read windows and web
    // views straight away and do not switch by themselves.
    co_await platform::MainActor::hop();
    auto work = perform(params);
    boost::json::value result = co_await std::move(work);
    co_return result;
  }

  // name() hands out a view into this string, so changing it after registration would pull the
  // text from under whoever holds that view.
  std::string methodName;

 protected:
  virtual platform::Async<boost::json::value> perform(const boost::json::object* params) = 0;
};

}  // namespace uitesting

class UiTestingListAllWindowsMethod final : public uitesting::UiTestingMethod {
 public:
  using UiTestingMethod::UiTestingMethod;

 protected:
  // Reports the windows in the application's order. The bounds come from frame() as they are, with
  // no change of coordinate system here, and with no web-view window the reply holds an empty
  // array, not an error.
  platform::Async<boost::json::value> perform(const boost::json::object*) override {
    boost::json::array entries;
    for (const auto& window : uitesting::webViewWindows()) {
      const platform::CGRect frame = window->frame();
      entries.push_back(boost::json::object{
          {"id", window->id().rawValue()},
          {"title", window->title()},
          {"focused", window->isKeyWindow()},
          {"bounds", boost::json::object{{"x", ScreenCoordinateSpace::truncatedInteger(frame.origin.x)},
                                         {"y", ScreenCoordinateSpace::truncatedInteger(frame.origin.y)},
                                         {"width", ScreenCoordinateSpace::truncatedInteger(frame.size.width)},
                                         {"height", ScreenCoordinateSpace::truncatedInteger(frame.size.height)}}},
      });
    }
    co_return boost::json::object{{"windows", std::move(entries)}};
  }
};

class UiTestingExecuteJavaScriptMethod final : public uitesting::UiTestingMethod {
 public:
  using UiTestingMethod::UiTestingMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params) override {
    auto windowId = windowparams::string(params, "windowId");
    auto code = windowparams::string(params, "code");
    // Both parameters are checked before any lookup, so a call that lacks code is refused as
    // invalid even when its window does not exist either.
    if (!windowId || !code) throw NativeMethodError::invalidParams("windowId and code are required");
    const auto window = uitesting::webViewWindowNamed(*windowId);
    if (!window) throw NativeMethodError::executionFailed(std::string(windowNotFoundPrefix) + *windowId);
    const auto webView = uitesting::containedWebView(*window, *windowId);
    // Only the evaluation sits inside the try. Window lookup errors thrown above therefore keep
    // their own text, and just the script's failures get the JavaScript prefix.
    std::exception_ptr failure;
    try {
      auto evaluation = evaluatePageScript(webView, std::move(*code));
      co_await std::move(evaluation);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      throw NativeMethodError::executionFailed("Failed to execute JavaScript: " + scriptErrorDescription(failure));
    }
    // The script's own value is dropped; the caller learns only that evaluation finished without
    // an error.
    co_return windowparams::success();
  }
};

class UiTestingScreenshotMethod final : public uitesting::UiTestingMethod {
 public:
  using UiTestingMethod::UiTestingMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params) override {
    std::shared_ptr<WebViewWindow> window;
    // Used only in error text when no windowId was given; it is never looked up as an id.
    std::string name = "default";
    // A given id is binding: if it matches nothing, the call fails and does not fall back to
    // another window.
    if (auto windowId = windowparams::string(params, "windowId")) {
      name = std::move(*windowId);
      window = uitesting::webViewWindowNamed(name);
    } else {
      // The key window may be of another kind, or there may be none; the cast then gives null and
      // the first web-view window stands in. With no such window at all, the error below ends in
      // "default".
      window = std::dynamic_pointer_cast<WebViewWindow>(platform::Application::shared()->keyWindow());
      if (!window) {
        const auto all = uitesting::webViewWindows();
        if (!all.empty()) window = all.front();
      }
    }
    if (!window) throw NativeMethodError::executionFailed(std::string(windowNotFoundPrefix) + name);
    const auto webView = uitesting::containedWebView(*window, name);
    auto taking = uitesting::snapshot(webView);
    const std::optional<platform::Image> image = co_await std::move(taking);
    // A missing picture and a failed encoding both leave png empty and share one error, whereas an
    // error from the engine has already left through the co_await above.
    const auto png = image ? pngData(*image) : std::nullopt;
    if (!png) throw NativeMethodError::executionFailed("Failed to convert screenshot to PNG");
    co_return boost::json::object{{"data", png->base64EncodedString()}};
  }
};

void registerUiTestingMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<UiTestingListAllWindowsMethod>("uiTesting.listAllWindows"));
  registry.registerMethod(std::make_shared<UiTestingExecuteJavaScriptMethod>("uiTesting.executeInWindow"));
  registry.registerMethod(std::make_shared<UiTestingScreenshotMethod>("uiTesting.screenshot"));
}

}  // namespace tovel

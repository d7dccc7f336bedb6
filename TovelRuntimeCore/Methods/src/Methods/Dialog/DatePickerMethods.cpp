/*
 * Shows a date picker popover anchored to a rectangle in the window's web view and answers with
 * what the popover manager reports. The rectangle is converted to the view's own coordinates
 * first, and the call then stays suspended until the manager resumes the continuation it was
 * given.
 */
#include "TovelRuntimeCore/Methods/Dialog/DatePickerMethods.hpp"

#include <memory>
#include <optional>
#include <string>

#include <boost/json.hpp>

#include "DatePickerPopoverManager.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/WebView/WebViewUIRequests.hpp"

namespace tovel {

namespace {

/// The first web view in `view`'s tree, depth first, the view itself first.
std::shared_ptr<platform::View> findWebView(const std::shared_ptr<platform::View>& view) {
  if (!view) return nullptr;
  // The view comes back under its base type, since the caller needs just its geometry and a place
  // to anchor the popover.
  if (std::dynamic_pointer_cast<platform::WebView>(view)) return view;
  for (const auto& subview : view->subviews()) {
    if (auto found = findWebView(subview)) return found;
  }
  return nullptr;
}

}  // namespace

platform::Async<boost::json::value> ShowDatePickerMethod::perform(const boost::json::object* params,
                                                                  std::shared_ptr<platform::Window> caller) {
  const std::optional<std::string> mode = appparams::string(params, "mode");
  if (!mode) throw NativeMethodError::invalidParams("mode is required");
  // Missing geometry falls back to a 1 by 1 rectangle at the origin, so the popover still has
  // something to point at; mode is the one parameter that must be present.
  const double x = windowparams::number(params, "x").value_or(0);
  double y = windowparams::number(params, "y").value_or(0);
  const double width = windowparams::number(params, "width").value_or(1);
  const double height = windowparams::number(params, "height").value_or(1);
  const std::optional<std::string> initialValue = appparams::string(params, "initialValue");
  const std::optional<std::string> minValue = appparams::string(params, "min");
  const std::optional<std::string> maxValue = appparams::string(params, "max");

  std::shared_ptr<platform::Window> window = caller ? caller : platform::Application::shared()->keyWindow();
  std::shared_ptr<platform::View> content = window ? window->contentView() : nullptr;
  // With no window or no content view there is nowhere to show a picker, so the answer is a
  // cancellation and not an error.
  if (!content) co_return boost::json::object{{"canceled", true}};
  std::shared_ptr<platform::View> view = findWebView(content);
  if (!view) view = content;
  // The incoming y counts from the top, while an unflipped view counts from the bottom. With a
  // view height of 600, y 100 and height 20, the rectangle's lower edge lies at 600 - 100 - 20 =
  // 480.
  if (!view->isFlipped()) y = view->bounds().size.height - y - height;

  const platform::CGRect rect(x, y, width, height);
  auto manager = std::make_shared<DatePickerPopoverManager>(*mode);
  const bool closesAtOnce = isAutotestParityScenario();
  auto wait = platform::withCheckedContinuation<boost::json::object>(
      [manager, rect, view, initialValue, minValue, maxValue,
       closesAtOnce](platform::CheckedContinuation<boost::json::object> reply) {
        // The manager takes over the reply, so the await below ends when the manager resumes it.
        // Closing has to come after show, and the null check covers a show that left no popover.
        manager->show(rect, view, initialValue, minValue, maxValue, std::move(reply));
        // A parity autotest has nobody to click outside the popover.
        if (closesAtOnce && manager->popover) manager->popover->close();
      });
  boost::json::object answer = co_await wait;
  co_return answer;
}

void registerDatePickerMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<ShowDatePickerMethod>("dialog.showDatePicker"));
}

}  // namespace tovel

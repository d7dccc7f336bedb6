/*
 * Toggles zoom by performing the title-bar double-click action on a single window. The calling
 * window is preferred, then the application's key window, then its main window. The parameters are
 * ignored.
 */
#include "TovelRuntimeCore/Methods/Window/WindowToggleZoomMethod.hpp"

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/Windows/WebViewWindow.hpp"

namespace tovel {

platform::Async<boost::json::value> WindowToggleZoomMethod::execute(const boost::json::object*,
                                                                   platform::Window* caller) {
  platform::MainActor::assertIsolated();
  std::shared_ptr<platform::Window> window;
  if (caller != nullptr) {
    window = caller->sharedWindow();
  } else {
    const auto application = platform::Application::shared();
    window = application->keyWindow();
    if (!window) window = application->mainWindow();
  }
  // Having no window is not an error for the caller: a warning is logged and the answer is still
  // true, so the reply cannot be used to tell whether anything was zoomed.
  if (!window) {
    pelmora::logger::warning(pelmora::Log::Domains::app, "No window found for zoom toggle", {.submit = false});
    co_return boost::json::value(true);
  }
  performTitleBarDoubleClickAction(*window, nullptr);
  co_return boost::json::value(true);
}

void registerWindowToggleZoomMethod(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<WindowToggleZoomMethod>());
}

}  // namespace tovel

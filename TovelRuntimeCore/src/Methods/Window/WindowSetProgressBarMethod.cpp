// "window.setProgressBar": {id, progress, mode?} -> {"success": true}. The
// progress goes to the application's dock tile; the identifier is required
// but names no window that must exist.
#include <memory>
#include <string>

#include <boost/json/object.hpp>

#include "Platform/Concurrency/MainActor.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"
#include "TovelRuntimeCore/Windows/DockProgressBadge.hpp"

namespace tovel {

struct WindowSetProgressBarMethod final : NativeMethod {
  explicit WindowSetProgressBarMethod(std::string name) : methodName(std::move(name)) {}
  std::string_view name() const override { return methodName; }
  platform::Async<boost::json::value> execute(const boost::json::object* params, platform::Window*) override {
    platform::MainActor::assertIsolated();
    const auto id = windowparams::string(params, "id");
    const auto progress = windowparams::number(params, "progress");
    if (!id || !progress) throw NativeMethodError::invalidParams("id and progress are required");
    setDockProgressBadge(*progress, windowparams::string(params, "mode").value_or("normal"));
    co_return windowparams::success();
  }
  std::string methodName;
};

void registerWindowProgressBarMethod(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<WindowSetProgressBarMethod>("window.setProgressBar"));
}

}  // namespace tovel

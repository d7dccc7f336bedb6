// "window.show", "window.hide", "window.requestClose" and
// "window.confirmClose": each takes the window's "id" and calls the manager.
#include <memory>
#include <string>

#include <boost/json/object.hpp>

#include "Platform/Concurrency/MainActor.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"

namespace tovel {
namespace {

/// A method whose one parameter is "id" and whose work is one manager
/// operation; it answers {"success": true}.
template <void (DynamicWindowManager::*operation)(const std::string&)>
struct WindowIdOperationMethod final : NativeMethod {
  explicit WindowIdOperationMethod(std::string name) : methodName(std::move(name)) {}
  std::string_view name() const override { return methodName; }
  platform::Async<boost::json::value> execute(const boost::json::object* params, platform::Window*) override {
    // Checked first, so a call from outside the main actor is caught before the parameters are
    // read or the manager is touched.
    platform::MainActor::assertIsolated();
    const auto id = windowparams::string(params, "id");
    // Thrown before the manager is called, so a request without a usable identifier changes no
    // window.
    if (!id) throw NativeMethodError::invalidParams("id is required");
    (DynamicWindowManager::shared().*operation)(*id);
    // The operation returns void, so this reply means only that it finished without throwing; it
    // does not tell the caller whether a window had that identifier.
    co_return windowparams::success();
  }
  // Owned here because `name()` hands out a view into it; that view is valid only while this
  // object lives and the string is unchanged.
  std::string methodName;
};

}  // namespace

using WindowShowMethod = WindowIdOperationMethod<&DynamicWindowManager::showWindow>;
using WindowHideMethod = WindowIdOperationMethod<&DynamicWindowManager::hideWindow>;
using WindowRequestCloseMethod = WindowIdOperationMethod<&DynamicWindowManager::requestCloseWindow>;
using WindowConfirmCloseMethod = WindowIdOperationMethod<&DynamicWindowManager::confirmCloseWindow>;

void registerWindowShowingMethods(NativeMethodRegistry& registry) {
  // Each name is tied to its operation only by the alias used on the same line. The four aliases
  // take the same constructor argument, so a mismatched pair would still compile and run the wrong
  // operation.
  registry.registerMethod(std::make_shared<WindowShowMethod>("window.show"));
  registry.registerMethod(std::make_shared<WindowHideMethod>("window.hide"));
  registry.registerMethod(std::make_shared<WindowRequestCloseMethod>("window.requestClose"));
  registry.registerMethod(std::make_shared<WindowConfirmCloseMethod>("window.confirmClose"));
}

}  // namespace tovel

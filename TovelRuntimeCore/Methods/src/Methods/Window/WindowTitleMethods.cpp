// A window's title and accessibility title, where its sheets open, the file
// preview it shows, keyboard focus in its web view, its background colour
// ("#RRGGBB" out, "#RGB", "#ARGB", "#RRGGBB" or "#AARRGGBB" in) and its
// opacity.
//
//   "window.setTitle" {id, title, emitEvent?} -> {"success": true}
//   "window.getBackgroundColor" {id} -> {"color": "#FF8000"}
//
// An identifier that names no managed window changes nothing; the getters
// then answer "", "#FFFFFF" and 1.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/object.hpp>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"

namespace tovel {
namespace window_title {
namespace {

using Params = const boost::json::object*;

DynamicWindowManager& manager() { return DynamicWindowManager::shared(); }

boost::json::value setTitle(Params params) {
  const auto [id, title] = windowparams::idAndString(params, "title");
  manager().setTitle(id, title, windowparams::boolean(params, "emitEvent").value_or(true));
  return windowparams::success();
}

boost::json::value getTitle(Params params) {
  const auto window = manager().window(windowparams::requiredId(params));
  return boost::json::object{{"title", window ? window->title() : std::string()}};
}

boost::json::value setAccessibleTitle(Params params) {
  const auto [id, title] = windowparams::idAndString(params, "title");
  manager().setAccessibleTitle(id, title);
  return windowparams::success();
}

boost::json::value getAccessibleTitle(Params params) {
  return boost::json::object{
      {"title", manager().accessibleTitle(windowparams::requiredId(params)).value_or(std::string())}};
}

boost::json::value setSheetOffset(Params params) {
  const auto [id, offsetY] = windowparams::idAndNumber(params, "offsetY");
  const double offsetX = windowparams::number(params, "offsetX").value_or(0);
  if (auto* window = manager().hosting(id)) {
    manager().setSheetOffsetX(offsetX, *window);
    manager().setSheetOffsetY(offsetY, *window);
  }
  return windowparams::success();
}

boost::json::value setBackgroundColor(Params params) {
  const auto [id, color] = windowparams::idAndString(params, "color");
  manager().setBackgroundColor(id, color);
  return windowparams::success();
}

boost::json::value getBackgroundColor(Params params) {
  const auto window = manager().window(windowparams::requiredId(params));
  return boost::json::object{
      {"color", window ? DynamicWindowManager::hexString(window->backgroundColor()) : std::string("#FFFFFF")}};
}

boost::json::value setOpacity(Params params) {
  const auto [id, opacity] = windowparams::idAndNumber(params, "opacity");
  manager().setOpacity(id, opacity);
  return windowparams::success();
}

boost::json::value getOpacity(Params params) {
  const auto window = manager().window(windowparams::requiredId(params));
  return boost::json::object{{"opacity", window ? static_cast<double>(window->alphaValue()) : 1.0}};
}

/// A method of one "id" whose work is a manager operation; {"success": true}.
template <void (DynamicWindowManager::*operation)(const std::string&)>
boost::json::value idOperation(Params params, platform::Window*) {
  (manager().*operation)(windowparams::requiredId(params));
  return windowparams::success();
}

const std::array<WindowMethodRow, 12> rows{{
    {"window.setTitle", [](Params params, platform::Window*) { return setTitle(params); }},
    {"window.getTitle", [](Params params, platform::Window*) { return getTitle(params); }},
    {"window.setAccessibleTitle", [](Params params, platform::Window*) { return setAccessibleTitle(params); }},
    {"window.getAccessibleTitle", [](Params params, platform::Window*) { return getAccessibleTitle(params); }},
    {"window.setSheetOffset", [](Params params, platform::Window*) { return setSheetOffset(params); }},
    {"window.closeFilePreview", idOperation<&DynamicWindowManager::closeFilePreview>},
    {"window.focusOnWebView", idOperation<&DynamicWindowManager::focusWebView>},
    {"window.blurWebView", idOperation<&DynamicWindowManager::blurWebView>},
    {"window.setBackgroundColor", [](Params params, platform::Window*) { return setBackgroundColor(params); }},
    {"window.getBackgroundColor", [](Params params, platform::Window*) { return getBackgroundColor(params); }},
    {"window.setOpacity", [](Params params, platform::Window*) { return setOpacity(params); }},
    {"window.getOpacity", [](Params params, platform::Window*) { return getOpacity(params); }},
}};

}  // namespace
}  // namespace window_title

/// "window.previewFile" {id, path, displayName?}: shows the file in the
/// preview panel for the window and answers once the panel is up; the
/// panel's error is the method's.
struct WindowPreviewFileMethod final : NativeMethod {
  explicit WindowPreviewFileMethod(std::string name) : methodName(std::move(name)) {}
  std::string_view name() const override { return methodName; }
  platform::Async<boost::json::value> execute(const boost::json::object* params, platform::Window*) override {
    platform::MainActor::assertIsolated();
    auto id = windowparams::string(params, "id");
    auto path = windowparams::string(params, "path");
    // An empty or relative path would name a file of whatever folder the
    // process runs in (the empty one that folder itself).
    if (!id || !path || !path->starts_with('/')) throw NativeMethodError::invalidParams("id and path are required");
    auto displayName = windowparams::string(params, "displayName").value_or(*path);
    auto showing = DynamicWindowManager::shared().previewFile(std::move(*id), std::move(*path), std::move(displayName));
    co_await std::move(showing);
    co_return windowparams::success();
  }
  std::string methodName;
};

void registerWindowTitleMethods(NativeMethodRegistry& registry) {
  registerWindowMethodRows(registry, window_title::rows);
  registry.registerMethod(std::make_shared<WindowPreviewFileMethod>("window.previewFile"));
}

}  // namespace tovel

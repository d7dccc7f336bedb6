#pragma once
// "window.toggleZoom": the title-bar double-click action on the calling
// window, else the key window, else the main window; true always.

#include <string>
#include <string_view>
#include <utility>

#include <boost/json/value.hpp>

#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"

namespace tovel {

struct WindowToggleZoomMethod final : NativeMethod {
  explicit WindowToggleZoomMethod(std::string name = "window.toggleZoom") : methodName(std::move(name)) {}
  std::string methodName;
  std::string_view name() const override { return methodName; }
  platform::Async<boost::json::value> execute(const boost::json::object* params, platform::Window* window) override;
};

}  // namespace tovel

#pragma once
// What every "window." method shares: reading typed parameters (the typed
// reads are the Windows room's, WindowParameters.hpp, which "window.create"'s
// options share), the replies and the host main window that stands in for
// the identifier "main".
//
//   const auto id = windowparams::string(params, "id");
//   if (!id) throw NativeMethodError::invalidParams("id is required");
//   DynamicWindowManager::shared().showWindow(*id);
//   co_return windowparams::success();
//
// Main actor only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/value.hpp>

#include "TovelRuntimeCore/Windows/WindowParameters.hpp"

namespace platform {
class Window;
}  // namespace platform

namespace tovel {

class NativeMethodRegistry;

namespace windowparams {

/// {"success": `success`}.
boost::json::value success(bool success = true);

/// The string "id", else `invalidParams` with `errorText`.
std::string requiredId(const boost::json::object* params, std::string_view errorText = "id is required");

/// The string "id" and the value `key` of a setter, each read as above;
/// when either is missing, `invalidParams` with "id and <key> are required".
std::pair<std::string, bool> idAndBoolean(const boost::json::object* params, std::string_view key);
std::pair<std::string, std::string> idAndString(const boost::json::object* params, std::string_view key);
std::pair<std::string, double> idAndNumber(const boost::json::object* params, std::string_view key);

}  // namespace windowparams

/// The calling window when there is one, else the application's main window;
/// without either, logs `callerName` + ": Could not find main window" as a
/// warning and answers null.
std::shared_ptr<platform::Window> resolveHostMainWindow(platform::Window* caller, std::string_view callerName);

/// Whether `id` takes the host main window: it is "main" and the manager
/// holds no window under that identifier.
bool takesHostMainWindow(const std::string& id);

/// One window method of a family table: its wire name and its work, run on
/// the main actor with the call's parameters and the calling window (null
/// for backend calls). The work reads its parameters with `windowparams`,
/// throws `NativeMethodError` for bad ones and answers the JSON reply.
struct WindowMethodRow {
  std::string_view name;
  std::function<boost::json::value(const boost::json::object* params, platform::Window* caller)> run;
};

/// Registers every row as a native method.
void registerWindowMethodRows(NativeMethodRegistry& registry, std::span<const WindowMethodRow> rows);

}  // namespace tovel

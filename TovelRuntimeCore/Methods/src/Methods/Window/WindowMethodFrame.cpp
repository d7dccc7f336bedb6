/*
 * Shared plumbing for the window methods: it reads parameters out of a JSON object, picks the
 * window a call acts on, and turns table rows into registered methods. The parameter helpers throw
 * `invalidParams` instead of returning something empty, so a row's callback can use what they
 * return directly. A row travels from `registerWindowMethodRows` into a `WindowRowMethod`, whose
 * `execute` runs the row's callback on the main actor.
 */
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"

#include <boost/json/object.hpp>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Windowing/Window.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"

namespace tovel {
namespace windowparams {

boost::json::value success(bool success) { return boost::json::object{{"success", success}}; }

std::string requiredId(const boost::json::object* params, std::string_view errorText) {
  auto id = string(params, "id");
  if (!id) throw NativeMethodError::invalidParams(std::string(errorText));
  return std::move(*id);
}

namespace {

// Reads both values before checking either, so one message covers whichever is absent: for the key
// "title" it is "id and title are required".
template <class T>
std::pair<std::string, T> idAnd(const boost::json::object* params, std::string_view key,
                                std::optional<T> (*read)(const boost::json::object*, std::string_view)) {
  auto id = string(params, "id");
  auto value = read(params, key);
  if (!id || !value) throw NativeMethodError::invalidParams("id and " + std::string(key) + " are required");
  return {std::move(*id), std::move(*value)};
}

}  // namespace

std::pair<std::string, bool> idAndBoolean(const boost::json::object* params, std::string_view key) {
  return idAnd<bool>(params, key, boolean);
}

std::pair<std::string, std::string> idAndString(const boost::json::object* params, std::string_view key) {
  return idAnd<std::string>(params, key, string);
}

std::pair<std::string, double> idAndNumber(const boost::json::object* params, std::string_view key) {
  return idAnd<double>(params, key, number);
}

}  // namespace windowparams

// The caller's own window wins over the application's main window. The result is null when neither
// exists, so callers must check it; `callerName` only prefixes the warning.
std::shared_ptr<platform::Window> resolveHostMainWindow(platform::Window* caller, std::string_view callerName) {
  if (caller != nullptr) return caller->sharedWindow();
  if (auto main = platform::Application::shared()->mainWindow()) return main;
  pelmora::logger::warning(pelmora::Log::Domains::app, std::string(callerName) + ": Could not find main window");
  return nullptr;
}

// True only while no managed window is registered under "main"; once one is, the identifier means
// that managed window.
bool takesHostMainWindow(const std::string& id) {
  return id == "main" && !DynamicWindowManager::shared().windows.contains("main");
}

namespace {

class WindowRowMethod final : public NativeMethod {
 public:
  // Copies the name and callback, so the object does not depend on the row staying alive.
  explicit WindowRowMethod(const WindowMethodRow& row) : name_(row.name), run_(row.run) {}
  std::string_view name() const override { return name_; }
  platform::Async<boost::json::value> execute(const boost::json::object* params, platform::Window* caller) override {
    platform::MainActor::assertIsolated();
    co_return run_(params, caller);
  }

 private:
  std::string name_;
  std::function<boost::json::value(const boost::json::object*, platform::Window*)> run_;
};

}  // namespace

void registerWindowMethodRows(NativeMethodRegistry& registry, std::span<const WindowMethodRow> rows) {
  for (const auto& row : rows) registry.registerMethod(std::make_shared<WindowRowMethod>(row));
}

}  // namespace tovel

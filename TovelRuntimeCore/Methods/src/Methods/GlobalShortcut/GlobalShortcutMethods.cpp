/*
 * Exposes the shared shortcut manager as named native methods. Each call reads its parameters
 * where it takes any, forwards to GlobalShortcutManager and wraps the outcome as JSON. The methods
 * keep no state here, so registrations and the suspended flag are shared by all callers.
 */
#include "TovelRuntimeCore/Methods/GlobalShortcut/GlobalShortcutMethods.hpp"

#include <memory>
#include <string>

#include <boost/json/object.hpp>

#include "PelmoraLog/Log/Logger.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/GlobalShortcut/GlobalShortcutManager.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {

platform::Async<boost::json::value> GlobalShortcutRegisterMethod::perform(const boost::json::object* params) {
  const std::string accelerator = appparams::required<appparams::string>(params, "accelerator");
  boost::json::object answer;
  // Failure takes two forms. Text that cannot be parsed throws and is answered with success false
  // and an error message. A refusal by the system, or a call while suspended, returns false and
  // has no error field.
  try {
    answer["success"] = GlobalShortcutManager::shared().registerAccelerator(accelerator);
  } catch (const NativeMethodError& error) {
    pelmora::logger::warning(pelmora::Log::Domains::app, "GlobalShortcut registration failed for " + accelerator +
                                                             ": " + error.localizedDescription());
    answer["success"] = false;
    answer["error"] = error.localizedDescription();
  }
  co_return answer;
}

platform::Async<boost::json::value> GlobalShortcutUnregisterMethod::perform(const boost::json::object* params) {
  const std::string accelerator = appparams::required<appparams::string>(params, "accelerator");
  GlobalShortcutManager::shared().unregisterAccelerator(accelerator);
  // Answers true even if the accelerator was unknown or malformed, since the manager ignores both.
  co_return true;
}

platform::Async<boost::json::value> GlobalShortcutUnregisterAllMethod::perform(const boost::json::object*) {
  // Clears the entries but not the suspended flag, so new registrations are still refused if
  // handling was suspended.
  GlobalShortcutManager::shared().unregisterAll();
  co_return true;
}

platform::Async<boost::json::value> GlobalShortcutIsRegisteredMethod::perform(const boost::json::object* params) {
  const std::string accelerator = appparams::required<appparams::string>(params, "accelerator");
  boost::json::object answer;
  // Malformed text is answered with false, not an error.
  answer["registered"] = GlobalShortcutManager::shared().isRegistered(accelerator);
  co_return answer;
}

platform::Async<boost::json::value> GlobalShortcutSetSuspendedMethod::perform(const boost::json::object* params) {
  const bool suspended = appparams::required<appparams::boolean>(params, "suspended");
  GlobalShortcutManager::shared().setSuspended(suspended);
  boost::json::object answer;
  // Reports that the switch was applied. It stays true when the state was already as requested,
  // and when resuming dropped shortcuts that could not be registered again.
  answer["success"] = true;
  co_return answer;
}

platform::Async<boost::json::value> GlobalShortcutIsSuspendedMethod::perform(const boost::json::object*) {
  boost::json::object answer;
  answer["suspended"] = GlobalShortcutManager::shared().suspended();
  co_return answer;
}

// Ties each method object to the name it is called by; changing a string here changes the
// interface for its callers.
void registerGlobalShortcutMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<GlobalShortcutRegisterMethod>("globalShortcut.register"));
  registry.registerMethod(std::make_shared<GlobalShortcutUnregisterMethod>("globalShortcut.unregister"));
  registry.registerMethod(std::make_shared<GlobalShortcutUnregisterAllMethod>("globalShortcut.unregisterAll"));
  registry.registerMethod(std::make_shared<GlobalShortcutIsRegisteredMethod>("globalShortcut.isRegistered"));
  registry.registerMethod(std::make_shared<GlobalShortcutSetSuspendedMethod>("globalShortcut.setSuspended"));
  registry.registerMethod(std::make_shared<GlobalShortcutIsSuspendedMethod>("globalShortcut.isSuspended"));
}

}  // namespace tovel

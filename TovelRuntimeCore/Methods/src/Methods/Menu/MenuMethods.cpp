/*
 * Handles the native calls that replace or clear the application menu, send an action into the
 * application and report the menu's state. The methods hold no menu themselves: they read their
 * JSON parameters and hand the work to the shared ApplicationMenuManager or to the Application.
 * The registration function at the end ties each method object to its call name and also adds the
 * two popup methods, which are implemented separately.
 */
#include "TovelRuntimeCore/Methods/Menu/MenuMethods.hpp"

#include <memory>
#include <string>
#include <utility>

#include <boost/json/object.hpp>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Application.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Menu/ApplicationMenuManager.hpp"
#include "TovelRuntimeCore/Methods/Menu/MenuPopupMethods.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {

namespace {

void menuMethodsDebug(std::string message) {
  pelmora::logger::log(pelmora::Log::Domains::app, pelmora::Log::Level::debug, std::move(message),
                       {.submit = pelmora::Log::Submission(false)});
}

}  // namespace

// Replaces the menu when "menu" can be read as an array of dictionaries; without such an array the
// call clears the menu instead of failing.
platform::Async<boost::json::value> SetApplicationMenuMethod::perform(const boost::json::object* params) {
  const auto templates = appparams::dictionaryArray(params, "menu");
  if (templates) {
    menuMethodsDebug("SetApplicationMenu: building menu from template with " + std::to_string(templates->size()) +
                     " items");
    ApplicationMenuManager::shared()->setApplicationMenu(*templates);
  } else {
    menuMethodsDebug("SetApplicationMenu: clearing menu");
    ApplicationMenuManager::shared()->clearApplicationMenu();
  }
  co_return true;
}

// The null target leaves the choice of receiver to the application. The result of sendAction is
// not looked at, so the true returned here does not say that something handled the action.
platform::Async<boost::json::value> MenuSendActionMethod::perform(const boost::json::object* params) {
  const std::string action = appparams::required<appparams::string>(params, "action");
  platform::Application::shared()->sendAction(action, nullptr, {});
  co_return true;
}

platform::Async<boost::json::value> MenuAutotestGetApplicationMenuInfoMethod::perform(const boost::json::object*) {
  // Must come before the menu is read, so that a refusal here ends the call without giving out any
  // menu information.
  requireParityAutotest(methodName);
  co_return ApplicationMenuManager::shared()->applicationMenuInfo();
}

void registerMenuMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<SetApplicationMenuMethod>("menu.setApplicationMenu"));
  registry.registerMethod(std::make_shared<MenuSendActionMethod>("menu.sendActionToFirstResponder"));
  registry.registerMethod(
      std::make_shared<MenuAutotestGetApplicationMenuInfoMethod>("menu.autotestGetApplicationMenuInfo"));
  registry.registerMethod(std::make_shared<MenuPopupMethod>("menu.popup"));
  registry.registerMethod(std::make_shared<MenuClosePopupMethod>("menu.closePopup"));
}

}  // namespace tovel

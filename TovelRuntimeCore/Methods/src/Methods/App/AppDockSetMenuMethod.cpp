/*
 * Builds the Dock menu from JSON templates through the shared ApplicationMenuManager and keeps it
 * in AppDockMenuManager, in place of the former menu.
 */
#include "TovelRuntimeCore/Methods/App/AppDockSetMenuMethod.hpp"

#include <boost/json/object.hpp>

#include "TovelRuntimeCore/Methods/App/AppDockMenuManager.hpp"
#include "TovelRuntimeCore/Methods/Menu/ApplicationMenuManager.hpp"

namespace tovel {

void AppDockMenuManager::setMenu(std::span<const boost::json::object> templates) {
  menu = ApplicationMenuManager::shared()->buildMenu(templates);
}

platform::Async<boost::json::value> AppDockSetMenuMethod::perform(const boost::json::object* params) {
  // The local list owns the templates, so the span handed on stays valid during setMenu.
  const auto templates = appparams::required<appparams::dictionaryArray>(params, "menu");
  AppDockMenuManager::shared().setMenu(templates);
  co_return true;
}

}  // namespace tovel

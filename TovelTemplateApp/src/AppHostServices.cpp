/*
 * Gives the analytics, update check and store menu hooks bodies without effect; the dock menu
 * comes back as the same object it was given.
 */
#include "TovelTemplateApp/AppHostServices.hpp"

#include <utility>

#include "Platform/Menus/Menu.hpp"

namespace tovel {

platform::Async<void> TovelAnalytics::trackAppOpened() { co_return; }

void TovelAnalytics::scheduleHeartbeat() {}

void HostStoreUpdateChecker::checkOnLaunch() {}

void HostStoreMenu::suffixMainMenu(const std::shared_ptr<platform::Menu>&) {}

std::shared_ptr<platform::Menu> HostStoreMenu::dockMenu(std::shared_ptr<platform::Menu> menu) { return menu; }

}  // namespace tovel

#include "TovelTemplateApp/AppHostServices.hpp"

#include <utility>

#include "Platform/Menus/Menu.hpp"

namespace tovel {

platform::Async<void> TovelAnalytics::trackAppOpened() { co_return; }

void TovelAnalytics::scheduleHeartbeat() {}

void HostStoreUpdateChecker::checkOnLaunch() {}

void HostStoreMenu::suffixMainMenu(const std::shared_ptr<platform::Menu>&) {}

std::shared_ptr<platform::Menu> HostStoreMenu::dockMenu(std::shared_ptr<platform::Menu> menu) { return menu; }

TemplateBuildReloader& TemplateBuildReloader::shared() {
  static auto* reloader = new TemplateBuildReloader;  // lives for the process
  return *reloader;
}

platform::Async<void> TemplateBuildReloader::start() { co_return; }

}  // namespace tovel

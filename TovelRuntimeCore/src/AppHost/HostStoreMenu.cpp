// PLACEHOLDER (store)
#include "TovelRuntimeCore/AppHost/HostStoreMenu.hpp"

#include <utility>

namespace tovel {

void HostStoreMenu::suffixMainMenu(const std::shared_ptr<platform::Menu>&) {}

// Hands back the very menu object it was given, null included, with nothing added.
std::shared_ptr<platform::Menu> HostStoreMenu::dockMenu(std::shared_ptr<platform::Menu> menu) { return menu; }

}  // namespace tovel

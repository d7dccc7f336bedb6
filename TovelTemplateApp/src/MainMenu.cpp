// PLACEHOLDER (appclass): replaced by the built-in main menu.
#include "TovelTemplateApp/MainMenu.hpp"

#include "Platform/Menus/Menu.hpp"

namespace tovel {

MainMenu makeMainMenu() { return {std::make_shared<platform::Menu>(), std::make_shared<platform::Menu>()}; }

}  // namespace tovel

// The menu functions the application calls, for builds in which the menus
// module has no implementation yet (see this module's CMakeLists.txt): a
// menu holds its title, and the action sender is kept. Compiled to nothing
// once the menus module builds its own.
#if TOVEL_MENUS_LINK_STAND_IN

#include <mutex>

#include "Platform/Menus/Menu.hpp"

namespace platform {
namespace {

struct Sender {
  std::mutex mutex;
  Menu::ActionSender sender;
};

Sender& installedSender() {
  static auto* sender = new Sender;  // alive for the whole process
  return *sender;
}

}  // namespace

Menu::Menu(std::string title) : title_(std::move(title)) {}

void Menu::setActionSender(ActionSender sender) {
  std::lock_guard lock(installedSender().mutex);
  installedSender().sender = std::move(sender);
}

bool Menu::performKeyEquivalent(const Event&) { return false; }

}  // namespace platform

#endif

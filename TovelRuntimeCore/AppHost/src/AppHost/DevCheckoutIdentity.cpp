/*
 * Marks a development build with its checkout by retitling the application menu, adding a detail
 * line to it and logging the same identity. The identity comes from compile-time macros; without
 * them it is empty and each operation returns early. The overloads without an identity argument
 * pass on `info()`.
 */
#include "TovelRuntimeCore/AppHost/DevCheckoutIdentity.hpp"

#include <algorithm>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Menus/Menu.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {

const std::optional<DevCheckoutIdentity::Info>& DevCheckoutIdentity::info() {
  static const std::optional<Info> identity = []() -> std::optional<Info> {
    // The build identity is set before anything labels a menu.
    (void)pelmora::BuildFlavor::current();
#if defined(TOVEL_DEV_CHECKOUT_NAME) && defined(TOVEL_DEV_CHECKOUT_PATH) && defined(TOVEL_DEV_CHECKOUT_BRANCH)
    const std::string branch = TOVEL_DEV_CHECKOUT_BRANCH;
    // An empty branch text stands for a detached checkout and becomes none, which leaves out the "
    // @ " part in the menu and logs as "detached".
    return Info{TOVEL_DEV_CHECKOUT_NAME, TOVEL_DEV_CHECKOUT_PATH,
                branch.empty() ? std::nullopt : std::optional<std::string>(branch)};
#else
    return std::nullopt;
#endif
  }();
  return identity;
}

void DevCheckoutIdentity::suffixAppMenu(platform::Menu& mainMenu) { suffixAppMenu(mainMenu, info()); }

void DevCheckoutIdentity::suffixAppMenu(platform::Menu& mainMenu, const std::optional<Info>& identity) {
  if (!identity || mainMenu.items().empty()) return;
  const auto& appItem = mainMenu.items().front();
  const std::shared_ptr<platform::Menu> appMenu = appItem->submenu();
  if (!appMenu) return;
  const std::string title = "Tovel Development (" + identity->checkoutName + ")";
  appItem->setTitle(title);
  appMenu->setTitle(title);
  // The titles above are set on each call, but the detail line is added once: a menu that already
  // holds it is left with the one it has.
  if (std::ranges::any_of(appMenu->items(),
                          [](const auto& item) { return item->identifier() == detailItemIdentifier; })) {
    return;
  }
  std::string detail = "Checkout: " + identity->checkoutPath;
  // For path "/src/tovel" and branch "main" the line reads "Checkout: /src/tovel @ main".
  if (identity->branch) detail += " @ " + *identity->branch;
  auto item = std::make_shared<platform::MenuItem>(detail);
  item->setIdentifier(std::string(detailItemIdentifier));
  item->setEnabled(false);
  // Both go in at index 0, so the separator has to be first: [About, Quit] becomes [separator,
  // About, Quit] and then [detail, separator, About, Quit].
  appMenu->insertItem(platform::MenuItem::separatorItem(), 0);
  appMenu->insertItem(item, 0);
}

void DevCheckoutIdentity::logIdentity() { logIdentity(info()); }

void DevCheckoutIdentity::logIdentity(const std::optional<Info>& identity) {
  if (!identity) return;
  pelmora::logger::info(pelmora::Log::Domains::app, "Labeled Development instance with checkout identity",
                        {.event = [&](pelmora::Log::MessageEvent& event) {
                           event.metadata["checkout"] = identity->checkoutName;
                           event.metadata["branch"] = identity->branch.value_or("detached");
                         }});
}

}  // namespace tovel

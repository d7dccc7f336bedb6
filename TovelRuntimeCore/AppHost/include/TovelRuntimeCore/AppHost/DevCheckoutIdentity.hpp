#pragma once
// The label of a runtime built from a developer's source checkout, so that
// several such runtimes running side by side can be told apart: the
// application menu is retitled "Tovel Development (<checkout>)" and begins
// with a disabled line naming the checkout's path and branch.
//
// A build provides the identity only when it is configured with
// TOVEL_DEV_CHECKOUT_IDENTITY=ON (the checkout's folder name, path and
// branch are read from git then); every other build has none, and both
// operations leave everything unchanged.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Menu;
}

namespace tovel {

class DevCheckoutIdentity {
 public:
  DevCheckoutIdentity() = delete;

  struct Info {
    std::string checkoutName;
    std::string checkoutPath;
    /// Absent for a detached checkout.
    std::optional<std::string> branch;
  };

  /// The identifier of the detail line, by which later calls find it.
  static constexpr std::string_view detailItemIdentifier = "dev-checkout-identity-detail";

  /// This build's identity (see the top of this file), fixed on first use.
  static const std::optional<Info>& info();

  /// Labels the application menu (the submenu of `mainMenu`'s first item)
  /// with this build's identity; main thread.
  static void suffixAppMenu(platform::Menu& mainMenu);
  /// The same with the given identity (none: nothing changes).
  static void suffixAppMenu(platform::Menu& mainMenu, const std::optional<Info>& identity);
  /// Logs this build's identity, when it has one.
  static void logIdentity();
  static void logIdentity(const std::optional<Info>& identity);
};

}  // namespace tovel

#pragma once
// Showing files in the system's preview panel on behalf of the app's
// windows. `show` brings the app to the front, hands the panel its items
// and shows it on a later turn of the main loop; the window that was key
// becomes the panel's parent: key presses in the panel go to it, the panel
// moves to its screen, and the panel closes (with a floating-panel parent)
// when another window becomes main or another application is activated.
//
//   auto call = pelmora::QuickLook::shared().show({pelmora::QuickLook::Item(url, std::nullopt, std::nullopt)});
//   co_await std::move(call);
//
// Everything here runs on the main actor.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Values/URL.hpp"

namespace pelmora {

class QuickLook {
 public:
  struct Item {
    Item(platform::URL url, std::optional<std::string> title, std::optional<platform::CGRect> referenceRect)
        : url(std::move(url)), title(std::move(title)), referenceRect(referenceRect) {}

    platform::URL url;
    /// Shown in the panel; the file name without its extension when absent.
    std::optional<std::string> title;
    /// The on-screen rectangle the panel zooms from and to.
    std::optional<platform::CGRect> referenceRect;
  };

  /// The one instance. Making it gives every window the panel-control
  /// behaviour this class relies on.
  static QuickLook& shared();

  /// Activates the app (1 second at most) and shows `items`, from the
  /// first. Throws the activation's `TimeoutError` or cancellation error;
  /// nothing is shown then.
  platform::Async<void> show(std::vector<Item> items);
  /// Closes the panel when it is visible, else shows `items`.
  platform::Async<void> toggle(std::vector<Item> items);
  /// Closes the panel if one was made.
  void close();

  /// The panel exists and is shown as a window.
  bool isActive() const;
  /// The panel exists and some part of it is visible.
  bool isVisible() const;

  class Controller;

 private:
  class PreviewItem;
  QuickLook();
  void showQuickLook(std::vector<std::shared_ptr<PreviewItem>> items);

  std::shared_ptr<Controller> controller_;
};

}  // namespace pelmora

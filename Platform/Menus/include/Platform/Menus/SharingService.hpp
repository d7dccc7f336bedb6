#pragma once
// Sharing services: destinations that take texts, files and links (a mail
// composer, a chat, a note) and that share menus list. The desktop offers
// none of its own here; whoever can share (a test, a future desktop
// integration) installs a provider that answers which services take a
// given list of items.
//
// Used on the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Image/Image.hpp"
#include "Platform/Values/URL.hpp"

namespace platform {

/// One thing to share: a text, or a URL (a file URL for a file).
using SharingItem = std::variant<std::string, URL>;

class SharingService {
 public:
  virtual ~SharingService() = default;

  /// The title of the service's menu item.
  virtual std::string menuItemTitle() const = 0;
  /// The service's picture, if it has one.
  virtual std::optional<Image> image() const { return std::nullopt; }
  /// Hands `items` to the service.
  virtual void performWithItems(const std::vector<SharingItem>& items) = 0;

  /// Answers the services that can take a list of items, in the order they
  /// are offered.
  using Provider = std::function<std::vector<std::shared_ptr<SharingService>>(const std::vector<SharingItem>&)>;
  /// Installs `provider`; an empty one leaves no services.
  static void installProvider(Provider provider);
  /// The installed provider's services for `items`; none without one.
  static std::vector<std::shared_ptr<SharingService>> sharingServicesForItems(const std::vector<SharingItem>& items);
};

}  // namespace platform

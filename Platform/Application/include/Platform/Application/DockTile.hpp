#pragma once
// The application's tile in the desktop's dock: a short badge text shown over
// the icon and an optional view drawn in place of the icon. Nothing draws
// it here: the tile keeps what it was given and counts its redraws, so the
// badge can be read back.
//
//   auto tile = platform::Application::shared()->dockTile();
//   tile->setBadgeLabel("50%");
//   tile->display();
//
// Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class View;

class DockTile {
 public:
  /// The badge text; none for no badge (an empty text shows none either).
  const std::optional<std::string>& badgeLabel() const { return badgeLabel_; }
  void setBadgeLabel(std::optional<std::string> label) { badgeLabel_ = std::move(label); }

  /// The view drawn in place of the application's icon; null for the icon.
  const std::shared_ptr<View>& contentView() const { return contentView_; }
  void setContentView(std::shared_ptr<View> view) { contentView_ = std::move(view); }

  /// Redraws the tile with its badge and content view.
  void display() { ++displayCount_; }
  /// How often the tile was redrawn.
  std::uint64_t displayCount() const { return displayCount_; }

 private:
  std::optional<std::string> badgeLabel_;
  std::shared_ptr<View> contentView_;
  std::uint64_t displayCount_ = 0;
};

}  // namespace platform

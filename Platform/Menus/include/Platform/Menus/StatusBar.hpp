#pragma once
// The status bar: the row of small items at the right end of the menu bar.
// Each item has a length, a button (its image and title) and an optional
// menu that opens when the item is clicked.
//
// The bar holds its items weakly: an item stays in the bar while its owner
// keeps it, and leaves it when the last reference goes or when it is removed
// with `removeStatusItem`. The bar itself draws nothing: the installed
// `StatusBarBackend` is told of each item that comes or goes and of each
// change of an item's image, title, menu or visibility, and shows them. The
// headless backend shows nothing; tests read the bar's items and open an
// item's menu as the user would.
//
//   auto item = platform::StatusBar::system()->statusItemWithLength(platform::StatusItem::squareLength);
//   item->button()->setImage(logo);
//   item->setMenu(menu);
//
// Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Image/Image.hpp"

namespace platform {

class Menu;
class StatusBar;
class StatusItem;

/// What changed about a status item (`StatusBarBackend`).
enum class StatusItemChange : std::uint8_t {
  /// The item came into a bar.
  added,
  /// The item left its bar (removed, or released by its last owner).
  removed,
  image,
  title,
  menu,
  visibility,
};

/// Shows the status bar's items. One per process: headless until a desktop
/// backend installs its own.
class StatusBarBackend {
 public:
  virtual ~StatusBarBackend() = default;

  /// The installed backend (a new headless one until another is installed).
  static std::shared_ptr<StatusBarBackend> current();
  /// Installs `backend`; null brings a new headless one back.
  static void install(std::shared_ptr<StatusBarBackend> backend);

  /// `item` changed as `change` says; told after the change. An image is
  /// told at each `setImage`, the others only when the value changed. For
  /// `removed` the item may be on its way out (released by its last owner):
  /// read what is needed at once and keep no reference to it.
  virtual void statusItemDidChange(StatusItem& item, StatusItemChange change) = 0;
};

/// The backend where no desktop shows the items: nothing is shown.
class HeadlessStatusBarBackend final : public StatusBarBackend {
 public:
  void statusItemDidChange(StatusItem& item, StatusItemChange change) override;
};

/// What the user may do with a status item.
enum class StatusItemBehavior : std::uint64_t {
  none = 0,
  /// The user may drag the item out of the bar.
  removalAllowed = 1 << 1,
  /// Removing the item by dragging terminates the application.
  terminationOnRemoval = 1 << 2,
};

constexpr StatusItemBehavior operator|(StatusItemBehavior a, StatusItemBehavior b) {
  return static_cast<StatusItemBehavior>(static_cast<std::uint64_t>(a) | static_cast<std::uint64_t>(b));
}
constexpr StatusItemBehavior operator&(StatusItemBehavior a, StatusItemBehavior b) {
  return static_cast<StatusItemBehavior>(static_cast<std::uint64_t>(a) & static_cast<std::uint64_t>(b));
}

/// The button a status item shows in the bar.
class StatusBarButton {
 public:
  const std::optional<Image>& image() const { return image_; }
  void setImage(std::optional<Image> image);
  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  const std::string& toolTip() const { return toolTip_; }
  void setToolTip(std::string toolTip) { toolTip_ = std::move(toolTip); }

 private:
  friend class StatusItem;
  StatusItem* item_ = nullptr;  // the item it belongs to, while that lives
  std::optional<Image> image_;
  std::string title_;
  std::string toolTip_;
};

class StatusItem {
 public:
  /// A length that follows the button's content.
  static constexpr CGFloat variableLength = -1;
  /// A length equal to the bar's thickness.
  static constexpr CGFloat squareLength = -2;

  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;
  ~StatusItem();

  /// The bar holding the item; null once it was removed.
  std::shared_ptr<StatusBar> statusBar() const { return bar_.lock(); }
  /// The width in points, or `variableLength` / `squareLength`.
  CGFloat length() const { return length_; }
  void setLength(CGFloat length) { length_ = length; }
  /// The item's button (one for the item's life).
  const std::shared_ptr<StatusBarButton>& button() const { return button_; }
  /// The menu that opens on a click; null for none.
  const std::shared_ptr<Menu>& menu() const { return menu_; }
  void setMenu(std::shared_ptr<Menu> menu);
  StatusItemBehavior behavior() const { return behavior_; }
  void setBehavior(StatusItemBehavior behavior) { behavior_ = behavior; }
  bool isVisible() const { return visible_; }
  void setVisible(bool visible);

  /// Public for `std::make_shared`; items come from `StatusBar::statusItemWithLength`.
  StatusItem(std::weak_ptr<StatusBar> bar, CGFloat length);

 private:
  friend class StatusBar;
  friend class StatusBarButton;
  /// Tells the installed backend, while the item is in a bar.
  void changed(StatusItemChange change);
  std::weak_ptr<StatusBar> bar_;
  CGFloat length_;
  std::shared_ptr<StatusBarButton> button_ = std::make_shared<StatusBarButton>();
  std::shared_ptr<Menu> menu_;
  StatusItemBehavior behavior_ = StatusItemBehavior::none;
  bool visible_ = true;
};

class StatusBar : public std::enable_shared_from_this<StatusBar> {
 public:
  /// The system's status bar (one per process).
  static const std::shared_ptr<StatusBar>& system();

  StatusBar() = default;
  StatusBar(const StatusBar&) = delete;
  StatusBar& operator=(const StatusBar&) = delete;

  /// The bar's height in points; also the width of a square item.
  CGFloat thickness() const { return 22; }

  /// A new item of `length` at the end of the bar; the caller keeps it.
  std::shared_ptr<StatusItem> statusItemWithLength(CGFloat length);
  /// Takes `item` out of the bar; nothing when it is not in this bar.
  void removeStatusItem(const std::shared_ptr<StatusItem>& item);
  /// The items in the bar, in the order they were added.
  std::vector<std::shared_ptr<StatusItem>> statusItems() const;

 private:
  std::vector<std::weak_ptr<StatusItem>> items_;
};

}  // namespace platform

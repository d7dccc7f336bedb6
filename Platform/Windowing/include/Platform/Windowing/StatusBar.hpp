#pragma once
// The status bar: the row of small items at the right end of the menu bar.
// Each item has a length, a button (its image and title) and an optional
// menu that opens when the item is clicked.
//
// The buttons are views in the bar's window, a borderless window along the
// top of the first screen, its height the bar's thickness: the first item
// at the right end, each later one to the left of the one before, hidden
// items left out. Without a screen there is no window, and the buttons are
// in none. The window is never shown: the items are shown by the backend
// (below); it gives the buttons their places on the screen.
//
// An item with an autosave name remembers its place: the bar writes the
// item's distance from the bar's right end under "NSStatusItem Preferred
// Position <name>" in the standard user defaults, and removes that entry
// when the item leaves the bar. An item that gets a name whose entry is
// there takes that place, one without an entry remembers where it stands:
// the items without a place fill the bar from the right in the order they
// were added, and each item with a place goes in where they reach its
// distance.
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
#include <string_view>
#include <vector>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Events/Event.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Views/View.hpp"

namespace platform {

class Menu;
class StatusBar;
class StatusItem;
class Window;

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
  toolTip,
  /// The button's alternate image (the image shown while it is pressed).
  alternateImage,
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

/// The font of a status button's attributed title.
enum class StatusBarTitleFont : std::uint8_t {
  /// The menu bar's font at its default size.
  menuBar,
  /// The system's monospaced font at the system size, regular weight.
  monospaced,
  /// The system font with digits of one width, at the system size.
  monospacedDigit,
};

/// A status button's title in a font of its own.
struct StatusBarAttributedTitle {
  std::string string;
  StatusBarTitleFont font = StatusBarTitleFont::menuBar;
  friend bool operator==(const StatusBarAttributedTitle&, const StatusBarAttributedTitle&) = default;
};

/// The button a status item shows in the bar: a view in the bar's window
/// (see the top of this file).
///
/// A mouse press or release of a type in `sendActionOn`'s mask (left
/// mouse-up only, at first) sends the button's action to its target, with
/// the event as the application's current event; other mouse events go on
/// along the responder chain.
class StatusBarButton : public View {
 public:
  StatusBarButton();

  const std::optional<Image>& image() const { return image_; }
  void setImage(std::optional<Image> image);
  /// Shown while the button is pressed; none for the image itself.
  const std::optional<Image>& alternateImage() const { return alternateImage_; }
  void setAlternateImage(std::optional<Image> image);
  /// The plain title, or the text of the attributed title.
  std::string title() const;
  /// Sets a plain title (dropping an attributed one).
  void setTitle(std::string title);
  const std::optional<StatusBarAttributedTitle>& attributedTitle() const { return attributedTitle_; }
  void setAttributedTitle(StatusBarAttributedTitle title);
  const std::string& toolTip() const { return toolTip_; }
  void setToolTip(std::string toolTip);

  /// The action sent on the mask's events, to `target` (not kept alive).
  std::shared_ptr<Responder> target() const { return target_.lock(); }
  void setTarget(const std::shared_ptr<Responder>& target) { target_ = target; }
  const std::optional<std::string>& action() const { return action_; }
  void setAction(std::optional<std::string> action) { action_ = std::move(action); }
  EventMask actionMask() const { return actionMask_; }
  /// The event types that send the action.
  void sendActionOn(EventMask mask) { actionMask_ = mask; }
  /// Sends the action to the target as if `event` had triggered it; false
  /// when there is no action or the target does not answer it.
  bool sendAction(const Event& event);

  /// Clicks the button: when its item has a menu, opens that menu under the
  /// button (through the menu tracker) and completes once it closed;
  /// otherwise sends the action with a left mouse-up and completes. Main
  /// actor.
  Async<void> performClick();

  /// The item the button belongs to, while that lives.
  StatusItem* statusItem() const { return item_; }

  void mouseDown(const Event& event) override;
  void mouseUp(const Event& event) override;
  void rightMouseDown(const Event& event) override;
  void rightMouseUp(const Event& event) override;
  void otherMouseDown(const Event& event) override;
  void otherMouseUp(const Event& event) override;

  /// The width the button's content takes (image, title and margins).
  CGFloat contentWidth() const;

 private:
  friend class StatusItem;
  /// Sends the action when the mask lets `event` through; else false.
  bool sendActionFor(const Event& event);
  void changed(StatusItemChange change);

  StatusItem* item_ = nullptr;  // the item it belongs to, while that lives
  std::optional<Image> image_;
  std::optional<Image> alternateImage_;
  std::string title_;
  std::optional<StatusBarAttributedTitle> attributedTitle_;
  std::string toolTip_;
  std::weak_ptr<Responder> target_;
  std::optional<std::string> action_;
  EventMask actionMask_ = EventMask::leftMouseUp;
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
  void setLength(CGFloat length);
  /// The item's button (one for the item's life).
  const std::shared_ptr<StatusBarButton>& button() const { return button_; }
  /// The name under which the bar remembers the item's place; none for
  /// none (see the top of this file).
  const std::optional<std::string>& autosaveName() const { return autosaveName_; }
  void setAutosaveName(std::optional<std::string> name);
  /// The width the button takes in the bar.
  CGFloat effectiveLength() const;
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
  /// Tells the installed backend, while the item is in a bar, and lays
  /// the bar out again.
  void changed(StatusItemChange change);
  /// Drops the remembered place of the item's autosave name.
  void forgetPlace();
  std::weak_ptr<StatusBar> bar_;
  CGFloat length_;
  std::shared_ptr<StatusBarButton> button_ = std::make_shared<StatusBarButton>();
  std::optional<std::string> autosaveName_;
  /// The place taken from the defaults: distance from the bar's right end.
  std::optional<CGFloat> preferredPosition_;
  std::uint64_t order_ = 0;  // when it was added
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
  /// The items in the bar from its right end (see the top of this file).
  std::vector<std::shared_ptr<StatusItem>> statusItems() const;

  /// The window holding the buttons; null without a screen.
  const std::shared_ptr<Window>& window() const { return window_; }
  /// Places the buttons again (after the screens changed; the bar does it
  /// itself when an item comes, goes or changes).
  void layoutItems();

  /// The user-defaults key of the place of an item named `autosaveName`.
  static std::string preferredPositionKey(std::string_view autosaveName);

 private:
  friend class StatusItem;
  std::vector<std::weak_ptr<StatusItem>> items_;
  std::shared_ptr<Window> window_;
  std::uint64_t added_ = 0;
};

}  // namespace platform

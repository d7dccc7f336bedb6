#pragma once
// Menus and their items: the application's main menu and its submenus,
// context menus and Dock menus.
//
// An item sends its action (a name such as "copy:") to its target, or, with
// no target, along the responder chain; the application installs the sender
// that does this (`Menu::setActionSender`) and the lookup of the responder
// that would receive an action sent without a target
// (`Menu::setTargetFinder`). Until they are installed an action reaches only
// an item's own target, and an item without a target finds no responder.
//
// A menu that auto-enables its items decides, when it is updated and before
// it sends an item's action for a key equivalent, whether each item is
// enabled:
//   - an item with a submenu is enabled;
//   - an item without an action is disabled;
//   - an item with a target is enabled when the target answers the action
//     (`Responder::respondsToAction`) and, if the target decides it, its
//     `validateMenuItem` says so;
//   - an item without a target asks the responder that would receive the
//     action the same way, and is disabled when there is none.
// A menu that does not auto-enable its items keeps their `isEnabled` as set.
//
// Key equivalents: an item matches a key-down event when its key equivalent
// equals the event's `charactersIgnoringModifiers` (letters A to Z compared
// without case) and its modifier mask equals the event's shift, control,
// option and command keys, an upper-case letter in the key equivalent adding
// shift to the mask. An empty key equivalent, or an event without
// characters, matches nothing.
//
// A hidden item answers its key equivalent only when it allows it
// (`setAllowsKeyEquivalentWhenHidden`); the submenu of a hidden item is
// never searched.
//
// Changes of items, titles and submenus are told to the installed
// `MenuObserver` (MenuObserver.hpp).
//
// Menus and items are held by `std::shared_ptr` and used on the main thread.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Events/Event.hpp"
#include "Platform/Image/Image.hpp"

namespace platform {

template <class T>
class Async;
class Menu;
class MenuTrackingSession;
class Responder;
class View;

/// Told when a menu opens and when it closes (as a popup, or as a status
/// item's menu). Not kept alive by the menu.
class MenuDelegate {
 public:
  virtual ~MenuDelegate() = default;
  /// `menu` is about to open.
  virtual void menuWillOpen(Menu& menu);
  /// `menu` closed (an item was chosen, or it was dismissed or cancelled).
  virtual void menuDidClose(Menu& menu);
};

enum class ControlStateValue : std::int64_t { mixed = -1, off = 0, on = 1 };

/// A colour of a menu title, in sRGB components from 0 to 1.
struct MenuTextColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  friend bool operator==(const MenuTextColor&, const MenuTextColor&) = default;
};

/// A title drawn in runs of their own size and colour.
struct MenuItemAttributedTitle {
  enum class Font : std::uint8_t {
    /// The menu font at its default size.
    menu,
    /// The menu font at the small system size.
    small,
  };
  struct Run {
    std::string text;
    Font font = Font::menu;
    /// None: the menu's own text colour.
    std::optional<MenuTextColor> color;
    friend bool operator==(const Run&, const Run&) = default;
  };
  std::vector<Run> runs;

  /// The runs' text, joined.
  std::string string() const;
  friend bool operator==(const MenuItemAttributedTitle&, const MenuItemAttributedTitle&) = default;
};

/// How a menu lays out its items: one under the other, or side by side as
/// a palette of choices.
enum class MenuPresentationStyle : std::uint8_t { regular, palette };

class MenuItem : public std::enable_shared_from_this<MenuItem> {
 public:
  MenuItem(std::string title = {}, std::optional<std::string> action = std::nullopt, std::string keyEquivalent = {});
  MenuItem(const MenuItem&) = delete;
  MenuItem& operator=(const MenuItem&) = delete;
  virtual ~MenuItem();
  /// A separator line; it has no title and sends nothing.
  static std::shared_ptr<MenuItem> separatorItem();

  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  const std::optional<Image>& image() const { return image_; }
  void setImage(std::optional<Image> image) { image_ = std::move(image); }
  const std::optional<std::string>& action() const { return action_; }
  /// Subclasses may refuse a new action or target; `MenuItem::setAction`
  /// and `MenuItem::setTarget` always store it.
  virtual void setAction(std::optional<std::string> action) { action_ = std::move(action); }
  /// The item's target; none sends along the responder chain. Not kept alive.
  std::shared_ptr<Responder> target() const { return target_.lock(); }
  virtual void setTarget(const std::shared_ptr<Responder>& target) { target_ = target; }
  /// The key that chooses the item, as the text it types ("" for none); an
  /// upper-case letter implies the shift key.
  const std::string& keyEquivalent() const { return keyEquivalent_; }
  void setKeyEquivalent(std::string key) { keyEquivalent_ = std::move(key); }
  ModifierFlags keyEquivalentModifierMask() const { return modifierMask_; }
  void setKeyEquivalentModifierMask(ModifierFlags mask) { modifierMask_ = mask; }
  const std::shared_ptr<Menu>& submenu() const { return submenu_; }
  /// Makes `submenu` (null: none) this item's submenu. A menu can be the
  /// submenu of one item only, and never inside itself: a menu that is
  /// another item's submenu, or that holds this item's menu, throws
  /// `std::invalid_argument`.
  void setSubmenu(std::shared_ptr<Menu> submenu);
  /// The menu holding the item, if any.
  std::shared_ptr<Menu> menu() const;
  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
  const std::any& representedObject() const { return representedObject_; }
  void setRepresentedObject(std::any object) { representedObject_ = std::move(object); }
  ControlStateValue state() const { return state_; }
  void setState(ControlStateValue state) { state_ = state; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);
  bool isSeparatorItem() const { return separator_; }
  std::int64_t tag() const { return tag_; }
  void setTag(std::int64_t tag) { tag_ = tag; }

  /// A section header: a title over the items that follow it. It sends
  /// nothing (it may still hold a submenu).
  static std::shared_ptr<MenuItem> sectionHeader(std::string title);
  bool isSectionHeader() const { return sectionHeader_; }
  /// A second, smaller line under the title; none for one line.
  const std::optional<std::string>& subtitle() const { return subtitle_; }
  void setSubtitle(std::optional<std::string> subtitle);
  /// Shown in place of `title` when set.
  const std::optional<MenuItemAttributedTitle>& attributedTitle() const { return attributedTitle_; }
  void setAttributedTitle(std::optional<MenuItemAttributedTitle> title);
  /// Whether the key equivalent still chooses the item while it is hidden.
  /// False by default.
  bool allowsKeyEquivalentWhenHidden() const { return keyEquivalentWhenHidden_; }
  void setAllowsKeyEquivalentWhenHidden(bool allows) { keyEquivalentWhenHidden_ = allows; }
  /// The text shown while the pointer rests on the item; none for none.
  const std::optional<std::string>& toolTip() const { return toolTip_; }
  void setToolTip(std::optional<std::string> toolTip) { toolTip_ = std::move(toolTip); }

 private:
  friend class Menu;
  bool sectionHeader_ = false;
  bool keyEquivalentWhenHidden_ = false;
  std::optional<std::string> subtitle_;
  std::optional<MenuItemAttributedTitle> attributedTitle_;
  std::optional<std::string> toolTip_;
  std::string title_;
  std::optional<Image> image_;
  std::optional<std::string> action_;
  std::weak_ptr<Responder> target_;
  std::string keyEquivalent_;
  ModifierFlags modifierMask_ = ModifierFlags::command;
  std::shared_ptr<Menu> submenu_;
  Menu* menu_ = nullptr;  // the menu holding the item; it clears this when it lets the item go
  std::string identifier_;
  std::any representedObject_;
  ControlStateValue state_ = ControlStateValue::off;
  bool enabled_ = true;
  bool hidden_ = false;
  bool separator_ = false;
  std::int64_t tag_ = 0;
};

class Menu : public std::enable_shared_from_this<Menu> {
 public:
  /// Sends `action` to `target` (none: along the responder chain) from
  /// `sender`; true when some responder performed it.
  using ActionSender =
      std::function<bool(std::string_view action, const std::shared_ptr<Responder>& target, const std::any& sender)>;
  /// The responder that would perform `action` sent without a target, or
  /// null when none would.
  using TargetFinder = std::function<std::shared_ptr<Responder>(std::string_view action)>;

  explicit Menu(std::string title = {});
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;
  virtual ~Menu();

  /// Installs the process's action sender (the application does); an empty
  /// one restores the default (see the top of this file).
  static void setActionSender(ActionSender sender);
  /// Installs the process's lookup of an action's responder (the application
  /// does); an empty one restores the default.
  static void setTargetFinder(TargetFinder finder);

  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
  std::size_t numberOfItems() const { return items_.size(); }
  /// Adds `item` at the end or at `index` (0 ... count). An item belongs to
  /// one menu at a time; adding one that is in a menu throws
  /// `std::invalid_argument`, as does an index past the end.
  /// Adding an item whose submenu is this menu or holds it throws
  /// `std::invalid_argument` too, as does a null item.
  void addItem(std::shared_ptr<MenuItem> item);
  void insertItem(std::shared_ptr<MenuItem> item, std::size_t index);
  /// Removes `item`; nothing happens when it is not in this menu.
  void removeItem(const std::shared_ptr<MenuItem>& item);
  void removeAllItems();
  /// The index of `item`, or nullopt.
  std::optional<std::size_t> indexOfItem(const MenuItem& item) const;
  /// The first item with `title` (or `tag`), or null.
  std::shared_ptr<MenuItem> itemWithTitle(std::string_view title) const;
  std::shared_ptr<MenuItem> itemWithTag(std::int64_t tag) const;
  /// The menu whose item has this menu as submenu, if any.
  std::shared_ptr<Menu> supermenu() const;

  bool autoenablesItems() const { return autoenablesItems_; }
  void setAutoenablesItems(bool flag) { autoenablesItems_ = flag; }
  /// Enables or disables the items when the menu auto-enables them (see the
  /// top of this file).
  void update();

  /// Told when the menu opens and closes; null for none.
  std::shared_ptr<MenuDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<MenuDelegate>& delegate) { delegate_ = delegate; }
  /// Tells the delegate, if any, that the menu opens or closed. Whoever
  /// shows the menu calls these (the popup tracker, a desktop backend
  /// showing a status item's menu).
  void notifyWillOpen();
  void notifyDidClose();

  MenuPresentationStyle presentationStyle() const { return presentationStyle_; }
  void setPresentationStyle(MenuPresentationStyle style);
  /// The width, in points, the menu is at least shown at; 0 for none.
  double minimumWidth() const { return minimumWidth_; }
  /// Negative or non-finite widths count as 0.
  void setMinimumWidth(double width);

  /// Chooses the enabled, visible item (in this menu or its submenus, in
  /// order, depth first; not in the submenu of a hidden or disabled item)
  /// whose key equivalent and modifiers match the key-down `event` (see the
  /// top of this file), and sends its action; true when an item matched.
  virtual bool performKeyEquivalent(const Event& event);
  /// Sends the action of the item at `index` as if the user chose it: after
  /// the menu's update, nothing is sent for an item the user could not
  /// choose (disabled, hidden, a separator, without an action, or one that
  /// opens a submenu). An index past the end throws `std::out_of_range`.
  void performActionForItemAtIndex(std::size_t index);

  // Popups (MenuTracking.hpp).
  /// Runs `body` with `event` as the event being handled (the application's
  /// current event); the application installs it. Until then, and after
  /// installing an empty one, `body` just runs.
  using EventScope = std::function<void(const Event& event, const std::function<void()>& body)>;
  static void setEventScope(EventScope scope);
  /// Runs `body` in the installed event scope with `event` (see above).
  static void runInEventScope(const Event& event, const std::function<void()>& body);
  /// Opens the menu as a popup with `positioningItem` (null: none) at
  /// `location` in `view` (null: in screen coordinates), and completes on
  /// the main actor once tracking ended: true when an item was chosen (its
  /// action was sent before). A menu that is already tracking completes
  /// with false at once and opens nothing. Main actor.
  Async<bool> popUp(std::shared_ptr<MenuItem> positioningItem, CGPoint location, std::shared_ptr<View> view);
  /// Ends the menu's tracking as a dismissal; nothing when it is not
  /// tracking.
  void cancelTracking();

 private:
  friend class MenuItem;
  friend class MenuTrackingSession;
  /// Whether this menu is `menu` or holds it in a submenu at any depth.
  bool contains(const Menu* menu) const;
  /// The enabled state `item` of this menu gets from auto-enabling.
  bool validatedEnabled(const MenuItem& item) const;
  static bool sendAction(const std::shared_ptr<MenuItem>& item);

  std::string title_;
  std::vector<std::shared_ptr<MenuItem>> items_;
  MenuItem* parentItem_ = nullptr;  // the item whose submenu this is; it clears this when it lets the menu go
  bool autoenablesItems_ = true;
  MenuPresentationStyle presentationStyle_ = MenuPresentationStyle::regular;
  double minimumWidth_ = 0;
  std::weak_ptr<MenuDelegate> delegate_;
};

}  // namespace platform

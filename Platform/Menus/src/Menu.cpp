/*
 * Keeps a tree of menus and items and turns key presses and chosen items into actions. Menus own
 * their items, and items their submenus, through shared pointers; the way back up is by plain
 * pointers, menu_ and parentItem_, which are cleared when a link is cut. Before an action goes
 * out, validatedEnabled() can decide whether the item may send it, and sendAction() then passes it
 * to the installed sender or straight to the item's target.
 */
#include "Platform/Menus/Menu.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "Platform/Events/Responder.hpp"
#include "Platform/Menus/MenuObserver.hpp"

namespace platform {

namespace {

// The mutex guards both functions. Readers copy one out under the lock and call the copy after
// releasing it, so a hook may itself install another hook without deadlocking.
struct Hooks {
  std::mutex mutex;
  Menu::ActionSender sender;
  Menu::TargetFinder finder;
};

Hooks& hooks() {
  static auto* shared = new Hooks();  // lives for the process
  return *shared;
}

/// Without an application: an action reaches its explicit target when that
/// answers it; there is no responder chain to send it along.
bool sendToTargetOnly(std::string_view action, const std::shared_ptr<Responder>& target, const std::any& sender) {
  if (!target || !target->respondsToAction(action)) return false;
  target->performAction(action, sender);
  return true;
}

Menu::ActionSender currentSender() {
  std::lock_guard lock(hooks().mutex);
  return hooks().sender;
}

std::shared_ptr<Responder> findTarget(std::string_view action) {
  Menu::TargetFinder finder;
  {
    std::lock_guard lock(hooks().mutex);
    finder = hooks().finder;
  }
  return finder ? finder(action) : nullptr;
}

constexpr ModifierFlags keyEquivalentModifiers =
    ModifierFlags::shift | ModifierFlags::control | ModifierFlags::option | ModifierFlags::command;

bool isUpperLetter(char c) { return c >= 'A' && c <= 'Z'; }

char lowerLetter(char c) { return isUpperLetter(c) ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringLetterCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerLetter(x) == lowerLetter(y); });
}

// Letter case is ignored when comparing characters, but the four modifiers must agree exactly.
// With key "S" and a command mask, wanted becomes command plus shift: typing s with command alone
// fails, with command and shift it matches.
bool matchesKeyEquivalent(const MenuItem& item, const Event& event) {
  const std::string& key = item.keyEquivalent();
  const std::string& typed = event.charactersIgnoringModifiers;
  if (key.empty() || typed.empty() || !equalIgnoringLetterCase(key, typed)) return false;
  ModifierFlags wanted = item.keyEquivalentModifierMask() & keyEquivalentModifiers;
  if (std::any_of(key.begin(), key.end(), isUpperLetter)) wanted = wanted | ModifierFlags::shift;
  return wanted == (event.modifierFlags & keyEquivalentModifiers);
}

/// Keeps the installed observer alive; `MenuObserver::current()` is its
/// plain pointer, which menus read on every change.
std::shared_ptr<MenuObserver>& installedMenuObserver() {
  static auto* installed = new std::shared_ptr<MenuObserver>;  // alive for the whole process
  return *installed;
}

void menusTellChanged(Menu& menu) {
  if (auto* observer = MenuObserver::current()) observer->menuDidChange(menu);
}

void menusTellItemChanged(MenuItem& item) {
  if (auto* observer = MenuObserver::current()) observer->menuItemDidChange(item);
}

}  // namespace

void MenuObserver::install(std::shared_ptr<MenuObserver> observer) {
  // The plain pointer changes first, because the assignment below may destroy the previous
  // observer, and current_ must not point to it by then.
  current_ = observer.get();
  installedMenuObserver() = std::move(observer);
}

// MARK: - MenuItem

MenuItem::MenuItem(std::string title, std::optional<std::string> action, std::string keyEquivalent)
    : title_(std::move(title)), action_(std::move(action)), keyEquivalent_(std::move(keyEquivalent)) {}

// The submenu may be held elsewhere and outlive this item; without this, supermenu() would follow
// a dangling pointer.
MenuItem::~MenuItem() {
  if (submenu_) submenu_->parentItem_ = nullptr;
}

std::shared_ptr<MenuItem> MenuItem::separatorItem() {
  auto item = std::make_shared<MenuItem>();
  item->separator_ = true;
  return item;
}

void MenuItem::setTitle(std::string title) {
  if (title == title_) return;
  title_ = std::move(title);
  menusTellItemChanged(*this);
}

void MenuItem::setHidden(bool hidden) {
  if (hidden == hidden_) return;
  hidden_ = hidden;
  menusTellItemChanged(*this);
}

// The weak pointer turns the plain menu_ into an owning one; the result is null when no shared
// pointer owns the menu.
std::shared_ptr<Menu> MenuItem::menu() const { return menu_ != nullptr ? menu_->weak_from_this().lock() : nullptr; }

// The checks run before anything changes, so a throw from them leaves both menus as they were.
// Null removes the submenu, and setting the present one again returns before the check that would
// reject it as already taken.
void MenuItem::setSubmenu(std::shared_ptr<Menu> submenu) {
  if (submenu == submenu_) return;
  if (submenu) {
    if (submenu->parentItem_ != nullptr) {
      throw std::invalid_argument("menu \"" + submenu->title() + "\" is already the submenu of item \"" +
                                  submenu->parentItem_->title() + "\"");
    }
    // Prevents a cycle, on which contains() would recurse without end. An item in no menu yet
    // passes here; insertItem() makes the same test when it is added.
    if (menu_ != nullptr && submenu->contains(menu_)) {
      throw std::invalid_argument("menu \"" + submenu->title() + "\" cannot be a submenu inside itself");
    }
  }
  if (submenu_) submenu_->parentItem_ = nullptr;
  submenu_ = std::move(submenu);
  if (submenu_) submenu_->parentItem_ = this;
  menusTellItemChanged(*this);
}

std::string MenuItemAttributedTitle::string() const {
  std::string text;
  for (const auto& run : runs) text += run.text;
  return text;
}

std::shared_ptr<MenuItem> MenuItem::sectionHeader(std::string title) {
  auto item = std::make_shared<MenuItem>(std::move(title));
  item->sectionHeader_ = true;
  return item;
}

void MenuItem::setSubtitle(std::optional<std::string> subtitle) {
  if (subtitle == subtitle_) return;
  subtitle_ = std::move(subtitle);
  menusTellItemChanged(*this);
}

void MenuItem::setAttributedTitle(std::optional<MenuItemAttributedTitle> title) {
  if (title == attributedTitle_) return;
  attributedTitle_ = std::move(title);
  menusTellItemChanged(*this);
}

// MARK: - Menu

void Menu::setPresentationStyle(MenuPresentationStyle style) {
  if (style == presentationStyle_) return;
  presentationStyle_ = style;
  menusTellChanged(*this);
}

void Menu::setMinimumWidth(double width) {
  // NaN, infinities and negative widths count as 0, so setting -5 on a menu whose minimum is 0
  // changes nothing and notifies no one.
  if (!std::isfinite(width) || width < 0) width = 0;
  if (width == minimumWidth_) return;
  minimumWidth_ = width;
  menusTellChanged(*this);
}

Menu::Menu(std::string title) : title_(std::move(title)) {}

// Items held elsewhere outlive the menu; clearing their pointer lets them be added to another one.
Menu::~Menu() {
  for (const auto& item : items_) item->menu_ = nullptr;
}

void Menu::setTitle(std::string title) {
  if (title == title_) return;
  title_ = std::move(title);
  menusTellChanged(*this);
}

// An empty sender brings back the fallback in sendAction(), which reaches only explicit targets.
void Menu::setActionSender(ActionSender sender) {
  std::lock_guard lock(hooks().mutex);
  hooks().sender = std::move(sender);
}

void Menu::setTargetFinder(TargetFinder finder) {
  std::lock_guard lock(hooks().mutex);
  hooks().finder = std::move(finder);
}

void Menu::addItem(std::shared_ptr<MenuItem> item) { insertItem(std::move(item), items_.size()); }

void Menu::insertItem(std::shared_ptr<MenuItem> item, std::size_t index) {
  if (!item) throw std::invalid_argument("cannot add a null menu item");
  if (item->menu_ != nullptr) {
    throw std::invalid_argument("menu item \"" + item->title() + "\" is already in menu \"" + item->menu_->title() +
                                "\"");
  }
  // An index equal to the size appends: with 3 items, 0 to 3 are accepted and 4 throws.
  if (index > items_.size()) {
    throw std::invalid_argument("menu item index " + std::to_string(index) + " is past the end of menu \"" + title_ +
                                "\" (" + std::to_string(items_.size()) + " items)");
  }
  if (item->submenu_ && item->submenu_->contains(this)) {
    throw std::invalid_argument("menu item \"" + item->title() + "\" would put menu \"" + title_ + "\" inside itself");
  }
  item->menu_ = this;
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
  menusTellChanged(*this);
}

void Menu::removeItem(const std::shared_ptr<MenuItem>& item) {
  if (!item || item->menu_ != this) return;
  auto found = std::find(items_.begin(), items_.end(), item);
  if (found == items_.end()) return;
  item->menu_ = nullptr;
  items_.erase(found);
  menusTellChanged(*this);
}

void Menu::removeAllItems() {
  std::vector<std::shared_ptr<MenuItem>> removed;
  // Swapping first means the observer sees an empty menu, while the removed items stay alive until
  // the function returns.
  removed.swap(items_);
  for (const auto& item : removed) item->menu_ = nullptr;
  if (!removed.empty()) menusTellChanged(*this);
}

std::optional<std::size_t> Menu::indexOfItem(const MenuItem& item) const {
  for (std::size_t index = 0; index < items_.size(); ++index) {
    if (items_[index].get() == &item) return index;
  }
  return std::nullopt;
}

std::shared_ptr<MenuItem> Menu::itemWithTitle(std::string_view title) const {
  for (const auto& item : items_) {
    if (item->title() == title) return item;
  }
  return nullptr;
}

std::shared_ptr<MenuItem> Menu::itemWithTag(std::int64_t tag) const {
  for (const auto& item : items_) {
    if (item->tag() == tag) return item;
  }
  return nullptr;
}

std::shared_ptr<Menu> Menu::supermenu() const { return parentItem_ != nullptr ? parentItem_->menu() : nullptr; }

// A menu contains itself, so the callers' cycle checks also catch a menu placed directly inside
// itself.
bool Menu::contains(const Menu* menu) const {
  if (menu == this) return true;
  return std::any_of(items_.begin(), items_.end(),
                     [menu](const auto& item) { return item->submenu_ && item->submenu_->contains(menu); });
}

// An explicit target that does not answer the action disables the item; the finder is asked only
// when there is no target. A target that gives no verdict on the item counts as a yes.
bool Menu::validatedEnabled(const MenuItem& item) const {
  if (item.submenu()) return true;
  const std::optional<std::string>& action = item.action();
  if (!action) return false;
  std::shared_ptr<Responder> target = item.target();
  if (target) {
    if (!target->respondsToAction(*action)) return false;
  } else {
    target = findTarget(*action);
    if (!target) return false;
  }
  return target->validateMenuItem(item).value_or(true);
}

void Menu::update() {
  if (!autoenablesItems_) return;
  // A validator may change the menu; the items as they were are updated.
  const std::vector<std::shared_ptr<MenuItem>> items = items_;
  for (const auto& item : items) item->setEnabled(validatedEnabled(*item));
}

// Does not look at whether the item is enabled; the callers here check that first. The sender gets
// the item as a std::any holding std::shared_ptr<MenuItem>, so a receiver must cast to exactly
// that type.
bool Menu::sendAction(const std::shared_ptr<MenuItem>& item) {
  const std::optional<std::string>& action = item->action();
  if (!action || item->isSectionHeader()) return false;
  ActionSender sender = currentSender();
  if (!sender) sender = sendToTargetOnly;
  const std::string name = *action;  // the action may change the item
  return sender(name, item->target(), std::any(item));
}

// Searches depth first in item order and stops at the first enabled match. A disabled match does
// not end the search, so a later item with the same key can still take it.
bool Menu::performKeyEquivalent(const Event& event) {
  if (event.type != EventType::keyDown || event.charactersIgnoringModifiers.empty()) return false;
  // The items as they were: an action may change the menu.
  const std::vector<std::shared_ptr<MenuItem>> items = items_;
  for (const auto& item : items) {
    if (item->isSeparatorItem()) continue;
    // A hidden item with a submenu is skipped with everything below it; a hidden plain item can
    // match only if it allows that.
    if (item->isHidden() && (item->submenu() || !item->allowsKeyEquivalentWhenHidden())) continue;
    if (const std::shared_ptr<Menu> submenu = item->submenu()) {
      if (autoenablesItems_) item->setEnabled(true);
      if (item->isEnabled() && submenu->performKeyEquivalent(event)) return true;
      continue;
    }
    if (!matchesKeyEquivalent(*item, event)) continue;
    if (autoenablesItems_) item->setEnabled(validatedEnabled(*item));
    if (!item->isEnabled()) continue;
    sendAction(item);
    return true;
  }
  return false;
}

void Menu::performActionForItemAtIndex(std::size_t index) {
  if (index >= items_.size()) {
    throw std::out_of_range("menu item index " + std::to_string(index) + " is past the end of menu \"" + title_ +
                            "\" (" + std::to_string(items_.size()) + " items)");
  }
  // Taken before update(), since a validator may move or remove items; the index then still means
  // the item the caller saw.
  const std::shared_ptr<MenuItem> item = items_[index];
  update();
  if (!item->isEnabled() || item->isHidden() || item->isSeparatorItem() || item->submenu()) return;
  sendAction(item);
}

}  // namespace platform

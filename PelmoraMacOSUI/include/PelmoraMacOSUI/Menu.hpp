#pragma once
// Menus built from lists of items, and `Menu::Item`: a menu item whose
// clicks run asynchronous operations on the main actor and can be observed.
//
//   auto quit = Menu::Item::make("Quit", std::nullopt, [app]() -> platform::Async<void> { co_await app->quit(); });
//   auto handle = (*quit)([]() -> platform::Async<void> { ... });  // observes while `handle` lives
//   auto clicks = quit->makeAsyncIterator();                        // one empty value per click
//
// Observers of an item:
//   - operations given to `make` stay for the item's life;
//   - operations added with `operator()` stay while the handle it returns
//     lives (until `cancel()` or the handle's last reference goes);
//   - iterators stay until their stream ends (the iterating task is
//     cancelled or the iterator is dropped).
// A click (`triggered`) visits a snapshot of the observers: each iterator
// gets one empty value (an iterator busy elsewhere keeps only the newest
// click waiting), each operation starts in a task of its own on the main
// actor, at user-initiated priority; the click waits for none of them.
//
// The item's action is always "triggered:" and its target is the item's own
// responder (`clickResponder()`); setting either later is refused with a
// warning. The observers are kept and changed on the main thread only: a
// handle cancelled or dropped, or an iterator made or ended, on another
// thread hops there synchronously (blocking that thread, never the main
// actor), so the main thread must not wait for such a thread meanwhile.
// An observer whose item is gone is never called again.

#include <any>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "PelmoraBase/Observers/Cancellable.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/AsyncStream.hpp"
#include "Platform/Events/Event.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Values/UUID.hpp"

namespace platform {
class Responder;
}

namespace pelmora {

struct Menu {
  Menu() = delete;

  using Items = std::vector<std::shared_ptr<platform::MenuItem>>;
  /// Gives the items of a menu; called once, when the menu is made.
  using ItemsBuilder = std::function<Items()>;

  class Item;
  class SubscriptionCancellator;

  /// A new menu whose items are those `items` returns.
  static std::shared_ptr<platform::Menu> build(const ItemsBuilder& items);
  /// A new menu holding `items`, in order. An item that is already in a menu
  /// throws `std::invalid_argument` (see `platform::Menu::addItem`).
  static std::shared_ptr<platform::Menu> make(const Items& items);
  template <class... Entries>
  requires(std::convertible_to<Entries, std::shared_ptr<platform::MenuItem>>&&...) static std::shared_ptr<
      platform::Menu> make(Entries... items) {
    return make(Items{std::shared_ptr<platform::MenuItem>(std::move(items))...});
  }
};

/// The handle of an observer added with `Menu::Item::operator()`: cancelling
/// it, or dropping its last reference, removes the observer. It holds the
/// item weakly. Equal and hashed by `id()` alone.
class Menu::SubscriptionCancellator final : public Cancellable {
 public:
  using Operation = std::function<void(const platform::UUID&)>;

  /// `operation` runs on the main thread with `id`.
  SubscriptionCancellator(platform::UUID id, Operation operation);
  ~SubscriptionCancellator() override;
  SubscriptionCancellator(const SubscriptionCancellator&) = delete;
  SubscriptionCancellator& operator=(const SubscriptionCancellator&) = delete;

  const platform::UUID& id() const { return id_; }
  /// Removes the observer (nothing when it is gone already, or its item is).
  void cancel() override;

  friend bool operator==(const SubscriptionCancellator& a, const SubscriptionCancellator& b) { return a.id_ == b.id_; }

 private:
  void run() noexcept;

  platform::UUID id_;
  Operation operation_;
};

class Menu::Item final : public platform::MenuItem {
  struct Passkey {};

 public:
  /// An asynchronous operation without arguments or result, run on the main actor.
  using Operation = std::function<platform::Async<void>()>;
  using Clicks = platform::AsyncStream<std::monostate>;
  using ClickIterator = Clicks::Iterator;

  /// The action every item sends.
  static constexpr std::string_view triggeredAction = "triggered:";

  /// An item titled `title` showing `icon`, with no key equivalent, that
  /// runs `operation` (when given) on every click.
  static std::shared_ptr<Item> make(std::string title, std::optional<platform::Image> icon = std::nullopt,
                                    Operation operation = nullptr);
  /// The same, chosen by `key` (a character, as text) with `modifier`.
  static std::shared_ptr<Item> make(std::string title, std::optional<platform::Image> icon, std::string key,
                                    platform::ModifierFlags modifier, Operation operation = nullptr);
  /// An item titled `title` showing `icon` whose submenu holds the items
  /// `subitems` returns (called once, now); without items it has no
  /// submenu. It has no target.
  static std::shared_ptr<Item> makeWithSubitems(std::string title, std::optional<platform::Image> icon,
                                                const ItemsBuilder& subitems);

  Item(Passkey, std::string title);
  ~Item() override;

  /// Adds `operation` as an observer; it stays while the returned handle lives.
  std::shared_ptr<SubscriptionCancellator> operator()(Operation operation);
  /// A new iterator over the item's clicks (see the top of the file).
  ClickIterator makeAsyncIterator();
  /// The action of every click: informs every observer.
  void triggered(const std::any& sender);

  /// Refused: logs the warning "Menu item's target cannot be modified".
  void setTarget(const std::shared_ptr<platform::Responder>& target) override;
  /// Refused: logs the warning "Menu item's action cannot be modified".
  void setAction(std::optional<std::string> action) override;

  /// The responder the item targets: it answers "triggered:" by calling
  /// `triggered`. Null for an item made with subitems.
  const std::shared_ptr<platform::Responder>& clickResponder() const { return clickResponder_; }
  /// How many observers the item has now.
  std::size_t observerCount() const { return subscribers_.size(); }

 private:
  using Subscriber = std::variant<Clicks::Continuation, Operation>;

  std::shared_ptr<Item> sharedItem();
  /// Sets the action and target through the platform's own storage.
  void becomeOwnTarget();
  platform::UUID addSubscriber(Subscriber subscriber);

  std::unordered_map<platform::UUID, Subscriber> subscribers_;
  std::shared_ptr<platform::Responder> clickResponder_;
};

}  // namespace pelmora

template <>
struct std::hash<pelmora::Menu::SubscriptionCancellator> {
  std::size_t operator()(const pelmora::Menu::SubscriptionCancellator& handle) const noexcept {
    return std::hash<platform::UUID>{}(handle.id());
  }
};

/*
 * Builds menus and items that pass each click to a table of subscribers. An item's click reaches a
 * responder that the item owns, which calls triggered(); from there a subscriber is either sent an
 * event through a stream or has its operation started in a task. Subscribers are keyed by an id,
 * and cancelling a handle or ending a stream erases the entry. Handles, streams and the responder
 * hold the item weakly, so none of them keeps it alive.
 */
#include "PelmoraMacOSUI/Menu.hpp"

#include <utility>

#include "PelmoraFoundation/Concurrency/MainActor.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUI/Log/DesktopUILogDomain.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Events/Responder.hpp"

namespace pelmora {
namespace {

constexpr std::string_view targetRefusedMessage = "Menu item's target cannot be modified";
constexpr std::string_view actionRefusedMessage = "Menu item's action cannot be modified";

/// The item's target: answers "triggered:" by passing the click to the item.
class MenuItemClickResponder final : public platform::Responder {
 public:
  // The item owns this responder, so a strong capture here would form a cycle and neither would be
  // freed.
  explicit MenuItemClickResponder(const std::shared_ptr<Menu::Item>& item) {
    std::weak_ptr<Menu::Item> weakItem = item;
    addAction(std::string(Menu::Item::triggeredAction), [weakItem](const std::any& sender) {
      if (auto target = weakItem.lock()) target->triggered(sender);
    });
  }
};

/// Starts `operation` in a task of its own on the main actor.
void startOnMainActor(const Menu::Item::Operation& operation) {
  // The operation is copied into the task because the subscriber may be erased before it has run.
  // The caller does not wait for it to finish.
  platform::Task<void>([operation]() -> platform::Async<void> { co_await operation(); },
                       platform::TaskOptions()
                           .withPriority(platform::TaskPriority::userInitiated)
                           .withIsolation(platform::MainActor::shared()));
}

}  // namespace

// A null builder gives an empty menu, not a null pointer.
std::shared_ptr<platform::Menu> Menu::build(const ItemsBuilder& items) { return make(items ? items() : Items{}); }

std::shared_ptr<platform::Menu> Menu::make(const Items& items) {
  auto menu = std::make_shared<platform::Menu>();
  for (const auto& item : items) menu->addItem(item);
  return menu;
}

// MARK: - Handles

Menu::SubscriptionCancellator::SubscriptionCancellator(platform::UUID id, Operation operation)
    : id_(id), operation_(std::move(operation)) {}

// Dropping the last reference to the handle ends the subscription, so the caller must keep it for
// as long as clicks are wanted.
Menu::SubscriptionCancellator::~SubscriptionCancellator() { run(); }

void Menu::SubscriptionCancellator::cancel() { run(); }

// The operation is not cleared after it has run, so cancel() followed by destruction runs it
// twice. It must therefore bear repeating, as erasing an absent key does. An exception that leaves
// this function ends the program, since it is noexcept.
void Menu::SubscriptionCancellator::run() noexcept {
  if (!operation_) return;
  MainActor::runSync([this] { operation_(id_); });
}

// MARK: - Items

Menu::Item::Item(Passkey, std::string title)
    : platform::MenuItem(std::move(title), std::string(triggeredAction), std::string()) {}

Menu::Item::~Item() = default;

std::shared_ptr<Menu::Item> Menu::Item::sharedItem() {
  return std::static_pointer_cast<Item>(platform::MenuItem::shared_from_this());
}

// Needs an item already owned by a shared_ptr, so it is called after make_shared and cannot move
// into the constructor. The base class's setTarget is named in full because the item's own version
// only logs a warning.
void Menu::Item::becomeOwnTarget() {
  clickResponder_ = std::make_shared<MenuItemClickResponder>(sharedItem());
  platform::MenuItem::setTarget(clickResponder_);
}

std::shared_ptr<Menu::Item> Menu::Item::make(std::string title, std::optional<platform::Image> icon,
                                             Operation operation) {
  auto item = std::make_shared<Item>(Passkey{}, std::move(title));
  item->becomeOwnTarget();
  item->setImage(std::move(icon));
  if (operation) item->addSubscriber(std::move(operation));
  return item;
}

std::shared_ptr<Menu::Item> Menu::Item::make(std::string title, std::optional<platform::Image> icon, std::string key,
                                             platform::ModifierFlags modifier, Operation operation) {
  auto item = std::make_shared<Item>(Passkey{}, std::move(title));
  item->setKeyEquivalent(std::move(key));
  item->setKeyEquivalentModifierMask(modifier);
  item->becomeOwnTarget();
  item->setImage(std::move(icon));
  if (operation) item->addSubscriber(std::move(operation));
  return item;
}

// The item gets no click responder and no subscriber, unlike those from make(). A null builder or
// an empty list leaves it without a submenu.
std::shared_ptr<Menu::Item> Menu::Item::makeWithSubitems(std::string title, std::optional<platform::Image> icon,
                                                         const ItemsBuilder& subitems) {
  auto item = std::make_shared<Item>(Passkey{}, std::move(title));
  item->setImage(std::move(icon));
  Items items = subitems ? subitems() : Items{};
  if (!items.empty()) item->setSubmenu(Menu::make(items));
  return item;
}

// The returned id is what removes the subscriber later. The make() functions drop it, so they
// offer no handle for removing the operation they were given.
platform::UUID Menu::Item::addSubscriber(Subscriber subscriber) {
  const platform::UUID id;
  subscribers_.insert_or_assign(id, std::move(subscriber));
  return id;
}

// Ignoring the result destroys the handle at once, and the new subscription with it.
std::shared_ptr<Menu::SubscriptionCancellator> Menu::Item::operator()(Operation operation) {
  std::weak_ptr<Item> weakItem = sharedItem();
  const platform::UUID id = addSubscriber(std::move(operation));
  return std::make_shared<SubscriptionCancellator>(id, [weakItem](const platform::UUID& key) {
    if (auto item = weakItem.lock()) item->subscribers_.erase(key);
  });
}

Menu::Item::ClickIterator Menu::Item::makeAsyncIterator() {
  // While the consumer is busy only the newest click waits: three clicks in that time are
  // delivered as one.
  auto parts = Clicks::makeStream(platform::StreamBufferingPolicy::bufferingNewest(1));
  const platform::UUID id;
  std::weak_ptr<Item> weakItem = sharedItem();
  // The subscriber is in the table before the iterator is returned, so a click made after that is
  // not missed.
  MainActor::runSync([&] {
    if (auto item = weakItem.lock()) item->subscribers_.insert_or_assign(id, parts.continuation);
  });
  parts.continuation.setOnTermination([weakItem, id](platform::StreamTermination) {
    MainActor::runSync([&] {
      if (auto item = weakItem.lock()) item->subscribers_.erase(id);
    });
  });
  return parts.stream.makeAsyncIterator();
}

void Menu::Item::triggered(const std::any& /*sender*/) {
  // The loop walks a copy, so subscribers may be added or removed meanwhile without upsetting it.
  // One removed during the loop still receives this click.
  const auto snapshot = subscribers_;
  for (const auto& [id, subscriber] : snapshot) {
    if (const auto* continuation = std::get_if<Clicks::Continuation>(&subscriber)) {
      (void)continuation->yield();
    } else {
      startOnMainActor(std::get<Operation>(subscriber));
    }
  }
}

// The target stays as it is, since another one would keep clicks from reaching triggered().
void Menu::Item::setTarget(const std::shared_ptr<platform::Responder>& /*target*/) {
  logger::warning(Log::Domains::desktopUI, Log::Message(targetRefusedMessage), {.submit = Log::Submission(false)});
}

// The responder answers only to the action set at construction, so a different one would go
// unanswered there.
void Menu::Item::setAction(std::optional<std::string> /*action*/) {
  logger::warning(Log::Domains::desktopUI, Log::Message(actionRefusedMessage), {.submit = Log::Submission(false)});
}

}  // namespace pelmora

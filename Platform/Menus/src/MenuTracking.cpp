/*
 * Runs popup menus from opening to answer. popUp() starts a session and suspends its caller; the
 * session tells the delegate, asks the presenter to show the menu, and takes the next scripted
 * step if one is queued. Whether an item is chosen or the menu dismissed, control goes through
 * end(), which closes the session and resumes the caller with whether an action was sent. The list
 * of open sessions has no lock and belongs to the main thread, while the script and event scope
 * are guarded by a mutex.
 */
#include "Platform/Menus/MenuTracking.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <utility>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/InstalledBackend.hpp"
#include "Platform/Menus/Menu.hpp"

namespace platform {

namespace {

class HeadlessMenuTrackingPresenter final : public MenuTrackingPresenter {
 public:
  // False says that no user will end the session, so start() dismisses it itself when no scripted
  // step is queued.
  bool present(MenuTrackingSession&) override { return false; }
  void dismissed(MenuTrackingSession&) override {}
};

using TrackingPresenterSlot = InstalledBackend<MenuTrackingPresenter, HeadlessMenuTrackingPresenter>;

struct TrackingState {
  std::mutex mutex;
  Menu::EventScope eventScope;
  std::deque<MenuTrackingScript::Step> script;
  /// Main thread only.
  std::vector<std::shared_ptr<MenuTrackingSession>> sessions;
};

TrackingState& trackingState() {
  static auto* state = new TrackingState;  // alive for the whole process
  return *state;
}

/// Runs `body` with `event` as the current event, through the installed scope.
void trackingWithEvent(const Event& event, const std::function<void()>& body) {
  Menu::EventScope scope;
  {
    std::lock_guard lock(trackingState().mutex);
    // Copied so that the body runs unlocked; an action may then queue steps or open another popup,
    // which take the same mutex.
    scope = trackingState().eventScope;
  }
  if (scope) {
    scope(event, body);
  } else {
    body();
  }
}

/// The item `titles` lead to from `menu`, through submenus; null when a
/// title matches nothing or an item on the way has no submenu.
std::shared_ptr<MenuItem> trackingItemAlong(const std::shared_ptr<Menu>& menu, const std::vector<std::string>& titles) {
  // Each title is looked up one level further down: "File", "Open" finds File here, then Open in
  // its submenu. The last item needs no submenu, and an empty list gives null.
  std::shared_ptr<Menu> level = menu;
  std::shared_ptr<MenuItem> item;
  for (const auto& title : titles) {
    if (!level) return nullptr;
    item = level->itemWithTitle(title);
    if (!item) return nullptr;
    level = item->submenu();
  }
  return item;
}

/// Whether `item` lies in `root` or one of its submenus, through items a
/// user can open (visible ones).
bool trackingReachable(const MenuItem& item, const Menu& root) {
  // Climbs from the item's menu to the root, checking at each level that the item opening it is
  // visible. Whether the item itself is hidden is left to choose().
  std::shared_ptr<Menu> menu = item.menu();
  while (menu) {
    if (menu.get() == &root) return true;
    const std::shared_ptr<Menu> parent = menu->supermenu();
    if (!parent) return false;
    const auto opener = std::find_if(parent->items().begin(), parent->items().end(),
                                     [&menu](const auto& candidate) { return candidate->submenu() == menu; });
    if (opener == parent->items().end() || (*opener)->isHidden()) return false;
    menu = parent;
  }
  return false;
}

double trackingUptime() {
  return std::chrono::duration<double>(SuspendingClock::now().time_since_epoch()).count();
}

}  // namespace

// MARK: - Menu

void Menu::setEventScope(EventScope scope) {
  std::lock_guard lock(trackingState().mutex);
  trackingState().eventScope = std::move(scope);
}

void Menu::runInEventScope(const Event& event, const std::function<void()>& body) { trackingWithEvent(event, body); }

void MenuDelegate::menuWillOpen(Menu&) {}

void MenuDelegate::menuDidClose(Menu&) {}

void Menu::notifyWillOpen() {
  if (auto delegate = this->delegate()) delegate->menuWillOpen(*this);
}

void Menu::notifyDidClose() {
  if (auto delegate = this->delegate()) delegate->menuDidClose(*this);
}

// Answers false at once if this menu already has an open session. The menu must be owned by a
// shared pointer, or shared_from_this() throws.
Async<bool> Menu::popUp(std::shared_ptr<MenuItem> positioningItem, CGPoint location, std::shared_ptr<View> view) {
  MainActor::assertIsolated();
  const std::shared_ptr<Menu> menu = shared_from_this();
  if (MenuTrackingSession::tracking(*menu)) co_return false;
  std::shared_ptr<MenuTrackingSession> session;
  auto wait = withCheckedContinuation<bool>([&](CheckedContinuation<bool> continuation) {
    session = std::make_shared<MenuTrackingSession>(menu, std::move(positioningItem), location, std::move(view),
                                                    [continuation](bool chosen) { continuation.resume(chosen); });
    session->start();
  });
  const bool chosen = co_await wait;
  co_return chosen;
}

void Menu::cancelTracking() {
  if (auto session = MenuTrackingSession::tracking(*this)) session->dismiss();
}

// MARK: - MenuTrackingSession

MenuTrackingSession::MenuTrackingSession(std::shared_ptr<Menu> menu, std::shared_ptr<MenuItem> positioningItem,
                                         CGPoint location, std::shared_ptr<View> view,
                                         std::function<void(bool)> ended)
    : menu_(std::move(menu)),
      positioningItem_(std::move(positioningItem)),
      location_(location),
      view_(std::move(view)),
      ended_(std::move(ended)) {}

std::vector<std::shared_ptr<MenuTrackingSession>> MenuTrackingSession::active() { return trackingState().sessions; }

// Matches only the menu a session was opened with, so asking for one of its submenus finds
// nothing.
std::shared_ptr<MenuTrackingSession> MenuTrackingSession::tracking(const Menu& menu) {
  for (const auto& session : trackingState().sessions) {
    if (session->menu_.get() == &menu) return session;
  }
  return nullptr;
}

void MenuTrackingSession::start() {
  tracking_ = true;
  // The session must be listed before the delegate is told, because a delegate that calls
  // cancelTracking() finds it through this list.
  trackingState().sessions.push_back(shared_from_this());
  menu_->notifyWillOpen();
  if (!tracking_) return;  // the delegate cancelled it
  const bool userEnds = MenuTrackingPresenter::current()->present(*this);
  if (!tracking_) return;  // the presenter could not show it and ended it
  // A queued step is taken even when the presenter has a user to end the session, so a script also
  // drives real presenters.
  std::optional<MenuTrackingScript::Step> step = MenuTrackingScript::take();
  if (!step && userEnds) return;
  // The step is taken now, in the order the popups opened, and played on a
  // later turn, once the opener is waiting.
  DispatchQueue::main().async([weak = weak_from_this(), step = std::move(step)] {
    const auto session = weak.lock();
    if (!session || !session->tracking_) return;
    // Having no step here means the presenter returned false, so nothing else would end the
    // session. A hold step matches neither branch and leaves it open.
    if (!step || step->kind == MenuTrackingScript::Step::Kind::dismiss) {
      session->dismiss();
    } else if (step->kind == MenuTrackingScript::Step::Kind::choose) {
      session->choose(trackingItemAlong(session->menu_, step->titles), step->event);
    }
  });
}

// Ends the session whether or not the item can be used; a null, unreachable or disabled item just
// gives the answer false.
void MenuTrackingSession::choose(const std::shared_ptr<MenuItem>& item, const Event& event) {
  if (!tracking_) return;
  bool sent = false;
  if (item && trackingReachable(*item, *menu_)) {
    const std::shared_ptr<Menu> holder = item->menu();
    // Validates the menu that holds the item, which may be a submenu of the one popped up, so the
    // enabled state tested next is current.
    holder->update();
    if (item->isEnabled() && !item->isHidden() && !item->isSeparatorItem() && !item->submenu() && item->action()) {
      // The session stays open while the action runs: it is what the popup
      // was opened for, and the opener sees its effects before the answer.
      const auto self = shared_from_this();
      trackingWithEvent(event, [&] { Menu::sendAction(item); });
      sent = true;
    }
  }
  // Does nothing if the action already ended the session, for example through cancelTracking();
  // the opener then got false.
  end(sent);
}

void MenuTrackingSession::dismiss() { end(false); }

void MenuTrackingSession::end(bool chosen) {
  if (!tracking_) return;
  // Cleared before any callback, so a presenter or delegate that dismisses the session again
  // returns at the check above.
  tracking_ = false;
  // Removal from the list may drop the last other reference, and the members are still used below.
  const auto self = shared_from_this();
  auto& sessions = trackingState().sessions;
  sessions.erase(std::remove(sessions.begin(), sessions.end(), self), sessions.end());
  MenuTrackingPresenter::current()->dismissed(*this);
  menu_->notifyDidClose();
  // Emptied before the call, so the opener is answered at most once, after the delegate has heard
  // that the menu closed.
  if (auto ended = std::exchange(ended_, nullptr)) ended(chosen);
}

// MARK: - MenuTrackingPresenter

std::shared_ptr<MenuTrackingPresenter> MenuTrackingPresenter::current() { return TrackingPresenterSlot::current(); }

void MenuTrackingPresenter::install(std::shared_ptr<MenuTrackingPresenter> presenter) {
  TrackingPresenterSlot::install(std::move(presenter));
}

// MARK: - MenuTrackingScript

namespace {

void trackingQueue(MenuTrackingScript::Step step) {
  std::lock_guard lock(trackingState().mutex);
  trackingState().script.push_back(std::move(step));
}

}  // namespace

void MenuTrackingScript::choose(std::vector<std::string> titles, Event event) {
  Step step;
  step.kind = Step::Kind::choose;
  step.titles = std::move(titles);
  step.event = std::move(event);
  trackingQueue(std::move(step));
}

void MenuTrackingScript::dismiss() { trackingQueue(Step{}); }

// Uses up one popup's turn in the script, which keeps start() from dismissing that popup when the
// presenter returns false.
void MenuTrackingScript::hold() {
  Step step;
  step.kind = Step::Kind::hold;
  trackingQueue(std::move(step));
}

// Steps that a session has already taken are not in the queue any more and will still be played.
void MenuTrackingScript::clear() {
  std::lock_guard lock(trackingState().mutex);
  trackingState().script.clear();
}

std::size_t MenuTrackingScript::pendingSteps() {
  std::lock_guard lock(trackingState().mutex);
  return trackingState().script.size();
}

std::optional<MenuTrackingScript::Step> MenuTrackingScript::take() {
  std::lock_guard lock(trackingState().mutex);
  auto& script = trackingState().script;
  if (script.empty()) return std::nullopt;
  Step step = std::move(script.front());
  script.pop_front();
  return step;
}

Event MenuTrackingScript::clickEvent() {
  Event event;
  event.type = EventType::leftMouseUp;
  event.clickCount = 1;
  event.locationOnScreen = Event::mouseLocation();
  event.locationInWindow = event.locationOnScreen;
  event.timestamp = trackingUptime();
  return event;
}

}  // namespace platform

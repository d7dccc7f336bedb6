/*
 * Runs the tray icons: it creates and removes status items, shows their menus, and reports mouse,
 * drag and menu activity as events. TrayManager holds the items by id; an item gets its input from
 * the button's action, from a tracking area and from an interaction view laid over the button.
 * Each event is a record that is encoded at once and sent from a main-actor task, so handlers
 * don't wait for delivery. Trays with a guid also share an observer that keeps their saved place
 * when the status item goes. No lock is taken, so calls belong on the main actor.
 */
#include "TovelRuntimeCore/Methods/Tray/TrayManager.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <utility>

#include <boost/json/object.hpp>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Coding/Encoder.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/Events/Screen.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/AppHost/HostStoreMenu.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Backend/TovelStdioClient.hpp"
#include "TovelRuntimeCore/Methods/Menu/MenuTemplate.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/Windows/ScreenCoordinateSpace.hpp"

namespace tovel {

namespace {

// The autosave name, here the tray's guid, completes this user defaults key, under which AppKit
// keeps a status item's place.
constexpr std::string_view trayPositionKeyPrefix = "NSStatusItem Preferred Position ";
// The button sends this name and TrayItem registers its handler under it; the two must be the same
// string for clicks to arrive.
constexpr std::string_view trayClickAction = "handleClick:";

void trayManagerLog(std::string message) {
  pelmora::logger::log(pelmora::Log::Domains::app, pelmora::Log::Level::info, std::move(message),
                       {.submit = pelmora::Log::Submission(false)});
}

/// The dragged types of every interaction view, made once.
const std::vector<platform::PasteboardType>& trayDraggedTypes() {
  static const auto* types = new std::vector<platform::PasteboardType>{
      platform::legacyFilenamesPasteboardType, platform::pasteboardTypeFileURL,
      platform::pasteboardTypeString};
  return *types;
}

/// Starts a main-actor task that sends `method` with `data`.
void sendTrayEventData(std::string method, std::optional<std::string> data) {
  // The task owns both strings, so the caller's may go away at once. The client is looked up when
  // the task runs, not when the event happens.
  platform::Task<void>(
      [method = std::move(method), data = std::move(data)]() mutable -> platform::Async<void> {
        const auto client = TovelIPC::nodeStdio();
        co_await client->sendEventData(std::move(method), std::move(data));
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
}

/// The window of the status bar or of the application with `number`.
std::shared_ptr<platform::Window> trayWindowNumbered(std::int64_t number) {
  // Zero stands for "no window" and is never searched for.
  if (number == 0) return nullptr;
  if (const auto& bar = platform::StatusBar::system()->window(); bar && bar->windowNumber() == number) return bar;
  for (const auto& window : platform::Application::shared()->windows()) {
    if (window->windowNumber() == number) return window;
  }
  return nullptr;
}

/// The file paths a drop carries: the file-name list when the pasteboard
/// has one, else the file URLs.
std::vector<std::string> trayDroppedPaths(const platform::Pasteboard& pasteboard) {
  // One element that isn't a string discards the whole list, so ["/a", 7] falls through to the
  // file URLs. An empty array counts as a valid list and returns no paths without trying the URLs.
  if (const auto array =
          platform::cfCast<platform::CFArray>(pasteboard.propertyListForType(platform::legacyFilenamesPasteboardType))) {
    std::vector<std::string> paths;
    bool allStrings = true;
    for (std::size_t index = 0; index < array->count() && allStrings; ++index) {
      const auto text = platform::cfCast<platform::CFString>(array->at(index));
      if (text) {
        paths.push_back(text->string());
      } else {
        allStrings = false;
      }
    }
    if (allStrings) return paths;
  }
  std::vector<std::string> paths;
  for (const auto& url : pasteboard.readFileURLs()) paths.push_back(url.path());
  return paths;
}

// Seconds on a clock that stands still during system sleep and ignores changes of the wall clock.
// Only differences between two readings mean anything.
double trayUptime() {
  return std::chrono::duration<double>(platform::SuspendingClock::now().time_since_epoch()).count();
}

}  // namespace

// MARK: - Records

void TrayManager::TrayClickEventData::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encode(altKey, "altKey");
  container.encode(shiftKey, "shiftKey");
  container.encode(ctrlKey, "ctrlKey");
  container.encode(metaKey, "metaKey");
}

void TrayManager::TrayBoundsData::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encode(x, "x");
  container.encode(y, "y");
  container.encode(width, "width");
  container.encode(height, "height");
}

void TrayManager::TrayPointData::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encode(x, "x");
  container.encode(y, "y");
}

void TrayManager::TrayEventParams::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encode(trayId, "trayId");
  container.encode(eventName, "eventName");
  // The optional fields are left out when unset, so a receiver finds only the keys that belong to
  // the event at hand.
  container.encodeIfPresent(event, "event");
  container.encodeIfPresent(bounds, "bounds");
  container.encodeIfPresent(position, "position");
  container.encodeIfPresent(files, "files");
  container.encodeIfPresent(text, "text");
}

void TrayManager::TrayMenuClickParams::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encode(trayId, "trayId");
  container.encode(commandId, "commandId");
}

// MARK: - TrayStatusItemPositionObserver

TrayStatusItemPositionObserver::TrayStatusItemPositionObserver(std::shared_ptr<platform::UserDefaults> defaults,
                                                               std::string key)
    : defaults(std::move(defaults)), key(std::move(key)) {}

TrayStatusItemPositionObserver::~TrayStatusItemPositionObserver() {
  // Set only once addObserver has returned, so an observer that was never registered doesn't try
  // to remove itself.
  if (!registered) return;
  // An exception that left the destructor would end the process, so it is swallowed here.
  try {
    defaults->removeObserver(*this, key);
  } catch (const std::exception&) {
    // Already gone with its store.
  }
}

// Undoes the loss of a saved place. If the value goes from 420 to nothing, the change carries old
// 420 and no new value, and 420 is written back under the same key.
void TrayStatusItemPositionObserver::observeValue(const std::string& keyPath, platform::KeyValueObject&,
                                                  const platform::KeyValueChange& change, void*) {
  if (keyPath != key) return;
  // "No value" may arrive as an empty reference or as the CFNull object; both must count as
  // absent, or a null could be stored as a place.
  const auto isValue = [](const platform::CFTypeRef& value) {
    return value && value->typeID() != platform::kCFNull()->typeID();
  };
  // This also ends the cycle: the write below is itself a change of the key, but one with a real
  // new value.
  if (isValue(change.newValue)) return;  // a real place was stored
  // Removed with its status item: keep the place for the next tray.
  if (isValue(change.oldValue)) defaults->setObject(change.oldValue, key);
}

// MARK: - TrayManager

TrayManager::TrayManager() : clock(trayUptime) {}

TrayManager& TrayManager::shared() {
  static auto* manager = new TrayManager;  // kept for the life of the process
  return *manager;
}

// There is one observer for each guid, and the map keeps it after its tray is gone. It has to
// outlive the status item, since it does its work when that item is removed.
std::shared_ptr<TrayStatusItemPositionObserver> TrayManager::positionObserver(const std::string& guid) {
  if (const auto found = positionObservers.find(guid); found != positionObservers.end()) return found->second;
  auto observer = std::make_shared<TrayStatusItemPositionObserver>(platform::UserDefaults::standard(),
                                                                   std::string(trayPositionKeyPrefix) + guid);
  // Both options are needed: observeValue() tells a removal by the missing new value and restores
  // from the old one.
  observer->defaults->addObserver(observer, observer->key,
                                  platform::NSKeyValueObservingOptionNew | platform::NSKeyValueObservingOptionOld);
  observer->registered = true;
  positionObservers.emplace(guid, observer);
  return observer;
}

// Takes the source by value because the coroutine may suspend and must own what it reads.
platform::Async<std::optional<platform::Image>> TrayManager::trayImage(TrayImageSource source) {
  if (auto* text = std::get_if<std::string>(&source)) {
    // Text may name a file, so loading runs through performBlocking, away from the caller's actor.
    // Serialized images are decoded in place instead.
    auto loading = platform::performBlocking([text = std::move(*text)] { return loadTrayImage(text); });
    std::optional<platform::Image> image = co_await loading;
    co_return image;
  }
  // The qualifier is needed: inside this class the plain name finds this member, not the free
  // function.
  co_return tovel::trayImage(std::get<SerializedTrayNativeImage>(source));
}

void TrayManager::createTray(const std::string& id, const std::optional<platform::Image>& image,
                             const std::optional<std::string>& guid, const std::optional<std::string>& color) {
  // Creating a tray under an id in use replaces the old one, so an id stands for one status item
  // at a time.
  if (trayItems.contains(id)) destroyTray(id);
  std::shared_ptr<TrayStatusItemPositionObserver> observer;
  // The observer is in place before the autosave name is set, so it sees what happens to the key
  // from then on.
  if (guid) observer = positionObserver(*guid);
  const auto statusItem = platform::StatusBar::system()->statusItemWithLength(platform::StatusItem::variableLength);
  statusItem->setAutosaveName(guid);
  const auto& button = statusItem->button();
  if (image && button) button->setImage(styledTrayImage(*image, color));

  auto item = std::make_shared<TrayItem>(id, statusItem, observer);
  trayItems[id] = item;
  if (button) {
    button->setTarget(item);
    button->setAction(std::string(trayClickAction));
    using platform::EventMask;
    // Release of the right button is left out on purpose of the dispatch in handleClick(): a type
    // that it has no branch for would be reported as a plain "click".
    button->sendActionOn(EventMask::leftMouseDown | EventMask::leftMouseUp | EventMask::rightMouseDown |
                         EventMask::otherMouseDown | EventMask::otherMouseUp);
    // The view refers back to the item weakly while the item holds the view strongly, so the two
    // don't keep each other alive.
    auto view = std::make_shared<TrayInteractionView>(item, button->bounds());
    view->setAutoresizingMask(platform::AutoresizingMask::widthSizable | platform::AutoresizingMask::heightSizable);
    view->registerForDraggedTypes(trayDraggedTypes());
    button->addSubview(view);
    item->interactionView = view;
  }
  // Needs the interaction view in place, because it fits the view's frame as well as the tracking
  // area.
  item->refreshInteractionArea();
  trayManagerLog("Tray created: " + id);
}

void TrayManager::destroyTray(const std::string& trayId) {
  const std::string id = trayId;  // `trayId` may be the key erased below
  const auto found = trayItems.find(id);
  if (found == trayItems.end()) return;
  // Keeps the item alive for the teardown below once the map has let go of it.
  const std::shared_ptr<TrayItem> item = found->second;
  // Erased before any menu is cancelled, so a nested destroyTray() for the same id finds nothing
  // and returns.
  trayItems.erase(found);
  // Loops over a copy, so a menu that leaves the list as it closes doesn't upset the iteration.
  for (const auto& menu : std::vector(item->openContextMenus)) menu->cancelTracking();
  if (item->contextMenu) item->contextMenu->cancelTracking();
  // The menu a click shows is the status item's while it is open.
  if (const auto& shown = item->statusItem->menu()) shown->cancelTracking();
  const auto& button = item->statusItem->button();
  // The tracking area and the view come off the button before the status item goes, so neither
  // passes on further input for this tray.
  if (button && item->trackingArea) {
    button->removeTrackingArea(item->trackingArea);
    item->trackingArea.reset();
  }
  if (item->interactionView) {
    item->interactionView->removeFromSuperview();
    item->interactionView.reset();
  }
  // Removing the status item can clear its saved place; the guid's observer, still held by the
  // manager, writes it back.
  platform::StatusBar::system()->removeStatusItem(item->statusItem);
  trayManagerLog("Tray destroyed: " + id);
}

// Finds the highest upper edge of all screens, from which downward y values are counted. Screens
// at y 0 with height 900 and at y 900 with height 1080 give 1980. Without screens the result is 0.
double TrayManager::topReference() {
  const auto screens = platform::Screen::screens();
  if (screens.empty()) return 0;
  // Starts below every possible value, so screens that lie wholly under zero still give their true
  // top.
  double top = -std::numeric_limits<double>::infinity();
  for (const auto& screen : screens) top = std::max(top, screen->frame().origin.y + screen->frame().size.height);
  return top;
}

TrayManager::TrayPointData TrayManager::eventPosition(const platform::Event& event) {
  platform::CGPoint location = event.locationInWindow;
  // Without a matching window the location is used as it stands, as a point already in screen
  // coordinates.
  if (const auto window = trayWindowNumbered(event.windowNumber)) location = window->convertPointToScreen(location);
  const boost::json::object point = ScreenCoordinateSpace::topLeftPointDictionary(location.x, location.y, nullptr);
  TrayPointData data;
  // A coordinate is taken only when it is a signed 64-bit integer; otherwise the record keeps its
  // default.
  if (const auto* x = point.if_contains("x"); x && x->is_int64()) data.x = x->as_int64();
  if (const auto* y = point.if_contains("y"); y && y->is_int64()) data.y = y->as_int64();
  return data;
}

// MARK: - TrayItem

TrayManager::TrayItem::TrayItem(std::string id, std::shared_ptr<platform::StatusItem> statusItem,
                                std::shared_ptr<TrayStatusItemPositionObserver> positionObserver)
    : id(std::move(id)), statusItem(std::move(statusItem)), positionObserver(std::move(positionObserver)) {
  addAction(std::string(trayClickAction), [this](const std::any&) {
    // The action brings only its sender, so the click's details come from the application's
    // current event. Without one nothing is reported.
    if (const auto& event = platform::Application::shared()->currentEvent()) handleClick(*event);
  });
  addAction("menuItemClicked:", [this](const std::any& sender) {
    // any_cast matches the exact stored type, so any other kind of sender gives null and is
    // ignored, as is an empty pointer.
    const auto* item = std::any_cast<std::shared_ptr<platform::MenuItem>>(&sender);
    if (item == nullptr || !*item) return;
    // The menu item's tag is what goes out as the command id, so whoever builds the menu must
    // store it there.
    const std::optional<TrayMenuClickParams> clicked = TrayMenuClickParams{this->id, (*item)->tag()};
    sendTrayEventData(std::string(trayMenuClickMethod), TovelIPC::encodeParams(clicked));
  });
  addAction("shareMenuItemClicked:", [](const std::any& sender) {
    if (const auto* item = std::any_cast<std::shared_ptr<platform::MenuItem>>(&sender); item && *item) {
      performSharingService(**item);
    }
  });
}

TrayManager::TrayClickEventData TrayManager::TrayItem::modifiers(const platform::Event& event) const {
  using platform::ModifierFlags;
  return TrayClickEventData{contains(event.modifierFlags, ModifierFlags::option),
                            contains(event.modifierFlags, ModifierFlags::shift),
                            contains(event.modifierFlags, ModifierFlags::control),
                            contains(event.modifierFlags, ModifierFlags::command)};
}

TrayManager::TrayEventParams TrayManager::TrayItem::namedEvent(std::string eventName) const {
  TrayEventParams made;
  made.trayId = id;
  made.eventName = std::move(eventName);
  return made;
}

void TrayManager::TrayItem::sendEvent(TrayEventParams params) const {
  const std::optional<TrayEventParams> sent = std::move(params);
  sendTrayEventData(std::string(trayEventMethod), TovelIPC::encodeParams(sent));
}

// Takes presses and releases from both the button's action and the interaction view. A left press
// sends "mouse-down" and then a click event; a right press sends only "right-click"; a release
// sends only "mouse-up".
void TrayManager::TrayItem::handleClick(const platform::Event& event) {
  using platform::EventType;
  if (showingClickMenu_) return;  // the open menu takes the mouse
  // Keys, bounds and position are read now, because the event may leave only after a menu has
  // closed and should still describe the moment of the press.
  const TrayClickEventData keys = modifiers(event);
  const TrayBoundsData bounds = trayBounds();
  const TrayPointData position = eventPosition(event);
  const auto sendWithPosition = [&](std::string name) {
    TrayEventParams sent = namedEvent(std::move(name));
    sent.event = keys;
    sent.position = position;
    sendEvent(std::move(sent));
  };
  // Releases return before the click timing, so `lastClickTime` measures from press to press.
  if (event.type == EventType::leftMouseUp || event.type == EventType::otherMouseUp) {
    sendWithPosition("mouse-up");
    return;
  }
  if (event.type == EventType::leftMouseDown || event.type == EventType::otherMouseDown) sendWithPosition("mouse-down");

  const double now = TrayManager::shared().clock();
  // With an interval of 0.5 seconds, presses at 10.0 and 10.3 make a double click. The time is
  // stored after a double click too, so a third press at 10.6 is another one. Presses of every
  // button share this one time.
  const bool doubleClick = lastClickTime && now - *lastClickTime < platform::Event::doubleClickInterval();
  lastClickTime = now;

  std::string name = "click";
  std::shared_ptr<platform::Menu> menu;
  if (event.type == EventType::leftMouseDown) {
    // A double click opens no menu. When double clicks are ignored, the second press is a plain
    // click again and may open the menu.
    if (doubleClick && !ignoreDoubleClickEvents) {
      name = "double-click";
    } else if (contextMenu) {
      HostStoreMenu::suffixTrayMenu(contextMenu);
      menu = contextMenu;
    }
  } else if (event.type == EventType::otherMouseDown) {
    name = "middle-click";
  } else if (event.type == EventType::rightMouseDown) {
    name = "right-click";
    // Asked even when the tray has no context menu of its own. If no menu comes back, the event is
    // sent at once.
    menu = HostStoreMenu::trayMenu(contextMenu);
  }
  TrayEventParams sent = namedEvent(name);
  sent.event = keys;
  sent.bounds = bounds;
  // Only a plain click carries its position here; the other names go out with keys and bounds
  // alone.
  if (name == "click") sent.position = position;
  if (!menu) {
    sendEvent(std::move(sent));
    return;
  }
  // The event leaves once the menu closed.
  showingClickMenu_ = true;
  // The task holds the item strongly, so it survives a destroyTray() while its menu is open and
  // the event still goes out.
  platform::Task<void>(
      [self = shared(), menu, sent = std::move(sent)]() mutable -> platform::Async<void> {
        auto showing = self->showMenu(menu);
        co_await std::move(showing);
        // Lowered only after showMenu() has finished. Until then handleClick() drops whatever
        // reaches it, including a click that performClick() might pass back to the action.
        self->showingClickMenu_ = false;
        self->sendEvent(std::move(sent));
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
}

void TrayManager::TrayItem::mouseEntered(const platform::Event& event) {
  TrayEventParams sent = namedEvent("mouse-enter");
  sent.event = modifiers(event);
  sent.position = eventPosition(event);
  sendEvent(std::move(sent));
}

void TrayManager::TrayItem::mouseExited(const platform::Event& event) {
  TrayEventParams sent = namedEvent("mouse-leave");
  sent.event = modifiers(event);
  sent.position = eventPosition(event);
  sendEvent(std::move(sent));
}

void TrayManager::TrayItem::mouseMoved(const platform::Event& event) {
  TrayEventParams sent = namedEvent("mouse-move");
  sent.event = modifiers(event);
  sent.position = eventPosition(event);
  sendEvent(std::move(sent));
}

void TrayManager::TrayItem::menuWillOpen(platform::Menu&) {}

void TrayManager::TrayItem::menuDidClose(platform::Menu&) {
  // The menu is detached in a later task rather than inside the close callback. The weak pointer
  // keeps that pending task from prolonging the life of a destroyed tray.
  platform::Task<void>(
      [weak = std::weak_ptr<TrayItem>(shared())]() -> platform::Async<void> {
        if (const auto self = weak.lock()) self->statusItem->setMenu(nullptr);
        co_return;
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
}

TrayManager::TrayBoundsData TrayManager::TrayItem::trayBounds() const {
  const auto& button = statusItem->button();
  const auto window = button ? std::dynamic_pointer_cast<platform::Window>(button->window()) : nullptr;
  // Without a button or its window the record keeps its defaults instead of failing.
  if (!window) return {};
  const platform::CGRect r = window->convertRectToScreen(button->convertRectTo(button->bounds(), nullptr));
  // Screen coordinates grow upward while the reported y grows downward. With a top of 900, a
  // button at y 876 and 24 high gives 900 - 876 - 24 = 0, the very top.
  const double top = topReference();
  using ScreenCoordinateSpace::truncatedInteger;
  return TrayBoundsData{truncatedInteger(r.origin.x), truncatedInteger(top - r.origin.y - r.size.height),
                        truncatedInteger(r.size.width), truncatedInteger(r.size.height)};
}

boost::json::object TrayManager::TrayItem::boundsDictionary() const {
  const TrayBoundsData bounds = trayBounds();
  return boost::json::object{{"x", bounds.x}, {"y", bounds.y}, {"width", bounds.width}, {"height", bounds.height}};
}

// Can be called again whenever the button changes size; the old tracking area is removed first, so
// areas don't pile up and report an event twice.
void TrayManager::TrayItem::refreshInteractionArea() {
  const auto& button = statusItem->button();
  if (!button) return;
  if (interactionView) interactionView->setFrame(button->bounds());
  if (trackingArea) button->removeTrackingArea(trackingArea);
  using platform::TrackingAreaOptions;
  // The item itself is the owner, which is how mouseEntered(), mouseExited() and mouseMoved() get
  // called. activeAlways is needed because a tray is mostly used while another application is
  // active.
  trackingArea = std::make_shared<platform::TrackingArea>(
      button->bounds(),
      TrackingAreaOptions::mouseEnteredAndExited | TrackingAreaOptions::mouseMoved | TrackingAreaOptions::activeAlways |
          TrackingAreaOptions::inVisibleRect,
      shared());
  button->addTrackingArea(trackingArea);
}

platform::Async<void> TrayManager::TrayItem::showMenu(std::shared_ptr<platform::Menu> menu) {
  const auto self = shared();  // alive until the menu closed
  // The menu is attached only while it is shown. As in AppKit, a status item that has a menu opens
  // it on a click by itself, without sending the button's action.
  statusItem->setMenu(menu);
  // Held by value, not by reference, so the button stays alive across the suspension.
  const auto button = statusItem->button();
  if (button) {
    auto clicking = button->performClick();
    co_await std::move(clicking);
  }
  // Detached again so that the next click reaches handleClick().
  statusItem->setMenu(nullptr);
}

// MARK: - TrayInteractionView

TrayManager::TrayInteractionView::TrayInteractionView(const std::shared_ptr<TrayItem>& item, platform::CGRect frame)
    : View(frame), trayItem(item) {}

void TrayManager::TrayInteractionView::mouseDown(const platform::Event& event) {
  // Once the tray is destroyed the weak pointer is empty, and late input is dropped without a
  // word. The other handlers of this view do the same.
  if (const auto item = trayItem.lock()) item->handleClick(event);
}
void TrayManager::TrayInteractionView::mouseUp(const platform::Event& event) {
  if (const auto item = trayItem.lock()) item->handleClick(event);
}
void TrayManager::TrayInteractionView::rightMouseDown(const platform::Event& event) {
  if (const auto item = trayItem.lock()) item->handleClick(event);
}
void TrayManager::TrayInteractionView::otherMouseDown(const platform::Event& event) {
  if (const auto item = trayItem.lock()) item->handleClick(event);
}
void TrayManager::TrayInteractionView::otherMouseUp(const platform::Event& event) {
  if (const auto item = trayItem.lock()) item->handleClick(event);
}

platform::DragOperation TrayManager::TrayInteractionView::draggingEntered(const platform::DraggingInfo&) {
  if (const auto item = trayItem.lock()) item->sendEvent(item->namedEvent("drag-enter"));
  // Answering with copy is what accepts the drag; with no operation the drop wouldn't be delivered
  // to this view.
  return platform::DragOperation::copy;
}

void TrayManager::TrayInteractionView::draggingExited(const platform::DraggingInfo*) {
  if (const auto item = trayItem.lock()) item->sendEvent(item->namedEvent("drag-leave"));
}

bool TrayManager::TrayInteractionView::prepareForDragOperation(const platform::DraggingInfo&) { return true; }

bool TrayManager::TrayInteractionView::performDragOperation(const platform::DraggingInfo& info) {
  const auto item = trayItem.lock();
  const auto& pasteboard = info.draggingPasteboard();
  if (!item || !pasteboard) return true;
  std::vector<std::string> paths = trayDroppedPaths(*pasteboard);
  // Paths win over text: a pasteboard with both sends only "drop-files". With neither, nothing is
  // sent and the drop still counts as accepted.
  if (!paths.empty()) {
    TrayEventParams sent = item->namedEvent("drop-files");
    sent.files = std::move(paths);
    item->sendEvent(std::move(sent));
  } else if (const auto text = pasteboard->dataForType(platform::pasteboardTypeString)) {
    TrayEventParams sent = item->namedEvent("drop-text");
    // The bytes are taken unchanged and by length, so a zero byte inside doesn't cut the text
    // short.
    sent.text = std::string(text->bytes().begin(), text->bytes().end());
    item->sendEvent(std::move(sent));
  }
  return true;
}

void TrayManager::TrayInteractionView::draggingEnded(const platform::DraggingInfo& info) {
  const auto item = trayItem.lock();
  if (!item) return;
  // The drag location is in window coordinates and must be brought into the view's own before it
  // is compared with bounds().
  const platform::CGPoint point = convertPointFrom(info.draggingLocation(), nullptr);
  // Sent for every drag that ends, wherever that is; "drop" follows only when the pointer was over
  // the view.
  item->sendEvent(item->namedEvent("drag-end"));
  const platform::CGRect area = bounds();
  // The lower edges belong to the area and the upper ones don't: with a width of 24 from 0, x = 0
  // is inside and x = 24 is outside.
  const bool inside = point.x >= area.minX() && point.x < area.maxX() && point.y >= area.minY() && point.y < area.maxY();
  if (inside) item->sendEvent(item->namedEvent("drop"));
}

}  // namespace tovel

/*
 * Puts status items on the session bus as StatusNotifierItem objects for a desktop's tray host to
 * draw, and turns the host's calls into mouse events on the item's button. Changes mark an item
 * dirty, and one queued job updates the dirty ones: it opens the item's own connection, signals
 * what differs and registers with the watcher. A host's right click runs the button's handlers,
 * and a menu set meanwhile goes to the host or pops up at its point. Bus callbacks and queued jobs
 * may outlive their target, so they check a shared alive flag first.
 */
#include "Gtk/GtkStatusItems.hpp"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "Gtk/GtkDBusMenu.hpp"
#include "Gtk/GtkMenuTracking.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "Platform/Menus/Menu.hpp"

namespace platform::gtk {
namespace {

constexpr const char* trayWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* trayWatcherPath = "/StatusNotifierWatcher";
constexpr const char* itemInterfaceName = "org.kde.StatusNotifierItem";
// The same path serves every item; they don't collide because publish gives each item a connection
// of its own.
constexpr const char* itemPath = "/StatusNotifierItem";
constexpr const char* itemMenuPath = "/MenuBar";

// GDBus checks incoming calls against this description, so itemCall can unpack its arguments
// without testing their types. A property or method added here also needs its branch in
// itemProperty or itemCall.
constexpr const char* itemIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg type="i" name="x" direction="in"/>
      <arg type="i" name="y" direction="in"/>
    </method>
    <method name="Activate">
      <arg type="i" name="x" direction="in"/>
      <arg type="i" name="y" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg type="i" name="x" direction="in"/>
      <arg type="i" name="y" direction="in"/>
    </method>
    <method name="Scroll">
      <arg type="i" name="delta" direction="in"/>
      <arg type="s" name="orientation" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg type="s" name="status"/>
    </signal>
  </interface>
</node>)xml";

// Parsed on first use and kept for the life of the process. The result belongs to the node, so
// callers must not free it.
GDBusInterfaceInfo* itemInterfaceInfo() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(itemIntrospection, nullptr);
  return node->interfaces[0];
}

const Logger& trayLog() {
  static const Logger logger("tovel.platform.gtk", "tray");
  return logger;
}

/// What the host reads of an item.
struct Published {
  std::string title;
  std::string toolTip;
  std::int32_t width = 0;
  std::int32_t height = 0;
  /// ARGB32, each pixel's bytes in network order.
  std::vector<std::uint8_t> argb;
  friend bool operator==(const Published&, const Published&) = default;
};

// Takes a snapshot of the button's title, tool tip and image. An image that throws while being
// rendered is logged and leaves the item without pixels, but the title and tool tip are still
// published.
Published publishedOf(const StatusItem& item) {
  Published published;
  const auto& button = *item.button();
  published.title = button.title();
  published.toolTip = button.toolTip();
  if (button.image()) {
    try {
      if (const auto bitmap = button.image()->cgImage()) {
        published.width = static_cast<std::int32_t>(bitmap->width());
        published.height = static_cast<std::int32_t>(bitmap->height());
        const auto& rgba = bitmap->rgba();
        published.argb.resize(rgba.size());
        // Moves alpha from the end of each pixel to the front: the bytes 10, 20, 30, 255 become
        // 255, 10, 20, 30. The bound skips an incomplete last pixel.
        for (std::size_t at = 0; at + 3 < rgba.size(); at += 4) {
          published.argb[at] = rgba[at + 3];
          published.argb[at + 1] = rgba[at];
          published.argb[at + 2] = rgba[at + 1];
          published.argb[at + 3] = rgba[at + 2];
        }
      }
    } catch (const std::exception& error) {
      trayLog().log(OSLogType::error, std::string("A status item's image cannot be shown: ") + error.what());
      // Size and pixels are cleared together, so that no size is left standing without its pixels.
      published.width = published.height = 0;
      published.argb.clear();
    }
  }
  return published;
}

// Gives an array of one icon, or an empty array when there are no pixels. The bytes are copied
// into the variant, so it doesn't depend on `published` afterwards.
GVariant* pixmaps(const Published& published) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (!published.argb.empty()) {
    g_variant_builder_add(&builder, "(ii@ay)", published.width, published.height,
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, published.argb.data(), published.argb.size(),
                                                    1));
  }
  return g_variant_builder_end(&builder);
}

GVariant* noPixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// GLib's monotonic clock counts microseconds, so 2500000 gives 2.5. Setting the wall clock doesn't
// disturb the event times.
double uptimeSeconds() { return static_cast<double>(g_get_monotonic_time()) / 1e6; }

/// Hands `type` to what lies at the middle of `item`'s button, as the
/// pointer would, with the event as the application's current one.
void deliverToButton(StatusItem& item, EventType type, std::int64_t buttonNumber, CGFloat scrollX = 0,
                     CGFloat scrollY = 0) {
  // The copied pointer keeps the button alive while its handlers run.
  const auto button = item.button();
  if (!button) return;
  const CGRect frame = button->frame();
  // The hit test takes a point in the coordinates of the frame, while the event's location below
  // is converted from the bounds. A button with frame origin (10, 0), size 40 by 20 and bounds
  // starting at zero is hit at (30, 10) and converted from (20, 10).
  const CGPoint middle(frame.minX() + frame.width() / 2, frame.minY() + frame.height() / 2);
  std::shared_ptr<View> target = button->hitTest(middle);
  if (!target) target = button;
  Event event;
  event.type = type;
  event.buttonNumber = buttonNumber;
  event.clickCount = type == EventType::scrollWheel ? 0 : 1;
  event.modifierFlags = Event::currentModifierFlags();
  event.timestamp = uptimeSeconds();
  event.scrollingDeltaX = scrollX;
  event.scrollingDeltaY = scrollY;
  const CGRect bounds = button->bounds();
  event.locationInWindow =
      button->convertPointTo(CGPoint(bounds.minX() + bounds.width() / 2, bounds.minY() + bounds.height() / 2), nullptr);
  // A button outside a window leaves the window number and screen location at their defaults.
  if (const auto window = std::dynamic_pointer_cast<Window>(button->window())) {
    event.windowNumber = window->windowNumber();
    event.locationOnScreen = window->convertPointToScreen(event.locationInWindow);
  }
  Application::shared()->withCurrentEvent(event, [&] { target->dispatchEvent(event); });
}

}  // namespace

/// An item's place on the bus.
struct GtkStatusBarBackend::Shown {
  std::uint64_t number = 0;
  // Null while the item is off the bus; sync publishes the item again when it finds it so.
  GDBusConnection* connection = nullptr;
  // Zero when no object is registered, which hide tests before unregistering.
  guint registration = 0;
  std::unique_ptr<GtkDBusMenu> menu;
  std::string busName;
  // Chosen once, at the first sync that gets as far as the bus, and kept by hide, so a host sees
  // the same identifier when the item is shown again.
  std::string id;
  // The values last announced. Property reads are answered from here, and sync compares against
  // them to decide which signals to send.
  Published published;
  /// Whether the current watcher took the registration.
  bool registered = false;
  /// Whether a registration with the current watcher awaits its answer.
  bool registering = false;
  /// Counts the registrations asked for: a late answer to an older one is
  /// dropped.
  std::uint64_t registrations = 0;
  // Starts true so that a new item gets its first sync.
  bool dirty = true;
  /// What the host's click in progress asks of the menu the item shows for
  /// it: to be shown by the host, or to pop up at the host's point.
  MenuRequest request = MenuRequest::none;
  GdkPoint requestPoint{};
  /// Counts the requests: the end of an older one is dropped.
  std::uint64_t requests = 0;
  /// The menu a request marked for its next popup, while it is the item's.
  std::weak_ptr<Menu> marked;
  // Covers one stay on the bus: hide sets it to false and puts a new one in place, so an answer
  // asked for during an earlier stay can't touch this item.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

/// What the bus watch's callbacks need: the backend, while it lives.
struct GtkStatusBarBackend::Watch {
  std::weak_ptr<bool> alive;
  GtkStatusBarBackend* backend;
};

/// What an item's bus callbacks need: the backend and the item, while the
/// backend lives (the item is looked up, it may have gone).
struct GtkStatusBarBackend::Reach {
  std::weak_ptr<bool> alive;
  GtkStatusBarBackend* backend;
  // Only a key until a lookup in `items_` has found it; the pointer may be stale before that.
  StatusItem* item;
};

// GDBus reports the name's first state through one of the two handlers, so `hasTray_` is set
// without a separate query. The Watch is freed by the last function once the watch has ended.
GtkStatusBarBackend::GtkStatusBarBackend() {
  watch_ = g_bus_watch_name(
      G_BUS_TYPE_SESSION, trayWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) { trayPresence(data, true); },
      [](GDBusConnection*, const gchar*, gpointer data) { trayPresence(data, false); }, new Watch{alive_, this},
      [](gpointer data) { delete static_cast<Watch*>(data); });
}

// Runs when a watcher appears and when it goes. Items stay on the bus without a watcher and only
// lose their registration, so the next watcher can be told of them by the same bus name.
void GtkStatusBarBackend::trayPresence(gpointer data, bool present) {
  const auto* watch = static_cast<const Watch*>(data);
  auto alive = watch->alive.lock();
  if (!alive || !*alive) return;
  auto* backend = watch->backend;
  backend->hasTray_ = present;
  // A new watcher knows no item yet.
  for (auto& [item, shown] : backend->items_) {
    shown->registered = false;
    shown->registering = false;
    // Makes an answer still due from the previous watcher stale. If request 1 is pending, the
    // count becomes 2 here and the next request is number 3, so the answer to 1 is ignored.
    ++shown->registrations;
    shown->dirty = true;
  }
  backend->scheduleSync();
}

GtkStatusBarBackend::~GtkStatusBarBackend() {
  *alive_ = false;
  // Unwatching comes after the flag is cleared, so a presence callback still on its way returns
  // before it uses the backend.
  g_bus_unwatch_name(watch_);
  for (auto& [item, shown] : items_) hide(*shown);
}

// Creates the item's record on its first change and drops it on removal. The map is keyed by the
// item's address, so the removal has to arrive before the item is destroyed.
void GtkStatusBarBackend::statusItemDidChange(StatusItem& item, StatusItemChange change) {
  if (change == StatusItemChange::removed) {
    auto found = items_.find(&item);
    if (found == items_.end()) return;
    // The item must leave the bus before its record is erased: hide closes the connection, which
    // nothing else would do.
    hide(*found->second);
    items_.erase(found);
    return;
  }
  auto& shown = items_[&item];
  if (!shown) {
    shown = std::make_unique<Shown>();
    // The number becomes part of the bus name, which keeps several items of one process apart.
    shown->number = ++nextNumber_;
  }
  shown->dirty = true;
  // Handled at once rather than in the queued job, because a menu set during a host's click must
  // be matched with that click while its request is still open.
  if (change == StatusItemChange::menu) menuDidChange(item, *shown);
  // Changes come in bursts (an item is made, then given an image, a title
  // and a menu): the tray hears of them once, from a job of its own.
  scheduleSync();
}

// Queues at most one job at a time: setting an image, a title and a menu in a row calls this three
// times but syncs once.
void GtkStatusBarBackend::scheduleSync() {
  if (syncScheduled_) return;
  syncScheduled_ = true;
  DispatchQueue::main().async([this, alive = std::weak_ptr<bool>(alive_)] {
    auto living = alive.lock();
    if (!living || !*living) return;
    // Cleared before the loop, so that a change made during a sync can queue another job.
    syncScheduled_ = false;
    for (auto& [item, shown] : items_) {
      if (shown->dirty) sync(*item, *shown);
    }
  });
}

// Brings the item onto the session bus and returns whether that worked. The calls block until the
// bus answers. The item and menu objects are set up before the name is requested, so whoever sees
// the name can already call them. On failure the item is left off the bus.
bool GtkStatusBarBackend::publish(StatusItem& item, Shown& shown) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address != nullptr) {
    // A private connection instead of GLib's shared one: it lets each item use the same object
    // path, and closing it takes just this item off the bus.
    shown.connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  // Covers both a missing address and a failed connection, since the connection is only tried with
  // an address and `error` holds whichever went wrong.
  if (shown.connection == nullptr) {
    trayLog().log(OSLogType::error, std::string("A status item cannot reach the session bus: ") +
                                        (error != nullptr ? error->message : "no address"));
    if (error != nullptr) g_error_free(error);
    return false;
  }
  static const GDBusInterfaceVTable table{itemCall, itemProperty, nullptr, {}};
  // The Reach belongs to the registered object and is freed when that is unregistered.
  shown.registration = g_dbus_connection_register_object(
      shown.connection, itemPath, itemInterfaceInfo(), &table, new Reach{alive_, this, &item},
      [](gpointer data) { delete static_cast<Reach*>(data); }, nullptr);
  shown.menu = std::make_unique<GtkDBusMenu>(shown.connection, itemMenuPath);
  // Capturing `shown` by reference holds because the record lives on the heap, where changes to
  // the map don't move it, and it owns this menu.
  shown.menu->onRootAboutToShow = [this, &item, &shown] { return hostWillShowMenu(item, shown); };
  // Process 4242's third item gets the name "org.kde.StatusNotifierItem-4242-3".
  shown.busName = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(shown.number);
  GVariant* reply = g_dbus_connection_call_sync(
      shown.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", shown.busName.c_str(), 4U), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      &error);
  if (reply == nullptr || shown.registration == 0 || !shown.menu->isPublished()) {
    trayLog().log(OSLogType::error, std::string("A status item cannot be published on the session bus: ") +
                                        (error != nullptr ? error->message : "its objects were refused"));
    if (error != nullptr) g_error_free(error);
    if (reply != nullptr) g_variant_unref(reply);
    // Undoes whatever part succeeded; hide copes with a half-built record.
    hide(shown);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

// Asks the watcher to list the item, without waiting. The item must be on the bus already, since
// its bus name is what the watcher gets. `registering` keeps sync from asking twice before the
// answer comes.
void GtkStatusBarBackend::registerWithWatcher(Shown& shown) {
  struct Asked {
    std::weak_ptr<bool> alive;
    Shown* shown;
    std::uint64_t registration;
  };
  const std::uint64_t registration = ++shown.registrations;
  shown.registering = true;
  g_dbus_connection_call(
      shown.connection, trayWatcherName, trayWatcherPath, trayWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", shown.busName.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Owned here so that it is freed on every path, also when the item has gone.
        std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        const auto alive = asked->alive.lock();
        if (reply != nullptr) g_variant_unref(reply);
        // The flag has to be tested first: with it cleared, the record behind `shown` may be
        // freed. The number then rules out an answer meant for an earlier watcher.
        if (alive && *alive && asked->registration == asked->shown->registrations) {
          asked->shown->registered = reply != nullptr;
          // After a refusal both flags are false, so the item's next sync tries again.
          asked->shown->registering = false;
          if (reply == nullptr) {
            trayLog().log(OSLogType::error, std::string("The tray host refused a status item: ") +
                                                (error != nullptr ? error->message : ""));
          }
        }
        if (error != nullptr) g_error_free(error);
      },
      new Asked{shown.alive, &shown, registration});
}

// Brings the bus in line with the item: takes a hidden one off, publishes one that isn't there
// yet, then signals only what changed. It registers last, so that the host's first reads find the
// values in place.
void GtkStatusBarBackend::sync(StatusItem& item, Shown& shown) {
  shown.dirty = false;
  if (!item.isVisible()) {
    hide(shown);
    return;
  }
  // An item waits for the first watcher before it goes on the bus.
  if (shown.connection == nullptr && (!hasTray_ || !publish(item, shown))) return;
  if (shown.id.empty()) {
    const auto identifier = Bundle::main()->bundleIdentifier();
    shown.id = item.autosaveName() ? *item.autosaveName()
                                   : identifier.value_or("tovel") + "-" + std::to_string(shown.number);
  }
  Published published = publishedOf(item);
  const auto emit = [&](const char* signal, GVariant* parameters = nullptr) {
    g_dbus_connection_emit_signal(shown.connection, nullptr, itemPath, itemInterfaceName, signal, parameters, nullptr);
  };
  // The signals carry no values; the host reads the properties afterwards. Those reads are served
  // from the main loop, after this job has stored the new values below.
  if (published.title != shown.published.title) emit("NewTitle");
  if (published.argb != shown.published.argb || published.width != shown.published.width) emit("NewIcon");
  if (published.toolTip != shown.published.toolTip) emit("NewToolTip");
  shown.published = std::move(published);
  shown.menu->setMenu(item.menu());
  if (hasTray_ && !shown.registered && !shown.registering) registerWithWatcher(shown);
}

// Connects a menu set on the item with the host's click that is still open, if there is one. A
// menu set outside such a click only waits for the next sync.
void GtkStatusBarBackend::menuDidChange(StatusItem& item, Shown& shown) {
  const std::shared_ptr<Menu>& menu = item.menu();
  // A menu the item no longer has must lose its mark, or its next popup, perhaps elsewhere in the
  // program, would still be redirected.
  if (const auto marked = shown.marked.lock(); marked && marked != menu) forgetNextPopup(*marked);
  shown.marked.reset();
  if (!menu || shown.request == MenuRequest::none) return;
  // The menu the host's click asked for: it shows as the host wants it.
  shown.marked = menu;
  if (shown.request == MenuRequest::popupAt) {
    presentNextPopupAt(menu, shown.requestPoint);
    // The request is used up by the first menu, so a second one set during the same click is
    // treated as an ordinary change.
    shown.request = MenuRequest::none;
    return;
  }
  presentNextPopupElsewhere(menu);
  shown.request = MenuRequest::none;
  if (shown.menu) {
    // The menu is handed over before the waiting requests are answered, so that the host finds its
    // content when it reads on.
    shown.menu->setMenu(menu);
    shown.menu->answerShowRequests();
  }
}

// Plays a right click on the button and keeps a request open while it runs, so that menuDidChange
// can recognise a menu the click sets. An earlier request is closed first, as the record holds
// only one.
void GtkStatusBarBackend::rightClick(StatusItem& item, Shown& shown, MenuRequest request, GdkPoint at) {
  endRequest(shown);
  shown.request = request;
  shown.requestPoint = at;
  // Lets the job below tell its own request from a newer one: if click 2 arrives before the job of
  // click 1 has run, that job finds 2 and leaves the request alone.
  const std::uint64_t number = ++shown.requests;
  deliverToButton(item, EventType::rightMouseDown, 1);
  deliverToButton(item, EventType::rightMouseUp, 1);
  // What the click does comes from main-queue jobs queued ahead of this one:
  // a menu not set by then is none.
  DispatchQueue::main().async([this, alive = std::weak_ptr<bool>(alive_), itemKey = &item, number] {
    const auto living = alive.lock();
    if (!living || !*living) return;
    // The item may have been removed since, so its address is looked up and not followed.
    const auto found = items_.find(itemKey);
    if (found != items_.end() && found->second->requests == number) endRequest(*found->second);
  });
}

// Closes the open request, if any. A host waiting for a menu gets its answer even when the click
// set none; a popup request has nobody waiting.
void GtkStatusBarBackend::endRequest(Shown& shown) {
  const MenuRequest request = std::exchange(shown.request, MenuRequest::none);
  if (request == MenuRequest::hostShows && shown.menu) shown.menu->answerShowRequests();
}

// Called when the host is about to show the root menu. False means the present menu can be shown
// as it is; true means the answer follows through answerShowRequests, once the click has set a
// menu or ended without one.
bool GtkStatusBarBackend::hostWillShowMenu(StatusItem& item, Shown& shown) {
  // A menu the item has now is shown as it stands.
  if (item.menu()) return false;
  // Asked again while the first request's click runs: answered with it.
  if (shown.request == MenuRequest::hostShows) return true;
  rightClick(item, shown, MenuRequest::hostShows, GdkPoint{});
  return true;
}

// Takes the item off the bus and resets its record for a later publish, keeping its number and
// identifier. It also works on a record that was never published or only partly.
void GtkStatusBarBackend::hide(Shown& shown) {
  *shown.alive = false;
  shown.alive = std::make_shared<bool>(true);
  shown.registered = false;
  shown.registering = false;
  ++shown.registrations;
  shown.request = MenuRequest::none;
  // Makes the closing job of a click still in progress find a different number and do nothing.
  ++shown.requests;
  if (const auto marked = shown.marked.lock()) forgetNextPopup(*marked);
  shown.marked.reset();
  // The menu was built on this connection, so it goes before the connection is closed and
  // released.
  shown.menu.reset();
  if (shown.connection != nullptr) {
    if (shown.registration != 0) g_dbus_connection_unregister_object(shown.connection, shown.registration);
    // The name goes with the connection: hosts take that as the item's end.
    g_dbus_connection_close_sync(shown.connection, nullptr, nullptr);
    g_object_unref(shown.connection);
  }
  shown.connection = nullptr;
  shown.registration = 0;
  shown.busName.clear();
  // Emptied so that the next stay on the bus compares against nothing and announces each value
  // that isn't empty.
  shown.published = Published{};
}

// Serves the host's method calls by playing the matching mouse button or wheel on the item's
// button. A call that arrives after the item has gone gets a D-Bus error.
void GtkStatusBarBackend::itemCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  const auto* reach = static_cast<const Reach*>(data);
  const auto alive = reach->alive.lock();
  if (!alive || !*alive || !reach->backend->items_.contains(reach->item)) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownObject",
                                               "The status item is gone");
    return;
  }
  StatusItem& item = *reach->item;
  Shown& shown = *reach->backend->items_.at(reach->item);
  const std::string_view which = method;
  // Answered before the click is played, so the host doesn't wait for handlers that may run long,
  // such as one that opens a menu.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (which == "Activate") {
    deliverToButton(item, EventType::leftMouseDown, 0);
    deliverToButton(item, EventType::leftMouseUp, 0);
  } else if (which == "SecondaryActivate") {
    deliverToButton(item, EventType::otherMouseDown, 2);
    deliverToButton(item, EventType::otherMouseUp, 2);
  } else if (which == "ContextMenu") {
    // The host shows nothing of its own: a popup of ours opens at its point.
    std::int32_t x = 0;
    std::int32_t y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    GdkWindow* root = gdk_get_default_root_window();
    // The host's point is taken as device pixels and divided down to GDK's units: at scale 2,
    // (300, 40) becomes (150, 20). Without a root window the scale is 1.
    const int scale = root != nullptr ? std::max(gdk_window_get_scale_factor(root), 1) : 1;
    reach->backend->rightClick(item, shown, MenuRequest::popupAt, GdkPoint{x / scale, y / scale});
  } else if (which == "Scroll") {
    std::int32_t delta = 0;
    // Points into `parameters` and must not be freed.
    const gchar* orientation = nullptr;
    g_variant_get(parameters, "(i&s)", &delta, &orientation);
    // Case doesn't matter, and an orientation other than "horizontal" scrolls vertically. A delta
    // of -3 with "Horizontal" gives -3 across and 0 down.
    const bool horizontal = g_ascii_strcasecmp(orientation, "horizontal") == 0;
    deliverToButton(item, EventType::scrollWheel, 0, horizontal ? delta : 0, horizontal ? 0 : delta);
  }
}

// Answers from the values stored by the last sync and not from the item itself, so what a host
// reads agrees with the signals it was sent.
GVariant* GtkStatusBarBackend::itemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                            const gchar* name, GError** error, gpointer data) {
  const auto* reach = static_cast<const Reach*>(data);
  const auto alive = reach->alive.lock();
  if (!alive || !*alive || !reach->backend->items_.contains(reach->item)) {
    g_set_error_literal(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "The status item is gone");
    return nullptr;
  }
  const Shown& shown = *reach->backend->items_.at(reach->item);
  const std::string_view which = name;
  if (which == "Category") return g_variant_new_string("ApplicationStatus");
  if (which == "Id") return g_variant_new_string(shown.id.c_str());
  if (which == "Title") return g_variant_new_string(shown.published.title.c_str());
  if (which == "Status") return g_variant_new_string("Active");
  if (which == "WindowId") return g_variant_new_int32(0);
  if (which == "IconPixmap") return pixmaps(shown.published);
  if (which == "OverlayIconPixmap" || which == "AttentionIconPixmap") return noPixmaps();
  if (which == "ToolTip") {
    // The tool tip's fields are icon name, icon pixels, title and text; the item's tool tip goes
    // out as the title.
    return g_variant_new("(s@a(iiay)ss)", "", noPixmaps(), shown.published.toolTip.c_str(), "");
  }
  // False asks the host to send Activate for a plain click instead of opening the menu itself.
  if (which == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (which == "Menu") return g_variant_new_object_path(itemMenuPath);
  return g_variant_new_string("");  // the icon names and theme path: none
}

// True only once the watcher has accepted the item; being on the bus isn't enough. The cast is
// needed because the map's keys are non-const, and the lookup changes nothing.
bool GtkStatusBarBackend::isShown(const StatusItem& item) const {
  auto found = items_.find(const_cast<StatusItem*>(&item));
  return found != items_.end() && found->second->registered;
}

// Has a value as soon as the item is published, even before the watcher has accepted it.
std::optional<std::string> GtkStatusBarBackend::busName(const StatusItem& item) const {
  auto found = items_.find(const_cast<StatusItem*>(&item));
  if (found == items_.end() || found->second->connection == nullptr) return std::nullopt;
  return found->second->busName;
}

// Constructing the backend starts the bus watch, whose callbacks arrive through the main loop, so
// no item reaches the tray until that runs.
void installGtkStatusItems() {
  StatusBarBackend::install(std::make_shared<GtkStatusBarBackend>());
}

}  // namespace platform::gtk

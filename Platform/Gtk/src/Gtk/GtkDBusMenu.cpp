/*
 * Exports a menu model as a D-Bus object that a tray host can draw and drive. `refresh` walks the
 * model into a tree of nodes, compares it with the tree published before and signals the
 * difference; layout and property calls are then served from that stored tree, not from the live
 * model. Events from the host go the other way, into the popup session that tracks the menu or
 * into the menu itself. Requests that name the root may be held, and the destructor answers those
 * still waiting. A shared flag tells late callbacks and queued jobs that the object is gone.
 */
#include "Gtk/GtkDBusMenu.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "Gtk/GtkMenuTracking.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Menus/MenuTracking.hpp"

namespace platform::gtk {
namespace {

constexpr const char* menuInterfaceName = "com.canonical.dbusmenu";

constexpr const char* menuIntrospection = R"xml(
<node>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
  </interface>
</node>)xml";

// The description is parsed on the first call and the node is kept for the rest of the process,
// since it owns the interface returned. Index 0 is right as long as the XML declares a single
// interface.
GDBusInterfaceInfo* menuInterfaceInfo() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(menuIntrospection, nullptr);
  return node->interfaces[0];
}

/// A label as the host reads it: "_" marks a mnemonic, "__" is one "_".
std::string menuLabel(std::string_view title) {
  std::string label;
  label.reserve(title.size());
  // Going byte by byte suits UTF-8 text, because "_" is ASCII and never occurs inside a longer
  // sequence. "save_as" becomes "save__as".
  for (const char c : title) {
    if (c == '_') label.push_back('_');
    label.push_back(c);
  }
  return label;
}

/// The published properties of `item`, as texts (see `propertyValue`).
std::map<std::string, std::string> itemProperties(const MenuItem& item) {
  std::map<std::string, std::string> shown;
  // Only departures from the defaults are written, so a visible, enabled, unchecked item without a
  // submenu yields just its label. When a value returns to its default its name vanishes from the
  // map, which `refresh` reports as a removed property.
  if (item.isHidden()) shown["visible"] = "false";
  // A separator stops here, so label, enabled and toggle entries never stand beside its type; only
  // "visible" can.
  if (item.isSeparatorItem()) {
    shown["type"] = "separator";
    return shown;
  }
  shown["label"] = menuLabel(item.title());
  if (!item.isEnabled() || item.isSectionHeader()) shown["enabled"] = "false";
  if (item.state() != ControlStateValue::off) {
    shown["toggle-type"] = "checkmark";
    shown["toggle-state"] = item.state() == ControlStateValue::on ? "1" : "-1";
  }
  if (item.submenu()) shown["children-display"] = "submenu";
  return shown;
}

// Turns a stored text back into the type the protocol gives that property: boolean, int32 or
// string. The variant returned is floating, and the container it is put into takes it over.
GVariant* propertyValue(const std::string& name, const std::string& text) {
  if (name == "enabled" || name == "visible") return g_variant_new_boolean(text == "true");
  if (name == "toggle-state") return g_variant_new_int32(text == "1" ? 1 : (text == "0" ? 0 : -1));
  return g_variant_new_string(text.c_str());
}

// The "&s" format lends pointers into `strings`. Copying them into strings of our own lets the
// callers unref the array right afterwards.
std::vector<std::string> stringArray(GVariant* strings) {
  std::vector<std::string> names;
  GVariantIter iter;
  g_variant_iter_init(&iter, strings);
  const gchar* name = nullptr;
  while (g_variant_iter_next(&iter, "&s", &name)) names.emplace_back(name);
  return names;
}

// An empty list asks for every property, not for none.
bool wanted(const std::vector<std::string>& names, const std::string& name) {
  return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// The registration id stays 0 when registering fails, and `refresh` then keeps its tree up to date
// without sending signals. The callbacks get a `Reach` on the heap instead of a bare `this`; GLib
// deletes it through the function given here once the registration is over.
GtkDBusMenu::GtkDBusMenu(GDBusConnection* connection, std::string path)
    : connection_(G_DBUS_CONNECTION(g_object_ref(connection))), path_(std::move(path)) {
  static const GDBusInterfaceVTable table{call, property, nullptr, {}};
  registration_ = g_dbus_connection_register_object(
      connection_, path_.c_str(), menuInterfaceInfo(), &table, new Reach{alive_, this},
      [](gpointer data) { delete static_cast<Reach*>(data); }, nullptr);
  // The root has to exist before a menu is set: a host may ask for the layout of id 0 at once, and
  // `call` refuses a parent that has no node.
  nodes_[0] = Node{};
}

// The flag is cleared first, so that a bus call or queued job that still arrives finds it false
// and leaves the object alone. Requests still held are answered with "no change", as the host
// would otherwise wait until its call times out.
GtkDBusMenu::~GtkDBusMenu() {
  *alive_ = false;
  for (const auto& request : std::exchange(showRequests_, {})) answer(request, false);
  if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
  g_object_unref(connection_);
}

// Both paths end in a refresh, so setting the same menu again publishes what changed in it.
void GtkDBusMenu::setMenu(std::shared_ptr<Menu> menu) {
  if (menu == menu_) {
    refresh();
    return;
  }
  menu_ = std::move(menu);
  refresh();
}

// Finds the id by the item's identity in a linear search. Entries of destroyed items are dropped
// first, but their numbers are not handed out again: after items 1, 2 and 3 were seen and 2 was
// destroyed, the next new item gets 4.
std::int32_t GtkDBusMenu::idFor(const std::shared_ptr<MenuItem>& item) {
  std::erase_if(ids_, [](const auto& known) { return known.first.expired(); });
  for (const auto& [known, id] : ids_) {
    if (known.lock() == item) return id;
  }
  const std::int32_t id = nextId_++;
  ids_.emplace_back(item, id);
  return id;
}

// Visits submenus depth first and enters all nodes into one flat map, where the nesting survives
// only in the `children` ids. A null menu gives no children, which leaves an exporter without a
// menu with a bare root.
std::vector<std::int32_t> GtkDBusMenu::collect(const std::shared_ptr<Menu>& menu, std::map<std::int32_t, Node>& nodes) {
  std::vector<std::int32_t> children;
  if (!menu) return children;
  // Runs before the items are read, so that whatever it changes in them is already part of this
  // tree.
  menu->update();
  const auto items = menu->items();
  for (std::size_t index = 0; index < items.size(); ++index) {
    const auto& item = items[index];
    Node node;
    node.id = idFor(item);
    node.item = item;
    node.holder = menu;
    node.index = index;
    node.shown = itemProperties(*item);
    if (item->submenu()) node.children = collect(item->submenu(), nodes);
    children.push_back(node.id);
    // Copied out so that the key does not depend on the node being moved.
    const std::int32_t id = node.id;
    nodes[id] = std::move(node);
  }
  return children;
}

// Compares a fresh tree with `nodes_`. A new id or changed children make a layout change;
// differing properties alone make a property change. When both occur only `LayoutUpdated` is sent,
// as the host then reads the properties with the layout. Example: at revision 1 with only the
// root, setting a menu of two plain items gives 3 nodes against 1, so revision 2 is announced and
// the result is true.
bool GtkDBusMenu::refresh() {
  std::map<std::int32_t, Node> nodes;
  Node root;
  root.shown["children-display"] = "submenu";
  root.children = collect(menu_, nodes);
  nodes[0] = std::move(root);

  // The loop below visits only the new nodes. Ids that vanished show in this count and in the
  // children of the node that held them.
  bool layoutChanged = nodes.size() != nodes_.size();
  GVariantBuilder updated;
  g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
  GVariantBuilder removed;
  g_variant_builder_init(&removed, G_VARIANT_TYPE("a(ias)"));
  bool propertiesChanged = false;
  for (const auto& [id, node] : nodes) {
    const auto before = nodes_.find(id);
    // The ids are compared in order, so a mere move counts too: {1, 2, 3} differs from {1, 3, 2}.
    if (before == nodes_.end() || before->second.children != node.children) {
      layoutChanged = true;
      continue;
    }
    if (before->second.shown == node.shown) continue;
    propertiesChanged = true;
    GVariantBuilder values;
    g_variant_builder_init(&values, G_VARIANT_TYPE("a{sv}"));
    GVariantBuilder gone;
    g_variant_builder_init(&gone, G_VARIANT_TYPE("as"));
    bool anyGone = false;
    // Names with a new or different text go into `values`, names that disappeared into `gone`. An
    // item that is enabled again has lost its "enabled" entry, so it is reported through `gone`
    // with an empty `values`.
    for (const auto& [name, text] : node.shown) {
      const auto old = before->second.shown.find(name);
      if (old == before->second.shown.end() || old->second != text) {
        g_variant_builder_add(&values, "{sv}", name.c_str(), propertyValue(name, text));
      }
    }
    for (const auto& [name, text] : before->second.shown) {
      if (!node.shown.contains(name)) {
        g_variant_builder_add(&gone, "s", name.c_str());
        anyGone = true;
      }
    }
    g_variant_builder_add(&updated, "(i@a{sv})", id, g_variant_builder_end(&values));
    if (anyGone) {
      g_variant_builder_add(&removed, "(i@as)", id, g_variant_builder_end(&gone));
    } else {
      // Ending a builder hands its content over; one that is not ended has to be cleared, or its
      // memory leaks.
      g_variant_builder_clear(&gone);
    }
  }
  // The new tree is in place before a signal is sent, so a host that reacts by reading gets the
  // state the signal speaks of.
  nodes_ = std::move(nodes);
  if (propertiesChanged && !layoutChanged && registration_ != 0) {
    g_dbus_connection_emit_signal(connection_, nullptr, path_.c_str(), menuInterfaceName, "ItemsPropertiesUpdated",
                                  g_variant_new("(@a(ia{sv})@a(ias))", g_variant_builder_end(&updated),
                                                g_variant_builder_end(&removed)),
                                  nullptr);
  } else {
    g_variant_builder_clear(&updated);
    g_variant_builder_clear(&removed);
  }
  // Raised before `LayoutUpdated`, which carries the new number. A property change raises it too,
  // and `answerShowRequests` compares revisions, so held requests count such a change as well.
  if (layoutChanged || propertiesChanged) ++revision_;
  if (layoutChanged && registration_ != 0) {
    g_dbus_connection_emit_signal(connection_, nullptr, path_.c_str(), menuInterfaceName, "LayoutUpdated",
                                  g_variant_new("(ui)", revision_, 0), nullptr);
  }
  return layoutChanged;
}

// An unknown id yields an empty dictionary, not an error.
GVariant* GtkDBusMenu::properties(std::int32_t id, const std::vector<std::string>& names) const {
  GVariantBuilder values;
  g_variant_builder_init(&values, G_VARIANT_TYPE("a{sv}"));
  if (const auto found = nodes_.find(id); found != nodes_.end()) {
    for (const auto& [name, text] : found->second.shown) {
      if (wanted(names, name)) g_variant_builder_add(&values, "{sv}", name.c_str(), propertyValue(name, text));
    }
  }
  return g_variant_builder_end(&values);
}

// A negative depth descends without limit, 0 leaves the children out and a positive one is counted
// down. With depth 1 the root comes with its items, but these come with empty child lists even
// where they have submenus.
GVariant* GtkDBusMenu::layout(std::int32_t id, std::int32_t depth, const std::vector<std::string>& names) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  const auto found = nodes_.find(id);
  if (depth != 0 && found != nodes_.end()) {
    for (const std::int32_t child : found->second.children) {
      g_variant_builder_add(&children, "v", layout(child, depth < 0 ? depth : depth - 1, names));
    }
  }
  return g_variant_new("(i@a{sv}@av)", id, properties(id, names), g_variant_builder_end(&children));
}

// A host may click from a layout that is out of date, so unknown ids and items or menus destroyed
// since are ignored. The root is no item and cannot be clicked.
void GtkDBusMenu::clicked(std::int32_t id) {
  const auto found = nodes_.find(id);
  if (found == nodes_.end() || id == 0) return;
  const auto item = found->second.item.lock();
  const auto holder = found->second.holder.lock();
  if (!item || !holder) return;
  // Chosen from the popup that shows the menu now, as a click there would.
  if (menu_) {
    if (const auto session = MenuTrackingSession::tracking(*menu_)) {
      session->choose(item, MenuTrackingScript::clickEvent());
      return;
    }
  }
  // The menu may change or go before the job runs. It therefore holds weak references and works
  // out the index only then; an item that has left the menu performs nothing.
  DispatchQueue::main().async([weakHolder = std::weak_ptr<Menu>(holder), weakItem = std::weak_ptr<MenuItem>(item)] {
    const auto menu = weakHolder.lock();
    const auto chosen = weakItem.lock();
    if (!menu || !chosen) return;
    const auto& items = menu->items();
    const auto at = std::find(items.begin(), items.end(), chosen);
    if (at != items.end()) menu->performActionForItemAtIndex(static_cast<std::size_t>(at - items.begin()));
  });
}

void GtkDBusMenu::answerShowRequests() {
  refresh();
  // The list is emptied before answering, because an invocation may be answered only once. A
  // request that came at revision 5 is told of a change if the revision is 6 by now, whether this
  // refresh or an earlier one raised it.
  for (const auto& request : std::exchange(showRequests_, {})) answer(request, request.revision != revision_);
}

// Replying gives the invocation back to GLib, so `request` cannot be answered again. In a group,
// ids without a node go to the errors, and the others need an update only if `changed`. For ids
// {0, 4, 9} with no node 9 and a change, the updates are {0, 4} and the errors {9}.
void GtkDBusMenu::answer(const ShowRequest& request, bool changed) const {
  if (!request.group) {
    g_dbus_method_invocation_return_value(request.invocation, g_variant_new("(b)", changed));
    return;
  }
  GVariantBuilder updates;
  g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
  GVariantBuilder errors;
  g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
  for (const std::int32_t id : *request.group) {
    if (!nodes_.contains(id)) {
      g_variant_builder_add(&errors, "i", id);
    } else if (changed) {
      g_variant_builder_add(&updates, "i", id);
    }
  }
  g_dbus_method_invocation_return_value(
      request.invocation, g_variant_new("(@ai@ai)", g_variant_builder_end(&updates), g_variant_builder_end(&errors)));
}

void GtkDBusMenu::rootAboutToShow(ShowRequest request) {
  // Noted before the request is moved into the list, where it is later found again by this
  // pointer.
  GDBusMethodInvocation* const invocation = request.invocation;
  // Held first: the owner may answer it at once.
  showRequests_.push_back(std::move(request));
  // A host shows one menu of the item at a time: asked for the root again,
  // it no longer shows the popup its last showing tracks (a host that never
  // sends "closed" would keep it for good). The popup ends, and the request
  // is taken once the main-queue jobs that ending queued ran, as a request
  // on a menu that tracks nothing.
  if (menu_ && isPopupShownElsewhere(*menu_)) {
    if (const auto session = MenuTrackingSession::tracking(*menu_)) {
      session->dismiss();
      // The exporter may be destroyed before the queue reaches this job, so `this` is used only
      // after the flag was checked.
      DispatchQueue::main().async([alive = std::weak_ptr<bool>(alive_), this, invocation] {
        const auto living = alive.lock();
        if (living && *living) takeRootRequest(invocation);
      });
      return;
    }
  }
  takeRootRequest(invocation);
}

void GtkDBusMenu::takeRootRequest(GDBusMethodInvocation* invocation) {
  // This copy of the flag outlives the object. The owner's callback may destroy the exporter, and
  // members may be touched after it only while the flag is true.
  const auto alive = alive_;
  if (onRootAboutToShow && onRootAboutToShow()) return;
  if (!*alive) return;  // answered as the menu went
  // Looked up afresh, since the callback may have called `answerShowRequests` and emptied the
  // list.
  const auto held = std::find_if(showRequests_.begin(), showRequests_.end(),
                                 [invocation](const ShowRequest& request) { return request.invocation == invocation; });
  if (held == showRequests_.end()) return;  // answered already
  const ShowRequest request = std::move(*held);
  showRequests_.erase(held);
  answer(request, refresh());
}

void GtkDBusMenu::rootEvent(bool opened) {
  if (!menu_) return;
  if (const auto session = MenuTrackingSession::tracking(*menu_)) {
    // The host closed the menu it showed for the popup: the popup ends.
    if (!opened && isPopupShownElsewhere(*menu_)) session->dismiss();
    return;
  }
  if (opened) {
    menu_->notifyWillOpen();
  } else {
    menu_->notifyDidClose();
  }
}

// GLib calls this for the methods of the interface, with the `Reach` given at registration. Each
// branch replies exactly once, except that requests naming the root are passed on and may be
// answered later.
void GtkDBusMenu::call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  const auto* reach = static_cast<const Reach*>(data);
  const auto alive = reach->alive.lock();
  if (!alive || !*alive) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownObject",
                                               "The menu is gone");
    return;
  }
  GtkDBusMenu& self = *reach->menu;
  const std::string_view which = method;
  if (which == "GetLayout") {
    std::int32_t parent = 0;
    std::int32_t depth = -1;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
    const std::vector<std::string> wantedNames = stringArray(names);
    // "@as" hands over a reference of our own, unlike the borrowed "&s", so it is released once
    // the names are copied.
    g_variant_unref(names);
    if (!self.nodes_.contains(parent)) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                 "No such menu item");
      return;
    }
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(u@(ia{sv}av))", self.revision_,
                                                        self.layout(parent, depth, wantedNames)));
  } else if (which == "GetGroupProperties") {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids, &names);
    const std::vector<std::string> wantedNames = stringArray(names);
    GVariantBuilder found;
    g_variant_builder_init(&found, G_VARIANT_TYPE("a(ia{sv})"));
    GVariantIter iter;
    g_variant_iter_init(&iter, ids);
    std::int32_t id = 0;
    // Ids without a node are left out, so the reply may have fewer entries than were asked for.
    while (g_variant_iter_next(&iter, "i", &id)) {
      if (self.nodes_.contains(id)) g_variant_builder_add(&found, "(i@a{sv})", id, self.properties(id, wantedNames));
    }
    g_variant_unref(ids);
    g_variant_unref(names);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&found)));
  } else if (which == "GetProperty") {
    std::int32_t id = 0;
    const gchar* name = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &name);
    const auto node = self.nodes_.find(id);
    const auto* shown = node != self.nodes_.end() ? &node->second.shown : nullptr;
    const auto value = shown != nullptr ? shown->find(name) : std::map<std::string, std::string>::const_iterator{};
    if (shown == nullptr || value == shown->end()) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                 "No such property");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", propertyValue(value->first, value->second)));
  } else if (which == "Event" || which == "EventGroup") {
    std::vector<std::pair<std::int32_t, std::string>> events;
    if (which == "Event") {
      std::int32_t id = 0;
      const gchar* eventId = nullptr;
      g_variant_get(parameters, "(i&svu)", &id, &eventId, nullptr, nullptr);
      events.emplace_back(id, eventId);
    } else {
      GVariant* group = nullptr;
      g_variant_get(parameters, "(@a(isvu))", &group);
      GVariantIter iter;
      g_variant_iter_init(&iter, group);
      std::int32_t id = 0;
      const gchar* eventId = nullptr;
      while (g_variant_iter_next(&iter, "(i&svu)", &id, &eventId, nullptr, nullptr)) events.emplace_back(id, eventId);
      g_variant_unref(group);
    }
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    // The ids are checked against the tree as it stands before the events are acted on, which
    // could change it.
    for (const auto& [id, eventId] : events) {
      if (!self.nodes_.contains(id)) g_variant_builder_add(&errors, "i", id);
    }
    if (which == "Event") {
      g_variant_builder_clear(&errors);
      // The reply is sent before the events are acted on, so the host does not wait for the code
      // of the menu or popup that they run.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    }
    for (const auto& [id, eventId] : events) {
      if (!reach->alive.lock()) return;
      if (eventId == "clicked") {
        self.clicked(id);
      } else if (id == 0 && (eventId == "opened" || eventId == "closed")) {
        self.rootEvent(eventId == "opened");
      }
    }
  } else if (which == "AboutToShow") {
    std::int32_t id = 0;
    g_variant_get(parameters, "(i)", &id);
    if (id == 0) {
      self.rootAboutToShow(ShowRequest{invocation, self.revision_, std::nullopt});
      return;
    }
    // The whole tree is refreshed, and a layout change anywhere in it counts, not just one below
    // `id`.
    self.answer(ShowRequest{invocation, self.revision_, std::nullopt}, self.refresh());
  } else if (which == "AboutToShowGroup") {
    GVariant* ids = nullptr;
    g_variant_get(parameters, "(@ai)", &ids);
    std::vector<std::int32_t> group;
    GVariantIter iter;
    g_variant_iter_init(&iter, ids);
    std::int32_t id = 0;
    while (g_variant_iter_next(&iter, "i", &id)) group.push_back(id);
    g_variant_unref(ids);
    const bool root = std::find(group.begin(), group.end(), 0) != group.end();
    ShowRequest request{invocation, self.revision_, std::move(group)};
    if (root) {
      self.rootAboutToShow(std::move(request));
      return;
    }
    // The refresh comes first, because `answer` sorts the ids by the tree that is current then.
    const bool changed = self.refresh();
    self.answer(request, changed);
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

GVariant* GtkDBusMenu::property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                GError**, gpointer) {
  // These values do not depend on the menu, so the user data is not consulted.
  const std::string_view which = name;
  if (which == "Version") return g_variant_new_uint32(3);
  if (which == "TextDirection") return g_variant_new_string("ltr");
  if (which == "Status") return g_variant_new_string("normal");
  if (which == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

}  // namespace platform::gtk

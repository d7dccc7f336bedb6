#pragma once
// A tray host on the private session bus, as a desktop panel would be: it
// owns "org.kde.StatusNotifierWatcher" on a connection of its own, records
// the items that register, reads their properties, walks their menus
// (`com.canonical.dbusmenu`) and calls them as a user's clicks on the tray
// would. It hears the items' and menus' signals.
//
// Everything answers while GLib's default context turns (the items of the
// process under test answer from that context too), each wait bounded by
// `turnUntil`'s generous limit. Main thread only.

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TovelTesting/GtkTesting.hpp"

namespace platform::testing {

class FakeStatusNotifierHost {
 public:
  /// An item as it registered: who sent the registration and what it gave.
  struct Registered {
    std::string sender;
    std::string service;
    /// The bus name and object path to reach the item at.
    std::string busName() const { return service.starts_with("/") ? sender : service; }
    std::string path() const { return service.starts_with("/") ? service : "/StatusNotifierItem"; }
  };

  /// One entry of an item's menu, as the host reads it.
  struct MenuEntry {
    std::int32_t id = 0;
    std::map<std::string, std::string> properties;  // booleans "true"/"false", numbers as text
    std::vector<MenuEntry> children;
    std::string property(const std::string& name) const {
      const auto found = properties.find(name);
      return found == properties.end() ? std::string() : found->second;
    }
    /// The first entry below this one labelled `label`; null for none.
    const MenuEntry* find(const std::string& label) const {
      for (const auto& child : children) {
        if (child.property("label") == label) return &child;
        if (const auto* below = child.find(label)) return below;
      }
      return nullptr;
    }
  };

  FakeStatusNotifierHost() {
    connection_ = service_.connection();
    if (connection_ == nullptr) return;
    subscription_ = g_dbus_connection_signal_subscribe(
        connection_, nullptr, nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* name, GVariant*,
           gpointer data) { static_cast<FakeStatusNotifierHost*>(data)->signals.push_back({sender, name}); },
        this, nullptr);
  }
  ~FakeStatusNotifierHost() {
    if (connection_ != nullptr && subscription_ != 0) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
  }
  FakeStatusNotifierHost(const FakeStatusNotifierHost&) = delete;
  FakeStatusNotifierHost& operator=(const FakeStatusNotifierHost&) = delete;

  bool ready() const { return service_.ready(); }

  /// The registrations so far, oldest first.
  std::vector<Registered> registered;
  /// The signals heard: the sender's unique name and the signal's name.
  struct Signal {
    std::string sender;
    std::string name;
  };
  std::vector<Signal> signals;

  /// Waits for the `count`th registration.
  bool waitForRegistrations(std::size_t count) {
    return turnUntil([&] { return registered.size() >= count; });
  }

  /// Calls `method` of `interface` at `item`; the reply (owned), or null
  /// on an error or no answer.
  GVariant* call(const Registered& item, const char* interface, const char* method, GVariant* parameters,
                 const std::string& path = {}) {
    struct Answer {
      bool done = false;
      GVariant* reply = nullptr;
    };
    auto answer = std::make_shared<Answer>();
    g_dbus_connection_call(
        connection_, item.busName().c_str(), path.empty() ? item.path().c_str() : path.c_str(), interface, method,
        parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Answer>> held(static_cast<std::shared_ptr<Answer>*>(data));
          (*held)->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          (*held)->done = true;
        },
        new std::shared_ptr<Answer>(answer));
    if (!turnUntil([&] { return answer->done; })) return nullptr;
    return answer->reply;
  }

  /// Calls one of the item's own methods ("Activate", ...); true when it answered.
  bool callItem(const Registered& item, const char* method, GVariant* parameters) {
    GVariant* reply = call(item, "org.kde.StatusNotifierItem", method, parameters);
    if (reply != nullptr) g_variant_unref(reply);
    return reply != nullptr;
  }

  /// A property of the item (owned), or null.
  GVariant* property(const Registered& item, const char* name) {
    GVariant* reply = call(item, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  /// A string property of the item; none when it cannot be read.
  std::optional<std::string> text(const Registered& item, const char* name) {
    GVariant* value = property(item, name);
    if (value == nullptr) return std::nullopt;
    std::optional<std::string> read;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
      read = g_variant_get_string(value, nullptr);
    }
    g_variant_unref(value);
    return read;
  }

  /// The item's menu, read as a host reads it before showing it
  /// ("AboutToShow" on the root, then the whole layout); none when it
  /// cannot be read.
  std::optional<MenuEntry> menu(const Registered& item, std::uint32_t* revision = nullptr) {
    aboutToShow(item);
    return layout(item, revision);
  }

  /// Tells the item the host is about to show its menu ("AboutToShow" on
  /// the root), as a host does on a right click; the item's answer (whether
  /// the layout must be read again), none when it gave none.
  std::optional<bool> aboutToShow(const Registered& item) {
    const auto path = text(item, "Menu");
    if (!path) return std::nullopt;
    GVariant* reply = call(item, "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0), *path);
    if (reply == nullptr) return std::nullopt;
    gboolean needUpdate = FALSE;
    g_variant_get(reply, "(b)", &needUpdate);
    g_variant_unref(reply);
    return needUpdate != FALSE;
  }

  /// The host's answer to "AboutToShowGroup": the ids whose layout it must
  /// read again, and the ids the menu does not have.
  struct GroupAnswer {
    std::vector<std::int32_t> updatesNeeded;
    std::vector<std::int32_t> idErrors;
    bool operator==(const GroupAnswer&) const = default;
  };
  /// Tells the item the host is about to show the entries `ids`
  /// ("AboutToShowGroup"), as some hosts do on a right click (with the root,
  /// 0, among them); the item's answer, none when it gave none.
  std::optional<GroupAnswer> aboutToShowGroup(const Registered& item, const std::vector<std::int32_t>& ids) {
    const auto path = text(item, "Menu");
    if (!path) return std::nullopt;
    GVariant* named = g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids.data(), ids.size(), sizeof(std::int32_t));
    GVariant* reply =
        call(item, "com.canonical.dbusmenu", "AboutToShowGroup", g_variant_new_tuple(&named, 1), *path);
    if (reply == nullptr) return std::nullopt;
    GroupAnswer answer;
    GVariant* updates = nullptr;
    GVariant* errors = nullptr;
    g_variant_get(reply, "(@ai@ai)", &updates, &errors);
    for (const auto& [list, into] : {std::pair{updates, &answer.updatesNeeded}, std::pair{errors, &answer.idErrors}}) {
      gsize count = 0;
      const auto* read = static_cast<const std::int32_t*>(g_variant_get_fixed_array(list, &count, sizeof(std::int32_t)));
      into->assign(read, read + count);
      g_variant_unref(list);
    }
    g_variant_unref(reply);
    return answer;
  }

  /// The item's whole menu as it stands (only "GetLayout"); none when it
  /// cannot be read.
  std::optional<MenuEntry> layout(const Registered& item, std::uint32_t* revision = nullptr) {
    const auto path = text(item, "Menu");
    if (!path) return std::nullopt;
    GVariant* reply = call(item, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), *path);
    if (reply == nullptr) return std::nullopt;
    std::uint32_t read = 0;
    GVariant* layout = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &read, &layout);
    if (revision != nullptr) *revision = read;
    MenuEntry root = entry(layout);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return root;
  }

  /// Sends the menu event `eventId` ("clicked", ...) for entry `id`; true when it answered.
  bool menuEvent(const Registered& item, std::int32_t id, const char* eventId) {
    const auto path = text(item, "Menu");
    if (!path) return false;
    GVariant* reply = call(item, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, eventId, g_variant_new_string(""), 0U), *path);
    if (reply != nullptr) g_variant_unref(reply);
    return reply != nullptr;
  }

  /// Whether a signal `name` came from `item` since the `from`th signal heard.
  bool heard(const Registered& item, const std::string& name, std::size_t from = 0) const {
    const std::string owner = uniqueName(item);
    for (std::size_t index = from; index < signals.size(); ++index) {
      if (signals[index].name == name && signals[index].sender == owner) return true;
    }
    return false;
  }

  /// Whether someone owns `name` on the bus now.
  bool hasOwner(const std::string& name) {
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
  }

 private:
  static MenuEntry entry(GVariant* layout) {
    MenuEntry made;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    g_variant_get(layout, "(i@a{sv}@av)", &made.id, &properties, &children);
    GVariantIter iter;
    g_variant_iter_init(&iter, properties);
    const gchar* name = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &name, &value)) {
      std::string textValue;
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        textValue = g_variant_get_string(value, nullptr);
      } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
        textValue = g_variant_get_boolean(value) != FALSE ? "true" : "false";
      } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) {
        textValue = std::to_string(g_variant_get_int32(value));
      }
      made.properties[name] = textValue;
      g_variant_unref(value);
    }
    g_variant_iter_init(&iter, children);
    GVariant* child = nullptr;
    while (g_variant_iter_next(&iter, "v", &child)) {
      made.children.push_back(entry(child));
      g_variant_unref(child);
    }
    g_variant_unref(properties);
    g_variant_unref(children);
    return made;
  }

  std::string uniqueName(const Registered& item) const {
    if (item.busName().starts_with(":")) return item.busName();
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner",
                                                  g_variant_new("(s)", item.busName().c_str()), G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) return item.sender;
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string unique = owner;
    g_variant_unref(reply);
    return unique;
  }

  static void watcherCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* host = static_cast<FakeStatusNotifierHost*>(data);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      host->registered.push_back({sender, service});
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* watcherProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError**, gpointer data) {
    const std::string_view which = name;
    if (which == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (which == "ProtocolVersion") return g_variant_new_int32(0);
    std::vector<const gchar*> names;
    for (const auto& item : static_cast<FakeStatusNotifierHost*>(data)->registered) names.push_back(item.service.c_str());
    return g_variant_new_strv(names.data(), static_cast<gssize>(names.size()));
  }

  static constexpr const char* watcherIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)xml";

  GDBusInterfaceVTable table_{watcherCall, watcherProperty, nullptr, {}};
  FakeBusService service_{"org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", watcherIntrospection, table_,
                          this};
  GDBusConnection* connection_ = nullptr;
  guint subscription_ = 0;
};

}  // namespace platform::testing

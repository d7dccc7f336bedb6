// Whether the calendar service can answer, asked of the session bus alone: a
// private connection (never the process's shared one), two questions to the
// bus itself, nothing activated.

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "EDSNames.hpp"
#include "Platform/EvolutionData/EDSConnection.hpp"

namespace platform::eds {
namespace {

/// The session bus's address without the entries that would start a bus
/// ("autolaunch:"); "" when there is none to reach.
std::string reachableSessionBusAddress() {
  if (const char* variable = std::getenv("DBUS_SESSION_BUS_ADDRESS"); variable != nullptr && *variable != '\0') {
    std::string kept;
    std::string_view rest(variable);
    while (!rest.empty()) {
      const auto end = rest.find(';');
      const std::string_view entry = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (entry.empty() || entry.starts_with("autolaunch:")) continue;
      if (!kept.empty()) kept += ';';
      kept += entry;
    }
    return kept;
  }
  // Without the variable, the bus at the runtime folder's well-known socket.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return {};
  const std::string socket = std::string(runtime) + "/bus";
  struct stat status {};
  if (::stat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return {};
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

/// The bus's answer to `method` with `parameters`, or null.
GVariant* askTheBus(GDBusConnection* bus, const char* method, GVariant* parameters, const GVariantType* replyType) {
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     method, parameters, replyType, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
                                     nullptr);
}

}  // namespace

bool Connection::serviceAvailable() {
  const std::string address = reachableSessionBusAddress();
  if (address.empty()) return false;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (bus == nullptr) return false;
  bool available = false;
  if (GVariant* owned = askTheBus(bus, "NameHasOwner", g_variant_new("(s)", sourcesBusName), G_VARIANT_TYPE("(b)"))) {
    gboolean hasOwner = FALSE;
    g_variant_get(owned, "(b)", &hasOwner);
    available = hasOwner != FALSE;
    g_variant_unref(owned);
  }
  if (!available) {
    if (GVariant* names = askTheBus(bus, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"))) {
      GVariantIter* iterator = nullptr;
      g_variant_get(names, "(as)", &iterator);
      const gchar* name = nullptr;
      while (!available && g_variant_iter_loop(iterator, "&s", &name)) {
        available = std::string_view(name) == sourcesBusName;
      }
      g_variant_iter_free(iterator);
      g_variant_unref(names);
    }
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return available;
}

}  // namespace platform::eds

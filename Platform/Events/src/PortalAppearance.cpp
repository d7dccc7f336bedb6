#include "Platform/Events/PortalAppearance.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"

namespace platform {
namespace {

constexpr const char* portalBusName = "org.freedesktop.portal.Desktop";
constexpr const char* portalObjectPath = "/org/freedesktop/portal/desktop";
constexpr const char* portalSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* appearanceNamespace = "org.freedesktop.appearance";
constexpr const char* colorSchemeKey = "color-scheme";
constexpr const char* accentColorKey = "accent-color";

/// `value` without the variants that wrap it (a new reference).
GVariant* unwrappedPortalValue(GVariant* value) {
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* unwrapped = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = unwrapped;
  }
  return inner;
}

/// The accent colour inside `value`: three sRGB components in 0...1. Any
/// other value, a component out of that range included, is no colour, as
/// the portal's documentation says.
std::optional<SettingsPortalReader::AccentColor> portalAccentColorValue(GVariant* value) {
  GVariant* inner = unwrappedPortalValue(value);
  std::optional<SettingsPortalReader::AccentColor> result;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE("(ddd)"))) {
    SettingsPortalReader::AccentColor color{};
    g_variant_get(inner, "(ddd)", &color[0], &color[1], &color[2]);
    bool valid = true;
    for (double component : color) valid = valid && component >= 0.0 && component <= 1.0;
    if (valid) result = color;
  }
  g_variant_unref(inner);
  return result;
}

/// The unsigned number inside `value`, however many variants wrap it.
std::optional<std::uint32_t> portalColorSchemeValue(GVariant* value) {
  GVariant* inner = unwrappedPortalValue(value);
  std::optional<std::uint32_t> result;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) result = g_variant_get_uint32(inner);
  g_variant_unref(inner);
  return result;
}

/// The session bus's address; none when there is no bus to reach (GLib's
/// own lookup would start one).
std::optional<std::string> sessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
    return std::string(address);
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return std::nullopt;
  const std::string socket = std::string(runtime) + "/bus";
  struct stat info {};
  if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

}  // namespace

/// The reader's thread and everything GLib touches, which lives on it.
struct SettingsPortalReader::Thread {
  std::function<void()> changed;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GCancellable* cancellable = g_cancellable_new();
  // Only on the reader's thread:
  GDBusConnection* connection = nullptr;
  guint subscription = 0;
  // Any thread:
  mutable std::mutex mutex;
  std::optional<std::uint32_t> value;
  std::optional<AccentColor> accent;
  std::thread thread;

  explicit Thread(std::function<void()> onChange) : changed(std::move(onChange)) {
    thread = std::thread([this] { run(); });
  }

  ~Thread() {
    g_cancellable_cancel(cancellable);
    // A source of the loop's own context, never a direct call: a quit
    // before the loop runs would be forgotten by `g_main_loop_run`.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        +[](gpointer data) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(data));
          return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    g_source_attach(quit, context);
    g_source_unref(quit);
    thread.join();
    g_main_loop_unref(loop);
    g_object_unref(cancellable);
    g_main_context_unref(context);
  }

  void run() {
    g_main_context_push_thread_default(context);
    connect();
    // A quit asked for meanwhile waits in the context as a source.
    g_main_loop_run(loop);
    if (connection != nullptr) {
      if (subscription != 0) g_dbus_connection_signal_unsubscribe(connection, subscription);
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
      connection = nullptr;
    }
    // Lets the replies and signals already queued for us go, so nothing of
    // ours stays in the context.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
  }

  void connect() {
    const auto address = sessionBusAddress();
    if (!address) return;
    // A connection of our own: the shared one ends the process when its bus goes away.
    connection = g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, nullptr);
    if (connection == nullptr) return;
    // Subscribed before asking, so that no change falls between the answer and the subscription.
    subscription = g_dbus_connection_signal_subscribe(connection, portalBusName, portalSettingsInterface,
                                                      "SettingChanged", portalObjectPath, appearanceNamespace,
                                                      G_DBUS_SIGNAL_FLAGS_NONE, settingChanged, this, nullptr);
    read("ReadOne", colorSchemeKey);
    read("ReadOne", accentColorKey);
  }

  void take(std::optional<std::uint32_t> scheme) {
    if (!scheme) return;
    {
      std::lock_guard lock(mutex);
      if (value == scheme) return;
      value = scheme;
    }
    changed();
  }

  /// Takes the accent colour the portal holds now: a change of it or its
  /// absence (a value that is no colour unsets it).
  void takeAccent(std::optional<AccentColor> color) {
    {
      std::lock_guard lock(mutex);
      if (accent == color) return;
      accent = color;
    }
    changed();
  }

  void take(const char* key, GVariant* value) {
    if (std::string_view(key) == colorSchemeKey) take(portalColorSchemeValue(value));
    if (std::string_view(key) == accentColorKey) takeAccent(portalAccentColorValue(value));
  }

  /// One read in flight: the reader and the key it asks for.
  struct Read {
    Thread* thread;
    const char* key;
  };

  void read(const char* method, const char* key) {
    // Portals before version 2 know "Read" only, which wraps the value once more.
    const bool readOne = std::string_view(method) == "ReadOne";
    g_dbus_connection_call(connection, portalBusName, portalObjectPath, portalSettingsInterface, method,
                           g_variant_new("(ss)", appearanceNamespace, key), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable,
                           readOne ? answeredReadOne : answeredRead, new Read{this, key});
  }

  // The replies come on the reader's thread while it runs: a cancelled call
  // still answers (with an error) before the context is let go.
  static void answered(GObject* source, GAsyncResult* result, gpointer data, bool readOne) {
    const Read asked = *static_cast<Read*>(data);
    delete static_cast<Read*>(data);
    Thread* self = asked.thread;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr) {
      // A key the portal does not hold answers an error: it stays unknown.
      const bool unknownMethod = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
      g_error_free(error);
      if (readOne && unknownMethod && !g_cancellable_is_cancelled(self->cancellable)) self->read("Read", asked.key);
      return;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    if (!g_cancellable_is_cancelled(self->cancellable)) self->take(asked.key, value);
    g_variant_unref(value);
    g_variant_unref(reply);
  }
  static void answeredReadOne(GObject* source, GAsyncResult* result, gpointer data) {
    answered(source, result, data, true);
  }
  static void answeredRead(GObject* source, GAsyncResult* result, gpointer data) {
    answered(source, result, data, false);
  }

  static void settingChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer data) {
    auto* self = static_cast<Thread*>(data);
    if (g_cancellable_is_cancelled(self->cancellable)) return;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    if (std::string_view(space) == appearanceNamespace) self->take(key, value);
    g_variant_unref(value);
  }
};

SettingsPortalReader::SettingsPortalReader(std::function<void()> changed)
    : thread_(std::make_unique<Thread>(std::move(changed))) {}

SettingsPortalReader::~SettingsPortalReader() = default;

std::optional<std::uint32_t> SettingsPortalReader::colorScheme() const {
  std::lock_guard lock(thread_->mutex);
  return thread_->value;
}

std::optional<SettingsPortalReader::AccentColor> SettingsPortalReader::accentColor() const {
  std::lock_guard lock(thread_->mutex);
  return thread_->accent;
}

std::shared_ptr<PortalSystemAppearance> PortalSystemAppearance::make() {
  auto appearance = std::make_shared<PortalSystemAppearance>();
  appearance->appearance_ = Appearance::named(NSAppearanceNameAqua);
  std::weak_ptr<PortalSystemAppearance> weak = appearance;
  appearance->reader_ = std::make_unique<SettingsPortalReader>([weak] {
    // On the reader's thread: look from a main-queue job, where the
    // notification's observers expect it.
    DispatchQueue::main().async([weak] {
      if (auto self = weak.lock()) self->schemeChanged();
    });
  });
  return appearance;
}

std::shared_ptr<const Appearance> PortalSystemAppearance::appearance() const {
  std::lock_guard lock(mutex_);
  return appearance_;
}

std::optional<SettingsPortalReader::AccentColor> PortalSystemAppearance::accentColor() const {
  std::lock_guard lock(mutex_);
  return accent_;
}

void PortalSystemAppearance::schemeChanged() {
  const bool dark = reader_->colorScheme() == SettingsPortalReader::prefersDark;
  auto now = Appearance::named(dark ? NSAppearanceNameDarkAqua : NSAppearanceNameAqua);
  const auto accent = reader_->accentColor();
  {
    std::lock_guard lock(mutex_);
    if (appearance_ == now && accent_ == accent) return;
    appearance_ = now;
    accent_ = accent;
  }
  NotificationCenter::defaultCenter()->post(NotificationName(NSSystemColorsDidChangeNotification));
}

}  // namespace platform

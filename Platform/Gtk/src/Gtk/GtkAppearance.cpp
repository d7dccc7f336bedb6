#include "Gtk/GtkAppearance.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Events/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"

namespace platform::gtk {
namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* appearanceNamespace = "org.freedesktop.appearance";
constexpr const char* colorSchemeKey = "color-scheme";
constexpr std::uint32_t portalPrefersDark = 1;
constexpr std::uint32_t portalPrefersLight = 2;

/// The unsigned number inside `value`, however many variants wrap it.
std::optional<std::uint32_t> colorSchemeValue(GVariant* value) {
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* unwrapped = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = unwrapped;
  }
  std::optional<std::uint32_t> result;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) result = g_variant_get_uint32(inner);
  g_variant_unref(inner);
  return result;
}

}  // namespace

/// The portal's side, shared with GLib's callbacks through weak references
/// so that an answer after the reader is gone finds nothing.
struct ColorSchemeReader::Portal {
  std::function<void()> changed;
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* connection = nullptr;
  guint subscription = 0;
  std::optional<std::uint32_t> value;

  ~Portal() {
    g_cancellable_cancel(cancellable);
    if (connection != nullptr) {
      if (subscription != 0) g_dbus_connection_signal_unsubscribe(connection, subscription);
      g_object_unref(connection);
    }
    g_object_unref(cancellable);
  }

  void take(std::optional<std::uint32_t> scheme) {
    if (!scheme || scheme == value) return;
    value = scheme;
    changed();
  }

  static gpointer weakly(const std::shared_ptr<Portal>& portal) { return new std::weak_ptr<Portal>(portal); }
  static std::shared_ptr<Portal> strongly(gpointer data) {
    std::unique_ptr<std::weak_ptr<Portal>> weak(static_cast<std::weak_ptr<Portal>*>(data));
    return weak->lock();
  }

  static void start(const std::shared_ptr<Portal>& portal) {
    // Without the cancellable: cancelling the shared connection's set-up
    // would leave it failed for the whole process.
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, connected, weakly(portal));
  }

  static void connected(GObject*, GAsyncResult* result, gpointer data) {
    GDBusConnection* connection = g_bus_get_finish(result, nullptr);
    auto portal = strongly(data);
    if (!portal || connection == nullptr) {
      if (connection != nullptr) g_object_unref(connection);
      return;
    }
    portal->connection = connection;
    // Subscribed before asking, so that no change falls between the answer and the subscription.
    portal->subscription = g_dbus_connection_signal_subscribe(
        connection, portalName, settingsInterface, "SettingChanged", portalPath, appearanceNamespace,
        G_DBUS_SIGNAL_FLAGS_NONE, settingChanged, weakly(portal), forget);
    read(portal, "ReadOne");
  }

  /// Frees a subscription's weak reference when the subscription ends.
  static void forget(gpointer data) { delete static_cast<std::weak_ptr<Portal>*>(data); }

  static void read(const std::shared_ptr<Portal>& portal, const char* method) {
    // Portals before version 2 know "Read" only, which wraps the value once more.
    const bool readOne = std::string_view(method) == "ReadOne";
    g_dbus_connection_call(portal->connection, portalName, portalPath, settingsInterface, method,
                           g_variant_new("(ss)", appearanceNamespace, colorSchemeKey), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, portal->cancellable,
                           readOne ? answeredReadOne : answeredRead, weakly(portal));
  }

  static void answered(GObject* source, GAsyncResult* result, gpointer data, bool readOne) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    auto portal = strongly(data);
    if (reply == nullptr) {
      const bool unknownMethod = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
      g_error_free(error);
      if (portal && readOne && unknownMethod) read(portal, "Read");
      return;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    if (portal) portal->take(colorSchemeValue(value));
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
    auto portal = static_cast<std::weak_ptr<Portal>*>(data)->lock();
    if (!portal || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    if (std::string_view(space) == appearanceNamespace && std::string_view(key) == colorSchemeKey) {
      portal->take(colorSchemeValue(value));
    }
    g_variant_unref(value);
  }
};

ColorSchemeReader::ColorSchemeReader(GtkSettings* settings, std::function<void()> changed)
    : settings_(GTK_SETTINGS(g_object_ref(settings))), changed_(std::move(changed)) {
  const auto notify = +[](GObject*, GParamSpec*, gpointer self) { static_cast<ColorSchemeReader*>(self)->changed_(); };
  for (const char* signal : {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name"}) {
    settingsHandlers_.push_back(g_signal_connect(settings_, signal, G_CALLBACK(notify), this));
  }
  portal_ = std::make_shared<Portal>();
  portal_->changed = [this] { changed_(); };
  Portal::start(portal_);
}

ColorSchemeReader::~ColorSchemeReader() {
  portal_.reset();
  for (gulong handler : settingsHandlers_) g_signal_handler_disconnect(settings_, handler);
  g_object_unref(settings_);
}

bool ColorSchemeReader::isDarkThemeName(std::string_view name) {
  constexpr std::string_view suffix = "-dark";
  if (name.size() < suffix.size()) return false;
  const auto tail = name.substr(name.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

std::optional<std::uint32_t> ColorSchemeReader::portalColorScheme() const { return portal_->value; }

ColorSchemeReader::Scheme ColorSchemeReader::scheme() const {
  if (portal_->value == portalPrefersDark) return Scheme::dark;
  if (portal_->value == portalPrefersLight) return Scheme::light;
  gboolean prefersDark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings_, "gtk-application-prefer-dark-theme", &prefersDark, "gtk-theme-name", &theme, nullptr);
  const bool dark = prefersDark != FALSE || (theme != nullptr && isDarkThemeName(theme));
  g_free(theme);
  return dark ? Scheme::dark : Scheme::light;
}

std::shared_ptr<GtkSystemAppearance> GtkSystemAppearance::make(GtkSettings* settings) {
  auto appearance = std::make_shared<GtkSystemAppearance>();
  std::weak_ptr<GtkSystemAppearance> weak = appearance;
  appearance->reader_ = std::make_unique<ColorSchemeReader>(settings, [weak] {
    if (auto self = weak.lock()) self->schemeMayHaveChanged();
  });
  appearance->appearance_ = Appearance::named(appearance->reader_->scheme() == ColorSchemeReader::Scheme::dark
                                                  ? NSAppearanceNameDarkAqua
                                                  : NSAppearanceNameAqua);
  return appearance;
}

std::shared_ptr<const Appearance> GtkSystemAppearance::appearance() const {
  std::lock_guard lock(mutex_);
  return appearance_;
}

void GtkSystemAppearance::schemeMayHaveChanged() {
  // GTK tells of a setting while it is being set, maybe inside our own
  // call: look at the answer from a job of its own, once per burst.
  if (checkQueued_) return;
  checkQueued_ = true;
  DispatchQueue::main().async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->checkQueued_ = false;
    auto now = Appearance::named(self->reader_->scheme() == ColorSchemeReader::Scheme::dark ? NSAppearanceNameDarkAqua
                                                                                           : NSAppearanceNameAqua);
    {
      std::lock_guard lock(self->mutex_);
      if (self->appearance_ == now) return;
      self->appearance_ = now;
    }
    NotificationCenter::defaultCenter()->post(NotificationName(NSSystemColorsDidChangeNotification));
    DistributedNotificationCenter::defaultCenter()->postNotificationName(
        NotificationName(AppleInterfaceThemeChangedNotification), std::nullopt, std::nullopt,
        /*deliverImmediately=*/true);
  });
}

void installGtkAppearance() { SystemAppearance::install(GtkSystemAppearance::make(gtk_settings_get_default())); }

}  // namespace platform::gtk

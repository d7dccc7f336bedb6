#include "Gtk/GtkAppearance.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "Platform/Application/Workspace.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"

namespace platform::gtk {
namespace {

/// The settings' own preference for dark variants while the program shows
/// its own appearance; none while it follows the system. Main thread.
std::optional<bool>& preferenceBeforeOwnAppearance() {
  static std::optional<bool> preference;
  return preference;
}

/// The settings' own preference for dark variants while it shows the
/// portal's colour scheme instead; none while it does not. Main thread.
std::optional<bool>& preferenceBeforePortal() {
  static std::optional<bool> preference;
  return preference;
}

/// The preference set to show the portal's colour scheme. Main thread.
bool& preferenceShownForPortal() {
  static bool shown = false;
  return shown;
}

bool settingsPreferDark(GtkSettings* settings) {
  gboolean prefersDark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefersDark, nullptr);
  return prefersDark != FALSE;
}

void setSettingsPreferDark(GtkSettings* settings, bool wanted) {
  // Set only when it differs: GTK loads the theme again on every set.
  if (settingsPreferDark(settings) != wanted) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", wanted ? TRUE : FALSE, nullptr);
  }
}

/// While the program follows the system, GTK's preference for dark variants
/// shows the portal's colour scheme, so that the program's windows and its
/// web pages (whose "prefers-color-scheme" WebKitGTK takes from that
/// preference) follow the desktop's choice; when the portal has no
/// preference, the settings' own comes back.
void showPortalSchemeIn(GtkSettings* settings, std::optional<std::uint32_t> portal) {
  if (preferenceBeforeOwnAppearance()) return;  // the program's own appearance holds it
  auto& before = preferenceBeforePortal();
  if (portal != SettingsPortalReader::prefersDark && portal != SettingsPortalReader::prefersLight) {
    if (before) setSettingsPreferDark(settings, *before);
    before.reset();
    return;
  }
  // A preference set by someone else meanwhile is the settings' own now.
  if (!before || settingsPreferDark(settings) != preferenceShownForPortal()) before = settingsPreferDark(settings);
  preferenceShownForPortal() = portal == SettingsPortalReader::prefersDark;
  setSettingsPreferDark(settings, preferenceShownForPortal());
}

}  // namespace

ColorSchemeReader::ColorSchemeReader(GtkSettings* settings, std::function<void()> changed)
    : settings_(GTK_SETTINGS(g_object_ref(settings))), changed_(std::move(changed)) {
  const auto notify = +[](GObject*, GParamSpec*, gpointer self) { static_cast<ColorSchemeReader*>(self)->changed_(); };
  for (const char* signal : {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name"}) {
    settingsHandlers_.push_back(g_signal_connect(settings_, signal, G_CALLBACK(notify), this));
  }
  // The portal's reader tells on its own thread; the news is passed on from
  // the main thread, while this reader lives.
  portalChanged_ = std::make_shared<std::function<void()>>([this] { changed_(); });
  portal_ = std::make_unique<SettingsPortalReader>([weak = std::weak_ptr(portalChanged_)] {
    DispatchQueue::main().async([weak] {
      if (auto changed = weak.lock()) (*changed)();
    });
  });
}

ColorSchemeReader::~ColorSchemeReader() {
  portal_.reset();
  portalChanged_.reset();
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

std::optional<std::uint32_t> ColorSchemeReader::portalColorScheme() const { return portal_->colorScheme(); }

std::optional<SettingsPortalReader::AccentColor> ColorSchemeReader::accentColor() const {
  return portal_->accentColor();
}

ColorSchemeReader::Scheme ColorSchemeReader::scheme() const {
  const auto portal = portal_->colorScheme();
  if (portal == SettingsPortalReader::prefersDark) return Scheme::dark;
  if (portal == SettingsPortalReader::prefersLight) return Scheme::light;
  const bool prefersDark =
      preferenceBeforeOwnAppearance().value_or(preferenceBeforePortal().value_or(settingsPreferDark(settings_)));
  gchar* theme = nullptr;
  g_object_get(settings_, "gtk-theme-name", &theme, nullptr);
  const bool dark = prefersDark || (theme != nullptr && isDarkThemeName(theme));
  g_free(theme);
  return dark ? Scheme::dark : Scheme::light;
}

std::shared_ptr<GtkSystemAppearance> GtkSystemAppearance::make(GtkSettings* settings) {
  auto appearance = std::make_shared<GtkSystemAppearance>();
  std::weak_ptr<GtkSystemAppearance> weak = appearance;
  appearance->settings_ = settings;
  appearance->reader_ = std::make_unique<ColorSchemeReader>(settings, [weak] {
    if (auto self = weak.lock()) self->schemeMayHaveChanged();
  });
  showPortalSchemeIn(settings, appearance->reader_->portalColorScheme());
  appearance->appearance_ = Appearance::named(appearance->reader_->scheme() == ColorSchemeReader::Scheme::dark
                                                  ? NSAppearanceNameDarkAqua
                                                  : NSAppearanceNameAqua);
  appearance->accent_ = appearance->reader_->accentColor();
  return appearance;
}

std::shared_ptr<const Appearance> GtkSystemAppearance::appearance() const {
  std::lock_guard lock(mutex_);
  return appearance_;
}

std::optional<std::array<double, 3>> GtkSystemAppearance::accentColor() const {
  std::lock_guard lock(mutex_);
  return accent_;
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
    self->showPortalScheme();
    auto now = Appearance::named(self->reader_->scheme() == ColorSchemeReader::Scheme::dark ? NSAppearanceNameDarkAqua
                                                                                           : NSAppearanceNameAqua);
    const auto accent = self->reader_->accentColor();
    {
      std::lock_guard lock(self->mutex_);
      if (self->appearance_ == now && self->accent_ == accent) return;
      self->appearance_ = now;
      self->accent_ = accent;
    }
    // Not the distributed name too: every program hears the desktop (Appearance.hpp).
    NotificationCenter::defaultCenter()->post(NotificationName(NSSystemColorsDidChangeNotification));
  });
}

void GtkSystemAppearance::showPortalScheme() { showPortalSchemeIn(settings_, reader_->portalColorScheme()); }

void applyApplicationAppearance(const std::shared_ptr<const Appearance>& appearance) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  auto& before = preferenceBeforeOwnAppearance();
  bool wanted = false;
  if (appearance) {
    if (!before) before = settingsPreferDark(settings);
    wanted = appearance == Appearance::named(NSAppearanceNameDarkAqua);
  } else {
    if (!before) return;
    wanted = *before;
  }
  setSettingsPreferDark(settings, wanted);
  if (appearance) return;
  before.reset();
  // Following the system again: the portal's choice of now shows.
  if (auto system = std::dynamic_pointer_cast<GtkSystemAppearance>(SystemAppearance::current())) {
    system->showPortalScheme();
  }
}

void followGtkAnimationsSetting(GtkSettings* settings) {
  const auto apply = +[](GObject* source, GParamSpec*, gpointer) {
    gboolean animations = TRUE;
    g_object_get(source, "gtk-enable-animations", &animations, nullptr);
    Workspace::shared().setAccessibilityDisplayShouldReduceMotion(animations == FALSE);
  };
  apply(G_OBJECT(settings), nullptr, nullptr);
  // Once per settings object: a second install follows the same setting.
  constexpr const char* followedKey = "tovel-follows-animations";
  if (g_object_get_data(G_OBJECT(settings), followedKey) != nullptr) return;
  g_object_set_data(G_OBJECT(settings), followedKey, GINT_TO_POINTER(1));
  g_signal_connect(settings, "notify::gtk-enable-animations", G_CALLBACK(apply), nullptr);
}

void installGtkAppearance() {
  SystemAppearance::install(GtkSystemAppearance::make(gtk_settings_get_default()));
  followGtkAnimationsSetting(gtk_settings_get_default());
}

}  // namespace platform::gtk

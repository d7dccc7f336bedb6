/*
 * Turns the monitors GDK reports into the screens the rest of the program sees, and keeps that
 * list current. Each monitor is first read into a plain description, with RandR and ICC profile
 * details where known; the descriptions then become screens in a y-up space whose origin is the
 * bottom-left corner of one chosen monitor. Signals from GDK and work-area changes on the root
 * window are gathered into a single queued re-read, which swaps the cached lists under a mutex and
 * posts a notification only when something differs. Readers get copies of the cached values, so
 * they need not touch GDK for them.
 */
#include "Gtk/GtkScreens.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Gtk/GtkScreensX11.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Windowing/Window.hpp"

namespace platform::gtk {
namespace {

bool sameRectangle(const GdkRectangle& a, const GdkRectangle& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Order counts as well as content: the same monitors listed in another order, or a list of another
// length, are a change. A field added to the description has to be compared here too, or an update
// that alters only that field is dropped without a notification.
bool sameMonitors(const std::vector<MonitorDescription>& a, const std::vector<MonitorDescription>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return sameRectangle(x.geometry, y.geometry) && sameRectangle(x.workarea, y.workarea) &&
           x.scaleFactor == y.scaleFactor && x.output == y.output && x.primary == y.primary && x.name == y.name &&
           x.refreshRate == y.refreshRate && x.rotation == y.rotation && x.builtIn == y.builtIn &&
           x.bitsPerPixel == y.bitsPerPixel && x.bitsPerSample == y.bitsPerSample &&
           x.colorSpaceName == y.colorSpaceName;
  });
}

// A monitor without area can neither be the origin nor become a screen.
bool hasArea(const MonitorDescription& monitor) { return monitor.geometry.width > 0 && monitor.geometry.height > 0; }

/// The monitor whose bottom-left corner is the origin: the primary one
/// with an area, else the first with an area.
const MonitorDescription* originMonitor(const std::vector<MonitorDescription>& monitors) {
  const MonitorDescription* first = nullptr;
  for (const auto& monitor : monitors) {
    if (!hasArea(monitor)) continue;
    // A primary monitor wins even after another one was remembered, so the scan cannot stop at the
    // first with an area.
    if (monitor.primary) return &monitor;
    if (first == nullptr) first = &monitor;
  }
  return first;
}

// The shared area of two frames, 0 when they are apart or only touch. Both sides must be tested
// before multiplying, because two negative extents would give a positive product.
CGFloat screenOverlap(const CGRect& a, const CGRect& b) {
  const CGFloat width = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
  const CGFloat height = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
  return width > 0 && height > 0 ? width * height : 0;
}

/// GDK's manufacturer and model of `monitor`, as far as it knows them.
std::string gdkMonitorName(GdkMonitor* monitor) {
  // Either part may be null. The space goes in only between two parts that are there, so a model
  // alone has no leading blank, and with neither the name is empty.
  const char* manufacturer = gdk_monitor_get_manufacturer(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  std::string name = manufacturer != nullptr ? manufacturer : "";
  if (model != nullptr && *model != '\0') {
    if (!name.empty()) name += ' ';
    name += model;
  }
  return name;
}

// Stands in when a monitor's refresh rate is reported as zero or less.
constexpr int unknownFramesPerSecond = 60;

/// The big-endian 32-bit number at `at` of `bytes`; none past the end.
std::optional<std::uint32_t> bigEndian32(std::string_view bytes, std::size_t at) {
  // Compares by subtraction rather than with `at + 4`, which could wrap for a huge offset; the
  // first test keeps the subtraction from going below zero.
  if (at > bytes.size() || bytes.size() - at < 4) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Appends one code point in one to four bytes: 0xE9 becomes C3 A9. It does not check for
// surrogates; its caller has already replaced them.
void appendUTF8(std::string& text, std::uint32_t scalar) {
  if (scalar < 0x80) {
    text.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    text.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    text.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    text.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    text.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    text.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    text.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

/// UTF-16BE as UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8OfUTF16BE(std::string_view bytes) {
  std::string text;
  const auto unit = [&](std::size_t i) {
    return static_cast<std::uint32_t>((static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]));
  };
  // An odd last byte is ignored, since a unit needs two.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    std::uint32_t scalar = unit(i);
    // A high surrogate joins the next unit only if that one is a low surrogate. D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra step of 2 skips the second unit.
    if (scalar >= 0xD800 && scalar < 0xDC00 && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) < 0xE000) {
      scalar = 0x10000 + ((scalar - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (scalar >= 0xD800 && scalar < 0xE000) {
      scalar = 0xFFFD;
    }
    appendUTF8(text, scalar);
  }
  return text;
}

/// `text` up to its first NUL, without trailing spaces; none when empty.
std::optional<std::string> descriptionText(std::string text) {
  // Cutting at the NUL comes before trimming, so spaces in front of it go too: "sRGB  " followed
  // by a NUL and more bytes becomes "sRGB".
  if (const auto nul = text.find('\0'); nul != std::string::npos) text.erase(nul);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

// Finds the profile's description tag and reads its text. Every offset and length comes from the
// profile itself, so each is checked against the bytes present before use, and a malformed one
// ends in no name rather than a partial one.
std::optional<std::string> iccProfileDescription(std::string_view profile) {
  // A 128-byte header ("acsp" at byte 36), the tag count, then 12-byte
  // entries of signature, offset and size.
  if (profile.size() < 132 || profile.substr(36, 4) != "acsp") return std::nullopt;
  const auto count = bigEndian32(profile, 128);
  if (!count) return std::nullopt;
  for (std::uint32_t index = 0; index < *count; ++index) {
    const std::size_t entry = 132 + static_cast<std::size_t>(index) * 12;
    // Also bounds the loop when the tag count is larger than the profile can hold. Entry 2, for
    // example, starts at 132 + 24 = 156 and needs 168 bytes.
    if (entry + 12 > profile.size()) return std::nullopt;
    if (profile.substr(entry, 4) != "desc") continue;
    const auto offset = bigEndian32(profile, entry + 4);
    const auto size = bigEndian32(profile, entry + 8);
    // The offset is tested first, which keeps the subtraction from wrapping.
    if (!offset || !size || *offset > profile.size() || profile.size() - *offset < *size) return std::nullopt;
    const std::string_view tag = profile.substr(*offset, *size);
    if (tag.substr(0, 4) == "desc") {
      // Version 2: the ASCII length (with its NUL) and the text.
      const auto length = bigEndian32(tag, 8);
      // Having read a length at byte 8 proves the tag has at least 12 bytes, so the subtraction
      // cannot wrap.
      if (!length || tag.size() - 12 < *length) return std::nullopt;
      return descriptionText(std::string(tag.substr(12, *length)));
    }
    if (tag.substr(0, 4) == "mluc") {
      // Version 4: records of language, country, length and offset (from the
      // tag's start) of UTF-16BE text; the first one counts.
      const auto records = bigEndian32(tag, 8);
      // The first record starts at byte 16 with two bytes each of language and country, which puts
      // its length at 20 and its offset at 24.
      const auto length = bigEndian32(tag, 20);
      const auto start = bigEndian32(tag, 24);
      if (!records || *records == 0 || !length || !start || *start > tag.size() || tag.size() - *start < *length) {
        return std::nullopt;
      }
      return descriptionText(utf8OfUTF16BE(tag.substr(*start, *length)));
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Matches the start of the name, with case: "eDP-1" is built in, "DP-1" is not.
bool isBuiltInConnector(std::string_view connector) {
  return connector.starts_with("eDP") || connector.starts_with("LVDS") || connector.starts_with("DSI");
}

// The origin monitor's screen comes first, which mainScreen() relies on for its fallback; the
// others keep their order. The result is empty when no monitor has an area.
std::vector<std::shared_ptr<Screen>> screensOfMonitors(const std::vector<MonitorDescription>& monitors) {
  std::vector<std::shared_ptr<Screen>> screens;
  const MonitorDescription* origin = originMonitor(monitors);
  if (origin == nullptr) return screens;
  const GdkRectangle& base = origin->geometry;
  // GDK's y grows downwards from the top of the screen; ours upwards from
  // the origin monitor's bottom edge.
  const auto toModel = [&](const GdkRectangle& r) {
    // With a 1920x1080 origin monitor at 0,0, a 1280x1024 monitor at 1920,0 gets y = 1080 - 1024 =
    // 56, so their top edges still line up. One placed directly below, at y 1080, gets 1080 - 2104
    // = -1024.
    return CGRect(r.x - base.x, (base.y + base.height) - (r.y + r.height), r.width, r.height);
  };
  const auto screenOf = [&](const MonitorDescription& monitor) {
    GdkRectangle visible{};
    // A work area that misses the monitor altogether would leave an empty rectangle; the whole
    // monitor is then taken as visible.
    if (!gdk_rectangle_intersect(&monitor.geometry, &monitor.workarea, &visible)) visible = monitor.geometry;
    // Rounding adds half a unit before dividing: 59940 mHz gives 60440 / 1000 = 60. The long long
    // constant keeps that sum from overflowing an int.
    return std::make_shared<Screen>(Screen::Parameters{
        .frame = toModel(monitor.geometry),
        .visibleFrame = toModel(visible),
        .backingScaleFactor = static_cast<CGFloat>(std::max(monitor.scaleFactor, 1)),
        .screenNumber = monitor.output,
        .localizedName = monitor.name,
        .colorSpaceName = monitor.colorSpaceName,
        .bitsPerPixel = std::max(monitor.bitsPerPixel, 0),
        .bitsPerSample = std::max(monitor.bitsPerSample, 0),
        // Millihertz to whole frames per second, to the nearest.
        .maximumFramesPerSecond = monitor.refreshRate > 0 ? static_cast<int>((monitor.refreshRate + 500LL) / 1000)
                                                  : unknownFramesPerSecond,
        .rotation = monitor.rotation,
        .builtIn = monitor.builtIn,
    });
  };
  screens.push_back(screenOf(*origin));
  for (const auto& monitor : monitors) {
    // Compares addresses, not geometry, so a second monitor covering the same area as the origin
    // still gets its own screen.
    if (&monitor != origin && hasArea(monitor)) screens.push_back(screenOf(monitor));
  }
  return screens;
}

std::vector<MonitorDescription> describeMonitors(GdkDisplay* display) {
  std::vector<MonitorDescription> monitors;
  // May be null when none is marked primary; then no description is primary, and the first monitor
  // with an area becomes the origin.
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  // Every monitor of an X screen draws with the screen's visual.
  GdkVisual* visual = gdk_screen_get_system_visual(gdk_display_get_default_screen(display));
  int bitsPerSample = 0;
  // The red channel's width stands for all samples.
  if (visual != nullptr) gdk_visual_get_red_pixel_details(visual, nullptr, nullptr, &bitsPerSample);
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == nullptr) continue;
    MonitorDescription description;
    gdk_monitor_get_geometry(monitor, &description.geometry);
    gdk_monitor_get_workarea(monitor, &description.workarea);
    description.scaleFactor = gdk_monitor_get_scale_factor(monitor);
    description.primary = monitor == primary;
    description.output = randrOutputOfMonitor(monitor);
    description.refreshRate = gdk_monitor_get_refresh_rate(monitor);
    description.name = gdkMonitorName(monitor);
    if (const auto details = randrOutputDetails(monitor)) {
      // The EDID name replaces GDK's manufacturer and model only when there is one.
      if (!details->edidName.empty()) description.name = details->edidName;
      description.rotation = details->rotation;
      description.builtIn = isBuiltInConnector(details->connector);
      description.colorSpaceName = iccProfileDescription(details->iccProfile);
    }
    if (visual != nullptr) {
      description.bitsPerPixel = gdk_visual_get_depth(visual);
      description.bitsPerSample = bitsPerSample;
    }
    monitors.push_back(description);
  }
  return monitors;
}

GtkScreenConfiguration::GtkScreenConfiguration(GdkDisplay* display)
    : GtkScreenConfiguration(display, [display] { return describeMonitors(display); }) {}

// Fills the cache before connecting any signal, and without the lock, since no other thread can
// hold the object yet. The source is called again for each later update, so whatever it captures
// must stay valid as long as this object.
GtkScreenConfiguration::GtkScreenConfiguration(GdkDisplay* display, MonitorSource source)
    : display_(display), source_(std::move(source)) {
  monitors_ = source_();
  screens_ = screensOfMonitors(monitors_);
  if (const auto* origin = originMonitor(monitors_); origin != nullptr && origin->output) mainDisplay_ = *origin->output;
  if (GdkVisual* visual = gdk_screen_get_system_visual(gdk_display_get_default_screen(display_))) {
    const GdkVisualType type = gdk_visual_get_visual_type(visual);
    gray_ = type == GDK_VISUAL_STATIC_GRAY || type == GDK_VISUAL_GRAYSCALE;
  }

  GdkScreen* screen = gdk_display_get_default_screen(display_);
  const auto follow = [&](gpointer instance, const char* signal) {
    // The swapped connection passes `this` as the first argument, so one callback serves signals
    // whose other arguments differ. Each handler id is kept for the destructor, as GDK would
    // otherwise call into a destroyed object.
    handlers_.emplace_back(instance, g_signal_connect_swapped(instance, signal, G_CALLBACK(monitorsChanged), this));
  };
  follow(screen, "monitors-changed");
  follow(screen, "size-changed");
  follow(display_, "monitor-added");
  follow(display_, "monitor-removed");
  // The window manager publishes the work area on the root window; GDK
  // reads it on request but does not tell of its changes.
  root_ = gdk_screen_get_root_window(screen);
  // Setting the events replaces the whole mask, so the present ones are read and kept.
  gdk_window_set_events(root_, static_cast<GdkEventMask>(gdk_window_get_events(root_) | GDK_PROPERTY_CHANGE_MASK));
  gdk_window_add_filter(root_, rootPropertyChanged, this);
}

GtkScreenConfiguration::~GtkScreenConfiguration() {
  *alive_ = false;
  // The filter and handlers hold a bare `this` and must go with it. An update already queued
  // cannot be withdrawn; it finds the flag cleared or gone and returns.
  for (const auto& [instance, handler] : handlers_) g_signal_handler_disconnect(instance, handler);
  gdk_window_remove_filter(root_, rootPropertyChanged, this);
}

void GtkScreenConfiguration::monitorsChanged(gpointer self) { static_cast<GtkScreenConfiguration*>(self)->scheduleUpdate(); }

GdkFilterReturn GtkScreenConfiguration::rootPropertyChanged(GdkXEvent* event, GdkEvent*, gpointer self) {
  auto* configuration = static_cast<GtkScreenConfiguration*>(self);
  if (isWorkAreaChange(configuration->display_, event)) configuration->scheduleUpdate();
  // Lets GDK go on handling the event, whether or not it was a work-area change.
  return GDK_FILTER_CONTINUE;
}

void GtkScreenConfiguration::scheduleUpdate() {
  // GTK tells of changes while it handles events, maybe inside our own
  // calls: read the monitors again on a job of their own, once per burst.
  if (updateScheduled_) return;
  updateScheduled_ = true;
  // The weak pointer lets the job outlive this object: it touches no member until the flag has
  // proved alive.
  DispatchQueue::main().async([this, alive = std::weak_ptr<bool>(alive_)] {
    auto living = alive.lock();
    if (!living || !*living) return;
    // Cleared before the read, so a change signalled while the monitors are being read queues
    // another pass instead of being lost.
    updateScheduled_ = false;
    update(source_());
  });
}

// Replaces the screens as a whole; Screen objects handed out earlier are not altered, so callers
// must ask again after the notification.
void GtkScreenConfiguration::update(const std::vector<MonitorDescription>& monitors) {
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    if (!sameMonitors(monitors_, monitors)) {
      monitors_ = monitors;
      screens_ = screensOfMonitors(monitors_);
      changed = true;
    }
    const auto* origin = originMonitor(monitors_);
    // Without an origin monitor, or when it has no output number, the last known main display
    // stays.
    if (origin != nullptr && origin->output && *origin->output != mainDisplay_) {
      mainDisplay_ = *origin->output;
      changed = true;
    }
  }
  if (changed) {
    // Posted after the lock is released, because an observer may well call screens(), which takes
    // the same mutex.
    NotificationCenter::defaultCenter()->post(NotificationName(NSApplicationDidChangeScreenParametersNotification));
  }
}

std::vector<std::shared_ptr<Screen>> GtkScreenConfiguration::screens() const {
  std::lock_guard lock(mutex_);
  return screens_;
}

// On the main thread, the screen holding the largest part of the key window; otherwise, or when
// that window lies on no screen, the origin monitor's. It works on a copy of the list, so the
// mutex is not held while the window system is asked.
std::shared_ptr<Screen> GtkScreenConfiguration::mainScreen() const {
  const auto screens = this->screens();
  if (screens.empty()) return nullptr;
  // The window list belongs to the main thread.
  if (MainActor::isMainThread()) {
    if (auto key = WindowSystem::shared().keyWindow()) {
      std::shared_ptr<Screen> best;
      CGFloat bestArea = 0;
      for (const auto& screen : screens) {
        const CGFloat area = screenOverlap(key->frame(), screen->frame());
        // Strictly greater, so a tie goes to the earlier screen and a screen without overlap is
        // never chosen.
        if (area > bestArea) {
          bestArea = area;
          best = screen;
        }
      }
      if (best) return best;
    }
  }
  return screens.front();
}

CGDirectDisplayID GtkScreenConfiguration::mainDisplayID() const {
  std::lock_guard lock(mutex_);
  return mainDisplay_;
}

// Needs no lock: the value is set in the constructor and not changed afterwards here.
bool GtkScreenConfiguration::usesForceToGray() const { return gray_; }

// GTK must have opened its default display first, as the constructor reads monitors and connects
// signals on it at once.
void installGtkScreens() {
  ScreenConfiguration::install(std::make_shared<GtkScreenConfiguration>(gdk_display_get_default()));
}

}  // namespace platform::gtk

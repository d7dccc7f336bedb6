#pragma once
// The screens of the display GTK runs on: one per GdkMonitor, the primary
// monitor first (its bottom-left corner is the origin of the model's
// coordinates, y up; GDK's is the top-left corner of the whole screen, y
// down), with the work area as visible frame, GDK's scale factor, and the
// monitor's RandR output as its "NSScreenNumber". A screen is named by the
// monitor's EDID, else by GDK's manufacturer and model (on X11 the
// connector); its refresh rate is GDK's (60 when unknown), its rotation the
// RandR output's, its depth the screen's system visual's, and it is built
// in when its connector is an embedded panel's ("eDP", "LVDS", "DSI"). Its
// colour space is named by the description of the ICC profile a colour
// manager set on its output ("_ICC_PROFILE"), else not at all. Everything is drawn in
// gray when the system visual is a gray one. When the monitors or the
// work area change, the list is read again on the main actor and the
// screen-parameters notification posted when it differs. The main screen
// is the one showing most of the key window, else the primary one.

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Events/Screen.hpp"

namespace platform::gtk {

/// What GDK tells of one monitor (GDK's coordinates).
struct MonitorDescription {
  GdkRectangle geometry{};
  GdkRectangle workarea{};
  int scaleFactor = 1;
  /// The RandR output showing it; none when the monitor has none.
  std::optional<CGDirectDisplayID> output;
  bool primary = false;
  /// The name for people; empty when the monitor gives none.
  std::string name{};
  /// The highest refresh rate in millihertz; 0 when unknown.
  int refreshRate = 0;
  /// Clockwise, in degrees.
  double rotation = 0;
  bool builtIn = false;
  int bitsPerPixel = 24;
  int bitsPerSample = 8;
  /// The colour space's name; none when the monitor has no named profile.
  std::optional<std::string> colorSpaceName{};
};

/// The description of an ICC profile (its "desc" tag, in the version 2 or
/// the version 4 form, the first language of the latter); none when the
/// profile has none or is not one.
std::optional<std::string> iccProfileDescription(std::string_view profile);

/// Whether an output with `connector` is a panel built into the machine.
bool isBuiltInConnector(std::string_view connector);

/// The screens of `monitors`, the primary one first (the first monitor
/// when none is primary); monitors without area are left out and a work
/// area is cut to its monitor. Empty for no monitor.
std::vector<std::shared_ptr<Screen>> screensOfMonitors(const std::vector<MonitorDescription>& monitors);

/// The monitors of `display` as GDK describes them.
std::vector<MonitorDescription> describeMonitors(GdkDisplay* display);

class GtkScreenConfiguration final : public ScreenConfiguration {
 public:
  using MonitorSource = std::function<std::vector<MonitorDescription>()>;

  /// Reads `display`'s monitors and follows their changes. Main thread.
  explicit GtkScreenConfiguration(GdkDisplay* display);
  /// The same, reading the monitors from `source` instead of GDK (tests).
  GtkScreenConfiguration(GdkDisplay* display, MonitorSource source);
  ~GtkScreenConfiguration() override;
  GtkScreenConfiguration(const GtkScreenConfiguration&) = delete;
  GtkScreenConfiguration& operator=(const GtkScreenConfiguration&) = delete;

  std::vector<std::shared_ptr<Screen>> screens() const override;
  /// On the main thread the screen showing most of the key window, else
  /// (and off the main thread) the primary screen; null without screens.
  std::shared_ptr<Screen> mainScreen() const override;
  /// The primary monitor's output; the last one known once no monitor has
  /// one (0 before any).
  CGDirectDisplayID mainDisplayID() const override;
  /// Whether the screen's system visual is a gray one.
  bool usesForceToGray() const override;

  /// Takes `monitors` as the display's monitors and posts the
  /// screen-parameters notification when the screens or the main display
  /// changed. The display's changes come here; tests give their own lists.
  void update(const std::vector<MonitorDescription>& monitors);

 private:
  static void monitorsChanged(gpointer self);
  static GdkFilterReturn rootPropertyChanged(GdkXEvent* event, GdkEvent*, gpointer self);
  void scheduleUpdate();

  GdkDisplay* display_;
  MonitorSource source_;
  std::vector<std::pair<gpointer, gulong>> handlers_;
  GdkWindow* root_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool updateScheduled_ = false;

  mutable std::mutex mutex_;
  std::vector<MonitorDescription> monitors_;
  std::vector<std::shared_ptr<Screen>> screens_;
  CGDirectDisplayID mainDisplay_ = 0;
  bool gray_ = false;
};

/// Installs the screens of GDK's default display.
void installGtkScreens();

}  // namespace platform::gtk

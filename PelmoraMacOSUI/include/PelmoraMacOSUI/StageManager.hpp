#pragma once
// The Stage Manager state: whether it is switched on and shows its strip of
// recent windows, on which side of the screen the strip sits and how wide it
// is. Nothing is cached: every answer reads again
// - the window manager's user defaults ("com.apple.WindowManager":
//   "GloballyEnabled", "AutoHide") and the Dock's ("com.apple.dock":
//   "orientation");
// - the window server's on-screen window list (the installed
//   `platform::WindowServer`);
// - the accessibility tree of the window-manager process (the installed
//   accessibility backend), found among the running applications through
//   `Sources`.
// No answer fails: what cannot be read counts as Stage Manager being off
// and its strip being 0 points wide. On a desktop without the window manager
// (any Linux session) Stage Manager is never active.
//
// Used on the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/Events/Screen.hpp"
#include "Platform/Geometry/Geometry.hpp"

namespace platform {
class RunningApplication;
}

namespace pelmora {

class Defaults;

class StageManager {
 public:
  /// The side of the screen that holds the strip.
  enum class Position { left, right };

  /// The window manager's bundle identifier and defaults domain.
  static constexpr std::string_view windowManagerIdentifier = "com.apple.WindowManager";
  static constexpr std::string_view dockDomain = "com.apple.dock";

  /// Where running applications are looked up.
  struct Sources {
    /// The running applications with a bundle identifier, in the
    /// workspace's order.
    std::function<std::vector<std::shared_ptr<platform::RunningApplication>>(std::string_view bundleIdentifier)>
        applicationsWithBundleIdentifier;
    /// The running application of a process, or null.
    std::function<std::shared_ptr<platform::RunningApplication>(int processIdentifier)>
        applicationWithProcessIdentifier;

    /// The platform's running applications.
    static Sources system();
  };

  /// Over the two stores (null: the store could not be opened) and `sources`.
  StageManager(std::shared_ptr<const Defaults> windowDefaults, std::shared_ptr<const Defaults> dockDefaults,
               Sources sources = Sources::system());

  /// The process's one instance, made on first use over the suites of the
  /// window manager and the Dock; never released.
  static StageManager& shared();

  /// The window manager's store, or null.
  const std::shared_ptr<const Defaults>& windowDefaults() const { return windowDefaults_; }
  /// The Dock's store, or null.
  const std::shared_ptr<const Defaults>& dockDefaults() const { return dockDefaults_; }

  /// "GloballyEnabled"; missing or unreadable reads as false.
  bool isEnabled() const;
  /// Writes "GloballyEnabled" (nothing without a store).
  void setEnabled(bool enabled) const;

  /// Stage Manager is on ("GloballyEnabled" true), its strip is shown
  /// ("AutoHide" present and false) and the strip holds window groups.
  /// `screen` takes no part in the answer.
  bool isActive(const platform::Screen& screen) const;
  /// The strip sits on the right when the Dock is on the left, else on the left.
  Position position() const;
  /// The width the strip takes on `screen`: the widest of the window
  /// manager's on-screen windows on that screen plus 48 points; 0 without any.
  platform::CGFloat width(const platform::Screen& screen) const;

  /// The strip's window groups: the window numbers of each item of the
  /// window manager's strip list in its accessibility tree; empty when the
  /// process is not trusted for accessibility or the window manager is not
  /// running.
  std::vector<std::vector<std::uint32_t>> stripWindowGroups() const;

 private:
  std::optional<bool> windowManagerFlag(std::string_view key) const;

  std::shared_ptr<const Defaults> windowDefaults_;
  std::shared_ptr<const Defaults> dockDefaults_;
  Sources sources_;
};

}  // namespace pelmora

#pragma once
// The display observer: tells the backend when displays come, go or change
// their geometry, scale or rotation.
//
//   "notify:screen:display-added"           {"display": display}
//   "notify:screen:display-removed"         {"display": display}
//   "notify:screen:display-metrics-changed" {"display": display, "changedMetrics": [...]}
//
// The one observer is made with the method registry and keeps the displays
// as last read. Each screen-parameters notification starts a main-actor
// task that reads the displays again, stores them, and then sends, one
// after another and each awaited before the next, an added event per new
// display number, a removed event (with the last known record) per number
// that went, and a metrics event per number still there whose "bounds",
// "workArea", "scaleFactor" or "rotation" changed (named in that order).
// Nothing else of a display (its name, colour space, depth, ...) counts.
// Nothing is merged or debounced; a notification that changes nothing of
// interest sends nothing, and events the backend cannot take are dropped.
//
// Everything here runs on the main actor.

#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/Screen/ScreenMethods.hpp"

namespace tovel {

inline constexpr std::string_view displayAddedEventName = "notify:screen:display-added";
inline constexpr std::string_view displayRemovedEventName = "notify:screen:display-removed";
inline constexpr std::string_view displayMetricsChangedEventName = "notify:screen:display-metrics-changed";

/// One display whose metrics changed.
struct ScreenDisplayMetricsChange {
  /// The new record.
  ScreenDisplayInfo display;
  /// From "bounds", "workArea", "scaleFactor", "rotation", in that order.
  std::vector<std::string> changedMetrics;

  friend bool operator==(const ScreenDisplayMetricsChange&, const ScreenDisplayMetricsChange&) = default;
};

/// What changed between two lists of displays.
struct ScreenDisplayChanges {
  /// New-list order.
  std::vector<ScreenDisplayInfo> added;
  /// Old-list order.
  std::vector<ScreenDisplayInfo> removed;
  /// New-list order.
  std::vector<ScreenDisplayMetricsChange> metricsChanged;

  friend bool operator==(const ScreenDisplayChanges&, const ScreenDisplayChanges&) = default;
};

/// The record of every screen, in screen-list order.
std::vector<ScreenDisplayInfo> currentScreenDisplays();

/// Matches the two lists by display number (of two records with one number
/// in a list, the later one counts).
ScreenDisplayChanges diffScreenDisplays(const std::vector<ScreenDisplayInfo>& old,
                                        const std::vector<ScreenDisplayInfo>& now);

class ScreenObserver {
 public:
  /// The one observer, made on first use (reading the displays and starting
  /// to listen) and never destroyed.
  static ScreenObserver& shared();

  const std::vector<ScreenDisplayInfo>& displays() const { return displays_; }
  /// Stores `now` as the displays; what changed against those stored before.
  ScreenDisplayChanges storeDisplays(std::vector<ScreenDisplayInfo> now);

  /// The screens changed: starts an update on a main-actor task of its own.
  void screensChanged();

 private:
  ScreenObserver();
  static platform::Async<void> update();

  std::vector<ScreenDisplayInfo> displays_;
};

}  // namespace tovel

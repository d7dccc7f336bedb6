#pragma once
// The development floating toolbar as the windows reach it: a bar in a
// window's bottom-trailing corner whose pill has three faces (`idle`,
// `expanded`, `picking`), dimmed while the page's annotation popover is
// open. The window installs it, hit-tests its pivot pill, sets its three
// callbacks and switches its face when the element inspector starts and
// stops.
//
// Only what the windows need is here: the faces' buttons, the overflow menu
// and the publish status are not part of this runtime yet. The bar records
// each face switch (target and whether it animated) so that its host can be
// followed and tested.
//
// Main actor only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Views/View.hpp"

namespace tovel {

class TovelFloatingToolbar : public platform::View {
 public:
  enum class State { idle, expanded, picking };

  /// One face switch that changed the face.
  struct Transition {
    State state;
    bool animated;
    friend bool operator==(const Transition&, const Transition&) = default;
  };

  /// The pill's height, the margin around it for its shadow, and the bar's
  /// height (the pill and the margin on both sides).
  static constexpr platform::CGFloat height = 36;
  static constexpr platform::CGFloat shadowInset = 10;
  static constexpr platform::CGFloat frameHeight = height + 2 * shadowInset;
  /// The bar's alpha while the popover is open, and otherwise.
  static constexpr platform::CGFloat dimmedAlpha = 0.6;
  static constexpr platform::CGFloat undimmedAlpha = 1.0;
  /// How long the dimming animates, in seconds.
  static constexpr double dimmingAnimationDuration = 0.12;

  explicit TovelFloatingToolbar(platform::CGRect frame);

  /// A new bar (frame 0, 0, 36, 36) for the running app: its project folder
  /// (the app's bundled root, when it has one) and its identifier (trimmed,
  /// when not empty).
  static std::shared_ptr<TovelFloatingToolbar> makeForCurrentApp();

  const std::optional<std::string>& projectPath() const { return projectPath_; }
  const std::optional<std::string>& appId() const { return appId_; }
  void configure(std::optional<std::string> projectPath, std::optional<std::string> appId);

  std::function<void()> onAnnotate;
  std::function<void()> onClose;
  std::function<void(bool)> onNativeChromeHoverChanged;

  State state() const { return state_; }
  bool isPopoverOpen() const { return isPopoverOpen_; }
  /// Stores the flag only; `applyPopoverDimming` shows it.
  void setIsPopoverOpen(bool open) { isPopoverOpen_ = open; }

  /// The pill (made on first use): hugs the bar's trailing edge inside the
  /// shadow margin.
  const std::shared_ptr<platform::View>& pivotPill();

  /// Switches to `state` (nothing when it is the face already), animated
  /// when asked and the user has not asked for less motion, and applies the
  /// dimming with the same choice.
  void transition(State state, bool animated);
  /// The bar's alpha: 0.6 while the popover is open, else 1.0; with
  /// animation over 0.12 s, ease-out.
  void applyPopoverDimming(bool animated);
  /// Sets the popover flag and applies the dimming when it changed, animated
  /// unless the user asked for less motion.
  void setPopoverOpen(bool open);

  /// Whether the bar shows and `pointInWindow` lies inside its pill.
  bool containsInteractiveChrome(platform::CGPoint pointInWindow);

  const std::vector<Transition>& transitions() const { return transitions_; }

  void setFrame(platform::CGRect frame) override;

  /// Whether the user asked the desktop for less motion.
  static bool isReducedMotion();

 private:
  void layoutPill();

  std::optional<std::string> projectPath_;
  std::optional<std::string> appId_;
  State state_ = State::idle;
  bool isPopoverOpen_ = false;
  std::shared_ptr<platform::View> pivotPill_;
  std::vector<Transition> transitions_;
};

}  // namespace tovel

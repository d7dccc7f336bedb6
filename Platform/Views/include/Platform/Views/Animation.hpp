#pragma once
// Animation groups: changes that animate together over one duration, with a
// completion handler that runs once they are done.
//
//   platform::AnimationContext::runAnimationGroup(
//       [&](platform::AnimationContext& context) {
//         context.setDuration(0.2);
//         context.setTimingFunction(platform::MediaTimingFunction::named(platform::MediaTimingFunctionName::easeOut));
//         platform::animator(view).setAlphaValue(0);
//       },
//       [] { /* faded out */ });
//
// Nothing is drawn between the start and the end of an animation here: a
// change made through `animate` takes its final value when its group's
// duration has passed on the continuous clock (a test's `ManualClock` drives
// it; nothing waits for real time). Setters called directly (a view's
// `setAlphaValue`, a layer's `setOpacity`) change the value at once, inside a
// group or not, as the model value does on a desktop backend; whether the
// group allows implicit animation only tells a backend to animate what they
// show. Layers record their implicit actions under the current `Transaction`
// (Layer.hpp); groups do not change that.
//
// A group:
//   - starts with the default settings: duration 0.25 s, no timing function
//     (linear), implicit animation off, and `completion` as its completion
//     handler (none when empty);
//   - runs `changes` with its context, which is `current()` meanwhile; the
//     block may change every setting, including the completion handler (it
//     replaces or clears the one given as argument: the handler the context
//     holds when the block returns is the one that runs);
//   - ends when the block returns, or throws (then the group ends the same
//     way and the exception reaches the caller afterwards);
//   - applies its queued changes, in the order they were made, once its
//     duration (as it stands when the block returns) has passed since the
//     block returned, and then runs its completion handler, once the groups
//     nested in it that were still running have completed as well. With a
//     duration of 0 (and no nested group still running) both happen at once,
//     before `runAnimationGroup` returns; otherwise a task on the main actor
//     does them when the clock gets there.
//   - Every change and the handler run even when one throws: at once, the
//     first error reaches the caller of `runAnimationGroup` (after the
//     block's own, which wins); from the task, errors are reported through
//     the platform diagnostics (Diagnostics.hpp).
// A completion handler that starts another group starts a new group of its
// own: the group that completes is no longer current.
//
// Durations are in seconds; a negative or NaN duration reads as 0, and
// anything above a billion seconds (infinity included) as a billion.
//
// Animators (`animator(view)`, `animator(constraint)`) change a property
// through `animate`, keyed by the object and the property, and hold the
// object weakly: a change that lands after the object is gone does nothing.
// A setter called on the object directly changes the value at once and
// leaves a change still queued by an animator queued; a property that may
// still be animating is changed at once through its animator outside every
// group (or in a group of duration 0), which drops the queued change.
//
// Groups are made on the main thread (each thread has its own stack of open
// groups; the deferred part always runs on the main actor).

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Geometry/Geometry.hpp"

namespace platform {

class LayoutConstraint;
class View;

/// The names of the standard timing curves.
enum class MediaTimingFunctionName { linear, easeIn, easeOut, easeInEaseOut, defaultTiming };

/// "linear", "easeIn", "easeOut", "easeInEaseOut", "default".
std::string_view rawValue(MediaTimingFunctionName name);
/// The name whose text is `text` exactly (case-sensitive); nothing otherwise.
std::optional<MediaTimingFunctionName> mediaTimingFunctionNameFromRaw(std::string_view text);

/// How an animation's progress follows its time: a cubic Bezier curve from
/// (0, 0) to (1, 1) with two control points.
class MediaTimingFunction {
 public:
  /// One of the standard curves: linear (0, 0) (1, 1); ease-in (0.42, 0)
  /// (1, 1); ease-out (0, 0) (0.58, 1); ease-in-ease-out (0.42, 0)
  /// (0.58, 1); default (0.25, 0.1) (0.25, 1).
  static MediaTimingFunction named(MediaTimingFunctionName name);

  /// The first and second control point as x1, y1, x2, y2.
  const std::array<CGFloat, 4>& controlPoints() const { return points_; }

  friend bool operator==(const MediaTimingFunction&, const MediaTimingFunction&) = default;

 private:
  explicit MediaTimingFunction(std::array<CGFloat, 4> points) : points_(points) {}
  std::array<CGFloat, 4> points_;
};

class AnimationContext {
 public:
  using Changes = std::function<void(AnimationContext&)>;

  /// A group's duration before its block changes it, in seconds.
  static constexpr double defaultDuration = 0.25;
  /// The longest duration a group takes, in seconds.
  static constexpr double maximumDuration = 1e9;

  /// Runs `changes` as one animation group (see the top of the file).
  /// An empty `changes` makes an empty group that still completes.
  static void runAnimationGroup(const Changes& changes, std::function<void()> completion = {});

  /// The context of the innermost group the calling thread is running the
  /// block of; null outside every group.
  static AnimationContext* current();

  /// Makes a change that animates: outside every group, or in a group whose
  /// duration is 0, `apply` runs now; in a group with a positive duration it
  /// is queued in the group and runs when the group completes.
  static void animate(std::function<void()> apply);
  /// The same for the property `key` of `target` (identity only; never
  /// dereferenced): a change of the same target and key still queued is
  /// dropped, in whatever group it waits, so the last change made wins.
  static void animate(const void* target, std::string_view key, std::function<void()> apply);

  AnimationContext(const AnimationContext&) = delete;
  AnimationContext& operator=(const AnimationContext&) = delete;

  double duration() const { return duration_; }
  void setDuration(double seconds);
  /// None: linear.
  const std::optional<MediaTimingFunction>& timingFunction() const { return timingFunction_; }
  void setTimingFunction(std::optional<MediaTimingFunction> function) { timingFunction_ = std::move(function); }
  /// Whether changes of views made directly (not through `animate`) animate
  /// on a desktop backend.
  bool allowsImplicitAnimation() const { return allowsImplicitAnimation_; }
  void setAllowsImplicitAnimation(bool flag) { allowsImplicitAnimation_ = flag; }
  /// Runs when the group completes; empty: nothing runs.
  const std::function<void()>& completionHandler() const { return completionHandler_; }
  void setCompletionHandler(std::function<void()> handler) { completionHandler_ = std::move(handler); }

 private:
  struct Group;
  AnimationContext() = default;
  /// The calling thread's open groups, innermost last.
  static std::vector<Group*>& openGroups();

  double duration_ = defaultDuration;
  std::optional<MediaTimingFunction> timingFunction_;
  bool allowsImplicitAnimation_ = false;
  std::function<void()> completionHandler_;
};

/// Animates a view's properties ("alphaValue", "frame"; see the top of the file).
class ViewAnimator {
 public:
  explicit ViewAnimator(const std::shared_ptr<View>& view) : view_(view) {}
  void setAlphaValue(CGFloat alpha) const;
  void setFrame(CGRect frame) const;

 private:
  std::weak_ptr<View> view_;
};

/// Animates a layout constraint's constant ("constant").
class LayoutConstraintAnimator {
 public:
  explicit LayoutConstraintAnimator(const std::shared_ptr<LayoutConstraint>& constraint) : constraint_(constraint) {}
  /// A constant that is not finite throws `ViewError` (`invalidConstraint`)
  /// at once, as `LayoutConstraint::setConstant` does, and changes nothing.
  void setConstant(CGFloat constant) const;

 private:
  std::weak_ptr<LayoutConstraint> constraint_;
};

inline ViewAnimator animator(const std::shared_ptr<View>& view) { return ViewAnimator(view); }
inline LayoutConstraintAnimator animator(const std::shared_ptr<LayoutConstraint>& constraint) {
  return LayoutConstraintAnimator(constraint);
}

}  // namespace platform

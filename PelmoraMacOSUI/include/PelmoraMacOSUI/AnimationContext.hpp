#pragma once
// Animation groups set up in one call, and changes made without animation
// (see Platform/Views/Animation.hpp for how groups run).
//
// Main thread only.

#include <functional>
#include <optional>

#include "Platform/Views/Animation.hpp"

namespace pelmora {

/// Runs `animations` in an animation group that first sets, in this order,
/// the duration (seconds), the timing function named `timing`, whether
/// implicit animation is allowed, and `completion` as the completion handler
/// (cleared when empty). Returns once `animations` has run; `completion`
/// runs when the group's animations finish.
void animate(double duration, platform::MediaTimingFunctionName timing, bool allowsImplicitAnimation,
             const std::function<void()>& animations, std::function<void()> completion = {});
/// The same with a timing function (none: linear).
void animate(double duration, std::optional<platform::MediaTimingFunction> timing, bool allowsImplicitAnimation,
             const std::function<void()>& animations, std::function<void()> completion = {});

/// Runs `changes` in an animation group of duration 0, changing nothing
/// else of the group; returns after `changes` has run.
void withoutAnimation(const std::function<void()>& changes);

/// Sets the duration of `context` (seconds).
void setSlowerDuration(platform::AnimationContext& context, double duration);

}  // namespace pelmora

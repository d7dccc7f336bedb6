/*
 * Runs change closures inside platform animation groups, setting up the group's context before the
 * changes run. The overload taking a timing name resolves the name and forwards to the one taking
 * an optional function; the instant variant uses a zero duration.
 */
#include "PelmoraMacOSUI/AnimationContext.hpp"

#include <utility>

namespace pelmora {

void animate(double duration, platform::MediaTimingFunctionName timing, bool allowsImplicitAnimation,
             const std::function<void()>& animations, std::function<void()> completion) {
  // The argument is now a timing function, so this picks the overload below rather than calling
  // itself.
  animate(duration, platform::MediaTimingFunction::named(timing), allowsImplicitAnimation, animations,
          std::move(completion));
}

void animate(double duration, std::optional<platform::MediaTimingFunction> timing, bool allowsImplicitAnimation,
             const std::function<void()>& animations, std::function<void()> completion) {
  platform::AnimationContext::runAnimationGroup([&](platform::AnimationContext& context) {
    context.setDuration(duration);
    context.setTimingFunction(std::move(timing));
    context.setAllowsImplicitAnimation(allowsImplicitAnimation);
    context.setCompletionHandler(std::move(completion));
    // Calling an empty std::function throws, hence the test.
    if (animations) animations();
  });
}

void withoutAnimation(const std::function<void()>& changes) {
  platform::AnimationContext::runAnimationGroup([&](platform::AnimationContext& context) {
    context.setDuration(0);
    if (changes) changes();
  });
}

void setSlowerDuration(platform::AnimationContext& context, double duration) { context.setDuration(duration); }

}  // namespace pelmora

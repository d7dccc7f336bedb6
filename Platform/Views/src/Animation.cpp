#include "Platform/Views/Animation.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Diagnostics.hpp"
#include "Platform/Views/LayoutConstraint.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Views/ViewError.hpp"

namespace platform {

// ---- Timing functions

std::string_view rawValue(MediaTimingFunctionName name) {
  switch (name) {
    case MediaTimingFunctionName::linear:
      return "linear";
    case MediaTimingFunctionName::easeIn:
      return "easeIn";
    case MediaTimingFunctionName::easeOut:
      return "easeOut";
    case MediaTimingFunctionName::easeInEaseOut:
      return "easeInEaseOut";
    case MediaTimingFunctionName::defaultTiming:
      return "default";
  }
  return "default";
}

std::optional<MediaTimingFunctionName> mediaTimingFunctionNameFromRaw(std::string_view text) {
  for (auto name : {MediaTimingFunctionName::linear, MediaTimingFunctionName::easeIn, MediaTimingFunctionName::easeOut,
                    MediaTimingFunctionName::easeInEaseOut, MediaTimingFunctionName::defaultTiming}) {
    if (rawValue(name) == text) return name;
  }
  return std::nullopt;
}

MediaTimingFunction MediaTimingFunction::named(MediaTimingFunctionName name) {
  switch (name) {
    case MediaTimingFunctionName::linear:
      return MediaTimingFunction({0, 0, 1, 1});
    case MediaTimingFunctionName::easeIn:
      return MediaTimingFunction({0.42, 0, 1, 1});
    case MediaTimingFunctionName::easeOut:
      return MediaTimingFunction({0, 0, 0.58, 1});
    case MediaTimingFunctionName::easeInEaseOut:
      return MediaTimingFunction({0.42, 0, 0.58, 1});
    case MediaTimingFunctionName::defaultTiming:
      break;
  }
  return MediaTimingFunction({0.25, 0.1, 0.25, 1});
}

// ---- Groups

namespace {

/// A change queued in a group until the group completes.
struct PendingChange {
  const void* target = nullptr;  // with `key`: what a later change supersedes
  std::string key;
  std::function<void()> apply;
  std::atomic<bool> dropped{false};
};

/// The queued changes still waiting, by target and key, so that a later
/// change of the same property drops the earlier one.
class PendingByProperty {
 public:
  /// Drops the change waiting for `target` and `key`; `replacement` (when
  /// set) waits in its place.
  void supersede(const void* target, std::string_view key, const std::shared_ptr<PendingChange>& replacement) {
    std::lock_guard lock(mutex_);
    auto entry = waiting_.find(Key(target, std::string(key)));
    if (entry != waiting_.end()) {
      if (auto earlier = entry->second.lock()) earlier->dropped = true;
      if (replacement) {
        entry->second = replacement;
      } else {
        waiting_.erase(entry);
      }
    } else if (replacement) {
      waiting_.emplace(Key(target, std::string(key)), replacement);
    }
  }

  /// Forgets `change` (it is being applied or dropped).
  void forget(const PendingChange& change) {
    if (!change.target) return;
    std::lock_guard lock(mutex_);
    auto entry = waiting_.find(Key(change.target, change.key));
    if (entry != waiting_.end() && entry->second.lock().get() == &change) waiting_.erase(entry);
  }

 private:
  using Key = std::pair<const void*, std::string>;
  std::mutex mutex_;
  std::map<Key, std::weak_ptr<PendingChange>> waiting_;
};

PendingByProperty& pendingByProperty() {
  static auto* pending = new PendingByProperty;  // alive for the whole process
  return *pending;
}

/// What a group does once it has ended: apply its queued changes when its
/// own deadline has passed, then run its handler once the groups nested in
/// it that were still running have completed too. Touched on the main
/// thread only once the group has ended.
struct Completion {
  std::vector<std::shared_ptr<PendingChange>> changes;
  std::function<void()> handler;
  std::shared_ptr<Completion> parent;  // an enclosing group waiting for this one
  int waitingFor = 0;                  // nested groups still running
  bool due = false;                    // the changes have been applied
  bool done = false;                   // the handler has run
};

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown error";
  }
}

void reportFailure(const std::exception_ptr& error) {
  if (error) reportError("An animation group's change or completion handler failed: " + describe(error));
}

/// Applies the queued changes not dropped since, each even when one before it
/// threw; returns the first error.
std::exception_ptr applyChanges(Completion& completion) {
  completion.due = true;
  auto changes = std::move(completion.changes);
  std::exception_ptr first;
  for (const auto& change : changes) {
    pendingByProperty().forget(*change);
    if (change->dropped) continue;
    try {
      change->apply();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  return first;
}

/// Runs the handler; an enclosing group that waited only for this one
/// completes afterwards (its errors are reported). Returns the handler's error.
std::exception_ptr finish(Completion& completion) {
  completion.done = true;
  auto handler = std::move(completion.handler);
  std::exception_ptr error;
  if (handler) {
    try {
      handler();
    } catch (...) {
      error = std::current_exception();
    }
  }
  if (auto parent = std::move(completion.parent)) {
    if (--parent->waitingFor == 0 && parent->due && !parent->done) reportFailure(finish(*parent));
  }
  return error;
}

Duration durationFromSeconds(double seconds) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

struct AnimationContext::Group {
  AnimationContext context;
  std::vector<std::shared_ptr<PendingChange>> changes;
  std::vector<std::shared_ptr<Completion>> nested;  // nested groups that did not complete at once
};

std::vector<AnimationContext::Group*>& AnimationContext::openGroups() {
  thread_local std::vector<Group*> groups;
  return groups;
}

void AnimationContext::setDuration(double seconds) {
  if (std::isnan(seconds) || seconds < 0) seconds = 0;
  duration_ = seconds > maximumDuration ? maximumDuration : seconds;
}

AnimationContext* AnimationContext::current() {
  auto& groups = openGroups();
  return groups.empty() ? nullptr : &groups.back()->context;
}

void AnimationContext::animate(std::function<void()> apply) { animate(nullptr, {}, std::move(apply)); }

void AnimationContext::animate(const void* target, std::string_view key, std::function<void()> apply) {
  if (!apply) return;
  auto& groups = openGroups();
  Group* group = groups.empty() ? nullptr : groups.back();
  if (!group || group->context.duration_ <= 0) {
    if (target) pendingByProperty().supersede(target, key, nullptr);
    apply();
    return;
  }
  auto change = std::make_shared<PendingChange>();
  change->target = target;
  change->key = std::string(key);
  change->apply = std::move(apply);
  if (target) pendingByProperty().supersede(target, key, change);
  group->changes.push_back(std::move(change));
}

void AnimationContext::runAnimationGroup(const Changes& changes, std::function<void()> completion) {
  Group group;
  group.context.completionHandler_ = std::move(completion);
  auto& groups = openGroups();
  groups.push_back(&group);
  std::exception_ptr blockError;
  try {
    if (changes) changes(group.context);
  } catch (...) {
    blockError = std::current_exception();
  }
  groups.pop_back();  // nested groups have popped themselves, even when they threw

  auto ending = std::make_shared<Completion>();
  ending->changes = std::move(group.changes);
  ending->handler = std::move(group.context.completionHandler_);
  for (const auto& nested : group.nested) {
    if (nested->done) continue;
    nested->parent = ending;
    ++ending->waitingFor;
  }
  const Duration duration = durationFromSeconds(group.context.duration_);

  std::exception_ptr endError;
  if (duration <= Duration::zero() || (ending->changes.empty() && !ending->handler && ending->waitingFor == 0)) {
    // Nothing to wait for: a group without duration, or one that has nothing
    // to apply or run (an enclosing group need not wait for it either).
    endError = applyChanges(*ending);
    if (ending->waitingFor == 0) {
      auto handlerError = finish(*ending);
      if (!endError) endError = handlerError;
    }
  }
  if (!ending->done) {
    if (!groups.empty()) groups.back()->nested.push_back(ending);
    if (!ending->due) {
      const auto deadline = ContinuousClock::now() + duration;
      (void)Task<void>::detached(
          [ending, deadline]() -> Async<void> {
            try {
              co_await ContinuousClock().sleep(deadline);
            } catch (const CancellationError&) {
              // Nothing cancels this task; complete anyway rather than lose the handler.
            }
            reportFailure(applyChanges(*ending));
            if (ending->waitingFor == 0 && !ending->done) reportFailure(finish(*ending));
          },
          TaskOptions().withIsolation(MainActor::shared()));
    }
  }

  if (blockError) {
    if (endError) reportFailure(endError);
    std::rethrow_exception(blockError);
  }
  if (endError) std::rethrow_exception(endError);
}

// ---- Animators

void ViewAnimator::setAlphaValue(CGFloat alpha) const {
  auto view = view_.lock();
  if (!view) return;
  AnimationContext::animate(view.get(), "alphaValue", [weak = view_, alpha] {
    if (auto target = weak.lock()) target->setAlphaValue(alpha);
  });
}

void ViewAnimator::setFrame(CGRect frame) const {
  auto view = view_.lock();
  if (!view) return;
  AnimationContext::animate(view.get(), "frame", [weak = view_, frame] {
    if (auto target = weak.lock()) target->setFrame(frame);
  });
}

void LayoutConstraintAnimator::setConstant(CGFloat constant) const {
  if (!std::isfinite(constant)) {
    throw ViewError(ViewError::Kind::invalidConstraint, "a constraint's constant must be a finite number");
  }
  auto constraint = constraint_.lock();
  if (!constraint) return;
  AnimationContext::animate(constraint.get(), "constant", [weak = constraint_, constant] {
    if (auto target = weak.lock()) target->setConstant(constant);
  });
}

}  // namespace platform

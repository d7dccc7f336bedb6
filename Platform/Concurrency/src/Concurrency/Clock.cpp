/*
 * Tells the time and wakes sleeping coroutines, either from the system clocks with Asio timers or,
 * while a ManualClock is installed, from a timeline that moves only when advanced. A sleep checks
 * for cancellation and a passed deadline, registers for cancellation, schedules its timer and arms
 * its resumption last. Timer and cancellation then compete for one atomic claim, and only the
 * winner resumes the coroutine. The installed timeline is shared by the whole process and looked
 * up at each reading and each scheduling.
 */
#include "Platform/Concurrency/Clock.hpp"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "Concurrency/Reactor.hpp"
#include "Concurrency/Timers.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Fatal.hpp"

namespace platform {
namespace detail {

namespace {

// Continuous time goes on counting while the system is suspended, CLOCK_MONOTONIC does not.
// Seconds are widened before the multiplication: 2 s and 5 ns give 2'000'000'005.
std::int64_t realNow(ClockKind kind) noexcept {
  timespec now{};
  ::clock_gettime(kind == ClockKind::continuous ? CLOCK_BOOTTIME : CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// CLOCK_BOOTTIME as a chrono clock, for Asio's timers.
struct BootClock {
  using rep = std::int64_t;
  using period = std::nano;
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept { return time_point(duration(realNow(ClockKind::continuous))); }
};

// Timers wait on the reactor thread, so busy task-pool threads never delay
// them; firing only enqueues the sleeper's job.
template <class ChronoClock>
class AsioTimer final : public ScheduledTimer, public std::enable_shared_from_this<AsioTimer<ChronoClock>> {
 public:
  AsioTimer() : timer_(reactorContext()) {}

  // Needs an owning shared_ptr already, so this cannot be done in the constructor. The pending
  // wait holds a reference, so the timer still fires when the caller drops its handle.
  void start(std::int64_t deadline, std::function<void()> fire) {
    timer_.expires_at(typename ChronoClock::time_point(
        std::chrono::duration_cast<typename ChronoClock::duration>(std::chrono::nanoseconds(deadline))));
    timer_.async_wait([self = this->shared_from_this(), fire = std::move(fire)](
                          const boost::system::error_code& error) {
      // A cancelled wait also completes, but with an error, and must not wake the sleeper.
      if (!error) fire();
    });
  }

  // Only posts the request, so `fire` may still run after this returns; callers must tolerate a
  // late firing, as SleepState does with its claim.
  void cancel() noexcept override {
    boost::asio::post(reactorContext(), [self = this->shared_from_this()] { self->timer_.cancel(); });
  }

 private:
  boost::asio::basic_waitable_timer<ChronoClock> timer_;  // touched only on the reactor thread
};

}  // namespace

// The time of a ManualClock, and the sleepers waiting for it.
class ManualTimeline : public std::enable_shared_from_this<ManualTimeline> {
  using Key = std::pair<std::int64_t, std::uint64_t>;  // deadline, then order of arrival

  // Refers to its sleeper by key and to the timeline weakly, so a handle that outlives the
  // timeline cancels nothing.
  class Timer final : public ScheduledTimer {
   public:
    Timer(std::weak_ptr<ManualTimeline> timeline, Key key) : timeline_(std::move(timeline)), key_(key) {}
    void cancel() noexcept override {
      if (auto timeline = timeline_.lock()) timeline->remove(key_);
    }

   private:
    std::weak_ptr<ManualTimeline> timeline_;
    Key key_;
  };

  // Returned for a deadline that had already passed: its callback has run, so nothing is left to
  // cancel.
  class DoneTimer final : public ScheduledTimer {
   public:
    void cancel() noexcept override {}
  };

 public:
  static constexpr std::int64_t kStart = 1'000'000'000'000;  // 1000 s

  explicit ManualTimeline(Date startDate) : startDate_(startDate) {}

  std::int64_t now() const {
    std::lock_guard lock(mutex_);
    return now_;
  }

  Date date() const {
    std::lock_guard lock(mutex_);
    // Only the time elapsed since kStart counts: with now_ at 1'001'500'000'000 the date is
    // startDate_ plus 1.5 s.
    return startDate_.addingTimeInterval(static_cast<double>(now_ - kStart) / 1e9);
  }

  std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return sleepers_.size();
  }

  std::shared_ptr<ScheduledTimer> schedule(std::int64_t deadline, std::function<void()> fire) {
    std::unique_lock lock(mutex_);
    if (deadline <= now_) {
      // Unlocked first, because the callback is foreign code that may call back into this
      // timeline, whose mutex is not recursive.
      lock.unlock();
      fire();
      return std::make_shared<DoneTimer>();
    }
    // The arrival number keeps keys unique, so sleepers with equal deadlines all stay in the map
    // and fire in the order they came.
    const Key key{deadline, nextArrival_++};
    sleepers_.emplace(key, std::move(fire));
    return std::make_shared<Timer>(weak_from_this(), key);
  }

  void remove(Key key) noexcept {
    // Declared before the lock so that it is destroyed after the unlock: destroying the callback's
    // captures may run other code. A key not found belongs to a sleeper already fired or
    // cancelled.
    std::function<void()> removed;
    std::lock_guard lock(mutex_);
    auto found = sleepers_.find(key);
    if (found == sleepers_.end()) return;
    removed = std::move(found->second);
    sleepers_.erase(found);
  }

  // Moves from deadline to deadline instead of jumping. With sleepers at 3 and 7 and a target of
  // 10, the callbacks run at times 3 and 7, then time becomes 10. The map is read afresh each
  // round, so a sleeper added by a callback with a deadline up to the target fires in this call
  // too. Time never goes back, even for an earlier target.
  void advanceTo(std::int64_t target) {
    for (;;) {
      std::function<void()> fire;
      {
        std::lock_guard lock(mutex_);
        if (sleepers_.empty() || sleepers_.begin()->first.first > target) {
          now_ = std::max(now_, target);
          return;
        }
        auto first = sleepers_.begin();
        now_ = std::max(now_, first->first.first);
        fire = std::move(first->second);
        sleepers_.erase(first);
      }
      fire();
    }
  }

  // Fires every sleeper in deadline order without moving the time. The map is emptied first, so
  // the callbacks run without the lock.
  void wakeAll() {
    std::map<Key, std::function<void()>> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(sleepers_);
    }
    for (auto& [key, fire] : all) fire();
  }

 private:
  mutable std::mutex mutex_;
  std::int64_t now_ = kStart;
  Date startDate_;
  std::uint64_t nextArrival_ = 0;
  std::map<Key, std::function<void()>> sleepers_;
};

namespace {

struct TimeSourceSlot {
  std::mutex mutex;
  std::shared_ptr<ManualTimeline> manual;
  std::atomic<bool> hasManual{false};
};

TimeSourceSlot& timeSource() {
  static auto* slot = new TimeSourceSlot;  // never destroyed: clocks are read during exit
  return *slot;
}

std::shared_ptr<ManualTimeline> installedManualTimeline() {
  TimeSourceSlot& slot = timeSource();
  // Spares the mutex on each clock reading while no manual clock is installed.
  if (!slot.hasManual.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(slot.mutex);
  return slot.manual;
}

}  // namespace

// A manual timeline has a single time, which serves both clock kinds.
std::int64_t clockNow(ClockKind kind) noexcept {
  if (auto manual = installedManualTimeline()) return manual->now();
  return realNow(kind);
}

// With a manual timeline `fire` may run before this returns. A timer stays with the source it was
// scheduled on, even if a manual clock is installed later.
std::shared_ptr<ScheduledTimer> scheduleTimer(ClockKind kind, std::int64_t deadline,
                                              std::function<void()> fire) {
  if (auto manual = installedManualTimeline()) return manual->schedule(deadline, std::move(fire));
  if (kind == ClockKind::continuous) {
    auto timer = std::make_shared<AsioTimer<BootClock>>();
    timer->start(deadline, std::move(fire));
    return timer;
  }
  auto timer = std::make_shared<AsioTimer<std::chrono::steady_clock>>();
  timer->start(deadline, std::move(fire));
  return timer;
}

// One sleep in progress: woken by its timer or by cancellation of its task,
// whichever comes first.
struct SleepState final : CancellationHandlerNode {
  Resumption resumption;
  std::atomic<bool> claimed{false};
  // Written only by the cancellation that won the claim, before it resumes the coroutine that
  // reads it.
  bool cancelled = false;
  TaskState* task = nullptr;  // registered with while set
  std::mutex timerMutex;
  std::shared_ptr<ScheduledTimer> timer;
  bool cancelRequested = false;

  // True for the first caller only: exchange returns the old value, which is false just once.
  bool claim() noexcept { return !claimed.exchange(true, std::memory_order_acq_rel); }

  void cancelTimer() noexcept {
    std::shared_ptr<ScheduledTimer> scheduled;
    {
      std::lock_guard lock(timerMutex);
      if (timer) {
        scheduled = timer;
      } else {
        cancelRequested = true;
      }
    }
    if (scheduled) scheduled->cancel();
  }

  /// Schedules the timer unless the task was cancelled first. The timer lock
  /// is held while scheduling, so a cancellation either prevents the timer or
  /// finds it and cancels it: a cancelled sleep never stays visible to its
  /// clock (a test watching a manual clock's sleepers relies on this).
  /// Scheduling may fire at once; that only marks the resumption, which is
  /// not armed yet, so nothing runs under the lock.
  template <class Schedule>
  void startTimer(Schedule&& schedule) {
    std::lock_guard lock(timerMutex);
    if (cancelRequested) return;
    timer = std::forward<Schedule>(schedule)();
  }

  void unregister() noexcept {
    // Clearing `task` makes a second call harmless; both await_resume and the destructor come
    // here.
    if (task != nullptr) std::exchange(task, nullptr)->unregisterCancellationHandler(*this);
  }

  static void taskCancelled(CancellationHandlerNode* node) noexcept {
    auto* state = static_cast<SleepState*>(node);
    // The timer won: the sleep ends normally despite the cancellation.
    if (!state->claim()) return;
    state->cancelled = true;
    // Before the resumption, so a manual clock no longer counts this sleeper when the coroutine
    // goes on.
    state->cancelTimer();
    state->resumption.resume();
  }
};

// Covers a coroutine destroyed while suspended, which never reaches await_resume: the task must
// not keep a pointer to the freed node.
SleepAwaiter::~SleepAwaiter() {
  if (state_) state_->unregister();
}

// Cancellation is checked first, so a cancelled task throws even when its deadline has passed. A
// passed deadline does not suspend at all.
bool SleepAwaiter::await_ready() {
  if (isCurrentTaskCancelled()) {
    cancelledEarly_ = true;
    return true;
  }
  return deadline_ <= clockNow(kind_);
}

bool SleepAwaiter::await_suspend(std::coroutine_handle<> caller) {
  auto state = std::make_shared<SleepState>();
  state_ = state;
  state->resumption.capture(caller);
  state->invoke = &SleepState::taskCancelled;
  if (TaskState* task = currentTask()) {
    // Refused when the task is cancelled already: returning false continues the caller at once,
    // and await_resume throws.
    if (!task->registerCancellationHandler(*state)) {
      cancelledEarly_ = true;
      return false;
    }
    state->task = task;
  }
  state->startTimer([&] {
    return scheduleTimer(kind_, deadline_, [state] {
      if (state->claim()) state->resumption.resume(/*fromEndingJob=*/true);
    });
  });
  // Last, because once armed the coroutine may run on another thread and destroy this awaiter. A
  // wake-up during the setup was only marked until now.
  return state->resumption.arm();
}

void SleepAwaiter::await_resume() {
  bool cancelled = cancelledEarly_;
  if (state_) {
    state_->unregister();
    cancelled = cancelled || state_->cancelled;
  }
  if (cancelled) throw CancellationError();
}

}  // namespace detail

ManualClock::ManualClock(Date startDate) : timeline_(std::make_shared<detail::ManualTimeline>(startDate)) {
  detail::TimeSourceSlot& slot = detail::timeSource();
  {
    std::lock_guard lock(slot.mutex);
    if (slot.manual) fatalErrorWithoutLocation("Only one ManualClock may exist at a time");
    slot.manual = timeline_;
    slot.hasManual.store(true, std::memory_order_release);
  }
  // The source shares ownership of the timeline, so a date read during destruction of the clock
  // still finds it.
  setDateSource([timeline = timeline_] { return timeline->date(); });
}

// The slot is cleared before the sleepers are woken, so whatever they read or schedule next uses
// the system clocks. Their sleeps end early, without a CancellationError.
ManualClock::~ManualClock() {
  setDateSource({});
  detail::TimeSourceSlot& slot = detail::timeSource();
  {
    std::lock_guard lock(slot.mutex);
    slot.manual.reset();
    slot.hasManual.store(false, std::memory_order_release);
  }
  timeline_->wakeAll();
}

// A negative duration counts as zero, which moves nothing.
void ManualClock::advance(Duration duration) {
  timeline_->advanceTo(timeline_->now() + std::max(duration, Duration::zero()).count());
}

void ManualClock::advance(ContinuousClock::Instant instant) {
  timeline_->advanceTo(instant.time_since_epoch().count());
}

std::size_t ManualClock::pendingSleeperCount() const { return timeline_->pending(); }

ContinuousClock::Instant ManualClock::now() const {
  return ContinuousClock::Instant(Duration(timeline_->now()));
}

Date ManualClock::date() const { return timeline_->date(); }

}  // namespace platform

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "PelmoraBase/Wrappers/Expire.hpp"
#include "TaskTestSupport.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
using testing::runMainUntil;

TEST(ExpireTest, AValueLivesForItsLifetimeFromItsLastWrite) {
  platform::ManualClock clock;
  Expire<std::string> value(std::nullopt, 1s);
  EXPECT_EQ(value.wrappedValue(), std::nullopt);

  value.setWrappedValue("a");
  EXPECT_EQ(value.wrappedValue(), "a");
  runMainUntil([&] { return clock.pendingSleeperCount() == 1; });
  clock.advance(500ms);
  value.setWrappedValue("b");  // restarts the lifetime: now until 1.5 s
  runMainUntil([&] { return clock.pendingSleeperCount() == 1; });
  clock.advance(999ms);
  EXPECT_EQ(value.wrappedValue(), "b");
  clock.advance(1ms);
  runMainUntil([&] { return !value.wrappedValue(); });

  value.modifyWrappedValue([](std::optional<std::string>& v) {
    EXPECT_EQ(v, std::nullopt);
    v = "c";
  });
  EXPECT_EQ(value.wrappedValue(), "c");
  EXPECT_EQ(value.sync([] { return 5; }), 5);
  value.setWrappedValue(std::nullopt);  // clears at once and cancels the expiry
  EXPECT_EQ(value.wrappedValue(), std::nullopt);
  runMainUntil([&] { return clock.pendingSleeperCount() == 0; });
}

TEST(ExpireTest, AnInitialValueExpiresAndReleasingTheWrapperCancelsTheExpiry) {
  platform::ManualClock clock;
  auto value = std::make_unique<Expire<int>>(7, 1s, 100ms);
  EXPECT_EQ(value->wrappedValue(), 7);
  runMainUntil([&] { return clock.pendingSleeperCount() == 1; });
  clock.advance(1s);
  runMainUntil([&] { return !value->wrappedValue(); });

  value->setWrappedValue(8);
  runMainUntil([&] { return clock.pendingSleeperCount() == 1; });
  value.reset();
  EXPECT_EQ(clock.pendingSleeperCount(), 0u);
}

TEST(ExpireDeathTest, ALifetimeOfZeroOrLessStopsTheProcess) {
  EXPECT_DEATH((Expire<int>(1, platform::Duration(0))), "ExpireTests\\.cpp:[0-9]+: Fatal error");
  EXPECT_DEATH((Expire<int>(std::nullopt, -1s)), "Fatal error");
}

/// The continuous clock, with a hook that runs once in the task whose sleep
/// has just ended, before that task goes on. Copies share `copies`, so a test
/// can tell when a task holding a copy has ended.
struct HookClock {
  using Instant = platform::ContinuousClock::Instant;
  using Duration = platform::Duration;

  std::shared_ptr<std::function<void()>> afterWake = std::make_shared<std::function<void()>>();
  std::shared_ptr<const int> copies = std::make_shared<const int>(0);

  static Instant now() noexcept { return platform::ContinuousClock::now(); }

  struct Awaiter {
    platform::detail::SleepAwaiter inner;
    std::shared_ptr<std::function<void()>> hook;
    bool await_ready() { return inner.await_ready(); }
    bool await_suspend(std::coroutine_handle<> caller) { return inner.await_suspend(caller); }
    void await_resume() {
      inner.await_resume();
      if (std::function<void()> run = std::exchange(*hook, nullptr)) run();
    }
  };
  Awaiter sleep(Instant deadline, std::optional<Duration> tolerance) const {
    return Awaiter{platform::ContinuousClock().sleep(deadline, tolerance), afterWake};
  }
};
static_assert(platform::Clock<HookClock>);

TEST(ExpireTest, AnExpiryThatAlreadyWokeDoesNotClearANewerValue) {
  platform::ManualClock clock;
  HookClock hookClock;
  Expire<int, HookClock> value(std::nullopt, hookClock, 1s);
  value.setWrappedValue(1);
  runMainUntil([&] { return clock.pendingSleeperCount() == 1; });

  // The expiry of 1 wakes; before it takes the lock, 2 is written.
  std::atomic<bool> wrote = false;
  *hookClock.afterWake = [&] {
    value.setWrappedValue(2);
    wrote = true;
  };
  clock.advance(1s);
  // The clock is held by this test, the wrapper and the expiry of 2 once the
  // expiry of 1 has ended.
  runMainUntil([&] { return wrote && hookClock.copies.use_count() == 3; });
  EXPECT_EQ(value.wrappedValue(), 2);

  // 2 lives for its own full lifetime.
  runMainUntil([&] { return clock.pendingSleeperCount() == 1; });
  clock.advance(999ms);
  EXPECT_EQ(value.wrappedValue(), 2);
  clock.advance(1ms);
  runMainUntil([&] { return !value.wrappedValue(); });
}

}  // namespace
}  // namespace pelmora

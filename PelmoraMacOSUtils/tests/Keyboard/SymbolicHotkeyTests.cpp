/*
 * Checks that performing a system hot key posts its key events, and that a disabled hot key is
 * enabled just long enough for them to work. A headless server holds the hot keys, the posted
 * events and the enable changes, while a manual clock controls when the delayed disabling takes
 * place. That disabling is a task on the main loop, so a test has to let the task reach its sleep,
 * advance the clock, and then run the loop again before it sees the result.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraMacOSUtils/Keyboard/SymbolicHotkey.hpp"
#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/WindowServer/Spaces.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
using Server = platform::HeadlessSpacesServer;

// Installs a fresh server for each test, so hot keys, posted events and enable changes do not
// carry over.
class SymbolicHotkeyTest : public ::testing::Test {
 protected:
  SymbolicHotkeyTest() { platform::SpacesServer::install(server_); }
  ~SymbolicHotkeyTest() override {
    // Lets queued main-actor work run while the server is still installed and the clock still
    // exists; the members are destroyed after this body.
    platform::testing::drainMainActor(2);
    platform::SpacesServer::install(nullptr);
  }

  /// Control-right-arrow on the left control key, with the numeric-pad bit
  /// (not a modifier) set as the system stores it.
  void configureSpaceRight(bool enabled) {
    server_->setSymbolicHotKey(81, Server::SymbolicHotKeyValue{124, 0x40000 | 0x0001 | 0x200000, enabled});
  }
  // Returns the events in posting order and checks on the way that each went to the HID tap. It
  // uses EXPECT because a GoogleTest ASSERT cannot be used in a function that returns a value.
  std::vector<platform::CGEvent> postedAtHIDTap() const {
    std::vector<platform::CGEvent> events;
    for (const auto& posted : server_->postedEvents()) {
      EXPECT_EQ(posted.tap, platform::CGEventTapLocation::hid);
      events.push_back(posted.event);
    }
    return events;
  }
  /// Runs the main loop until the re-disable task sleeps, then lets `elapsed` pass.
  void letTimePass(platform::Duration elapsed) {
    // Waits for the sleeper first: if the clock moved before the task slept, the delay would be
    // counted from the later time and the test would be off by that amount.
    platform::MainRunLoop::runUntil([&] { return clock_.pendingSleeperCount() == 1; }, 10s);
    clock_.advance(elapsed);
    platform::testing::drainMainActor(2);
  }

  std::shared_ptr<Server> server_ = std::make_shared<Server>();
  platform::ManualClock clock_;
  testing::LogCapture log_;
};

TEST_F(SymbolicHotkeyTest, TheSpaceHotkeysHaveTheSystemNumbers) {
  EXPECT_EQ(SymbolicHotkey::spaceLeft.identifier, 79u);
  EXPECT_EQ(SymbolicHotkey::spaceRight.identifier, 81u);
}

TEST_F(SymbolicHotkeyTest, AnEnabledHotkeyPostsKeyDownAndUpWithItsModifiersAndStaysEnabled) {
  configureSpaceRight(true);
  SymbolicHotkey::spaceRight.perform();
  const auto events = postedAtHIDTap();
  // Stops here on a wrong count, since the next lines index both events.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, platform::kCGEventKeyDown);
  EXPECT_EQ(events[1].type, platform::kCGEventKeyUp);
  for (const auto& event : events) {
    EXPECT_EQ(event.integerValueField(platform::kCGKeyboardEventKeycode), 124);
    EXPECT_EQ(event.flags, 0x40000u | 0x0001u);  // control, left side; the numeric-pad bit is no modifier
  }
  platform::testing::drainMainActor(2);
  EXPECT_EQ(clock_.pendingSleeperCount(), 0u);  // nothing scheduled
  // A hot key that is already enabled is neither enabled again nor disabled afterwards, so the
  // user's setting is left alone.
  EXPECT_TRUE(server_->enabledChanges().empty());
}

TEST_F(SymbolicHotkeyTest, ADisabledHotkeyIsEnabledForTheEventsAndDisabledOnce20MsLater) {
  configureSpaceRight(false);
  for (int i = 0; i < 3; ++i) SymbolicHotkey::spaceRight.perform();
  // Three calls with a key down and a key up each make six events.
  EXPECT_EQ(postedAtHIDTap().size(), 6u);
  EXPECT_TRUE(SymbolicHotkey::spaceRight.isEnabled());

  // One millisecond short of the delay, so the hot key must still be enabled. The wait inside
  // expects exactly one sleeper, although there were three calls.
  letTimePass(19ms);
  EXPECT_TRUE(SymbolicHotkey::spaceRight.isEnabled());
  clock_.advance(1ms);
  // Advancing the clock to 20 ms only makes the task due; the main loop has to run before it
  // disables the hot key.
  ASSERT_TRUE(platform::MainRunLoop::runUntil([] { return !SymbolicHotkey::spaceRight.isEnabled(); }, 10s));
  // One enable and one disable for all three calls: the later calls find the hot key enabled and
  // must still leave the pending disable in place.
  EXPECT_EQ(server_->enabledChanges(), (std::vector<std::pair<platform::CGSSymbolicHotKey, bool>>{{81, true},
                                                                                                 {81, false}}));
}

TEST_F(SymbolicHotkeyTest, FailuresLogOrThrowAsTheyShould) {
  // Where the value cannot be read (no hot keys here): two error lines, nothing posted or thrown.
  SymbolicHotkey::spaceLeft.perform();
  EXPECT_TRUE(server_->postedEvents().empty());
  EXPECT_EQ(log_.count(platform::OSLogType::error, "Cannot get value for symbolic hotkey with identifier 79"), 1u);
  EXPECT_EQ(log_.count(platform::OSLogType::error, "Cannot get values for symbolic hotkey"), 1u);

  // A refused enable throws before anything is posted and leaves no task.
  configureSpaceRight(false);
  // The server now refuses to enable, which is the step before the events are posted.
  server_->setEnablingFails(true);
  try {
    SymbolicHotkey::spaceRight.perform();
    ADD_FAILURE() << "no error";
  } catch (const CommonError<Log::Domains::DesktopUtils>& error) {
    EXPECT_EQ(error.failureReason().unredacted(), "Cannot enable symbolic hotkey");
  }
  EXPECT_TRUE(server_->postedEvents().empty());
  platform::testing::drainMainActor(2);
  // No sleeper means that no disabling was scheduled for a hot key that was never enabled.
  EXPECT_EQ(clock_.pendingSleeperCount(), 0u);

  // Events that cannot be made: thrown, and the hot key is disabled again later.
  server_->setEnablingFails(false);
  server_->setMakesEvents(false);
  // Here enabling succeeds and making the events fails, so the error leaves the function with the
  // hot key already switched on.
  EXPECT_THROW(SymbolicHotkey::spaceRight.perform(), CommonError<Log::Domains::DesktopUtils>);
  EXPECT_TRUE(SymbolicHotkey::spaceRight.isEnabled());
  // The delayed disabling must survive the error; otherwise a hot key the user had turned off
  // would stay on.
  letTimePass(20ms);
  EXPECT_TRUE(platform::MainRunLoop::runUntil([] { return !SymbolicHotkey::spaceRight.isEnabled(); }, 10s));
}

// A side bit on its own brings in the modifier it belongs to: 0x0010 gives 0x100010, and 0x0020
// with 0x0040 gives 0x080060. Bits that are no modifiers are dropped, so 0x200000 with 0x400000
// gives 0.
TEST_F(SymbolicHotkeyTest, PostedFlagsKeepEveryModifierWithItsSides) {
  struct Case {
    std::uint32_t mask;
    platform::CGEventFlags flags;
  };
  for (const Case& c : {Case{0, 0}, Case{0x100000, 0x100000}, Case{0x0010, 0x100000 | 0x0010},
                        Case{0x0020 | 0x0040, 0x080000 | 0x0060}, Case{0x2000, 0x040000 | 0x2000},
                        Case{0x0004, 0x020000 | 0x0004}, Case{0x010000 | 0x800000, 0x810000},
                        Case{0x200000 | 0x400000, 0}}) {
    // The mask is printed in hex when a row fails, to match the way the table is written.
    EXPECT_EQ(SymbolicHotkey::postedFlags(c.mask), c.flags) << std::hex << c.mask;
  }
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora

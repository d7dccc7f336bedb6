/*
 * Tests the local event monitors and the haptic feedback manager, both of which keep process-wide
 * state. Events made by a small helper go through the dispatcher, and handlers with logs or
 * counters show which monitors ran, in what order and with which version of the event. Because
 * that state outlives a test, a scope guard takes the monitors out again and the haptic test ends
 * by uninstalling its performer.
 */
#include "Platform/Events/LocalEventMonitor.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Events/HapticFeedback.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

Event eventOf(EventType type, std::int64_t clickCount = 0) {
  Event e;
  e.type = type;
  e.clickCount = clickCount;
  return e;
}

/// Removes the monitors a test added, also when it fails.
struct Monitors {
  ~Monitors() {
    for (const auto& monitor : added) removeMonitor(monitor);
  }
  // Keeps a reference in the list before handing it back, so a test may ignore the result and the
  // destructor still finds the monitor.
  std::shared_ptr<LocalEventMonitor> add(EventMask mask, LocalEventMonitor::Handler handler) {
    added.push_back(addLocalMonitorForEvents(mask, std::move(handler)));
    return added.back();
  }
  std::vector<std::shared_ptr<LocalEventMonitor>> added;
};

TEST(LocalEventMonitorTest, MonitorsSeeTheirEventsInOrderAndMayChangeOrSwallowThem) {
  Monitors monitors;
  // Taken as a baseline because the monitor list is shared by the process; only the growth is
  // checked.
  const std::size_t before = localEventMonitorCount();
  std::vector<std::string> seen;
  monitors.add(EventMask::leftMouseUp | EventMask::leftMouseDragged, [&](const Event& e) -> std::optional<Event> {
    seen.push_back("first " + std::to_string(e.clickCount));
    Event changed = e;
    changed.clickCount += 1;
    return changed;
  });
  monitors.add(EventMask::leftMouseUp, [&](const Event& e) -> std::optional<Event> {
    seen.push_back("second " + std::to_string(e.clickCount));
    return std::nullopt;  // swallowed
  });
  monitors.add(EventMask::any, [&](const Event& e) -> std::optional<Event> {
    seen.push_back("third " + std::to_string(e.clickCount));
    return e;
  });
  EXPECT_EQ(localEventMonitorCount(), before + 3);
  // A monitor without a handler is refused with null.
  EXPECT_EQ(addLocalMonitorForEvents(EventMask::any, {}), nullptr);

  // The count goes in as 1, the first handler passes on 2, and the second returns nothing, so the
  // third is never called and the dispatch result is empty.
  EXPECT_FALSE(dispatchToLocalMonitors(eventOf(EventType::leftMouseUp, 1)));
  EXPECT_EQ(seen, (std::vector<std::string>{"first 1", "second 2"}));

  seen.clear();
  // The second monitor's mask lacks drags, so the event goes straight from the first, which turns
  // 5 into 6, to the third.
  auto dragged = dispatchToLocalMonitors(eventOf(EventType::leftMouseDragged, 5));
  ASSERT_TRUE(dragged);
  EXPECT_EQ(dragged->clickCount, 6);
  EXPECT_EQ(seen, (std::vector<std::string>{"first 5", "third 6"}));

  seen.clear();
  auto key = dispatchToLocalMonitors(eventOf(EventType::keyDown));
  ASSERT_TRUE(key);
  EXPECT_EQ(seen, (std::vector<std::string>{"third 0"}));
}

TEST(LocalEventMonitorTest, AMonitorRemovedDuringDispatchIsNotCalledAgain) {
  Monitors monitors;
  int firstCalls = 0;
  int laterCalls = 0;
  // Declared before the first monitor because that handler captures it by reference; it is filled
  // in before the dispatch.
  std::shared_ptr<LocalEventMonitor> later;
  auto first = monitors.add(EventMask::leftMouseUp, [&](const Event& e) -> std::optional<Event> {
    ++firstCalls;
    removeMonitor(later);  // as a handler ending a drag would
    return e;
  });
  later = monitors.add(EventMask::leftMouseUp, [&](const Event& e) -> std::optional<Event> {
    ++laterCalls;
    return e;
  });
  // The first handler returns the event, so the result is non-empty even though the next matching
  // monitor was removed before its turn.
  EXPECT_TRUE(dispatchToLocalMonitors(eventOf(EventType::leftMouseUp)));
  EXPECT_EQ(laterCalls, 0);
  EXPECT_FALSE(later->isInstalled());
  EXPECT_TRUE(first->isInstalled());

  // Removal from another thread, twice, and of null.
  std::thread([&] {
    removeMonitor(first);
    removeMonitor(first);
    removeMonitor(nullptr);
  }).join();
  EXPECT_FALSE(first->isInstalled());
  dispatchToLocalMonitors(eventOf(EventType::leftMouseUp));
  EXPECT_EQ(firstCalls, 1);
}

TEST(HapticFeedbackTest, TheHeadlessPerformerRecordsEachRequest) {
  auto performer = std::make_shared<HeadlessHapticFeedbackPerformer>();
  HapticFeedbackManager::install(performer);
  EXPECT_EQ(HapticFeedbackManager::defaultPerformer(), performer);
  HapticFeedbackManager::defaultPerformer()->perform(HapticFeedbackPattern::alignment,
                                                     HapticFeedbackPerformanceTime::defaultTime);
  HapticFeedbackManager::defaultPerformer()->perform(HapticFeedbackPattern::generic, HapticFeedbackPerformanceTime::now);
  using P = HeadlessHapticFeedbackPerformer::Performance;
  EXPECT_EQ(performer->performances(),
            (std::vector<P>{{HapticFeedbackPattern::alignment, HapticFeedbackPerformanceTime::defaultTime},
                            {HapticFeedbackPattern::generic, HapticFeedbackPerformanceTime::now}}));
  // Installing null takes the test's performer out, and the manager still offers a non-null one.
  HapticFeedbackManager::install(nullptr);
  EXPECT_NE(HapticFeedbackManager::defaultPerformer(), performer);
  EXPECT_NE(HapticFeedbackManager::defaultPerformer(), nullptr);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform

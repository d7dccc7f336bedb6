/*
 * Tells the other side of TovelIPC when screens appear, vanish or change their metrics. A screen
 * parameter notification starts a task on the main actor; it reads the current screens, compares
 * them by id with the list in displays_, replaces that list, then sends one event per difference,
 * each awaited before the next. displays_ is the state that successive updates share, and it holds
 * the last list compared, not the last one reported. Nothing is watched until shared() is first
 * called, and that call has to come on the main actor.
 */
#include "TovelRuntimeCore/Methods/Screen/ScreenObserver.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "Platform/Coding/Encoder.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Events/Screen.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Backend/TovelStdioClient.hpp"

namespace tovel {

namespace {

struct ScreenDisplayEventPayload {
  ScreenDisplayInfo display;

  void encode(platform::Encoder& encoder) const {
    auto container = encoder.container<platform::AnyCodingKey>();
    container.encode(display, "display");
  }
};

// changedMetrics names the properties that differ, in the order diffScreenDisplays tests them;
// display carries the new values, not the old ones.
struct ScreenDisplayMetricsEventPayload {
  ScreenDisplayInfo display;
  std::vector<std::string> changedMetrics;

  void encode(platform::Encoder& encoder) const {
    auto container = encoder.container<platform::AnyCodingKey>();
    container.encode(display, "display");
    container.encode(changedMetrics, "changedMetrics");
  }
};

/// Each display number's record, the later of two with one number.
std::map<std::int64_t, const ScreenDisplayInfo*> displaysByNumber(const std::vector<ScreenDisplayInfo>& displays) {
  // The pointers lead into displays, so the table is usable only while that vector lives and isn't
  // resized.
  std::map<std::int64_t, const ScreenDisplayInfo*> table;
  for (const auto& display : displays) table.insert_or_assign(display.id, &display);
  return table;
}

platform::Async<void> sendDisplayEvent(std::string_view name, std::optional<std::string> params) {
  std::string method(name);
  const auto client = TovelIPC::nodeStdio();
  co_await client->sendEventData(std::move(method), std::move(params));
}

}  // namespace

std::vector<ScreenDisplayInfo> currentScreenDisplays() {
  std::vector<ScreenDisplayInfo> displays;
  for (const auto& screen : platform::Screen::screens()) displays.emplace_back(*screen);
  return displays;
}

// With ids 1 and 2 in old, 2 and 3 in now, and the scale factor of 2 gone from 1 to 2, the result
// is added 3, removed 1 and metricsChanged 2 with "scaleFactor".
ScreenDisplayChanges diffScreenDisplays(const std::vector<ScreenDisplayInfo>& old,
                                        const std::vector<ScreenDisplayInfo>& now) {
  const auto oldTable = displaysByNumber(old);
  const auto newTable = displaysByNumber(now);
  ScreenDisplayChanges changes;
  for (const auto& display : now) {
    if (!oldTable.contains(display.id)) changes.added.push_back(display);
  }
  for (const auto& display : old) {
    if (!newTable.contains(display.id)) changes.removed.push_back(display);
  }
  for (const auto& display : now) {
    const auto found = oldTable.find(display.id);
    // A new display was already reported as added, and has no earlier values to compare.
    if (found == oldTable.end()) continue;
    const ScreenDisplayInfo& before = *found->second;
    std::vector<std::string> metrics;
    if (before.bounds != display.bounds) metrics.emplace_back("bounds");
    if (before.workArea != display.workArea) metrics.emplace_back("workArea");
    if (before.scaleFactor != display.scaleFactor) metrics.emplace_back("scaleFactor");
    if (before.rotation != display.rotation) metrics.emplace_back("rotation");
    if (!metrics.empty()) changes.metricsChanged.push_back({display, std::move(metrics)});
  }
  return changes;
}

ScreenObserver& ScreenObserver::shared() {
  static ScreenObserver* const observer = new ScreenObserver();  // never destroyed
  return *observer;
}

ScreenObserver::ScreenObserver() {
  platform::MainActor::assertIsolated();
  // Taken before registering, so screens present at the start are the baseline and give no added
  // events.
  displays_ = currentScreenDisplays();
  // The callback keeps a bare this, which holds because shared() never destroys the observer.
  platform::NotificationCenter::defaultCenter()->addObserver(
      this, platform::NotificationName(platform::NSApplicationDidChangeScreenParametersNotification), {},
      [this](const platform::Notification&) { screensChanged(); });
}

ScreenDisplayChanges ScreenObserver::storeDisplays(std::vector<ScreenDisplayInfo> now) {
  // The comparison reads displays_, so it has to run before the move overwrites it.
  ScreenDisplayChanges changes = diffScreenDisplays(displays_, now);
  displays_ = std::move(now);
  return changes;
}

void ScreenObserver::screensChanged() {
  platform::Task<void> updating(
      []() -> platform::Async<void> {
        auto updating = update();
        co_await std::move(updating);
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
}

platform::Async<void> ScreenObserver::update() {
  // Stored before the first send: an update that starts while this one
  // waits compares against the new list.
  const ScreenDisplayChanges changes = shared().storeDisplays(currentScreenDisplays());
  // changes is local to this coroutine, so the loops can go on across each wait even if another
  // update replaces displays_.
  for (const auto& display : changes.added) {
    const std::optional<ScreenDisplayEventPayload> payload = ScreenDisplayEventPayload{display};
    auto sending = sendDisplayEvent(displayAddedEventName, TovelIPC::encodeParams(payload));
    co_await std::move(sending);
  }
  // A removed display comes from the old list, so its event carries the last known values.
  for (const auto& display : changes.removed) {
    const std::optional<ScreenDisplayEventPayload> payload = ScreenDisplayEventPayload{display};
    auto sending = sendDisplayEvent(displayRemovedEventName, TovelIPC::encodeParams(payload));
    co_await std::move(sending);
  }
  for (const auto& change : changes.metricsChanged) {
    const std::optional<ScreenDisplayMetricsEventPayload> payload =
        ScreenDisplayMetricsEventPayload{change.display, change.changedMetrics};
    auto sending = sendDisplayEvent(displayMetricsChangedEventName, TovelIPC::encodeParams(payload));
    co_await std::move(sending);
  }
}

}  // namespace tovel

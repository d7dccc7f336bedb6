/*
 * Gives the rest of the program one shared source of sleep, session and power-supply events and
 * passes them to whoever started it. A concrete source does its setup in begin() and then feeds
 * report() and reportPowerSource(), which call the handlers given to start(). The handlers and the
 * last power source are plain members, so these methods assert that they run on the main actor.
 */
#include "Platform/Power/PowerEvents.hpp"

#include <utility>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/InstalledBackend.hpp"

namespace platform::power {

namespace {

/// Until one is installed, the events come from the system bus.
struct MakeSystemBusSource {
  static std::shared_ptr<PowerEventSource> make() { return makeSystemBusPowerEventSource(); }
};

using PowerEventSourceSlot = InstalledBackend<PowerEventSource, HeadlessPowerEventSource, MakeSystemBusSource>;

}  // namespace

std::string_view powerSourceTypeName(PowerSourceType type) {
  switch (type) {
    case PowerSourceType::acPower:
      return "AC Power";
    case PowerSourceType::batteryPower:
      return "Battery Power";
  }
  return "";
}

std::shared_ptr<PowerEventSource> PowerEventSource::current() { return PowerEventSourceSlot::current(); }

void PowerEventSource::install(std::shared_ptr<PowerEventSource> source) {
  PowerEventSourceSlot::install(std::move(source));
}

void PowerEventSource::start(Handlers handlers) {
  MainActor::assertIsolated();
  handlers_ = std::move(handlers);
  // begin() runs on the first start; stop() drops the handlers but leaves begun_ set, so a later
  // start just swaps handlers.
  if (!std::exchange(begun_, true)) begin();
}

void PowerEventSource::stop() {
  MainActor::assertIsolated();
  handlers_ = {};
}

void PowerEventSource::report(SystemPowerEvent event) {
  MainActor::assertIsolated();
  // A copy: the handler may start or stop the source.
  const auto handler = handlers_.event;
  if (handler) handler(event);
}

void PowerEventSource::reportPowerSource(std::optional<PowerSourceType> type) {
  MainActor::assertIsolated();
  // Stored before the handler runs.
  powerSource_ = type;
  const auto handler = handlers_.powerSourceChanged;
  if (handler) handler();
}

}  // namespace platform::power

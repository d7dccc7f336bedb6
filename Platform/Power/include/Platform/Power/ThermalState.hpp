#pragma once
// The machine's thermal state and the processor's speed limit.
//
// Linux reports neither in a form that says how hard the machine is
// throttled, so the process's thermal state is nominal (0) and the speed
// limit unknown (the full speed, 100 percent) unless a test sets them.
// Setting the thermal state posts `NSProcessInfoThermalStateDidChangeNotification`
// on the default notification centre, on the calling thread (also when the
// state is the same); setting the speed limit calls every speed-limit
// observer on the main actor, one job each.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace platform::power {

inline constexpr std::string_view NSProcessInfoThermalStateDidChangeNotification =
    "NSProcessInfoThermalStateDidChangeNotification";

/// The thermal states by their values; other values may come.
enum class ProcessThermalState : std::int64_t { nominal = 0, fair = 1, serious = 2, critical = 3 };

/// The process's thermal state, as its raw value. Any thread.
std::int64_t processThermalState();
/// Sets the thermal state and posts the change (see above). Any thread.
void setProcessThermalStateForTesting(std::int64_t state);

/// The processor's speed limit in percent; none when the system gives
/// none. Any thread.
std::optional<std::int64_t> cpuSpeedLimit();
/// Sets the speed limit (none: unknown again) and tells the observers.
void setCPUSpeedLimitForTesting(std::optional<std::int64_t> limit);

/// Calls `observer` on the main actor after each change of the speed-limit
/// status; answers a token for `removeCPUPowerStatusObserver`.
std::uint64_t addCPUPowerStatusObserver(std::function<void()> observer);
void removeCPUPowerStatusObserver(std::uint64_t token);

}  // namespace platform::power

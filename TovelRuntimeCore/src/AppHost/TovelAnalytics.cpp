// PLACEHOLDER (analytics)
#include "TovelRuntimeCore/AppHost/TovelAnalytics.hpp"

namespace tovel {

// The co_return makes this empty body a coroutine, so callers can await it.
platform::Async<void> TovelAnalytics::trackAppOpened() { co_return; }

void TovelAnalytics::scheduleHeartbeat() {}

}  // namespace tovel

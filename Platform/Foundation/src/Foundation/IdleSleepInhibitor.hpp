#pragma once
// The login manager's "idle" inhibitor, asked for over the system bus.

#include <string>

namespace platform::detail {

/// Asks logind (org.freedesktop.login1 on the system bus, which
/// DBUS_SYSTEM_BUS_ADDRESS may name) for an "idle" inhibitor in "block" mode
/// on behalf of `who`, because of `why`. Answers the lock's file descriptor
/// (closing it releases the lock), or -1 when the bus cannot be reached,
/// logind is not on it, refuses, or gives no answer within 25 seconds.
/// Blocks while it waits: call it off the main thread.
int takeIdleSleepInhibitor(const std::string& who, const std::string& why);

}  // namespace platform::detail

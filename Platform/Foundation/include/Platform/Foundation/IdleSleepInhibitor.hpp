#pragma once
// The login manager's "idle" inhibitor, asked for over the system bus.
//
// One way for everything that keeps the system from idle sleep (process
// activities, power assertions): logind (org.freedesktop.login1 on the
// system bus) hands out a lock as a file descriptor, and the system may
// idle-sleep again once every copy of it is closed. The request never blocks
// its caller: it goes to the process's system-bus thread, which keeps one
// connection open.

#include <chrono>
#include <functional>
#include <string>

namespace platform {

/// How long the login manager may take to answer.
inline constexpr std::chrono::microseconds idleSleepInhibitorReplyTimeout{25'000'000};

/// Asks logind for an "idle" inhibitor in "block" mode on behalf of `who`,
/// because of `why`, and calls `done` once, on the system-bus thread, with
/// the lock's descriptor (the caller's own: closing it releases the lock) or
/// a negative errno: the error of connecting when there is no system bus,
/// the errno of logind's error when it is not on the bus, refuses or goes
/// away before it answers, -ETIMEDOUT when it gives no answer within
/// `timeout`. Callable from any thread, the bus thread included; `done`
/// must not block.
///
/// The bus is the one DBUS_SYSTEM_BUS_ADDRESS names when set (else the
/// system's), as it stands when this is called: a connection to another
/// address is closed first.
void requestIdleSleepInhibitor(std::string who, std::string why, std::chrono::microseconds timeout,
                               std::function<void(int descriptorOrError)> done);

}  // namespace platform

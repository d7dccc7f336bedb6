#pragma once
// The occlusion grace period: a web view whose window becomes fully covered
// while still on screen is throttled by the engine only once the window has
// stayed covered for 300 seconds. The engine's window-visibility observer
// ("WKWindowVisibilityObserver", a private class reached through the object
// runtime) has its occlusion callback ("_windowDidChangeOcclusionState:")
// exchanged, once per process, with the runtime's own
// ("tovel_windowDidChangeOcclusionState:", added to "NSObject"), which:
//   - passes on at once every change that makes the window visible, or takes
//     it off screen (ordered out, minimised), dropping a pending deferral;
//   - holds back the hidden signal of a covered window that is still on
//     screen, and delivers it 300 s later (on the continuous clock) when the
//     window is then still alive and covered; more covering callbacks while
//     it waits change nothing;
//   - keeps a process activity ("Tovel WebView occlusion grace period") while
//     a deferral waits, so that the process is not napped meanwhile.
//
// The callback takes one argument, the platform `Notification` whose object
// is the window; the observer is an object of a private class, handed over
// as a `std::shared_ptr<void>` (its deferral is attached to it and ends with
// it). An observer in any other form, or a notification about something that
// is not a window, is passed through unchanged.
//
// Without the observer class or its callback (the headless engine has
// neither) the installation logs one warning and the engine's behaviour
// stays as it is.
//
// With the environment variable "TOVEL_WKWEBVIEW_THROTTLING_TRACE" set to
// exactly "1" (read once), every decision is logged as "[OcclusionGrace] ...".
//
// Main actor only.

#include <chrono>
#include <string_view>

namespace tovel {

inline constexpr std::string_view windowVisibilityObserverClassName = "WKWindowVisibilityObserver";
inline constexpr std::string_view occlusionStateSelector = "_windowDidChangeOcclusionState:";
inline constexpr std::string_view occlusionGraceSelector = "tovel_windowDidChangeOcclusionState:";
inline constexpr std::chrono::seconds occlusionGracePeriod{300};
inline constexpr std::string_view occlusionGraceActivityReason = "Tovel WebView occlusion grace period";
inline constexpr std::string_view occlusionGraceTraceVariable = "TOVEL_WKWEBVIEW_THROTTLING_TRACE";

/// Installs the grace period (the method exchange) once per process; later
/// calls do nothing.
void installOcclusionGracePeriod();

/// Whether the "[OcclusionGrace] " trace is on.
bool isOcclusionGraceTraceEnabled();
/// Reads the trace switch again on its next use.
void resetOcclusionGraceTraceForTesting();

}  // namespace tovel

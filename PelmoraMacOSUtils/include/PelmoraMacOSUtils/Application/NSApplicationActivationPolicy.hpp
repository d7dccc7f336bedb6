#pragma once
// The app's activation policy as a registry of tokens, and bringing the app
// to the front.
//
// While at least one token from `Activations::makeToken()` lives, the app is
// in the regular policy (Dock icon, menu bar); shortly after the last one is
// released it returns to the accessory policy. A switch to regular that
// follows the previous change by less than half a second waits 0.2 seconds;
// a switch back to accessory waits 0.1 seconds, so that a token released and
// made again at once changes nothing. An override token forces the
// accessory policy while it lives, whatever tokens exist, and on its release
// restores the regular policy when tokens live or when its maker asked for
// it. Tokens are `CancellableReference`s: cancel them, or release them.
//
//   std::shared_ptr<CancellableReference> inDock = NSApplication::Activations::makeToken();
//
// Everything here runs on the main actor; a token released elsewhere is
// removed by a main-actor task, so the registry may count it for a moment.

#include <memory>
#include <optional>

#include "PelmoraBase/Observers/Cancellable.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Clock.hpp"

namespace pelmora::NSApplication {

class Activations {
 public:
  Activations() = delete;

  /// A new, registered token that keeps the app in the regular policy.
  static std::shared_ptr<CancellableReference> makeToken();
  /// A new, registered token that keeps the app in the accessory policy.
  /// `restoreRegularOnRelease`: its release restores the regular policy even
  /// when no token lives then.
  static std::shared_ptr<CancellableReference> makeAccessoryPolicyOverrideToken(bool restoreRegularOnRelease);

  /// No token lives (override tokens do not count).
  static bool isEmpty();
  /// At least one override token lives.
  static bool hasAccessoryPolicyOverride();
};

/// Asks to make the app active and waits until it is; returns at once when
/// the first request already made it active. Throws `TimeoutError` when the
/// app has not become active within `timeout` (at once for a zero or
/// negative one), a cancellation error when the calling task is already
/// cancelled as the wait begins. Main actor.
platform::Async<void> activate(platform::Duration timeout, std::optional<platform::Duration> tolerance);

/// As `activate`, but returns at once without asking when the app is
/// already active, and otherwise waits for the app's did-become-active
/// notification. Main actor.
platform::Async<void> activateWaitingDidBecomeActive(platform::Duration timeout,
                                                     std::optional<platform::Duration> tolerance);

}  // namespace pelmora::NSApplication

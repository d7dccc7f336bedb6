#pragma once
// Turns the personal-data stores' change notifications into coalesced
// backend events: "notify:<domain>:changed" with {"reason": "store-changed"}.
//
//   co_await PersonalDataChangeEmitter::shared()->noteChange("calendar");
//
// The first note of an idle domain schedules one event 0.25 s later on the
// continuous clock (a test's `ManualClock` drives it); later notes within
// that window are covered by it and do not restart the wait. The domain is
// idle again just before the event is sent, so a note that arrives during
// the send schedules the next event. Domains are independent. Without a
// backend connection the event is dropped and the domain is idle again.
//
// A store's change handler, which runs on whichever thread heard the change,
// holds `holdUnsettled()` until its note is made, so `isSettled()` (any
// thread) is true only once every change heard has had its event sent or
// dropped: a caller that must not overlap that work (a test about to change
// the process's environment) waits for it.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <set>
#include <string>

#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/Async.hpp"

namespace tovel {

class PersonalDataChangeEmitter : public platform::Actor {
 public:
  /// How long a domain's notes are gathered into one event.
  static constexpr std::chrono::milliseconds window{250};

  /// The process's emitter, created on first use and never released.
  static const std::shared_ptr<PersonalDataChangeEmitter>& shared();

  /// Notes a change in `domain` ("calendar", "reminders", "contacts").
  platform::Async<void> noteChange(std::string domain);

  /// Whether an event for `domain` is scheduled and not yet sent.
  platform::Async<bool> isPending(std::string domain);

  /// Keeps the emitter unsettled until it is let go: taken where a change is
  /// heard, let go once `noteChange` has returned. Any thread.
  std::shared_ptr<void> holdUnsettled();

  /// Whether no note is on its way and no event is scheduled or being sent.
  /// Any thread.
  bool isSettled() const;

 private:
  platform::Async<void> sendAfterWindow(std::string domain);

  std::set<std::string> pending_;
  /// Holds taken and not yet let go; a scheduled event keeps one until it
  /// has been sent or dropped. Shared with the holds, which may outlive an
  /// emitter of a test's own.
  std::shared_ptr<std::atomic<std::size_t>> unsettled_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace tovel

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

#include <chrono>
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

 private:
  platform::Async<void> sendAfterWindow(std::string domain);

  std::set<std::string> pending_;
};

}  // namespace tovel

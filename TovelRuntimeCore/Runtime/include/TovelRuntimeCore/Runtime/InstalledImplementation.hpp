#pragma once
// The one implementation of an interface that a lower room declares and a
// higher room provides: the runtime's assembly installs it once per process
// (`assembleRuntimeCore`), tests install their own for a while. Not owned:
// the implementation must outlive its use. Safe from any thread.
//
//   constinit InstalledImplementation<Sink> installedSink{
//       "The backend client has no sink: the runtime was not assembled"};
//   Sink* previous = installedSink.install(&routes);
//   installedSink.installed().deliver(line);  // ends the process without one
//
// Make it `constinit` at namespace scope: it is then ready before any code
// runs, also for an installation from another file's static initialiser.

#include <atomic>
#include <source_location>
#include <string_view>

#include "Platform/Fatal.hpp"

namespace tovel {

template <class Interface>
class InstalledImplementation {
 public:
  /// `missing` is the fatal error's message when `installed()` finds none
  /// (a text that lives as long as the process, such as a literal).
  explicit constexpr InstalledImplementation(std::string_view missing) noexcept : missing_(missing) {}
  InstalledImplementation(const InstalledImplementation&) = delete;
  InstalledImplementation& operator=(const InstalledImplementation&) = delete;

  /// Makes `implementation` the installed one (null removes it) and answers
  /// the one it replaces.
  Interface* install(Interface* implementation) noexcept {
    return pointer_.exchange(implementation, std::memory_order_acq_rel);
  }

  /// The installed implementation; without one the process ends with the
  /// fatal error, reported at `where` (the caller's line).
  Interface& installed(std::source_location where = std::source_location::current()) const {
    Interface* const implementation = pointer_.load(std::memory_order_acquire);
    if (implementation == nullptr) platform::fatalError(missing_, where);
    return *implementation;
  }

  /// The installed implementation, or null: for the callers that go on
  /// without one.
  Interface* current() const noexcept { return pointer_.load(std::memory_order_acquire); }

 private:
  std::atomic<Interface*> pointer_{nullptr};
  std::string_view missing_;
};

}  // namespace tovel

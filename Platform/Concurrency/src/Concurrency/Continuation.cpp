/*
 * Reports misuse of continuations and of AsyncStream. Resuming twice, set-up code that throws and
 * a second concurrent consumer are fatal errors, whereas a continuation dropped unresumed gives
 * only a warning, since its one effect is that the task waiting on it stays suspended.
 */
#include "Platform/Concurrency/Continuation.hpp"

#include <string>

#include "Platform/Concurrency/AsyncStream.hpp"
#include "Platform/Diagnostics.hpp"
#include "Platform/Fatal.hpp"

namespace platform::detail {

void continuationResumedTwice(const char* label) {
  fatalErrorWithoutLocation(std::string("Continuation misuse: ") + label +
                            " tried to resume its continuation more than once");
}

void continuationDroppedUnresumed(const char* label) {
  reportWarning(std::string("Continuation misuse: ") + label +
                " dropped its continuation without resuming it; the task waiting on it stays "
                "suspended");
}

void continuationSetupThrew(const char* label) {
  fatalErrorWithoutLocation(std::string("Continuation misuse: the set-up code of ") + label + " threw");
}

void streamHasSecondConsumer() {
  fatalErrorWithoutLocation("AsyncStream misuse: next() awaited by more than one task at a time");
}

}  // namespace platform::detail

#pragma once
// Internal: what the I/O layer waits for on the reactor, for tests that must
// act while an operation waits (close or cancel it) rather than before.

#include <cstddef>

namespace platform::io::detail {

/// How many operations are waiting on the reactor for a descriptor to
/// become ready.
std::size_t reactorWaitCount() noexcept;

}  // namespace platform::io::detail

#pragma once
// The one way a programming error stops the process: the message (with the
// source file and line when given) goes to standard error, then abort().

#include <source_location>
#include <string_view>

namespace platform {

/// Prints "<file>:<line>: Fatal error: <message>" and aborts.
[[noreturn]] void fatalError(std::string_view message,
                             std::source_location where = std::source_location::current());

/// Prints "Fatal error: <message>" (no location) and aborts.
[[noreturn]] void fatalErrorWithoutLocation(std::string_view message);

/// Stops the process with `message` unless `condition` holds.
inline void precondition(bool condition, std::string_view message,
                         std::source_location where = std::source_location::current()) {
  if (!condition) fatalError(message, where);
}

}  // namespace platform

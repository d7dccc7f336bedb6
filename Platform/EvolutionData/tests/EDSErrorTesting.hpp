#pragma once
// What the connection's tests read of a failed call.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "Platform/EvolutionData/EDSConnection.hpp"
#include "Platform/Values/Error.hpp"

namespace edserrortesting {

/// The code of the connection error `action` throws (0, and a test failure,
/// when it throws none).
template <class Action>
std::int64_t edsErrorCodeOf(Action&& action) {
  try {
    action();
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.domain(), platform::eds::edsErrorDomain);
    EXPECT_FALSE(error.localizedDescription().empty());
    return error.code();
  }
  ADD_FAILURE() << "no error was thrown";
  return 0;
}

/// `action`'s result once the service answers it within the connection's
/// (short) limit: on a loaded machine the registry or a starting factory may
/// need several tries before it is open and quick; two minutes at most. Any
/// other failure is thrown.
template <class Action>
auto onceAnswered(Action&& action) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (;;) {
    try {
      return action();
    } catch (const platform::Error& error) {
      if (error.code() != static_cast<int>(platform::eds::EDSErrorCode::notAnswering) ||
          std::chrono::steady_clock::now() > deadline) {
        throw;
      }
    }
  }
}

}  // namespace edserrortesting

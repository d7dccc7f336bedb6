#pragma once
// What the connection's tests read of a failed call.

#include <gtest/gtest.h>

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

}  // namespace edserrortesting

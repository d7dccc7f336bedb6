#pragma once
// What the event-store tests read of a refused call.

#include <functional>
#include <string>

#include "Platform/Values/Error.hpp"

namespace platform::eventkit::storetesting {

/// The localized description of the store error `action` throws;
/// "(no error)" when it returns.
inline std::string storeErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const platform::Error& error) {
    return error.localizedDescription();
  }
  return "(no error)";
}

}  // namespace platform::eventkit::storetesting

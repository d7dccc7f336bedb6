#pragma once
// What the calendar and reminders tests share: the message a call fails
// with, the JSON of a record, and waiting for the change events of a test.

#include <functional>
#include <string>

#include <boost/json/value.hpp>

#include "Platform/Foundation/JSONEncoder.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataChangeEmitter.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace tovel::personaldatatesting {

/// The text of the native-method failure `action` throws; "" when it succeeds.
inline std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const NativeMethodError& error) {
    return error.text();
  }
  return "";
}

/// The same for an operation run as a task to its end.
inline std::string taskFailureOf(const std::function<platform::Async<void>()>& operation) {
  return failureOf([&] { platform::testing::runTask(operation); });
}

/// `record` as the methods encode it.
template <class Record>
boost::json::value jsonOf(const Record& record) {
  return platform::JSONEncoder().encodeToJSONValue(record);
}

/// Runs the main loop until every store change heard so far has had its
/// backend event sent or dropped. A fixture that changes the environment
/// calls it before putting the environment back: an event still on its way
/// reads the environment on another thread (the backend connection is made
/// at the first send), and changing it then is a data race.
inline void waitForSettledChanges() {
  platform::testing::runMainUntil([] { return PersonalDataChangeEmitter::shared()->isSettled(); });
}

}  // namespace tovel::personaldatatesting

#pragma once
// What the calendar and reminders tests share: the message a call fails
// with, and the JSON of a record.

#include <functional>
#include <string>

#include <boost/json/value.hpp>

#include "Platform/Foundation/JSONEncoder.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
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

}  // namespace tovel::personaldatatesting

#pragma once
// The node backend of Methods/tests/Methods/Calendar/fixtures/calendar-backend.js on
// the runtime's one backend connection, for the end-to-end tests of the
// personal-data families: it makes the backend call "native:" methods and
// counts the change events of one domain that it heard.
//
//   PersonalDataBackend backend("notify:reminders:changed");
//   json::value lists = backend.call("reminders.getCalendars", "{}");
//   backend.waitForChanges(1);

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include <boost/json.hpp>

#include "Backend/BackendTestSupport.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataChangeEmitter.hpp"

namespace tovel::testing {

class PersonalDataBackend {
 public:
  /// A backend that counts the events named `changeEvent`.
  explicit PersonalDataBackend(std::string changeEvent)
      : changeEvent_(std::move(changeEvent)),
        node_(TovelIPC::nodeStdio(), "Methods/Calendar/fixtures/calendar-backend.js") {}
  ~PersonalDataBackend() {
    onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
  }
  PersonalDataBackend(const PersonalDataBackend&) = delete;
  PersonalDataBackend& operator=(const PersonalDataBackend&) = delete;

  /// The backend calls `name` with `params` and the method's value comes
  /// back (the answer's "result": an object or array as it is, another
  /// value under "value"); a failure fails the test and gives null.
  boost::json::value call(const std::string& name, const std::string& params) {
    std::optional<boost::json::object> answer = answerTo(name, params);
    if (!answer || !answer->contains("result")) {
      ADD_FAILURE() << name << " " << params << " answered "
                    << (answer ? boost::json::serialize(*answer) : "nothing");
      return nullptr;
    }
    const boost::json::value& result = answer->at("result");
    const auto* wrapped = result.is_object() ? result.as_object().if_contains("value") : nullptr;
    return wrapped != nullptr && result.as_object().size() == 1 ? *wrapped : result;
  }

  /// The message of the error `name` answers to `params`; a success fails
  /// the test and gives "".
  std::string failure(const std::string& name, const std::string& params) {
    std::optional<boost::json::object> answer = answerTo(name, params);
    const boost::json::value* error = answer ? answer->if_contains("error") : nullptr;
    if (error == nullptr || !error->is_object() || !error->as_object().contains("message")) {
      ADD_FAILURE() << name << " " << params << " answered "
                    << (answer ? boost::json::serialize(*answer) : "nothing");
      return "";
    }
    return std::string(error->at("message").as_string());
  }

  /// How many change events the backend heard.
  std::size_t changes() {
    std::size_t count = 0;
    for (const auto& entry : received()) {
      const auto* method = entry.as_object().if_contains("method");
      if (method == nullptr || !method->is_string() || method->get_string() != changeEvent_) continue;
      EXPECT_EQ(entry.at("params"), boost::json::parse(R"({"reason":"store-changed"})"));
      ++count;
    }
    return count;
  }
  /// Waits until the backend heard `count` change events and every change
  /// the process heard by then has had its event sent, and expects no more:
  /// a change heard twice, or one whose notifications split into two
  /// events, shows as one too many here or at the next wait.
  void waitForChanges(std::size_t count) {
    runMainUntil([&] { return changes() >= count; });
    runMainUntil([] { return PersonalDataChangeEmitter::shared()->isSettled(); });
    EXPECT_EQ(changes(), count);
  }

  /// Waits until the backend heard more than `seen` change events, and
  /// returns how many it heard: for changes that need not fall into one
  /// window, such as several programs' writes that the service makes one
  /// after another.
  std::size_t waitForChangeAfter(std::size_t seen) {
    runMainUntil([&] { return changes() > seen; });
    const std::size_t heard = changes();
    EXPECT_GT(heard, seen);
    return heard;
  }

 private:
  std::optional<boost::json::object> answerTo(const std::string& name, const std::string& params) {
    const std::string id = std::to_string(++calls_);
    const std::string text = boost::json::serialize(
        boost::json::object{{"id", id}, {"name", name}, {"params", boost::json::parse(params)}});
    onMain([text]() -> platform::Async<void> { co_await TovelIPC::nodeStdio()->sendEventData("test:call", text); });
    std::optional<boost::json::object> answer;
    runMainUntil([&] {
      for (const auto& entry : received()) {
        const auto* found = entry.as_object().if_contains("answer");
        if (found != nullptr && found->at("id") == boost::json::value(id)) answer = found->as_object();
      }
      return answer.has_value();
    });
    return answer;
  }

  boost::json::array received() {
    const std::string text = onMain([]() -> platform::Async<std::string> {
      co_return co_await TovelIPC::nodeStdio()->send<std::string>("test:received");
    });
    return boost::json::parse(text).as_array();
  }

  std::string changeEvent_;
  NodeBackend node_;
  int calls_ = 0;
};

}  // namespace tovel::testing

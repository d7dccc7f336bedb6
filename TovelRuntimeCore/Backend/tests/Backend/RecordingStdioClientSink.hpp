#pragma once
// A sink for the stdio client's tests that need no room above the backend:
// it records every page message and native call the client hands it, in the
// order they came, and answers as the test tells it. It is the installed
// sink while it lives and puts the one before back when it goes.
//
//   RecordingStdioClientSink sink;
//   sink.setWorkerMethods({"test.worker"});
//   ... feed the client lines ...
//   EXPECT_EQ(sink.waitForPageMessages(2), (std::vector<std::string>{first, second}));

#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Backend/TovelStdioClient.hpp"
#include "TovelRuntimeCore/Backend/TovelStdioClientSink.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace tovel::testing {

class RecordingStdioClientSink final : public TovelStdioClientSink {
 public:
  /// A native call as the sink received it: the method's name, and its
  /// parameters as JSON text (absent when the call had none).
  struct Call {
    std::string name;
    std::optional<std::string> params;
    bool operator==(const Call&) const = default;
    friend void PrintTo(const Call& call, std::ostream* out) {
      *out << call.name << ' ' << call.params.value_or("(none)");
    }
  };
  using NativeAnswer =
      std::function<platform::Async<boost::json::value>(const std::string& name, const boost::json::object* params)>;
  using WorkerAnswer =
      std::function<platform::Async<std::string>(std::string name, std::optional<std::string> paramsData)>;

  RecordingStdioClientSink() : previous_(TovelStdioClient::installSink(this)) {}
  ~RecordingStdioClientSink() override { TovelStdioClient::installSink(previous_); }
  RecordingStdioClientSink(const RecordingStdioClientSink&) = delete;
  RecordingStdioClientSink& operator=(const RecordingStdioClientSink&) = delete;

  /// The names `runsOnWorker` says yes to (none at first).
  void setWorkerMethods(std::set<std::string, std::less<>> names) {
    std::lock_guard lock(mutex_);
    workerMethods_ = std::move(names);
  }
  /// How main-actor calls answer; true unless told.
  void setNativeAnswer(NativeAnswer answer) {
    std::lock_guard lock(mutex_);
    nativeAnswer_ = std::move(answer);
  }
  /// How worker calls answer; "{}" unless told.
  void setWorkerAnswer(WorkerAnswer answer) {
    std::lock_guard lock(mutex_);
    workerAnswer_ = std::move(answer);
  }

  std::vector<std::string> pageMessages() const {
    std::lock_guard lock(mutex_);
    return pageMessages_;
  }
  /// The calls handed to `callNativeMethod`.
  std::vector<Call> nativeCalls() const {
    std::lock_guard lock(mutex_);
    return nativeCalls_;
  }
  /// The calls handed to `callOnWorker`.
  std::vector<Call> workerCalls() const {
    std::lock_guard lock(mutex_);
    return workerCalls_;
  }

  /// Runs the main loop until at least `count` page messages have come.
  std::vector<std::string> waitForPageMessages(std::size_t count) {
    platform::testing::runMainUntil([&] { return pageMessages().size() >= count; });
    return pageMessages();
  }

  platform::Async<void> deliverPageMessage(std::string message) override {
    std::lock_guard lock(mutex_);
    pageMessages_.push_back(std::move(message));
    co_return;
  }

  platform::Async<boost::json::value> callNativeMethod(const std::string& name,
                                                       const boost::json::object* params) override {
    NativeAnswer answer;
    {
      std::lock_guard lock(mutex_);
      nativeCalls_.push_back(Call{name, params ? std::optional(boost::json::serialize(*params)) : std::nullopt});
      answer = nativeAnswer_;
    }
    if (!answer) co_return true;
    co_return co_await answer(name, params);
  }

  bool runsOnWorker(std::string_view name) const override {
    std::lock_guard lock(mutex_);
    return workerMethods_.contains(name);
  }

  platform::Async<std::string> callOnWorker(std::string name, std::optional<std::string> paramsData) override {
    WorkerAnswer answer;
    {
      std::lock_guard lock(mutex_);
      workerCalls_.push_back(Call{name, paramsData});
      answer = workerAnswer_;
    }
    if (!answer) co_return std::string("{}");
    co_return co_await answer(std::move(name), std::move(paramsData));
  }

 private:
  TovelStdioClientSink* const previous_;
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> workerMethods_;
  NativeAnswer nativeAnswer_;
  WorkerAnswer workerAnswer_;
  std::vector<std::string> pageMessages_;
  std::vector<Call> nativeCalls_;
  std::vector<Call> workerCalls_;
};

}  // namespace tovel::testing

#pragma once
// Helpers of the backend connection's tests: a pipe whose lines are read
// back, a frame writer the test controls, a capture of what reaches the
// web-view bridge, native methods made from closures, and a real node
// backend wired to a client the way the supervised process wires it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/IO/AsyncFileDescriptor.hpp"
#include "Platform/IO/IOError.hpp"
#include "Platform/IO/LineReader.hpp"
#include "Platform/Process/FileHandle.hpp"
#include "Platform/Process/Process.hpp"
#include "TovelRuntimeCore/Backend/BackendOutputReader.hpp"
#include "TovelRuntimeCore/Backend/TovelStdioClient.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace tovel::testing {

using platform::testing::runMainUntil;
using platform::testing::runOnMainActor;

/// Reads the lines written to a pipe, in a task of its own.
class LineSink {
 public:
  explicit LineSink(std::shared_ptr<platform::FileHandle> reading) {
    auto state = state_;
    reader_.emplace([state, descriptor = reading->takeDescriptor()]() mutable -> platform::Async<void> {
      platform::io::LineReader reader(platform::io::AsyncFileDescriptor(std::move(descriptor)), 64 * 1024 * 1024);
      for (;;) {
        std::optional<std::string> line;
        try {
          line = co_await reader.nextLine();
        } catch (const std::exception&) {
          line.reset();
        }
        std::lock_guard lock(state->mutex);
        if (!line) {
          state->ended = true;
          break;
        }
        state->lines.push_back(std::move(*line));
      }
    });
  }
  ~LineSink() {
    if (reader_) reader_->cancel();
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(state_->mutex);
    return state_->lines;
  }
  bool ended() const {
    std::lock_guard lock(state_->mutex);
    return state_->ended;
  }
  /// Runs the main loop until `count` lines have arrived.
  std::vector<std::string> waitForLines(std::size_t count) {
    runMainUntil([&] { return lines().size() >= count; });
    return lines();
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
    bool ended = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::optional<platform::Task<void>> reader_;
};

/// A pipe standing in for a backend's standard input; what the client
/// writes to it is read back line by line.
struct PipeBackend {
  std::shared_ptr<platform::Pipe> pipe = platform::Pipe::make();
  LineSink sink{pipe->fileHandleForReading()};
  const std::shared_ptr<platform::FileHandle>& stdinHandle() const { return pipe->fileHandleForWriting(); }
};

/// A frame writer under the test's control: it records every frame and,
/// while held, keeps writes waiting until released; it can fail writes.
class ControlledWriter {
 public:
  TovelStdioClient::FrameWriter writer() {
    auto state = state_;
    return [state](TovelStdioClient::Frame frame,
                   std::shared_ptr<platform::FileHandle> handle) -> platform::Async<void> {
      auto wait = platform::withCheckedContinuation<void>([state](platform::CheckedContinuation<void> continuation) {
        std::unique_lock lock(state->mutex);
        state->started += 1;
        if (!state->held) {
          lock.unlock();
          continuation.resume();
          return;
        }
        state->waiting.push_back(std::move(continuation));
      });
      co_await wait;
      bool fail = false;
      {
        std::lock_guard lock(state->mutex);
        fail = state->failNext;
        state->failNext = false;
        if (!fail) state->written.push_back(Write{*frame, handle});
      }
      if (fail) throw platform::io::IOError(EPIPE, "write");
    };
  }

  struct Write {
    std::string frame;
    std::shared_ptr<platform::FileHandle> handle;
  };

  void hold() {
    std::lock_guard lock(state_->mutex);
    state_->held = true;
  }
  /// Lets every waiting write go on and stops holding.
  void releaseAll() {
    std::vector<platform::CheckedContinuation<void>> waiting;
    {
      std::lock_guard lock(state_->mutex);
      state_->held = false;
      waiting.assign(state_->waiting.begin(), state_->waiting.end());
      state_->waiting.clear();
    }
    for (auto& continuation : waiting) continuation.resume();
  }
  /// Lets the oldest waiting write go on (the writer stays held).
  void releaseOne() {
    std::optional<platform::CheckedContinuation<void>> next;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->waiting.empty()) return;
      next.emplace(std::move(state_->waiting.front()));
      state_->waiting.pop_front();
    }
    next->resume();
  }
  void failNextWrite() {
    std::lock_guard lock(state_->mutex);
    state_->failNext = true;
  }
  std::size_t waitingCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiting.size();
  }
  std::size_t startedCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->started;
  }
  std::vector<Write> written() const {
    std::lock_guard lock(state_->mutex);
    return state_->written;
  }
  std::vector<std::string> frames() const {
    std::vector<std::string> result;
    for (auto& write : written()) result.push_back(write.frame);
    return result;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    bool held = false;
    bool failNext = false;
    std::size_t started = 0;
    std::deque<platform::CheckedContinuation<void>> waiting;
    std::vector<Write> written;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};


/// The client's state, read on the main actor.
inline TovelStdioClient::State stateOf(const std::shared_ptr<TovelStdioClient>& client) {
  return runOnMainActor([client]() -> platform::Async<TovelStdioClient::State> { co_return co_await client->state(); });
}

/// Runs the main loop until the client's state satisfies `predicate` (read
/// between turns of the loop, never from inside it).
template <class Predicate>
TovelStdioClient::State waitForState(const std::shared_ptr<TovelStdioClient>& client, Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + platform::MainRunLoop::defaultTimeLimit;
  for (;;) {
    TovelStdioClient::State state = stateOf(client);
    if (predicate(state)) return state;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the client's state never held";
      return state;
    }
    platform::MainRunLoop::runUntil([] { return false; }, std::chrono::milliseconds(1));
  }
}

inline boost::json::value parseJSON(const std::string& text) { return boost::json::parse(text); }


/// Runs `operation` on the main actor and returns its value.
template <class F>
auto onMain(F operation) {
  return runOnMainActor(std::move(operation));
}

/// The path of a file of the runtime core's tests, named from the tests
/// folder of its room ("Windows/fixtures/window-backend.js").
inline std::string coreTestFilePath(const std::string& relative) {
  const char* source = std::getenv("TOVEL_SOURCE_DIR");
  if (source == nullptr) ADD_FAILURE() << "TOVEL_SOURCE_DIR is not set (CTest sets it to the source tree)";
  const std::filesystem::path core = std::filesystem::path(source != nullptr ? source : "") / "TovelRuntimeCore";
  const std::string room = relative.substr(0, relative.find('/'));
  return (core / room / "tests" / relative).string();
}

/// The path of a fixture script: "backend.js" names one of the backend's
/// fixtures, "Windows/fixtures/window-backend.js" one of another room.
inline std::string fixturePath(const std::string& name) {
  return coreTestFilePath(name.find('/') == std::string::npos ? "Backend/fixtures/" + name : name);
}

/// A node child running a fixture script, its standard input connected to a
/// client and every output line fed to the client; lines the client does not
/// take are kept as the backend's log output.
class NodeBackend {
 public:
  explicit NodeBackend(std::shared_ptr<TovelStdioClient> client, const std::string& script = "backend.js")
      : client_(std::move(client)) {
    process_ = platform::Process::make();
    process_->setExecutableURL(platform::URL::fileURLWithPath("/usr/bin/node"));
    process_->setArguments({fixturePath(script)});
    auto input = platform::Pipe::make();
    auto output = platform::Pipe::make();
    process_->setStandardInput(input);
    process_->setStandardOutput(output);
    auto state = state_;
    process_->setTerminationHandler([state](platform::Process& process) {
      std::lock_guard lock(state->mutex);
      state->exitStatus = process.terminationStatus();
    });
    process_->launch();
    stdinHandle_ = input->fileHandleForWriting();
    runOnMainActor([this]() -> platform::Async<void> { co_await client_->connect(stdinHandle_); });

    // Read as the supervised process reads it.
    auto fed = client_;
    auto backend = stdinHandle_;
    reader_.emplace([state, fed, backend, descriptor = output->fileHandleForReading()->takeDescriptor()]() mutable
                    -> platform::Async<void> {
      auto read = BackendOutputReader::read(fed, std::move(descriptor), backend,
                                            [state](std::vector<std::string> lines) -> platform::Async<void> {
                                              std::lock_guard lock(state->mutex);
                                              for (auto& line : lines) state->logLines.push_back(std::move(line));
                                              co_return;
                                            });
      co_await std::move(read);
      std::lock_guard lock(state->mutex);
      state->outputEnded = true;
    });
  }

  ~NodeBackend() {
    process_->terminate();
    runMainUntil([&] { return outputEnded(); });
    if (reader_) reader_->cancel();
  }

  const std::shared_ptr<platform::FileHandle>& stdinHandle() const { return stdinHandle_; }

  std::vector<std::string> logLines() const {
    std::lock_guard lock(state_->mutex);
    return state_->logLines;
  }
  bool outputEnded() const {
    std::lock_guard lock(state_->mutex);
    return state_->outputEnded;
  }
  std::optional<int> exitStatus() const {
    std::lock_guard lock(state_->mutex);
    return state_->exitStatus;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<std::string> logLines;
    bool outputEnded = false;
    std::optional<int> exitStatus;
  };
  std::shared_ptr<TovelStdioClient> client_;
  std::shared_ptr<platform::Process> process_;
  std::shared_ptr<platform::FileHandle> stdinHandle_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::optional<platform::Task<void>> reader_;
};

}  // namespace tovel::testing

#include "TovelRuntimeCore/Backend/BackendOutputReader.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/MainLoop.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Unicode/UTF8.hpp"

namespace tovel {

namespace {

/// What one wait of the reader brings: log lines to hand over first, and
/// whether the output is over.
struct OutputBatch {
  std::vector<std::string> logLines;
  bool ended = false;
};

/// Whether a line may be a message: only a JSON object is, and its text
/// begins with "{" after any white space.
bool mayBeMessage(std::string_view line) {
  const auto first = line.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && line[first] == '{';
}

/// The state of one reader; touched on the main thread only.
struct OutputReading {
  std::shared_ptr<TovelStdioClient> client;
  platform::io::FileDescriptor output;
  std::shared_ptr<platform::FileHandle> backend;
  /// Reads the output from the first wait to the end; paused while a batch
  /// is handed over.
  std::unique_ptr<platform::MainLoopReader> reader;
  std::optional<platform::CheckedContinuation<OutputBatch>> waiting;
  OutputBatch batch;
  /// Bytes read and not yet handled, from `unreadStart` on.
  std::string unread;
  std::size_t unreadStart = 0;
  /// The output has ended (or failed); what is unread is still handled.
  bool endOfOutput = false;
  bool over = false;

  void take(std::string line) {
    if (client->takeLine(line, backend) || !platform::utf8::isValid(line)) return;
    batch.logLines.push_back(std::move(line));
  }

  /// Handles the complete lines read so far, in order. A line that may be a
  /// message waits while log lines before it are logged, so that the log
  /// and the messages keep the backend's order. Whether every line was
  /// handled.
  bool handleLines() {
    for (;;) {
      const std::size_t feed = unread.find('\n', unreadStart);
      if (feed == std::string::npos) break;
      std::string_view line(unread.data() + unreadStart, feed - unreadStart);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!line.empty() && !batch.logLines.empty() && mayBeMessage(line)) return false;
      unreadStart = feed + 1;
      if (!line.empty()) take(std::string(line));
    }
    if (endOfOutput && unreadStart < unread.size()) {
      // The last line, without a line feed.
      std::string_view line(unread.data() + unreadStart, unread.size() - unreadStart);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!line.empty() && !batch.logLines.empty() && mayBeMessage(line)) return false;
      unreadStart = unread.size();
      if (!line.empty()) take(std::string(line));
    }
    unread.erase(0, unreadStart);
    unreadStart = 0;
    return true;
  }

  /// Takes what one read brought (nothing at the end of the output or after a
  /// failed read) and handles its lines; the batch is handed over when it
  /// holds log lines or the output is over.
  void takeBytes(std::string_view bytes) {
    if (bytes.empty()) {
      endOfOutput = true;  // the end, or a failed read, which ends this reader only
    } else {
      unread.append(bytes);
    }
    handleAndHandOver();
  }

  void handleAndHandOver() {
    const bool all = handleLines();
    // What the messages ask for starts now, before their log lines are
    // handed over, as they came before those.
    client->startTakenWork();
    if (all && endOfOutput) over = true;
    if (over || !batch.logLines.empty()) handOver();
  }

  /// Stops reading (for good once the output is over) and resumes the
  /// reader's task with the batch.
  void handOver() {
    if (over) {
      reader.reset();
    } else if (reader) {
      reader->pause();
    }
    if (!waiting) return;
    OutputBatch taken = std::exchange(batch, OutputBatch{});
    taken.ended = over;
    std::exchange(waiting, std::nullopt)->resume(std::move(taken));
  }

  /// Waits for the next batch (on the main thread): lines left from before
  /// come first.
  void wait(platform::CheckedContinuation<OutputBatch> continuation, const std::shared_ptr<OutputReading>& self) {
    waiting.emplace(std::move(continuation));
    if (!over) handleAndHandOver();
    if (over) {
      handOver();
      return;
    }
    if (!waiting || endOfOutput) return;
    if (reader) {
      reader->resume();
      return;
    }
    std::weak_ptr<OutputReading> weak = self;
    try {
      reader = platform::MainLoop::current().readStream(output.get(), [weak](std::string_view bytes) {
        if (auto reading = weak.lock()) reading->takeBytes(bytes);
      });
    } catch (const std::exception&) {
      over = true;
      handOver();
    }
  }

  /// Ends the reading (the reader's task was cancelled).
  void stop() {
    over = true;
    handOver();
  }
};

platform::Async<void> readOutput(std::shared_ptr<OutputReading> reading, BackendOutputReader::LogLines log) {
  for (;;) {
    auto next = platform::withCheckedContinuation<OutputBatch>(
        [reading](platform::CheckedContinuation<OutputBatch> continuation) {
          reading->wait(std::move(continuation), reading);
        },
        "backend output");
    OutputBatch batch = co_await next;
    if (!batch.logLines.empty()) co_await log(std::move(batch.logLines));
    if (batch.ended) break;
  }
}

}  // namespace

platform::Async<void> BackendOutputReader::read(std::shared_ptr<TovelStdioClient> client,
                                                platform::io::FileDescriptor output,
                                                std::shared_ptr<platform::FileHandle> backend, LogLines log) {
  co_await platform::MainActor::hop();
  auto reading = std::make_shared<OutputReading>();
  reading->client = std::move(client);
  reading->output = std::move(output);
  reading->backend = std::move(backend);
  std::weak_ptr<OutputReading> weak = reading;
  auto body = platform::withTaskCancellationHandler(readOutput(reading, std::move(log)), [weak] {
    // From the cancelling thread: the reading ends on the main thread.
    platform::MainActor::shared().executor()->enqueue(platform::Job([weak] {
      if (auto stopped = weak.lock()) stopped->stop();
    }));
  });
  co_await body;
}

}  // namespace tovel

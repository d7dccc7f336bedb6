/*
 * Runs a child program, gathers its stdout and stderr in memory, and returns both or throws an
 * Error naming the stage that failed. run() sets up the process, two pipes and a reader task for
 * each, then suspends while RunState works on its own queue. Termination, stream ends, timers and
 * cancellation all come to that queue, where advance() decides when nothing is left to wait for
 * and finish() resumes the caller. With a time limit, timerFired() steps from a terminate request
 * to a kill and then to giving up on the streams. untar() and runBlocking() are built on run().
 */
#include "PelmoraMacOSUtils/Process/Process.hpp"

#include <fcntl.h>

#include <array>
#include <chrono>
#include <cerrno>
#include <cstddef>
#include <exception>
#include <optional>
#include <mutex>
#include <condition_variable>
#include <memory>
#include <set>
#include <source_location>
#include <string_view>
#include <utility>

#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraFoundation/Log/FoundationLogDomain.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/IO/AsyncFileDescriptor.hpp"
#include "Platform/IO/IOError.hpp"
#include "Platform/Unicode/UTF8.hpp"

namespace pelmora::NSTask {
namespace {

constexpr std::string_view sourceFile = "PelmoraMacOSUtils/Process";
constexpr std::string_view runFunction = "run(_:arguments:currentDirectory:environment:priority:)";

// The default argument is evaluated at the call, so line and column are those of the caller, while
// the file and function names are fixed strings.
Log::SourceCodeLocation at(std::string_view function, std::source_location where = std::source_location::current()) {
  return Log::SourceCodeLocation(sourceFile, function, where.line(), where.column());
}

Log::Message failureReasonOf(const Error::Stage& stage) {
  switch (stage.kind()) {
    case Error::Stage::Kind::nonZeroTermination:
      return "Child process terminated in non-zero status";
    case Error::Stage::Kind::unableToStart:
      return "Child process couldn't be run";
    case Error::Stage::Kind::standardOutputFailed:
      return "Child process' stdout failed when read";
    case Error::Stage::Kind::standardErrorFailed:
      return "Child process' stderr failed when read";
    case Error::Stage::Kind::timedOut:
      return "Child process did not end within its time limit";
    case Error::Stage::Kind::outputUnfinished:
      return "Child process' output did not end after it exited";
  }
  return "Child process couldn't be run";
}

ErrorOptions optionsOf(const Error::Stage& stage, std::optional<AnyError> underlying) {
  ErrorOptions options;
  if (stage.kind() == Error::Stage::Kind::nonZeroTermination) {
    options.help = Log::Message{"Termination status '", static_cast<std::int64_t>(stage.status()), "' and reason: '",
                                static_cast<std::int64_t>(stage.reason()), "'"};
  }
  options.underlying = std::move(underlying);
  return options;
}

// The parts of a run still in progress.
enum class Operation { handleTermination, readOutput, readError };

std::string_view debugDescription(Operation operation) {
  switch (operation) {
    case Operation::handleTermination: return "Termination";
    case Operation::readOutput: return "Output";
    case Operation::readError: return "Error";
  }
  return "";
}

// Maps ranges, not single values: below 21 gives utility, 21 to 24 default, 25 and up
// userInteractive. A raw priority of 23 thus runs as default.
platform::QualityOfService childQualityOfService(platform::TaskPriority priority) {
  const auto raw = static_cast<int>(priority);
  if (raw < 21) return platform::QualityOfService::utility;
  if (raw >= 25) return platform::QualityOfService::userInteractive;
  return platform::QualityOfService::default_;
}

// Uses the same bounds as childQualityOfService(), so the queue serving a run is in the same class
// as the child; change both together.
platform::DispatchQoS queueQualityOfService(platform::TaskPriority priority) {
  const auto raw = static_cast<int>(priority);
  if (raw < 21) return platform::DispatchQoS::utility;
  if (raw >= 25) return platform::DispatchQoS::userInteractive;
  return platform::DispatchQoS::default_;
}

/// "<app identity>.subprocess.queue"; without the identity when none is set
/// (the label only names the queue in diagnostics).
std::string queueLabel() {
  const auto& identity = ReverseDNS::unsafeCurrent;
  return identity ? identity->rawValue() + ".subprocess.queue" : std::string("subprocess.queue");
}

class RunState;
platform::Async<void> fireRunTimer(std::weak_ptr<RunState> weakState, platform::Duration delay,
                                   std::uint64_t generation);

/// One run. Everything below `queue` changes only on `queue`.
class RunState : public std::enable_shared_from_this<RunState> {
 public:
  enum class Status { unstarted, running, finished };
  /// What a run with a time limit waits for now.
  enum class Waiting { exit, exitAfterTermination, exitAfterKill, readers, readersAfterClosing };

  RunState(platform::TaskPriority priority, std::optional<TimeLimit> limit)
      : process(platform::Process::make()),
        queue(queueLabel(), queueQualityOfService(priority)),
        timeLimit(std::move(limit)) {}

  const std::shared_ptr<platform::Process> process;
  const platform::DispatchQueue queue;
  const std::optional<TimeLimit> timeLimit;
  platform::Data outputData;
  platform::Data errorData;
  std::vector<std::exception_ptr> recordedErrors;
  Status status = Status::unstarted;
  // Present from launchStep() until finish(), which takes it out before resuming, as a checked
  // continuation must be resumed exactly once.
  std::optional<platform::CheckedThrowingContinuation<Outcome>> continuation;
  // The run ends when this is empty or, once it waits for the readers, when no read is left in it.
  std::set<Operation> ongoingOperations;
  std::shared_ptr<platform::io::AsyncFileDescriptor> outputChannel;
  std::shared_ptr<platform::io::AsyncFileDescriptor> errorChannel;

  bool cancelled = false;
  // Moves forward only, in the order of the enumeration. It can skip ahead to readers as soon as
  // the termination is reported, and without a time limit it stays at exit.
  Waiting waiting = Waiting::exit;
  /// The program was still running at the limit.
  bool timedOut = false;
  /// The run closed the reading ends itself: the reads' EBADF is no failure.
  bool readEndsClosed = false;
  /// The streams had not ended when the reader wait ran out.
  bool readersAbandoned = false;
  std::optional<platform::Task<void>> timer;
  // Raised by each cancelTimer(), so a timer that woke just before being replaced finds its number
  // out of date and does nothing.
  std::uint64_t timerGeneration = 0;

  void unsafeStart(Operation operation) {
    if (ongoingOperations.insert(operation).second) return;
    logger::warning(Log::Domains::foundation, "Process started operation more than once",
                    {.submit = Log::Submission(false),
                     .event = [&](Log::MessageEvent& event) {
                       event.metadata["Operation"] = std::string(debugDescription(operation));
                     }},
                    at("unsafeStart(operation:)"));
  }

  // Can be called from any thread; off the queue it hops there, keeping the state alive until the
  // hop has run.
  void stop(Operation operation) {
    if (queue.isCurrent()) {
      unsafeStop({operation});
      return;
    }
    queue.async([self = shared_from_this(), operation] { self->unsafeStop({operation}); });
  }

  // Erases all the given operations before advancing, so a failed launch that stops three at once
  // is judged once, with nothing left in progress.
  void unsafeStop(std::initializer_list<Operation> operations) {
    for (Operation operation : operations) {
      if (ongoingOperations.erase(operation) == 1) continue;
      logger::warning(Log::Domains::foundation, "Process stop unexistent operation",
                      {.submit = Log::Submission(false),
                       .event = [&](Log::MessageEvent& event) {
                         event.metadata["Operation"] = std::string(debugDescription(operation));
                       }},
                      at("unsafeStop(operation:)"));
    }
    advance();
  }

  bool ongoing(Operation operation) const { return ongoingOperations.contains(operation); }
  bool waitingForReaders() const { return waiting == Waiting::readers || waiting == Waiting::readersAfterClosing; }

  /// Finishes the run once nothing is left to wait for; with a time limit,
  /// starts the wait for the streams once the program has ended.
  void advance() {
    // Stops that come before the launch step or after the finish change only the set.
    if (status != Status::running) return;
    const bool exited = !ongoing(Operation::handleTermination);
    const bool readersDone = !ongoing(Operation::readOutput) && !ongoing(Operation::readError);
    // Once a reader wait has begun, the end of the streams is enough: a killed program whose
    // termination is never reported would otherwise hold up the caller.
    if (readersDone && (exited || waitingForReaders())) {
      finish();
      return;
    }
    // Without a time limit no wait is started, so a descendant that keeps a pipe open keeps the
    // run waiting after the program has exited.
    if (timeLimit && exited && !waitingForReaders()) startReaderWait();
  }

  void startReaderWait() {
    cancelTimer();
    waiting = Waiting::readers;
    const ReaderWait& wait = timedOut ? timeLimit->afterTimeOut : timeLimit->afterExit;
    if (wait.limit()) schedule(*wait.limit());
    // The streams may have ended before this wait began, for instance while the kill was awaited,
    // and then no later event would come to finish the run.
    advance();
  }

  /// A wait of a run with a time limit ran out.
  void timerFired() {
    using namespace std::chrono_literals;
    // With a limit of 10 seconds and a program that ignores termination, the request goes out at
    // 10 s, the kill at 11 s, and the wait for the streams begins at 12 s at the latest. A
    // termination reported in between ends these steps early through advance().
    switch (waiting) {
      case Waiting::exit:
        // Reaped already: its end is on the way to this queue.
        if (!process->isRunning()) return;
        // Set once the program has been seen running past its limit. From here the run throws
        // timedOut even if the program then exits with status zero, unless it was also cancelled.
        timedOut = true;
        process->terminate();
        waiting = Waiting::exitAfterTermination;
        schedule(1s);
        return;
      case Waiting::exitAfterTermination:
        if (process->isRunning()) process->kill();
        waiting = Waiting::exitAfterKill;
        schedule(1s);
        return;
      case Waiting::exitAfterKill:
        startReaderWait();
        return;
      case Waiting::readers: {
        const ReaderWait& wait = timedOut ? timeLimit->afterTimeOut : timeLimit->afterExit;
        if (wait.afterClosing()) {
          // Set before the channels are closed, so the readers take the failures this causes as an
          // end of stream and record no error.
          readEndsClosed = true;
          outputChannel->close();
          errorChannel->close();
          waiting = Waiting::readersAfterClosing;
          schedule(*wait.afterClosing());
          return;
        }
        readersAbandoned = true;
        finish();
        return;
      }
      case Waiting::readersAfterClosing:
        readersAbandoned = true;
        finish();
        return;
    }
  }

  void schedule(platform::Duration delay) {
    // When called from timerFired(), this cancels the very task that is running; its sleep is
    // already over, so the cancellation cuts nothing short.
    cancelTimer();
    const std::uint64_t generation = timerGeneration;
    std::weak_ptr<RunState> weakState = weak_from_this();
    timer.emplace(platform::Task<void>::detached(
        [weakState, delay, generation] { return fireRunTimer(weakState, delay, generation); },
        platform::TaskOptions().withIsolation(queue.executor()).withName("subprocess time limit")));
  }

  void cancelTimer() {
    ++timerGeneration;
    if (!timer) return;
    timer->cancel();
    timer.reset();
  }

  void finish() {
    // Set first, so that readers woken by the closing below see a finished run and report nothing.
    status = Status::finished;
    cancelTimer();
    // Streams given up on: their reads end now instead of whenever the
    // process holding the pipes lets go.
    outputChannel->close();
    errorChannel->close();
    platform::CheckedThrowingContinuation<Outcome> caller = std::move(*continuation);
    continuation.reset();
    // The order is the priority: cancellation, time-out, first recorded error, unfinished output,
    // non-zero status, success. A program that exits with status 1 after its stdout failed to be
    // read is thus reported as standardOutputFailed, not as nonZeroTermination.
    if (cancelled) {
      caller.resumeThrowing(std::make_exception_ptr(platform::CancellationError()));
    } else if (timedOut) {
      caller.resumeThrowing(Error(Error::Stage::timedOut(), outputData, errorData, std::nullopt, at(runFunction)));
    } else if (!recordedErrors.empty()) {
      caller.resumeThrowing(recordedErrors.front());
    } else if (readersAbandoned) {
      caller.resumeThrowing(
          Error(Error::Stage::outputUnfinished(), outputData, errorData, std::nullopt, at(runFunction)));
    } else if (process->processIdentifier() != 0 && !process->isRunning() && process->terminationStatus() != 0) {
      caller.resumeThrowing(Error(Error::Stage::nonZeroTermination(process->terminationStatus(),
                                                                   process->terminationReason()),
                                  outputData, errorData, std::nullopt, at("unsafeStop(operation:)")));
    } else {
      caller.resume(Outcome(outputData, errorData));
    }
  }

  // Runs on the queue, after the readers have been set up. A cancellation that got there earlier
  // has set the flag, and then the program is never launched.
  void launchStep(platform::CheckedThrowingContinuation<Outcome> caller) {
    status = Status::running;
    continuation.emplace(std::move(caller));
    if (recordedErrors.empty() && !cancelled) {
      try {
        process->launch();
        // Counted from a successful launch, so the set-up time is not part of the limit.
        if (timeLimit) schedule(timeLimit->limit);
        return;
      } catch (...) {
        recordedErrors.push_back(std::make_exception_ptr(
            Error(Error::Stage::unableToStart(), outputData, errorData, AnyError::current(), at(runFunction))));
      }
    }
    // The launch failed, or a cancellation came first.
    process->setTerminationHandler(nullptr);
    outputChannel->close();
    errorChannel->close();
    // All three operations are stopped by hand, so the caller is resumed at once instead of after
    // the readers notice their closed channels.
    unsafeStop({Operation::handleTermination, Operation::readOutput, Operation::readError});
  }

  // Only asks the program to end; the caller is resumed through the usual path, where finish()
  // puts cancellation above any other result. Before the launch, the flag alone makes launchStep()
  // skip it.
  void cancel() {
    cancelled = true;
    if (status == Status::running && process->isRunning()) process->terminate();
  }
};

/// Sleeps on the continuous clock, then tells the run, unless the wait was
/// replaced or the run ended meanwhile. Runs on the run's queue.
platform::Async<void> fireRunTimer(std::weak_ptr<RunState> weakState, platform::Duration delay,
                                   std::uint64_t generation) {
  try {
    co_await platform::ContinuousClock().sleep(delay);
  } catch (const platform::CancellationError&) {
    co_return;
  }
  std::shared_ptr<RunState> state = weakState.lock();
  // The number and the status are checked after the sleep, back on the queue, where no other step
  // can change them in between.
  if (!state || state->timerGeneration != generation || state->status != RunState::Status::running) co_return;
  state->timerFired();
}

/// Reads one stream to its end on the run's queue, appending what arrives;
/// then closes the pipe's reading handle, whose descriptor the channel reads
/// a copy of.
platform::Async<void> readStream(std::weak_ptr<RunState> weakState,
                                 std::shared_ptr<platform::io::AsyncFileDescriptor> channel,
                                 std::shared_ptr<platform::FileHandle> handle, Operation operation) {
  std::array<std::byte, 64 * 1024> buffer;
  const bool isOutput = operation == Operation::readOutput;
  for (;;) {
    std::size_t count = 0;
    int failure = 0;
    try {
      count = co_await channel->read(buffer);
    } catch (const platform::io::IOError& error) {
      // A failed read leaves count at zero, so it goes the same way as the end of the stream, with
      // failure telling the two apart.
      failure = error.errnoValue();
    }
    // Locked anew after each read, so a reader waiting for data does not keep the run alive; once
    // the run is gone, the next result closes both descriptors.
    std::shared_ptr<RunState> state = weakState.lock();
    if (state && count > 0) {
      (isOutput ? state->outputData : state->errorData)
          .append(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), count));
      continue;
    }
    channel->close();
    detail::closeReadingHandle(*handle, isOutput, failure);
    if (!state) co_return;
    // After the run has finished (a failed launch closed the channels) a
    // stream's end has nothing left to tell.
    if (state->status == RunState::Status::finished) co_return;
    if (failure != 0 && !state->readEndsClosed) {
      // Recorded before unsafeStop() below, which may finish the run on the spot and looks at the
      // errors then.
      state->recordedErrors.push_back(std::make_exception_ptr(
          Error(isOutput ? Error::Stage::standardOutputFailed() : Error::Stage::standardErrorFailed(),
                state->outputData, state->errorData, AnyError(platform::Error::posix(failure)), at(runFunction))));
    }
    state->unsafeStop({operation});
    co_return;
  }
}

/// A new descriptor for what `handle` reads (close-on-exec).
platform::io::FileDescriptor copyOf(const platform::FileHandle& handle) {
  platform::io::FileDescriptor copy(::fcntl(handle.fileDescriptor(), F_DUPFD_CLOEXEC, 0));
  if (!copy.isValid()) throw platform::io::IOError(errno, "duplicate a pipe's reading end");
  return copy;
}

// Holds the strong reference that keeps the state alive while the caller is suspended; the
// termination handler, readers and timer hold weak ones.
platform::Async<Outcome> awaitOutcome(std::shared_ptr<RunState> state) {
  auto wait = platform::withCheckedThrowingContinuation<Outcome>(
      [state](platform::CheckedThrowingContinuation<Outcome> caller) {
        state->queue.async([state, caller] { state->launchStep(caller); });
      },
      "NSTask::run");
  Outcome outcome = co_await wait;
  co_return outcome;
}

}  // namespace

std::string Outcome::stdout() const { return platform::utf8::repaired(stdoutData.asStringView()); }
std::string Outcome::stderr() const { return platform::utf8::repaired(stderrData.asStringView()); }

Error::Error(Stage stage, platform::Data out, platform::Data err, std::optional<AnyError> underlying,
             Log::SourceCodeLocation location)
    : StoredError(failureReasonOf(stage), optionsOf(stage, std::move(underlying)), location),
      stage_(stage),
      stdout_(std::move(out)),
      stderr_(std::move(err)) {}

std::optional<std::pair<std::int32_t, TerminationReason>> Error::termination() const {
  if (stage_.kind() != Stage::Kind::nonZeroTermination) return std::nullopt;
  return std::make_pair(stage_.status(), stage_.reason());
}

platform::CFTypeRef Error::serializeForLogMetadata(bool redact) const {
  auto dictionary = Log::serializeForLogMetadata(static_cast<const PelmoraError&>(*this), redact);
  if (stage_.kind() == Stage::Kind::nonZeroTermination) {
    dictionary->set("Termination status", platform::CFNumber::create(static_cast<std::int64_t>(stage_.status())));
    dictionary->set("Termination reason", platform::CFNumber::create(static_cast<std::int64_t>(stage_.reason())));
  }
  return dictionary;
}

platform::Async<Outcome> run(platform::URL executable, std::vector<std::string> arguments,
                             std::optional<platform::URL> currentDirectory,
                             std::map<std::string, std::string> environment, platform::TaskPriority priority,
                             std::optional<TimeLimit> timeLimit) {
  platform::checkCancellation();
  auto state = std::make_shared<RunState>(priority, std::move(timeLimit));
  const std::shared_ptr<platform::Process>& process = state->process;
  process->setQualityOfService(childQualityOfService(priority));
  process->setExecutableURL(std::move(executable));
  process->setArguments(std::move(arguments));
  process->setCurrentDirectoryURL(std::move(currentDirectory));
  // An empty map leaves the environment unset instead of giving the program an empty one.
  if (!environment.empty()) process->setEnvironment(std::move(environment));

  std::weak_ptr<RunState> weakState = state;
  state->unsafeStart(Operation::handleTermination);
  // The handler captures the state weakly because the state owns the process that owns the
  // handler; a strong reference would form a cycle.
  process->setTerminationHandler([weakState](platform::Process& ended) {
    ended.setTerminationHandler(nullptr);
    if (auto alive = weakState.lock()) alive->stop(Operation::handleTermination);
  });

  // Both pipes and their readers, before anything can reach the state. A
  // channel reads a copy of its pipe's reading descriptor, so that the pipe's
  // handle is closed on its own once the channel is done, and a failure to
  // close it is seen.
  std::shared_ptr<platform::Pipe> outputPipe;
  std::shared_ptr<platform::Pipe> errorPipe;
  try {
    outputPipe = platform::Pipe::make();
    errorPipe = platform::Pipe::make();
    state->outputChannel = std::make_shared<platform::io::AsyncFileDescriptor>(
        copyOf(*outputPipe->fileHandleForReading()));
    state->errorChannel = std::make_shared<platform::io::AsyncFileDescriptor>(
        copyOf(*errorPipe->fileHandleForReading()));
  } catch (...) {
    throw Error(Error::Stage::unableToStart(), {}, {}, AnyError::current(), at(runFunction));
  }
  const auto readerOptions = [&] {
    // Running on the run's queue is what lets readStream() touch the state without a lock.
    return platform::TaskOptions().withIsolation(state->queue.executor()).withPriority(priority);
  };
  // Registered before the reader starts, since the reader ends by erasing this entry.
  state->unsafeStart(Operation::readOutput);
  process->setStandardOutput(outputPipe);
  platform::Task<void>::detached(
      [weakState, channel = state->outputChannel, handle = outputPipe->fileHandleForReading()] {
        return readStream(weakState, channel, handle, Operation::readOutput);
      },
      readerOptions().withName("subprocess stdout"));
  state->unsafeStart(Operation::readError);
  process->setStandardError(errorPipe);
  platform::Task<void>::detached(
      [weakState, channel = state->errorChannel, handle = errorPipe->fileHandleForReading()] {
        return readStream(weakState, channel, handle, Operation::readError);
      },
      readerOptions().withName("subprocess stderr"));

  // May be called from any thread, so it only passes the cancellation on to the queue.
  std::function<void()> onCancel = [weakState] {
    std::shared_ptr<RunState> alive = weakState.lock();
    if (!alive) return;
    alive->queue.async([weakState] {
      if (auto stillAlive = weakState.lock()) stillAlive->cancel();
    });
  };
  auto call = platform::withTaskCancellationHandler(awaitOutcome(state), std::move(onCancel));
  Outcome outcome = co_await call;
  co_return outcome;
}

// Called by readStream() for either stream; a failed close is logged, never thrown, since the
// reading is over by then. The Errno entry is the reading failure, zero after a normal end, and
// not the error of the close.
void detail::closeReadingHandle(platform::FileHandle& handle, bool isOutput, int readError) noexcept {
  try {
    handle.close();
  } catch (...) {
    try {
      logger::warning(Log::Domains::foundation,
                      isOutput ? "Failed to properly close stdout DispatchIO" : "Failed to properly close stderr DispatchIO",
                      {.underlying = AnyError::current(),
                       .submit = Log::Submission(false),
                       .event = [&](Log::MessageEvent& event) {
                         event.metadata["Errno"] = static_cast<std::int64_t>(static_cast<std::int32_t>(readError));
                       }},
                      at(runFunction));
    } catch (...) {
      // Nothing else is left to tell.
    }
  }
}

// Each path is its own argument, so spaces need no quoting. tar changes to the destination before
// extracting, so that directory must exist; a non-zero exit of tar arrives as a thrown Error.
platform::Async<Outcome> untar(platform::URL archive, platform::URL destination) {
  std::vector<std::string> arguments{"-xvf", archive.path(), "-C", destination.path()};
  platform::URL tar = platform::URL::fileURLWithPath("/usr/bin/tar");
  Outcome outcome = co_await run(std::move(tar), std::move(arguments), std::nullopt, {},
                                 platform::currentTaskPriority());
  co_return outcome;
}

namespace {

/// Where the blocked caller and the run meet.
struct PendingBlockingRun {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::optional<Outcome> outcome;
  std::exception_ptr error;
};

}  // namespace

// Blocks the calling thread while a detached task awaits run() on a queue made for it. Nothing
// here cancels that task, so without a time limit a program that never ends blocks the caller for
// good. The result or the exception crosses over through the shared PendingBlockingRun.
Outcome runBlocking(platform::URL executable, std::vector<std::string> arguments, std::string queueLabel,
                    std::optional<TimeLimit> timeLimit) {
  auto pending = std::make_shared<PendingBlockingRun>();
  const platform::DispatchQueue queue(queueLabel, platform::DispatchQoS::userInitiated);
  platform::Task<void>::detached(
      [pending, executable = std::move(executable), arguments = std::move(arguments),
       timeLimit]() -> platform::Async<void> {
        std::optional<Outcome> outcome;
        std::exception_ptr error;
        try {
          Outcome finished =
              co_await run(executable, arguments, std::nullopt, {}, platform::TaskPriority::userInitiated, timeLimit);
          outcome.emplace(std::move(finished));
        } catch (...) {
          error = std::current_exception();
        }
        // The fields are written together under the mutex, so exactly one of outcome and error is
        // set when the waiter sees done.
        std::lock_guard lock(pending->mutex);
        pending->outcome = std::move(outcome);
        pending->error = std::move(error);
        pending->done = true;
        pending->ended.notify_all();
      },
      platform::TaskOptions().withIsolation(queue.executor()).withName(queueLabel));
  std::unique_lock lock(pending->mutex);
  // The predicate covers a run that ended before this wait began, as well as spurious wake-ups.
  pending->ended.wait(lock, [&] { return pending->done; });
  if (pending->error) std::rethrow_exception(pending->error);
  return std::move(*pending->outcome);
}

}  // namespace pelmora::NSTask

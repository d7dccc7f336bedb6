#pragma once
// The loop that drives the main thread.
//
// The main actor's jobs run wherever the process's main loop runs them. By
// default that is an Asio loop of our own; a windowing backend installs the
// GLib one instead, so that toolkit events and main-actor jobs share the main
// thread and its one `GMainContext`:
//
//   int main() {
//     platform::MainLoop::install(platform::makeGLibMainLoop());  // first thing
//     ...
//   }
//
// Code above the runtime never talks to the loop: it hops to the main actor
// or uses `MainRunLoop`, which both go through the installed loop. Timers are
// not the loop's business either: the runtime's clocks fire on the reactor
// thread and post a job here like any other thread.

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "Platform/Concurrency/Executor.hpp"

namespace platform {

/// A descriptor watched by a main loop (`MainLoop::watchReadable`): the watch
/// lasts as long as this object. Destroy it on the main thread.
class MainLoopWatch {
 public:
  virtual ~MainLoopWatch() = default;
};

/// A stream read by a main loop (`MainLoop::readStream`): the reading lasts
/// as long as this object. Use and destroy it on the main thread.
class MainLoopReader {
 public:
  virtual ~MainLoopReader() = default;

  /// Hands nothing over until `resume()`. What a read under way brings
  /// waits in the reader, and no further read starts, so a writer that goes
  /// on fills the pipe and waits. May be called inside the reader's call.
  virtual void pause() = 0;

  /// Goes on after `pause()`: what waits is handed over first, on a later
  /// turn of the loop. Does nothing when not paused.
  virtual void resume() = 0;
};

class MainLoop {
 public:
  virtual ~MainLoop() = default;

  /// Queues `job` to run on the thread that runs the loop, after every job
  /// queued before it, with the main actor as its executor. Callable from any
  /// thread. After `shutdown()` the job is dropped (abandoned without
  /// running, see `Job::abandon`); the first job dropped that way is reported
  /// as a warning.
  virtual void post(Job job) = 0;

  /// Runs jobs until `stop()` is called, or returns at once when `stop()` was
  /// called since the last `run()` returned. Returns at once after
  /// `shutdown()`.
  virtual void run() = 0;

  /// Makes the running `run()` return after its current job, or the next
  /// `run()` return at once. Callable from any thread. `runUntil` neither
  /// ends on a stop nor consumes it.
  virtual void stop() = 0;

  /// Runs jobs until `condition` holds and returns true, or returns false
  /// once `timeLimit` (real time, a guard against hangs) has passed.
  /// `condition` is checked before each job and at least every millisecond;
  /// an exception it throws leaves `runUntil`. After `shutdown()`, runs no
  /// job: checks `condition` once and returns its value.
  virtual bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeLimit) = 0;

  /// Makes a loop that waits for work look again at once (for instance at a
  /// `runUntil` condition made true by another thread without a job).
  /// Callable from any thread.
  virtual void wakeUp() = 0;

  /// Stops the loop for good (for process shutdown): a running `run()`
  /// returns after its current job and later ones return at once; jobs still
  /// queued never run, and later posts are refused (see `post`). The queued
  /// jobs are abandoned (see `Job::abandon`) on the main thread: at once when
  /// it calls `shutdown()`, otherwise when it next returns from `run()` or
  /// `runUntil()`. Callable from any thread, more than once.
  virtual void shutdown() = 0;

  /// Calls `onReadable` on the loop's thread, as a job of the main actor,
  /// whenever `descriptor` (a pipe, socket or the like) can be read without
  /// waiting: bytes, its end or an error. While that still holds after the
  /// call, it is called again on a later turn of the loop, after the jobs
  /// queued meanwhile, so it may read as little as it likes each time. The
  /// watch sets the descriptor non-blocking; the descriptor stays the
  /// caller's and must stay open until the watch is gone. Lasts until the
  /// returned watch is destroyed, which may happen inside `onReadable`;
  /// create and destroy it on the main thread. Never called after
  /// `shutdown()`; `onReadable` must not throw.
  virtual std::unique_ptr<MainLoopWatch> watchReadable(int descriptor, std::function<void()> onReadable) = 0;

  /// Reads `descriptor` (a pipe, socket or the like) on the loop's thread and
  /// hands what each read brings to `onBytes`, as a job of the main actor,
  /// in order; the bytes are valid during the call only. At the stream's end
  /// or after a failed read, `onBytes` is called once more with no bytes,
  /// and reading stops. After each call the next read comes on a later turn
  /// of the loop, after the jobs queued meanwhile. The descriptor stays
  /// registered with the loop from the first read to the last, so a busy
  /// stream is read without waiting and a quiet one costs one wake per
  /// batch: prefer this to `watchReadable` for a stream the caller reads
  /// itself. The reader sets the descriptor non-blocking; the descriptor
  /// stays the caller's and must stay open until the reader is gone.
  /// Destroying the reader (on the main thread, inside `onBytes` too) ends
  /// the reading: bytes it has read and not yet handed over are dropped, so
  /// destroy it once the stream is of no more use, and `pause()` it
  /// otherwise. Never called after `shutdown()`; `onBytes` must not throw.
  virtual std::unique_ptr<MainLoopReader> readStream(int descriptor,
                                                     std::function<void(std::string_view bytes)> onBytes) = 0;

  /// Makes `loop` the process's main loop. Call it once, before the main
  /// actor is first used (by the main actor, `MainRunLoop` or `current()`);
  /// stops the process otherwise.
  static void install(std::unique_ptr<MainLoop> loop);

  /// The installed loop, or the Asio one when none was installed; from the
  /// first call on, the choice is final. Never destroyed.
  static MainLoop& current();

 protected:
  /// Runs `job` as a job of the main actor. For implementations.
  static void runJob(Job& job);
};

/// A new loop over an Asio io_context run by the calling thread (the default
/// main loop).
std::unique_ptr<MainLoop> makeAsioMainLoop();

/// A new loop that runs jobs from a source attached to GLib's default main
/// context, so that they interleave with everything else on that context
/// (toolkit events, GLib timeouts and idle callbacks). Running the loop
/// iterates that context; a toolkit's own loop iterating it runs the jobs too.
std::unique_ptr<MainLoop> makeGLibMainLoop();

}  // namespace platform

#pragma once
// One sd-bus connection driven by a thread of its own: every use of the
// connection happens on that thread, in jobs posted from anywhere. The
// connection is opened lazily by the first job that asks for it and opened
// again after it was lost. Method calls are asynchronous; each reply handler
// is called exactly once, with the reply or with an error (also when the
// connection closes first).

#include <systemd/sd-bus.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace platform::bus {

/// A failed call: the D-Bus error name and message.
struct CallError {
  std::string name;
  std::string message;
};

class BusThread {
 public:
  /// Opens the connection (on the bus thread); null when it cannot.
  using Opener = std::function<sd_bus*()>;
  using Job = std::function<void(BusThread&)>;
  /// `reply` is null exactly when `error` is set.
  using ReplyHandler = std::function<void(sd_bus_message* reply, const CallError* error)>;

  BusThread(std::string threadName, Opener opener);
  /// Runs the jobs still queued, closes the connection (failing the calls
  /// in flight) and ends the thread.
  ~BusThread();
  BusThread(const BusThread&) = delete;
  BusThread& operator=(const BusThread&) = delete;

  /// Runs `job` on the bus thread. Callable from any thread.
  void post(Job job);

  // On the bus thread only.

  /// The open connection, opening it when needed (and running `onOpen`
  /// for a newly opened one); null when it cannot be opened.
  sd_bus* connection();
  /// Called on the bus thread with each newly opened connection.
  void setOnOpen(std::function<void(sd_bus*)> onOpen) { onOpen_ = std::move(onOpen); }
  /// Called on the bus thread when the connection was lost.
  void setOnLost(std::function<void()> onLost) { onLost_ = std::move(onLost); }
  /// Closes the open connection, if any, failing its calls in flight (and
  /// running `onLost`); the next `connection()` opens a new one.
  void closeConnection() { dropConnection(); }
  /// Sends `call` (taking it) and calls `handler` once with the outcome.
  void callAsync(sd_bus_message* call, std::chrono::microseconds timeout, ReplyHandler handler);

 private:
  void run();
  void runJobs();
  bool processConnection();
  void dropConnection();

  Opener opener_;
  std::function<void(sd_bus*)> onOpen_;
  std::function<void()> onLost_;
  sd_bus* bus_ = nullptr;
  int wakeFd_ = -1;
  std::mutex mutex_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::string threadName_;
  std::thread thread_;
};

/// The error of a failed sd-bus function, as a call error.
CallError systemCallError(int negativeErrno);

/// The bus a connection goes to when no address is given.
enum class DefaultBus { system, session };

/// Opens a connection (descriptors accepted) to the bus at `address`, a
/// D-Bus address, else to `fallback` as the environment names it. Answers
/// 0 with the connection in `opened`, or the negative errno with null.
int openBus(const std::optional<std::string>& address, DefaultBus fallback, sd_bus** opened);

}  // namespace platform::bus

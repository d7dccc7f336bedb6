#include "TovelTemplateApp/TerminationSignal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {
namespace terminationsignal {
namespace {

namespace Log = pelmora::Log;
namespace logger = pelmora::logger;

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");

std::atomic<int> received{0};
std::atomic<int> writeEnd{-1};

/// Ends the process as SIGTERM's default action does.
[[noreturn]] void dieOfTheSignal() {
  ::signal(SIGTERM, SIG_DFL);
  ::raise(SIGTERM);
  // SIGTERM may be blocked on this thread: make sure.
  ::_exit(128 + SIGTERM);
}

// Only async-signal-safe calls here.
void onSignal(int) {
  const int saved = errno;
  if (received.fetch_add(1) > 1) {
    // A third, while the end the second asked for is still on its way: the
    // default action, as soon as this handler returns and the signal is no
    // longer blocked.
    ::signal(SIGTERM, SIG_DFL);
    ::raise(SIGTERM);
  } else {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(writeEnd.load(), &byte, 1);
  }
  errno = saved;
}

/// Waits until `fd` can be read, for at most `timeout` (forever when
/// negative); false when the time ran out.
bool waitReadable(int fd, int timeout) {
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    const int result = ::poll(&ready, 1, timeout);
    if (result > 0) return true;
    if (result == 0) return false;
    if (errno != EINTR) return false;
  }
}

void watch(int readEnd, std::chrono::milliseconds timeLimit) {
  if (!waitReadable(readEnd, -1)) return;
  char byte = 0;
  [[maybe_unused]] const auto taken = ::read(readEnd, &byte, 1);
  platform::Task<void>(
      []() -> platform::Async<void> {
        logger::info(Log::Domains::app, "Received SIGTERM; terminating the application as its Quit does",
                     {.submit = false});
        platform::Application::shared()->terminate();
        co_return;
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()).withName("SIGTERM"));
  // Only a second signal writes to the pipe again: until then, waiting on
  // it is waiting for the time limit.
  if (waitReadable(readEnd, static_cast<int>(timeLimit.count()))) {
    logger::warning(Log::Domains::app, "Received a second SIGTERM; ending the application at once",
                    {.submit = false});
  } else {
    logger::warning(Log::Domains::app,
                    "The application did not end within " + std::to_string(timeLimit.count()) +
                        " ms of SIGTERM; ending it at once",
                    {.submit = false});
  }
  // Defaults whose file write waits (a window's saved frame) would be lost.
  platform::UserDefaults::writePendingChanges();
  logger::drainSinkQueue();
  std::fflush(nullptr);
  dieOfTheSignal();
}

}  // namespace
}  // namespace terminationsignal

void TerminationSignal::install(std::chrono::milliseconds timeLimit) {
  namespace ts = terminationsignal;
  if (ts::writeEnd.load() >= 0) return;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "Cannot watch for SIGTERM");
  }
  ts::writeEnd.store(ends[1]);
  std::thread([readEnd = ends[0], timeLimit] { ts::watch(readEnd, timeLimit); }).detach();
  struct sigaction action {};
  action.sa_handler = ts::onSignal;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace tovel

// A client of the update agent for the process tests, run as the main
// application's executable from a bundle "app.tovel.macos.main":
//
//   UpdaterProbe <bundle> <archive> <target>   asks for an update
//   UpdaterProbe <bundle>                      asks for a restart
//   UpdaterProbe                               asks for nothing: a copy the agent
//                                              relaunched, joining its work
//
// Prints the case of each announced step on a line of its own, then
// "ended: <reason>" when the agent ends the session, and exits 0; exits 2
// when the session cannot be made or the arguments are wrong, 3 when the
// session has not ended within two minutes. The agent is reached at its
// service name in $XDG_RUNTIME_DIR, as the main application reaches it, and
// taken only when its listener runs the agent's executable, which
// TOVEL_UPDATER_PROBE_AGENT names (a copy the agent relaunches finds it in
// the environment it inherits): another listener fails the session before
// anything is written to it.
//
// As an application (TOVEL_UPDATER_PROBE_RECORDS names a folder) it also
// writes each line to "<folder>/<its pid>" (a relaunched copy has its
// output on /dev/null), first "connected" once its session's opening is
// written, or "failed: <error>" when it cannot connect, and
// runs on after its session has ended until a signal ends it. SIGTERM
// writes "terminated" and ends it with status 0, unless
// TOVEL_UPDATER_PROBE_TERM is "ignore": then SIGTERM is ignored.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "Platform/Xpc/XPCSession.hpp"
#include "Platform/XpcCoding/XPCMessageCoding.hpp"
#include "UpdaterProtocol/UpdateMessages.hpp"

namespace updaterprobe {

/// The record file of an application copy, or -1.
int recordFile = -1;

void writeAll(int fd, const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, text, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    size -= static_cast<std::size_t>(written);
  }
}

/// One line to standard output and to the record.
void say(const std::string& text) {
  const std::string line = text + "\n";
  writeAll(STDOUT_FILENO, line.data(), line.size());
  if (recordFile >= 0) writeAll(recordFile, line.data(), line.size());
}

void terminated(int) {
  static const char line[] = "terminated\n";
  if (recordFile >= 0) writeAll(recordFile, line, sizeof line - 1);
  ::_exit(0);
}

/// Opens the record and sets up SIGTERM, before any thread starts.
void becomeApplication(const char* records) {
  const std::string path = std::string(records) + "/" + std::to_string(::getpid());
  recordFile = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const char* term = std::getenv("TOVEL_UPDATER_PROBE_TERM");
  struct sigaction action {};
  action.sa_handler = term != nullptr && std::strcmp(term, "ignore") == 0 ? SIG_IGN : terminated;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
}

[[noreturn]] void runOn() {
  for (;;) ::pause();
}

std::optional<platform::XPCDictionary> request(int argc, char** argv) {
  if (argc == 4) {
    return platform::XPCDictionaryEncoder().encode(pelmora::Updater::Request::Update::make(
        platform::URL::fileURLWithPath(argv[1]), platform::URL::fileURLWithPath(argv[2]),
        platform::URL::fileURLWithPath(argv[3]), false, std::nullopt));
  }
  if (argc == 2) {
    return platform::XPCDictionaryEncoder().encode(
        pelmora::Updater::Request::Restart::make(platform::URL::fileURLWithPath(argv[1]), std::nullopt));
  }
  return std::nullopt;
}

}  // namespace updaterprobe

int main(int argc, char** argv) {
  using namespace updaterprobe;
  if (argc != 1 && argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: %s [<bundle> [<archive> <target>]]\n", argv[0]);
    return 2;
  }
  const char* agent = std::getenv("TOVEL_UPDATER_PROBE_AGENT");
  if (agent == nullptr || *agent != '/') {
    std::fprintf(stderr, "TOVEL_UPDATER_PROBE_AGENT must name the agent's executable by its absolute path\n");
    return 2;
  }
  const char* records = std::getenv("TOVEL_UPDATER_PROBE_RECORDS");
  if (records != nullptr) becomeApplication(records);
  std::promise<std::string> ended;
  try {
    auto session = platform::XPCSession::forMachService(
        "app.tovel.macos.main.updater", {},
        {.inactive = true, .listenerExecutable = std::filesystem::path(agent)});
    session.setIncomingMessageHandler([](const platform::XPCReceivedMessage& message) {
      const platform::XPCDictionary* step = message.dictionary().contains("step")
                                                ? message.dictionary().at("step").dictionary()
                                                : nullptr;
      say(step != nullptr && !step->empty() ? step->begin()->first : "(no step)");
      return std::optional<platform::XPCDictionary>();
    });
    session.setCancellationHandler([&ended](const platform::XPCRichError& error) { ended.set_value(error.detail()); });
    session.activate();
    if (records != nullptr) {
      // The agent has the session's opening before whoever a test starts
      // after reading this line.
      platform::flushXPCWrites(std::chrono::seconds(10));
      say("connected");
    }
    if (auto message = request(argc, argv)) session.send(std::move(*message));
    auto reason = ended.get_future();
    if (reason.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
      std::fprintf(stderr, "the session did not end\n");
      std::fflush(stderr);
      std::_Exit(3);
    }
    say("ended: " + reason.get());
  } catch (const std::exception& error) {
    if (records == nullptr) {
      std::fprintf(stderr, "the session failed: %s\n", error.what());
      return 2;
    }
    say(std::string("failed: ") + error.what());
  }
  if (records != nullptr) runOn();
  return 0;
}

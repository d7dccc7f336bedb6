// Cross-app sessions between real processes, with the real Linux code
// identity on every check (no test identity provider anywhere):
//
//   - RequestRoundTrip: the main application's
//     `CrossAppControllerSessionManager::shared().sendRequest(...)` to an
//     app's session, each request on fresh connections as the controller
//     makes them: a broker connection and its resolveSession (the broker
//     checks the controller strictly), a connection to the session's endpoint
//     (the app admits the main application after a strict check), the
//     request, the app's backend answer and the reply. Requests per second
//     and the p50 and p99 of one request in microseconds.
//   - PeerCheckOfAssembledApp: the guest check of a running Hello.app (the
//     example app, assembled with scripts/assemble-example and started with
//     its real node backend in a private sandbox, as
//     examples/hello/tests/hello-run.sh does) from its pid's record, as a
//     cross-app endpoint checks a peer (`peerSigningInfo`), at standard and
//     at strict validity (strict walks every file of the bundle). Checks per
//     second, p50 and p99 in microseconds, and the number of items in the
//     bundle. The app is started once for both and ended when the benchmarks
//     are over (SIGTERM, its quit handshake; then SIGKILL of whatever of its
//     sandbox is left); should the benchmark end first, the app is killed
//     with it and its backend ends at the end of its input.
//
// Both sides of a round trip run from executables inside temporary app
// bundles, so that their identities are read from the bundles as for any
// app: at start the program copies itself into Main.app (the main
// application, "app.tovel.macos.main") and BenchApp.app
// ("app.tovel.macos.crossappbench") in a private temporary folder and
// executes the Main.app copy in its own place, which runs the benchmarks and
// removes the folder at its end. The app side is a child, that copy run as
// `CrossAppBench --serve-app-session`: it serves the real session broker
// (BrokerService and BrokerListener at the broker's service name) and its
// session endpoint (LinkBrokerSessionManager), whose backend is a thread
// that answers each request at once with the request itself. Both processes
// share a private XDG_RUNTIME_DIR, so the XPC sockets are theirs alone, and
// a private XDG_DATA_HOME, where the app side's program stands as the
// broker's installed copy, which clients take the broker's listener for.
// Main.app holds only its Info.plist and executable, so its strict checks
// cost what a small bundle costs; the Hello.app figures show how the strict
// check grows with a bundle's items.
//
// The program has a main of its own for the staging and the app side.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "BackendOutputPump.hpp"
#include "LinkBroker/BrokerListener.hpp"
#include "LinkBroker/BrokerService.hpp"
#include "LinkBroker/PeerIdentity.hpp"
#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/IO/FileDescriptor.hpp"
#include "Platform/Process/FileHandle.hpp"
#include "Platform/ProcessIdentity.hpp"
#include "Platform/Security/CodeIdentity.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/CrossApp/BrokerServiceName.hpp"
#include "TovelRuntimeCore/CrossApp/CrossAppPeerIdentity.hpp"
#include "TovelRuntimeCore/CrossApp/CrossAppSessions.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = boost::json::value;

constexpr std::string_view kMainIdentity = "app.tovel.macos.main";
constexpr std::string_view kAppIdentity = "app.tovel.macos.crossappbench";
constexpr std::string_view kServeFlag = "--serve-app-session";
// Set in the staged copy's environment: the staging folder it removes at its end.
constexpr const char* kStagedFolderVariable = "TOVEL_BENCH_CROSSAPP_FOLDER";

// ------------------------------------------------------------------ helpers

/// Per-operation latencies, reported as p50 and p99 (microseconds).
class Latencies {
 public:
  void add(Clock::duration elapsed) {
    samples_.push_back(std::chrono::duration<double, std::micro>(elapsed).count());
  }
  void report(benchmark::State& state) {
    if (samples_.empty()) return;
    std::sort(samples_.begin(), samples_.end());
    state.counters["p50_us"] = samples_[samples_.size() / 2];
    state.counters["p99_us"] = samples_[std::min(samples_.size() - 1, samples_.size() * 99 / 100)];
  }

 private:
  std::vector<double> samples_;
};

/// The text of a failure: a native-method error's description, else `what()`.
std::string failureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const tovel::NativeMethodError& error) {
    return error.localizedDescription();
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown failure";
  }
}

/// Runs `operation` (returning `Async<T>`) in a task on the main actor and
/// turns the main loop until it ends; its value, or its error rethrown.
template <class T, class F>
T onMainActor(F operation) {
  platform::Task<T> task(std::move(operation), platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  return platform::MainRunLoop::waitFor(task, std::chrono::seconds(60));
}

void writeFile(const fs::path& path, std::string_view text, fs::perms mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, mode);
}

void makeFolder(const fs::path& path) {
  fs::create_directory(path);
  fs::permissions(path, fs::perms(0755));
}

std::string infoPlist(std::string_view identifier, std::string_view executable) {
  std::ostringstream text;
  text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       << "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
       << "<plist version=\"1.0\">\n<dict>\n"
       << "  <key>CFBundleIdentifier</key>\n  <string>" << identifier << "</string>\n"
       << "  <key>CFBundleExecutable</key>\n  <string>" << executable << "</string>\n"
       << "  <key>CFBundlePackageType</key>\n  <string>APPL</string>\n"
       << "</dict>\n</plist>\n";
  return text.str();
}

/// `folder`/<name>.app holding a copy of this program as its executable.
fs::path makeAppBundle(const fs::path& folder, std::string_view name, std::string_view identifier,
                       const fs::path& program) {
  const fs::path bundle = folder / (std::string(name) + ".app");
  const std::string executable = program.filename().string();
  makeFolder(bundle);
  makeFolder(bundle / "Contents");
  makeFolder(bundle / "Contents" / "MacOS");
  writeFile(bundle / "Contents" / "Info.plist", infoPlist(identifier, executable), fs::perms(0644));
  const fs::path copy = bundle / "Contents" / "MacOS" / executable;
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms(0755));
  return copy;
}

/// Reads one line from `descriptor` within `limit`; none at its end or the limit.
std::optional<std::string> readLine(int descriptor, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{descriptor, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    char byte = 0;
    const ssize_t count = ::read(descriptor, &byte, 1);
    if (count <= 0) return std::nullopt;
    if (byte == '\n') return line;
    line.push_back(byte);
  }
}

bool writeAll(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t count = ::write(descriptor, text.data(), text.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

/// Waits for `pid` to end within `limit`; whether it did (and was reaped).
bool reapWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
    if (reaped == pid || (reaped < 0 && errno == ECHILD)) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

/// How a child is started: its program, arguments and environment, where
/// its standard input and output go, and whether it leads a new session.
struct ChildSetup {
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  int input = -1;   // -1: /dev/null
  int output = -1;  // -1: inherited
  int errors = -1;  // -1: inherited
  bool newSession = false;
};

/// Forks and executes `setup`; the child is killed when this process ends.
pid_t startChild(ChildSetup setup) {
  std::vector<char*> argv;
  for (auto& argument : setup.arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : setup.environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const int nullDevice = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::signal(SIGPIPE, SIG_DFL);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    if (setup.newSession) ::setsid();
    ::dup2(setup.input >= 0 ? setup.input : nullDevice, STDIN_FILENO);
    if (setup.output >= 0) ::dup2(setup.output, STDOUT_FILENO);
    if (setup.errors >= 0) ::dup2(setup.errors, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (nullDevice >= 0) ::close(nullDevice);
  return pid;
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) result.emplace_back(*entry);
  return result;
}

// --------------------------------------------------------- the app's side

/// The app's backend: answers each "tovel:crossApp:handleRequest" it reads
/// from `requests` at once with the request itself, on `answers`, until
/// `requests` ends.
void answerBackendRequests(platform::io::FileDescriptor requests, platform::io::FileDescriptor answers) {
  std::string pending;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t count = ::read(requests.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(count));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      boost::system::error_code error;
      const Json message = boost::json::parse(line, error);
      if (error || !message.is_object()) continue;
      const auto& request = message.as_object();
      const auto* id = request.if_contains("id");
      const auto* params = request.if_contains("params");
      if (id == nullptr || params == nullptr || !params->is_object()) continue;
      const auto* requestJSON = params->as_object().if_contains("requestJSON");
      const boost::json::object result{{"json", requestJSON != nullptr ? *requestJSON : Json("{}")}};
      const boost::json::object answer{{"jsonrpc", "2.0"}, {"id", *id}, {"result", result}};
      if (!writeAll(answers.get(), boost::json::serialize(answer) + "\n")) return;
    }
  }
}

/// The app process (`--serve-app-session`): serves the broker, tells the
/// parent "ready", reads a bootstrap token from its standard input,
/// registers its session with it, tells "registered" (or "error: ..."),
/// then serves until its standard input ends.
int serveAppSession() {
  pelmora::ReverseDNS::unsafeMainApp = pelmora::ReverseDNS::parse(kMainIdentity);
  pelmora::BuildFlavor::unsafeCurrent = pelmora::BuildFlavor::production;
  auto say = [](const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  };

  // The real broker, logging nothing (the journal is the user's).
  auto service = std::make_shared<tovel::linkbroker::BrokerService>(
      std::make_shared<tovel::linkbroker::CodeIdentityPeerReader>(tovel::linkbroker::BrokerLogSink{}, "Production"));
  std::optional<tovel::linkbroker::BrokerListener> broker;
  try {
    broker.emplace(service, tovel::brokerServiceName());
  } catch (const std::exception& error) {
    say(std::string("error: the broker cannot listen: ") + error.what());
    return 1;
  }

  // The backend: two pipes and the answering thread; its answers reach the
  // backend client through the runtime's reader of a backend's output.
  int toBackend[2];
  int fromBackend[2];
  if (::pipe2(toBackend, O_CLOEXEC) != 0 || ::pipe2(fromBackend, O_CLOEXEC) != 0) {
    say("error: no pipes");
    return 1;
  }
  auto backendInput = platform::FileHandle::make(platform::io::FileDescriptor(toBackend[1]));
  std::thread backend(answerBackendRequests, platform::io::FileDescriptor(toBackend[0]),
                      platform::io::FileDescriptor(fromBackend[1]));
  const auto client = tovel::TovelIPC::nodeStdio();
  onMainActor<void>([client, backendInput]() -> platform::Async<void> { co_await client->connect(backendInput); });
  auto pump = bench::pumpBackendOutput(client, platform::io::FileDescriptor(fromBackend[0]), backendInput);
  say("ready");

  // From here on a failure ends the process at once, its threads with it.
  const auto token = readLine(STDIN_FILENO, std::chrono::seconds(60));
  if (!token) {
    say("error: no bootstrap token");
    std::_Exit(1);
  }
  try {
    boost::json::object metadata{{"sessionToken", *token}, {"appId", "bench"}};
    onMainActor<void>([metadata]() -> platform::Async<void> {
      co_await tovel::LinkBrokerSessionManager::shared().startSession(metadata);
    });
  } catch (...) {
    say("error: " + failureText(std::current_exception()));
    std::_Exit(1);
  }
  say("registered");

  std::thread watch([] {
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    platform::MainRunLoop::stop();
  });
  platform::MainRunLoop::run();
  watch.join();

  onMainActor<void>([]() -> platform::Async<void> { co_await tovel::LinkBrokerSessionManager::shared().stopSession(); });
  onMainActor<void>([]() -> platform::Async<void> { co_await tovel::TovelIPC::disconnect(); });
  backendInput->close();
  backend.join();
  platform::MainRunLoop::waitFor(pump, std::chrono::seconds(10));
  broker->cancel();
  return 0;
}

// ------------------------------------------------------- the main side

/// The app process, started from BenchApp.app with its session registered
/// under a bootstrap this process (the main application) made.
class AppSide {
 public:
  AppSide() {
    const char* folder = std::getenv(kStagedFolderVariable);
    if (folder == nullptr) throw std::runtime_error("not running from the staged bundles");
    const fs::path program = fs::path(folder) / "BenchApp.app" / "Contents" / "MacOS" /
                             fs::read_symlink("/proc/self/exe").filename();
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    if (::pipe2(output, O_CLOEXEC) != 0) {
      ::close(input[0]);
      ::close(input[1]);
      throw std::runtime_error("no pipe");
    }
    ChildSetup setup;
    setup.arguments = {program.string(), std::string(kServeFlag)};
    setup.environment = currentEnvironment();
    setup.input = input[0];
    setup.output = output[1];
    pid_ = startChild(std::move(setup));
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    output_ = output[0];
    if (pid_ < 0) throw std::runtime_error("cannot start the app process");
    try {
      registerSession();
    } catch (...) {
      end();
      throw;
    }
  }
  ~AppSide() { end(); }
  AppSide(const AppSide&) = delete;
  AppSide& operator=(const AppSide&) = delete;

  const std::string& token() const { return token_; }

 private:
  void registerSession() {
    expect("ready");
    boost::json::object selector{{"appId", "bench"}};
    const Json bootstrap = onMainActor<Json>([selector]() -> platform::Async<Json> {
      co_return co_await tovel::CrossAppControllerSessionManager::shared().createBootstrap(selector);
    });
    token_ = std::string(bootstrap.at("sessionToken").as_string());
    if (!writeAll(input_, token_ + "\n")) throw std::runtime_error("the app process is gone");
    expect("registered");
  }
  void end() {
    // It ends when its input does; a stuck one is killed after a while.
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
    input_ = output_ = -1;
    if (pid_ > 0 && !reapWithin(pid_, std::chrono::seconds(10))) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  void expect(const std::string& wanted) {
    const auto line = readLine(output_, std::chrono::seconds(60));
    if (!line) throw std::runtime_error("the app process said nothing (waiting for \"" + wanted + "\")");
    if (*line != wanted) throw std::runtime_error("the app process: " + *line);
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string token_;
};

/// One request to the app's session as the controller sends it; its reply.
Json sendRequest(const boost::json::object& selector, const boost::json::object& request) {
  const std::optional<std::string> expected = std::string(kAppIdentity);
  return onMainActor<Json>([selector, request, expected]() -> platform::Async<Json> {
    co_return co_await tovel::CrossAppControllerSessionManager::shared().sendRequest(selector, request, expected);
  });
}

void BM_RequestRoundTrip(benchmark::State& state) {
  std::optional<AppSide> app;
  try {
    app.emplace();
  } catch (...) {
    state.SkipWithError(failureText(std::current_exception()).c_str());
    return;
  }
  const boost::json::object selector{{"sessionToken", app->token()}};
  const boost::json::object request{{"method", "bench.echo"}, {"params", {{"n", 1}}}};
  try {
    // The first one also checks that the app's backend answered it.
    if (sendRequest(selector, request) != Json(request)) {
      state.SkipWithError("the reply is not the request's echo");
      return;
    }
  } catch (...) {
    state.SkipWithError(failureText(std::current_exception()).c_str());
    return;
  }
  Latencies latencies;
  for (auto _ : state) {
    const auto start = Clock::now();
    try {
      benchmark::DoNotOptimize(sendRequest(selector, request));
    } catch (...) {
      state.SkipWithError(failureText(std::current_exception()).c_str());
      break;
    }
    latencies.add(Clock::now() - start);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
  latencies.report(state);
}
BENCHMARK(BM_RequestRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(3000);

// ------------------------------------------------- the assembled Hello.app

/// Standard output of `command`, which must succeed.
std::string commandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  char buffer[4096];
  std::size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, read);
  if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
  return output;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty()) result.push_back(line);
  }
  return result;
}

std::string fileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

/// The last lines of a log, for a failure's message.
std::string logTail(const fs::path& path) {
  const std::string text = fileText(path);
  return text.size() <= 2000 ? text : "..." + text.substr(text.size() - 2000);
}

/// The processes whose environment sets HOME to exactly `home` (the app and
/// its backend, which inherits it).
std::vector<pid_t> processesWithHome(const fs::path& home) {
  const std::string wanted = "HOME=" + home.string();
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string environment = fileText(entry.path() / "environ");
    std::size_t start = 0;
    while (start < environment.size()) {
      const auto end = environment.find('\0', start);
      const std::string_view variable(environment.data() + start,
                                      (end == std::string::npos ? environment.size() : end) - start);
      if (variable == wanted) {
        found.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return found;
}

/// Hello.app assembled in a private sandbox with its Node unpacked, running
/// (headless, with its real node backend) until this object ends.
class RunningHello {
 public:
  RunningHello() {
    try {
      start();
    } catch (...) {
      end();
      throw;
    }
  }
  ~RunningHello() { end(); }
  RunningHello(const RunningHello&) = delete;
  RunningHello& operator=(const RunningHello&) = delete;

  pid_t pid() const { return pid_; }
  const fs::path& app() const { return app_; }

 private:
  void start() {
    std::string pattern = (fs::temp_directory_path() / "tovel-crossapp-hello.XXXXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a sandbox");
    folder_ = pattern;
    home_ = folder_ / "home";
    const std::string source = TOVEL_BENCH_SOURCE_DIR;
    const std::string build = TOVEL_BENCH_BUILD_DIR;
    const auto assembled = lines(
        commandOutput("'" + source + "/scripts/assemble-example' '" + build + "' '" + (folder_ / "apps").string() + "'"));
    if (assembled.empty()) throw std::runtime_error("assemble-example made no app");
    app_ = assembled.back();
    std::vector<std::string> environment = lines(commandOutput(
        "'" + source + "/scripts/first-run-node' '" + (app_ / "Contents/Resources/TovelRuntime.bundle").string() +
        "' '" + home_.string() + "'"));
    environment.push_back("PATH=/usr/bin:/bin");
    environment.push_back("LANG=C.UTF-8");
    environment.push_back("TOVEL_AUTOTEST_PARITY_SCENARIO=1");

    log_ = folder_ / "hello.log";
    const int output = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0) throw std::runtime_error("cannot open the app's log");
    ChildSetup setup;
    setup.arguments = {(app_ / "Contents" / "MacOS" / "Hello").string()};
    setup.environment = std::move(environment);
    setup.output = output;
    setup.errors = output;
    setup.newSession = true;
    pid_ = startChild(std::move(setup));
    ::close(output);
    if (pid_ < 0) throw std::runtime_error("cannot start Hello");

    // Running in earnest: its backend has shown the main window.
    const auto deadline = Clock::now() + std::chrono::seconds(90);
    while (fileText(log_).find("[hello] window main: show") == std::string::npos) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("Hello ended before showing its window:\n" + logTail(log_));
      }
      if (Clock::now() > deadline) throw std::runtime_error("Hello showed no window:\n" + logTail(log_));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  void end() {
    if (pid_ > 0) {
      // Its quit handshake stops the backend; what is left is killed.
      ::kill(pid_, SIGTERM);
      if (!reapWithin(pid_, std::chrono::seconds(30))) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (!home_.empty()) {
      const auto deadline = Clock::now() + std::chrono::seconds(10);
      auto left = processesWithHome(home_);
      while (!left.empty() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        left = processesWithHome(home_);
      }
      for (const pid_t pid : left) ::kill(pid, SIGKILL);
    }
    pid_ = -1;
    std::error_code error;
    if (!folder_.empty()) fs::remove_all(folder_, error);
    folder_.clear();
  }

  fs::path folder_;
  fs::path home_;
  fs::path app_;
  fs::path log_;
  pid_t pid_ = -1;
};

/// The running app, shared by both validity levels; ended by main.
std::unique_ptr<RunningHello> runningHello;
std::optional<std::string> runningHelloFailure;

RunningHello* hello() {
  if (!runningHello && !runningHelloFailure) {
    try {
      runningHello = std::make_unique<RunningHello>();
    } catch (...) {
      runningHelloFailure = failureText(std::current_exception());
    }
  }
  return runningHello.get();
}

void BM_PeerCheckOfAssembledApp(benchmark::State& state) {
  RunningHello* app = hello();
  if (app == nullptr) return state.SkipWithError(runningHelloFailure->c_str());
  const auto validation =
      state.range(0) == 0 ? tovel::CrossAppSignatureValidation::standard : tovel::CrossAppSignatureValidation::strict;
  // The record a connection from the app would carry.
  const platform::ProcessIdentity record = platform::identifyProcess(app->pid(), ::getuid(), ::getgid());
  const platform::GuestAttributes attributes{.audit = record};
  const std::string description = "audit token";
  try {
    const auto information = tovel::peerSigningInfo(attributes, description, validation);
    if (information.identifier != std::string("app.tovel.macos.hello")) {
      return state.SkipWithError("the app was not named app.tovel.macos.hello");
    }
  } catch (...) {
    return state.SkipWithError(failureText(std::current_exception()).c_str());
  }
  Latencies latencies;
  for (auto _ : state) {
    const auto start = Clock::now();
    try {
      benchmark::DoNotOptimize(tovel::peerSigningInfo(attributes, description, validation));
    } catch (...) {
      state.SkipWithError(failureText(std::current_exception()).c_str());
      break;
    }
    latencies.add(Clock::now() - start);
  }
  state.SetItemsProcessed(state.iterations());
  latencies.report(state);
  std::error_code error;
  double items = 0;
  for (fs::recursive_directory_iterator entry(app->app(), error), end; !error && entry != end; entry.increment(error)) {
    items += 1;
  }
  state.counters["bundle_items"] = items;
}
BENCHMARK(BM_PeerCheckOfAssembledApp)->ArgName("strict")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ----------------------------------------------------------------- staging

/// Copies this program into Main.app and BenchApp.app in a new private
/// folder (with the XDG_RUNTIME_DIR and XDG_DATA_HOME of both sides) and executes the Main.app
/// copy in this process's place. Returns only when that failed.
void executeFromStagedBundles(char** argv) {
  std::string pattern = (fs::temp_directory_path() / "tovel-crossapp-bench.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return;
  const fs::path folder = pattern;
  try {
    const fs::path program = fs::read_symlink("/proc/self/exe");
    const fs::path main = makeAppBundle(folder, "Main", kMainIdentity, program);
    const fs::path app = makeAppBundle(folder, "BenchApp", kAppIdentity, program);
    const fs::path runtime = folder / "run";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms(0700));
    // The app side serves the broker: its program stands where the main
    // application installs the broker ("<data>/<main identity>/link-broker/
    // LinkBroker"), the file every client takes the broker's listener for.
    const fs::path data = folder / "data";
    const fs::path installedBroker = data / kMainIdentity / "link-broker" / "LinkBroker";
    fs::create_directories(installedBroker.parent_path());
    fs::create_symlink(app, installedBroker);
    std::vector<std::string> environment = currentEnvironment();
    std::erase_if(environment, [](const std::string& entry) {
      return entry.starts_with("XDG_RUNTIME_DIR=") || entry.starts_with("XDG_DATA_HOME=");
    });
    environment.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    environment.push_back("XDG_DATA_HOME=" + data.string());
    environment.push_back(std::string(kStagedFolderVariable) + "=" + folder.string());
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    ::execve(main.c_str(), argv, envp.data());
    std::fprintf(stderr, "CrossAppBench: cannot run %s: %s\n", main.c_str(), std::strerror(errno));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "CrossAppBench: cannot stage the app bundles: %s\n", error.what());
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  // A child that ended is seen at its pipe's write, not by this signal.
  ::signal(SIGPIPE, SIG_IGN);
  if (argc == 2 && std::string_view(argv[1]) == kServeFlag) return serveAppSession();
  if (std::getenv(kStagedFolderVariable) == nullptr) executeFromStagedBundles(argv);

  // The main application's identity, as the runtime's entry sets it.
  pelmora::ReverseDNS::unsafeMainApp = pelmora::ReverseDNS::parse(kMainIdentity);
  pelmora::BuildFlavor::unsafeCurrent = pelmora::BuildFlavor::production;

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  runningHello.reset();
  if (const char* folder = std::getenv(kStagedFolderVariable)) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  return 0;
}

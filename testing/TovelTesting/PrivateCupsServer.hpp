#pragma once
// A private CUPS server for print tests: an unprivileged cupsd whose server
// root, state, cache, spool and logs lie in a temporary folder, listening on
// its own Unix socket only (no network port, no browsing), with raw queues
// whose documents land in files of that folder. Clients of the process are
// pointed at it alone (CUPS_SERVER, CUPS_SERVERROOT and HOME of their own),
// so no printer of the machine shows, and the machine's cupsd is never
// touched.
//
//   platform::testing::PrivateCupsServer cups({{"Office", "Office laser"}, {"Lab", "Lab inkjet"}});
//   ... print on "Office" ...
//   std::string document = cups.waitForDocument("Office");
//
// A raw queue sends a document to its device as it came, through no filter;
// a "file:" device is written only by filters, so each queue's device is a
// small backend of the server's own program folder that copies the
// document to "<folder>/out/<queue>.out" (the last document wins), and the
// job's copies and options, as the server hands them to it, to
// "<folder>/out/<queue>.out.job".
//
// Run as root, the server drops to the unprivileged user "nobody" first
// (the folder is handed to it).
//
// Debian's AppArmor profile for /usr/sbin/cupsd lets the server read and
// write the files it owns under /tmp (its "user-tmp" abstraction), where
// the folder lies, but runs backends only from the system's folders. Where
// the kernel enforces that profile (a desktop with AppArmor on; containers
// such as CI's have none) the queues' backend cannot run, and the
// constructor throws saying so.
//
// Without /usr/sbin/cupsd (Debian's cups-daemon) the constructor throws too:
// tests that need the server fail, never skip.

#include <cups/cups.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TovelTesting/FileTesting.hpp"

namespace platform::testing {

class PrivateCupsServer {
 public:
  /// A queue of the server.
  struct Queue {
    std::string name;
    /// "printer-info". The server names the make and model of every raw
    /// queue itself ("Local Raw Printer").
    std::string info;
  };

  static constexpr const char* cupsdPath = "/usr/sbin/cupsd";

  /// Starts the server with `queues` (the first is the default) and points
  /// this process's CUPS clients at it until the server goes.
  explicit PrivateCupsServer(std::vector<Queue> queues) : queues_(std::move(queues)) {
    if (::access(cupsdPath, X_OK) != 0) {
      throw std::runtime_error(std::string("the print tests need ") + cupsdPath + " (Debian package cups-daemon)");
    }
    if (profileEnforced()) {
      throw std::runtime_error(
          "AppArmor enforces its cupsd profile here, which lets cupsd run no backend from a test's folder; "
          "put the profile in complain mode (aa-complain /usr/sbin/cupsd) to run the print tests");
    }
    writeConfiguration();
    start();
    environment_.set("CUPS_SERVER", socketPath().string());
    environment_.set("CUPS_SERVERROOT", (folder_.path() / "client").string());
    environment_.set("HOME", (folder_.path() / "home").string());
    // The client library keeps the server it first read on each thread:
    // this one reads it again.
    cupsSetServer(nullptr);
  }
  PrivateCupsServer(const PrivateCupsServer&) = delete;
  PrivateCupsServer& operator=(const PrivateCupsServer&) = delete;
  ~PrivateCupsServer() { stop(); }

  /// The socket the server listens on.
  std::filesystem::path socketPath() const { return folder_.path() / "cups.sock"; }
  /// The file the queue `name` writes its last document to.
  std::filesystem::path outputPath(const std::string& name) const { return folder_.path() / "out" / (name + ".out"); }

  /// The last document queue `name` printed (its backend moves it into
  /// place whole); throws when none comes within `limit`.
  std::string waitForDocument(const std::string& name, std::chrono::seconds limit = std::chrono::seconds(30)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(outputPath(name))) return read(outputPath(name));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("queue " + name + " printed nothing; server log:\n" + read(folder_.path() / "log/error_log"));
  }

  /// What the server told the queue's backend of the last job: its copies
  /// and its options ("name=value" words), read once its document came.
  struct PrintedJob {
    int copies = 0;
    std::string options;
  };
  PrintedJob lastJob(const std::string& name) const {
    std::ifstream file(outputPath(name).string() + ".job");
    PrintedJob job;
    std::string copies;
    std::getline(file, copies);
    std::getline(file, job.options);
    job.copies = copies.empty() ? 0 : std::stoi(copies);
    return job;
  }

  /// Whether queue `name` has printed anything.
  bool printed(const std::string& name) const { return std::filesystem::exists(outputPath(name)); }

  /// Ends the server (as when it crashes): clients find nothing listening.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    std::error_code ignored;
    std::filesystem::remove(socketPath(), ignored);
  }

 private:
  /// Whether the kernel enforces an AppArmor profile for cupsd.
  static bool profileEnforced() {
    std::ifstream profiles("/sys/kernel/security/apparmor/profiles");
    std::string line;
    while (std::getline(profiles, line)) {
      if (line.rfind(cupsdPath, 0) == 0 && line.find("(enforce)") != std::string::npos) return true;
    }
    return false;
  }

  static std::string read(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  void write(const std::filesystem::path& path, const std::string& text, std::filesystem::perms perms =
                                                                            std::filesystem::perms::owner_read |
                                                                            std::filesystem::perms::owner_write) {
    std::ofstream(path, std::ios::binary) << text;
    std::filesystem::permissions(path, perms);
  }

  void writeConfiguration() {
    const auto& root = folder_.path();
    for (const char* sub : {"root", "state", "cache", "spool", "spool/tmp", "log", "out", "bin/backend", "bin/daemon",
                            "client", "home"}) {
      std::filesystem::create_directories(root / sub);
    }
    std::filesystem::permissions(root, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_exec);
    std::filesystem::create_symlink("/usr/lib/cups/daemon/cups-exec", root / "bin/daemon/cups-exec");
    write(root / "bin/backend/tovelfile",
          "#!/bin/sh\n"
          "# Copies the job's document to the file its device URI names.\n"
          "if [ $# -eq 0 ]; then echo 'file tovelfile \"Unknown\" \"Document copy\"'; exit 0; fi\n"
          "target=\"${DEVICE_URI#tovelfile:}\"\n"
          "printf '%s\\n%s\\n' \"$4\" \"$5\" > \"$target.job\" || exit 1\n"
          "if [ -n \"$6\" ]; then cat -- \"$6\" > \"$target.part\" || exit 1; else cat > \"$target.part\" || exit 1; fi\n"
          "mv -- \"$target.part\" \"$target\"\n",
          std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
              std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    const std::string r = root.string();
    write(root / "root/cups-files.conf", "ServerRoot " + r + "/root\nStateDir " + r + "/state\nCacheDir " + r +
                                             "/cache\nRequestRoot " + r + "/spool\nTempDir " + r +
                                             "/spool/tmp\nServerBin " + r + "/bin\nAccessLog " + r +
                                             "/log/access_log\nErrorLog " + r + "/log/error_log\nPageLog " + r +
                                             "/log/page_log\nFileDevice Yes\n");
    write(root / "root/cupsd.conf",
          "Listen " + r + "/cups.sock\nLogLevel debug\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
          "<Policy default>\n<Limit All>\nOrder allow,deny\nAllow all\n</Limit>\n</Policy>\n");
    std::string printers;
    for (std::size_t index = 0; index < queues_.size(); ++index) {
      const auto& queue = queues_[index];
      const std::string tag = index == 0 ? "DefaultPrinter" : "Printer";
      printers += "<" + tag + " " + queue.name + ">\nInfo " + queue.info + "\nDeviceURI tovelfile:" + outputPath(queue.name).string() +
                  "\nState Idle\nAccepting Yes\nShared No\n</" + tag + ">\n";
    }
    write(root / "root/printers.conf", printers);
    write(root / "client/client.conf", "ServerName " + socketPath().string() + "\n");
    if (::geteuid() == 0) handTo(nobody());
  }

  struct Account {
    uid_t uid;
    gid_t gid;
  };
  static Account nobody() {
    const passwd* entry = ::getpwnam("nobody");
    if (entry == nullptr) throw std::runtime_error("the print tests run as root and need the user nobody");
    return {entry->pw_uid, entry->pw_gid};
  }

  /// Gives the server's folder to `account` (the client folders stay ours).
  void handTo(Account account) {
    auto give = [&](const std::filesystem::path& path) {
      if (::lchown(path.c_str(), account.uid, account.gid) != 0) throw std::runtime_error("lchown " + path.string());
    };
    give(folder_.path());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path())) {
      const auto relative = std::filesystem::relative(entry.path(), folder_.path()).string();
      if (relative.rfind("client", 0) == 0 || relative.rfind("home", 0) == 0) continue;
      give(entry.path());
    }
  }

  void start() {
    const std::string root = (folder_.path() / "root").string();
    const std::string conf = root + "/cupsd.conf";
    const std::string files = root + "/cups-files.conf";
    const bool dropping = ::geteuid() == 0;
    const Account account = dropping ? nobody() : Account{::geteuid(), ::getegid()};
    const std::string log = (folder_.path() / "log/stderr").string();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // Only async-signal-safe calls from here on.
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out >= 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
      }
      if (dropping) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0) ::_exit(126);
      }
      const char* argv[] = {cupsdPath, "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr};
      const char* envp[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", nullptr};
      ::execve(cupsdPath, const_cast<char* const*>(argv), const_cast<char* const*>(envp));
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!accepting()) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("cupsd ended at start: " + read(log) + read(folder_.path() / "log/error_log"));
      }
      if (std::chrono::steady_clock::now() > deadline) {
        stop();
        throw std::runtime_error("cupsd did not listen within 30 s: " + read(folder_.path() / "log/error_log"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  bool accepting() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath().string();
    if (path.size() >= sizeof(address.sun_path)) {
      ::close(fd);
      throw std::runtime_error("socket path too long: " + path);
    }
    path.copy(address.sun_path, path.size());
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
  }

  std::vector<Queue> queues_;
  TemporaryDirectory folder_;
  ScopedEnvironment environment_;
  pid_t pid_ = -1;
};

}  // namespace platform::testing

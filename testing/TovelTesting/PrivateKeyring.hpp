#pragma once
// A keyring of the test's own: a private session bus (a dbus-daemon whose
// configuration names no service folders, so nothing is started on demand
// and no password prompt can appear) and a gnome-keyring-daemon serving the
// Secret Service on it, its login keyring unlocked with a password given on
// its standard input. Its home and XDG folders lie in a temporary folder,
// never the user's. While the keyring lives, this process's session bus and
// runtime folder point at it and the keychain never prompts; both daemons
// end by their pids when it goes, and the keychain's cached connection is
// dropped, so one test program may start several keyrings one after the
// other.
//
//   PrivateKeyring keyring;
//   ... GenericPasswordItems / tovel::Keychain calls ...
//   keyring.lockDefaultCollection();   // no prompt
//
// `KeychainPeers` runs other processes that get or create an item at the
// same moment, as other apps would.
//
// `itemsOf` and `createItemBehindOurBack` speak the Secret Service's D-Bus
// interface directly (a plain session), to see what the keychain stored and
// to make items it did not.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/Keychain/GenericPasswordItems.hpp"
#include "TovelTesting/DBusDaemonTesting.hpp"
#include "TovelTesting/FileTesting.hpp"

extern char** environ;

namespace platform::testing {

class PrivateKeyring {
 public:
  /// The login keyring's password.
  static constexpr const char* password = "private-keyring-password";

  PrivateKeyring() {
    for (const char* name : {"home", "data", "config", "cache", "state", "runtime"}) {
      std::filesystem::create_directories(folder_ / name);
    }
    ::chmod((folder_ / "runtime").c_str(), 0700);
    const auto config = folder_ / "session.conf";
    writeOpenBusConfig(config, "session", folder_ / "runtime" / "bus");
    auto daemon = startDBusDaemon(config);
    busPid_ = daemon.pid;
    address_ = std::move(daemon.address);
    try {
      startKeyringDaemon();
      waitForDefaultCollection();
    } catch (...) {
      stop();
      throw;
    }
    environment_.set("DBUS_SESSION_BUS_ADDRESS", address_);
    environment_.set("XDG_RUNTIME_DIR", (folder_ / "runtime").string());
    interactionAllowed_ = GenericPasswordItems::userInteractionAllowed();
    GenericPasswordItems::setUserInteractionAllowed(false);
    GenericPasswordItems::disconnect();
  }
  ~PrivateKeyring() {
    GenericPasswordItems::disconnect();
    GenericPasswordItems::setUserInteractionAllowed(interactionAllowed_);
    stop();
  }
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  const std::string& address() const { return address_; }
  /// An address where no bus listens.
  std::string deadAddress() const { return "unix:path=" + (folder_ / "no_bus_here").string(); }

  /// Ends the keyring daemon (the bus stays): the service vanishes.
  void stopKeyringDaemon() {
    if (keyringPid_ > 0) {
      ::kill(keyringPid_, SIGTERM);
      ::waitpid(keyringPid_, nullptr, 0);
      keyringPid_ = -1;
    }
  }

  /// Ends the keyring daemon and the bus itself: the session bus goes
  /// away under every connection to it, as when the desktop session ends.
  void stopBus() {
    stopKeyringDaemon();
    stopDBusDaemon(busPid_);
    busPid_ = -1;
  }

  /// One item as the service holds it.
  struct StoredItem {
    std::string path;
    std::map<std::string, std::string> attributes;
    std::uint64_t created = 0;
    std::string secret;
    std::string contentType;
  };

  /// The items of the default collection with these attributes (the
  /// secrets need it unlocked).
  std::vector<StoredItem> itemsOf(const std::map<std::string, std::string>& attributes) const {
    RawBus bus(address_);
    const std::string collection = bus.defaultCollection();
    sd_bus_message* call = nullptr;
    check(sd_bus_message_new_method_call(bus.bus, &call, secretsName, collection.c_str(), collectionInterface,
                                         "SearchItems"));
    appendAttributes(call, attributes);
    sd_bus_message* reply = nullptr;
    const int called = sd_bus_call(bus.bus, call, 0, nullptr, &reply);
    sd_bus_message_unref(call);
    check(called);
    std::vector<std::string> paths;
    check(sd_bus_message_enter_container(reply, 'a', "o"));
    const char* path = nullptr;
    while (sd_bus_message_read(reply, "o", &path) > 0) paths.emplace_back(path);
    sd_bus_message_unref(reply);
    std::vector<StoredItem> items;
    for (const auto& itemPath : paths) items.push_back(bus.item(itemPath));
    return items;
  }

  /// Adds an item to the default collection as another program would: no
  /// lock, no check for an item that exists. Returns its object path.
  std::string createItemBehindOurBack(const std::map<std::string, std::string>& attributes, const std::string& secret) {
    RawBus bus(address_);
    const std::string collection = bus.defaultCollection();
    const std::string session = bus.openPlainSession();
    sd_bus_message* call = nullptr;
    check(sd_bus_message_new_method_call(bus.bus, &call, secretsName, collection.c_str(), collectionInterface,
                                         "CreateItem"));
    check(sd_bus_message_open_container(call, 'a', "{sv}"));
    check(sd_bus_message_append(call, "{sv}", "org.freedesktop.Secret.Item.Label", "s", "made behind our back"));
    check(sd_bus_message_open_container(call, 'e', "sv"));
    check(sd_bus_message_append(call, "s", "org.freedesktop.Secret.Item.Attributes"));
    check(sd_bus_message_open_container(call, 'v', "a{ss}"));
    appendAttributes(call, attributes);
    check(sd_bus_message_close_container(call));
    check(sd_bus_message_close_container(call));
    check(sd_bus_message_close_container(call));
    check(sd_bus_message_open_container(call, 'r', "oayays"));
    check(sd_bus_message_append(call, "o", session.c_str()));
    check(sd_bus_message_append_array(call, 'y', nullptr, 0));
    check(sd_bus_message_append_array(call, 'y', secret.data(), secret.size()));
    check(sd_bus_message_append(call, "s", "application/octet-stream"));
    check(sd_bus_message_close_container(call));
    check(sd_bus_message_append(call, "b", 0));
    sd_bus_message* reply = nullptr;
    const int called = sd_bus_call(bus.bus, call, 0, nullptr, &reply);
    sd_bus_message_unref(call);
    check(called);
    const char* item = nullptr;
    const char* prompt = nullptr;
    check(sd_bus_message_read(reply, "oo", &item, &prompt));
    std::string path(item);
    sd_bus_message_unref(reply);
    return path;
  }

  /// Locks the default collection without any prompt; it stays locked, as
  /// the keychain never prompts while the keyring lives.
  void lockDefaultCollection() {
    if (GenericPasswordItems::lockDefaultKeychain() != errSecSuccess) {
      throw std::runtime_error("the default collection cannot be locked");
    }
  }

 private:
  static constexpr const char* secretsName = "org.freedesktop.secrets";
  static constexpr const char* servicePath = "/org/freedesktop/secrets";
  static constexpr const char* serviceInterface = "org.freedesktop.Secret.Service";
  static constexpr const char* collectionInterface = "org.freedesktop.Secret.Collection";
  static constexpr const char* itemInterface = "org.freedesktop.Secret.Item";

  static void check(int result) {
    if (result < 0) throw std::runtime_error("a call to the private keyring failed: " + std::to_string(result));
  }

  static void appendAttributes(sd_bus_message* message, const std::map<std::string, std::string>& attributes) {
    check(sd_bus_message_open_container(message, 'a', "{ss}"));
    for (const auto& [name, value] : attributes) {
      check(sd_bus_message_append(message, "{ss}", name.c_str(), value.c_str()));
    }
    check(sd_bus_message_close_container(message));
  }

  /// A connection of the test's own to the private bus.
  struct RawBus {
    sd_bus* bus = nullptr;
    explicit RawBus(const std::string& address) {
      check(sd_bus_new(&bus));
      check(sd_bus_set_address(bus, address.c_str()));
      check(sd_bus_set_bus_client(bus, 1));
      check(sd_bus_start(bus));
    }
    ~RawBus() { sd_bus_flush_close_unref(bus); }
    RawBus(const RawBus&) = delete;
    RawBus& operator=(const RawBus&) = delete;

    std::string defaultCollection() {
      sd_bus_message* reply = nullptr;
      check(sd_bus_call_method(bus, secretsName, servicePath, serviceInterface, "ReadAlias", nullptr, &reply, "s",
                               "default"));
      const char* path = nullptr;
      check(sd_bus_message_read(reply, "o", &path));
      std::string result(path);
      sd_bus_message_unref(reply);
      return result;
    }

    std::string openPlainSession() {
      sd_bus_message* reply = nullptr;
      check(sd_bus_call_method(bus, secretsName, servicePath, serviceInterface, "OpenSession", nullptr, &reply, "sv",
                               "plain", "s", ""));
      check(sd_bus_message_skip(reply, "v"));
      const char* path = nullptr;
      check(sd_bus_message_read(reply, "o", &path));
      std::string result(path);
      sd_bus_message_unref(reply);
      return result;
    }

    StoredItem item(const std::string& path) {
      StoredItem result;
      result.path = path;
      sd_bus_message* reply = nullptr;
      check(sd_bus_get_property(bus, secretsName, path.c_str(), itemInterface, "Attributes", nullptr, &reply,
                                "a{ss}"));
      check(sd_bus_message_enter_container(reply, 'a', "{ss}"));
      const char* name = nullptr;
      const char* value = nullptr;
      while (sd_bus_message_read(reply, "{ss}", &name, &value) > 0) result.attributes[name] = value;
      sd_bus_message_unref(reply);
      reply = nullptr;
      check(sd_bus_get_property_trivial(bus, secretsName, path.c_str(), itemInterface, "Created", nullptr, 't',
                                        &result.created));
      const std::string session = openPlainSession();
      if (sd_bus_call_method(bus, secretsName, path.c_str(), itemInterface, "GetSecret", nullptr, &reply, "o",
                             session.c_str()) >= 0) {
        const char* ignored = nullptr;
        const void* bytes = nullptr;
        std::size_t size = 0;
        check(sd_bus_message_enter_container(reply, 'r', "oayays"));
        check(sd_bus_message_read(reply, "o", &ignored));
        check(sd_bus_message_skip(reply, "ay"));
        check(sd_bus_message_read_array(reply, 'y', &bytes, &size));
        result.secret.assign(static_cast<const char*>(bytes), size);
        const char* type = nullptr;
        check(sd_bus_message_read(reply, "s", &type));
        result.contentType = type;
      }
      sd_bus_message_unref(reply);
      return result;
    }
  };

  void startKeyringDaemon() {
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> variables = {
        "HOME=" + (folder_ / "home").string(),
        "XDG_DATA_HOME=" + (folder_ / "data").string(),
        "XDG_CONFIG_HOME=" + (folder_ / "config").string(),
        "XDG_CACHE_HOME=" + (folder_ / "cache").string(),
        "XDG_STATE_HOME=" + (folder_ / "state").string(),
        "XDG_RUNTIME_DIR=" + (folder_ / "runtime").string(),
        "DBUS_SESSION_BUS_ADDRESS=" + address_,
        "PATH=/usr/bin:/bin",
    };
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> arguments = {const_cast<char*>("gnome-keyring-daemon"), const_cast<char*>("--foreground"),
                                    const_cast<char*>("--unlock"), const_cast<char*>("--components=secrets"),
                                    nullptr};
    const int spawned =
        ::posix_spawnp(&keyringPid_, "gnome-keyring-daemon", &actions, nullptr, arguments.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    if (spawned != 0) {
      ::close(input[1]);
      keyringPid_ = -1;
      throw std::runtime_error("gnome-keyring-daemon cannot be started");
    }
    const std::string text(password);
    const bool written = ::write(input[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(input[1]);
    if (!written) throw std::runtime_error("the keyring's password cannot be written");
  }

  /// Waits (a minute at most) until the service answers on the bus with a
  /// default collection.
  void waitForDefaultCollection() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (defaultCollectionReady()) return;
      if (::waitpid(keyringPid_, nullptr, WNOHANG) == keyringPid_) {
        keyringPid_ = -1;
        throw std::runtime_error("gnome-keyring-daemon ended early");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("the keyring did not come up");
  }

  bool defaultCollectionReady() const {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return false;
    bool ready = false;
    if (sd_bus_set_address(bus, address_.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
        sd_bus_start(bus) >= 0) {
      sd_bus_message* reply = nullptr;
      if (sd_bus_call_method(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                             "org.freedesktop.Secret.Service", "ReadAlias", nullptr, &reply, "s", "default") >= 0) {
        const char* path = nullptr;
        ready = sd_bus_message_read(reply, "o", &path) >= 0 && path != nullptr && std::string(path) != "/";
      }
      sd_bus_message_unref(reply);
    }
    sd_bus_flush_close_unref(bus);
    return ready;
  }

  void stop() {
    if (keyringPid_ > 0) {
      ::kill(keyringPid_, SIGTERM);
      ::waitpid(keyringPid_, nullptr, 0);
      keyringPid_ = -1;
    }
    stopDBusDaemon(busPid_);
    busPid_ = -1;
  }

  TemporaryDirectory folder_;
  ScopedEnvironment environment_;
  pid_t busPid_ = -1;
  pid_t keyringPid_ = -1;
  std::string address_;
  bool interactionAllowed_ = true;
};

/// The bytes of `text` in lower-case hex.
inline std::string hexOf(std::string_view text) {
  constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : text) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

/// Other processes getting or creating one item at the same time, each with
/// a value of its own (hex), through `program` (the tests' keychain peer:
/// `<program> <service> <account> <hex value> [<hex bytes to replace>]`
/// prints the value it ends with). They start at construction; `results`
/// waits for them.
class KeychainPeers {
 public:
  KeychainPeers(const std::string& program, const std::string& service, const std::string& account,
                const std::vector<std::string>& hexValues, const std::optional<std::string>& hexReplaced = {}) {
    for (std::size_t index = 0; index < hexValues.size(); ++index) {
      const auto output = folder_ / ("peer-" + std::to_string(index));
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      std::vector<std::string> arguments = {program, service, account, hexValues[index]};
      if (hexReplaced) arguments.push_back(*hexReplaced);
      std::vector<char*> argv;
      for (auto& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      pid_t pid = -1;
      const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      if (spawned != 0) throw std::runtime_error("the keychain peer cannot be started");
      pids_.push_back(pid);
    }
  }
  ~KeychainPeers() {
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  KeychainPeers(const KeychainPeers&) = delete;
  KeychainPeers& operator=(const KeychainPeers&) = delete;

  /// Waits for every peer; what each printed, or "exit <status>" with it
  /// when it failed.
  std::vector<std::string> results() {
    std::vector<std::string> outputs;
    for (std::size_t index = 0; index < pids_.size(); ++index) {
      int status = 0;
      ::waitpid(pids_[index], &status, 0);
      std::ifstream file(folder_ / ("peer-" + std::to_string(index)));
      std::string printed((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      if (!printed.empty() && printed.back() == '\n') printed.pop_back();
      const bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      outputs.push_back(succeeded ? printed : "exit " + std::to_string(status) + ": " + printed);
    }
    pids_.clear();
    return outputs;
  }

 private:
  TemporaryDirectory folder_;
  std::vector<pid_t> pids_;
};

}  // namespace platform::testing

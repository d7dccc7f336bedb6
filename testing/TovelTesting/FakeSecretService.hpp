#pragma once
// A Secret Service whose keyring is locked and whose unlock prompt nobody
// answers, on a private session bus of the test's own (never the user's).
// It owns "org.freedesktop.secrets" and serves what the keychain needs to
// find its default collection: the "default" alias, a collection that is
// always locked, and an unlock that asks for a prompt. The prompt accepts
// `Prompt` and `Dismiss` and never sends `Completed`, as a service whose
// prompter hangs. While it lives, this process's session bus points at it
// and the keychain may prompt; both come back when it goes, and the
// keychain's cached connection is dropped either way.
//
//   UnansweringSecretService service;
//   ... a keychain call waits for the prompt ...
//   eventually([&] { return service.prompts() == 1; });

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "Platform/Keychain/GenericPasswordItems.hpp"
#include "TovelTesting/DBusDaemonTesting.hpp"
#include "TovelTesting/FakeBusConnection.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform::testing {

class UnansweringSecretService {
 public:
  UnansweringSecretService() {
    const auto config = folder_ / "session.conf";
    writeOpenBusConfig(config, "session", folder_ / "bus");
    auto daemon = startDBusDaemon(config);
    busPid_ = daemon.pid;
    address_ = std::move(daemon.address);
    try {
      connection_ = std::make_unique<FakeBusConnection>(address_);
      sd_bus* bus = connection_->bus();
      if (sd_bus_add_object_vtable(bus, nullptr, servicePath, "org.freedesktop.Secret.Service", serviceTable(),
                                   this) < 0 ||
          sd_bus_add_object_vtable(bus, nullptr, collectionPath, "org.freedesktop.Secret.Collection",
                                   collectionTable(), this) < 0 ||
          sd_bus_add_object_vtable(bus, nullptr, promptPath, "org.freedesktop.Secret.Prompt", promptTable(), this) <
              0 ||
          sd_bus_request_name(bus, "org.freedesktop.secrets", 0) < 0) {
        throw std::runtime_error("the fake Secret Service cannot start");
      }
      connection_->serve();
    } catch (...) {
      connection_.reset();
      stopDBusDaemon(busPid_);
      throw;
    }
    environment_.set("DBUS_SESSION_BUS_ADDRESS", address_);
    interactionAllowed_ = GenericPasswordItems::userInteractionAllowed();
    GenericPasswordItems::setUserInteractionAllowed(true);
    GenericPasswordItems::disconnect();
  }
  ~UnansweringSecretService() {
    GenericPasswordItems::disconnect();
    GenericPasswordItems::setUserInteractionAllowed(interactionAllowed_);
    connection_.reset();
    stopDBusDaemon(busPid_);
  }
  UnansweringSecretService(const UnansweringSecretService&) = delete;
  UnansweringSecretService& operator=(const UnansweringSecretService&) = delete;

  /// How many unlocks were asked for, prompts shown and prompts dismissed.
  int unlocks() const { return unlocks_; }
  int prompts() const { return prompts_; }
  int dismissals() const { return dismissals_; }

 private:
  static constexpr const char* servicePath = "/org/freedesktop/secrets";
  static constexpr const char* collectionPath = "/org/freedesktop/secrets/collection/login";
  static constexpr const char* promptPath = "/org/freedesktop/secrets/prompt/u1";

  static UnansweringSecretService& self(void* data) { return *static_cast<UnansweringSecretService*>(data); }

  static int onReadAlias(sd_bus_message* call, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(call, "o", collectionPath);
  }
  static int onUnlock(sd_bus_message* call, void* data, sd_bus_error*) {
    ++self(data).unlocks_;
    return sd_bus_reply_method_return(call, "aoo", 0, promptPath);  // nothing unlocked yet: a prompt first
  }
  static int onLock(sd_bus_message* call, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(call, "aoo", 1, collectionPath, "/");
  }
  static int onPrompt(sd_bus_message* call, void* data, sd_bus_error*) {
    ++self(data).prompts_;
    return sd_bus_reply_method_return(call, "");
  }
  static int onDismiss(sd_bus_message* call, void* data, sd_bus_error*) {
    ++self(data).dismissals_;
    return sd_bus_reply_method_return(call, "");
  }
  static int collections(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                         sd_bus_error*) {
    return sd_bus_message_append(reply, "ao", 1, collectionPath);
  }
  static int noItems(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "ao", 0);
  }
  static int label(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", "Login");
  }
  static int locked(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 1);
  }
  static int stamp(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "t", static_cast<std::uint64_t>(1735689600));
  }

  static const sd_bus_vtable* serviceTable() {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("ReadAlias", "s", "o", onReadAlias, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Unlock", "ao", "aoo", onUnlock, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Lock", "ao", "aoo", onLock, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_PROPERTY("Collections", "ao", collections, 0, 0),
        SD_BUS_VTABLE_END,
    };
    return table;
  }
  static const sd_bus_vtable* collectionTable() {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Items", "ao", noItems, 0, 0),
        SD_BUS_PROPERTY("Label", "s", label, 0, 0),
        SD_BUS_PROPERTY("Locked", "b", locked, 0, 0),
        SD_BUS_PROPERTY("Created", "t", stamp, 0, 0),
        SD_BUS_PROPERTY("Modified", "t", stamp, 0, 0),
        SD_BUS_VTABLE_END,
    };
    return table;
  }
  static const sd_bus_vtable* promptTable() {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Prompt", "s", "", onPrompt, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Dismiss", "", "", onDismiss, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("Completed", "bv", 0),
        SD_BUS_VTABLE_END,
    };
    return table;
  }

  TemporaryDirectory folder_;
  ScopedEnvironment environment_;
  pid_t busPid_ = -1;
  std::string address_;
  std::atomic<int> unlocks_{0};
  std::atomic<int> prompts_{0};
  std::atomic<int> dismissals_{0};
  bool interactionAllowed_ = true;
  std::unique_ptr<FakeBusConnection> connection_;  // last: it serves while the rest exists
};

}  // namespace platform::testing

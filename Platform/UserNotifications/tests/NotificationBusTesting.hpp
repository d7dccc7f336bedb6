#pragma once
// A private message bus for the tests (dbus-daemon with a minimal session
// configuration in a temporary folder, never the user's bus) and a
// notification service on it that records every call and emits the signals a
// test asks for.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/BusThread.hpp"
#include "TovelTesting/DBusDaemonTesting.hpp"
#include "TovelTesting/FileTesting.hpp"

extern char** environ;

namespace platform::testing {

class PrivateBus {
 public:
  PrivateBus() {
    const auto config = folder_ / "session.conf";
    // The stream is a temporary that ends with this statement, which closes the file before the
    // daemon is started to read it.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>unix:path="
                          << (folder_ / "bus").string()
                          << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    auto daemon = startDBusDaemon(config);
    pid_ = daemon.pid;
    address_ = std::move(daemon.address);
  }
  // Runs before the members go, so the folder with the socket still exists while the daemon is
  // being stopped.
  ~PrivateBus() { stopDBusDaemon(pid_); }
  // A copy would stop the same daemon a second time.
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }

  /// Emits a signal of the notification interface from a connection of its
  /// own, as another client of the bus could.
  void emitFromStranger(const char* member, std::uint32_t id, const char* text) const {
    sd_bus* bus = nullptr;
    // ASSERT leaves the function at the first failed step, which gtest allows only where the
    // return type is void.
    ASSERT_GE(sd_bus_new(&bus), 0);
    ASSERT_GE(sd_bus_set_address(bus, address_.c_str()), 0);
    // As a bus client the connection gets a unique name from the daemon, and that sender name is
    // what tells it apart from the service.
    ASSERT_GE(sd_bus_set_bus_client(bus, 1), 0);
    ASSERT_GE(sd_bus_start(bus), 0);
    EXPECT_GE(sd_bus_emit_signal(bus, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", member, "us",
                                 id, text),
              0);
    sd_bus_flush(bus);
    sd_bus_flush_close_unref(bus);
  }

 private:
  TemporaryDirectory folder_;
  pid_t pid_ = -1;
  std::string address_;
};

/// The notification service: owns "org.freedesktop.Notifications" on the
/// bus and records what it is asked. Thread-safe.
class RecordingNotificationServer {
 public:
  // One Notify call as answer() decoded it. Hints are split by their type: strings go to
  // textHints, booleans to flagHints, and the rest are dropped, as is the icon. `id` is not part
  // of the call but the number the service gave it.
  struct Notification {
    std::uint32_t id = 0;
    std::string appName;
    std::uint32_t replacesId = 0;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::map<std::string, std::string> textHints;
    std::map<std::string, bool> flagHints;
    std::int32_t expireTimeout = 0;
  };

  RecordingNotificationServer(const std::string& address, std::vector<std::string> capabilities)
      : capabilities_(std::move(capabilities)),
        thread_("notify-server", [address] {
          sd_bus* bus = nullptr;
          if (sd_bus_new(&bus) < 0) return static_cast<sd_bus*>(nullptr);
          if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
              sd_bus_start(bus) < 0) {
            sd_bus_unref(bus);
            return static_cast<sd_bus*>(nullptr);
          }
          return bus;
        }) {
    // `ready` lives on this stack and is captured by reference, which holds because the
    // constructor does not go on before owned.get() has its answer. A connection that could not be
    // opened arrives as null, gives false and ends in the exception below.
    std::promise<bool> ready;
    auto owned = ready.get_future();
    thread_.post([this, &ready](bus::BusThread& thread) {
      sd_bus* bus = thread.connection();
      // With SD_BUS_NAME_QUEUE a name that still has another owner is no error: the request
      // returns 0 and the bus hands the name over once that owner goes.
      bool ok = bus != nullptr &&
                sd_bus_add_object(bus, nullptr, "/org/freedesktop/Notifications", onMessage, this) >= 0 &&
                sd_bus_request_name(bus, "org.freedesktop.Notifications", SD_BUS_NAME_QUEUE) >= 0;
      bus_ = bus;
      ready.set_value(ok);
    });
    if (!owned.get()) throw std::runtime_error("the notification service cannot start");
  }
  RecordingNotificationServer(const RecordingNotificationServer&) = delete;
  RecordingNotificationServer& operator=(const RecordingNotificationServer&) = delete;

  std::vector<Notification> notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
  }
  std::vector<std::uint32_t> closeCalls() const {
    std::lock_guard lock(mutex_);
    return closeCalls_;
  }
  /// Notify calls wait unanswered from now on (until the service goes).
  void holdNotify() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  /// The next Notify call fails with `name`.
  void failNextNotify(std::string name) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(name);
  }

  // The user's side; each returns once the signal is on its way.
  void invokeAction(std::uint32_t id, std::string key) { emit("ActionInvoked", id, std::move(key)); }
  void reply(std::uint32_t id, std::string text) { emit("NotificationReplied", id, std::move(text)); }
  // `reason` is sent as it is, in the protocol's numbers: 1 for expired, 2 for dismissed by the
  // user, 3 for closed by a CloseNotification call.
  void close(std::uint32_t id, std::uint32_t reason) {
    onServer([this, id, reason] { emitClosed(id, reason); });
  }

 private:
  // Runs `body` on the server's thread, where bus_ may be used, and blocks until the signal is
  // flushed. The wait also keeps the captured references valid, here and for `text` in emit().
  template <class Body>
  void onServer(Body body) {
    std::promise<void> done;
    auto sent = done.get_future();
    thread_.post([&](bus::BusThread&) {
      body();
      sd_bus_flush(bus_);
      done.set_value();
    });
    sent.get();
  }
  void emit(const char* member, std::uint32_t id, std::string text) {
    onServer([this, member, id, &text] {
      sd_bus_emit_signal(bus_, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", member, "us", id,
                         text.c_str());
    });
  }
  void emitClosed(std::uint32_t id, std::uint32_t reason) {
    sd_bus_emit_signal(bus_, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "NotificationClosed",
                       "uu", id, reason);
  }

  static int onMessage(sd_bus_message* message, void* userdata, sd_bus_error*) {
    return static_cast<RecordingNotificationServer*>(userdata)->answer(message);
  }

  // A positive result tells sd-bus that the call is dealt with; 0 leaves it to sd-bus's own
  // handling, as for methods not named here.
  int answer(sd_bus_message* message) {
    constexpr const char* interface = "org.freedesktop.Notifications";
    if (sd_bus_message_is_method_call(message, interface, "GetCapabilities")) {
      sd_bus_message* reply = nullptr;
      sd_bus_message_new_method_return(message, &reply);
      std::vector<char*> list;
      for (auto& capability : capabilities_) list.push_back(capability.data());
      // The array must end with a null pointer. Its strings are copied into the reply, so the
      // pointers borrowed from capabilities_ need not last longer.
      list.push_back(nullptr);
      sd_bus_message_append_strv(reply, list.data());
      sd_bus_send(nullptr, reply, nullptr);
      sd_bus_message_unref(reply);
      return 1;
    }
    if (sd_bus_message_is_method_call(message, interface, "Notify")) {
      Notification notification;
      const char* appName = nullptr;
      const char* icon = nullptr;
      const char* summary = nullptr;
      const char* body = nullptr;
      if (sd_bus_message_read(message, "susss", &appName, &notification.replacesId, &icon, &summary, &body) < 0) return 0;
      notification.appName = appName;
      notification.summary = summary;
      notification.body = body;
      char** actions = nullptr;
      // The array and its strings are allocated for the caller, hence the two kinds of free below.
      // The loop also accepts an array pointer left null.
      sd_bus_message_read_strv(message, &actions);
      for (char** item = actions; item != nullptr && *item != nullptr; ++item) {
        notification.actions.emplace_back(*item);
        std::free(*item);
      }
      std::free(actions);
      sd_bus_message_enter_container(message, 'a', "{sv}");
      while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(message, "s", &key);
        const std::string name = key;
        char type = 0;
        const char* contents = nullptr;
        sd_bus_message_peek_type(message, &type, &contents);
        if (contents != nullptr && std::string(contents) == "s") {
          const char* value = nullptr;
          sd_bus_message_read(message, "v", "s", &value);
          notification.textHints[name] = value;
        } else if (contents != nullptr && std::string(contents) == "b") {
          // sd-bus stores a D-Bus boolean in an int, so a bool here would be too small.
          int value = 0;
          sd_bus_message_read(message, "v", "b", &value);
          notification.flagHints[name] = value != 0;
        } else {
          // A container can be left only once it is read to its end, so a value of another type
          // has to be skipped for the loop to reach the next hint.
          sd_bus_message_skip(message, "v");
        }
        sd_bus_message_exit_container(message);
      }
      sd_bus_message_exit_container(message);
      sd_bus_message_read(message, "i", &notification.expireTimeout);

      std::optional<std::string> failure;
      bool holding = false;
      {
        std::lock_guard lock(mutex_);
        // A replacement keeps its id and uses up no new one: two new calls get 1 and 2, a call
        // replacing 1 gets 1 again, and the next new one gets 3. Counting starts at 1 because 0
        // means that nothing is replaced.
        notification.id = notification.replacesId != 0 ? notification.replacesId : ++lastId_;
        notifications_.push_back(notification);
        // Taking the failure out leaves none behind, so a single call is refused. That call is
        // recorded and numbered all the same.
        failure = std::exchange(failure_, std::nullopt);
        holding = holding_;
      }
      if (holding) {
        // The extra reference keeps the message alive after the handler returns, and 1 without a
        // reply leaves the caller waiting. The call is already recorded, so a test can wait for it
        // through notifications().
        held_.push_back(sd_bus_message_ref(message));
        return 1;
      }
      if (failure) return sd_bus_reply_method_errorf(message, failure->c_str(), "The service refused");
      return sd_bus_reply_method_return(message, "u", notification.id);
    }
    if (sd_bus_message_is_method_call(message, interface, "CloseNotification")) {
      std::uint32_t id = 0;
      sd_bus_message_read(message, "u", &id);
      {
        std::lock_guard lock(mutex_);
        closeCalls_.push_back(id);
      }
      sd_bus_reply_method_return(message, "");
      // This is the server's thread already; going through onServer() would make it wait for a
      // body posted to itself.
      emitClosed(id, 3);
      return 1;
    }
    return 0;
  }

  std::vector<std::string> capabilities_;
  // Guards the members from notifications_ to failure_. capabilities_ needs no lock, as it is set
  // before the thread starts and not changed afterwards.
  mutable std::mutex mutex_;
  std::vector<Notification> notifications_;
  std::vector<std::uint32_t> closeCalls_;
  std::uint32_t lastId_ = 0;
  bool holding_ = false;
  std::optional<std::string> failure_;
  // On the server's thread only.
  sd_bus* bus_ = nullptr;
  std::vector<sd_bus_message*> held_;
  /// Ends first: the calls held are dropped with the connection.
  bus::BusThread thread_;

 public:
  ~RecordingNotificationServer() {
    // A message holds a reference to its bus, so held calls must be released before the connection
    // can be freed. The body may still use held_, because thread_ is declared after it and
    // therefore destroyed before it.
    thread_.post([this](bus::BusThread&) {
      for (auto* message : held_) sd_bus_message_unref(message);
      held_.clear();
    });
  }
};

}  // namespace platform::testing

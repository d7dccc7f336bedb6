// Power assertions held by the login manager's "idle" inhibitor, with the
// screen saver's inhibit for the display.

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Foundation/BusThread.hpp"
#include "Platform/Foundation/IdleSleepInhibitor.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Power/PowerAssertion.hpp"

namespace platform {
namespace {

constexpr const char* screenSaverService = "org.freedesktop.ScreenSaver";
constexpr const char* screenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* screenSaverInterface = "org.freedesktop.ScreenSaver";

/// The session-bus end, on the session bus's thread only: the connection
/// follows the address asked for at each creation.
class ScreenSaverSide {
 public:
  // The bus thread's opener takes no address, so the wanted one comes in through wantedAddress_.
  // openedAddress_ changes only on success and so names the address of the last connection opened.
  sd_bus* open() {
    sd_bus* bus = nullptr;
    if (bus::openBus(wantedAddress_, bus::DefaultBus::session, &bus) < 0) return nullptr;
    openedAddress_ = wantedAddress_;
    return bus;
  }

  // Closes a connection opened for another address, then stores the wanted address before asking
  // for a connection, because open reads it from there. Going from no address to a set one counts
  // as a change too.
  sd_bus* connectionTo(bus::BusThread& thread, const std::optional<std::string>& address) {
    if (opened_ && openedAddress_ != address) thread.closeConnection();
    wantedAddress_ = address;
    sd_bus* bus = thread.connection();
    opened_ = bus != nullptr;
    return bus;
  }

  /// Takes the screen saver's inhibit when the service is on the bus, and
  /// calls `done` with its cookie, or with none.
  void inhibit(bus::BusThread& thread, const std::optional<std::string>& address, const std::string& who,
               const std::string& why, std::chrono::microseconds timeout,
               std::function<void(std::optional<std::uint32_t>)> done) {
    sd_bus* bus = connectionTo(thread, address);
    sd_bus_message* call = nullptr;
    // A call to a name without an owner can make the bus start that service. Asking NameHasOwner
    // first means that Inhibit goes to a screen saver already running.
    if (bus == nullptr || sd_bus_message_new_method_call(bus, &call, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                         "org.freedesktop.DBus", "NameHasOwner") < 0 ||
        sd_bus_message_append(call, "s", screenSaverService) < 0) {
      // Accepts null, so this also covers a failure before the message was made.
      sd_bus_message_unref(call);
      done(std::nullopt);
      return;
    }
    // The second call is made from the first one's callback, so the bus thread does not wait in
    // between. The timeout applies to each call: with 5 seconds, both together may take 10.
    thread.callAsync(call, timeout, [&thread, who, why, timeout, done](sd_bus_message* reply, const bus::CallError*) {
      // sd-bus stores a D-Bus boolean in an int, so this must not be a bool.
      int owned = 0;
      // Fetched again because the connection may have been lost while the reply was on its way.
      sd_bus* bus = thread.connection();
      sd_bus_message* inhibitCall = nullptr;
      if (reply == nullptr || sd_bus_message_read(reply, "b", &owned) < 0 || owned == 0 || bus == nullptr ||
          sd_bus_message_new_method_call(bus, &inhibitCall, screenSaverService, screenSaverPath, screenSaverInterface,
                                         "Inhibit") < 0 ||
          sd_bus_message_append(inhibitCall, "ss", who.c_str(), why.c_str()) < 0) {
        sd_bus_message_unref(inhibitCall);
        done(std::nullopt);
        return;
      }
      thread.callAsync(inhibitCall, timeout, [done](sd_bus_message* answer, const bus::CallError*) {
        std::uint32_t cookie = 0;
        // A call that failed and a reply without a cookie end alike: the assertion goes on without
        // the screen saver's inhibit.
        if (answer == nullptr || sd_bus_message_read(answer, "u", &cookie) < 0) {
          done(std::nullopt);
          return;
        }
        done(cookie);
      });
    });
  }

  /// Gives the inhibit of `cookie` back (on the connection that took it).
  void uninhibit(bus::BusThread& thread, std::uint32_t cookie, std::chrono::microseconds timeout) {
    // If the last attempt to connect failed, there is no connection on which an inhibit could be
    // given back.
    if (!opened_) return;
    sd_bus* bus = thread.connection();
    sd_bus_message* call = nullptr;
    if (bus == nullptr ||
        sd_bus_message_new_method_call(bus, &call, screenSaverService, screenSaverPath, screenSaverInterface,
                                       "UnInhibit") < 0 ||
        sd_bus_message_append(call, "u", cookie) < 0) {
      sd_bus_message_unref(call);
      return;
    }
    // Both callers come here after the assertion has left the table, so nobody waits for this
    // reply.
    thread.callAsync(call, timeout, [](sd_bus_message*, const bus::CallError*) {});
  }

 private:
  std::optional<std::string> wantedAddress_;
  std::optional<std::string> openedAddress_;
  bool opened_ = false;
};

/// The assertions held, shared with the bus threads' callbacks (which never
/// hold the backend itself: it must not end on its own bus thread).
class HeldAssertions {
 public:
  // Closes the descriptors that were not released, which ends their inhibitors. This runs when the
  // last shared owner lets go, so it takes no lock.
  ~HeldAssertions() {
    for (const auto& [id, held] : held_) ::close(held.descriptor);
  }

  // Takes over the descriptor, which stays open until its entry is taken out or the table ends.
  PowerAssertionID hold(int descriptor) {
    std::lock_guard lock(mutex_);
    // The counter wraps from 4294967295 to 0. The loop passes over 0 and numbers still held: after
    // a wrap with 1 still held, the next identifier is 2.
    do {
      ++lastID_;
    } while (lastID_ == 0 || held_.contains(lastID_));
    held_[lastID_] = Held{descriptor, std::nullopt};
    return lastID_;
  }

  /// Whether `id` is still held (and now carries `cookie`).
  bool attachCookie(PowerAssertionID id, std::uint32_t cookie) {
    // Sharing the lock with take settles the race with a release. Either the cookie is stored
    // first and take returns it, or the entry is gone and the caller, told false, must give the
    // cookie back itself.
    std::lock_guard lock(mutex_);
    const auto found = held_.find(id);
    if (found == held_.end()) return false;
    found->second.cookie = cookie;
    return true;
  }

  // The cookie is empty for an idle-sleep assertion, and for a display one that got no inhibit
  // from the screen saver.
  struct Held {
    int descriptor = -1;
    std::optional<std::uint32_t> cookie;
  };

  // Moves the entry out of the table; the caller must then close the descriptor and give back the
  // cookie.
  std::optional<Held> take(PowerAssertionID id) {
    std::lock_guard lock(mutex_);
    const auto found = held_.find(id);
    if (found == held_.end()) return std::nullopt;
    Held held = found->second;
    held_.erase(found);
    return held;
  }

 private:
  std::mutex mutex_;
  std::map<PowerAssertionID, Held> held_;
  PowerAssertionID lastID_ = 0;
};

// Asks logind first, whose answer decides the status, then adds the screen saver's inhibit for a
// display assertion on a bus thread of its own. The table and the screen saver side are shared
// pointers because callbacks hold on to them independently of this object.
class LoginManagerPowerAssertions final : public PowerAssertions,
                                          public std::enable_shared_from_this<LoginManagerPowerAssertions> {
 public:
  explicit LoginManagerPowerAssertions(LoginManagerPowerAssertionOptions options)
      : options_(std::move(options)),
        screenSaverThread_(std::make_unique<bus::BusThread>("tovel-session-bus",
                                                            [side = screenSaver_] { return side->open(); })) {
    if (options_.who.empty()) options_.who = ProcessInfo::processName();
  }

  void create(const std::string& type, std::uint32_t, const std::string& name, Completion done) override {
    // Copied into a string at once, since a later change to the environment can invalidate the
    // pointer from getenv.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::optional<std::string> sessionAddress =
        address != nullptr ? std::optional<std::string>(address) : std::nullopt;
    const bool display = type == kPowerAssertionTypeNoDisplaySleep;
    // Weak, so that a pending logind request does not keep a replaced backend alive. The table is
    // captured separately because the callback needs it even when the backend has ended.
    std::weak_ptr<LoginManagerPowerAssertions> weakSelf = weak_from_this();
    requestIdleSleepInhibitor(
        options_.who, name, options_.callTimeout,
        [weakSelf, table = table_, display, name, sessionAddress = std::move(sessionAddress),
         done](int descriptor) {
          // A negative descriptor is itself the error and becomes the status: -EACCES would give
          // {-EACCES, 0}.
          if (descriptor < 0) {
            done({descriptor, 0});
            return;
          }
          const PowerAssertionID id = table->hold(descriptor);
          if (!display) {
            done({0, id});
            return;
          }
          // On the system bus's thread: the backend may end here, never on
          // the session bus's thread.
          if (const auto self = weakSelf.lock()) {
            self->takeScreenSaverInhibit(id, sessionAddress, name, done);
          } else {
            done({0, id});
          }
        });
  }

  PowerAssertionStatus release(PowerAssertionID id) override {
    // Taking the entry out first lets one caller own the descriptor. If two threads release the
    // same identifier, the later one gets -ENOENT and closes nothing.
    const std::optional<HeldAssertions::Held> held = table_->take(id);
    if (!held) return -ENOENT;
    ::close(held->descriptor);
    // logind's part has ended with the close above, while the screen saver's is only posted, so
    // release returns without waiting for it.
    if (held->cookie) {
      screenSaverThread_->post([side = screenSaver_, cookie = *held->cookie,
                                timeout = options_.callTimeout](bus::BusThread& thread) {
        side->uninhibit(thread, cookie, timeout);
      });
    }
    return 0;
  }

 private:
  // Adds the display part to an assertion logind has already granted. The outcome is {0, id} with
  // or without a cookie, but it comes only after the screen saver exchange has finished or failed.
  void takeScreenSaverInhibit(PowerAssertionID id, std::optional<std::string> address, std::string why,
                              Completion done) {
    screenSaverThread_->post([side = screenSaver_, table = table_, id, address = std::move(address),
                              who = options_.who, why = std::move(why), timeout = options_.callTimeout,
                              done = std::move(done)](bus::BusThread& thread) {
      side->inhibit(thread, address, who, why, timeout,
                    [&thread, side, table, id, timeout, done](std::optional<std::uint32_t> cookie) {
                      // Released while the inhibit was on its way: give it back.
                      if (cookie && !table->attachCookie(id, *cookie)) side->uninhibit(thread, *cookie, timeout);
                      // Comes after the cookie is attached, so a caller who releases as soon as it
                      // learns the identifier also gives the inhibit back.
                      done({0, id});
                    });
    });
  }

  LoginManagerPowerAssertionOptions options_;
  std::shared_ptr<HeldAssertions> table_ = std::make_shared<HeldAssertions>();
  // Must stay declared before screenSaverThread_, whose opener copies this pointer during
  // construction.
  std::shared_ptr<ScreenSaverSide> screenSaver_ = std::make_shared<ScreenSaverSide>();
  /// Ends first, answering the creations still on it.
  std::unique_ptr<bus::BusThread> screenSaverThread_;
};

}  // namespace

// The object must be owned by a shared_ptr: otherwise weak_from_this in create would give an empty
// pointer and the screen saver would not be asked.
std::shared_ptr<PowerAssertions> makeLoginManagerPowerAssertions(LoginManagerPowerAssertionOptions options) {
  return std::make_shared<LoginManagerPowerAssertions>(std::move(options));
}

}  // namespace platform

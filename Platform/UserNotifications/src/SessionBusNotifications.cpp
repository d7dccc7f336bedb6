/*
 * Shows notifications through the desktop's notification service on the D-Bus session bus and
 * reports clicks, replies and closings as events. SessionBusBackend posts each request as a job to
 * a BusThread, where BusSide builds the bus calls and remembers which service id belongs to which
 * app identifier. Results come back through a continuation that resumes the awaiting coroutine.
 * Signals take another way: they are matched against the remembered ids, turned into events and
 * handed to the EventSink on the main actor. BusSide's maps carry no lock, so they must stay
 * confined to the bus thread's jobs, replies and signals.
 */
#include "Platform/UserNotifications/SessionBusNotifications.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/BusThread.hpp"
#include "Platform/Values/URL.hpp"

namespace platform {

namespace {

constexpr const char* serviceName = "org.freedesktop.Notifications";
constexpr const char* servicePath = "/org/freedesktop/Notifications";
constexpr const char* serviceInterface = "org.freedesktop.Notifications";
constexpr std::string_view clickKey = "default";
// Serves twice: as the capability a service announces and as the action key under which the reply
// is offered.
constexpr std::string_view replyKey = "inline-reply";
constexpr const char* clickLabel = "Open";

/// Escapes the characters a service that reads markup in the body would take
/// for markup.
std::string escapedMarkup(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // One pass over the input, so the ampersand of an entity just written is not escaped a second
  // time.
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// A failed read and an empty array both give an empty list. For capabilities that means a plain
// notification: no actions and no escaping.
std::vector<std::string> readStrings(sd_bus_message* message) {
  std::vector<std::string> strings;
  char** list = nullptr;
  // sd_bus_message_read_strv hands over the array and each string in it, so both are freed here
  // once copied.
  if (sd_bus_message_read_strv(message, &list) < 0 || list == nullptr) return strings;
  for (char** item = list; *item != nullptr; ++item) {
    strings.emplace_back(*item);
    std::free(*item);
  }
  std::free(list);
  return strings;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  for (const auto& element : list) {
    if (element == item) return true;
  }
  return false;
}

// The codes are those of the NotificationClosed signal. Any value outside 1 to 3 becomes other, so
// an unfamiliar code still yields an event.
UserNotificationCloseReason closeReason(std::uint32_t code) {
  switch (code) {
    case 1:
      return UserNotificationCloseReason::expired;
    case 2:
      return UserNotificationCloseReason::dismissed;
    case 3:
      return UserNotificationCloseReason::closedByApp;
    default:
      return UserNotificationCloseReason::other;
  }
}

/// The main actor's end: where events go.
struct EventSink {
  // Empty until setEventHandler is called, which is why deliver() tests it before the call.
  UserNotificationBackend::EventHandler handler;
};

/// A notification the service shows for us.
struct Shown {
  // Also the key in byIdentifier_, which lets forget() clear both maps from the id alone.
  std::string identifier;
  /// The unique bus name of the service instance that returned its id.
  std::string sender;
  /// The action keys sent with it, besides the click and the reply.
  std::vector<std::string> actionKeys;
  /// The identifier of its text-input action, when the service offers a reply.
  std::optional<std::string> replyAction;
};

/// The bus thread's end: the notifications shown, by the service's id.
class BusSide {
 public:
  // The sink is held weakly, so events still under way do not keep it alive once the backend has
  // gone.
  BusSide(SessionBusNotificationOptions options, std::weak_ptr<EventSink> sink)
      : options_(std::move(options)), sink_(std::move(sink)) {}

  sd_bus* open() const {
    sd_bus* bus = nullptr;
    bus::openBus(options_.busAddress, bus::DefaultBus::session, &bus);
    return bus;
  }

  // The match names no sender, so signals from any connection on this path arrive, and find()
  // sorts them by sender. With no slot asked for, the match lives as long as the connection, so
  // each new connection needs its own, and this object must outlive the bus.
  void opened(sd_bus* bus) {
    sd_bus_match_signal_async(bus, nullptr, nullptr, servicePath, serviceInterface, nullptr, onSignal, nullptr, this);
  }

  // Without the connection the old ids can no longer be matched to signals. Once both maps are
  // empty, withdraw() returns early and the next show() asks for a fresh id.
  void lost() {
    byId_.clear();
    byIdentifier_.clear();
  }

  // Asks the bus whether the service's name has an owner and, if not, whether the service could be
  // started on demand. Each path ends in one call of done; a failed call counts as unavailable.
  void serviceAvailable(bus::BusThread& thread, std::function<void(bool)> done) {
    sd_bus* bus = thread.connection();
    sd_bus_message* call = nullptr;
    if (bus == nullptr || sd_bus_message_new_method_call(bus, &call, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                         "org.freedesktop.DBus", "NameHasOwner") < 0) {
      done(false);
      return;
    }
    if (sd_bus_message_append(call, "s", serviceName) < 0) {
      sd_bus_message_unref(call);
      done(false);
      return;
    }
    // The callback keeps a plain pointer to this object and a reference to the thread, so both
    // must still exist when the reply comes.
    thread.callAsync(call, timeout(), [this, &thread, done](sd_bus_message* reply, const bus::CallError*) {
      // sd-bus stores a D-Bus boolean in an int; a C++ bool would be too small for the write.
      int owned = 0;
      if (reply != nullptr && sd_bus_message_read(reply, "b", &owned) >= 0 && owned != 0) {
        done(true);
        return;
      }
      // No reply means the question itself failed, so the second one is not asked. An answer of
      // "no owner" goes on to serviceActivatable().
      if (reply == nullptr) {
        done(false);
        return;
      }
      serviceActivatable(thread, done);
    });
  }

  // Works in two calls: GetCapabilities first, then notify() with the answer. The capabilities are
  // asked for each time, so a service that was replaced in between is judged by its own abilities.
  void show(bus::BusThread& thread, UserNotificationPresentation presentation,
            std::function<void(std::optional<bus::CallError>)> done) {
    sd_bus* bus = thread.connection();
    sd_bus_message* call = nullptr;
    if (bus == nullptr ||
        sd_bus_message_new_method_call(bus, &call, serviceName, servicePath, serviceInterface, "GetCapabilities") < 0) {
      done(bus::CallError{"org.freedesktop.DBus.Error.Disconnected", "No connection to the bus"});
      return;
    }
    thread.callAsync(call, timeout(),
                     [this, &thread, presentation = std::move(presentation), done](sd_bus_message* reply,
                                                                                     const bus::CallError* error) {
                       if (reply == nullptr) {
                         // Relies on callAsync passing an error whenever the reply is null.
                         done(*error);
                         return;
                       }
                       // The sender of the reply is the unique name of the instance that answered.
                       // Notify is addressed to it, so the capabilities and the returned id belong
                       // to the same instance.
                       const char* sender = sd_bus_message_get_sender(reply);
                       notify(thread, presentation, readStrings(reply), sender != nullptr ? sender : "", done);
                     });
  }

  // Does nothing for an identifier that is not shown. The call goes to the instance that returned
  // the id, because the number means nothing to another one.
  void withdraw(bus::BusThread& thread, const std::string& identifier) {
    auto found = byIdentifier_.find(identifier);
    if (found == byIdentifier_.end()) return;
    const std::uint32_t id = found->second;
    // Copied, since forget() destroys the record that holds it.
    const std::string sender = byId_[id].sender;
    // Forgetting before the call means the NotificationClosed signal it causes finds no record and
    // raises no event.
    forget(id);
    sd_bus* bus = thread.connection();
    sd_bus_message* call = nullptr;
    if (bus == nullptr ||
        sd_bus_message_new_method_call(bus, &call, sender.c_str(), servicePath, serviceInterface, "CloseNotification") < 0) {
      return;
    }
    if (sd_bus_message_append(call, "u", id) < 0) {
      sd_bus_message_unref(call);
      return;
    }
    thread.callAsync(call, timeout(), [](sd_bus_message*, const bus::CallError*) {});
  }

 private:
  std::chrono::microseconds timeout() const { return options_.callTimeout; }

  void serviceActivatable(bus::BusThread& thread, std::function<void(bool)> done) {
    sd_bus* bus = thread.connection();
    sd_bus_message* call = nullptr;
    if (bus == nullptr || sd_bus_message_new_method_call(bus, &call, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                         "org.freedesktop.DBus", "ListActivatableNames") < 0) {
      done(false);
      return;
    }
    thread.callAsync(call, timeout(), [done](sd_bus_message* reply, const bus::CallError*) {
      done(reply != nullptr && contains(readStrings(reply), serviceName));
    });
  }

  void notify(bus::BusThread& thread, const UserNotificationPresentation& presentation,
              const std::vector<std::string>& capabilities, const std::string& service,
              std::function<void(std::optional<bus::CallError>)> done) {
    const auto& request = presentation.request;
    const auto& content = request.content;

    // Zero asks the service for a new notification; another value replaces that one in place. The
    // old id is reused only with the instance that gave it: if "mail" was 7 at :1.20 and the
    // service is now :1.31, zero is sent, as 7 could be some other notification there.
    std::uint32_t replaces = 0;
    if (auto found = byIdentifier_.find(request.identifier); found != byIdentifier_.end()) {
      if (byId_[found->second].sender == service) replaces = found->second;
    }

    // Notify has a title and a body but no subtitle, so the subtitle becomes the body's first
    // line. When either is empty the other stands alone, with no stray line break.
    std::string body = content.subtitle.empty() ? content.body
                       : content.body.empty()   ? content.subtitle
                                                : content.subtitle + "\n" + content.body;
    // Escaped only for a service that reads markup; one that does not would show the entities as
    // text.
    if (contains(capabilities, "body-markup")) body = escapedMarkup(body);

    Shown shown;
    shown.identifier = request.identifier;
    shown.sender = service;
    std::vector<std::string> actions;
    std::vector<std::pair<std::string, std::string>> hints;
    if (contains(capabilities, "actions")) {
      // The list alternates keys and labels, for example "default", "Open", "later", "Remind me".
      actions.insert(actions.end(), {std::string(clickKey), clickLabel});
      for (const auto& action : presentation.actions) {
        // An app action under a reserved key could not be told from a click or a reply when the
        // signal returns, so it is left out.
        if (action.identifier == clickKey || action.identifier == replyKey) continue;
        if (action.textInput) {
          // The first text-input action becomes the reply; further ones are dropped, as are all of
          // them when the service offers no inline reply.
          if (!contains(capabilities, replyKey) || shown.replyAction) continue;
          // NotificationReplied carries only an id and the text, so the action it answers has to
          // be remembered here.
          shown.replyAction = action.identifier;
          actions.insert(actions.end(), {std::string(replyKey), action.title});
          hints.emplace_back("x-kde-reply-placeholder-text", action.textInput->placeholder);
          hints.emplace_back("x-kde-reply-submit-button-text", action.textInput->buttonTitle);
          continue;
        }
        shown.actionKeys.push_back(action.identifier);
        actions.insert(actions.end(), {action.identifier, action.title});
      }
    }
    if (presentation.playsSound && content.sound && content.sound->name) {
      hints.emplace_back("sound-name", *content.sound->name);
    }
    // Only the first attachment is passed on, as a file URL.
    if (!content.attachments.empty()) {
      hints.emplace_back("image-path", URL::fileURLWithPath(content.attachments.front().url.string(), false).absoluteString());
    }

    sd_bus* bus = thread.connection();
    sd_bus_message* call = nullptr;
    // From here on result holds the first failure. Every later step is skipped once it is
    // negative, so one exit below covers them all.
    int result = bus == nullptr ? -ENOTCONN
                                : sd_bus_message_new_method_call(bus, &call, service.c_str(), servicePath,
                                                                 serviceInterface, "Notify");
    if (result >= 0) {
      // The arguments must follow Notify's order: application name, id to replace, icon, title,
      // body, then actions, hints and timeout.
      result = sd_bus_message_append(call, "susss", options_.applicationName.c_str(), replaces, "",
                                     content.title.c_str(), body.c_str());
    }
    if (result >= 0) {
      // The array points into the strings of actions and must end in a null pointer, which marks
      // its length for sd-bus.
      std::vector<char*> list;
      for (auto& action : actions) list.push_back(action.data());
      list.push_back(nullptr);
      result = sd_bus_message_append_strv(call, list.data());
    }
    if (result >= 0) result = sd_bus_message_open_container(call, 'a', "{sv}");
    for (const auto& [key, value] : hints) {
      if (result >= 0) result = sd_bus_message_append(call, "{sv}", key.c_str(), "s", value.c_str());
    }
    if (result >= 0 && !presentation.playsSound) {
      result = sd_bus_message_append(call, "{sv}", "suppress-sound", "b", 1);
    }
    if (result >= 0) result = sd_bus_message_close_container(call);
    // A timeout of -1 leaves the time on screen to the service.
    if (result >= 0) result = sd_bus_message_append(call, "i", -1);
    if (result < 0) {
      // Releases a message that never reached callAsync. If it was not even created the pointer is
      // null, which sd_bus_message_unref accepts.
      sd_bus_message_unref(call);
      done(bus::systemCallError(result));
      return;
    }
    thread.callAsync(call, timeout(), [this, shown = std::move(shown), done](sd_bus_message* reply,
                                                                            const bus::CallError* error) mutable {
      std::uint32_t id = 0;
      if (reply == nullptr) {
        done(*error);
        return;
      }
      if (sd_bus_message_read(reply, "u", &id) < 0) {
        done(bus::CallError{"org.freedesktop.DBus.Error.InvalidArgs", "The notification service gave no id"});
        return;
      }
      // Both older claims go before the new pair is stored, which keeps the maps one to one. If
      // "mail" was 4 and the service now returns 9, entry 4 is dropped; if 9 still belonged to
      // "news", that record goes as well.
      if (auto previous = byIdentifier_.find(shown.identifier); previous != byIdentifier_.end()) {
        forget(previous->second);
      }
      if (auto reused = byId_.find(id); reused != byId_.end()) forget(id);
      byIdentifier_[shown.identifier] = id;
      byId_[id] = std::move(shown);
      done(std::nullopt);
    });
  }

  // The identifier is erased first because it is read from the record that the second erase
  // destroys. Unknown ids are ignored.
  void forget(std::uint32_t id) {
    auto found = byId_.find(id);
    if (found == byId_.end()) return;
    byIdentifier_.erase(found->second.identifier);
    byId_.erase(found);
  }

  /// The notification `id` when `sender` is the service instance that
  /// returned it.
  Shown* find(std::uint32_t id, const char* sender) {
    // The pointer leads into byId_ and is dead once forget() has run for this id.
    auto found = byId_.find(id);
    if (found == byId_.end() || sender == nullptr || found->second.sender != sender) return nullptr;
    return &found->second;
  }

  // The sink is locked only when the task runs on the main actor, so an event that arrives after
  // the backend has gone is dropped.
  void deliver(UserNotificationBackendEvent event) const {
    std::weak_ptr<EventSink> sink = sink_;
    Task<void>::detached(
        [sink, event]() -> Async<void> {
          auto strong = sink.lock();
          if (strong && strong->handler) strong->handler(event);
          co_return;
        },
        TaskOptions().withIsolation(MainActor::shared()));
  }

  // sd-bus takes a plain function, so the object travels as the userdata given in opened().
  // Returning 0 leaves the message to other handlers too.
  static int onSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
    static_cast<BusSide*>(userdata)->received(message);
    return 0;
  }

  // Turns three kinds of signal into events. Any other signal, an unreadable one, or one whose id
  // and sender match no record ends without an event.
  void received(sd_bus_message* message) {
    const char* sender = sd_bus_message_get_sender(message);
    std::uint32_t id = 0;
    UserNotificationBackendEvent event;
    if (sd_bus_message_is_signal(message, serviceInterface, "ActionInvoked")) {
      const char* key = nullptr;
      if (sd_bus_message_read(message, "us", &id, &key) < 0 || key == nullptr) return;
      Shown* shown = find(id, sender);
      if (shown == nullptr) return;
      // A click is reported under the app-side default identifier. Other keys count only if they
      // were sent with this notification.
      if (key == clickKey) {
        event.actionIdentifier = std::string(UserNotificationDefaultActionIdentifier);
      } else if (contains(shown->actionKeys, key)) {
        event.actionIdentifier = key;
      } else {
        return;
      }
      event.kind = UserNotificationBackendEvent::Kind::activated;
      event.identifier = shown->identifier;
    } else if (sd_bus_message_is_signal(message, serviceInterface, "NotificationReplied")) {
      const char* text = nullptr;
      if (sd_bus_message_read(message, "us", &id, &text) < 0 || text == nullptr) return;
      Shown* shown = find(id, sender);
      if (shown == nullptr || !shown->replyAction) return;
      event.kind = UserNotificationBackendEvent::Kind::activated;
      event.identifier = shown->identifier;
      event.actionIdentifier = *shown->replyAction;
      event.userText = text;
    } else if (sd_bus_message_is_signal(message, serviceInterface, "NotificationClosed")) {
      std::uint32_t reason = 0;
      if (sd_bus_message_read(message, "uu", &id, &reason) < 0) return;
      Shown* shown = find(id, sender);
      if (shown == nullptr) return;
      event.kind = UserNotificationBackendEvent::Kind::closed;
      // Copied now, because forget() below may destroy the record.
      event.identifier = shown->identifier;
      event.reason = closeReason(reason);
      // An expired notification may still be answered from the service's
      // list of earlier notifications.
      if (event.reason != UserNotificationCloseReason::expired) forget(id);
    } else {
      return;
    }
    deliver(std::move(event));
  }

  SessionBusNotificationOptions options_;
  std::weak_ptr<EventSink> sink_;
  // Kept in step with byIdentifier_: each record here has its identifier there, pointing back to
  // the same id. The lookups with operator[] depend on this, as they would otherwise create empty
  // records.
  std::map<std::uint32_t, Shown> byId_;
  std::map<std::string, std::uint32_t> byIdentifier_;
};

class SessionBusBackend final : public UserNotificationBackend {
 public:
  // The sink is converted to a weak pointer here, so sink_ has to be declared, and thus built,
  // before side_.
  explicit SessionBusBackend(SessionBusNotificationOptions options)
      : side_(std::make_shared<BusSide>(std::move(options), sink_)),
        thread_(std::make_unique<bus::BusThread>("tovel-notify", [side = side_] { return side->open(); })) {
    // Posted in the constructor, ahead of the other jobs this class posts, so the hooks are set
    // from the bus thread itself.
    thread_->post([side = side_](bus::BusThread& thread) {
      thread.setOnOpen([side](sd_bus* bus) { side->opened(bus); });
      thread.setOnLost([side] { side->lost(); });
    });
  }

  // Says whether the service is running or can be started; the user is not asked for consent.
  Async<UserNotificationAuthorizationStatus> authorizationStatus() override {
    auto ask = withCheckedContinuation<bool>([this](CheckedContinuation<bool> continuation) {
      thread_->post([side = side_, continuation](bus::BusThread& thread) {
        side->serviceAvailable(thread, [continuation](bool available) { continuation.resume(available); });
      });
    });
    const bool available = co_await ask;
    co_return available ? UserNotificationAuthorizationStatus::authorized : UserNotificationAuthorizationStatus::denied;
  }

  // Shows no prompt and ignores the options: the answer is that of authorizationStatus().
  Async<bool> requestAuthorization(UserNotificationAuthorizationOptions) override {
    const UserNotificationAuthorizationStatus status = co_await authorizationStatus();
    co_return status == UserNotificationAuthorizationStatus::authorized;
  }

  Async<void> show(const UserNotificationPresentation& presentation) override {
    auto shown = withCheckedThrowingContinuation<void>([this, &presentation](CheckedThrowingContinuation<void> continuation) {
      // The job takes its own copy of the presentation, as it runs on another thread than the
      // caller.
      thread_->post([side = side_, continuation, presentation](bus::BusThread& thread) {
        side->show(thread, presentation, [continuation](std::optional<bus::CallError> error) {
          if (!error) {
            continuation.resume();
            return;
          }
          // With no connection the text reads "The notification service failed:
          // org.freedesktop.DBus.Error.Disconnected: No connection to the bus".
          std::string description = "The notification service failed: " + error->name;
          if (!error->message.empty()) description += ": " + error->message;
          continuation.resumeThrowing(
              UserNotificationError(UserNotificationError::Kind::serviceFailed, std::move(description)));
        });
      });
    });
    co_await shown;
  }

  // Returns once the job is posted, without waiting for the service or reporting a failure.
  void withdraw(const std::string& identifier) override {
    thread_->post([side = side_, identifier](bus::BusThread& thread) { side->withdraw(thread, identifier); });
  }

  // deliver() reads the handler on the main actor without a lock, so it has to be set there as
  // well.
  void setEventHandler(EventHandler handler) override { sink_->handler = std::move(handler); }

 private:
  std::shared_ptr<EventSink> sink_ = std::make_shared<EventSink>();
  // Shared with the posted jobs and the thread's hooks, which each hold a reference of their own.
  std::shared_ptr<BusSide> side_;
  /// Ends first: no job or signal touches the rest afterwards.
  std::unique_ptr<bus::BusThread> thread_;
};

}  // namespace

std::shared_ptr<UserNotificationBackend> makeSessionBusNotificationBackend(SessionBusNotificationOptions options) {
  return std::make_shared<SessionBusBackend>(std::move(options));
}

}  // namespace platform

/*
 * Posts and observes notifications for an app on three centres: the distributed one, the process's
 * own and the workspace's. The nine handlers differ only in the Center they pass to post,
 * subscribe or unsubscribe, which check the JSON parameters. One process-wide manager, used on the
 * main actor, assigns subscription ids and keeps the tokens needed to end each registration. An
 * arriving notification is converted to JSON, joined with its subscription id and sent to the
 * client through TovelIPC in a task of its own. Plain numbers become doubles in both directions.
 */
#include "TovelRuntimeCore/Methods/Permission/SystemPreferencesNotificationMethods.hpp"

#include <cxxabi.h>

#include <any>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Application/Workspace.hpp"
#include "Platform/Coding/Codable.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/CoreFoundation/CFType.hpp"
#include "Platform/Events/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Notifications/OperationQueue.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/Values/URL.hpp"
#include "SystemPreferencesValues.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"

namespace tovel {
namespace sysprefsnotifications {

namespace json = boost::json;

constexpr const char* eventRequiredText = "event is required";
constexpr const char* eventKindText = "event must be a string or null";
constexpr const char* subscriptionIdText = "subscriptionId must be a non-negative integer";
constexpr const char* idRequiredText = "id is required";
constexpr const char* noIdLeftText = "No subscription id is left";

// Chooses the notification centre and also the manager's map of registrations. A new value needs a
// case in label, in post and in the manager's subscribe and unsubscribe.
enum class Center { distributed, local, workspace };

// The text goes out as the "center" field of each event, so clients see these exact words.
std::string_view label(Center center) {
  switch (center) {
    case Center::distributed:
      return "distributed";
    case Center::local:
      return "local";
    case Center::workspace:
      return "workspace";
  }
  // Reached only by a value outside the enum. The switch has no default, which lets a compiler
  // warn about a case left out.
  return "";
}

/// One value of an event's user info: the bare JSON value it holds.
struct JSONValue {
  json::value value;

  void encode(platform::Encoder& encoder) const { encodeJSON(value, encoder); }

  // Walks the value through the encoder: each member or element is wrapped in a JSONValue of its
  // own, whose encode comes back here one level deeper. The value {"a": [1]} passes through three
  // times, for the object, the array and the number.
  static void encodeJSON(const json::value& value, platform::Encoder& encoder) {
    switch (value.kind()) {
      case json::kind::object: {
        // The container is requested before the loop, so an object without members still asks for
        // a keyed container instead of writing nothing.
        auto container = encoder.container<platform::AnyCodingKey>();
        for (const auto& member : value.get_object()) {
          const JSONValue nested{member.value()};
          container.encode(nested, platform::AnyCodingKey(std::string_view(member.key())));
        }
        return;
      }
      case json::kind::array: {
        auto container = encoder.unkeyedContainer();
        for (const auto& element : value.get_array()) {
          const JSONValue nested{element};
          container->encode(nested);
        }
        return;
      }
      default:
        break;
    }
    // Requested only after objects and arrays have returned, because one value should ask for one
    // kind of container.
    auto container = encoder.singleValueContainer();
    switch (value.kind()) {
      case json::kind::string:
        container->encode(std::string_view(value.get_string()));
        return;
      case json::kind::bool_:
        container->encode(value.get_bool());
        return;
      case json::kind::double_:
        // A number that is not finite fails the encoding, so the event goes
        // without params.
        container->encode(value.get_double());
        return;
      case json::kind::int64:
        // Integers go out as doubles, like the numbers receivedValue makes itself. Beyond 2 to the
        // power 53 neighbouring integers can merge: 9007199254740993 becomes 9007199254740992.
        container->encode(static_cast<double>(value.get_int64()));
        return;
      case json::kind::uint64:
        container->encode(static_cast<double>(value.get_uint64()));
        return;
      default:
        // Null is written out, so a user info key with a null value still reaches the client.
        container->encodeNil();
        return;
    }
  }
};

/// The params of one event.
struct SystemPreferencesNotificationPayload {
  std::int64_t subscriptionId = 0;
  std::string center;
  std::string event;
  // Stays empty when the notification has no user info, and is encoded even then, so clients can
  // count on the key.
  std::map<std::string, JSONValue> userInfo;
  // Set only when the notification's object is a string; without it the "object" key is left out.
  std::optional<std::string> object;

  void encode(platform::Encoder& encoder) const {
    auto container = encoder.container<platform::AnyCodingKey>();
    container.encode(subscriptionId, "subscriptionId");
    container.encode(center, "center");
    container.encode(event, "event");
    container.encode(userInfo, "userInfo");
    container.encodeIfPresent(object, "object");
  }
};

// Posting: JSON parameters to user info.

std::any postedValue(const json::value& value);

// Calls postedValue for each member, which comes back here for nested objects; hence the
// declaration ahead of both.
platform::UserInfo postedUserInfo(const json::object& object) {
  platform::UserInfo userInfo;
  for (const auto& member : object) userInfo.set(std::string(member.key()), postedValue(member.value()));
  return userInfo;
}

/// Booleans stay Booleans, every other number becomes a double, nulls stay
/// null (an empty value).
std::any postedValue(const json::value& value) {
  switch (value.kind()) {
    case json::kind::bool_:
      // Kept apart from the numbers, so that true does not turn into 1.
      return value.get_bool();
    case json::kind::int64:
      // A posted 7 is stored as the double 7.0, so observers have one number type to look for.
      return static_cast<double>(value.get_int64());
    case json::kind::uint64:
      return static_cast<double>(value.get_uint64());
    case json::kind::double_:
      return value.get_double();
    case json::kind::string:
      // Copied into a std::string because std::any is read back by exact type, and receivedValue
      // looks for std::string rather than Boost's string.
      return std::string(value.get_string());
    case json::kind::object:
      return postedUserInfo(value.get_object());
    case json::kind::array: {
      platform::UserInfoArray list;
      for (const auto& element : value.get_array()) list.push_back(postedValue(element));
      return list;
    }
    case json::kind::null:
      break;
  }
  // An empty std::any stands for null, and receivedValue turns it back into a JSON null.
  return {};
}

// Receiving: user info to JSON.

std::string demangledName(const std::type_info& type) {
  // The demangler returns a buffer from malloc, or null when it fails. The text is therefore
  // copied before the buffer is freed; after a failure the raw type name is used, and freeing null
  // does nothing.
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string text = status == 0 && name != nullptr ? name : type.name();
  std::free(name);
  return text;
}

json::value receivedValue(const std::any& value);

json::object receivedObject(const platform::UserInfo& userInfo) {
  json::object object;
  for (const auto& [key, value] : userInfo) object[key] = receivedValue(value);
  return object;
}

// Writes the number to `out` as a double and returns true only if the value holds exactly a T. On
// false `out` is left alone, so calls can be chained.
template <class T>
bool receivedNumber(const std::any& value, json::value& out) {
  if (const auto* number = std::any_cast<T>(&value)) {
    out = static_cast<double>(*number);
    return true;
  }
  return false;
}

// Tries the known types one by one. std::any_cast matches the stored type exactly and converts
// nothing, so at most one test succeeds, and a type without a test ends at the last line.
json::value receivedValue(const std::any& value) {
  if (!value.has_value()) return nullptr;
  if (const auto* text = std::any_cast<std::string>(&value)) return json::value(*text);
  if (const auto* flag = std::any_cast<bool>(&value)) return *flag;
  json::value number;
  // Each arithmetic type needs a test of its own, since an int is not found by asking for a long.
  // The chain stops at the first match.
  if (receivedNumber<double>(value, number) || receivedNumber<float>(value, number) ||
      receivedNumber<int>(value, number) || receivedNumber<long>(value, number) ||
      receivedNumber<long long>(value, number) || receivedNumber<short>(value, number) ||
      receivedNumber<signed char>(value, number) || receivedNumber<unsigned>(value, number) ||
      receivedNumber<unsigned long>(value, number) || receivedNumber<unsigned long long>(value, number) ||
      receivedNumber<unsigned short>(value, number) || receivedNumber<unsigned char>(value, number)) {
    return number;
  }
  // Seconds become milliseconds: 1.5 seconds after the start of 1970 is sent as 1500.
  if (const auto* date = std::any_cast<platform::Date>(&value)) return date->timeIntervalSince1970() * 1000.0;
  if (const auto* url = std::any_cast<platform::URL>(&value)) return json::value(url->absoluteString());
  // Bytes travel as base64 text, which the client cannot tell from an ordinary string by its type.
  if (const auto* data = std::any_cast<platform::Data>(&value)) return json::value(data->base64EncodedString());
  if (const auto* nested = std::any_cast<platform::UserInfo>(&value)) return receivedObject(*nested);
  if (const auto* list = std::any_cast<platform::UserInfoArray>(&value)) {
    json::array array;
    for (const auto& element : *list) array.push_back(receivedValue(element));
    return array;
  }
  if (const auto* texts = std::any_cast<std::vector<std::string>>(&value)) {
    json::array array;
    for (const auto& text : *texts) array.emplace_back(text);
    return array;
  }
  if (const auto* object = std::any_cast<platform::CFTypeRef>(&value)) return systemPreferencesJSONValue(*object);
  // A value of any other type is replaced by its type's name, so its key still appears in the
  // event.
  return json::value(demangledName(value.type()));
}

/// Sends the event of `notification`, matched by the subscription `id` on
/// `center`, in a task of its own.
void notificationReceived(Center center, std::int64_t id, const platform::Notification& notification) {
  // Everything the event needs is copied into the payload before the task starts, because the
  // notification is only borrowed for the length of this call.
  SystemPreferencesNotificationPayload payload;
  payload.subscriptionId = id;
  payload.center = std::string(label(center));
  payload.event = notification.name.rawValue;
  if (notification.userInfo) {
    for (const auto& [key, value] : *notification.userInfo) payload.userInfo[key] = JSONValue{receivedValue(value)};
  }
  if (const auto* object = notification.object.get<std::string>()) payload.object = *object;
  // The task's handle is not kept: this function returns without waiting for the event to be sent,
  // and it learns nothing of the outcome.
  platform::Task<void>(
      [payload = std::move(payload)]() mutable -> platform::Async<void> {
        // Moving the captured payload out is what requires the lambda to be mutable.
        const std::optional<SystemPreferencesNotificationPayload> params = std::move(payload);
        std::optional<std::string> data = TovelIPC::encodeParams(params);
        std::string method(systemPreferencesNotificationEventName);
        const auto client = TovelIPC::nodeStdio();
        // Sent whether or not the encoding gave any data, so a client can receive the event
        // without params.
        co_await client->sendEventData(std::move(method), std::move(data));
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
}

/// The subscriptions of the process, on the main actor only.
class SystemPreferencesNotificationManager {
 public:
  static SystemPreferencesNotificationManager& shared() {
    // Created on first use and never deleted, so no destructor runs at exit to end the remaining
    // registrations.
    static auto* manager = new SystemPreferencesNotificationManager;
    return *manager;
  }

  // Registers an observer and returns its id, taken from the counter or as requested. With the
  // counter at 2, a request for 7 uses 7 and moves the counter to 8; a later request for 3 uses 3
  // and leaves it at 8. One counter serves the three centres, but each centre has its own map, so
  // the same id can be requested on two of them. Asking again for an id on the same centre
  // replaces its registration.
  std::int64_t subscribe(Center center, const std::optional<std::string>& event,
                         std::optional<std::int64_t> subscriptionId) {
    platform::MainActor::assertIsolated();
    std::int64_t id = 0;
    if (!subscriptionId) {
      // Only a requested id just below the largest brings the counter here.
      if (nextSubscriptionId == std::numeric_limits<std::int64_t>::max()) {
        throw NativeMethodError::executionFailed(noIdLeftText);
      }
      // The counter stays above every id used so far, so this one is free on all three centres.
      id = nextSubscriptionId++;
    } else {
      id = *subscriptionId;
      // The caller refuses the largest id, so there is always a next one.
      if (id >= nextSubscriptionId) nextSubscriptionId = id + 1;
    }
    // A registration of this id would otherwise stay on the centre with no
    // way left to end it.
    unsubscribe(center, id);
    // Without an event the name stays empty, and the observer receives every notification of the
    // centre.
    std::optional<platform::NotificationName> name;
    if (event) name = platform::NotificationName(*event);
    // Holds only the centre's kind and the id, both by value, so it does not depend on the
    // manager's maps when a notification arrives.
    auto handler = [center, id](const platform::Notification& notification) {
      notificationReceived(center, id, notification);
    };
    switch (center) {
      case Center::distributed: {
        auto centre = platform::DistributedNotificationCenter::defaultCenter();
        const auto token = centre->addObserver(std::move(name), std::nullopt,
                                               platform::NotificationSuspensionBehavior::coalesce, std::move(handler));
        // The centre is stored with the token, since the token has to be given back to the centre
        // that issued it.
        distributedObservers[id] = {centre, token};
        break;
      }
      case Center::local: {
        const auto& centre = platform::NotificationCenter::defaultCenter();
        // The main queue is named so that the handler runs there, whichever thread posts the
        // notification.
        const auto token = centre->addObserver(std::move(name), {}, platform::OperationQueue::main(), std::move(handler));
        localObservers[id] = {centre, token};
        break;
      }
      case Center::workspace: {
        // Workspace notifications have a centre of their own; an observer on the default centre
        // would not see them.
        const auto& centre = platform::Workspace::shared().notificationCenter();
        const auto token = centre->addObserver(std::move(name), {}, platform::OperationQueue::main(), std::move(handler));
        workspaceObservers[id] = {centre, token};
        break;
      }
    }
    return id;
  }

  // Looks only in the map of the given centre. An id that is not registered there is ignored,
  // which subscribe relies on when it clears an id before using it.
  void unsubscribe(Center center, std::int64_t subscriptionId) {
    platform::MainActor::assertIsolated();
    switch (center) {
      case Center::distributed:
        end(distributedObservers, subscriptionId);
        break;
      case Center::local:
        end(localObservers, subscriptionId);
        break;
      case Center::workspace:
        end(workspaceObservers, subscriptionId);
        break;
    }
  }

 private:
  /// A registration and the centre that holds it (which the manager does
  /// not keep alive: a replaced distributed centre goes away).
  template <class Centre, class Token>
  struct Registration {
    std::weak_ptr<Centre> center;
    Token token;
  };
  template <class Centre, class Token>
  using Observers = std::map<std::int64_t, Registration<Centre, Token>>;

  template <class Centre, class Token>
  static void end(Observers<Centre, Token>& observers, std::int64_t subscriptionId) {
    const auto found = observers.find(subscriptionId);
    if (found == observers.end()) return;
    // Taken out of the map before the centre is called, so the map no longer lists the
    // registration even if removeObserver throws.
    const auto registration = std::move(found->second);
    observers.erase(found);
    // If the centre is gone there is no registration left to remove, and dropping the map entry
    // was enough.
    if (const auto centre = registration.center.lock()) centre->removeObserver(registration.token);
  }

  // The next id to hand out: 0 at first, and it only ever grows.
  std::int64_t nextSubscriptionId = 0;
  Observers<platform::DistributedNotificationCenter, platform::DistributedObserverToken> distributedObservers;
  Observers<platform::NotificationCenter, platform::NotificationObserverToken> localObservers;
  // Has the same type as localObservers, so the compiler does not notice if the two are mixed up.
  Observers<platform::NotificationCenter, platform::NotificationObserverToken> workspaceObservers;
};

// Treats null params like an object without the key, so callers need no null check of their own.
const json::value* member(const json::object* params, std::string_view key) {
  return params != nullptr ? params->if_contains(key) : nullptr;
}

json::value post(Center center, const json::object* params) {
  const json::value* event = member(params, "event");
  // Unlike in subscribe, a null event is refused: a notification has to have a name to be posted.
  if (event == nullptr || !event->is_string()) throw NativeMethodError::invalidParams(eventRequiredText);
  // A userInfo that is not an object counts as none and is not an error.
  const json::value* given = member(params, "userInfo");
  const platform::UserInfo userInfo =
      given != nullptr && given->is_object() ? postedUserInfo(given->get_object()) : platform::UserInfo();
  const platform::NotificationName name(std::string(event->get_string()));
  switch (center) {
    case Center::distributed: {
      const json::value* immediately = member(params, "deliverImmediately");
      // Only a JSON true asks for immediate delivery. A missing key or another kind, such as the
      // number 1, counts as false.
      const bool deliverImmediately = immediately != nullptr && immediately->is_bool() && immediately->get_bool();
      try {
        // A platform error is turned into a method error, so the caller gets its description as
        // the failure text.
        platform::DistributedNotificationCenter::defaultCenter()->postNotificationName(name, std::nullopt, userInfo,
                                                                                       deliverImmediately);
      } catch (const platform::Error& error) {
        // Nothing was sent (a post too large for the session bus).
        throw NativeMethodError::executionFailed(error.localizedDescription());
      }
      break;
    }
    case Center::local:
      platform::NotificationCenter::defaultCenter()->post(name, {}, userInfo);
      break;
    case Center::workspace:
      platform::Workspace::shared().notificationCenter()->post(name, {}, userInfo);
      break;
  }
  // True means that the centre accepted the post, not that anyone observed it.
  return true;
}

json::value subscribe(Center center, const json::object* params) {
  std::optional<std::string> event;
  // A missing event and a null one both mean every notification. Any other kind but a string is
  // refused, so a mistake such as a number does not widen the subscription.
  if (const json::value* given = member(params, "event"); given != nullptr && !given->is_null()) {
    if (!given->is_string()) throw NativeMethodError::invalidParams(eventKindText);
    event = std::string(given->get_string());
  }
  std::optional<std::int64_t> subscriptionId;
  // Presence is tested apart from the value: an absent id asks for one from the counter, while an
  // id that is present but unusable is an error.
  if (member(params, "subscriptionId") != nullptr) {
    subscriptionId = appparams::integer(params, "subscriptionId");
    // The largest integer is refused because the manager moves its counter to the id plus one,
    // which would overflow.
    if (!subscriptionId || *subscriptionId < 0 || *subscriptionId == std::numeric_limits<std::int64_t>::max()) {
      throw NativeMethodError::invalidParams(subscriptionIdText);
    }
  }
  // The client gets this number back as "subscriptionId" in each event and passes it as "id" to
  // the unsubscribe method of the same centre.
  return SystemPreferencesNotificationManager::shared().subscribe(center, event, subscriptionId);
}

json::value unsubscribe(Center center, const json::object* params) {
  const auto id = appparams::integer(params, "id");
  if (!id) throw NativeMethodError::invalidParams(idRequiredText);
  // An unknown or negative id finds nothing in the map and still answers true, so ending a
  // subscription twice is not an error.
  SystemPreferencesNotificationManager::shared().unsubscribe(center, *id);
  return true;
}

}  // namespace sysprefsnotifications

using sysprefsnotifications::Center;

// The distributed centre also reaches other processes, and it is the only one for which
// "deliverImmediately" is read.
platform::Async<boost::json::value> SystemPreferencesPostNotificationMethod::perform(const boost::json::object* params) {
  co_return sysprefsnotifications::post(Center::distributed, params);
}

// Stays within this process: it reaches observers on the default centre, such as those of
// subscribeLocalNotification.
platform::Async<boost::json::value> SystemPreferencesPostLocalNotificationMethod::perform(
    const boost::json::object* params) {
  co_return sysprefsnotifications::post(Center::local, params);
}

platform::Async<boost::json::value> SystemPreferencesPostWorkspaceNotificationMethod::perform(
    const boost::json::object* params) {
  co_return sysprefsnotifications::post(Center::workspace, params);
}

// The manager asserts the main actor, so this handler and the five after it have to run there.
platform::Async<boost::json::value> SystemPreferencesSubscribeNotificationMethod::perform(
    const boost::json::object* params) {
  co_return sysprefsnotifications::subscribe(Center::distributed, params);
}

platform::Async<boost::json::value> SystemPreferencesSubscribeLocalNotificationMethod::perform(
    const boost::json::object* params) {
  co_return sysprefsnotifications::subscribe(Center::local, params);
}

platform::Async<boost::json::value> SystemPreferencesSubscribeWorkspaceNotificationMethod::perform(
    const boost::json::object* params) {
  co_return sysprefsnotifications::subscribe(Center::workspace, params);
}

// An id from a local or workspace subscription is not ended here, although the answer is true all
// the same.
platform::Async<boost::json::value> SystemPreferencesUnsubscribeNotificationMethod::perform(
    const boost::json::object* params) {
  co_return sysprefsnotifications::unsubscribe(Center::distributed, params);
}

platform::Async<boost::json::value> SystemPreferencesUnsubscribeLocalNotificationMethod::perform(
    const boost::json::object* params) {
  co_return sysprefsnotifications::unsubscribe(Center::local, params);
}

platform::Async<boost::json::value> SystemPreferencesUnsubscribeWorkspaceNotificationMethod::perform(
    const boost::json::object* params) {
  co_return sysprefsnotifications::unsubscribe(Center::workspace, params);
}

// The names without "Local" or "Workspace" are those of the distributed centre. Each class has to
// be paired with the name of its own centre, because a swapped pair would compile and then act on
// the wrong one.
void registerSystemPreferencesNotificationMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<SystemPreferencesPostNotificationMethod>("systemPreferences.postNotification"));
  registry.registerMethod(
      std::make_shared<SystemPreferencesPostLocalNotificationMethod>("systemPreferences.postLocalNotification"));
  registry.registerMethod(
      std::make_shared<SystemPreferencesPostWorkspaceNotificationMethod>("systemPreferences.postWorkspaceNotification"));
  registry.registerMethod(
      std::make_shared<SystemPreferencesSubscribeNotificationMethod>("systemPreferences.subscribeNotification"));
  registry.registerMethod(
      std::make_shared<SystemPreferencesSubscribeLocalNotificationMethod>("systemPreferences.subscribeLocalNotification"));
  registry.registerMethod(std::make_shared<SystemPreferencesSubscribeWorkspaceNotificationMethod>(
      "systemPreferences.subscribeWorkspaceNotification"));
  registry.registerMethod(
      std::make_shared<SystemPreferencesUnsubscribeNotificationMethod>("systemPreferences.unsubscribeNotification"));
  registry.registerMethod(std::make_shared<SystemPreferencesUnsubscribeLocalNotificationMethod>(
      "systemPreferences.unsubscribeLocalNotification"));
  registry.registerMethod(std::make_shared<SystemPreferencesUnsubscribeWorkspaceNotificationMethod>(
      "systemPreferences.unsubscribeWorkspaceNotification"));
}

}  // namespace tovel

/*
 * Lets the runtime's callers show, close, list and remove system notifications through native
 * methods that take JSON parameters. Each method first asserts that it runs on the main actor,
 * reads what it needs through the small typed helpers, and passes the work to the shared
 * SystemNotificationManager. Parameters that don't fit end in NativeMethodError::invalidParams
 * before the manager is reached. The methods keep no state between calls; a later call refers to
 * earlier notifications by the id or groupId strings given when they were shown.
 */
#include "TovelRuntimeCore/Methods/System/SystemNotificationMethods.hpp"

#include <memory>
#include <optional>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Values/UUID.hpp"
#include "TovelRuntimeCore/Notifications/SystemNotificationManager.hpp"

namespace tovel {

namespace {

// A parameter counts only with the expected JSON type; any other value is
// taken as absent.

std::optional<std::string> stringParam(const boost::json::object* params, std::string_view key) {
  if (params == nullptr) return std::nullopt;
  const auto* value = params->if_contains(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  // The result is an owned copy, so it doesn't depend on the JSON afterwards. An empty string
  // counts as present; callers that mind must test for it themselves.
  return std::string(value->get_string());
}

// Numbers and strings such as 1 or "true" count as absent, so the caller's value_or default
// applies to them.
std::optional<bool> boolParam(const boost::json::object* params, std::string_view key) {
  if (params == nullptr) return std::nullopt;
  const auto* value = params->if_contains(key);
  if (value == nullptr || !value->is_bool()) return std::nullopt;
  return value->get_bool();
}

// The returned pointer borrows from `params` and is good only as long as that object stays alive
// and unchanged.
const boost::json::array* arrayParam(const boost::json::object* params, std::string_view key) {
  if (params == nullptr) return nullptr;
  const auto* value = params->if_contains(key);
  return value != nullptr ? value->if_array() : nullptr;
}

/// The button titles: each element's string `text` ("Show" when empty);
/// elements without one are skipped and take no index.
std::vector<std::string> buttonTitles(const boost::json::object* params) {
  std::vector<std::string> titles;
  const auto* actions = arrayParam(params, "actions");
  if (actions == nullptr) return titles;
  for (const auto& element : *actions) {
    const auto* action = element.if_object();
    if (action == nullptr) continue;
    const auto text = stringParam(action, "text");
    if (!text) continue;
    // The place in this list is the button's index. [{"text":"Open"}, {"id":"x"}, {"text":""}]
    // gives "Open" at 0 and "Show" at 1, because the element without text takes no place.
    titles.push_back(text->empty() ? std::string("Show") : *text);
  }
  return titles;
}

}  // namespace

platform::Async<boost::json::value> ShowNotificationMethod::execute(const boost::json::object* params,
                                                                    platform::Window*) {
  platform::MainActor::assertIsolated();
  const auto title = stringParam(params, "title");
  // Only an absent or mistyped title is refused; an empty string passes.
  if (params == nullptr || params->empty() || !title) throw NativeMethodError::invalidParams("title is required");
  auto body = stringParam(params, "body");
  // `message` stands in only when `body` is absent or no string. An empty `body` is still present
  // and wins over a filled `message`.
  if (!body) body = stringParam(params, "message");
  if (!body) throw NativeMethodError::invalidParams("body or message is required");

  SystemNotificationContent content;
  content.title = *title;
  content.body = *body;
  const auto id = stringParam(params, "id");
  // A missing or empty id gets a fresh UUID. The reply is just true and doesn't carry that id, so
  // a caller that means to address this notification later does better to pass its own.
  content.id = id && !id->empty() ? *id : platform::UUID().uuidString();
  // The optional texts stay unset when absent, which keeps "not given" apart from "given but
  // empty".
  content.subtitle = stringParam(params, "subtitle");
  content.silent = boolParam(params, "silent").value_or(false);
  content.icon = stringParam(params, "icon");
  content.sound = stringParam(params, "sound");
  content.hasReply = boolParam(params, "hasReply").value_or(false);
  content.replyPlaceholder = stringParam(params, "replyPlaceholder");
  content.closeButtonText = stringParam(params, "closeButtonText");
  content.groupId = stringParam(params, "groupId");
  content.actions = buttonTitles(params);

  auto manager = SystemNotificationManager::shared();
  // Everything needed from `params` is already copied into `content`, so nothing reads the
  // caller's JSON after this suspension.
  co_await manager->showNotification(content);
  co_return true;
}

platform::Async<boost::json::value> CloseNotificationMethod::execute(const boost::json::object* params,
                                                                     platform::Window*) {
  platform::MainActor::assertIsolated();
  const auto id = stringParam(params, "id");
  if (!id || id->empty()) throw NativeMethodError::invalidParams("id is required");
  // Closing reports an event by default; only a JSON false turns that off.
  const bool emitEvent = boolParam(params, "emitEvent").value_or(true);
  SystemNotificationManager::shared()->close(*id, emitEvent);
  co_return true;
}

platform::Async<boost::json::value> GetNotificationHistoryMethod::execute(const boost::json::object*,
                                                                          platform::Window*) {
  platform::MainActor::assertIsolated();
  auto manager = SystemNotificationManager::shared();
  boost::json::array history = co_await manager->getHistory();
  co_return boost::json::value(std::move(history));
}

platform::Async<boost::json::value> RemoveNotificationsMethod::execute(const boost::json::object* params,
                                                                       platform::Window*) {
  platform::MainActor::assertIsolated();
  const auto* list = arrayParam(params, "ids");
  if (list == nullptr) throw NativeMethodError::invalidParams("ids are required");
  std::vector<std::string> ids;
  for (const auto& element : *list) {
    // One element that is no string refuses the whole call: ["a", 5] removes nothing, since the
    // manager is called only after the full list was read. An empty array passes and yields an
    // empty list.
    if (!element.is_string()) throw NativeMethodError::invalidParams("ids are required");
    ids.emplace_back(element.get_string());
  }
  SystemNotificationManager::shared()->removeNotifications(ids);
  co_return true;
}

platform::Async<boost::json::value> RemoveAllNotificationsMethod::execute(const boost::json::object*,
                                                                          platform::Window*) {
  platform::MainActor::assertIsolated();
  auto manager = SystemNotificationManager::shared();
  // Delivered notifications and attachments are cleared by separate calls, so both are needed for
  // a full removal.
  manager->center()->removeAllDeliveredNotifications();
  manager->removeAllAttachments();
  co_return true;
}

platform::Async<boost::json::value> RemoveNotificationsByGroupIdMethod::execute(const boost::json::object* params,
                                                                                platform::Window*) {
  platform::MainActor::assertIsolated();
  const auto groupId = stringParam(params, "groupId");
  // Unlike the id in CloseNotificationMethod, an empty groupId is accepted and passed on.
  if (!groupId) throw NativeMethodError::invalidParams("groupId is required");
  auto manager = SystemNotificationManager::shared();
  const std::string group = *groupId;
  // The string argument picks the group overload, which is awaited; the vector of ids above picks
  // the other one.
  co_await manager->removeNotifications(group);
  co_return true;
}

void registerSystemNotificationMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<ShowNotificationMethod>());
  registry.registerMethod(std::make_shared<CloseNotificationMethod>());
  registry.registerMethod(std::make_shared<GetNotificationHistoryMethod>());
  registry.registerMethod(std::make_shared<RemoveNotificationsMethod>());
  registry.registerMethod(std::make_shared<RemoveAllNotificationsMethod>());
  registry.registerMethod(std::make_shared<RemoveNotificationsByGroupIdMethod>());
}

}  // namespace tovel

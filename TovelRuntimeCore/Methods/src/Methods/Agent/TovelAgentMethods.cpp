/*
 * Turns the `aiAgent.*` native method calls into notifications on the default notification center;
 * no window is opened, bound or closed by the code here. AgentMethod::execute hops to the main
 * actor and then runs the synchronous perform, so parameter checks, logging and posting happen
 * there in that order. Parameters travel as user info entries under the AgentNotificationKeys
 * names, and an app identifier is resolved to its project's runtime folder on the way. An answer
 * of true says that the notification was posted, not that a receiver acted on it.
 */
#include "TovelRuntimeCore/Methods/Agent/TovelAgentMethods.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Values/URL.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"
#include "TovelRuntimeCore/AppModel/TovelProjectLayout.hpp"
#include "TovelRuntimeCore/Backend/BackendNotifications.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {
namespace {

void agentLog(const std::string& message) {
  pelmora::logger::info(pelmora::Log::Domains::app, message);
}

/// The parameters as the log shows them: their JSON text, "nil" for none.
std::string describedParams(const boost::json::object* params) {
  return params != nullptr ? boost::json::serialize(*params) : std::string("nil");
}

/// The string under `key`, when there is one.
std::optional<std::string> agentString(const boost::json::object* params, std::string_view key) {
  // No parameters, no such key and a value of another type all give none, so {"appId": 5} reads
  // like {}. An empty string does come through, and a caller that cares has to test for it.
  if (params == nullptr) return std::nullopt;
  const auto* value = params->if_contains(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

/// The runtime folder of the app `appId`'s project (existing or not); none
/// when the identifier cannot name a project folder.
std::optional<std::filesystem::path> agentRuntimeDirectory(const std::string& appId) {
  const auto project = TovelAppPaths::projectDirectory(appId);
  if (!project) return std::nullopt;
  return TovelProjectLayout::runtimeDirectory(*project);
}

// Object and user info have defaults so that the open-last-used and close-all notifications can be
// posted by name alone.
void postAgentNotification(std::string_view name, platform::NotificationObject object = {},
                           std::optional<platform::UserInfo> userInfo = std::nullopt) {
  platform::NotificationCenter::defaultCenter()->post(platform::NotificationName(name), std::move(object),
                                                      std::move(userInfo));
}

/// The user info's keys as a list: ["a", "b"].
std::string describedKeys(const platform::UserInfo& userInfo) {
  std::string text = "[";
  for (const auto& [key, value] : userInfo) {
    // Text longer than the opening bracket means a key was already written, so the separator goes
    // before the second and later keys. Without keys the result is "[]".
    if (text.size() > 1) text += ", ";
    text += "\"" + key + "\"";
  }
  return text + "]";
}

// A warning only: both callers go on to post their notification, just without the project entry.
void logNoProjectFolder(std::string_view method, const std::string& appId) {
  pelmora::logger::warning(pelmora::Log::Domains::app,
                           std::string(method) + ": App " + appId +
                               " cannot name a project folder; the notification carries no project");
}

}  // namespace

// Both pointers are used after the suspension at the hop, so the caller must keep the parameters
// and the window alive until the returned task has finished.
platform::Async<boost::json::value> AgentMethod::execute(const boost::json::object* params, platform::Window* window) {
  co_await platform::MainActor::hop();
  co_return perform(params, window);
}

// `appId` is optional here. A missing, non-text or empty one posts the notification with empty
// user info, which the log describes as a new project.
boost::json::value OpenAIAgentMethod::perform(const boost::json::object* params, platform::Window*) {
  agentLog("OpenAIAgentMethod called with params: " + describedParams(params));
  platform::UserInfo userInfo;
  const auto appId = agentString(params, AgentNotificationKeys::appId);
  if (appId && !appId->empty()) {
    // Stored before the folder lookup, so that receivers still get the identifier when it cannot
    // name a project folder.
    userInfo.set(std::string(AgentNotificationKeys::appId), *appId);
    if (const auto runtime = agentRuntimeDirectory(*appId)) {
      // This entry is a file URL marked as a directory, whereas the `projectPath` entry of the
      // bind and close methods is plain text.
      userInfo.set(std::string(AgentNotificationKeys::projectURL),
                   platform::URL::fileURLWithPath(runtime->string(), true));
      agentLog("OpenAIAgentMethod: Opening for app " + *appId + " at " + runtime->string());
    } else {
      logNoProjectFolder("OpenAIAgentMethod", *appId);
    }
  } else {
    agentLog("OpenAIAgentMethod: Opening for new project (no appId provided)");
  }
  // The user info is copied, not moved, because the log line after it still reads the keys.
  postAgentNotification(BackendNotifications::openAIAgentWindow, {}, userInfo);
  agentLog("OpenAIAgentMethod: Notification posted with keys " + describedKeys(userInfo));
  return true;
}

boost::json::value OpenLastUsedAIAgentMethod::perform(const boost::json::object*, platform::Window*) {
  agentLog("OpenLastUsedAIAgentMethod called");
  postAgentNotification(BackendNotifications::openLastUsedAIAgentWindow);
  return true;
}

boost::json::value BindAIAgentProjectMethod::perform(const boost::json::object* params, platform::Window* window) {
  agentLog("BindAIAgentProjectMethod called with params: " + describedParams(params));
  const auto projectPath = agentString(params, AgentNotificationKeys::projectPath);
  // Thrown before anything is posted, so a refused call has no effect beyond its log line.
  if (!projectPath) throw NativeMethodError::invalidParams("projectPath is required");
  platform::UserInfo userInfo;
  userInfo.set(std::string(AgentNotificationKeys::projectPath), *projectPath);
  platform::NotificationObject object;
  // The window travels as the notification's object, not in the user info; without a window the
  // object stays empty.
  if (window != nullptr) object = platform::NotificationObject(window);
  postAgentNotification(BackendNotifications::bindAIAgentProjectWindow, std::move(object), std::move(userInfo));
  return true;
}

// Unlike OpenAIAgentMethod, this needs an `appId`. The project is derived through the same
// agentRuntimeDirectory, so opening and closing with one identifier name the same folder.
boost::json::value CloseAIAgentMethod::perform(const boost::json::object* params, platform::Window*) {
  agentLog("CloseAIAgentMethod called with params: " + describedParams(params));
  const auto appId = agentString(params, AgentNotificationKeys::appId);
  if (!appId) throw NativeMethodError::invalidParams("appId is required");
  platform::UserInfo userInfo;
  userInfo.set(std::string(AgentNotificationKeys::appId), *appId);
  const auto runtime = agentRuntimeDirectory(*appId);
  if (runtime) {
    userInfo.set(std::string(AgentNotificationKeys::projectPath), runtime->string());
  } else {
    logNoProjectFolder("CloseAIAgentMethod", *appId);
  }
  postAgentNotification(BackendNotifications::closeAIAgentWindow, {}, std::move(userInfo));
  // The user info has been moved away by now, so the folder is logged from `runtime`.
  if (runtime) agentLog("CloseAIAgentMethod: Notification posted for project: " + runtime->string());
  return true;
}

boost::json::value CloseAllAIAgentsMethod::perform(const boost::json::object*, platform::Window*) {
  agentLog("CloseAllAIAgentsMethod called");
  postAgentNotification(BackendNotifications::closeAllAIAgentWindows);
  return true;
}

void registerAgentMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<OpenAIAgentMethod>("aiAgent.open"));
  registry.registerMethod(std::make_shared<OpenLastUsedAIAgentMethod>("aiAgent.openLastUsed"));
  registry.registerMethod(std::make_shared<BindAIAgentProjectMethod>("aiAgent.bindProject"));
  registry.registerMethod(std::make_shared<CloseAIAgentMethod>("aiAgent.close"));
  registry.registerMethod(std::make_shared<CloseAllAIAgentsMethod>("aiAgent.closeAll"));
}

}  // namespace tovel

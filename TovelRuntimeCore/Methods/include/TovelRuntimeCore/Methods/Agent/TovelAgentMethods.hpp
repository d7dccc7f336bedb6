#pragma once
// The "aiAgent." methods: requests for agent windows, handed to the
// application that hosts the runtime as notifications on the default
// notification centre (names in Backend/BackendNotifications.hpp). The
// runtime opens and closes no window itself and observes none of them.
//
//   "aiAgent.open"         {appId?}      -> true  "openAIAgentWindow"
//   "aiAgent.openLastUsed"               -> true  "openLastUsedAIAgentWindow"
//   "aiAgent.bindProject"  {projectPath} -> true  "bindAIAgentProjectWindow"
//   "aiAgent.close"        {appId}       -> true  "closeAIAgentWindow"
//   "aiAgent.closeAll"                   -> true  "closeAllAIAgentWindows"
//
// User info: `appId` (text, as given), `projectURL` (a directory file URL,
// `platform::URL`), `projectPath` (text). "aiAgent.open" with a non-empty
// `appId` string names the app's runtime folder as `projectURL`; without one
// it asks for a new project and passes an empty user info. "aiAgent.close"
// names the runtime folder's path as `projectPath`. An identifier that cannot
// name a project folder (TovelAppPaths::projectDirectory) has no runtime
// folder: its notification carries `appId` alone, and that is logged.
// "aiAgent.bindProject" passes `projectPath` unchanged, with the calling
// window (`platform::Window*`, none for the backend) as the object. The two
// required parameters may be empty strings. Each method posts on the main
// actor and answers once the observers have run.

#include <string>
#include <string_view>
#include <utility>

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"

namespace tovel {

/// The user-info keys of the agent-window notifications.
namespace AgentNotificationKeys {
inline constexpr std::string_view appId = "appId";
inline constexpr std::string_view projectURL = "projectURL";
inline constexpr std::string_view projectPath = "projectPath";
}  // namespace AgentNotificationKeys

class AgentMethod : public NativeMethod {
 public:
  explicit AgentMethod(std::string methodName) : methodName(std::move(methodName)) {}

  std::string_view name() const final { return methodName; }
  /// Moves to the main actor, then runs `perform`.
  platform::Async<boost::json::value> execute(const boost::json::object* params, platform::Window* window) final;

  std::string methodName;

 protected:
  virtual boost::json::value perform(const boost::json::object* params, platform::Window* window) = 0;
};

#define TOVEL_AGENT_METHOD(Type)                                                                   \
  class Type final : public AgentMethod {                                                          \
   public:                                                                                         \
    using AgentMethod::AgentMethod;                                                                \
                                                                                                   \
   protected:                                                                                      \
    boost::json::value perform(const boost::json::object* params, platform::Window* window) override; \
  };

TOVEL_AGENT_METHOD(OpenAIAgentMethod)
TOVEL_AGENT_METHOD(OpenLastUsedAIAgentMethod)
TOVEL_AGENT_METHOD(BindAIAgentProjectMethod)
TOVEL_AGENT_METHOD(CloseAIAgentMethod)
TOVEL_AGENT_METHOD(CloseAllAIAgentsMethod)

#undef TOVEL_AGENT_METHOD

/// Registers the "aiAgent." methods.
void registerAgentMethods(NativeMethodRegistry& registry);

}  // namespace tovel

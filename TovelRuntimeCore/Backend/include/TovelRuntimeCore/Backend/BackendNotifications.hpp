#pragma once
// Names of the in-process notifications around the backend, posted and
// observed on the process's default notification center. The poster of each
// decides its object and user info.

#include <string_view>

namespace tovel::BackendNotifications {

/// Posted on the main actor, object nil, once the backend client is connected
/// to a newly started backend's standard input.
inline constexpr std::string_view nodeBackendDidConnect = "nodeBackendDidConnect";
/// Posted from a task off the main actor, object nil, at every restart of the
/// backend; observers must not assume the main thread.
inline constexpr std::string_view webViewConfigDidChange = "webViewConfigDidChange";
/// Posted by the agent-window methods.
inline constexpr std::string_view openAIAgentWindow = "openAIAgentWindow";
inline constexpr std::string_view openLastUsedAIAgentWindow = "openLastUsedAIAgentWindow";
inline constexpr std::string_view bindAIAgentProjectWindow = "bindAIAgentProjectWindow";
inline constexpr std::string_view closeAIAgentWindow = "closeAIAgentWindow";
inline constexpr std::string_view closeAllAIAgentWindows = "closeAllAIAgentWindows";

}  // namespace tovel::BackendNotifications

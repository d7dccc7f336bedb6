#pragma once
// How the headless engine's objects take private messages by selector: a
// message its class does not list, or one with missing or mistyped
// arguments, stops the process as the engine does.

#include <any>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Fatal.hpp"
#include "Platform/WebKit/WebKit.hpp"

namespace platform::selector_messages {

// The private messages the web view and the engine's classes share.
inline constexpr std::string_view inspectorSelector = "_inspector";
inline constexpr std::string_view presentationSelector = "_doAfterNextPresentationUpdate:";
inline constexpr std::string_view activityStateSelector = "_doAfterActivityStateUpdate:";
inline constexpr std::string_view killSelector = "_killWebContentProcessAndResetState";
// Ways to end the web-content process: the engine answers the public one;
// the two private ones only when a test adds them.
inline constexpr std::string_view terminateSelector = "terminateWebContentProcess";
inline constexpr std::string_view privateTerminateSelector = "_terminateWebContentProcess";
inline constexpr std::string_view privateKillSelector = "_killWebContentProcess";
inline constexpr std::string_view processIdentifierSelector = "_webProcessIdentifier";
inline constexpr std::string_view suspendSelector = "_processWillSuspendForTesting:";
inline constexpr std::string_view resumeSelector = "_processDidResumeForTesting";
inline constexpr std::string_view snapshotSelector = "_windowSnapshotInRect:withOptions:";


inline bool answers(const RuntimeInstance& object, std::string_view selector) {
  return static_cast<const WebKitClass&>(*object.runtimeClass()).instancesRespondToSelector(selector);
}

[[noreturn]] inline void unrecognized(std::string_view selector) {
  fatalError("unrecognized selector sent to a web engine object: " + std::string(selector));
}

inline void requireAnswer(const RuntimeInstance& object, std::string_view selector) {
  if (!answers(object, selector)) unrecognized(selector);
}

template <class T>
T argument(const std::vector<std::any>& arguments, std::size_t index, std::string_view selector) {
  if (index >= arguments.size()) fatalError("missing argument for " + std::string(selector));
  const T* value = std::any_cast<T>(&arguments[index]);
  if (value == nullptr) fatalError("wrong argument type for " + std::string(selector));
  return *value;
}

}  // namespace platform::selector_messages

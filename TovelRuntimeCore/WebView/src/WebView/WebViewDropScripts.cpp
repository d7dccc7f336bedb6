/*
 * Builds the JavaScript calls that tell the page about dropped or selected file paths. Each public
 * function picks a hook and hands it to one of two helpers: one formats a call with only a
 * generation number, the other a call with a JSON list of paths as well. Nothing is run here; the
 * caller gets the script text to evaluate.
 */
#include "TovelRuntimeCore/WebView/WebViewDropScripts.hpp"

#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "Platform/Foundation/JSONSerialization.hpp"

namespace tovel {

namespace WebViewDropScriptsDetail {

// The optional call "?.(" makes the script do nothing when the page has not defined the hook. Each
// text ends in an open parenthesis, which the helpers close with ");".
constexpr std::string_view beginHookCall = "window.__tovelBeginDroppedFilePathSession?.(";
constexpr std::string_view dispatchHookCall = "window.__tovelDispatchDroppedFilePaths?.(";
constexpr std::string_view cancelHookCall = "window.__tovelCancelDroppedFilePaths?.(";
constexpr std::string_view selectedHookCall = "window.__tovelDispatchSelectedFilePaths?.(";

std::string generationCall(std::string_view hookCall, std::int64_t generation) {
  std::string script(hookCall);
  script += std::to_string(generation);
  script += ");";
  return script;
}

// With paths {"a.txt", "b.txt"} and generation 3 the arguments come out as ["a.txt","b.txt"], 3.
// An empty list still gives a call, with [].
std::optional<std::string> pathsCall(std::string_view hookCall, const std::vector<std::string>& paths,
                                     std::int64_t generation) {
  boost::json::array list;
  list.reserve(paths.size());
  for (const std::string& path : paths) list.emplace_back(path);
  std::string json;
  // JSON encoding also escapes quotes and backslashes in a path, so a path cannot end the script's
  // string early. If it fails there is no script at all, rather than one with a partial list.
  try {
    json = platform::JSONSerialization::string(boost::json::value(std::move(list)));
  } catch (const platform::JSONSerializationError&) {
    return std::nullopt;
  }
  std::string script(hookCall);
  script += json;
  script += ", ";
  script += std::to_string(generation);
  script += ");";
  return script;
}

}  // namespace WebViewDropScriptsDetail

std::string droppedFilePathSessionBeginScript(std::int64_t generation) {
  return WebViewDropScriptsDetail::generationCall(WebViewDropScriptsDetail::beginHookCall, generation);
}

std::optional<std::string> droppedFilePathsDispatchScript(const std::vector<std::string>& paths, std::int64_t generation) {
  return WebViewDropScriptsDetail::pathsCall(WebViewDropScriptsDetail::dispatchHookCall, paths, generation);
}

std::string droppedFilePathsCancelScript(std::int64_t generation) {
  return WebViewDropScriptsDetail::generationCall(WebViewDropScriptsDetail::cancelHookCall, generation);
}

std::optional<std::string> selectedFilePathsDispatchScript(const std::vector<std::string>& paths, std::int64_t generation) {
  return WebViewDropScriptsDetail::pathsCall(WebViewDropScriptsDetail::selectedHookCall, paths, generation);
}

}  // namespace tovel

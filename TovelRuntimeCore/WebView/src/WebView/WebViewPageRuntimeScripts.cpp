/*
 * Assembles page scripts from embedded resource texts and values known only at run time. One
 * function puts a script inside a guard text; the others append a call with arguments to the
 * resource, which works only if that text ends in an expression that can be called. Strings from
 * outside go through PreloadBridge::quoted.
 */
#include "TovelRuntimeCore/WebView/WebViewPageRuntimeScripts.hpp"

#include <stdexcept>

#include "TovelRuntimeCore/PageBridges/PreloadBridge.hpp"
#include "TovelRuntimeCore/Runtime/EmbeddedTexts.hpp"

namespace tovel {

namespace {

constexpr std::string_view subFrameGuardScriptPath = "PageScripts/same-origin-subframe-guard.js";
// Must match the resource exactly, including the indentation and the line break.
constexpr std::string_view subFrameGuardMarkerLine = "    // guarded script\n";
constexpr std::string_view subFramePlaceholderScriptPath = "PageScripts/subframe-api-placeholder.js";
constexpr std::string_view preloadWrapperScriptPath = "PageScripts/preload-wrapper.js";
constexpr std::string_view rootElementClassesScriptPath = "PageScripts/root-element-classes.js";

}  // namespace

// Replaces the marker line with the given source and keeps the guard text on both sides of it.
std::string sameOriginSubFrameScript(std::string_view source) {
  const std::string_view guard = resources::requiredText(subFrameGuardScriptPath);
  const auto marker = guard.find(subFrameGuardMarkerLine);
  // Without the marker the source would have no place inside the guard, so this stops instead of
  // returning an unguarded script.
  if (marker == std::string_view::npos) {
    throw std::logic_error("the sub-frame guard script has no place for the guarded script");
  }
  std::string script;
  script.reserve(guard.size() + source.size() + 1);
  script.append(guard.substr(0, marker));
  script.append(source);
  // Stands in for the marker's own line break. Without it, a source ending in a "//" comment would
  // swallow the next guard line.
  script.push_back('\n');
  script.append(guard.substr(marker + subFrameGuardMarkerLine.size()));
  return script;
}

std::string subFrameAPIPlaceholderScript(std::string_view apiKey, bool sameOriginFramesHaveAPI) {
  std::string script(resources::requiredText(subFramePlaceholderScriptPath));
  script += "(";
  script += PreloadBridge::quoted(apiKey);
  // The flag is written as a JavaScript literal, not as a string, since "false" in quotes would
  // count as true.
  script += sameOriginFramesHaveAPI ? ", true);\n" : ", false);\n";
  return script;
}

std::string preloadWrapperScript(std::string_view text, std::string_view path) {
  std::string source(text);
  // Gives the script a name in developer tools and stack traces. The leading line break keeps it a
  // comment of its own when the text ends without one.
  source += "\n//# sourceURL=";
  source += path;
  std::string script(resources::requiredText(preloadWrapperScriptPath));
  script += "(";
  script += PreloadBridge::quoted(path);
  script += ", ";
  // The whole script travels as a string argument, so it is quoted after the sourceURL line has
  // been added.
  script += PreloadBridge::quoted(source);
  script += ");\n";
  return script;
}

std::string rootElementClassesScript(int majorVersion) {
  std::string script(resources::requiredText(rootElementClassesScriptPath));
  script += "(";
  script += std::to_string(majorVersion);
  script += ");\n";
  return script;
}

}  // namespace tovel

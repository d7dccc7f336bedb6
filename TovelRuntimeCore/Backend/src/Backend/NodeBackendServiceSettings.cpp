/*
 * Reads the backend's service variables from a JSON file and keeps one set of them for the whole
 * process. The first call of current() loads the bundled resource under a mutex, and later calls
 * return copies of the stored set. install() replaces that set, or clears it so that the next
 * current() loads again. Missing or malformed input leads to empty settings and a log entry rather
 * than an error for the caller.
 */
#include "TovelRuntimeCore/Backend/NodeBackendServiceSettings.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

#include <boost/json.hpp>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/Runtime/TovelRuntimeCoreResources.hpp"

namespace tovel {
namespace {

namespace fs = std::filesystem;
namespace Log = pelmora::Log;
namespace logger = pelmora::logger;

// The mutex guards the settings. Null means "not loaded yet", which differs from a loaded set that
// holds no values.
struct ProcessSettings {
  std::mutex mutex;
  std::optional<NodeBackendServiceSettings> settings;
};

ProcessSettings& processSettings() {
  static auto* slot = new ProcessSettings;  // never destroyed: may be read while the process exits
  return *slot;
}

// Decides which keys load() keeps. A new variable must be in variableNames or compared here, or
// its entry in the file is dropped without a log line.
bool isKnownVariable(std::string_view name) {
  const auto& names = NodeBackendServiceSettings::variableNames;
  return name == NodeBackendServiceSettings::runtimeCrashReportingEndpoint ||
         name == NodeBackendServiceSettings::runtimeLocalSigningFallbackSecret ||
         std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// An unset variable and one set to an empty text give the same result, so callers can't tell them
// apart.
std::string NodeBackendServiceSettings::value(std::string_view variable) const {
  const auto found = values_.find(variable);
  return found == values_.end() ? std::string() : found->second;
}

NodeBackendServiceSettings NodeBackendServiceSettings::load(const fs::path& path) {
  if (!platform::FileManager::fileExists(path)) {
    logger::info(Log::Domains::app, "No backend service settings; the service variables stay empty",
                 {.event = [&](Log::MessageEvent& event) { event.metadata["path"] = path.string(); }});
    return {};
  }
  boost::json::value document;
  try {
    document = platform::JSONSerialization::jsonObject(platform::FileManager::contentsOfFile(path));
  } catch (const std::exception&) {
    // The parser's message may quote the file's text: only the path is logged.
    logger::error(Log::Domains::app, "Backend service settings are unreadable; the service variables stay empty",
                  {.event = [&](Log::MessageEvent& event) { event.metadata["path"] = path.string(); }});
    return {};
  }
  // The pointer refers into document, which therefore has to outlive the loop below.
  const auto* object = document.if_object();
  if (object == nullptr) {
    logger::error(Log::Domains::app, "Backend service settings are not a JSON object; the service variables stay empty",
                  {.event = [&](Log::MessageEvent& event) { event.metadata["path"] = path.string(); }});
    return {};
  }
  std::map<std::string, std::string, std::less<>> values;
  for (const auto& member : *object) {
    const std::string name(member.key());
    if (!isKnownVariable(name)) continue;
    // A number, boolean, null or nested value gives a null pointer here. Only that member is
    // skipped; the others are still loaded.
    if (const auto* text = member.value().if_string()) {
      // Passing the size keeps a text whole even if it contains a null character.
      values[name] = std::string(text->c_str(), text->size());
    } else {
      // The log gets the variable's name but not its value.
      logger::error(Log::Domains::app, "Backend service setting is not a text; the variable stays empty",
                    {.event = [&](Log::MessageEvent& event) {
                      event.metadata["path"] = path.string();
                      event.metadata["variable"] = name;
                    }});
    }
  }
  return NodeBackendServiceSettings(std::move(values));
}

NodeBackendServiceSettings NodeBackendServiceSettings::current() {
  auto& slot = processSettings();
  // Held during the load as well, so threads that arrive together cause one load. An empty result
  // of a failed load is stored too and not retried.
  std::lock_guard lock(slot.mutex);
  if (!slot.settings) {
    const auto bundle = TovelRuntimeCoreResources::bundle();
    const auto path = bundle->pathForResource(resourceName, resourceExtension);
    // When the bundle doesn't find the resource, the expected path is put together by hand, so
    // load() has a full path to check and to log.
    slot.settings = load(path ? fs::path(*path)
                              : fs::path(bundle->resourcePath()) /
                                    (std::string(resourceName) + "." + std::string(resourceExtension)));
  }
  return *slot.settings;
}

// Copies that current() has already handed out keep their old values.
void NodeBackendServiceSettings::install(std::optional<NodeBackendServiceSettings> settings) {
  std::lock_guard lock(processSettings().mutex);
  processSettings().settings = std::move(settings);
}

}  // namespace tovel

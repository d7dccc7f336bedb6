/*
 * Keeps one process-wide table of schemes and their privileges, which registerSchemes fills and
 * customHandlerSchemes lists by name. Registration must run on the main actor and belongs before
 * the first webview is created: a later one is still stored, but logs a warning.
 */
#include "TovelRuntimeCore/PageBridges/ProtocolSchemeRegistry.hpp"

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {

ProtocolSchemeRegistry& ProtocolSchemeRegistry::shared() {
  static ProtocolSchemeRegistry registry;
  return registry;
}

void ProtocolSchemeRegistry::registerSchemes(const std::vector<ProtocolSchemeDefinition>& definitions) {
  platform::MainActor::assertIsolated();
  if (didCreateWebView) {
    std::string names;
    for (std::size_t index = 0; index < definitions.size(); ++index) {
      if (index > 0) names += ',';
      names += definitions[index].scheme;
    }
    pelmora::logger::warning(pelmora::Log::Domains::app,
                             "Protocol schemes registered after webview creation; new schemes may not be available",
                             {.submit = pelmora::Log::Submission(false),
                              .event = [&](pelmora::Log::MessageEvent& event) { event.metadata["schemes"] = names; }});
  }
  // When a scheme is repeated, in this call or a later one, the last privileges win.
  for (const auto& definition : definitions) schemes.insert_or_assign(definition.scheme, definition.privileges);
}

std::vector<std::string> ProtocolSchemeRegistry::customHandlerSchemes() const {
  std::vector<std::string> names;
  for (const auto& [name, privileges] : schemes) {
    // These three names are left out even when they were registered through registerSchemes.
    if (name == "ipc" || name == "local" || name == "tovel-core") continue;
    names.push_back(name);
  }
  return names;
}

}  // namespace tovel

/*
 * Adds and removes custom schemes in the shared ProtocolSchemeRegistry. Registration reads the
 * whole list before it touches the registry, so a refused list changes nothing. Names are
 * lowercased both when added and when removed, so a scheme registered as "App" can be removed as
 * "APP".
 */
#include "TovelRuntimeCore/Methods/Protocol/ProtocolMethods.hpp"

#include <memory>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "TovelRuntimeCore/AppModel/AppModelText.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/PageBridges/ProtocolSchemeRegistry.hpp"

namespace tovel {
namespace {

/// A privilege counts only when it is the Boolean true.
bool protocolFlag(const boost::json::object& privileges, std::string_view key) {
  const auto* value = privileges.if_contains(key);
  return value != nullptr && value->is_bool() && value->get_bool();
}

// Missing privileges, or privileges that are not an object, give the default set rather than an
// error. {"standard": true, "secure": 1} turns on standard but not secure, because 1 is not a
// Boolean.
ProtocolSchemePrivileges protocolPrivileges(const boost::json::object& definition) {
  const auto* given = definition.if_contains("privileges");
  if (given == nullptr || !given->is_object()) return {};
  const auto& privileges = given->get_object();
  return {
      .standard = protocolFlag(privileges, "standard"),
      .secure = protocolFlag(privileges, "secure"),
      .supportFetchAPI = protocolFlag(privileges, "supportFetchAPI"),
      .stream = protocolFlag(privileges, "stream"),
      .corsEnabled = protocolFlag(privileges, "corsEnabled"),
      .allowServiceWorkers = protocolFlag(privileges, "allowServiceWorkers"),
      .bypassCSP = protocolFlag(privileges, "bypassCSP"),
  };
}

}  // namespace

// Works in three steps: check the parameter's shape, turn each object into a definition, then
// register the definitions in one call.
platform::Async<boost::json::value> ProtocolRegisterSchemesMethod::perform(const boost::json::object* params) {
  // No parameters, an empty object and anything but an array of objects
  // under "schemes" all give the one text.
  if (params == nullptr || params->empty()) throw NativeMethodError::invalidParams("schemes array is required");
  const auto objects = appparams::dictionaryArray(params, "schemes");
  if (!objects) throw NativeMethodError::invalidParams("schemes array is required");

  std::vector<ProtocolSchemeDefinition> definitions;
  // A flag rather than a throw inside the loop: the remaining entries are still read, and the
  // refusal comes once after it.
  bool everySchemeNamed = true;
  for (const auto& object : *objects) {
    const auto* scheme = object.if_contains("scheme");
    if (scheme == nullptr || !scheme->is_string() || scheme->get_string().empty()) {
      everySchemeNamed = false;
      continue;
    }
    definitions.push_back({appmodel::lowercased(scheme->get_string()), protocolPrivileges(object)});
  }
  // One unnamed scheme refuses the whole list: nothing is registered.
  if (!everySchemeNamed) {
    throw NativeMethodError::invalidParams("All schemes must include a non-empty scheme string");
  }

  ProtocolSchemeRegistry::shared().registerSchemes(definitions);
  // The answer lists the names as stored, not as given: "App" comes back as "app". A name given
  // twice is listed twice.
  boost::json::array registered;
  for (const auto& definition : definitions) registered.emplace_back(definition.scheme);
  co_return boost::json::object{{"registered", std::move(registered)}};
}

platform::Async<boost::json::value> ProtocolUnregisterSchemeMethod::perform(const boost::json::object* params) {
  const auto scheme = appparams::string(params, "scheme");
  if (!scheme || scheme->empty()) throw appparams::missing("scheme");
  // The result of the erase is not looked at, so a scheme that was never registered also answers
  // success.
  ProtocolSchemeRegistry::shared().schemes.erase(appmodel::lowercased(*scheme));
  co_return boost::json::object{{"success", true}};
}

void registerProtocolMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<ProtocolRegisterSchemesMethod>("protocol.registerSchemesAsPrivileged"));
  registry.registerMethod(std::make_shared<ProtocolUnregisterSchemeMethod>("protocol.unregisterProtocol"));
}

}  // namespace tovel

/*
 * Checks the capabilities an app asks for against those declared in its package.json. Each check
 * reads the manifest anew through readManifestCapabilities(), finds the entry with
 * declarationNamed() and returns either nothing, meaning the request may go ahead, or a tagged
 * message saying what to declare. Names are normalised both when the manifest is read and when a
 * request is looked up, so the two sides compare as plain text. The explicitly identified main app
 * skips the checks, though declaration() still reports what its manifest says. No state is kept
 * between calls apart from the constant alias table.
 */
#include "TovelRuntimeCore/AppModel/TovelCapabilityPermissions.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <source_location>
#include <vector>

#include <boost/json.hpp>

#include "TovelRuntimeCore/AppModel/AppModelFiles.hpp"
#include "TovelRuntimeCore/AppModel/AppModelText.hpp"
#include "PelmoraLog/Error/AnyError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using Declaration = TovelCapabilityPermissions::Declaration;
using appmodel::normalizedName;

constexpr std::string_view capabilityNotDeclaredTag = "[TOVEL_CAPABILITY_NOT_DECLARED]";
constexpr std::string_view permissionLevelNotDeclaredTag =
    "[TOVEL_PERSONAL_DATA_ERROR:PERMISSION_LEVEL_NOT_DECLARED]";
constexpr std::string_view calendarCapability = "calendar";
constexpr std::string_view writeOnlyLevel = "write-only";
constexpr std::string_view fullLevel = "full";

/// The declarations of the manifest in use, by normalised name, and its path
/// (absent when no candidate was a usable manifest).
struct ManifestCapabilities {
  // Keys are in normalizedName() form, so a lookup must use a normalised name as well.
  std::map<std::string, Declaration, std::less<>> declarations;
  std::optional<fs::path> manifestPath;
};

/// The names accepted in the manifest for each capability callers ask for;
/// the canonical name first.
const std::map<std::string, std::vector<std::string>, std::less<>>& capabilityAliases() {
  // Built once, on first use. Only the keys on the left widen a search: asking for "contacts" also
  // finds an entry named "contact", but asking for "contact" finds only that spelling. The listed
  // names are compared with normalised keys and so have to be written in that form.
  static const std::map<std::string, std::vector<std::string>, std::less<>> aliases{
      {"camera", {"camera"}},
      {"microphone", {"microphone"}},
      {"screen", {"screen", "screen-recording", "screenrecording"}},
      {"contacts", {"contacts", "contact"}},
      {"calendar", {"calendar", "calendars"}},
      {"reminders", {"reminders", "reminder"}},
      {"location", {"location", "geolocation"}},
      {"motion", {"motion", "headphone-motion", "headphonemotion"}},
      {"accessibility", {"accessibility", "a11y", "ax"}},
  };
  return aliases;
}

/// Only the main application's own processes skip the checks; one that is
/// taken for the main application because its identifier is unknown does not.
bool isExempt() { return TovelAppPaths::detectKind().isExplicitMainApp; }

std::vector<fs::path> manifestCandidateURLs() { return TovelAppPaths::runtimeManifestCandidateURLs(); }

/// "tovel"."capabilities" when it is an object, else the top-level
/// "capabilities" when that is one.
const json::object* capabilitiesSection(const json::object& manifest) {
  // The pointer returned refers into `manifest`, so it is good only while the caller keeps that
  // value alive and unchanged.
  if (const auto* tovel = manifest.if_contains("tovel"); tovel && tovel->is_object()) {
    const auto* section = tovel->get_object().if_contains("capabilities");
    if (section && section->is_object()) return &section->get_object();
  }
  const auto* section = manifest.if_contains("capabilities");
  return section && section->is_object() ? &section->get_object() : nullptr;
}

Declaration declarationOf(const json::value& value) {
  Declaration declaration;
  const auto* object = value.if_object();
  // A value that is not an object, such as true, still counts as a declaration; it just carries no
  // details. That satisfies missingCapabilityMessage(), while the checks for usage, operations or
  // permission need an object.
  if (!object) return declaration;
  if (const auto* permission = object->if_contains("permission"); permission && permission->is_string()) {
    // Kept even when it is not a known level; missingCalendarPermissionMessage() judges the value
    // later.
    declaration.permission = normalizedName(permission->get_string());
  }
  if (const auto* operations = object->if_contains("operations"); operations && operations->is_array()) {
    // Names are gathered apart from the declaration so that one bad element discards the whole
    // list: ["read", 5] declares no operations, not just "read".
    std::set<std::string> names;
    bool onlyStrings = true;
    for (const auto& operation : operations->get_array()) {
      if (!operation.is_string()) {
        onlyStrings = false;
        break;
      }
      names.insert(normalizedName(operation.get_string()));
    }
    if (onlyStrings) declaration.operations = std::move(names);
  }
  if (const auto* usage = object->if_contains("usage"); usage && usage->is_string()) {
    declaration.usage = std::string(usage->get_string());
  }
  return declaration;
}

// The default argument is evaluated at the call, so a warning carries the position of the caller
// in readManifestCapabilities() and not of this helper.
void logManifestWarning(std::string_view message, const fs::path& manifest, std::optional<pelmora::AnyError> error,
                        pelmora::Log::SourceCodeLocation location = std::source_location::current()) {
  const auto path = manifest.string();
  pelmora::logger::warning(pelmora::Log::Domains::app, pelmora::Log::Message(message),
                           {.underlying = std::move(error),
                            .submit = pelmora::Log::Submission(false),
                            .event = [&](pelmora::Log::MessageEvent& event) { event.metadata["manifestPath"] = path; }},
                           location);
}

/// The first candidate manifest that is a JSON object decides, even when it
/// declares nothing; unreadable or malformed candidates are logged and
/// skipped.
ManifestCapabilities readManifestCapabilities() {
  for (const auto& candidate : manifestCandidateURLs()) {
    if (!appmodel::itemExists(candidate)) continue;
    json::value manifest;
    try {
      manifest = platform::JSONSerialization::jsonObject(platform::FileManager::contentsOfFile(candidate));
    } catch (const std::exception&) {
      logManifestWarning("Failed to parse capabilities from package.json", candidate, pelmora::AnyError::current());
      continue;
    }
    const auto* object = manifest.if_object();
    if (!object) {
      logManifestWarning("Invalid package.json format while reading capabilities", candidate, std::nullopt);
      continue;
    }
    // The path is recorded before the section is looked up, so a manifest that declares nothing is
    // still named in the message shown to the developer.
    ManifestCapabilities result{.declarations = {}, .manifestPath = candidate};
    if (const auto* section = capabilitiesSection(*object)) {
      for (const auto& member : *section) {
        // When two member names have the same normalised form, the later one replaces the earlier.
        result.declarations.insert_or_assign(normalizedName(member.key()), declarationOf(member.value()));
      }
    }
    return result;
  }
  // No usable manifest means no declarations and no path, and messages then name plain
  // "package.json".
  return {};
}

/// The declaration stored under one of the names accepted for `name`
/// (already normalised); never a merge of several.
std::optional<Declaration> declarationNamed(const std::string& name, const ManifestCapabilities& capabilities) {
  const auto& aliases = capabilityAliases();
  const auto accepted = aliases.find(name);
  // A capability outside the alias table is accepted under its own name alone.
  const std::vector<std::string> onlyItself{name};
  // The first accepted name present wins outright: with both "calendar" and "calendars" declared,
  // a request for "calendar" uses the first and ignores the permission, operations and usage of
  // the second.
  for (const auto& candidate : accepted != aliases.end() ? accepted->second : onlyItself) {
    if (const auto found = capabilities.declarations.find(candidate); found != capabilities.declarations.end()) {
      return found->second;
    }
  }
  return std::nullopt;
}

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// For "camera" without a usable manifest this reads: [TOVEL_CAPABILITY_NOT_DECLARED] Capability
// "camera" must be declared in tovel.capabilities in package.json.
std::string capabilityNotDeclaredMessage(std::string_view capability, const std::optional<fs::path>& manifest) {
  return std::string(capabilityNotDeclaredTag) + " Capability " + inQuotes(capability) +
         " must be declared in tovel.capabilities in " + (manifest ? manifest->string() : "package.json") + ".";
}

}  // namespace

std::optional<Declaration> TovelCapabilityPermissions::declaration(std::string_view capability) {
  return declarationNamed(normalizedName(capability), readManifestCapabilities());
}

std::optional<std::string> TovelCapabilityPermissions::missingCapabilityMessage(std::string_view capability) {
  if (isExempt()) return std::nullopt;
  const auto capabilities = readManifestCapabilities();
  if (declarationNamed(normalizedName(capability), capabilities)) return std::nullopt;
  // The message quotes the capability as the caller wrote it, while the lookup above used the
  // normalised form.
  return capabilityNotDeclaredMessage(capability, capabilities.manifestPath);
}

// Checks run from general to specific: the capability, then its usage text, then the operation.
// Only the first failure is reported, so a declaration lacking both usage and operation is told
// about usage.
std::optional<std::string> TovelCapabilityPermissions::missingOperationMessage(std::string_view capability,
                                                                               std::string_view operation) {
  // Needed although missingCapabilityMessage() tests the same thing: its empty answer for the main
  // app would otherwise lead on to the usage and operation checks below.
  if (isExempt()) return std::nullopt;
  if (auto message = missingCapabilityMessage(capability)) return message;
  // Read again: the file may have changed since the check above.
  const auto declared = declarationNamed(normalizedName(capability), readManifestCapabilities());
  if (!declared) return missingCapabilityMessage(capability);
  // Usage made only of whitespace is treated like a missing one.
  if (!declared->usage || appmodel::trimmedWhitespace(*declared->usage).empty()) {
    return "[TOVEL_PERSONAL_DATA_ERROR:USAGE_DESCRIPTION_NOT_DECLARED] A non-empty usage string must be declared in "
           "tovel.capabilities." +
           std::string(capability) + ".usage.";
  }
  // The declared operations were normalised when read, so the request must be too before it is
  // compared.
  if (declared->operations.contains(normalizedName(operation))) return std::nullopt;
  return "[TOVEL_PERSONAL_DATA_ERROR:OPERATION_NOT_DECLARED] Operation " + inQuotes(operation) +
         " must be declared in tovel.capabilities." + std::string(capability) + ".operations.";
}

std::optional<std::string> TovelCapabilityPermissions::missingCalendarPermissionMessage(std::string_view requested) {
  if (isExempt()) return std::nullopt;
  // The constant goes in without normalizedName(), so it must stay in normalised form.
  const auto declared = declarationNamed(std::string(calendarCapability), readManifestCapabilities());
  if (!declared) return missingCapabilityMessage(calendarCapability);
  const std::string prefix(permissionLevelNotDeclaredTag);
  if (!declared->permission) {
    return prefix + " Calendar permission must be declared as \"write-only\" or \"full\" in "
                    "tovel.capabilities.calendar.permission.";
  }
  const auto& permission = *declared->permission;
  // The manifest's value is tested before the requested one, so a bad declaration is reported even
  // when the request is unknown as well.
  if (permission != writeOnlyLevel && permission != fullLevel) {
    return prefix + " Calendar permission must be \"write-only\" or \"full\" in tovel.capabilities.calendar.permission.";
  }
  const auto level = normalizedName(requested);
  if (level != writeOnlyLevel && level != fullLevel) {
    return "[TOVEL_PERSONAL_DATA_ERROR:VALIDATION_FAILED] Unknown calendar permission level " + inQuotes(level) + ".";
  }
  // "full" covers both levels, and otherwise the two must be equal. Declared "full" with
  // "write-only" requested passes; declared "write-only" with "full" requested gets the message
  // below.
  if (permission == fullLevel || permission == level) return std::nullopt;
  return prefix + " Calendar permission " + inQuotes(level) + " exceeds the manifest declaration " + inQuotes(permission) +
         ".";
}

}  // namespace tovel

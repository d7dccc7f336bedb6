/*
 * Manages which application opens a URL scheme, looks up the application behind a URL, and keeps
 * this app's recent documents. All of it goes through the shared platform Workspace. For schemes,
 * the app is identified by its desktop id, the bundle identifier plus ".desktop", and compared
 * without regard to ASCII case. An app without an identifier gets false from the scheme calls
 * instead of an error, while a missing parameter throws.
 */
#include "TovelRuntimeCore/Methods/App/AppProtocolHandlerMethods.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Application/Workspace.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Values/URL.hpp"
#include "TovelRuntimeCore/Methods/Image/SerializedNativeImage.hpp"

namespace tovel {
namespace {

constexpr std::string_view desktopEntrySuffix = ".desktop";

// No bundle, no identifier and an empty identifier all come back as none, so callers need a single
// test and cannot build the bare id ".desktop".
std::optional<std::string> ownBundleIdentifier() {
  const auto bundle = platform::Bundle::main();
  auto identifier = bundle ? bundle->bundleIdentifier() : std::nullopt;
  if (identifier && identifier->empty()) return std::nullopt;
  return identifier;
}

// Changes A to Z only and leaves other bytes as they are, so the result does not depend on the
// process locale.
std::string lowercasedId(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Both sides are lowered first, so "Org.Demo.desktop" and "org.demo.desktop" count as the same
// application.
bool sameApplication(std::string_view a, std::string_view b) { return lowercasedId(a) == lowercasedId(b); }

/// The scheme parameter: a non-empty string.
std::string requiredScheme(const boost::json::object* params) {
  auto scheme = appparams::string(params, "protocol");
  // An empty scheme is reported in the same way as an absent one.
  if (!scheme || scheme->empty()) throw appparams::missing("protocol");
  return *scheme;
}

/// The scheme's default application's desktop id, when the scheme forms a
/// URL and an application opens it.
std::optional<std::string> currentDefault(const std::string& scheme) {
  // The added colon makes the scheme a minimal URL for the parser, as in "mailto" to "mailto:". A
  // scheme that does not parse has no default application, which is not an error here.
  if (!platform::URL::fromString(scheme + ":")) return std::nullopt;
  auto application = platform::Workspace::shared().defaultApplicationForURLScheme(scheme);
  if (!application || application->desktopId.empty()) return std::nullopt;
  return application->desktopId;
}

/// The application that opens the URL text by default.
platform::WorkspaceApplication defaultApplication(const std::string& text) {
  const auto url = platform::URL::fromString(text);
  // Text that is no URL is the caller's mistake and gives invalid params; a valid URL without an
  // installed application gives an execution failure below.
  if (!url) throw NativeMethodError::invalidParams("valid url is required");
  auto application = platform::Workspace::shared().defaultApplicationForURL(*url);
  if (!application || application->file.empty()) {
    throw NativeMethodError::executionFailed("Unable to retrieve installation path to app");
  }
  return std::move(*application);
}

/// The name under which this app's recent documents are registered.
std::string recentDocumentsOwner() { return ownBundleIdentifier().value_or("tovel"); }

}  // namespace

platform::Async<boost::json::value> AppSetAsDefaultProtocolClientMethod::perform(const boost::json::object* params) {
  const std::string scheme = requiredScheme(params);
  const auto own = ownBundleIdentifier();
  // Without an identifier there is no desktop id to register, so the call reports false and leaves
  // the default alone.
  if (!own) co_return false;
  co_return platform::Workspace::shared().setDefaultApplicationForURLScheme(scheme,
                                                                            *own + std::string(desktopEntrySuffix));
}

platform::Async<boost::json::value> AppRemoveAsDefaultProtocolClientMethod::perform(const boost::json::object* params) {
  const std::string scheme = requiredScheme(params);
  const auto own = ownBundleIdentifier();
  if (!own) co_return false;
  const std::string ownId = *own + std::string(desktopEntrySuffix);
  const auto current = currentDefault(scheme);
  // The default is changed only while this app holds it. If another application or none is the
  // default, the call returns false and touches nothing.
  if (!current || !sameApplication(*current, ownId)) co_return false;
  // Starts as the workspace's "no application" value, which is what gets set when the loop finds
  // no other candidate.
  std::string replacement(platform::Workspace::noApplication);
  // Takes the first usable application in the order the workspace lists them. With own id
  // "org.demo.desktop" and the list "org.demo.desktop", "", "org.other.desktop", the first two are
  // skipped and "org.other.desktop" becomes the default.
  for (const auto& application : platform::Workspace::shared().applicationsForURLScheme(scheme)) {
    if (!application.desktopId.empty() && !sameApplication(application.desktopId, ownId)) {
      replacement = application.desktopId;
      break;
    }
  }
  co_return platform::Workspace::shared().setDefaultApplicationForURLScheme(scheme, replacement);
}

platform::Async<boost::json::value> AppIsDefaultProtocolClientMethod::perform(const boost::json::object* params) {
  const std::string scheme = requiredScheme(params);
  const auto own = ownBundleIdentifier();
  if (!own) co_return false;
  const auto current = currentDefault(scheme);
  // The has_value test comes first because `current` is empty when the scheme is malformed or has
  // no default, and it must not be dereferenced then.
  co_return current.has_value() && sameApplication(*current, *own + std::string(desktopEntrySuffix));
}

platform::Async<boost::json::value> AppGetApplicationNameForProtocolMethod::perform(const boost::json::object* params) {
  const std::string text = appparams::required<appparams::string>(params, "url");
  // Uses the same lookup as the info call, so an application without a file path fails here too,
  // although only its name is returned.
  co_return boost::json::string(defaultApplication(text).name);
}

platform::Async<boost::json::value> AppGetApplicationInfoForProtocolMethod::perform(const boost::json::object* params) {
  const std::string text = appparams::required<appparams::string>(params, "url");
  const platform::WorkspaceApplication application = defaultApplication(text);
  const platform::Image icon = platform::Workspace::shared().iconForFile(application.file);
  // serializedNativeImage takes a pointer to the local icon, which lives in the coroutine frame
  // until the result has been built.
  co_return boost::json::object{{"icon", serializedNativeImage(&icon)},
                                {"path", application.file.string()},
                                {"name", application.name}};
}

platform::Async<boost::json::value> AppAddRecentDocumentMethod::perform(const boost::json::object* params) {
  const std::string path = appparams::required<appparams::string>(params, "path");
  // An empty or relative path would name an item of whatever folder the
  // process runs in (the empty one that folder itself).
  if (!path.starts_with('/')) throw appparams::missing("path");
  // Normalizing works on the text alone: "/tmp/a/../b.txt" becomes "/tmp/b.txt" without looking at
  // the disk or following symbolic links. Different spellings of that kind therefore end up as one
  // path.
  platform::Workspace::shared().noteRecentDocument(std::filesystem::path(path).lexically_normal(),
                                                   recentDocumentsOwner());
  co_return true;
}

// Has external linkage, so the list can also be cleared without going through a method call; the
// handler below uses the same function.
void clearAppRecentDocuments() { platform::Workspace::shared().clearRecentDocuments(recentDocumentsOwner()); }

platform::Async<boost::json::value> AppClearRecentDocumentsMethod::perform(const boost::json::object*) {
  clearAppRecentDocuments();
  co_return true;
}

platform::Async<boost::json::value> AppGetRecentDocumentsMethod::perform(const boost::json::object*) {
  boost::json::array paths;
  // Paths are returned in the order the workspace gives them, and an empty list gives an empty
  // array.
  for (const auto& path : platform::Workspace::shared().recentDocuments(recentDocumentsOwner())) {
    paths.emplace_back(path.string());
  }
  co_return paths;
}

}  // namespace tovel

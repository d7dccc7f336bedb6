#include "TovelRuntimeCore/Methods/System/SystemMethods.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <boost/json.hpp>

#include "PelmoraBase/Build/Version.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/Events/Appearance.hpp"
#include "Platform/Fatal.hpp"
#include "Platform/Values/URL.hpp"
#include "TovelRuntimeCore/Backend/NodeBackend.hpp"
#include "TovelRuntimeCore/Methods/System/ShareSheetMethods.hpp"
#include "TovelRuntimeCore/Methods/System/SystemNotificationMethods.hpp"
#include "TovelRuntimeCore/Runtime/VersionTovelDisplay.hpp"
#include "TovelRuntimeCore/Runtime/ProcessInfoOS.hpp"

namespace tovel {

namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

/// The string under `key`; null when there are no parameters, no such key
/// or a value of another type.
const json::string* stringParameter(const json::object* params, std::string_view key) {
  if (params == nullptr) return nullptr;
  const json::value* value = params->if_contains(key);
  return value != nullptr ? value->if_string() : nullptr;
}

/// The path the file manager is asked to show for `given`, an existing
/// file: absolute, with "." and ".." and the links of its folders resolved
/// the way the existence check resolved them, the item itself kept (a link
/// is shown as the link, in its own folder).
fs::path pathToShow(const fs::path& given) {
  std::error_code error;
  const fs::path absolute = fs::absolute(given, error);
  if (error) return given;
  const fs::path name = absolute.filename();
  if (name.empty() || name == "." || name == "..") {
    fs::path whole = fs::canonical(absolute, error);
    return error ? absolute : whole;
  }
  const fs::path folder = fs::canonical(absolute.parent_path(), error);
  return error ? absolute : folder / name;
}

}  // namespace

platform::Async<json::value> GetSystemInfoMethod::execute(const json::object*, platform::Window*) {
  const auto& version = pelmora::Version::unsafeCurrent;
  platform::precondition(version.has_value(), "The app's version is read before it was set");
  const bool dark = platform::SystemAppearance::current()->appearance()->name() == platform::NSAppearanceNameDarkAqua;
  json::object info;
  info["osName"] = ProcessInfoOS::osName();
  info["osVersion"] = ProcessInfoOS::osVersion();
  info["osArch"] = NodeBackend::nodeArchitecture();
  info["appVersion"] = tovelDisplayDescription(*version);
  info["isDarkMode"] = dark;
  co_return info;
}

platform::Async<json::value> OpenURLMethod::execute(const json::object* params, platform::Window*) {
  const json::string* text = stringParameter(params, "url");
  std::optional<platform::URL> url;
  if (text != nullptr) url = platform::URL::fromString(std::string_view(*text));
  if (!url) throw NativeMethodError::invalidParams("valid url is required");
  auto& workspace = platform::Workspace::shared();
  auto lookup = workspace.urlForApplicationToOpenURL(*url);
  const std::optional<platform::URL> application = co_await std::move(lookup);
  if (!application) throw NativeMethodError::executionFailed("No application found to open URL");
  auto opening = workspace.openURL(*url);
  const bool opened = co_await std::move(opening);
  if (!opened) throw NativeMethodError::executionFailed("Failed to open URL");
  co_return true;
}

platform::Async<json::value> RevealInFinderMethod::execute(const json::object* params, platform::Window*) {
  const json::string* given = stringParameter(params, "path");
  if (given == nullptr) throw NativeMethodError::invalidParams("path is required");
  const std::string path(*given);
  std::error_code error;
  // A path with a NUL names no file (the system would read only its start),
  // and a relative one only a file of whatever folder the process runs in.
  const bool exists =
      path.starts_with('/') && path.find('\0') == std::string::npos && fs::exists(fs::path(path), error);
  if (!exists) throw NativeMethodError::executionFailed("Path does not exist: " + path);
  std::vector<platform::URL> items{platform::URL::fileURLWithPath(pathToShow(path).string())};
  auto reveal = platform::Workspace::shared().activateFileViewerSelectingURLs(std::move(items));
  const bool revealed = co_await std::move(reveal);
  if (!revealed) throw NativeMethodError::executionFailed("Failed to reveal path: " + path);
  co_return true;
}

void registerSystemMethods(NativeMethodRegistry& registry) {
  registerSystemNotificationMethods(registry);
  registry.registerMethod(std::make_shared<GetSystemInfoMethod>("system.getInfo"));
  registry.registerMethod(std::make_shared<OpenURLMethod>("system.openURL"));
  registry.registerMethod(std::make_shared<RevealInFinderMethod>("system.revealInFinder"));
  registry.registerMethod(std::make_shared<ShowShareSheetMethod>("system.share"));
}

}  // namespace tovel

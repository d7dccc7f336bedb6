// The workspace's applications for URLs and opening URLs with them.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "Platform/Application/Workspace.hpp"
#include "Platform/LaunchServices/ApplicationRegistry.hpp"
#include "WorkspaceTools.hpp"

namespace platform {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view xdgUtilsPackage = "xdg-utils";
constexpr std::string_view desktopEntrySuffix = ".desktop";

using workspace::trimmed;

std::string_view firstLine(std::string_view text) { return trimmed(text.substr(0, text.find('\n'))); }

std::string asciiLowercase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

/// The "applications" folders of the XDG data folders, most important first.
std::vector<fs::path> applicationFolders() {
  std::vector<fs::path> folders = workspace::dataFolders();
  for (auto& folder : folders) folder /= "applications";
  return folders;
}

/// The file of the desktop entry `id` under `folder`: "a-b.desktop" is the
/// file of that name or, in a subfolder "a", the entry "b.desktop".
std::optional<fs::path> entryIn(const fs::path& folder, std::string_view id) {
  std::error_code error;
  fs::path direct = folder / id;
  if (fs::is_regular_file(direct, error)) return direct;
  for (auto dash = id.find('-'); dash != std::string_view::npos; dash = id.find('-', dash + 1)) {
    const fs::path subfolder = folder / id.substr(0, dash);
    if (fs::is_directory(subfolder, error)) {
      if (auto found = entryIn(subfolder, id.substr(dash + 1))) return found;
    }
  }
  return std::nullopt;
}

/// The installed desktop entry of `id` ("firefox.desktop"), if any.
std::optional<fs::path> desktopEntry(std::string_view id) {
  if (id.size() <= desktopEntrySuffix.size() || !id.ends_with(desktopEntrySuffix) ||
      id.find('/') != std::string_view::npos || id.front() == '.') {
    return std::nullopt;  // not an entry's identifier
  }
  for (const auto& folder : applicationFolders()) {
    if (auto found = entryIn(folder, id)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<URL> Workspace::urlForApplicationWithBundleIdentifier(std::string_view bundleIdentifier) const {
  for (const URL& copy : ApplicationRegistry::urlsForApplicationsWithBundleIdentifier(bundleIdentifier)) {
    std::error_code error;
    if (fs::is_directory(copy.path(), error)) return copy;
  }
  return std::nullopt;
}

Async<std::optional<URL>> Workspace::urlForApplicationToOpenURL(URL url) {
  const std::string scheme = url.scheme();
  if (scheme.empty()) co_return std::nullopt;
  const fs::path tool = workspace::requireTool("xdg-mime", xdgUtilsPackage);
  std::string type;
  if (url.isFileURL()) {
    std::vector<std::string> arguments{"query", "filetype", url.path()};
    auto query = workspace::runCapturing(tool, std::move(arguments));
    const workspace::CapturedRun found = co_await std::move(query);
    if (!found.succeeded) co_return std::nullopt;
    type = std::string(firstLine(found.output));
    if (type.empty()) co_return std::nullopt;
  } else {
    type = "x-scheme-handler/" + asciiLowercase(scheme);
  }
  std::vector<std::string> arguments{"query", "default", type};
  auto query = workspace::runCapturing(tool, std::move(arguments));
  const workspace::CapturedRun handler = co_await std::move(query);
  if (!handler.succeeded) co_return std::nullopt;
  // One identifier, or a list separated by ";" in order of preference.
  std::string_view rest = firstLine(handler.output);
  while (!rest.empty()) {
    const auto semicolon = rest.find(';');
    const std::string_view id = trimmed(rest.substr(0, semicolon));
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    if (auto entry = desktopEntry(id)) co_return URL::fileURLWithPath(entry->string(), false);
  }
  co_return std::nullopt;
}

Async<bool> Workspace::openURL(URL url) {
  // Only an absolute URL goes to the opener: a relative reference could
  // read as one of its options.
  if (url.scheme().empty()) co_return false;
  const fs::path tool = workspace::requireTool("xdg-open", xdgUtilsPackage);
  std::vector<std::string> arguments{url.absoluteString()};
  auto run = workspace::runWithin(tool, std::move(arguments), openerReportWait);
  const workspace::LimitedRun outcome = co_await std::move(run);
  co_return outcome != workspace::LimitedRun::failed;
}

}  // namespace platform

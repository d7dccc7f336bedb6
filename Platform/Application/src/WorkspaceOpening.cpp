// The workspace's applications for URLs and opening URLs with them.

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

}  // namespace

std::optional<URL> Workspace::urlForApplicationWithBundleIdentifier(std::string_view bundleIdentifier) const {
  for (const URL& copy : ApplicationRegistry::urlsForApplicationsWithBundleIdentifier(bundleIdentifier)) {
    std::error_code error;
    if (fs::is_directory(copy.path(), error)) return copy;
  }
  return std::nullopt;
}

Async<std::optional<URL>> Workspace::urlForApplicationToOpenURL(URL url) {
  // The same reading of the desktop's associations as the scheme handlers.
  if (url.scheme().empty()) co_return std::nullopt;
  const auto application = defaultApplicationForURL(url);
  if (!application || application->file.empty()) co_return std::nullopt;
  co_return URL::fileURLWithPath(application->file.string(), false);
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

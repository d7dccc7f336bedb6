#include "TovelRuntimeCore/Methods/Shell/ShellMethods.hpp"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/json/object.hpp>

#include "Platform/Application/Workspace.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Sound/Sound.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/Values/URL.hpp"

namespace tovel {

namespace {

constexpr const char* shellFailedToOpenPathText = "Failed to open path";

}  // namespace

platform::Async<boost::json::value> ShellOpenPathMethod::perform(const boost::json::object* params) {
  const std::string path = appparams::required<appparams::string>(params, "path");
  // A NUL ends the path for the opener, which would open another item; an
  // empty or relative path would name an item of whatever folder the process
  // happens to run in.
  const bool usable = path.starts_with('/') && path.find('\0') == std::string::npos;
  if (!usable) co_return boost::json::value(shellFailedToOpenPathText);
  const platform::URL url = platform::URL::fileURLWithPath(path);
  bool opened = false;
  try {
    auto opening = platform::Workspace::shared().openURL(url);
    opened = co_await std::move(opening);
  } catch (const platform::Error&) {
    opened = false;  // no opener installed, or it could not be started
  }
  co_return boost::json::value(opened ? "" : shellFailedToOpenPathText);
}

platform::Async<boost::json::value> ShellTrashItemMethod::perform(const boost::json::object* params) {
  const std::string given = appparams::required<appparams::string>(params, "path");
  // An empty or relative path would name an item of whatever folder the
  // process happens to run in (the empty one that folder itself).
  if (!given.starts_with('/')) {
    throw NativeMethodError::executionFailed(platform::Error::posix(EINVAL).localizedDescription());
  }
  const std::filesystem::path path(given);
  std::optional<std::string> failure;
  auto trashing = platform::performBlocking([path]() -> std::optional<std::string> {
    try {
      platform::FileManager::trashItem(path);
    } catch (const platform::Error& error) {
      return error.localizedDescription();
    }
    return std::nullopt;
  });
  failure = co_await trashing;
  if (failure) throw NativeMethodError::executionFailed(*failure);
  co_return true;
}

platform::Async<boost::json::value> ShellBeepMethod::perform(const boost::json::object*) {
  platform::NSBeep();
  co_return true;
}

void registerShellMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<ShellOpenPathMethod>("shell.openPath"));
  registry.registerMethod(std::make_shared<ShellTrashItemMethod>("shell.trashItem"));
  registry.registerMethod(std::make_shared<ShellBeepMethod>("shell.beep"));
}

}  // namespace tovel

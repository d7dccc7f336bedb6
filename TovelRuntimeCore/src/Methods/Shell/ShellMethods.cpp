/*
 * Opens paths, moves items to the trash and plays the system beep for callers of the registry. The
 * two path methods report failure differently: opening always answers with a text, while trashing
 * throws an execution error. Both need a "path" string among the parameters.
 */
#include "TovelRuntimeCore/Methods/Shell/ShellMethods.hpp"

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
  // A NUL ends the path for the opener, which would open another item.
  if (path.find('\0') != std::string::npos) co_return boost::json::value(shellFailedToOpenPathText);
  const platform::URL url = platform::URL::fileURLWithPath(path);
  // Stays false unless the opener reports success, so a refusal and an Error thrown on the way end
  // in the same answer.
  bool opened = false;
  try {
    auto opening = platform::Workspace::shared().openURL(url);
    opened = co_await std::move(opening);
  } catch (const platform::Error&) {
    opened = false;  // no opener installed, or it could not be started
  }
  // An empty string means the item was opened; any other text is the failure message.
  co_return boost::json::value(opened ? "" : shellFailedToOpenPathText);
}

platform::Async<boost::json::value> ShellTrashItemMethod::perform(const boost::json::object* params) {
  const std::string given = appparams::required<appparams::string>(params, "path");
  // The item of the path's file URL: a relative path from the current folder.
  const std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(given));
  std::optional<std::string> failure;
  // The path is captured by value, so the blocking work has its own copy. A platform error comes
  // back as text instead of leaving the lambda as an exception.
  auto trashing = platform::performBlocking([path]() -> std::optional<std::string> {
    try {
      platform::FileManager::trashItem(path);
    } catch (const platform::Error& error) {
      return error.localizedDescription();
    }
    return std::nullopt;
  });
  failure = co_await trashing;
  // nullopt means the item was moved; otherwise the platform's description becomes the error text.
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

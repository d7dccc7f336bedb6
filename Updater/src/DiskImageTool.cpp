/*
 * Runs the disk image tool as a child process and turns its results into values or errors.
 * Listing, attaching and detaching each build an argument list and pass it to one helper, which
 * blocks until the tool has exited and sorts its failures; the listing then decodes the property
 * list the tool printed. The tool is located anew for each run, so an override takes effect from
 * the next run on.
 */
#include "Updater/DiskImageTool.hpp"

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string_view>
#include <utility>

#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraMacOSUtils/Process/Process.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/PropertyListDecoder.hpp"
#include "Platform/Unicode/UTF8.hpp"
#include "Platform/Values/Error.hpp"
#include "Updater/UpdaterLogDomain.hpp"

namespace tovel::updater {
namespace diskimagetool {

namespace Log = pelmora::Log;
namespace NSTask = pelmora::NSTask;

constexpr std::string_view toolName = "tovel-diskimage";

// Guards the override, which one thread may set while a run on another reads it.
std::mutex toolMutex;
std::optional<platform::URL> toolOverride;

/// One run of the tool with `arguments`: what it wrote, when it exited with
/// status 0. Otherwise throws the failure `reason` with its standard error
/// as help anchor, or the error that kept it from starting or from being read.
NSTask::Outcome runTool(std::vector<std::string> arguments, std::string_view reason,
                        Log::SourceCodeLocation location) {
  // Kept outside the handler so the failure can be sorted below. Errors of other types, such as
  // the one thrown when the tool cannot be located, pass through unchanged.
  std::optional<NSTask::Error> failure;
  try {
    return NSTask::runBlocking(diskImageToolURL(), std::move(arguments), "app.tovel.macos.main.updater.diskimage");
  } catch (const NSTask::Error& error) {
    failure.emplace(error);
  }
  if (failure->stage().kind() != NSTask::Error::Stage::Kind::nonZeroTermination) {
    // A launch failure or a failed read: the platform's own error.
    if (const auto& underlying = failure->underlyingError()) underlying->raise();
    throw *failure;
  }
  pelmora::ErrorOptions options;
  // The tool may write bytes that are not valid UTF-8, so they are repaired before they become
  // message text. A silent failure carries the reason alone.
  if (!failure->stderr().empty()) {
    options.help = Log::Message(platform::utf8::repaired(failure->stderr().asStringView()));
  }
  throw pelmora::CommonError(Log::Domains::updater, Log::Message(reason), std::move(options), location);
}

}  // namespace diskimagetool

std::string HDIUtil::Target::description() const {
  if (const auto* folder = std::get_if<platform::URL>(&value_)) return folder->path();
  return std::get<std::string>(value_);
}

std::vector<HDIUtil::Image> mountedDisks() {
  using namespace diskimagetool;
  const NSTask::Outcome outcome = runTool({"info", "-plist"}, "Unable to retrieve mounted disks",
                                          std::source_location::current());
  if (outcome.stdoutData.empty()) {
    throw pelmora::CommonError(Log::Domains::updater, "Unable to parse mounted disks output");
  }
  HDIUtil listing = platform::PropertyListDecoder().decode<HDIUtil>(outcome.stdoutData);
  // A missing image list is an error, while an empty one is a valid answer: nothing is mounted.
  if (!listing.images) throw pelmora::CommonError(Log::Domains::updater, "Unable to parse mounted disks output");
  return std::move(*listing.images);
}

void unmountDisk(const HDIUtil::Target& target) {
  using namespace diskimagetool;
  runTool({"detach", target.description(), "-force"}, "Unable to unmount target", std::source_location::current());
}

void mountArchive(const platform::URL& dmg, const platform::URL& mountPoint) {
  using namespace diskimagetool;
  runTool({"attach", dmg.path(), "-nobrowse", "-mountpoint", mountPoint.path(), "-noverify"}, "Unable to mount DMG",
          std::source_location::current());
}

platform::URL diskImageToolURL() {
  using namespace diskimagetool;
  {
    std::lock_guard lock(toolMutex);
    if (toolOverride) return *toolOverride;
  }
  std::error_code error;
  // The link names the running executable whatever the working directory is: an agent at
  // /opt/a/agent looks for /opt/a/tovel-diskimage.
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw platform::Error::posix(error.value());
  return platform::URL::fileURLWithPath((executable.parent_path() / toolName).string(), false);
}

// Passing none brings back the tool beside the executable. A run that has already copied its URL
// is not affected.
void setDiskImageToolURL(std::optional<platform::URL> tool) {
  std::lock_guard lock(diskimagetool::toolMutex);
  diskimagetool::toolOverride = std::move(tool);
}

}  // namespace tovel::updater

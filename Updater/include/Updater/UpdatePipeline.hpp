#pragma once
// The update pipeline: the operation a work runs for an update request. It
// checks the disk image and the installed application, backs the installed
// bundle up, attaches the image, finds and verifies the new application on
// it, shuts the running application down, puts the new bundle in place
// (itself, or through the privileged daemon when it may not write the
// install folder), opens the application again and removes what it made,
// announcing each step first. The staged copy is verified again right before
// it takes the installed bundle's place.
//
// On a failure it undoes what exists: the attached image is detached and its
// folder removed, and the backup removed, except after a failed replacement
// that left no whole bundle in place: the backup is then kept and its path
// logged.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Values/URL.hpp"
#include "UpdaterProtocol/UpdateMessages.hpp"

namespace tovel::updater {

class Work;

/// The privileged update daemon's service.
inline constexpr std::string_view kUpdateDaemonService = "app.tovel.macos.main.updater.daemon";
/// The name the pipeline looks for among the image's applications.
inline constexpr std::string_view kUpdateApplicationName = "Tovel";

/// What the pipeline asks of the system beyond its steps; the agent's own by
/// default (tests give theirs through `WorkOperations`).
struct UpdateEnvironment {
  /// Whether the agent may write the folder holding the installed bundle,
  /// which decides between replacing it itself and the daemon
  /// (`pelmora::Updater::isBundleInstallDirectoryWritable` when empty).
  std::function<bool(const platform::URL& target)> installDirectoryWritable;
};

platform::Async<void> performUpdate(std::shared_ptr<Work> work, pelmora::Updater::Request::Update request,
                                    UpdateEnvironment environment = {});

// The steps, each throwing its failure.
void verifyArchive(const platform::URL& dmg);
/// The installed application's bundle and identifier.
std::pair<std::shared_ptr<platform::Bundle>, std::string> verifyHost(const platform::URL& target);
void verifyLoadedDiskImages(const platform::URL& dmg);
/// The backup's URL.
platform::URL backUpBundle(const platform::URL& target);
/// The mount point.
platform::URL mountDiskImage(const platform::URL& dmg);
/// The verified application bundle on the image.
platform::URL verifyMountedDisk(const platform::URL& mountPoint, std::string_view name);
void replaceViaDaemon(const platform::URL& source, const platform::URL& target);

}  // namespace tovel::updater

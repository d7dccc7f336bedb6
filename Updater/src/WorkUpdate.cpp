/*
 * Replaces an installed app with the one in a disk image and starts it again. performUpdate runs
 * the steps in a fixed order and announces each before doing it; the archive, the host and the new
 * bundle are checked while the app still runs. The new bundle is put in place directly or through
 * a privileged daemon, and the staged copy is verified again either way. At the end, after success
 * or failure, the image is detached and the backup is removed or, after a broken replacement,
 * kept.
 */
#include <unistd.h>

#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "PelmoraFoundation/URLs/URLExtendedAttributes.hpp"
#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/UniformTypes/UniformType.hpp"
#include "Platform/Values/UUID.hpp"
#include "Platform/XpcCoding/XPCMessageCoding.hpp"
#include "Updater/DiskImageTool.hpp"
#include "Updater/Restart.hpp"
#include "Updater/ServiceActor.hpp"
#include "Updater/TemporaryDirectory.hpp"
#include "Updater/UpdatePayloadVerification.hpp"
#include "Updater/UpdatePipeline.hpp"
#include "Updater/UpdaterLogDomain.hpp"
#include "Updater/Work.hpp"
#include "UpdaterProtocol/BundleReplacement.hpp"

namespace tovel::updater {
namespace workupdate {

namespace fs = std::filesystem;
namespace logger = pelmora::logger;
namespace Updater = pelmora::Updater;
using pelmora::Log::Domains::updater;
using Step = Updater::UpdateStep;

// The location defaults to the caller's, so an error names the check that threw it. Help and
// underlying error are left empty unless given.
[[noreturn]] void fail(std::string_view reason, std::optional<std::string> help = std::nullopt,
                       std::optional<pelmora::AnyError> underlying = std::nullopt,
                       pelmora::Log::SourceCodeLocation location = std::source_location::current()) {
  pelmora::ErrorOptions options;
  if (help) options.help = pelmora::Log::Message(*help);
  options.underlying = std::move(underlying);
  throw pelmora::CommonError(updater, pelmora::Log::Message(std::string(reason)), std::move(options), location);
}

/// A new folder named by a fresh UUID in the agent's temporary directory.
fs::path newUUIDDirectory() {
  // Backup, mount point and staged copy each get a folder of their own, so clearing one cannot
  // touch another.
  const fs::path folder = temporaryDirectory() / platform::UUID().uuidString();
  fs::create_directories(folder);
  return folder;
}

// Used in cleanup, where a removal error must not take the place of the failure being reported.
void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// The work's kind changes on the service queue, so it is read there too; reading it straight from
// the operation's task could race with a cancellation.
platform::Async<Work::Kind> kindOf(std::shared_ptr<Work> work) {
  co_await platform::hopTo(ServiceActor::shared().queue().executor());
  co_return work->kind();
}

/// Whether a whole application bundle stands at `target`: one that passes
/// the check an update's bundle passes, every file as its signed manifest
/// lists it. A bundle that merely has an Info.plist with an identifier may
/// be a copy that broke off half way.
bool holdsWholeBundle(const platform::URL& target) {
  // Any exception counts as "not whole", even one that only says the check could not be made, such
  // as unreadable updater settings. In doubt the backup is kept.
  try {
    verifyUpdatePayload(target, kMainApplicationIdentifier);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace workupdate

using namespace workupdate;

// The quarantine attribute is removed last, so an archive that is missing, unreadable or of
// another type is left as it was.
void verifyArchive(const platform::URL& dmg) {
  const std::string path = dmg.path();
  if (!platform::FileManager::fileExists(path)) fail("DMG archive doesn't exist on the given path.");
  if (::access(path.c_str(), R_OK) != 0) fail("XPC service doesn't have permission to read the DMG archive file.");
  const platform::UniformType type = contentTypeOfItem(dmg);
  if (!type.conforms(platform::UniformType::diskImage())) fail("Provided archive file was not a DMG.");
  pelmora::removeQuarantine(dmg);
}

std::pair<std::shared_ptr<platform::Bundle>, std::string> verifyHost(const platform::URL& target) {
  const std::string path = target.path();
  const platform::UniformType type = contentTypeOfItem(target);
  // Read early but reported only after the type and the bundle have been checked, so that a wrong
  // target is named as such and not as a read-only volume.
  const bool readOnly = platform::FileManager::attributesOfFileSystem(path).isReadOnly;
  if (!type.conforms(platform::UniformType::applicationBundle())) {
    fail("Bundle doesn't represent an application.", bundleHelpAnchor(target));
  }
  auto bundle = platform::Bundle::withPath(path);
  if (!bundle) fail("App Bundle URL is invalid.", bundleHelpAnchor(target));
  if (readOnly) fail("App hosting volume is read-only.", bundleHelpAnchor(target));
  // Whole path components are compared: a folder "AppTranslocation" matches, "MyAppTranslocation"
  // does not. macOS runs a translocated app from a temporary randomized location, so replacing
  // that copy would not update the installed one.
  for (const auto& component : fs::path(path)) {
    if (component == "AppTranslocation") fail("App is running translocated.", bundleHelpAnchor(target));
  }
  auto identifier = bundle->bundleIdentifier();
  if (!identifier) fail("Couldn't retrieve bundle identifier.", bundleHelpAnchor(target));
  return {std::move(bundle), std::move(*identifier)};
}

// Detaches the archive if it is already attached, so that mountDiskImage can mount it at a folder
// of its own. Images are matched by their exact path text, and only the first match is handled.
void verifyLoadedDiskImages(const platform::URL& dmg) {
  const std::string path = dmg.path();
  const std::vector<HDIUtil::Image> images = mountedDisks();
  for (const HDIUtil::Image& image : images) {
    if (image.path != path) continue;
    std::optional<HDIUtil::Target> target;
    for (const HDIUtil::Entity& entity : image.entities.value_or(std::vector<HDIUtil::Entity>{})) {
      // Prefers the device of the whole disk. With disk4 hinted as GUID_partition_scheme and
      // disk4s1 mounted as a volume, disk4 is chosen, which takes its partitions along. An entity
      // without a device entry is passed over.
      if (entity.entry && (entity.hint == "GUID_partition_scheme" || !entity.mountPoint)) {
        target = HDIUtil::Target::disk(*entity.entry);
        break;
      }
    }
    unmountDisk(target.value_or(HDIUtil::Target::mountPoint(dmg)));
    return;
  }
}

platform::URL backUpBundle(const platform::URL& target) {
  // The bundle keeps its own file name inside the new folder, so a backup that is kept can be
  // recognized.
  const fs::path destination = newUUIDDirectory() / fs::path(target.path()).filename();
  try {
    platform::FileManager::copyItem(target.path(), destination);
  } catch (...) {
    // A copy that failed before it made anything leaves nothing to remove:
    // its own error says what went wrong. Any other removal's failure is
    // thrown instead.
    std::error_code unknown;
    // symlink_status does not follow links, so a copy that left only a dangling link still counts
    // as present and is removed.
    if (fs::symlink_status(destination, unknown).type() != fs::file_type::not_found) {
      platform::FileManager::removeItem(destination);
    }
    throw;
  }
  return platform::URL::fileURLWithPath(destination.string());
}

platform::URL mountDiskImage(const platform::URL& dmg) {
  const fs::path folder = newUUIDDirectory();
  const platform::URL mountPoint = platform::URL::fileURLWithPath(folder.string(), true);
  try {
    mountArchive(dmg, mountPoint);
  } catch (...) {
    // performUpdate does not know this folder yet when mounting fails, so its own cleanup would
    // miss it.
    removeQuietly(folder);
    throw;
  }
  return mountPoint;
}

platform::URL verifyMountedDisk(const platform::URL& mountPoint, std::string_view name) {
  // Only the top level of the image is listed, so helper apps nested inside a bundle are not taken
  // for candidates.
  auto listing = platform::FileManager::enumerator(mountPoint.path(), {.skipsSubdirectoryDescendants = true});
  if (!listing) throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory));
  std::vector<fs::path> candidates;
  while (auto item = listing->nextObject()) {
    if (platform::UniformType::contentTypeOfItem(*item).conforms(platform::UniformType::applicationBundle())) {
      candidates.push_back(*item);
    }
  }
  if (candidates.empty()) fail("Invalid DMG archive", "No app bundle was found inside");
  // The first app found is the fallback; one whose name without extension equals `name` wins over
  // it, wherever it stands in the list. Either way the choice must pass the verification below,
  // which also checks its identifier.
  fs::path chosen = candidates.front();
  for (const fs::path& candidate : candidates) {
    if (candidate.stem() == name) {
      chosen = candidate;
      break;
    }
  }
  const platform::URL url = platform::URL::fileURLWithPath(chosen.string());
  // Verified before the quarantine attribute is touched, so a refused bundle keeps it.
  verifyUpdatePayload(url, kMainApplicationIdentifier);
  pelmora::removeQuarantine(url);
  auto contents = platform::FileManager::enumerator(chosen);
  if (!contents) fail("Unable to iterate through the disk app bundle");
  while (auto item = contents->nextObject()) {
    // An item whose attribute cannot be removed is skipped, whereas an error on the bundle itself,
    // just above, ends the update.
    try {
      pelmora::removeQuarantine(platform::URL::fileURLWithPath(item->string()));
    } catch (...) {
    }
  }
  return url;
}

// Blocks until the daemon has answered. Failing to connect, failing to get an answer and an answer
// that reports a failure each have their own message, because each calls for a different remedy.
void replaceViaDaemon(const platform::URL& source, const platform::URL& target) {
  const std::string service(kUpdateDaemonService);
  logger::info(updater, "Delegating bundle replacement to the privileged LaunchDaemon",
               {.event = [&](pelmora::Log::MessageEvent& event) {
                 event.metadata["Mach service"] = service;
                 event.metadata["Source"] = source;
                 event.metadata["Target"] = target;
                 event.metadata["Cleanup"] = std::optional<std::string>();
               }});
  std::optional<platform::XPCSession> session;
  try {
    session = platform::XPCSession::forPrivilegedMachService(service);
  } catch (...) {
    fail("Couldn't connect to the privileged updater LaunchDaemon.",
         "It may not be enabled in Login Items. Mach service: " + service, pelmora::AnyError::current());
  }
  std::optional<Updater::Announcement::Replace> reply;
  std::exception_ptr failure;
  try {
    // No cleanup path is passed: replaceApplication removes the staged folder itself.
    reply = platform::sendMessageSync<Updater::Announcement::Replace>(
        *session, Updater::Request::Replace::make(source, target, std::nullopt));
  } catch (...) {
    failure = std::current_exception();
  }
  // The failure is held back until here, so the session is cancelled on both paths before anything
  // is thrown.
  session->cancel("Bundle replacement finished");
  if (failure) {
    fail("Couldn't complete the replace via the privileged LaunchDaemon.",
         "The daemon may not be enabled or stopped responding.", pelmora::AnyError::fromException(failure));
  }
  // An answer alone does not mean success, since its step may carry a failure reason. The reply is
  // set here, because a failed send has already thrown.
  if (auto reason = reply->step.failureReason()) fail("The privileged LaunchDaemon failed to replace the bundle.", *reason);
  logger::info(updater, "Privileged LaunchDaemon replaced the bundle");
}

namespace workupdate {

/// Step 8: the new bundle in place of the installed one, itself when the
/// agent may write the install folder, else through the daemon. The staged
/// copy is verified again before it takes the installed bundle's place.
void replaceApplication(const platform::URL& newBundle, const platform::URL& target,
                        const UpdateEnvironment& environment) {
  // Checks the copy and not its source, because the copy is what ends up installed and it may have
  // been damaged or changed on the way.
  auto verify = [](const platform::URL& staged) { verifyUpdatePayload(staged, kMainApplicationIdentifier); };
  // The environment may answer this question in place of the real folder check.
  const bool writable = environment.installDirectoryWritable ? environment.installDirectoryWritable(target)
                                                             : Updater::isBundleInstallDirectoryWritable(target);
  if (writable) {
    Updater::BundleReplacementOptions options;
    options.verifyStagedCopy = verify;
    Updater::replaceBundle(newBundle, target, options);
    return;
  }
  // The daemon is given a copy in the agent's temporary directory instead of the bundle on the
  // mounted image.
  const fs::path folder = newUUIDDirectory();
  const fs::path staged = folder / fs::path(newBundle.path()).filename();
  try {
    platform::FileManager::copyItem(newBundle.path(), staged);
  } catch (...) {
    removeQuietly(folder);
    throw;
  }
  std::exception_ptr failure;
  try {
    const platform::URL stagedURL = platform::URL::fileURLWithPath(staged.string());
    verify(stagedURL);
    replaceViaDaemon(stagedURL, target);
  } catch (...) {
    failure = std::current_exception();
  }
  // The daemon's answer has arrived or the attempt has failed by now, so the staged copy goes in
  // both cases; the error is thrown afterwards.
  removeQuietly(folder);
  if (failure) std::rethrow_exception(failure);
}

// Detaching comes first, because the folder cannot be removed while the image is mounted on it.
// Errors are dropped: the update's outcome is already settled.
void detachQuietly(const platform::URL& mountPoint) {
  try {
    unmountDisk(HDIUtil::Target::mountPoint(mountPoint));
  } catch (...) {
  }
  removeQuietly(mountPoint.path());
}

}  // namespace workupdate

// The parameters are taken by value so that they live in the coroutine's frame; a reference to a
// caller's temporary could dangle after the first suspension.
platform::Async<void> performUpdate(std::shared_ptr<Work> work, Updater::Request::Update request,
                                    UpdateEnvironment environment) {
  const platform::URL bundle = request.bundleURL;
  const platform::URL dmg = request.archiveURL;
  const platform::URL target = request.targetURL;
  const Work::Kind kind = co_await kindOf(work);
  const auto* step = std::get_if<Step>(&kind);
  // Thrown outside the try block, as nothing has been made yet that would need cleaning up.
  if (step == nullptr || !step->is<Step::Kickstart>()) fail("Invalid update step");

  // Each is set only once its step has succeeded, so the cleanup below handles just what exists;
  // backUpBundle and mountDiskImage clear up after their own failures.
  std::optional<platform::URL> backup;
  std::optional<platform::URL> mountPoint;
  bool replacing = false;
  std::exception_ptr failure;
  try {
    const Step verifyingArchive{Step::VerifyingArchive{}};
    // Each announcement is also a cancellation point: if the work was finalized meanwhile, it
    // throws before the step's own work begins.
    co_await work->announce(verifyingArchive);
    verifyArchive(dmg);
    const Step verifyingHostApplication{Step::VerifyingHostApplication{}};
    co_await work->announce(verifyingHostApplication);
    const std::string hostIdentifier = verifyHost(target).second;
    const Step verifyingLoadedDiskImages{Step::VerifyingLoadedDiskImages{}};
    co_await work->announce(verifyingLoadedDiskImages);
    verifyLoadedDiskImages(dmg);
    const Step backingUpBundle{Step::BackingUpBundle{}};
    co_await work->announce(backingUpBundle);
    backup = backUpBundle(target);
    const Step mountingDiskImage{Step::MountingDiskImage{}};
    co_await work->announce(mountingDiskImage);
    mountPoint = mountDiskImage(dmg);
    const Step verifyingDiskImage{Step::VerifyingDiskImage{}};
    co_await work->announce(verifyingDiskImage);
    const platform::URL newBundle = verifyMountedDisk(*mountPoint, kUpdateApplicationName);
    const Step shuttingDownApp{Step::ShuttingDownApp{}};
    // From this step until the replacement is done, a lost client does not stop the update. That
    // matters because the app being shut down may be the client.
    co_await work->announce(shuttingDownApp);
    co_await shutdownApp(bundle, hostIdentifier);
    const Step replacingApplicationBundle{Step::ReplacingApplicationBundle{}};
    co_await work->announce(replacingApplicationBundle);
    // True only while the installed bundle may be half replaced. If launchApp fails later, the new
    // bundle is already in place and the backup is not needed.
    replacing = true;
    replaceApplication(newBundle, target, environment);
    replacing = false;
    const Step restartingApplication{Step::RestartingApplication{}};
    co_await work->announce(restartingApplication);
    co_await launchApp(target);
    const Step finishedSuccessfully{Step::FinishedSuccessfully{}};
    co_await work->announce(finishedSuccessfully);
  } catch (...) {
    failure = std::current_exception();
  }

  // Success and failure alike: the image goes; the backup goes too, unless a
  // failed replacement left no whole, verified bundle in place.
  if (mountPoint) detachQuietly(*mountPoint);
  if (backup) {
    // All three must hold to keep the backup. If the replacement throws but the target still
    // verifies as a whole bundle, the backup is removed; if the target is missing or broken, the
    // backup stays and its path is logged.
    if (failure && replacing && !holdsWholeBundle(target)) {
      logger::warning(updater, "The replacement left no whole bundle in place; the backup is kept",
                      {.event = [&](pelmora::Log::MessageEvent& event) { event.metadata["Backup"] = *backup; }});
    } else {
      removeQuietly(backup->path());
    }
  }
  // Rethrown only after the cleanup, so that runOperation finalizes the work as failed once the
  // image and the backup have been dealt with.
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tovel::updater

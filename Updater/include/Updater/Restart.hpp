#pragma once
// Restarting the main application: the three routines the restart request
// and the end of an update share, and the restart operation itself.
//
//   auto bundle = tovel::updater::verifyBundle(bundleURL);      // throws
//   auto quit = tovel::updater::shutdownApp(bundleURL, bundle.bundleIdentifier);
//   co_await quit;
//   auto open = tovel::updater::launchApp(bundleURL);
//   co_await open;
//
// The shutdown waits for every running copy of the application (found by
// its identifier) to quit by itself for 1 s (0.3 s tolerance), then asks
// each to terminate (SIGTERM) and waits 5 s (1 s), then forces each
// (SIGKILL) and waits 6 s (1 s), all on the suspending clock. The launch
// registers the bundle and starts a new copy of it.

#include <memory>
#include <string>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/UniformTypes/UniformType.hpp"
#include "Platform/Values/URL.hpp"
#include "UpdaterProtocol/UpdateMessages.hpp"

namespace tovel::updater {

class Work;

struct VerifiedBundle {
  std::shared_ptr<platform::Bundle> bundle;
  std::string bundleIdentifier;
};

/// The content type of the item `url` names. Only a file URL names an item:
/// for any other the read fails (std::system_error, EINVAL), whatever its
/// path names here.
platform::UniformType contentTypeOfItem(const platform::URL& url);

/// "Bundle URL: " and the URL's path (its whole text when it is no file
/// URL), the help anchor of a bundle's failures.
std::string bundleHelpAnchor(const platform::URL& url);

/// The application bundle at `bundleURL` and its identifier. Throws the
/// content-type lookup's error unchanged (std::system_error, EINVAL for a
/// URL that is no file URL), else a `CommonError` of the agent's domain with
/// the help anchor "Bundle URL: <path>".
VerifiedBundle verifyBundle(const platform::URL& bundleURL);

/// Returns once no copy of `bundleID` runs. Throws `CancellationError`
/// (first two waits), or "Unable to force terminate the main app".
platform::Async<void> shutdownApp(platform::URL bundleURL, std::string bundleID);

/// Registers the bundle and opens a new copy of it; throws the registration
/// failure as a `CommonError`, and the opening error unchanged.
platform::Async<void> launchApp(platform::URL bundleURL);

/// The restart operation of a work: verify, announce `awaitingRestart`,
/// shut down, launch, announce `succceeded`.
platform::Async<void> performRestart(std::shared_ptr<Work> work, pelmora::Updater::Request::Restart request);

}  // namespace tovel::updater

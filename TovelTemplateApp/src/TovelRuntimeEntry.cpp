#include "TovelTemplateApp/TovelRuntimeEntry.hpp"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/BuildNumber.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraBase/Build/Version.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Fatal.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Menus/Alert.hpp"
#include "TovelRuntimeCore/Runtime/TovelHostServices.hpp"
#include "TovelRuntimeCore/Runtime/TovelRuntimeContext.hpp"
#include "TovelTemplateApp/Application.hpp"
#include "TovelTemplateApp/TovelBackgroundURLDelivery.hpp"

namespace tovel {
namespace {

// Compiled into the runtime; never read from a bundle.
constexpr std::string_view runtimeBuildFlavor = "Production";
constexpr std::int64_t runtimeBuildNumber = 0;
constexpr std::string_view runtimeVersion = "0.14.1.0";
constexpr std::string_view mainAppIdentifier = "app.tovel.macos.main";

struct EntryState {
  std::shared_ptr<TemplateAppDelegate> delegate;
  std::function<void(int)> processExit;
};

EntryState& entryState() {
  static auto* state = new EntryState;  // never destroyed: the delegate lives as long as the process
  return *state;
}

void endProcessAtOnce(int status) {
  // Defaults whose file write waits would be lost with the process.
  platform::UserDefaults::writePendingChanges();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(status);
}

/// The literals above always parse; a failure is a defect of the build.
template <class T>
T compiledIn(std::optional<T> parsed, std::string_view what) {
  if (!parsed) platform::fatalError("The runtime's compiled-in " + std::string(what) + " does not parse");
  return *parsed;
}

/// The alert for an app bundle whose identifier is missing or no reverse-DNS
/// identifier, then the end of the process.
void refuseAppWithoutIdentity(const std::string& where, const std::optional<std::string>& identifier) {
  const std::string detail =
      identifier ? "The app's bundle identifier \"" + *identifier + "\" is not a valid reverse-DNS identifier."
                 : "The app's bundle has no bundle identifier.";
  const std::string message = detail + " Tovel cannot start this app.\n\n" + where;

  platform::Alert alert;
  alert.setMessageText("Unable to start app");
  alert.setInformativeText(message);
  alert.setAlertStyle(platform::AlertStyle::critical);
  alert.addButton("Quit");
  alert.runModal();

  const auto& exit = entryState().processExit;
  if (exit) {
    exit(1);
  } else {
    endProcessAtOnce(1);
  }
}

}  // namespace

void TovelRuntimeEntry::startWithAppBundlePath(const std::filesystem::path& appBundle,
                                               const std::filesystem::path& runtimeLibrary) {
  // The runtime carries its own copy of every platform type: its main
  // bundle is the app's only once set here, so that everything reading the
  // main bundle (the app's kind, roots, Info.plist, display name) reads the
  // app.
  platform::Bundle::setMain(platform::Bundle::withPath(appBundle));
  TovelRuntimeContext::setRuntimeLibraryPath(runtimeLibrary);
  start(platform::Bundle::withPath(appBundle), appBundle.string());
}

void TovelRuntimeEntry::startWithAppBundle(const std::shared_ptr<platform::Bundle>& appBundle) {
  start(appBundle, appBundle ? appBundle->bundlePath() : std::string());
}

void TovelRuntimeEntry::start(const std::shared_ptr<platform::Bundle>& appBundle, const std::string& appBundlePath) {
  platform::MainActor::assertIsolated();

  pelmora::BuildFlavor::unsafeCurrent = compiledIn(pelmora::BuildFlavor::fromRaw(runtimeBuildFlavor), "build flavor");
  pelmora::BuildNumber::unsafeCurrent = compiledIn(pelmora::BuildNumber::make(runtimeBuildNumber), "build number");
  pelmora::Version::unsafeCurrent = compiledIn(pelmora::Version::parse(runtimeVersion), "version");

  const auto identifier = appBundle ? appBundle->bundleIdentifier() : std::nullopt;
  const auto identity = identifier ? pelmora::ReverseDNS::parse(*identifier) : std::nullopt;
  if (!identity) {
    refuseAppWithoutIdentity(appBundlePath, identifier);
    return;
  }
  pelmora::ReverseDNS::unsafeCurrent = identity;
  pelmora::ReverseDNS::unsafeMainApp =
      compiledIn(pelmora::ReverseDNS::parse(mainAppIdentifier), "main application identity");

  TovelRuntimeContext::setLoadedRuntimeBundle(TovelRuntimeContext::bundleHoldingCode());
  TovelRuntimeContext::setAppBundle(appBundle);

  // The first request for the shared application in the process: it is made
  // as the runtime's class, and every later request returns it.
  const auto application = App();
  TovelBackgroundURLDelivery::joinSessionBus();  // before the delegate observes hand-offs

  auto& state = entryState();
  state.delegate = std::make_shared<TemplateAppDelegate>();
  application->setDelegate(state.delegate);

  // When the backend host ends the application (its alerts' "Quit"), the
  // termination goes through the delegate like any other.
  TovelHostServices::setTerminator([] { platform::Application::shared()->terminate(); });
}

std::shared_ptr<TemplateAppDelegate> TovelRuntimeEntry::delegate() { return entryState().delegate; }

void TovelRuntimeEntry::setProcessExit(std::function<void(int status)> exit) {
  entryState().processExit = std::move(exit);
}

void TovelRuntimeEntry::reset() {
  entryState().delegate.reset();
  TovelHostServices::setTerminator({});
  platform::DistributedNotificationCenter::install(nullptr);
}

}  // namespace tovel

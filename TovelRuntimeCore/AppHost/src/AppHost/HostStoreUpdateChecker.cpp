/*
 * Once per process, unless reset, checks whether the store offers a different version of the
 * installed app and offers to update it. The launch entry point needs a store identity with an
 * installed version; it then waits ten seconds in a main-actor task before asking the store API.
 * The answer passes through a chain of checks, each of which ends the attempt quietly: usable
 * response, different version, not yet prompted today, app active. After those, the day is marked
 * as prompted and a modal alert opens, whose first button leads to the store's update deeplink.
 */
#include "TovelRuntimeCore/AppHost/HostStoreUpdateChecker.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

#include "PelmoraFoundation/Bundle/BundleIdentity.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Http/URLSession.hpp"
#include "Platform/Menus/Alert.hpp"
#include "Platform/Values/Calendar.hpp"
#include "Platform/Values/URL.hpp"
#include "TovelRuntimeCore/AppHost/HostStoreMenu.hpp"
#include "TovelRuntimeCore/Backend/NodeBackendServiceSettings.hpp"
#include "TovelRuntimeCore/Runtime/TovelAgentDeeplink.hpp"

namespace tovel {
namespace {

/// Only touched by `checkOnLaunch` on the main thread.
bool launchCheckStarted = false;

void logUnusableUpdateResponse() {
  pelmora::logger::debug(pelmora::Log::Domains::app,
                         "HostStoreUpdateChecker: update check skipped (no usable response)", {.submit = false});
}

/// The store API's base: the environment's override, else the settings'.
std::string storeAPIBase() {
  // The temporary string gives getenv a null-terminated name and lives until the call has
  // returned.
  const char* fromEnvironment = std::getenv(std::string(HostStoreUpdateChecker::apiBaseEnvironmentVariable).c_str());
  // A variable that is set but empty counts as unset and falls through to the settings.
  if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') return fromEnvironment;
  return NodeBackendServiceSettings::current().value("API_BASE_URL");
}

/// The latest version in the API's answer, when it is usable.
std::optional<std::string> latestVersionIn(const platform::URLData& answer) {
  // Only status 200 is read further; another success code such as 204 also counts as no version.
  if (answer.response.statusCode != 200) return std::nullopt;
  boost::json::value parsed;
  try {
    parsed = platform::JSONSerialization::jsonObject(
        std::string_view(reinterpret_cast<const char*>(answer.data.data()), answer.data.size()));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!parsed.is_object()) return std::nullopt;
  const auto* version = parsed.as_object().if_contains("version");
  // A missing key, a value that is not a string, as in {"version": 3}, and an empty string all end
  // as no version.
  if (version == nullptr || !version->is_string() || version->as_string().empty()) return std::nullopt;
  return std::string(version->as_string());
}

bool promptedToday() {
  // The cast yields null both when nothing is stored and when the value has another type, and
  // either reads as not prompted.
  const auto stored =
      std::dynamic_pointer_cast<platform::CFDate>(platform::UserDefaults::standard()->objectForKey(
          HostStoreUpdateChecker::lastPromptedKey));
  // The limit is the calendar day, not 24 hours: a prompt at 23:50 permits another at 00:10.
  return stored && platform::Calendar::current().isDateInToday(stored->date());
}

}  // namespace

void HostStoreUpdateChecker::checkOnLaunch() {
  if (launchCheckStarted) return;
  // Set before the identity is looked up, so a launch without a store identity uses up the check
  // as well.
  launchCheckStarted = true;
  const auto identity = HostStoreMenu::storeIdentity();
  if (!identity || !identity->installedVersion) return;
  // The task outlives this call, so it captures its own copy of the identity. It is isolated to
  // the main actor because the check ends in application state and a modal alert.
  platform::Task<void>(
      [identity = *identity]() -> platform::Async<void> {
        try {
          co_await platform::ContinuousClock().sleep(std::chrono::seconds(10));
        } catch (const platform::CancellationError&) {
          // A cancelled wait goes on at once.
        }
        // The installed version was tested before the task was created, and the captured copy does
        // not change, so dereferencing it holds.
        co_await checkForUpdate(identity.storeAppId, identity.projectId, *identity.installedVersion);
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()).withName("store update check"));
}

void HostStoreUpdateChecker::resetLaunchCheck() { launchCheckStarted = false; }

// For the identifier "abc" the path after the base is /public_api/apps/abc/latest-version. No
// configured base means no URL, which ends the check before a request is made.
std::optional<platform::URL> HostStoreUpdateChecker::latestVersionURL(const std::string& storeAppId) {
  const std::string base = storeAPIBase();
  if (base.empty()) return std::nullopt;
  auto url = platform::URL::fromString(base + "/public_api/apps/" + storeAppId + "/latest-version");
  // A URL without a scheme could be requested from nowhere.
  if (!url || url->scheme().empty()) return std::nullopt;
  return url;
}

platform::Async<std::optional<std::string>> HostStoreUpdateChecker::fetchLatestVersion(std::string storeAppId) {
  const auto url = latestVersionURL(storeAppId);
  if (!url) co_return std::nullopt;
  // An ephemeral session keeps no cache or cookies on disk, so an answer stored by an earlier run
  // is not reused.
  const auto session = platform::URLSession::make(platform::URLSessionConfiguration::ephemeral());
  std::optional<platform::URLData> answer;
  const platform::URLDataRequest request{*url, 10};
  try {
    // If this throws, the answer stays empty and the code below treats it like an unusable
    // response.
    answer = co_await session->data(request);
  } catch (...) {
    // Transport failures, time-outs and cancellation alike.
  }
  std::optional<std::string> version = answer ? latestVersionIn(*answer) : std::nullopt;
  // One debug line covers transport failures, other status codes and malformed bodies alike; a
  // missing URL has returned earlier without it.
  if (!version) logUnusableUpdateResponse();
  co_return version;
}

// The texts are taken by value because the coroutine suspends during the fetch, and references
// could outlive the caller's strings.
platform::Async<void> HostStoreUpdateChecker::checkForUpdate(std::string storeAppId,
                                                             std::optional<std::string> projectId,
                                                             std::string installedVersion) {
  std::optional<std::string> latest = co_await fetchLatestVersion(storeAppId);
  if (!latest || *latest == installedVersion) co_return;
  if (promptedToday()) co_return;
  // Tested before the date is stored, so a check that finds the app in the background does not use
  // up today's prompt.
  if (!platform::Application::shared()->isActive()) co_return;
  // Stored before the alert runs, so the day counts as prompted even while the alert is still open
  // or if the app ends with it open.
  platform::UserDefaults::standard()->setObject(platform::CFDate::create(platform::Date::now()), lastPromptedKey);
  presentUpdateAlert(storeAppId, projectId);
}

void HostStoreUpdateChecker::presentUpdateAlert(const std::string& storeAppId,
                                                const std::optional<std::string>& projectId) {
  platform::Alert alert;
  alert.setMessageText("Update Available");
  alert.setInformativeText("A newer version of " + pelmora::mainBundleDisplayName().value_or("This app") + " is available in the Tovel store.");
  // The order of the buttons matters: the first one added is the one reported as
  // alertFirstButtonReturn below.
  alert.addButton("Update");
  alert.addButton("Later");
  if (alert.runModal() == platform::ModalResponse::alertFirstButtonReturn) {
    TovelAgentDeeplink::openCheckStoreAppUpdates(storeAppId, projectId);
  }
}

}  // namespace tovel

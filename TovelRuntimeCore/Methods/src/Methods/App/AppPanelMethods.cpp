/*
 * Handles the calls for the About panel, the emoji panel, secure keyboard entry, login items and
 * haptic feedback. The About options and the secure entry flag live in one AppPanelState that is
 * reached through panelState() on the main actor; the setters write it and later calls read it.
 * Login item calls turn `type` and `serviceName` into a service object and then register,
 * unregister or query it. Bad parameters and failed platform calls surface as NativeMethodError,
 * while an unknown login item type gives an ordinary result instead.
 */
#include "TovelRuntimeCore/Methods/App/AppPanelMethods.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Events/HapticFeedback.hpp"
#include "Platform/Events/SecureEventInput.hpp"
#include "Platform/ServiceManagement/AppService.hpp"

namespace tovel {
namespace {

using AboutOptionList = std::vector<std::pair<std::string, std::string>>;

// State that outlives a single call. An empty option list means the application's own About panel,
// and the flag holds the last switch that succeeded.
struct AppPanelState {
  AboutOptionList aboutPanelOptions;
  bool secureKeyboardEntryEnabled = false;
};

// The static is built on first use and the reference stays valid between calls. There is no lock:
// the assertion enforces the rule that the state is touched on the main actor, so new users of it
// must run there too.
AppPanelState& panelState() {
  platform::MainActor::assertIsolated();
  static AppPanelState state;
  return state;
}

/// The `options` keys the About panel takes, with the panel's option keys, in
/// the order they are kept.
struct AboutOptionKey {
  std::string_view parameter;
  std::string_view option;
};
// Decides both which keys are accepted and in which order they are stored. Given {"version": "7",
// "other": "x", "applicationName": "Demo"}, the stored list is ApplicationName, then the version
// option; "other" is dropped.
constexpr std::array<AboutOptionKey, 5> aboutOptionKeys{{
    {"applicationName", "ApplicationName"},
    {"applicationVersion", platform::NSAboutPanelOptionApplicationVersion},
    {"copyright", "Copyright"},
    {"version", platform::NSAboutPanelOptionVersion},
    {"credits", "Credits"},
}};

constexpr std::string_view mainAppServiceType = "mainAppService";

/// The login item the call is about (`type`, `serviceName`), or none for a
/// type outside the known ones.
std::shared_ptr<platform::AppService> loginItemService(const boost::json::object* params) {
  // A missing type selects the main app, so a call without parameters is about the app itself. The
  // service name plays no part in that case.
  const std::string type = appparams::string(params, "type").value_or(std::string(mainAppServiceType));
  const std::string serviceName = appparams::string(params, "serviceName").value_or("");
  if (type == mainAppServiceType) return platform::AppService::mainApp();
  // For the types other than the main app the service name goes into a description text only; a
  // missing name gives `launch agent ""`.
  if (type == "agentService") {
    return std::make_shared<platform::UnavailableAppService>("launch agent \"" + serviceName + "\"");
  }
  if (type == "daemonService") {
    return std::make_shared<platform::UnavailableAppService>("launch daemon \"" + serviceName + "\"");
  }
  if (type == "loginItemService") {
    return std::make_shared<platform::UnavailableAppService>("login item \"" + serviceName + "\"");
  }
  // Null means an unknown type. The setter answers false to it and the getter reports
  // "not-registered", so neither treats it as an error.
  return nullptr;
}

// notRegistered leaves the switch and shares the final return, which also covers a value that
// matches no enumerator.
std::string_view loginItemStatusText(platform::AppService::Status status) {
  switch (status) {
    case platform::AppService::Status::enabled:
      return "enabled";
    case platform::AppService::Status::requiresApproval:
      return "requires-approval";
    case platform::AppService::Status::notFound:
      return "not-found";
    case platform::AppService::Status::notRegistered:
      break;
  }
  return "not-registered";
}

// The match is exact and case-sensitive: "level-change" is found, "Level-Change" gives none, which
// the caller turns into an invalid-params error.
std::optional<platform::HapticFeedbackPattern> hapticPattern(std::string_view name) {
  if (name == "generic") return platform::HapticFeedbackPattern::generic;
  if (name == "alignment") return platform::HapticFeedbackPattern::alignment;
  if (name == "level-change") return platform::HapticFeedbackPattern::levelChange;
  return std::nullopt;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> appAboutPanelOptions() { return panelState().aboutPanelOptions; }

// Replaces the recorded state only; it makes no call to SecureEventInput.
void resetAppPanelStateForTesting() { panelState() = AppPanelState{}; }

platform::Async<boost::json::value> AppShowAboutPanelMethod::perform(const boost::json::object*) {
  // A reference is enough because this coroutine does not suspend between here and the use of the
  // options.
  const AboutOptionList& options = panelState().aboutPanelOptions;
  const auto application = platform::Application::shared();
  if (options.empty()) {
    application->orderFrontStandardAboutPanel();  // the application's own panel
  } else {
    application->orderFrontStandardAboutPanelWithOptions(platform::AboutPanelOptions(options.begin(), options.end()));
  }
  co_return true;
}

platform::Async<boost::json::value> AppSetAboutPanelOptionsMethod::perform(const boost::json::object* params) {
  // Without an `options` dictionary the result is an empty list, so such a call clears the stored
  // options and brings back the application's own panel.
  const boost::json::object given = appparams::dictionary(params, "options").value_or(boost::json::object());
  AboutOptionList options;
  for (const auto& key : aboutOptionKeys) {
    const auto value = appparams::string(&given, key.parameter);
    if (value) options.emplace_back(std::string(key.option), *value);
  }
  panelState().aboutPanelOptions = std::move(options);
  co_return true;
}

platform::Async<boost::json::value> AppShowEmojiPanelMethod::perform(const boost::json::object*) {
  platform::Application::shared()->orderFrontCharacterPalette();
  co_return true;
}

platform::Async<boost::json::value> AppIsSecureKeyboardEntryEnabledMethod::perform(const boost::json::object*) {
  co_return panelState().secureKeyboardEntryEnabled;
}

platform::Async<boost::json::value> AppSetSecureKeyboardEntryEnabledMethod::perform(const boost::json::object* params) {
  const bool enabled = appparams::required<appparams::boolean>(params, "enabled");
  AppPanelState& state = panelState();
  // Repeating the current state does not reach the platform, which keeps the enable and disable
  // calls paired: true, true, false leads to one enable and one disable.
  if (enabled == state.secureKeyboardEntryEnabled) co_return true;
  const auto input = platform::SecureEventInput::current();
  const std::int32_t status = enabled ? input->enable() : input->disable();
  // Zero is success. A failure throws before the flag is written, so the recorded state stays as
  // it was and the next attempt calls the platform again.
  if (status != 0) {
    throw NativeMethodError::executionFailed(std::string("Failed to ") + (enabled ? "enable" : "disable") +
                                             " secure keyboard entry: " + std::to_string(status));
  }
  state.secureKeyboardEntryEnabled = enabled;
  co_return true;
}

platform::Async<boost::json::value> AppSetLoginItemSettingsMethod::perform(const boost::json::object* params) {
  // A missing `openAtLogin` counts as false and therefore takes the unregister branch.
  const bool openAtLogin = appparams::boolean(params, "openAtLogin").value_or(false);
  const auto service = loginItemService(params);
  if (!service) co_return false;
  try {
    if (openAtLogin) {
      service->register_();
    } else {
      service->unregister();
    }
  } catch (const platform::AppServiceError& error) {
    throw NativeMethodError::executionFailed(std::string("Failed to set login item: ") + error.what());
  }
  co_return true;
}

platform::Async<boost::json::value> AppGetLoginItemSettingsMethod::perform(const boost::json::object* params) {
  const auto service = loginItemService(params);
  const auto status = service ? service->status() : platform::AppService::Status::notRegistered;
  // `openAtLogin` is true for the enabled status alone. An item waiting for approval gives false
  // here and "requires-approval" in `status`, so a caller needs both fields to tell it from an
  // unregistered one.
  co_return boost::json::object{
      {"openAtLogin", status == platform::AppService::Status::enabled},
      {"openAsHidden", false},
      {"wasOpenedAtLogin", false},
      {"wasOpenedAsHidden", false},
      {"restoreState", false},
      {"status", loginItemStatusText(status)},
      {"executableWillLaunchAtLogin", false},
  };
}

platform::Async<boost::json::value> AppPerformHapticFeedbackMethod::perform(const boost::json::object* params) {
  // A missing pattern plays "generic", whereas a name outside the known ones is an error rather
  // than a fallback.
  const std::string name = appparams::string(params, "pattern").value_or("generic");
  const auto pattern = hapticPattern(name);
  if (!pattern) throw NativeMethodError::invalidParams("pattern must be alignment, generic, or level-change");
  platform::HapticFeedbackManager::defaultPerformer()->perform(*pattern, platform::HapticFeedbackPerformanceTime::now);
  co_return true;
}

}  // namespace tovel

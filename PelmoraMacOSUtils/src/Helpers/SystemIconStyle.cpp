/*
 * Publishes the system's icon theme as an asynchronous stream. Construction creates the stream and
 * starts a main-actor task that calls an opener for an observation. With an observation, the task
 * yields the current theme and then one for each change; without one, it finishes the stream.
 * Appearance numbers become Theme values, which pair a kind with a payload whose meaning depends
 * on that kind. The opener used by default logs the step it stopped at and returns null.
 */
#include "PelmoraMacOSUtils/Helpers/SystemIconStyle.hpp"

#include <dlfcn.h>

#include <source_location>
#include <utility>

#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace pelmora {
namespace {

using Theme = SystemIconStyle::Theme;

constexpr std::string_view kFile = "PelmoraMacOSUtils/SystemIconStyle";
constexpr const char* kSkyLightPath = "/System/Library/PrivateFrameworks/SkyLight.framework/SkyLight";
constexpr const char* kCenterFunction = "SLSCoordinatedLocalNotificationCenter";
constexpr const char* kNotificationNameSymbol = "kSLSCoordinatedIconAppearanceConfigurationChangeNotificationName";

// The function name in the log is fixed, so the line, taken at the call, is what tells the failing
// steps apart.
void logFailure(Log::Message message, Log::Submission submission,
                std::uint_least32_t line = std::source_location::current().line()) {
  logger::error(Log::Domains::desktopUtils, std::move(message), {.submit = std::move(submission)},
                Log::SourceCodeLocation(kFile, "openObservation()", line, 0));
}

/// Opens the framework and finds its notification center and change
/// notification. The framework hands its center back as an object of its
/// own object model, which nothing on this platform can use as a
/// notification center: found, it is still reported as not castable.
std::unique_ptr<detail::IconAppearanceObservation> openSystemObservation() {
  // RTLD_NOW resolves the library's symbols during the load, so a missing one fails here and not
  // at a later call. From here on, each return must close the handle.
  void* handle = ::dlopen(kSkyLightPath, RTLD_NOW);
  if (handle == nullptr) {
    logFailure("Failed to load SL framework", Log::Submission{"failed", "dlopen", "SL"});
    return nullptr;
  }
  if (::dlsym(handle, kCenterFunction) == nullptr) {
    logFailure("Failed to load SL NotificationCenter", Log::Submission{"failed", "load", "SL", "NotificationCenter"});
    ::dlclose(handle);
    return nullptr;
  }
  if (::dlsym(handle, kNotificationNameSymbol) == nullptr) {
    logFailure("Failed to load kSLSCoordinatedIconAppearanceConfigurationChangeNotificationName",
               Log::Submission{"failed", "load", "SL", "kSLSCoordinatedIconAppearanceConfigurationChangeNotificationName"});
    ::dlclose(handle);
    return nullptr;
  }
  logFailure("Failed to cast SL NotificationCenter", Log::Submission{"failed", "cast", "SL", "NotificationCenter"});
  ::dlclose(handle);
  return nullptr;
}

}  // namespace

std::string_view description(Theme::DarkMode mode) {
  return mode == Theme::DarkMode::always ? "Always" : "Auto";
}

std::string_view description(Theme::VariantMode mode) {
  switch (mode) {
    case Theme::VariantMode::light: return "Light";
    case Theme::VariantMode::dark: return "Dark";
    // Leaves the switch so that automatic and any value outside the enum share the final return.
    case Theme::VariantMode::automatic: break;
  }
  return "Auto";
}

// Maps the appearance number to a theme: 7 becomes tinted(light), described as "Tinted (Light)". A
// number outside the table is kept, so 9 becomes unknown(9), described as "Unknown (9)".
Theme Theme::fromAppearance(std::optional<std::int64_t> value) {
  // A missing value is stored as -1, so unknownValue() can't tell it from an actual -1.
  if (!value) return unknown(-1);
  switch (*value) {
    case 0: return dark(DarkMode::automatic);
    case 1: return defaultTheme();
    case 2: return dark(DarkMode::always);
    case 3: return clear(VariantMode::automatic);
    case 4: return clear(VariantMode::light);
    case 5: return clear(VariantMode::dark);
    case 6: return tinted(VariantMode::automatic);
    case 7: return tinted(VariantMode::light);
    case 8: return tinted(VariantMode::dark);
    default: return unknown(*value);
  }
}

// The payload holds a DarkMode only for the dark kind, so the kind is checked before the cast.
std::optional<Theme::DarkMode> Theme::darkMode() const {
  if (kind_ != Kind::dark) return std::nullopt;
  return static_cast<DarkMode>(payload_);
}

std::optional<Theme::VariantMode> Theme::variantMode() const {
  if (kind_ != Kind::clear && kind_ != Kind::tinted) return std::nullopt;
  return static_cast<VariantMode>(payload_);
}

std::optional<std::int64_t> Theme::unknownValue() const {
  if (kind_ != Kind::unknown) return std::nullopt;
  return payload_;
}

// The mode accessors are dereferenced without a check because each case has already established
// the kind for which they return a value.
std::string Theme::description() const {
  switch (kind_) {
    case Kind::dark: return "Dark (" + std::string(pelmora::description(*darkMode())) + ")";
    case Kind::clear: return "Clear (" + std::string(pelmora::description(*variantMode())) + ")";
    case Kind::tinted: return "Tinted (" + std::string(pelmora::description(*variantMode())) + ")";
    case Kind::unknown: return "Unknown (" + std::to_string(payload_) + ")";
    case Kind::default_: break;
  }
  return "Default";
}

SystemIconStyle::SystemIconStyle(platform::StreamBufferingPolicy bufferingPolicy)
    : SystemIconStyle(bufferingPolicy, &openSystemObservation) {}

SystemIconStyle::SystemIconStyle(platform::StreamBufferingPolicy bufferingPolicy, detail::IconAppearanceOpener opener)
    : stream_(start(bufferingPolicy, std::move(opener))) {}

SystemIconStyle& SystemIconStyle::shared() {
  // The buffer keeps one element, so a slow reader gets the latest theme and misses the ones in
  // between.
  static auto* shared = new SystemIconStyle(platform::StreamBufferingPolicy::bufferingNewest(1));  // for the process
  return *shared;
}

platform::AsyncStream<Theme> SystemIconStyle::start(platform::StreamBufferingPolicy policy,
                                                    detail::IconAppearanceOpener opener) {
  // The stream exists before the observation is opened, so the constructor gets it at once and
  // themes yielded early wait in it according to the buffering policy.
  auto [stream, continuation] = platform::AsyncStream<Theme>::makeStream(policy);
  auto observe = [continuation, opener = std::move(opener)]() -> platform::Async<void> {
    std::shared_ptr<detail::IconAppearanceObservation> observation = opener ? opener() : nullptr;
    if (!observation) {
      // Without this, a reader would wait forever for a theme that can't come.
      continuation.finish();
      co_return;
    }
    auto current = [](detail::IconAppearanceObservation& source) -> std::optional<Theme> {
      auto appearance = source.currentAppearance();
      // No reading yields nothing, instead of turning into unknown(-1).
      if (!appearance) return std::nullopt;
      return Theme::fromAppearance(*appearance);
    };
    // The current theme goes in before the observer is registered, so it comes ahead of those from
    // changes.
    if (auto theme = current(*observation)) (void)continuation.yield(*theme);
    // The change callback holds only a weak reference; a strong one would let the callback itself
    // keep the observation alive.
    std::weak_ptr<detail::IconAppearanceObservation> weak = observation;
    std::shared_ptr<void> token = observation->observeChanges([weak, continuation, current] {
      auto source = weak.lock();
      if (!source) return;
      if (auto theme = current(*source)) (void)continuation.yield(*theme);
    });
    // This handler holds the observation and its token once the task has returned, so changes keep
    // arriving until the stream terminates.
    continuation.setOnTermination([observation, token](auto) mutable {
      token.reset();  // the observer goes first, then the framework
      observation.reset();
    });
    co_return;
  };
  // A coroutine lambda reads its captures from the closure object, so the closure is moved into
  // the task and not left in this function's frame.
  platform::Task task(std::move(observe), platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  return std::move(stream);
}

}  // namespace pelmora

/*
 * Applies WebKit settings to a web view: the shared process pool, two feature preferences, and
 * either a transparent or a standard background. Failures while making the pool or setting a
 * preference are caught here and logged as warnings, so the caller carries on without that
 * setting. The two background functions write overlapping properties of the view, and the standard
 * one leaves some of them alone, so calling it after the transparent one doesn't fully undo it.
 */
#include "TovelRuntimeCore/WebView/WebViewWebKitConfiguration.hpp"

#include <string_view>

#include "PelmoraFoundation/Objects/SafeKeyValueCoding.hpp"
#include "PelmoraLog/Error/AnyError.hpp"
#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUtils/WebKit/WKConfigurationPrivate.hpp"
#include "PelmoraMacOSUtils/WebKit/WKWebViewPrivate.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Views/Layer.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {
namespace webkitconfiguration {

/// The feature level from which the view follows the system's appearance.
constexpr platform::OperatingSystemVersion systemAppearanceLevel{26, 0, 0};

/// A warning about a private setting that failed, with the failure attached,
/// submitted under `identifiers`.
void warnConfigurationFailure(std::string_view message, pelmora::Log::Submission identifiers) {
  // The failure isn't a parameter: AnyError::current() picks it up, so this has to be called while
  // an exception is being handled, as the catch blocks below do.
  pelmora::logger::warning(pelmora::Log::Domains::app, pelmora::Log::Message(message),
                           {.underlying = pelmora::AnyError::current(), .submit = std::move(identifiers)});
}

void warnAppearanceFailure() {
  warnConfigurationFailure("Failed to configure WebView appearance",
                           {"macos-app", "webview", "configuration", "system", "appearance"});
}

bool offersSystemAppearance() {
  return platform::ProcessInfo::isOperatingSystemAtLeast(systemAppearanceLevel);
}

/// Makes the view layer-backed and gives its layer `color`.
void setLayerBackground(platform::WebView& webView, const platform::Color& color) {
  // Layer backing is requested before the layer is read, since a view without it may have none; if
  // there is still no layer, the color is dropped silently.
  webView.setWantsLayer(true);
  if (const auto& layer = webView.layer()) layer->setBackgroundColor(color);
}

// Reads the stored object itself, so that a missing key can be told from a stored false. A boolean
// counts as it is, a number is true unless its integer value is 0, and any other type, such as a
// string, gives `absent`.
bool userDefaultsFlag(std::string_view key, bool absent) {
  const auto value = platform::UserDefaults::standard()->objectForKey(key);
  if (const auto boolean = platform::cfCast<platform::CFBoolean>(value)) return boolean->value();
  if (const auto number = platform::cfCast<platform::CFNumber>(value)) return number->longLongValue() != 0;
  return absent;
}

}  // namespace webkitconfiguration

platform::Color clearBackgroundColor() {
  return platform::Color::catalog("System", "clearColor", platform::Color::sRGB(0, 0, 0, 0));
}

platform::Color opaqueWhiteBackgroundColor() {
  return platform::Color::catalog("System", "whiteColor", platform::Color::sRGB(1, 1, 1, 1));
}

// Failures caught here give null after a warning, so callers must be ready to go on without a
// pool.
std::shared_ptr<platform::ProcessPool> makeProcessPool(bool usesSingleWebProcess) {
  try {
    auto pool = pelmora::WKWebViewConfiguration::makeProcessPool(usesSingleWebProcess);
    // The cast gives null both for a missing pool and for one of another type, and either case
    // goes on to the throw.
    if (auto typed = std::dynamic_pointer_cast<platform::ProcessPool>(pool)) return typed;
    throw pelmora::CommonError(pelmora::Log::Domains::app,
                               pelmora::Log::Message("Failed to initialize WKProcessPool with single-process "
                                                     "configuration"));
  } catch (const std::exception&) {
    webkitconfiguration::warnConfigurationFailure("Failed to initialize WebView process pool for single-process mode",
                                                  {"macos-app", "webview", "configuration", "process-pool"});
  }
  return nullptr;
}

std::shared_ptr<platform::ProcessPool> sharedWebViewProcessPool() {
  platform::MainActor::assertIsolated();
  // The user default is read once, on the first call, and counts as true when absent. Later
  // changes to it have no effect in this process, and a null pool is kept as well, so a failed
  // creation isn't retried.
  static const std::shared_ptr<platform::ProcessPool> pool =
      makeProcessPool(webkitconfiguration::userDefaultsFlag(useSingleWebProcessDefaultsKey, true));
  return pool;
}

void configurePelmoraMatchedWebPreferences(platform::WebView& webView) {
  namespace preferences = pelmora::WKPreferences;
  auto settings = webView.configuration()->preferences();
  try {
    // Each of the two settings has its own try block, so a failure here doesn't keep the rendering
    // rate below from being set.
    preferences::setExperimentalFeatureEnabled(*settings, true, preferences::requestIdleCallbackEnabledKey);
  } catch (const std::exception&) {
    webkitconfiguration::warnConfigurationFailure("Failed to enable requestIdleCallback",
                                                  {"macos-app", "webview", "configuration", "requestIdleCallback"});
  }
  // The feature is looked up by key among those WebKit lists. If none matches, nothing is set and
  // nothing is logged; after the first match the function returns, whether or not setting it
  // worked.
  for (const auto& feature : preferences::features()) {
    if (feature.key() != preferences::WKFeatureKey::preferPagerenderingUpdatesNear60FPSEnabled) continue;
    try {
      preferences::setEnabled(*settings, true, feature);
    } catch (const std::exception&) {
      webkitconfiguration::warnConfigurationFailure("Failed to configure WebKit rendering update rate",
                                                    {"macos-app", "webview", "configuration", "rendering", "60-fps"});
    }
    return;
  }
}

void configureTransparentBackground(platform::WebView& webView) {
  // This stands outside the try block below, so an exception from it would reach the caller.
  webView.setValue(platform::CFBoolean::get(false), pelmora::WKWebView::drawsBackgroundKey);
  // The color under the page and the layer's color are cleared too, because an opaque one would
  // still hide what lies behind the view.
  webView.setUnderPageBackgroundColor(clearBackgroundColor());
  webkitconfiguration::setLayerBackground(webView, clearBackgroundColor());
  if (!webkitconfiguration::offersSystemAppearance()) return;
  try {
    pelmora::safelySetValue(*webView.configuration()->preferences(), true,
                            pelmora::WKPreferences::useSystemAppearanceKey);
  } catch (const std::exception&) {
    webkitconfiguration::warnAppearanceFailure();
  }
}

// There are three outcomes: a forced opaque view becomes white throughout, an unforced one below
// the system appearance level is left untouched, and an unforced one from that level on stops
// drawing its background and follows the system.
void configureStandardBackground(platform::WebView& webView, bool forceOpaqueBackground) {
  if (forceOpaqueBackground) {
    webView.setValue(platform::CFBoolean::get(true), pelmora::WKWebView::drawsBackgroundKey);
    webView.setUnderPageBackgroundColor(opaqueWhiteBackgroundColor());
    webkitconfiguration::setLayerBackground(webView, opaqueWhiteBackgroundColor());
    return;
  }
  if (!webkitconfiguration::offersSystemAppearance()) return;
  try {
    // If this call throws, the preference after it isn't set; if the second one throws, background
    // drawing stays off, as nothing is rolled back.
    pelmora::safelySetValue(webView, false, pelmora::WKWebView::drawsBackgroundKey);
    pelmora::safelySetValue(*webView.configuration()->preferences(), true,
                            pelmora::WKPreferences::useSystemAppearanceKey);
  } catch (const std::exception&) {
    webkitconfiguration::warnAppearanceFailure();
  }
}

}  // namespace tovel

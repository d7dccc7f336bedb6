// The page zoom of a backend window's page and the range of its visual zoom
// (magnification). Every value is checked before the window is looked up.
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include <boost/json/object.hpp>

#include "Platform/WebKit/WebView.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethods.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"

namespace tovel {
namespace {

// Sets the page zoom as a factor, where 1 is the natural size and 1.5 is half as large again.
class WebContentsSetZoomFactorMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window*) override {
    const auto id = windowparams::string(params, "id");
    const auto factor = windowparams::number(params, "factor");
    if (!id || !factor) throw NativeMethodError::invalidParams("id and factor are required");
    // NaN needs the finiteness test: `NaN <= 0` is false, so the second test would let it through.
    // 0 and -1 are refused, 0.25 and 8 pass; there is no upper limit here.
    if (!std::isfinite(*factor) || *factor <= 0) {
      throw NativeMethodError::invalidParams("factor must be finite and greater than 0");
    }
    const WebContentsTarget target = windowTableTarget(*id);
    // A target without a web view is left as it is and still answered with success.
    if (target.webView) target.webView->setPageZoom(*factor);
    co_return boost::json::object{{"success", true}};
  }
};

// Reads the factor from the web view itself, so no copy is kept here that could go stale.
class WebContentsGetZoomFactorMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window*) override {
    const WebContentsTarget target = windowTableTarget(windowparams::requiredId(params));
    // Without a web view the answer is the neutral factor 1.0, not an error.
    co_return boost::json::object{{"factor", target.webView ? target.webView->pageZoom() : 1.0}};
  }
};

// Sets the range of the visual zoom through the web view controller, while the two methods above
// talk to the web view.
class WebContentsSetVisualZoomLevelLimitsMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window*) override {
    const auto id = windowparams::string(params, "id");
    const auto minimum = windowparams::number(params, "minimumLevel");
    const auto maximum = windowparams::number(params, "maximumLevel");
    if (!id || !minimum || !maximum) {
      throw NativeMethodError::invalidParams("id, minimumLevel, and maximumLevel are required");
    }
    // This has to come before the comparisons: NaN compares false with any number, so it would
    // pass both tests below.
    if (!std::isfinite(*minimum) || !std::isfinite(*maximum)) {
      throw NativeMethodError::invalidParams("minimumLevel and maximumLevel must be finite");
    }
    if (*minimum <= 0 || *maximum <= 0) {
      throw NativeMethodError::invalidParams("minimumLevel and maximumLevel must be greater than 0");
    }
    // Equal limits are allowed and leave a single level: 2 and 2 pass, 3 and 1 are refused.
    if (*minimum > *maximum) {
      throw NativeMethodError::invalidParams("minimumLevel must be less than or equal to maximumLevel");
    }
    const WebContentsTarget target = windowTableTarget(*id);
    // As with the page zoom, a target with no controller changes nothing and is answered with
    // success.
    if (target.controller) target.controller->setVisualZoomLevelLimits(*minimum, *maximum);
    co_return boost::json::object{{"success", true}};
  }
};

}  // namespace

// The limits have a setter but no getter, so callers cannot read them back through this group.
void registerWebContentsZoomMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<WebContentsSetZoomFactorMethod>("webContents.setZoomFactor"));
  registry.registerMethod(std::make_shared<WebContentsGetZoomFactorMethod>("webContents.getZoomFactor"));
  registry.registerMethod(
      std::make_shared<WebContentsSetVisualZoomLevelLimitsMethod>("webContents.setVisualZoomLevelLimits"));
}

}  // namespace tovel

/*
 * Turns popover requests into entries of an in-memory call list, in arrival order, on one shared
 * object. An entry keeps the parameters and whether a web view was given, not the view itself. No
 * popover is shown here.
 */
#include "TovelRuntimeCore/WebView/AnnotationPopoverSeam.hpp"

#include "Platform/Concurrency/MainActor.hpp"

namespace tovel {

AnnotationPopoverSeam& AnnotationPopoverSeam::shared() {
  static AnnotationPopoverSeam* const host = new AnnotationPopoverSeam();
  return *host;
}

void AnnotationPopoverSeam::handleRequestOpen(const boost::json::object& params,
                                              const std::shared_ptr<platform::WebView>& webView) {
  platform::MainActor::assertIsolated();
  calls_.push_back(Call{"handleRequestOpen", params, webView != nullptr});
}

void AnnotationPopoverSeam::dismissPopover() {
  platform::MainActor::assertIsolated();
  calls_.push_back(Call{"dismissPopover", {}, false});
}

void AnnotationPopoverSeam::handleRepositionTick(const boost::json::object& params) {
  platform::MainActor::assertIsolated();
  calls_.push_back(Call{"handleRepositionTick", params, false});
}

void AnnotationPopoverSeam::shakePanel() {
  platform::MainActor::assertIsolated();
  // With no panel open, a shake leaves no entry at all.
  if (panelOpen_) calls_.push_back(Call{"shake", {}, false});
}

}  // namespace tovel

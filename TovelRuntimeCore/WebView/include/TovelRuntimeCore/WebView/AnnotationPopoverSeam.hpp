#pragma once
// The annotation popover as the page message dispatcher reaches it: the
// process's one popover host, created on first use, and its four page
// operations. The popover panel itself is not part of this runtime yet;
// until it is, the host records each call it receives, in order, and holds
// whether a panel is open (`setPanelOpen`), which decides whether a shake
// request reaches a panel.
//
// Main actor only.

#include <memory>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

namespace platform {
class WebView;
}  // namespace platform

namespace tovel {

class AnnotationPopoverSeam {
 public:
  /// One call: the operation's name ("handleRequestOpen", "dismissPopover",
  /// "handleRepositionTick", "shake") and the page's parameters.
  struct Call {
    std::string operation;
    boost::json::object params;
    bool hasWebView = false;
  };

  /// The process's popover host, created on first use.
  static AnnotationPopoverSeam& shared();

  void handleRequestOpen(const boost::json::object& params, const std::shared_ptr<platform::WebView>& webView);
  void dismissPopover();
  void handleRepositionTick(const boost::json::object& params);

  /// Whether a popover panel is open.
  bool hasPanel() const noexcept { return panelOpen_; }
  void setPanelOpen(bool open) { panelOpen_ = open; }
  /// The open panel plays its shake animation; nothing without a panel.
  void shakePanel();

  const std::vector<Call>& calls() const noexcept { return calls_; }
  void clearCalls() { calls_.clear(); }

 private:
  std::vector<Call> calls_;
  bool panelOpen_ = false;
};

}  // namespace tovel

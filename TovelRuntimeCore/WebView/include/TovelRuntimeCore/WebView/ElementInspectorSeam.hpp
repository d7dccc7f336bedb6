#pragma once
// The element inspector as the rest of the runtime reaches it: the six
// page-message handlers of the shared inspector, the inspection's start and
// end (`isActive`, the inspected web view), the main application's commands
// (stop, state report, agent tasks mirrored into the page) and the three
// notifications that tell the windows about it, posted on the default centre
// with no object:
// "tovel.elementInspector.didStart" when an inspection starts,
// "tovel.elementInspector.didStop" whenever one is torn down (also after a
// cancel while none ran), and "tovel.elementInspector.stateChanged" when the
// page reports its state (user info "popoverOpen").
//
// The element picker itself (its page script and the hand-over of its
// results to the main application) is not part of this runtime yet: a start
// injects nothing into the page. The shared instance records each call it
// receives, in order, so that the dispatch can be followed and tested.
//
// Main actor only.

#include <any>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

namespace platform {
class WebView;
}  // namespace platform

namespace tovel {

inline constexpr std::string_view tovelElementInspectorDidStart = "tovel.elementInspector.didStart";
inline constexpr std::string_view tovelElementInspectorDidStop = "tovel.elementInspector.didStop";
inline constexpr std::string_view tovelElementInspectorStateChanged = "tovel.elementInspector.stateChanged";
/// The state-change notification's user-info key: whether the page's
/// annotation popover is open.
inline constexpr std::string_view elementInspectorPopoverOpenKey = "popoverOpen";
/// What the page runs when an inspection in it ends.
inline constexpr std::string_view elementInspectorCleanupScript = "window.__tovelInspectorCleanup?.();";

/// `value` as a Boolean: a Boolean as it is, a number as whether it is not
/// zero; none for anything else (and for no value).
std::optional<bool> anyBoolValue(const std::any* value);

class ElementInspectorSeam {
 public:
  enum class CancelReason { user, lifecycle };

  /// One call: the handler's name ("handleSend", ...), the page's
  /// parameters (empty for a cancel), and for a cancel its reason and
  /// whether a web view was given.
  struct Call {
    std::string handler;
    boost::json::object params;
    std::optional<CancelReason> reason;
    bool hasWebView = false;
  };

  /// The process's inspector, created on first use.
  static ElementInspectorSeam& shared();

  void handleSend(const boost::json::object& params);
  void handleSendDirect(const boost::json::object& params);
  void handleUpdateQueuedTask(const boost::json::object& params);
  void handleDeleteQueuedTask(const boost::json::object& params);
  /// Ends the inspection (whether or not one ran: the did-stop notification
  /// is always posted) and logs the reason; when one ran and `webView` is
  /// given, runs the page's clean-up hook in it.
  void handleCancel(const std::shared_ptr<platform::WebView>& webView, CancelReason reason);
  void handleStateMessage(const boost::json::object& params);

  /// Whether an inspection runs.
  bool isActive() const noexcept { return isActive_; }
  /// The web view the running inspection was started in, while it lives.
  std::shared_ptr<platform::WebView> inspectedWebView() const { return inspectedWebView_.lock(); }
  /// Whether an inspection runs in `webView` (which still lives).
  bool isInspecting(const std::shared_ptr<platform::WebView>& webView) const;
  /// The return scheme and app identifier of the latest start (kept after a
  /// cancel, forgotten by a stop); none when not given (a blank app
  /// identifier counts as none).
  const std::optional<std::string>& returnScheme() const noexcept { return returnScheme_; }
  const std::optional<std::string>& sessionAppId() const noexcept { return sessionAppId_; }

  /// Starts picking in `webView`, replacing a running inspection, and posts
  /// the did-start notification.
  void startInspection(const std::shared_ptr<platform::WebView>& webView, std::optional<std::string> returnScheme,
                       std::optional<std::string> sessionAppId, bool resume);

  /// Ends the inspection in `webView`: logs "Stopping element inspection",
  /// runs the page's clean-up hook in it, forgets the session and posts the
  /// did-stop notification.
  void stopInspection(const std::shared_ptr<platform::WebView>& webView);
  /// Announces the current state to the main application again; a given
  /// (non-blank) app identifier becomes the session's. Recorded with the
  /// parameter "appId" when one is given.
  void reportInspectionState(const std::optional<std::string>& adoptingAppId);

  // The main application's agent tasks mirrored into the page, each
  // recorded with its parameters: "taskId", "taskIds" (a list of texts, a
  // retained set in ascending order) and "comment".
  void completeDirectSendTask(const std::string& taskId);
  /// The one-task form of `setActiveDirectSendTasks`.
  void setActiveDirectSendTask(const std::string& taskId);
  void setActiveDirectSendTasks(const std::vector<std::string>& taskIds);
  void retainDirectSendTasks(const std::set<std::string>& taskIds);
  void updateQueuedTaskComment(const std::string& taskId, const std::string& comment);

  const std::vector<Call>& calls() const noexcept { return calls_; }
  void clearCalls() { calls_.clear(); }
  /// Ends any inspection and forgets the calls, without notifications.
  void resetForTesting();

 private:
  void record(std::string handler, const boost::json::object& params);
  void tearDown();

  std::vector<Call> calls_;
  bool isActive_ = false;
  std::weak_ptr<platform::WebView> inspectedWebView_;
  std::optional<std::string> returnScheme_;
  std::optional<std::string> sessionAppId_;
};

/// The element inspector under the name the rest of the runtime knows.
using ElementInspector = ElementInspectorSeam;

}  // namespace tovel

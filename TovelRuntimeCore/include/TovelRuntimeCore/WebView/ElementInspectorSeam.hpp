#pragma once
// The element inspector as the page message dispatcher reaches it: the six
// page-message handlers of the shared inspector. The inspector itself (the
// element picker, the floating toolbar and the hand-over of its payloads to
// the main application) is not part of this runtime yet; until it is, the
// shared instance records each call it receives, in order, so that the
// dispatch can be followed and tested.
//
// Main actor only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

namespace platform {
class WebView;
}  // namespace platform

namespace tovel {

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
  void handleCancel(const std::shared_ptr<platform::WebView>& webView, CancelReason reason);
  void handleStateMessage(const boost::json::object& params);

  const std::vector<Call>& calls() const noexcept { return calls_; }
  void clearCalls() { calls_.clear(); }

 private:
  void record(std::string handler, const boost::json::object& params);

  std::vector<Call> calls_;
};

}  // namespace tovel

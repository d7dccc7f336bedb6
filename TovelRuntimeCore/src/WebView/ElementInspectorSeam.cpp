/*
 * Records inspector calls in one shared, main-actor-only list instead of acting on them. The
 * handlers that take parameters go through record, while cancellation adds its entry directly
 * because it carries a reason and a web view. Entries keep the order of arrival.
 */
#include "TovelRuntimeCore/WebView/ElementInspectorSeam.hpp"

#include <utility>

#include "Platform/Concurrency/MainActor.hpp"

namespace tovel {

ElementInspectorSeam& ElementInspectorSeam::shared() {
  static ElementInspectorSeam* const inspector = new ElementInspectorSeam();
  return *inspector;
}

void ElementInspectorSeam::record(std::string handler, const boost::json::object& params) {
  platform::MainActor::assertIsolated();
  // The parameters are copied, so later changes by the caller do not alter the entry. The last two
  // fields apply to cancellation only.
  calls_.push_back(Call{std::move(handler), params, std::nullopt, false});
}

void ElementInspectorSeam::handleSend(const boost::json::object& params) { record("handleSend", params); }

void ElementInspectorSeam::handleSendDirect(const boost::json::object& params) { record("handleSendDirect", params); }

void ElementInspectorSeam::handleUpdateQueuedTask(const boost::json::object& params) {
  record("handleUpdateQueuedTask", params);
}

void ElementInspectorSeam::handleDeleteQueuedTask(const boost::json::object& params) {
  record("handleDeleteQueuedTask", params);
}

void ElementInspectorSeam::handleCancel(const std::shared_ptr<platform::WebView>& webView, CancelReason reason) {
  platform::MainActor::assertIsolated();
  // Only whether a web view was given is stored, not the pointer, so an entry does not keep a view
  // alive.
  calls_.push_back(Call{"handleCancel", {}, reason, webView != nullptr});
}

void ElementInspectorSeam::handleStateMessage(const boost::json::object& params) {
  record("handleStateMessage", params);
}

}  // namespace tovel

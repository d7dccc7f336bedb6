/*
 * Tracks one element inspection at a time and logs the requests made around it. Starting sets the
 * active flag, the inspected view and the session texts, then posts the start notification;
 * cancelling and stopping both end in `tearDown`, which clears the flag and the view and posts the
 * stop notification. The page's messages and the direct-send task updates change no inspection
 * state except through `reportInspectionState`; they go through `record` into the same call list,
 * so its order is the order of arrival.
 */
#include "TovelRuntimeCore/WebView/ElementInspectorSeam.hpp"

#include <utility>

#include <boost/json/array.hpp>

#include "PelmoraFoundation/Text/StringHelpers.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Values/UserInfo.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {
namespace elementinspector {

constexpr std::string_view defaultValueText = "(default)";

std::string reasonText(ElementInspectorSeam::CancelReason reason) {
  return reason == ElementInspectorSeam::CancelReason::user ? "user" : "lifecycle";
}

void post(std::string_view name) {
  platform::NotificationCenter::defaultCenter()->post(platform::NotificationName(name));
}

}  // namespace elementinspector

// Reads a number of unknown type as a truth value: zero is false, any other number true, so a
// double 2.0 gives true and 0.0 false. Null, an empty `any` or a type not matched below gives
// none, which lets a caller tell "absent" from "false". `any_cast` on a pointer returns null on a
// mismatch instead of throwing, and matches the exact type, hence separate tests for double and
// float.
std::optional<bool> anyBoolValue(const std::any* value) {
  if (value == nullptr || !value->has_value()) return std::nullopt;
  if (const auto integer = platform::UserInfo::integerValue(*value)) return *integer != 0;
  if (const auto* number = std::any_cast<double>(value)) return *number != 0;
  if (const auto* number = std::any_cast<float>(value)) return *number != 0;
  return std::nullopt;
}

ElementInspectorSeam& ElementInspectorSeam::shared() {
  // Allocated once and never deleted, so no destructor runs at process exit while other code may
  // still hold the reference.
  static ElementInspectorSeam* const inspector = new ElementInspectorSeam();
  return *inspector;
}

// Shared path of the handlers that carry neither a cancel reason nor a web view. The main-actor
// check here covers them, so they need none of their own.
void ElementInspectorSeam::record(std::string handler, const boost::json::object& params) {
  platform::MainActor::assertIsolated();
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

bool ElementInspectorSeam::isInspecting(const std::shared_ptr<platform::WebView>& webView) const {
  // The view is held weakly. Once it is gone the lock gives null and the answer is false, even
  // while `isActive_` is still true; a null `webView` never matches either.
  const auto inspected = inspectedWebView_.lock();
  return isActive_ && inspected && inspected == webView;
}

void ElementInspectorSeam::startInspection(const std::shared_ptr<platform::WebView>& webView,
                                           std::optional<std::string> returnScheme,
                                           std::optional<std::string> sessionAppId, bool resume) {
  platform::MainActor::assertIsolated();
  isActive_ = true;
  inspectedWebView_ = webView;
  returnScheme_ = std::move(returnScheme);
  // Cleared first, so a missing or blank identifier leaves none rather than that of the previous
  // inspection: " app1 " becomes "app1", "  " becomes none.
  sessionAppId_.reset();
  if (sessionAppId) {
    auto trimmed = pelmora::trimmingWhitespacesAndNewlines(*sessionAppId);
    if (!trimmed.empty()) sessionAppId_ = std::move(trimmed);
  }
  const std::string schemeText = returnScheme_.value_or(std::string(elementinspector::defaultValueText));
  const std::string appText = sessionAppId_.value_or(std::string(elementinspector::defaultValueText));
  pelmora::logger::info(pelmora::Log::Domains::app, "Starting element inspection",
                        {.submit = false, .event = [&](pelmora::Log::MessageEvent& event) {
                           event.metadata["returnScheme"] = schemeText;
                           event.metadata["sessionAppId"] = appText;
                           event.metadata["resume"] = std::string(resume ? "true" : "false");
                         }});
  calls_.push_back(Call{"startInspection", {}, std::nullopt, webView != nullptr});
  // Posted last, so an observer that asks about the inspection finds the state and the call entry
  // already in place.
  elementinspector::post(tovelElementInspectorDidStart);
}

// Common end of an inspection. It posts the stop notification even when none was active, and
// leaves the return scheme and session identifier alone; `stopInspection` clears those itself.
void ElementInspectorSeam::tearDown() {
  isActive_ = false;
  inspectedWebView_.reset();
  elementinspector::post(tovelElementInspectorDidStop);
}

void ElementInspectorSeam::handleCancel(const std::shared_ptr<platform::WebView>& webView, CancelReason reason) {
  platform::MainActor::assertIsolated();
  calls_.push_back(Call{"handleCancel", {}, reason, webView != nullptr});
  // Must be read before `tearDown`, which resets the flag.
  const bool wasActive = isActive_;
  tearDown();
  const std::string reasonText = elementinspector::reasonText(reason);
  pelmora::logger::info(pelmora::Log::Domains::app, "Element inspection cancelled",
                        {.submit = false, .event = [&](pelmora::Log::MessageEvent& event) {
                           event.metadata["reason"] = reasonText;
                         }});
  // A cancel with nothing active is still recorded and announced, but runs no script in the page.
  // The script's result and error are ignored.
  if (wasActive && webView) {
    webView->evaluateJavaScript(std::string(elementInspectorCleanupScript),
                                [](platform::CFTypeRef, std::optional<platform::Error>) {});
  }
}

void ElementInspectorSeam::handleStateMessage(const boost::json::object& params) {
  record("handleStateMessage", params);
}

void ElementInspectorSeam::stopInspection(const std::shared_ptr<platform::WebView>& webView) {
  platform::MainActor::assertIsolated();
  pelmora::logger::info(pelmora::Log::Domains::app, "Stopping element inspection", {.submit = false});
  calls_.push_back(Call{"stopInspection", {}, std::nullopt, webView != nullptr});
  // Unlike a cancel, a stop runs the cleanup script whenever a view is given, whether or not an
  // inspection was active.
  if (webView) {
    webView->evaluateJavaScript(std::string(elementInspectorCleanupScript),
                                [](platform::CFTypeRef, std::optional<platform::Error>) {});
  }
  returnScheme_.reset();
  sessionAppId_.reset();
  tearDown();
}

void ElementInspectorSeam::reportInspectionState(const std::optional<std::string>& adoptingAppId) {
  boost::json::object params;
  if (adoptingAppId) {
    // The entry keeps the identifier as given, while the session takes the trimmed one: " app2 "
    // is recorded with its spaces and stored as "app2". A blank one is recorded but leaves the
    // current session identifier unchanged.
    params["appId"] = *adoptingAppId;
    auto trimmed = pelmora::trimmingWhitespacesAndNewlines(*adoptingAppId);
    if (!trimmed.empty()) sessionAppId_ = std::move(trimmed);
  }
  record("reportInspectionState", params);
}

void ElementInspectorSeam::completeDirectSendTask(const std::string& taskId) {
  record("completeDirectSendTask", boost::json::object{{"taskId", taskId}});
}

void ElementInspectorSeam::setActiveDirectSendTask(const std::string& taskId) {
  // Recorded under the plural name with a one-element list, so a single task and a list look alike
  // in the call list.
  setActiveDirectSendTasks(std::vector<std::string>{taskId});
}

void ElementInspectorSeam::setActiveDirectSendTasks(const std::vector<std::string>& taskIds) {
  boost::json::array ids;
  // Keeps the caller's order and any duplicates.
  for (const auto& id : taskIds) ids.emplace_back(id);
  record("setActiveDirectSendTasks", boost::json::object{{"taskIds", std::move(ids)}});
}

void ElementInspectorSeam::retainDirectSendTasks(const std::set<std::string>& taskIds) {
  boost::json::array ids;
  // The set yields unique identifiers in ascending order, so "b" and "a" are recorded as "a", "b".
  for (const auto& id : taskIds) ids.emplace_back(id);
  record("retainDirectSendTasks", boost::json::object{{"taskIds", std::move(ids)}});
}

void ElementInspectorSeam::updateQueuedTaskComment(const std::string& taskId, const std::string& comment) {
  record("updateQueuedTaskComment", boost::json::object{{"taskId", taskId}, {"comment", comment}});
}

// Silent, unlike `tearDown`: no notification is posted and no script runs.
void ElementInspectorSeam::resetForTesting() {
  calls_.clear();
  isActive_ = false;
  inspectedWebView_.reset();
  returnScheme_.reset();
  sessionAppId_.reset();
}

}  // namespace tovel

// The main application's "tovel-macos" commands: reading a command URL and
// the delegate's command table.

#include "TovelTemplateApp/URLCommands.hpp"

#include <set>
#include <system_error>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Values/UserInfo.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/Runtime/TovelAgentDeeplink.hpp"
#include "TovelRuntimeCore/WebView/ElementInspectorSeam.hpp"
#include "TovelRuntimeCore/WebView/TovelPublishStatusStore.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/WebViewWindow.hpp"
#include "TovelRuntimeCore/Windows/WindowWebHost.hpp"
#include "TovelTemplateApp/TemplateAppDelegate.hpp"

namespace tovel {

namespace URLCommand {

std::string name(const platform::URL& url) { return url.host().value_or(""); }

// The first query item with this exact name wins and later duplicates are ignored. A URL without a
// query and a query without the key both give nullopt.
std::optional<std::string> parameter(const platform::URL& url, std::string_view key) {
  const auto items = url.queryItems();
  if (!items) return std::nullopt;
  for (const auto& item : *items) {
    if (item.name == key) return item.value;
  }
  return std::nullopt;
}

// Exactly "1" and "true" count as true. "TRUE", "yes" and a missing parameter are all false, so
// leaving out "resume" or "published" means no.
bool truthValue(const std::optional<std::string>& value) { return value == "1" || value == "true"; }

// Reads a JSON array of strings, all or nothing: ["a","b"] gives two ids, while ["a",3], broken
// JSON and a missing parameter give an empty list. Callers cannot tell a malformed list from an
// empty one.
std::vector<std::string> taskIdList(const std::optional<std::string>& value) {
  // With an error code passed in, malformed JSON is reported here instead of thrown, so a bad URL
  // does not raise a parse exception out of the command handler.
  std::error_code failure;
  const boost::json::value parsed = boost::json::parse(value.value_or("[]"), failure);
  if (failure || !parsed.is_array()) return {};
  std::vector<std::string> ids;
  for (const auto& element : parsed.get_array()) {
    if (!element.is_string()) return {};
    ids.emplace_back(element.get_string());
  }
  return ids;
}

}  // namespace URLCommand

namespace urlcommands {

namespace Log = pelmora::Log;
namespace logger = pelmora::logger;

/// The return scheme a start request may use: a known scheme of the main
/// application, else none (logged).
std::optional<std::string> checkedReturnScheme(const std::optional<std::string>& requested) {
  // Asking for no scheme is normal and returns without the warning that an unknown one gets.
  if (!requested) return std::nullopt;
  if (TovelAgentDeeplink::knownMainAppURLSchemes().contains(*requested)) return requested;
  const std::string value = *requested;
  logger::warning(Log::Domains::app, "Ignoring unknown inspector returnScheme",
                  {.submit = false, .event = [&](Log::MessageEvent& event) { event.metadata["returnScheme"] = value; }});
  return std::nullopt;
}

}  // namespace urlcommands

// Runs on the main actor. The command name is matched exactly, and parameters are read only in the
// branch that needs them.
void TemplateAppDelegate::handleURLCommand(const platform::URL& url) {
  platform::MainActor::assertIsolated();
  namespace Log = pelmora::Log;
  namespace logger = pelmora::logger;
  const std::string command = URLCommand::name(url);
  auto& inspector = ElementInspector::shared();

  if (command == "reload") {
    handleReloadCommand();
  } else if (command == "hide-devtools-overlay") {
    WebViewWindow::setDevToolsButtonSuppressedForScreenshot(true);
  } else if (command == "show-devtools-overlay") {
    WebViewWindow::setDevToolsButtonSuppressedForScreenshot(false);
  } else if (command == "start-inspector") {
    // An unknown scheme does not cancel the start: it becomes nullopt and the request goes on
    // without a return scheme.
    auto returnScheme = urlcommands::checkedReturnScheme(URLCommand::parameter(url, "returnScheme"));
    startInspectorOrQueue(std::move(returnScheme), URLCommand::parameter(url, "appId"),
                          URLCommand::truthValue(URLCommand::parameter(url, "resume")));
  } else if (command == "stop-inspector") {
    // Queued start requests are dropped even when no web view is active, so a start still waiting
    // does not survive the stop.
    if (const auto webView = activeWebView()) inspector.stopInspection(webView);
    pendingInspectorRequests.clear();
  } else if (command == "query-inspector") {
    inspector.reportInspectionState(URLCommand::parameter(url, "appId"));
  } else if (command == "inspector-task-finished") {
    if (const auto taskId = URLCommand::parameter(url, "taskId")) inspector.completeDirectSendTask(*taskId);
  } else if (command == "inspector-task-active") {
    if (const auto taskId = URLCommand::parameter(url, "taskId")) inspector.setActiveDirectSendTask(*taskId);
  } else if (command == "inspector-tasks-active") {
    // A malformed list arrives here as an empty one and is passed on as such.
    inspector.setActiveDirectSendTasks(URLCommand::taskIdList(URLCommand::parameter(url, "taskIds")));
  } else if (command == "inspector-tasks-retained") {
    // Going through a set removes duplicate ids and gives up their order.
    const auto ids = URLCommand::taskIdList(URLCommand::parameter(url, "taskIds"));
    inspector.retainDirectSendTasks(std::set<std::string>(ids.begin(), ids.end()));
  } else if (command == "inspector-task-comment") {
    const auto taskId = URLCommand::parameter(url, "taskId");
    // An empty task id is ignored like a missing one, but a missing comment still updates the
    // task, with empty text.
    if (taskId && !taskId->empty()) {
      inspector.updateQueuedTaskComment(*taskId, URLCommand::parameter(url, "comment").value_or(""));
    }
  } else if (command == "publish-status") {
    TovelPublishStatusStore::shared().update(URLCommand::truthValue(URLCommand::parameter(url, "published")));
  } else {
    logger::warning(Log::Domains::app, Log::Message("Unknown tovel-macos command: " + command), {.submit = false});
  }
}

// Does not reload at once; the work is handed to scheduleWebViewReload.
void TemplateAppDelegate::handleReloadCommand() {
  namespace Log = pelmora::Log;
  namespace logger = pelmora::logger;
  logger::info(Log::Domains::app, "Handling reload command from URL scheme", {.submit = false});
  scheduleWebViewReload();
}

}  // namespace tovel

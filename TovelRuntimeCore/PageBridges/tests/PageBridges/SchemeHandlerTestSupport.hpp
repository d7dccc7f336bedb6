#pragma once
// What the URL-scheme handler tests share: a scheme task that writes down
// how it was answered (on its own, or passing every call on to the web
// view's task), a handler that puts such tasks between a web view and the
// handler under test so that a real load's body can be read, and a
// navigation delegate that keeps the responses a web view decided on.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PageBridges/MainActorWaiting.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "Platform/WebKit/URLSchemeHandler.hpp"
#include "Platform/WebKit/URLSchemeTask.hpp"

namespace tovel::testing {

/// How a scheme task was answered.
struct SchemeTaskRecord {
  std::optional<platform::URLLoadResponse> response;
  std::string body;
  bool finished = false;
  std::optional<platform::Error> failure;
  /// Every call in order: "response", "data", "finish", "fail"; a call that
  /// came after the task was stopped is written "late <call>".
  std::vector<std::string> calls;
  bool stopped = false;

  bool ended() const { return finished || failure.has_value(); }
  int status() const { return response && response->statusCode ? *response->statusCode : -1; }
  std::optional<std::string> header(std::string_view name) const {
    return response ? response->valueForHTTPHeaderField(name) : std::nullopt;
  }
};

class RecordingSchemeTask final : public platform::URLSchemeTask {
 public:
  /// A task of its own for `request`, or one that passes every call on to
  /// `engineTask` (and takes its request from it).
  explicit RecordingSchemeTask(platform::URLRequest request,
                               std::shared_ptr<platform::URLSchemeTask> engineTask = nullptr)
      : request_(std::move(request)), engineTask_(std::move(engineTask)) {}

  /// Shared so that a test can read it after the handler has let the task go.
  const std::shared_ptr<SchemeTaskRecord>& record() const { return record_; }
  /// Called right after the response was taken.
  std::function<void()> onResponse;

  /// The web view (or the test) stopped the task.
  void stop() { record_->stopped = true; }

  const platform::URLRequest& request() const override { return engineTask_ ? engineTask_->request() : request_; }
  void didReceiveResponse(const platform::URLLoadResponse& response) override {
    note("response");
    if (engineTask_) engineTask_->didReceiveResponse(response);
    record_->response = response;
    if (onResponse) onResponse();
  }
  void didReceiveData(const platform::Data& data) override {
    note("data");
    if (engineTask_) engineTask_->didReceiveData(data);
    record_->body += data.asStringView();
  }
  void didFinish() override {
    note("finish");
    if (engineTask_) engineTask_->didFinish();
    record_->finished = true;
  }
  void didFailWithError(const platform::Error& error) override {
    note("fail");
    if (engineTask_) engineTask_->didFailWithError(error);
    record_->failure = error;
  }

 private:
  void note(const std::string& call) { record_->calls.push_back(record_->stopped ? "late " + call : call); }

  platform::URLRequest request_;
  std::shared_ptr<platform::URLSchemeTask> engineTask_;
  std::shared_ptr<SchemeTaskRecord> record_ = std::make_shared<SchemeTaskRecord>();
};

/// Registered on a configuration in place of `inner`: hands `inner` a
/// recording task for each task the web view starts, and stops it with it.
class RecordingSchemeHandler final : public platform::URLSchemeHandler {
 public:
  explicit RecordingSchemeHandler(std::shared_ptr<platform::URLSchemeHandler> inner) : inner_(std::move(inner)) {}

  /// The recording tasks, in the order started.
  std::vector<std::shared_ptr<RecordingSchemeTask>> tasks;
  /// Given to each new recording task as its `onResponse`.
  std::function<void()> onResponse;

  void startURLSchemeTask(platform::WebView& webView, std::shared_ptr<platform::URLSchemeTask> task) override {
    auto recording = std::make_shared<RecordingSchemeTask>(platform::URLRequest(), task);
    recording->onResponse = onResponse;
    tasks.push_back(recording);
    byEngineTask_[task.get()] = recording;
    inner_->startURLSchemeTask(webView, recording);
  }
  void stopURLSchemeTask(platform::WebView& webView, std::shared_ptr<platform::URLSchemeTask> task) override {
    auto found = byEngineTask_.find(task.get());
    if (found == byEngineTask_.end()) return;
    found->second->stop();
    inner_->stopURLSchemeTask(webView, found->second);
  }

 private:
  std::shared_ptr<platform::URLSchemeHandler> inner_;
  std::map<const platform::URLSchemeTask*, std::shared_ptr<RecordingSchemeTask>> byEngineTask_;
};

/// Keeps the responses a web view decided on and whether its load ended.
class ResponseDelegate final : public platform::NavigationDelegate {
 public:
  std::vector<platform::URLLoadResponse> responses;
  bool finished = false;
  bool failed = false;

  void decidePolicyForNavigationResponse(platform::WebView&, const platform::NavigationResponse& response,
                                         ResponseDecisionHandler decisionHandler) override {
    responses.push_back(response.response);
    decisionHandler(platform::NavigationResponsePolicy::allow);
  }
  void didFinishNavigation(platform::WebView&, const std::shared_ptr<platform::Navigation>&) override {
    finished = true;
  }
  void didFailProvisionalNavigation(platform::WebView&, const std::shared_ptr<platform::Navigation>&,
                                    const platform::Error&) override {
    failed = true;
  }
  void didFailNavigation(platform::WebView&, const std::shared_ptr<platform::Navigation>&,
                         const platform::Error&) override {
    failed = true;
  }
};

/// A headless web view whose configuration serves `scheme` with `handler`.
inline std::shared_ptr<platform::HeadlessWebView> webViewServing(const std::shared_ptr<platform::URLSchemeHandler>& handler,
                                                                 std::string_view scheme) {
  auto configuration = platform::WebViewConfiguration::make();
  configuration->setURLSchemeHandler(handler, std::string(scheme));
  return platform::HeadlessWebView::make(platform::CGRect(0, 0, 800, 600), configuration);
}

}  // namespace tovel::testing

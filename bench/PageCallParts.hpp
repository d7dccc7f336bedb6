#pragma once
// What the page-call benchmarks share: the no-op native method, the host
// the page message dispatcher serves and the "pelmora" handler that hands
// each message to the dispatcher in a main-actor task of its own, as the
// web view controller does.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/WebKit/UserContentController.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/WebView/FrameRoutingTable.hpp"
#include "TovelRuntimeCore/WebView/PageMessageDispatcher.hpp"

namespace tovel::bench {

/// "bench.noop": answers true at once.
struct NoopMethod final : tovel::NativeMethod {
  std::string_view name() const override { return "bench.noop"; }
  platform::Async<boost::json::value> execute(const boost::json::object*, platform::Window*) override {
    co_return true;
  }
};

/// A page without a window, in web process 1.
class BenchHost final : public tovel::PageMessageHost {
 public:
  explicit BenchHost(std::shared_ptr<platform::WebView> view) : view_(std::move(view)) {}
  std::shared_ptr<platform::WebView> pageWebView() override { return view_; }
  std::shared_ptr<platform::Window> pageWindow() override { return nullptr; }
  std::string windowIdentifierText() override { return "bench"; }
  tovel::FrameRoutingTable& frameRoutingTable() override { return table_; }
  std::int64_t webProcessIdentifier() override { return 1; }

 private:
  std::shared_ptr<platform::WebView> view_;
  tovel::FrameRoutingTable table_;
};

/// Hands each message to `dispatcher` in a main-actor task; counts the
/// messages whose handling ended (their reply evaluated, or handed to the
/// engine's answer road). With `answersInPage` false its messages carry no
/// answer road, and every reply is a script evaluation.
class DispatchingHandler final : public platform::ScriptMessageHandler {
 public:
  explicit DispatchingHandler(tovel::PageMessageDispatcher& dispatcher, bool answersInPage = true)
      : dispatcher_(dispatcher), answersInPage_(answersInPage) {}
  void didReceiveScriptMessage(platform::UserContentController&, const platform::ScriptMessage& message) override {
    tovel::PageMessageDispatcher* dispatcher = &dispatcher_;
    std::int64_t* done = &done_;
    platform::CFTypeRef body = message.body;
    platform::FrameInfo frame = message.frameInfo;
    std::shared_ptr<platform::ContentWorld> world = message.world;
    std::shared_ptr<platform::ScriptMessageAnswer> answer = message.answer;
    platform::Task<void> task(
        [dispatcher, done, body, frame, world, answer]() -> platform::Async<void> {
          co_await dispatcher->handlePelmoraMessage(body, frame, world, answer);
          ++*done;
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  }
  bool answersInPage() const override { return answersInPage_; }
  std::int64_t done() const { return done_; }

 private:
  tovel::PageMessageDispatcher& dispatcher_;
  bool answersInPage_ = true;
  std::int64_t done_ = 0;
};

/// The process's identity, which the dispatcher's logging reads.
inline void ensureBenchIdentity(const char* identifier) {
  if (!pelmora::ReverseDNS::unsafeCurrent) pelmora::ReverseDNS::unsafeCurrent = pelmora::ReverseDNS::parse(identifier);
}

}  // namespace tovel::bench

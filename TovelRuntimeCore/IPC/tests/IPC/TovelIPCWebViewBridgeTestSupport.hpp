#pragma once
// Helpers of the web-view bridge's tests: headless pages at an origin of
// their own, and what the bridge delivered into them, read from the page
// driver's record of script calls.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Objects/ObjectBridging.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "TovelRuntimeCore/Runtime/EmbeddedTexts.hpp"

namespace tovel::testing {

/// A headless web view showing a page of `origin` ("https://app.test"), and
/// its driver.
struct TestPage {
  std::shared_ptr<platform::HeadlessWebView> view;
  std::unique_ptr<platform::HeadlessPageDriver> driver;

  static TestPage open(const std::string& origin) {
    TestPage page;
    page.view = platform::HeadlessWebKit().makeWebView();
    page.driver = std::make_unique<platform::HeadlessPageDriver>(page.view);
    page.driver->setHTTPResponder(origin, [](const platform::URLRequest&) {
      return platform::HTTPAnswer{200, {{"Content-Type", "text/html"}}, platform::Data::fromString("<html></html>")};
    });
    page.view->loadRequest(platform::URLRequest(*platform::URL::fromString(origin + "/")));
    EXPECT_TRUE(platform::MainRunLoop::runUntil([&] { return page.view->url() && !page.view->isLoading(); },
                                                std::chrono::seconds(10)));
    return page;
  }

  platform::FrameInfo mainFrame() const { return driver->mainFrame(); }
  platform::FrameInfo addSubframe(const std::string& url) const {
    return driver->addSubframe(mainFrame().frameID, url);
  }
  /// Lets the web view go (the bridge holds it weakly).
  void close() {
    driver.reset();
    view.reset();
  }
};

/// One delivery into a page: the message text and the frame (none: the
/// main frame).
struct Delivery {
  std::string message;
  std::optional<std::uint64_t> frameID;
  friend bool operator==(const Delivery&, const Delivery&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const Delivery& delivery) {
  out << delivery.message << " in frame ";
  return delivery.frameID ? out << *delivery.frameID : out << "main";
}

/// The page's deliveries so far; each must be the receive script, called
/// with only `messageJSON`, in the page world.
inline std::vector<Delivery> deliveries(const TestPage& page) {
  std::vector<Delivery> result;
  for (const platform::EvaluationRecord& record : page.driver->evaluations()) {
    EXPECT_EQ(record.kind, platform::EvaluationRecord::Kind::callAsyncJavaScript);
    EXPECT_EQ(record.script, resources::requiredText("PageScripts/ipc-receive.js"));
    EXPECT_EQ(record.world, platform::ContentWorld::page());
    EXPECT_EQ(record.arguments.size(), 1u);
    const auto found = record.arguments.find("messageJSON");
    const auto text = found != record.arguments.end() ? platform::cfCast<platform::CFString>(found->second) : nullptr;
    EXPECT_TRUE(text != nullptr) << "messageJSON is no string";
    result.push_back(Delivery{text ? text->string() : std::string(),
                              record.frame ? std::optional<std::uint64_t>(record.frame->frameID) : std::nullopt});
  }
  return result;
}

}  // namespace tovel::testing

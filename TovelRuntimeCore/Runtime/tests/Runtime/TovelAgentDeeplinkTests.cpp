/*
 * Checks the URLs that the deep link functions build, and what they log when a link cannot be
 * built or opened. The fixture replaces the host's URL opener with one that records each URL and
 * returns a chosen answer, so no real application is launched. A test sets the build flavor, calls
 * links through run(), and then looks at the recorded URLs, the captured log and the headless
 * application. Flavor, main app name, opener and application are process-wide, so the fixture puts
 * them back or clears them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "TovelRuntimeCore/Runtime/TovelAgentDeeplink.hpp"
#include "TovelRuntimeCore/Runtime/TovelHostServices.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using pelmora::BuildFlavor;
using platform::OSLogType;
using platform::URL;

/// Records what the deep links open; `answer` says whether opening works.
class DeeplinkTest : public ::testing::Test {
 protected:
  // The old globals are saved before they are overwritten, so that the destructor can restore them
  // for later tests.
  DeeplinkTest() {
    savedFlavor_ = BuildFlavor::unsafeCurrent;
    savedMainApp_ = pelmora::ReverseDNS::unsafeMainApp;
    pelmora::ReverseDNS::unsafeMainApp = pelmora::ReverseDNS::parse("app.tovel.macos.main");
    BuildFlavor::unsafeCurrent = BuildFlavor::production;
    platform::Application::install(application_);
    // The opener reads `answer` when it is called, so a test can change the result between links.
    // It records the URL even when it then reports failure.
    TovelHostServices::setURLOpener([this](const URL& url) {
      opened.push_back(url.absoluteString());
      return answer;
    });
  }
  ~DeeplinkTest() override {
    // The opener holds a pointer to this fixture and must be gone before the fixture's members
    // are.
    TovelHostServices::setURLOpener({});
    platform::Application::install(nullptr);
    BuildFlavor::unsafeCurrent = savedFlavor_;
    pelmora::ReverseDNS::unsafeMainApp = savedMainApp_;
  }

  /// Runs `links` on the main actor and lets the opening tasks finish.
  void run(const std::function<void()>& links) {
    platform::testing::runOnMainActor([&links]() -> platform::Async<void> {
      links();
      co_return;
    });
    // The opening runs in tasks of its own that outlast the call of the link. Without draining
    // them, `opened` and the log could be read too early.
    platform::testing::drainMainActor(2);
  }

  pelmora::testing::LogCapture log_;
  std::shared_ptr<platform::HeadlessApplication> application_ = std::make_shared<platform::HeadlessApplication>();
  std::vector<std::string> opened;
  bool answer = true;

 private:
  // Optional, because a global may have been unset before the test, and that state has to come
  // back too.
  std::optional<BuildFlavor> savedFlavor_;
  std::optional<pelmora::ReverseDNS> savedMainApp_;
};

TEST_F(DeeplinkTest, EachLinkHasItsHostPathAndQueryInTheFlavorsScheme) {
  struct Case {
    BuildFlavor flavor;
    // Kept as a function so that the link is built only after the case's flavor has been set.
    std::function<void()> link;
    std::string expected;
  };
  const std::vector<Case> cases{
      {BuildFlavor::production, [] { TovelAgentDeeplink::openPublish("abc"); }, "tovel://publish/abc"},
      {BuildFlavor::development, [] { TovelAgentDeeplink::openPublish("abc"); }, "tovel-development://publish/abc"},
      {BuildFlavor::staging, [] { TovelAgentDeeplink::openCheckForUpdate(); }, "tovel-internal://check-for-update"},
      {BuildFlavor::internal, [] { TovelAgentDeeplink::revealAgentDatabase(); }, "tovel-internal://reveal-database"},
      {BuildFlavor::production, [] { TovelAgentDeeplink::openApp("a1"); }, "tovel://open-app?appId=a1"},
      {BuildFlavor::production, [] { TovelAgentDeeplink::openSendFeedback(std::nullopt, ""); },
       "tovel://send-feedback"},
      {BuildFlavor::production, [] { TovelAgentDeeplink::openSendFeedback("a1", "/p"); },
       "tovel://send-feedback?appId=a1&path=/p"},
      {BuildFlavor::production, [] { TovelAgentDeeplink::openEditApp("/p", std::nullopt, "fix it"); },
       "tovel://edit-app?path=/p&prompt=fix%20it"},
      {BuildFlavor::production, [] { TovelAgentDeeplink::reloadAgentSession("/p q"); },
       "tovel://reload-session?path=/p%20q"},
      {BuildFlavor::production, [] { TovelAgentDeeplink::openShareStoreFeedback("s1", std::nullopt); },
       "tovel://store/s1?action=share-feedback"},
      {BuildFlavor::production, [] { TovelAgentDeeplink::openShareStoreFeedback("s1", "/tmp/shot.png"); },
       "tovel://store/s1?action=share-feedback&screenshot=/tmp/shot.png"},
      {BuildFlavor::production, [] { TovelAgentDeeplink::openCheckStoreAppUpdates("s1", "p&2"); },
       "tovel://store/s1?action=check-updates&projectId=p%262"},
      {BuildFlavor::production, [] { TovelAgentDeeplink::openCheckStoreAppUpdates("", std::nullopt); },
       "tovel://store/?action=check-updates"},
  };
  for (const auto& c : cases) {
    BuildFlavor::unsafeCurrent = c.flavor;
    opened.clear();
    run(c.link);
    // Comparing the whole list also proves that the link was opened exactly once.
    EXPECT_EQ(opened, std::vector<std::string>{c.expected});
  }
  // The set of known schemes must be the same whichever flavor is running, unlike the scheme of a
  // link that is opened.
  for (const BuildFlavor& flavor : BuildFlavor::allCases()) {
    BuildFlavor::unsafeCurrent = flavor;
    EXPECT_EQ(TovelAgentDeeplink::knownMainAppURLSchemes(),
              (std::set<std::string, std::less<>>{"tovel", "tovel-internal", "tovel-development"}));
  }
}

TEST_F(DeeplinkTest, OpeningYieldsActivationLogsTheLinkAndLogsWhatCouldNotBeBuiltOrOpened) {
  run([] { TovelAgentDeeplink::openCheckForUpdate(); });
  // One link means one yield, which lets the application that receives the link come to the front.
  EXPECT_EQ(application_->activationYields(), 1);
  const auto records = log_.records();
  const auto opening = std::ranges::find_if(
      records, [](const auto& record) { return record.text.find("TovelAgentDeeplink: Opening deeplink") != std::string::npos; });
  // This has to stop the test, because the iterator is dereferenced next.
  ASSERT_NE(opening, records.end());
  EXPECT_NE(opening->text.find("tovel://check-for-update"), std::string::npos) << opening->text;

  answer = false;
  run([] { TovelAgentDeeplink::openPublish("abc"); });
  EXPECT_EQ(log_.count(OSLogType::error, "TovelAgentDeeplink: Failed to open publish deeplink"), 1u);

  // The failed publish link was recorded as well, and would spoil the check for emptiness below.
  opened.clear();
  // An empty project path counts as missing even when an app id and a prompt are given. The second
  // argument of open(), here "broken", is the name that its error line carries.
  run([] {
    TovelAgentDeeplink::openEditApp("", "a1", "prompt");
    TovelAgentDeeplink::openEditApp(std::nullopt, std::nullopt, std::nullopt);
    TovelAgentDeeplink::open("relative", "broken", {});
  });
  EXPECT_TRUE(opened.empty());
  // The two bail-outs may be logged at either level, so the counts are added: two calls must give
  // two lines in all.
  EXPECT_EQ(log_.count(OSLogType::default_, "TovelAgentDeeplink: edit-app called with no project path — bailing") +
                log_.count(OSLogType::error, "TovelAgentDeeplink: edit-app called with no project path — bailing"),
            2u);
  EXPECT_EQ(log_.count(OSLogType::error, "TovelAgentDeeplink: Failed to create broken deeplink URL"), 1u);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel

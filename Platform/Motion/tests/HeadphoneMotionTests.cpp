/*
 * Drives a source by hand and checks what reaches the managers' delegates and handlers. The
 * fixture installs a fresh source for each test, and a recorder turns every callback into a line
 * of text, so one comparison at the end checks both content and order.
 */
#include "Platform/Motion/HeadphoneMotion.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace TOVEL_UNITY_ID {

using platform::DeviceMotion;
using platform::HeadphoneMotionManager;
using platform::HeadphoneMotionSource;

/// Writes what its managers hear.
class Recorder final : public platform::HeadphoneMotionManagerDelegate {
 public:
  void headphoneMotionManagerDidConnect(HeadphoneMotionManager&) override { heard.push_back("connect"); }
  void headphoneMotionManagerDidDisconnect(HeadphoneMotionManager&) override { heard.push_back("disconnect"); }

  HeadphoneMotionManager::Handler handler() {
    // Captures the bare recorder, which must therefore outlive any manager that still holds this
    // handler.
    return [this](const std::optional<DeviceMotion>& motion, const std::optional<platform::Error>& error) {
      if (motion) heard.push_back("sample " + std::to_string(motion->timestamp));
      if (error) heard.push_back("error " + error->localizedDescription());
      if (!motion && !error) heard.push_back("nothing");
    };
  }

  std::vector<std::string> heard;
};

class HeadphoneMotionTest : public ::testing::Test {
 protected:
  // The source member is initialised before this body runs, so install() receives a finished
  // object.
  HeadphoneMotionTest() { HeadphoneMotionSource::install(source); }
  // Installing null brings back the default source, so no test leaves its own behind.
  ~HeadphoneMotionTest() override { HeadphoneMotionSource::install(nullptr); }

  std::shared_ptr<HeadphoneMotionSource> source = std::make_shared<HeadphoneMotionSource>();
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(HeadphoneMotionTest, TheDefaultSourceHasNoMotionAndNoConsent) {
  // Replaces the fixture's source with the default one, which is the subject here.
  HeadphoneMotionSource::install(nullptr);
  auto manager = HeadphoneMotionManager::make();
  EXPECT_FALSE(manager->isDeviceMotionAvailable());
  EXPECT_FALSE(HeadphoneMotionSource::current()->isConnected());
  EXPECT_EQ(HeadphoneMotionManager::authorizationStatus(), 0);
}

TEST_F(HeadphoneMotionTest, OnlyWatchingManagersHearConnectionsAndOnlyDeliveringOnesHearSamples) {
  auto recorder = std::make_shared<Recorder>();
  auto watching = HeadphoneMotionManager::make();
  auto idle = HeadphoneMotionManager::make();
  watching->setDelegate(recorder);
  idle->setDelegate(recorder);
  // Starting and then stopping leaves the handler empty, so idle adds no second copy of the
  // sample, error or "nothing" lines.
  idle->startDeviceMotionUpdates(recorder->handler());
  idle->stopDeviceMotionUpdates();
  EXPECT_FALSE(idle->isDeviceMotionActive());

  source->connect();  // before watching: not heard
  watching->startConnectionStatusUpdates();
  source->connect();  // already connected: nothing
  source->disconnect();
  source->connect();
  watching->startDeviceMotionUpdates(recorder->handler());
  EXPECT_TRUE(watching->isDeviceMotionActive());
  DeviceMotion motion;
  motion.timestamp = 2.5;
  source->deliver(motion);
  source->fail(platform::motionError(109, "Motion data unavailable"));
  source->deliverNothing();
  // Connection updates stop while motion updates go on, so the disconnect below adds no line and
  // "disconnect" appears once in the list.
  watching->stopConnectionStatusUpdates();
  source->disconnect();
  // std::to_string prints six decimals, so 2.5 becomes "2.500000".
  EXPECT_EQ(recorder->heard, (std::vector<std::string>{"disconnect", "connect", "sample 2.500000",
                                                       "error Motion data unavailable", "nothing"}));

  // A manager that is gone hears nothing; one may stop inside its handler.
  EXPECT_EQ(source->managerCount(), 2u);
  // Drops the last strong reference; the source's weak one does not keep the manager alive, so the
  // count falls from 2 to 1.
  idle.reset();
  EXPECT_EQ(source->managerCount(), 1u);
  // Clears the stored handler while it is running, which works because deliver() calls a copy.
  watching->startDeviceMotionUpdates([&](const auto&, const auto&) { watching->stopDeviceMotionUpdates(); });
  source->deliver(motion);
  EXPECT_FALSE(watching->isDeviceMotionActive());
}

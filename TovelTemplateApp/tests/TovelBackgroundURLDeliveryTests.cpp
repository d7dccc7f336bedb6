#include "TovelTemplateApp/TovelBackgroundURLDelivery.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Backend/BackendFixtures.hpp"
#include "PelmoraFoundation/Defaults/Defaults.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Events/SessionBusNotificationCenter.hpp"
#include "Platform/Values/UUID.hpp"
#include "TovelTemplateApp/Application.hpp"
#include "TovelRuntimeCore/WebView/ElementInspectorSeam.hpp"
#include "TovelTemplateApp/TemplateAppDelegate.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace tovel::testing {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
using Delivery = TovelBackgroundURLDelivery;

/// A command whose effect the inspector records: the task `task` finished.
std::string command(const std::string& task) { return "tovel-macos://inspector-task-finished?taskId=" + task; }

/// Two session-bus centres in one process on a private bus: the receiver is
/// the app's default centre, on which the launched delegate listens for its
/// bundle identifier; the sender stands for another process. A handed-over
/// command runs through the delegate's real opening path; the inspector
/// records what ran.
class HandoffTest : public BackendSandbox {
 protected:
  HandoffTest() {
    // A private bus: set before either centre joins it.
    environment_.set("XDG_RUNTIME_DIR", dir_.path().string());
    receiver_ = std::make_shared<platform::SessionBusNotificationCenter>();
    sender_ = std::make_shared<platform::SessionBusNotificationCenter>();
    becomeApp(storeIdentifier);
    pelmora::Defaults().setValue(pelmora::Defaults::Key<bool>(std::string(logEmojiDefaultsKey)), false);
    platform::Application::install(application_);
    platform::DistributedNotificationCenter::install(receiver_);
    ElementInspector::shared().resetForTesting();
    delegate_->applicationWillFinishLaunching({});
  }
  ~HandoffTest() override {
    delegate_.reset();
    ElementInspector::shared().resetForTesting();
    platform::DistributedNotificationCenter::install(nullptr);
    platform::Application::install(nullptr);
  }

  /// `deliver` from the sender, run to its end on the main actor.
  bool deliver(const std::string& url, std::optional<std::string> identifier = std::nullopt,
               std::optional<std::int32_t> target = std::nullopt, platform::Duration timeout = 10s,
               std::string bundleIdentifier = storeIdentifier) {
    std::optional<bool> result;
    auto sender = sender_;
    const auto parsed = *platform::URL::fromString(url);
    platform::Task<void>(
        [&, sender, parsed]() -> platform::Async<void> {
          const bool acknowledged = co_await Delivery::deliver(parsed, bundleIdentifier, identifier, target, timeout, sender);
          result = acknowledged;
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared()));
    EXPECT_TRUE(platform::MainRunLoop::runUntil([&] { return result.has_value(); }, 20s));
    return result.value_or(false);
  }

  /// Posts a delivery by hand from the sender and reports whether it was
  /// acknowledged (under `identifier`): waited for when `expected`,
  /// otherwise looked at once the receiver has taken the delivery.
  bool post(std::optional<std::string> object, const platform::UserInfo& userInfo, const std::string& identifier,
            bool expected) {
    bool acknowledged = false;
    const auto token = sender_->addObserver(platform::NotificationName(Delivery::acknowledgementName(identifier)),
                                            std::nullopt, platform::NotificationSuspensionBehavior::deliverImmediately,
                                            [&](const platform::Notification&) { acknowledged = true; });
    sender_->postNotificationName(platform::NotificationName(Delivery::notificationName(storeIdentifier)),
                                  std::move(object), userInfo, true);
    if (expected) {
      platform::MainRunLoop::runUntil([&] { return acknowledged; }, 20s);
    } else {
      settle();
      platform::testing::drainMainActor(2);
    }
    sender_->removeObserver(token);
    return acknowledged;
  }

  /// Delivers a marker from the sender and waits until its command has run:
  /// one sender's posts reach an observer in order, so every delivery the
  /// sender made before has been taken (and opened or not) by then. Markers
  /// are left out of `finished()`.
  void settle() {
    const std::string marker = std::string(settleMarker) + std::to_string(++settles_);
    EXPECT_TRUE(deliver(command(marker)));
    ASSERT_TRUE(platform::MainRunLoop::runUntil(
        [&] {
          const auto all = finishedWithMarkers();
          return std::find(all.begin(), all.end(), marker) != all.end();
        },
        20s));
  }

  std::size_t logged(const std::string& text) const {
    std::size_t found = 0;
    for (const auto& line : log_.texts()) {
      // The markers of `settle` are no one's business.
      if (line.find("taskId=" + std::string(settleMarker)) != std::string::npos) continue;
      found += line.find(text) != std::string::npos ? 1 : 0;
    }
    return found;
  }

  /// The tasks whose "finished" command ran, in order.
  static std::vector<std::string> finished() {
    std::vector<std::string> tasks;
    for (auto& task : finishedWithMarkers()) {
      if (!task.starts_with(settleMarker)) tasks.push_back(std::move(task));
    }
    return tasks;
  }
  static std::vector<std::string> finishedWithMarkers() {
    std::vector<std::string> tasks;
    for (const auto& call : ElementInspector::shared().calls()) {
      if (call.handler != "completeDirectSendTask") continue;
      const auto* task = call.params.if_contains("taskId");
      tasks.emplace_back(task && task->is_string() ? task->get_string().c_str() : "?");
    }
    return tasks;
  }

  /// A name no earlier delivery of this process used (claims are
  /// remembered process-wide).
  static std::string unique(const std::string& name) { return name + "-" + platform::UUID().uuidString(); }

  static constexpr std::string_view settleMarker = "settle-";
  int settles_ = 0;
  std::shared_ptr<platform::HeadlessApplication> application_ = std::make_shared<platform::HeadlessApplication>();
  std::shared_ptr<platform::SessionBusNotificationCenter> receiver_;
  std::shared_ptr<platform::SessionBusNotificationCenter> sender_;
  std::shared_ptr<TemplateAppDelegate> delegate_ = std::make_shared<TemplateAppDelegate>();
};

TEST_F(HandoffTest, AnAddressedDeliveryIsAcknowledgedAndOpensItsCommandOnceForEachIdentifier) {
  const std::string first = unique("first");
  EXPECT_TRUE(deliver(command("t1"), first, ::getpid()));
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return finished().size() == 1; }, 10s));
  EXPECT_EQ(finished(), std::vector<std::string>{"t1"});
  EXPECT_EQ(logged("Received URL request: " + command("t1")), 1u);

  // The same delivery again is acknowledged again but not opened again.
  EXPECT_TRUE(deliver(command("t1"), first));
  settle();
  EXPECT_EQ(finished().size(), 1u);

  // Without an identifier each call is a fresh delivery; a target that is
  // not an integer addresses every process.
  EXPECT_TRUE(deliver(command("t2")));
  EXPECT_TRUE(deliver(command("t2")));
  const std::string textTarget = unique("text target");
  EXPECT_TRUE(
      post(command("t3"), {{"deliveryIdentifier", textTarget}, {"targetProcessIdentifier", "12"}}, textTarget, true));
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return finished().size() == 4; }, 10s));
  EXPECT_EQ(finished(), (std::vector<std::string>{"t1", "t2", "t2", "t3"}));
  EXPECT_EQ(logged("Ignoring malformed background URL delivery"), 0u);
}

TEST_F(HandoffTest, ADeliveryForAnotherProcessOrAppIsIgnoredSilentlyAndTheSenderGetsFalse) {
  EXPECT_FALSE(deliver(command("t1"), unique("elsewhere"), ::getpid() + 100000, 300ms));
  EXPECT_FALSE(deliver(command("t1"), unique("other app"), std::nullopt, 300ms, "app.tovel.macos.other"));
  settle();
  EXPECT_TRUE(finished().empty());
  EXPECT_EQ(logged("background URL delivery"), 0u);
}

TEST_F(HandoffTest, MalformedDeliveriesAreLoggedAndNeitherAcknowledgedNorOpened) {
  // A URL of another scheme through the sender's own call: false once the
  // time-out has passed.
  EXPECT_FALSE(deliver("file:///tmp/a.txt", unique("file"), std::nullopt, 300ms));
  struct Case {
    const char* label;
    std::optional<std::string> object;
  };
  const Case cases[] = {
      {"no object", std::nullopt},
      {"unparsable", std::string("tovel-macos://open?path=a b")},
      {"web URL", std::string("https://example.com/")},
      {"relative", std::string("open?path=x")},
  };
  for (const auto& c : cases) {
    const std::string identifier = unique(c.label);
    EXPECT_FALSE(post(c.object, {{"deliveryIdentifier", identifier}}, identifier, false)) << c.label;
  }
  settle();
  EXPECT_TRUE(finished().empty());
  EXPECT_EQ(logged("Received URL request"), 0u);
  EXPECT_EQ(logged("Ignoring malformed background URL delivery"), 1u + std::size(cases));
}

TEST_F(HandoffTest, ACommandFromAProcessThatIsNeitherTheMainAppNorThisAppIsRefused) {
  // Another process of our user (a child that is no application) speaks the
  // bus directly: the system names it as the sender, whatever it claims.
  const std::string forged = unique("forged");
  const std::string message =
      "{\"name\":\"" + Delivery::notificationName(storeIdentifier) + "\",\"object\":\"" + command("t1") +
      "\",\"userInfo\":{\"deliveryIdentifier\":\"" + forged +
      "\",\"targetProcessIdentifier\":" + std::to_string(::getpid()) + "},\"immediate\":true}";
  std::vector<sockaddr_un> addresses;
  for (const auto& entry : std::filesystem::directory_iterator(platform::SessionBusNotificationCenter::busFolder())) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = entry.path().string();
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    addresses.push_back(address);
  }
  bool acknowledged = false;
  sender_->addObserver(platform::NotificationName(Delivery::acknowledgementName(forged)), std::nullopt,
                       platform::NotificationSuspensionBehavior::deliverImmediately,
                       [&](const platform::Notification&) { acknowledged = true; });

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls here: the parent has threads.
    int sent = 0;
    for (const auto& address : addresses) {
      const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
      if (fd < 0) continue;
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
          ::send(fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size())) {
        ++sent;
      }
      ::close(fd);
    }
    ::_exit(sent);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), static_cast<int>(addresses.size()));
  ASSERT_EQ(addresses.size(), 2u);  // the delegate's observers: hand-offs and workspace open requests

  ASSERT_TRUE(platform::MainRunLoop::runUntil(
      [&] { return logged("Refusing background URL delivery from an unverified sender") == 1; }, 10s));
  const auto texts = log_.texts();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
    return text.find("senderPid") != std::string::npos && text.find(std::to_string(child)) != std::string::npos;
  }));
  settle();
  EXPECT_FALSE(acknowledged);
  EXPECT_TRUE(finished().empty());
}

TEST_F(HandoffTest, OnlyOurUserAndThisProcessOrARunningMainAppOrThisAppAreVerifiedSenders) {
  const pid_t self = ::getpid();
  const uid_t user = ::geteuid();
  // The main application runs as 4242 and another process of this app as
  // 4244; 4343 is some other program.
  const Delivery::RunningProcessLookup lookup = [](std::string_view bundleIdentifier) {
    if (bundleIdentifier == mainAppIdentifier) return std::vector<pid_t>{4242};
    if (bundleIdentifier == storeIdentifier) return std::vector<pid_t>{4244};
    return std::vector<pid_t>{};
  };
  struct Case {
    std::optional<platform::DistributedNotificationSender> sender;
    bool verified;
  };
  const Case cases[] = {
      {platform::DistributedNotificationSender{self, user}, true},
      {platform::DistributedNotificationSender{4242, user}, true},
      {platform::DistributedNotificationSender{4244, user}, true},
      {platform::DistributedNotificationSender{4343, user}, false},
      {platform::DistributedNotificationSender{self, user + 1}, false},
      {platform::DistributedNotificationSender{4242, user + 1}, false},
      {platform::DistributedNotificationSender{0, user}, false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Delivery::isVerifiedSender(c.sender, lookup), c.verified)
        << (c.sender ? std::to_string(c.sender->processIdentifier) + "/" + std::to_string(c.sender->userIdentifier)
                     : "none");
  }
  // The registry itself lists no application for a program outside a bundle.
  EXPECT_FALSE(Delivery::isVerifiedSender(platform::DistributedNotificationSender{4343, user}));
}

TEST(BackgroundURLDeliveryClaims, TheLast128IdentifiersAreRememberedAndAnOlderOneIsHandledAgain) {
  const std::string prefix = platform::UUID().uuidString() + "-";
  const auto delivery = [&](const std::string& identifier) {
    return platform::Notification{.name = {}, .object = {}, .userInfo = platform::UserInfo{{"deliveryIdentifier", prefix + identifier}}};
  };
  for (int i = 0; i < 129; ++i) EXPECT_TRUE(Delivery::claimDelivery(delivery(std::to_string(i)))) << i;
  EXPECT_FALSE(Delivery::claimDelivery(delivery("128")));
  EXPECT_FALSE(Delivery::claimDelivery(delivery("1")));
  EXPECT_TRUE(Delivery::claimDelivery(delivery("0")));  // the 129th claim pushed it out

  // Without a text identifier every delivery is handled.
  EXPECT_TRUE(Delivery::claimDelivery(platform::Notification{}));
  EXPECT_TRUE(Delivery::claimDelivery(platform::Notification{}));
  const platform::Notification numbered{.name = {}, .object = {}, .userInfo = platform::UserInfo{{"deliveryIdentifier", 7}}};
  EXPECT_TRUE(Delivery::claimDelivery(numbered));
  EXPECT_TRUE(Delivery::claimDelivery(numbered));
}

TEST(BackgroundURLDeliveryAddress, OnlyAnIntegerTargetOfAnotherProcessIsNotAddressedHere) {
  const auto target = [](std::any value) {
    platform::UserInfo info;
    info.set("targetProcessIdentifier", std::move(value));
    return platform::Notification{.name = {}, .object = {}, .userInfo = info};
  };
  EXPECT_TRUE(Delivery::isAddressedToThisProcess(platform::Notification{}));
  EXPECT_TRUE(Delivery::isAddressedToThisProcess(
      platform::Notification{.name = {}, .object = {}, .userInfo = platform::UserInfo{{"other", 1}}}));
  EXPECT_TRUE(Delivery::isAddressedToThisProcess(target(static_cast<std::int64_t>(::getpid()))));
  EXPECT_TRUE(Delivery::isAddressedToThisProcess(target(std::string("1"))));
  EXPECT_TRUE(Delivery::isAddressedToThisProcess(target(true)));
  EXPECT_FALSE(Delivery::isAddressedToThisProcess(target(static_cast<std::int64_t>(::getpid()) + 1)));
  EXPECT_FALSE(Delivery::isAddressedToThisProcess(target(static_cast<std::int64_t>(1) << 40)));
}

class HandoffTimingTest : public HandoffTest {};

TEST_F(HandoffTimingTest, TheSenderWaitsHalfASecondOnTheContinuousClockAndAZeroTimeOutGivesFalse) {
  {
    platform::ManualClock clock;
    std::optional<bool> result;
    auto sender = sender_;
    const auto url = *platform::URL::fromString(command("t1"));
    platform::Task<void>(
        [&, sender, url]() -> platform::Async<void> {
          const bool acknowledged = co_await Delivery::deliver(url, "app.tovel.macos.nobody", std::nullopt,
                                                               std::nullopt, Delivery::defaultTimeout, sender);
          result = acknowledged;
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared()));
    ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return clock.pendingSleeperCount() == 1; }, 10s));
    clock.advance(499ms);
    platform::testing::drainMainActor(2);
    EXPECT_FALSE(result);
    clock.advance(1ms);
    ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return result.has_value(); }, 10s));
    EXPECT_FALSE(*result);
  }
  // The receiver is there and answers, but only once the main loop turns:
  // a zero time-out has ended the call long before.
  std::atomic<int> result{-1};
  auto sender = sender_;
  const auto url = *platform::URL::fromString(command("t2"));
  platform::Task<void>([&result, sender, url, zero = unique("zero")]() -> platform::Async<void> {
    const bool acknowledged = co_await Delivery::deliver(url, storeIdentifier, zero, std::nullopt,
                                                         platform::Duration::zero(), sender);
    result = acknowledged ? 1 : 0;
  });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (result.load() < 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(result.load(), 0);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return finished().size() == 1; }, 10s));  // it was heard
}

TEST_F(HandoffTimingTest, ADeliveryTooLargeForTheBusIsFalseWithoutWaiting) {
  // The clock stands: only an answer that needs no time-out can come.
  platform::ManualClock clock;
  std::optional<bool> result;
  auto sender = sender_;
  const auto url = *platform::URL::fromString(
      command("big") + "&pad=" + std::string(platform::SessionBusNotificationCenter::maximumMessageSize, 'x'));
  platform::Task<void>(
      [&, sender, url]() -> platform::Async<void> {
        const bool acknowledged = co_await Delivery::deliver(url, storeIdentifier, std::nullopt, std::nullopt,
                                                             Delivery::defaultTimeout, sender);
        result = acknowledged;
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return result.has_value(); }, 10s));
  EXPECT_FALSE(*result);
  EXPECT_EQ(clock.pendingSleeperCount(), 0u);
  settle();
  EXPECT_TRUE(finished().empty());
}

TEST_F(HandoffTest, AnUnusableBusFolderKeepsTheInstalledCentreAndSaysWhy) {
  const auto folder = dir_.path() / "elsewhere";
  std::filesystem::create_directories(folder / "tovel-bus");
  ASSERT_EQ(::chmod((folder / "tovel-bus").c_str(), 0777), 0);
  environment_.set("XDG_RUNTIME_DIR", folder.string());
  EXPECT_FALSE(Delivery::joinSessionBus());
  EXPECT_EQ(platform::DistributedNotificationCenter::defaultCenter(), receiver_);
  EXPECT_EQ(logged("Cannot join the session bus"), 1u);

  environment_.set("XDG_RUNTIME_DIR", (dir_.path() / "run").string());
  std::filesystem::create_directories(dir_.path() / "run");
  EXPECT_TRUE(Delivery::joinSessionBus());
  EXPECT_TRUE(std::dynamic_pointer_cast<platform::SessionBusNotificationCenter>(
      platform::DistributedNotificationCenter::defaultCenter()));
  EXPECT_NE(platform::DistributedNotificationCenter::defaultCenter(), receiver_);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::testing

#include "Platform/Events/SessionBusNotificationCenter.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/PrivateRuntimeFolder.hpp"
#include "Platform/Values/URL.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
using Behavior = NotificationSuspensionBehavior;
namespace fs = std::filesystem;

/// Two centres on one bus stand for two processes of the user: each has its
/// own observers and sockets, and only the bus joins them.
class SessionBusTest : public ::testing::Test {
 protected:
  SessionBusTest() { environment_.set("XDG_RUNTIME_DIR", runtime_.path().string()); }

  DistributedNotificationCenter::Handler record(std::string who) {
    return [this, who](const Notification& n) {
      const std::string* object = n.object.get<std::string>();
      heard.push_back(who + ": " + n.name.rawValue + (object ? " " + *object : ""));
      senders.push_back(DistributedNotificationCenter::currentSender());
      if (n.userInfo) infos.push_back(*n.userInfo);
    };
  }
  bool hear(std::size_t count) {
    return MainRunLoop::runUntil([&] { return heard.size() >= count; }, 10s);
  }
  /// Turns the main loop a little longer, for what should not arrive.
  void linger() { MainRunLoop::runUntil([] { return false; }, 200ms); }
  std::vector<std::string> sockets() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(runtime_.path() / "tovel-bus")) {
      files.push_back(entry.path().filename().string());
    }
    return files;
  }

  testing::TemporaryDirectory runtime_;
  testing::ScopedEnvironment environment_;
  std::vector<std::string> heard;
  std::vector<std::optional<DistributedNotificationSender>> senders;
  std::vector<UserInfo> infos;
};

TEST_F(SessionBusTest, APostReachesTheObserversOfEveryCentreByNameAndObjectWithItsUserInfoAndSender) {
  SessionBusNotificationCenter first;
  SessionBusNotificationCenter second;
  second.addObserver(NotificationName("com.example.ping"), std::nullopt, Behavior::deliverImmediately,
                     record("second any"));
  second.addObserver(NotificationName("com.example.ping"), std::string("/tmp/b"), Behavior::deliverImmediately,
                     record("second b"));
  first.addObserver(std::nullopt, std::nullopt, Behavior::deliverImmediately, record("first all"));
  second.addObserver(NotificationName("com.example.other"), std::nullopt, Behavior::deliverImmediately,
                     record("second other"));

  UserInfo nested{{"depth", 2}};
  first.postNotificationName(
      NotificationName("com.example.ping"), std::string("/tmp/a"),
      UserInfo{{"text", "héllo"},
               {"count", 42},
               {"negative", -7L},
               {"flag", true},
               {"ratio", 0.5},
               {"list", UserInfoArray{std::string("a"), 1, false}},
               {"texts", std::vector<std::string>{"x", "y"}},
               {"nested", nested},
               {"url", *URL::fromString("https://example.com")}},
      false);
  ASSERT_TRUE(hear(2));
  linger();
  // Each centre takes its messages on its own thread: no order between them.
  std::ranges::sort(heard);
  EXPECT_EQ(heard, (std::vector<std::string>{"first all: com.example.ping /tmp/a", "second any: com.example.ping /tmp/a"}));
  for (const auto& sender : senders) {
    ASSERT_TRUE(sender);
    EXPECT_EQ(sender->processIdentifier, ::getpid());
    EXPECT_EQ(sender->userIdentifier, ::geteuid());
  }
  EXPECT_FALSE(DistributedNotificationCenter::currentSender());  // only inside a handler

  ASSERT_EQ(infos.size(), 2u);
  const UserInfo& info = infos[0];
  EXPECT_EQ(*info.get<std::string>("text"), "héllo");
  EXPECT_EQ(*info.get<std::int64_t>("count"), 42);
  EXPECT_EQ(*info.get<std::int64_t>("negative"), -7);
  EXPECT_EQ(*info.get<bool>("flag"), true);
  EXPECT_EQ(*info.get<double>("ratio"), 0.5);
  const auto* list = info.get<UserInfoArray>("list");
  ASSERT_TRUE(list != nullptr);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ(std::any_cast<std::string>((*list)[0]), "a");
  EXPECT_EQ(std::any_cast<std::int64_t>((*list)[1]), 1);
  EXPECT_EQ(std::any_cast<bool>((*list)[2]), false);
  EXPECT_EQ(info.get<UserInfoArray>("texts")->size(), 2u);
  EXPECT_EQ(*info.get<UserInfo>("nested")->get<std::int64_t>("depth"), 2);
  EXPECT_FALSE(info.contains("url"));  // cannot cross a process boundary
}

TEST_F(SessionBusTest, RemovedObserversAndStaleSocketsAreGoneAndHearNothing) {
  SessionBusNotificationCenter first;
  SessionBusNotificationCenter second;
  auto token = second.addObserver(NotificationName("n"), std::nullopt, Behavior::deliverImmediately, record("token"));
  int owner = 0;
  second.addObserver(&owner, NotificationName("n"), std::nullopt, Behavior::deliverImmediately, record("owner"));
  EXPECT_EQ(sockets().size(), 2u);
  second.removeObserver(token);
  second.removeObserver(&owner, std::nullopt);
  EXPECT_TRUE(sockets().empty());

  // A socket left behind by a process that ended without removing it.
  const fs::path stale = runtime_.path() / "tovel-bus" / "any.99999999.000000000001.sock";
  {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, stale.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::exists(stale));
  first.postNotificationName(NotificationName("n"), std::nullopt, std::nullopt, true);
  linger();
  EXPECT_TRUE(heard.empty());
  EXPECT_FALSE(fs::exists(stale));
}

TEST_F(SessionBusTest, AnObserverAddedWhileOthersComeAndGoUnderTrafficHearsEveryLaterPost) {
  // Another process posts the same name without pause, so that its posts
  // meet each observer while it is being set up and while the one before it
  // is being taken down (whose socket number the new one may reuse).
  SessionBusNotificationCenter first;
  SessionBusNotificationCenter second;
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    SessionBusNotificationCenter third;
    while (flooding.load()) {
      third.postNotificationName(NotificationName("x"), std::string("flood"), std::nullopt, true);
      // Paced, so that a slow receiver's queue of connections never fills.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  int missed = 0;
  for (int round = 0; round < 150 && missed == 0; ++round) {
    const std::string tag = "tag " + std::to_string(round);
    bool heardTag = false;
    const auto token = second.addObserver(NotificationName("x"), std::nullopt, Behavior::deliverImmediately,
                                          [&](const Notification& n) {
                                            const std::string* object = n.object.get<std::string>();
                                            if (object && *object == tag) heardTag = true;
                                          });
    first.postNotificationName(NotificationName("x"), tag, std::nullopt, true);
    if (!MainRunLoop::runUntil([&] { return heardTag; }, 5s)) missed = round + 1;
    second.removeObserver(token);
  }
  flooding.store(false);
  flood.join();
  EXPECT_EQ(missed, 0) << "round " << missed - 1 << " never heard its post";
}

TEST_F(SessionBusTest, OneSendersPostsArriveInOrderAndASuspendedCentreKeepsThemByBehaviour) {
  SessionBusNotificationCenter first;
  SessionBusNotificationCenter second;
  second.addObserver(NotificationName("tick"), std::nullopt, Behavior::hold, record("hold"));
  second.addObserver(NotificationName("tick"), std::nullopt, Behavior::drop, record("drop"));
  for (int i = 0; i < 60; ++i) {
    first.postNotificationName(NotificationName("tick"), std::to_string(i), std::nullopt, false);
  }
  ASSERT_TRUE(hear(120));
  // Each observer hears them in order (two observers have two sockets, so
  // their deliveries may interleave).
  for (const std::string who : {"hold", "drop"}) {
    std::vector<std::string> heardBy;
    std::vector<std::string> expected;
    for (const auto& line : heard) {
      if (line.starts_with(who)) heardBy.push_back(line);
    }
    for (int i = 0; i < 60; ++i) expected.push_back(who + ": tick " + std::to_string(i));
    EXPECT_EQ(heardBy, expected);
  }

  heard.clear();
  second.setSuspended(true);
  first.postNotificationName(NotificationName("tick"), std::string("kept"), std::nullopt, false);
  first.postNotificationName(NotificationName("tick"), std::string("urgent"), std::nullopt, true);
  ASSERT_TRUE(hear(2));
  linger();
  std::ranges::sort(heard);
  EXPECT_EQ(heard, (std::vector<std::string>{"drop: tick urgent", "hold: tick urgent"}));
  second.setSuspended(false);
  ASSERT_TRUE(hear(3));
  EXPECT_EQ(heard.back(), "hold: tick kept");
}

TEST_F(SessionBusTest, ABusFolderOthersCouldReachIsRefusedAndAnOversizedMessageIsNotSent) {
  const fs::path folder = runtime_.path() / "tovel-bus";
  ASSERT_EQ(::mkdir(folder.c_str(), 0770), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
  EXPECT_THROW(SessionBusNotificationCenter(), PrivateRuntimeFolderError);
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);

  SessionBusNotificationCenter first;
  first.addObserver(NotificationName("big"), std::nullopt, Behavior::deliverImmediately, record("big"));
  first.postNotificationName(NotificationName("big"), std::nullopt,
                             UserInfo{{"blob", std::string(SessionBusNotificationCenter::maximumMessageSize, 'x')}},
                             true);
  first.postNotificationName(NotificationName("big"), std::string("small"), std::nullopt, true);
  ASSERT_TRUE(hear(1));
  linger();
  EXPECT_EQ(heard, (std::vector<std::string>{"big: big small"}));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform

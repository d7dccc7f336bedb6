/*
 * Tests a notification centre whose posts travel between processes over Unix sockets in a private
 * runtime folder, where each observer has a socket of its own. The tests run several centres in
 * one process, post through one and wait on the main run loop until the handlers have noted what
 * they heard. Where a test has to show that something was not delivered, it often posts a later
 * marker and relies on the order kept between one sender and one observer. Raw sockets made by
 * hand play the stale, stuck and slow observers.
 */
#include "Platform/Events/SessionBusNotificationCenter.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "Platform/PrivateRuntimeFolder.hpp"
#include "Platform/Values/Error.hpp"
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
  // Points the bus at a temporary folder before a test body makes its first centre, so tests and
  // real sessions do not share sockets.
  SessionBusTest() { environment_.set("XDG_RUNTIME_DIR", runtime_.path().string()); }

  // Makes a handler that notes each notification as "who: name object". The lists have no lock:
  // they rely on handlers running on the main run loop, which the test thread runs in hear().
  DistributedNotificationCenter::Handler record(std::string who) {
    return [this, who](const Notification& n) {
      const std::string* object = n.object.get<std::string>();
      heard.push_back(who + ": " + n.name.rawValue + (object ? " " + *object : ""));
      senders.push_back(DistributedNotificationCenter::currentSender());
      // Added only when there is one, so infos can be shorter than heard and its indexes need not
      // match.
      if (n.userInfo) infos.push_back(*n.userInfo);
    };
  }
  // Waits for at least this many entries, not exactly; the caller's comparison finds surplus ones.
  bool hear(std::size_t count) {
    return MainRunLoop::runUntil([&] { return heard.size() >= count; }, 10s);
  }
  // Needs the bus folder to exist, since directory_iterator throws otherwise; the tests call it
  // after making a centre.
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
  // An empty name or object is a wildcard. These four are chosen so that the first post below
  // matches only "second any" and "first all".
  second.addObserver(NotificationName("com.example.ping"), std::nullopt, Behavior::deliverImmediately,
                     record("second any"));
  second.addObserver(NotificationName("com.example.ping"), std::string("/tmp/b"), Behavior::deliverImmediately,
                     record("second b"));
  first.addObserver(std::nullopt, std::nullopt, Behavior::deliverImmediately, record("first all"));
  second.addObserver(NotificationName("com.example.other"), std::nullopt, Behavior::deliverImmediately,
                     record("second other"));

  // An empty std::any stands for null, here one level down.
  UserInfo nested{{"depth", 2}, {"none", std::any()}};
  first.postNotificationName(
      NotificationName("com.example.ping"), std::string("/tmp/a"),
      UserInfo{{"text", "héllo"},
               {"count", 42},
               {"negative", -7L},
               {"flag", true},
               {"ratio", 0.5},
               {"list", UserInfoArray{std::string("a"), 1, false, std::any()}},
               {"null", std::any()},
               {"texts", std::vector<std::string>{"x", "y"}},
               {"nested", nested},
               {"url", *URL::fromString("https://example.com")}},
      false);
  ASSERT_TRUE(hear(2));
  // Posts that the other observers hear as well: one sender's posts reach
  // each observer in order, so once they are heard, nothing of the first is
  // still on its way.
  first.postNotificationName(NotificationName("com.example.ping"), std::string("/tmp/b"), std::nullopt, true);
  first.postNotificationName(NotificationName("com.example.other"), std::nullopt, std::nullopt, true);
  // Two from the first post, three from /tmp/b (second any, second b, first all) and two from the
  // other name (first all, second other) make seven.
  ASSERT_TRUE(hear(7));
  std::vector<std::string> heardA;
  std::ranges::copy_if(heard, std::back_inserter(heardA),
                       [](const std::string& line) { return line.ends_with("/tmp/a"); });
  // Each centre takes its messages on its own thread: no order between them.
  std::ranges::sort(heardA);
  EXPECT_EQ(heardA, (std::vector<std::string>{"first all: com.example.ping /tmp/a", "second any: com.example.ping /tmp/a"}));
  // Both centres live in the test's process, so the reported sender is the test itself.
  for (const auto& sender : senders) {
    ASSERT_TRUE(sender);
    EXPECT_EQ(sender->processIdentifier, ::getpid());
    EXPECT_EQ(sender->userIdentifier, ::geteuid());
  }
  EXPECT_FALSE(DistributedNotificationCenter::currentSender());  // only inside a handler

  // One from each observer that heard the first post; the later posts carry none.
  ASSERT_EQ(infos.size(), 2u);
  const UserInfo& info = infos[0];
  EXPECT_EQ(*info.get<std::string>("text"), "héllo");
  // Integers go in as int and long but come out as 64-bit, so a receiver has to ask for
  // std::int64_t.
  EXPECT_EQ(*info.get<std::int64_t>("count"), 42);
  EXPECT_EQ(*info.get<std::int64_t>("negative"), -7);
  EXPECT_EQ(*info.get<bool>("flag"), true);
  EXPECT_EQ(*info.get<double>("ratio"), 0.5);
  const auto* list = info.get<UserInfoArray>("list");
  ASSERT_TRUE(list != nullptr);
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ(std::any_cast<std::string>((*list)[0]), "a");
  EXPECT_EQ(std::any_cast<std::int64_t>((*list)[1]), 1);
  EXPECT_EQ(std::any_cast<bool>((*list)[2]), false);
  EXPECT_FALSE((*list)[3].has_value());
  // A vector of strings arrives as a general array.
  EXPECT_EQ(info.get<UserInfoArray>("texts")->size(), 2u);
  EXPECT_EQ(*info.get<UserInfo>("nested")->get<std::int64_t>("depth"), 2);
  // Nulls arrive as nulls (empty values), at the top and nested.
  ASSERT_TRUE(info.contains("null"));
  EXPECT_FALSE(info.find("null")->has_value());
  ASSERT_TRUE(info.get<UserInfo>("nested")->contains("none"));
  EXPECT_FALSE(info.get<UserInfo>("nested")->find("none")->has_value());
  EXPECT_FALSE(info.contains("url"));  // cannot cross a process boundary
}

TEST_F(SessionBusTest, RemovedObserversAndStaleSocketsAreGoneAndHearNothing) {
  SessionBusNotificationCenter first;
  SessionBusNotificationCenter second;
  // Registers once by token and once by owner pointer, the two ways that are removed below; each
  // takes a socket.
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
    // Binding creates the file and closing the descriptor does not delete it, so a socket file
    // with no listener stays behind.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::exists(stale));
  // No socket of a removed observer is left for a post to find.
  first.postNotificationName(NotificationName("n"), std::nullopt, std::nullopt, true);
  EXPECT_TRUE(heard.empty());
  // The post itself cleared the dead socket away.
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
  // Holds the failing round plus one, so 0 means none. The loop stops at the first miss instead of
  // asserting, because leaving early would destroy a thread that is still joinable and end the
  // program.
  int missed = 0;
  for (int round = 0; round < 150 && missed == 0; ++round) {
    // A new tag each round, so neither the flood nor an earlier round's post can pass for this
    // one.
    const std::string tag = "tag " + std::to_string(round);
    bool heardTag = false;
    const auto token = second.addObserver(NotificationName("x"), std::nullopt, Behavior::deliverImmediately,
                                          [&](const Notification& n) {
                                            const std::string* object = n.object.get<std::string>();
                                            if (object && *object == tag) heardTag = true;
                                          });
    // Sent once, straight after addObserver returns: from then on the observer must not miss a
    // post.
    first.postNotificationName(NotificationName("x"), tag, std::nullopt, true);
    if (!MainRunLoop::runUntil([&] { return heardTag; }, 5s)) missed = round + 1;
    second.removeObserver(token);
  }
  // Has to come before the join, since the flooding thread loops until it sees this.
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
  // Without immediate delivery the suspension applies: the hold observer's copy waits and the drop
  // observer's is discarded. The next two posts set the flag and get through to both, which gives
  // the four entries awaited.
  first.postNotificationName(NotificationName("tick"), std::string("kept"), std::nullopt, false);
  first.postNotificationName(NotificationName("tick"), std::string("urgent"), std::nullopt, true);
  // Heard in order after the others: by then the kept one was held or dropped.
  first.postNotificationName(NotificationName("tick"), std::string("last"), std::nullopt, true);
  ASSERT_TRUE(hear(4));
  std::ranges::sort(heard);
  EXPECT_EQ(heard, (std::vector<std::string>{"drop: tick last", "drop: tick urgent", "hold: tick last", "hold: tick urgent"}));
  heard.clear();
  second.setSuspended(false);
  ASSERT_TRUE(hear(1));
  // Only the hold observer had a copy left to deliver.
  EXPECT_EQ(heard, std::vector<std::string>{"hold: tick kept"});
}

TEST_F(SessionBusTest, ABusFolderOthersCouldReachIsRefusedAndAnOversizedMessageFailsUnsent) {
  const fs::path folder = runtime_.path() / "tovel-bus";
  ASSERT_EQ(::mkdir(folder.c_str(), 0770), 0);
  // The mode given to mkdir is reduced by the umask, so chmod sets the group bits for certain.
  ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
  EXPECT_THROW(SessionBusNotificationCenter(), PrivateRuntimeFolderError);
  // With access for the owner alone, the same folder is accepted.
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);

  SessionBusNotificationCenter first;
  first.addObserver(NotificationName("big"), std::nullopt, Behavior::deliverImmediately, record("big"));
  // The poster is told: nothing was sent.
  try {
    // The text alone is as long as the limit, 196608 bytes, so the rest of the message takes it
    // over by 68 to 196676.
    first.postNotificationName(NotificationName("big"), std::nullopt,
                               UserInfo{{"blob", std::string(SessionBusNotificationCenter::maximumMessageSize, 'x')}},
                               true);
    ADD_FAILURE() << "an oversized post did not fail";
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.domain(), platform::NSPOSIXErrorDomain);
    EXPECT_EQ(error.code(), EMSGSIZE);
    EXPECT_EQ(error.localizedDescription(),
              "The notification's message has 196676 bytes; the session bus carries at most 196608");
  }
  first.postNotificationName(NotificationName("big"), std::string("small"), std::nullopt, true);
  // The big one would have come first.
  ASSERT_TRUE(hear(1));
  EXPECT_EQ(heard, (std::vector<std::string>{"big: big small"}));
}

/// An observer's socket in the bus folder that the test answers for: it
/// listens, but takes a connection only when the test accepts one.
class RawObserver {
 public:
  explicit RawObserver(const fs::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // A backlog of 0 keeps the queue as short as the system allows, so fill() needs few
    // connections.
    EXPECT_EQ(::listen(fd_, 0), 0);
  }
  ~RawObserver() {
    closeClients();
    ::close(fd_);
  }

  /// Connects to it until its queue of connections is full.
  void fill() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    for (int tries = 0; tries < 1000; ++tries) {
      // Non-blocking, so that a full queue shows as EAGAIN instead of stopping the test.
      const int client = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        EXPECT_EQ(errno, EAGAIN);
        ::close(client);
        return;
      }
      clients_.push_back(client);
    }
    ADD_FAILURE() << "the queue never filled";
  }
  void closeClients() {
    for (const int client : clients_) ::close(client);
    clients_.clear();
  }

  /// Takes connections and reads their messages until one holds `text`.
  bool receive(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{fd_, POLLIN, 0};
      // Waits in slices of 100 ms so the deadline is looked at even if nobody connects.
      if (::poll(&ready, 1, 100) <= 0) continue;
      const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::string message(64 * 1024, '\0');
      // A sequenced-packet socket keeps message boundaries, so one receive gets one message.
      const ssize_t size = ::recv(connection, message.data(), message.size(), 0);
      ::close(connection);
      // Connections made by fill() and closed since carry no data and give size 0, so they are
      // passed over.
      if (size > 0 && message.substr(0, static_cast<std::size_t>(size)).find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  fs::path path_;
  int fd_ = -1;
  std::vector<int> clients_;
};

class SessionBusQueueTest : public SessionBusTest {
 protected:
  // Remembers the old backend before replacing it, since the log is shared by the process and the
  // destructor puts it back.
  SessionBusQueueTest() : previous_(logBackend()) { setLogBackend(log_); }
  ~SessionBusQueueTest() override { setLogBackend(previous_); }

  std::size_t logged(const std::string& text) const {
    return static_cast<std::size_t>(std::ranges::count_if(
        log_->records(), [&](const LogRecord& record) { return record.text.find(text) != std::string::npos; }));
  }

  std::shared_ptr<LogBackend> previous_;
  std::shared_ptr<RecordingLogBackend> log_ = std::make_shared<RecordingLogBackend>();
};

TEST_F(SessionBusQueueTest, AnObserverThatTakesNoMessagesLosesThemWithALogLineAndHoldsUpNoOne) {
  SessionBusNotificationCenter first;
  SessionBusNotificationCenter second;
  second.addObserver(NotificationName("n"), std::nullopt, Behavior::deliverImmediately, record("second"));
  // Named to come first in every post.
  const std::string hungName = "any.0.000000000001.sock";
  RawObserver hung(SessionBusNotificationCenter::busFolder() / hungName);
  hung.fill();

  first.postNotificationName(NotificationName("n"), std::string("one"), std::nullopt, true);
  first.postNotificationName(NotificationName("n"), std::string("two"), std::nullopt, true);
  // The stuck socket comes first in each post, so hearing both shows that giving up on it did not
  // keep the post from the next observer.
  ASSERT_TRUE(hear(2));
  EXPECT_EQ(heard, (std::vector<std::string>{"second: n one", "second: n two"}));
  EXPECT_EQ(logged("Dropping \"n\" for the observer " + hungName + ": its queue of notifications stayed full"), 2u);
  EXPECT_TRUE(fs::exists(SessionBusNotificationCenter::busFolder() / hungName));  // kept: someone listens
}

TEST_F(SessionBusQueueTest, AnObserverWhoseQueueIsFullForAMomentStillGetsThePost) {
  SessionBusNotificationCenter first;
  RawObserver busy(SessionBusNotificationCenter::busFolder() / "any.0.000000000001.sock");
  busy.fill();
  std::atomic<bool> posting{false};
  // Posts from another thread, because the post may wait on the full queue while this thread is
  // the one that empties it.
  std::thread poster([&] {
    posting.store(true);
    first.postNotificationName(NotificationName("n"), std::string("late"), std::nullopt, true);
  });
  while (!posting.load()) std::this_thread::yield();
  // Now the observer takes its connections, the post's among them.
  busy.closeClients();
  // Checked without asserting, so that the thread is joined whatever the result.
  EXPECT_TRUE(busy.receive("late"));
  poster.join();
  // Read after the join, when the post has finished and a dropped message would have been logged.
  EXPECT_EQ(logged("Dropping"), 0u);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform

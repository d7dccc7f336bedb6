/*
 * Runs the update agent's service inside the test process, with scripted operations in place of
 * real updates and restarts. A test starts the service, connects client sessions, sends a request
 * and then opens gates, each of which lets the script go on to its next segment. Meanwhile it
 * polls the work's state, the clients' records and the captured log. The state is read on the
 * service queue, and the records are guarded by a mutex because session handlers fill them. The
 * process's exit is replaced by a callback that counts, and the idle limit is tested on a manual
 * clock.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Security/CodeIdentity.hpp"
#include "Platform/Xpc/XPCServiceDirectory.hpp"
#include "Platform/XpcCoding/XPCMessageCoding.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "TovelTesting/Polling.hpp"
#include "TovelTesting/RawXPCPeer.hpp"
#include "Updater/Service.hpp"
#include "Updater/ServiceActor.hpp"

namespace tovel::updater {
namespace TOVEL_UNITY_ID {

namespace Updater = pelmora::Updater;
using platform::testing::eventually;
using platform::XPCDictionary;
using platform::XPCSession;
using UpdateStep = Updater::UpdateStep;

// Work may end on the service queue after a test is over, and logs then.
[[maybe_unused]] const bool agentIdentitySet = [] {
  // This runs while the program's statics are initialised, before any test, and is not undone
  // between tests.
  pelmora::ReverseDNS::unsafeCurrent = pelmora::ReverseDNS::parse(kAgentIdentifier);
  return true;
}();

/// What a client session saw: announcements and the reason it ended with.
struct ClientRecord {
  // The session's handlers write the record while the test's thread polls it, so both sides take
  // this lock.
  std::mutex mutex;
  std::vector<XPCDictionary> messages;
  std::optional<platform::XPCRichError> ended;

  // A step is a dictionary whose first key is the name of its case: a message {"step":
  // {"verifyingArchive": ...}} gives "verifyingArchive". Each recorded message must therefore hold
  // a step dictionary with at least one entry.
  std::vector<std::string> steps() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& message : messages) out.push_back(message.at("step").dictionary()->begin()->first);
    return out;
  }
  std::optional<platform::XPCRichError> end() {
    std::lock_guard lock(mutex);
    return ended;
  }
};

/// A gate an operation waits at until the test opens it.
class Gate {
 public:
  platform::Async<void> wait() {
    // The closure holds its own reference to the state, so the continuation's place stays valid
    // even if this gate object goes away during the wait.
    auto state = state_;
    auto suspend = platform::withCheckedContinuation<void>([state](platform::CheckedContinuation<void> c) {
      std::lock_guard lock(state->mutex);
      // The check and the storing of the continuation happen under the one lock that open() takes
      // too, so an opening cannot slip in between and leave the operation waiting for ever. A gate
      // that is already open lets the caller through at once. There is room for one waiter.
      if (state->open) {
        c.resume();
      } else {
        state->waiting = c;
      }
    });
    co_await suspend;
  }
  // The continuation is taken out under the lock and resumed after it is released, because the
  // resumed code may run right here and reach for the same gate. The swap leaves the place empty,
  // so opening a gate twice resumes its waiter only once.
  void open() {
    std::optional<platform::CheckedContinuation<void>> waiting;
    {
      std::lock_guard lock(state_->mutex);
      state_->open = true;
      waiting.swap(state_->waiting);
    }
    if (waiting) waiting->resume();
  }

 private:
  struct State {
    std::mutex mutex;
    bool open = false;
    std::optional<platform::CheckedContinuation<void>> waiting;
  };
  // Copies of a gate share this state. That is how a test can open a gate that the scripted
  // operation holds as a copy.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

/// An update that announces each segment's steps in turn and waits at the
/// gate after each but the last (a failed step throws instead).
platform::Async<void> scriptedUpdate(std::shared_ptr<Work> work, std::vector<std::vector<UpdateStep>> segments,
                                     std::vector<Gate> gates) {
  // With two segments, the steps of the first are announced, gates[0] is awaited, and the steps of
  // the second follow. There must be at least one gate fewer than segments. The parameters are
  // taken by value because the coroutine outlives the call that starts it.
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) co_await gates[i - 1].wait();
    for (const UpdateStep& step : segments[i]) {
      // The exception leaves the operation before the failed step is announced, so the script ends
      // the way a failing operation does.
      if (auto reason = step.failureReason()) throw std::runtime_error(*reason);
      co_await work->announce(step);
    }
  }
}

platform::Async<void> scriptedRestart(std::shared_ptr<Work> work, Gate gate) {
  co_await work->announce(Updater::RestartStep{Updater::RestartStep::AwaitingRestart{}});
  co_await gate.wait();
  co_await work->announce(Updater::RestartStep{Updater::RestartStep::Succceeded{}});
}

class UpdateAgentTest : public ::testing::Test {
 protected:
  UpdateAgentTest() {
    // The runtime directory is set before any service starts, because the service's socket is
    // looked up under it. The clients live in this same process, so naming it as the main
    // application is what lets them connect.
    environment.set("XDG_RUNTIME_DIR", runtime.path().string());
    platform::installCodeIdentityProvider(provider);
    nameThisProcess(std::string(kMainApplicationIdentifier));
  }
  ~UpdateAgentTest() override {
    // Operations run to their end, and the work lets go of the service, as
    // the process's end would do.
    for (Gate& gate : gates) gate.open();
    if (service) {
      // The state belongs to the service queue, so it is examined and torn down there in one go.
      // Work that has already ended leaves nothing to tear down.
      ServiceActor::shared().queue().sync([&] {
        if (std::holds_alternative<Service::Processing>(service->state())) service->tearDown(0);
      });
    }
    for (auto& session : clients) session.cancel("test over");
    platform::installCodeIdentityProvider(nullptr);
  }

  // Naming the process again changes who it is taken for, so a test can call this before it
  // connects to appear as another application.
  void nameThisProcess(std::string identifier, bool validAtStrict = true) {
    provider->nameProcess(self, {.information = {.identifier = std::move(identifier)},
                                 .validAtStandard = true,
                                 .validAtStrict = validAtStrict});
  }

  /// Starts the service; an update announces `segments`, waiting at
  /// `gates[i]` after segment i.
  void start(std::vector<std::vector<UpdateStep>> segments = {}) {
    ServiceEnvironment env;
    // The operation may still end after the test (the fixture opens its
    // gates when it goes): what it records outlives the fixture.
    env.exitProcess = [exits = exits](int code) {
      // The code is stored before the count goes up, so a test that has seen exited() turn true
      // reads the code that belongs to it.
      exits->last = code;
      exits->count.fetch_add(1);
    };
    // The copied gates share their state with the fixture's, so opening gates[i] in a test
    // releases this operation. The request is dropped: the script alone decides what happens.
    env.operations.update = [segments, gates = gates](std::shared_ptr<Work> work, Updater::Request::Update) {
      return scriptedUpdate(std::move(work), segments, gates);
    };
    // A restart waits at the first gate, the same one an update waits at after its first segment.
    env.operations.restart = [gate = gates[0]](std::shared_ptr<Work> work, Updater::Request::Restart) {
      return scriptedRestart(std::move(work), gate);
    };
    service = Service::start(name, std::move(env));
  }

  /// A client session with its record.
  std::shared_ptr<ClientRecord> connect() {
    auto record = std::make_shared<ClientRecord>();
    // The session is created inactive and activated only when both handlers are in place.
    // Otherwise an early announcement or a prompt refusal could arrive with nobody to record it.
    XPCSession session = XPCSession::forMachService(name, {}, {.inactive = true});
    session.setIncomingMessageHandler([record](const platform::XPCReceivedMessage& message) {
      std::lock_guard lock(record->mutex);
      record->messages.push_back(message.dictionary());
      // The empty result means that no reply is sent to the announcement.
      return std::optional<XPCDictionary>();
    });
    session.setCancellationHandler([record](const platform::XPCRichError& error) {
      std::lock_guard lock(record->mutex);
      record->ended = error;
    });
    session.activate();
    // Sessions are kept in the order of connecting: front() is a test's first client and back()
    // its latest. They are held here until the fixture cancels them.
    clients.push_back(session);
    return record;
  }

  // These paths need not exist, since the scripted operation is never given the request.
  static XPCDictionary updateRequest() {
    return platform::XPCDictionaryEncoder().encode(Updater::Request::Update::make(
        platform::URL::fileURLWithPath("/A.app"), platform::URL::fileURLWithPath("/u.tzst"),
        platform::URL::fileURLWithPath("/A.app"), false, std::nullopt));
  }
  static XPCDictionary restartRequest() {
    return platform::XPCDictionaryEncoder().encode(
        Updater::Request::Restart::make(platform::URL::fileURLWithPath("/A.app"), std::nullopt));
  }

  /// The work's kind, read on the service queue.
  Work::Kind kind() {
    return ServiceActor::shared().queue().sync([this] {
      const auto& state = service->state();
      // Without work in progress the kind is Unspecified, so reached() is simply false before a
      // request and after a teardown.
      if (auto* processing = std::get_if<Service::Processing>(&state)) return processing->work->kind();
      return Work::Kind(Work::Unspecified{});
    });
  }
  // Only the current step counts, not those passed on the way. A test can therefore wait reliably
  // just for a step at which the script stops, such as the last one before a closed gate. Work
  // that is not an update never matches.
  bool reached(std::string_view step) {
    auto current = kind();
    auto* update = std::get_if<UpdateStep>(&current);
    if (!update) return false;
    return std::visit([&](const auto& c) { return std::remove_cvref_t<decltype(c)>::caseName == step; },
                      update->value);
  }
  bool exited() const { return exits->count.load() > 0; }
  // The whole log captured since the fixture began is searched, so a line from earlier in the same
  // test also matches.
  bool sawLog(const std::string& text) const {
    for (const auto& line : log.texts())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  // This is false while the session is still open, which lets a test poll it until the reason
  // arrives.
  static bool endedWith(ClientRecord& record, const std::string& reason) {
    auto end = record.end();
    return end && end->detail().find(reason) != std::string::npos;
  }

  // Members are destroyed in reverse order, so the sessions and the service go before the log, the
  // environment and the folder declared above them.
  platform::testing::TemporaryDirectory runtime;
  platform::testing::ScopedEnvironment environment;
  pelmora::testing::LogCapture log{kAgentIdentifier};
  std::shared_ptr<platform::NamedCodeIdentityProvider> provider =
      std::make_shared<platform::NamedCodeIdentityProvider>();
  platform::ProcessIdentity self = platform::identifyProcess(::getpid(), ::getuid(), ::getgid());
  std::string name = "test.updater";  // each test has its own socket folder
  // Three gates are enough for an update of up to four segments.
  std::vector<Gate> gates = {Gate(), Gate(), Gate()};
  struct Exits {
    std::atomic<int> count{0};
    // The starting value of -1 cannot be mistaken for an exit with code 0.
    std::atomic<int> last{-1};
  };
  std::shared_ptr<Exits> exits = std::make_shared<Exits>();
  std::shared_ptr<Service> service;
  std::vector<XPCSession> clients;
};

TEST_F(UpdateAgentTest, AnUpdateIsAnnouncedStepByStepAndEndsTheProcessWithItsSessionCancelled) {
  const std::vector<UpdateStep> steps = {UpdateStep{UpdateStep::VerifyingArchive{}},
                                         UpdateStep{UpdateStep::MountingDiskImage{}}};
  start({steps, {UpdateStep{UpdateStep::FinishedSuccessfully{}}}});
  auto client = connect();
  clients.back().send(updateRequest());
  // The script has announced both steps of its first segment and stops at the gate, so this state
  // lasts until the gate is opened.
  ASSERT_TRUE(eventually([&] { return reached("mountingDiskImage"); }));
  gates[0].open();
  ASSERT_TRUE(eventually([&] { return exited(); }));
  EXPECT_EQ(exits->last.load(), 0);
  ASSERT_TRUE(eventually([&] { return endedWith(*client, "Successful update"); }));
  // kickstart is stored, never announced.
  EXPECT_EQ(client->steps(), (std::vector<std::string>{"verifyingArchive", "mountingDiskImage", "finishedSuccessfully"}));
  EXPECT_TRUE(sawLog("Client sent a session request"));
}

TEST_F(UpdateAgentTest, OtherClientsAreRefusedByTheStepTheWorkHasReached) {
  // The gate after the first segment is not opened in this test, so the update stays at
  // verifyingArchive for as long as the other clients try.
  start({{UpdateStep{UpdateStep::VerifyingArchive{}}}, {UpdateStep{UpdateStep::RestartingApplication{}}}});
  auto first = connect();
  // The first session must have been accepted before the next one connects, or the two could
  // change roles.
  ASSERT_TRUE(eventually([&] { return sawLog("Client sent a session request"); }));
  auto early = connect();  // the first has not sent its request yet
  ASSERT_TRUE(eventually([&] { return endedWith(*early, "Another client is currently connected"); }));

  clients.front().send(updateRequest());
  ASSERT_TRUE(eventually([&] { return reached("verifyingArchive"); }));
  auto during = connect();
  ASSERT_TRUE(eventually([&] { return endedWith(*during, "Another client is currently updating the application"); }));
  EXPECT_TRUE(sawLog("Client is requesting a new update process but an update is already in progress"));

  // The first client quits in the middle: the update is aborted.
  clients.front().cancel("quit");
  // A client lost at verifyingArchive ends the work and the process, although the script itself is
  // still waiting at its gate.
  ASSERT_TRUE(eventually([&] { return exited(); }));
  EXPECT_TRUE(sawLog("Update was aborted"));
  EXPECT_EQ(first->steps(), (std::vector<std::string>{"verifyingArchive"}));
}

TEST_F(UpdateAgentTest, TheRelaunchedApplicationAttachesAtRestartAndHearsTheRest) {
  start({{UpdateStep{UpdateStep::ShuttingDownApp{}}},
         {UpdateStep{UpdateStep::ReplacingApplicationBundle{}}, UpdateStep{UpdateStep::RestartingApplication{}}},
         {UpdateStep{UpdateStep::FinishedSuccessfully{}}}});
  auto first = connect();
  clients.front().send(updateRequest());
  // The wait is on the client's own record, not on the work's state, so the announcement has
  // surely been delivered before the session is cancelled.
  ASSERT_TRUE(eventually([&] { return first->steps().size() == 1; }));
  // The application quits while it is shut down: the update goes on, its
  // steps stored without a client.
  clients.front().cancel("quitting");
  ASSERT_TRUE(eventually([&] { return sawLog("XPCSession removed in the Server, but update continues"); }));
  // Both steps of the second segment pass with no client connected, and the work comes to rest at
  // restartingApplication.
  gates[0].open();
  ASSERT_TRUE(eventually([&] { return reached("restartingApplication"); }));
  EXPECT_FALSE(exited());

  auto relaunched = connect();
  ASSERT_TRUE(eventually([&] { return sawLog("Client is requesting the update connection after restarting"); }));
  gates[1].open();
  ASSERT_TRUE(eventually([&] { return exited(); }));
  ASSERT_TRUE(eventually([&] { return endedWith(*relaunched, "Successful update"); }));
  // The new session hears only what is announced after it attached. The steps stored while nobody
  // was connected are not repeated to it.
  EXPECT_EQ(relaunched->steps(), (std::vector<std::string>{"finishedSuccessfully"}));
  EXPECT_EQ(first->steps(), (std::vector<std::string>{"shuttingDownApp"}));
}

TEST_F(UpdateAgentTest, MessagesOtherThanOneRequestEndTheWork) {
  struct Case {
    std::vector<XPCDictionary> messages;
    bool expectsReply;
    const char* reason;
  };
  // The cases are a first message that is no known request, a valid request sent in the form that
  // awaits a reply, and a second message after a valid restart request.
  const Case cases[] = {
      {{XPCDictionary{{"id", "ConfigureSentry"}}}, false, "Unrecognized message received"},
      {{updateRequest()}, true, "During bootstrapping messages aren't handled synchronously"},
      {{restartRequest(), XPCDictionary{{"id", "Other"}}}, false, "Unexpected message received during restart"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // A fresh counter is needed because exited() is true after any exit, so the previous case's
    // would satisfy the wait below. start() hands the service whichever counter is current.
    exits = std::make_shared<Exits>();
    // The name grows with each case, from test.updaterx to test.updaterxxx, so a new service does
    // not meet the socket of the one before.
    name += "x";
    start();
    auto client = connect();
    for (const auto& message : c.messages) {
      if (c.expectsReply) {
        clients.back().send(message, [](platform::XPCReplyResult) {});
      } else {
        clients.back().send(message);
      }
    }
    ASSERT_TRUE(eventually([&] { return endedWith(*client, c.reason); }));
    ASSERT_TRUE(eventually([&] { return exited(); }));
    // The gate is opened before it is replaced, so that a waiting restart can end. Once the vector
    // holds new gates, the fixture's destructor could no longer reach the old one.
    gates[0].open();
    gates = {Gate(), Gate(), Gate()};
    service.reset();
  }
}

TEST_F(UpdateAgentTest, ARestartCannotBeJoinedAndGoesOnWithoutItsClient) {
  start();
  auto first = connect();
  clients.front().send(restartRequest());
  // The script now waits at its gate, so the restart is still running when the second client tries
  // to join.
  ASSERT_TRUE(eventually([&] { return first->steps().size() == 1; }));  // awaitingRestart
  auto relaunched = connect();
  ASSERT_TRUE(eventually([&] { return endedWith(*relaunched, "Another client is currently restarting the application"); }));
  clients.front().cancel("quitting");
  ASSERT_TRUE(eventually([&] { return sawLog("XPCSession removed in the server, but restart continues"); }));
  // The client is gone and the gate still closed, so an exit here would mean that losing the
  // client had ended the restart.
  EXPECT_FALSE(exited());
  gates[0].open();
  ASSERT_TRUE(eventually([&] { return exited(); }));
}

TEST_F(UpdateAgentTest, OnlyTheTrustedMainApplicationMayConnect) {
  nameThisProcess("app.example.other");
  start();
  auto client = connect();
  ASSERT_TRUE(eventually([&] { return client->end().has_value(); }));
  EXPECT_EQ(client->end()->kind(), platform::XPCRichError::Kind::codeSigningRequirementFailed);
  EXPECT_TRUE(sawLog("Refused a session request from process " + std::to_string(::getpid())));
  // A refused peer leaves no trace in the service: it stays idle, starts no work and does not end
  // the process.
  EXPECT_TRUE(std::holds_alternative<Service::Idle>(ServiceActor::shared().queue().sync([&] { return service->state(); })));
  EXPECT_FALSE(exited());

  struct Case {
    std::optional<std::string> identifier;
    bool validAtStrict;
    bool otherUser;
    bool noStartTime;
    bool refused;
  };
  // Each refused case differs from the accepted first one in a single point: strict validity, one
  // extra letter in the identifier, no identifier, another user or no start time. The extra letter
  // shows that the whole identifier is compared and not just its beginning.
  const Case cases[] = {
      {"app.tovel.macos.main", true, false, false, false}, {"app.tovel.macos.main", false, false, false, true},
      {"app.tovel.macos.mainx", true, false, false, true}, {std::nullopt, true, false, false, true},
      {"app.tovel.macos.main", true, true, false, true},   {"app.tovel.macos.main", true, false, true, true},
  };
  for (const Case& c : cases) {
    provider->nameProcess(self, {.information = {.identifier = c.identifier}, .validAtStrict = c.validAtStrict});
    // The changes are made to a copy, so the fixture's own identity stays right for the cases that
    // follow.
    platform::ProcessIdentity peer = self;
    if (c.otherUser) peer.uid += 1;
    if (c.noStartTime) peer.startTime.reset();
    EXPECT_EQ(mainApplicationPeerRefusal(peer).has_value(), c.refused) << c.identifier.value_or("none");
  }
}

// The three ways round a peer check read once at connect time, each against
// a fresh agent: the forged Update request ends the session unanswered and
// no update starts.
TEST_F(UpdateAgentTest, AnUpdateRequestNotWrittenByTheNamedPeerAfterItWasNamedStartsNothing) {
  namespace raw = platform::testing;
  // The request is encoded once as a raw frame, because these forms write to the socket themselves
  // instead of going through a client session.
  const std::vector<std::uint8_t> request =
      platform::xpc::encodeFrame({platform::xpc::FrameKind::message, 0, 1, 0, updateRequest()});
  struct Form {
    const char* name;
    std::function<int(const std::filesystem::path&)> attack;
  };
  const std::vector<Form> forms = {
      // Connect, write, then execute the main application before the agent
      // names the peer.
      {"connect, write, then exec",
       [&](const std::filesystem::path& path) {
         const int fd = raw::connectedSocket(path);
         EXPECT_TRUE(raw::sendAll(fd, raw::preambleAnd(request)));
         return fd;
       }},
      // The main application's process holds the session; a child sends.
      {"pass the socket to a child",
       [&](const std::filesystem::path& path) {
         // This process connects and opens the session, so it is the peer the agent names. The
         // forked child then writes the request to the same socket, which makes the writer another
         // process than the peer.
         const int fd = raw::connectedSocket(path);
         raw::openRawSession(fd);
         EXPECT_TRUE(raw::inForkedChild([&] { return raw::sendAll(fd, request); }));
         return fd;
       }},
      // The connector ends before the agent names it; the main application,
      // which kept the socket, sends.
      {"the connector gone before accept",
       [&](const std::filesystem::path& path) {
         // The socket is created here and connected by a child that has already ended, so this
         // process still holds a connection whose connector is gone.
         const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         raw::connectFromEndedChild(fd, path);
         raw::sendAll(fd, raw::preambleAnd(request));
         return fd;
       }},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    // The form's position in the vector gives each agent a name of its own, from test.updater.0 to
    // test.updater.2.
    name = std::string("test.updater.") + std::to_string(&form - forms.data());
    // An accepted request would bring the work to verifyingArchive, and that is what the check
    // after the answer looks for.
    start({{UpdateStep{UpdateStep::VerifyingArchive{}}}});
    const int fd = form.attack(platform::xpc::machServiceSocket(name));
    const std::optional<platform::xpc::Frame> answer = raw::frameBesidesTheChallenge(fd);
    // The answer is dereferenced only when the expectation fails, which is exactly when there is
    // one.
    EXPECT_FALSE(answer) << "answered with a frame of kind " << static_cast<int>(answer->kind);
    ::close(fd);
    EXPECT_FALSE(reached("verifyingArchive"));
    // Each pass replaces the fixture's service, and the destructor tears down only the last, so
    // work still in progress is ended here.
    ServiceActor::shared().queue().sync([&] {
      if (std::holds_alternative<Service::Processing>(service->state())) service->tearDown(0);
    });
  }
}

TEST(UpdateAgentIdleLimit, NobodyWithinNinetySecondsEndsTheProcess) {
  platform::testing::TemporaryDirectory runtime;
  platform::testing::ScopedEnvironment environment;
  environment.set("XDG_RUNTIME_DIR", runtime.path().string());
  pelmora::testing::LogCapture log{kAgentIdentifier};
  platform::ManualClock clock;
  std::atomic<int> exits{0};
  ServiceEnvironment env;
  // A clean exit adds 1 and any other adds 100, so a total of exactly 1 proves one exit with code
  // 0. Two clean exits would give 2.
  env.exitProcess = [&](int code) { exits += code == 0 ? 1 : 100; };
  auto service = Service::start("test.updater.idle", std::move(env));
  // The service must already be sleeping on the manual clock. If time were advanced earlier, the
  // limit would be counted from the later moment and the sums below would not hold.
  ASSERT_TRUE(eventually([&] { return clock.pendingSleeperCount() == 1; }));
  clock.advance(std::chrono::seconds(89));
  // The empty block returns once the work queued before it has run, so an exit brought about too
  // early by the advance would show in the next check.
  ServiceActor::shared().queue().sync([] {});
  EXPECT_EQ(exits.load(), 0);
  // The clock now stands at 89 + 3 = 92 seconds, past the limit of 90.
  clock.advance(std::chrono::seconds(3));
  ASSERT_TRUE(eventually([&] { return exits.load() > 0; }));
  EXPECT_EQ(exits.load(), 1);
  EXPECT_EQ(log.count(platform::OSLogType::info, "LaunchAgent timed out"), 1u);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::updater

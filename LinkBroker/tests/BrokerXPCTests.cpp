// The broker served over XPC in this process: the protocol's calls on real
// sessions, the caller named by the session's peer record through an
// installed code identity, bad calls answered without harm, and the clean-up
// when a session ends.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "BrokerTesting.hpp"
#include "LinkBroker/BrokerListener.hpp"
#include "LinkBroker/LinkBrokerProtocol.hpp"
#include "Platform/Security/CodeIdentity.hpp"
#include "Platform/Xpc/XPCCoding.hpp"
#include "Platform/Xpc/XPCServiceDirectory.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/Polling.hpp"
#include "TovelTesting/RawXPCPeer.hpp"

namespace tovel::linkbroker {
namespace TOVEL_UNITY_ID {

using platform::XPCObject;
using platform::XPCRemoteReply;

// Serves the broker from this process and talks to it over real XPC sessions, checking the
// replies, the service's counts and the log lines. The fixture prepares a runtime directory and a
// code identity before it starts the listener; a test then connects, calls, and looks at what the
// service kept. Sessions opened here share one process, so renaming that process changes the
// caller for sessions already open as well. Payloads travel as JSON bytes inside XPC data, which
// the two free helpers wrap and unwrap. The end of a session reaches the broker asynchronously, so
// the tests poll for the clean-up.
XPCObject jsonData(std::string_view text) { return XPCObject(platform::XPCData(text.begin(), text.end())); }

// An object of another kind gives a visible marker, so a failed comparison shows it and a JSON
// parse of it fails instead of reading nothing.
std::string dataText(const XPCObject& object) {
  const platform::XPCData* data = object.data();
  return data ? std::string(data->begin(), data->end()) : std::string("<not data>");
}

class BrokerXPCTest : public ::testing::Test {
 protected:
  // The directory and the name are in place before the listener starts, so no session can be
  // served while this process is still unnamed.
  BrokerXPCTest() {
    environment.set("XDG_RUNTIME_DIR", runtime.path().string());
    platform::installCodeIdentityProvider(provider);
    named(kControllerBundleIdentifier);
    listener.emplace(service);
  }
  // The listener is cancelled while the provider is still installed. The provider is process-wide,
  // so leaving it in place would carry this test's names into later tests.
  ~BrokerXPCTest() override {
    listener->cancel();
    platform::installCodeIdentityProvider(nullptr);
  }

  /// Names this process (every session's peer here) as `identifier`.
  void named(std::string_view identifier) {
    // The two absent values leave the peer without a team, and the two flags make it pass both
    // standard and strict validation. Naming the same record again replaces the earlier name.
    provider->nameProcess(platform::identifyProcess(::getpid(), ::getuid(), ::getgid()),
                          {{std::string(identifier), std::nullopt, std::nullopt}, true, true});
  }

  // Each call opens a connection of its own, which lets one process play both the controller and
  // the app.
  platform::XPCSession connect() { return platform::XPCSession::forMachService(std::string(kServiceName)); }

  // A transport failure fails the test and yields an empty reply, so the caller can carry on. A
  // refusal by the broker is no failure here: it comes back in the reply's `error` for the test to
  // compare.
  static XPCRemoteReply call(const platform::XPCSession& session, std::string_view method, platform::XPCArray arguments) {
    auto outcome = platform::callRemoteSync(session, {std::string(method), std::move(arguments)});
    if (auto* error = std::get_if<platform::XPCRichError>(&outcome)) {
      ADD_FAILURE() << "the call failed: " << error->detail();
      return {};
    }
    return std::get<XPCRemoteReply>(std::move(outcome));
  }

  // Matches a whole line, not a part of one. The local copy gives both iterators the same vector
  // even if the broker is logging meanwhile.
  bool logged(const std::string& line) const {
    const auto lines = log.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // Members are destroyed in reverse order, so the listener and the service go first and this
  // directory goes last.
  platform::testing::TemporaryDirectory runtime;
  platform::testing::ScopedEnvironment environment;
  std::shared_ptr<platform::NamedCodeIdentityProvider> provider =
      std::make_shared<platform::NamedCodeIdentityProvider>();
  // Declared before the service, whose initializer takes two sinks from it, and therefore
  // destroyed after it.
  brokertesting::RecordingBrokerLog log;
  // With the "Production" flavor the validity flags given in `named` count; "Development" would
  // read the signature without validating it.
  std::shared_ptr<BrokerService> service = std::make_shared<BrokerService>(
      std::make_shared<CodeIdentityPeerReader>(log.sink(), "Production"), BrokerServiceOptions{.log = log.sink()});
  // Optional because a plain member would be constructed before the constructor's body has set the
  // environment and the identity.
  std::optional<BrokerListener> listener;
};

// Follows the order the protocol needs: the controller registers, obtains a token, the app
// registers with that token, and each side then resolves the other. The sessions end one at a time
// so that each clean-up is seen on its own.
TEST_F(BrokerXPCTest, AControllerAndAnAppFindEachOtherAndAreForgottenWhenTheirSessionsEnd) {
  // The listeners only supply endpoints to hand over. No session to them is opened here, so there
  // is nothing to accept.
  auto refuseAll = [](platform::XPCListener::IncomingSessionRequest& request) { request.reject("not here"); };
  platform::XPCListener controllerListener = platform::XPCListener::anonymous(refuseAll);
  platform::XPCListener appListener = platform::XPCListener::anonymous(refuseAll);
  platform::XPCSession controller = connect();
  platform::XPCSession app = connect();

  const XPCRemoteReply registered = call(controller, kRegisterControllerMethod, {controllerListener.endpoint()});
  EXPECT_EQ(registered.value, XPCObject(true));
  EXPECT_FALSE(registered.error);

  const XPCRemoteReply bootstrap = call(controller, kCreateBootstrapMethod, {jsonData(R"({"appId":"hello"})")});
  // An assertion, because the value is dereferenced on the next line.
  ASSERT_TRUE(bootstrap.value) << bootstrap.error.value_or("");
  const boost::json::object reply = boost::json::parse(dataText(*bootstrap.value)).as_object();
  const std::string token(reply.at("sessionToken").as_string());

  const std::string metadata =
      R"({"sessionToken":")" + token + R"(","appId":"hello","bundleIdentifier":"app.tovel.macos.main"})";
  // The arguments must come as data, then endpoint. On success the broker answers with the same
  // token it was given.
  const XPCRemoteReply session = call(app, kRegisterSessionMethod, {jsonData(metadata), appListener.endpoint()});
  EXPECT_EQ(session.value, XPCObject(token)) << session.error.value_or("");

  const std::string byToken = R"({"sessionToken":")" + token + R"("})";
  // One token leads to two endpoints: the controller's connection gets the app's, and the app's
  // connection gets the controller's.
  EXPECT_EQ(call(controller, kResolveSessionMethod, {jsonData(byToken)}).value, XPCObject(appListener.endpoint()));
  EXPECT_EQ(call(app, kResolveControllerMethod, {jsonData(byToken)}).value, XPCObject(controllerListener.endpoint()));
  // Both connections carry the same process and name at this point, so the refusal depends on
  // which connection asks, not on the identity.
  const XPCRemoteReply foreign = call(controller, kResolveControllerMethod, {jsonData(byToken)});
  EXPECT_FALSE(foreign.value);
  EXPECT_EQ(foreign.error, "Cross-app controller resolve rejected an untrusted target connection");

  // An app that claims another identity than its own is refused.
  named("com.example.hello");
  // The app's session was opened under the old name, yet the refusal quotes the new one: the
  // identity is read again for this call.
  const XPCRemoteReply claimed =
      call(app, kRegisterSelfSessionMethod, {jsonData(R"({"bundleIdentifier":"app.tovel.macos.main"})"), appListener.endpoint()});
  EXPECT_EQ(claimed.error,
            "Cross-app self session registrant com.example.hello does not match claimed bundle identifier "
            "app.tovel.macos.main");

  app.cancel("Done");
  // `cancel` may return before the broker has noticed the end, so the count and the log line are
  // each polled for.
  EXPECT_TRUE(platform::testing::eventually([&] { return service->counts().sessions == 0; }));
  EXPECT_TRUE(platform::testing::eventually(
      [&] { return logged("[LinkBroker] Removed disconnected session " + tokenDigest(token)); }));
  controller.cancel("Done");
  EXPECT_TRUE(platform::testing::eventually([&] { return !service->counts().controller; }));
  EXPECT_TRUE(platform::testing::eventually(
      [&] { return logged("[LinkBroker] Removed disconnected controller endpoint"); }));
}

// All calls share one session. If a bad call closed it, the next one would fail inside `call`, and
// the registration at the end could not succeed.
TEST_F(BrokerXPCTest, BadCallsGetClearRepliesAndTheConnectionStays) {
  platform::XPCSession session = connect();
  // The accepted form is "anonymous." and 32 lowercase hexadecimal digits; a case below differs by
  // its capitals and is refused. No listener has to exist behind it for a registration to succeed.
  const auto endpoint = platform::XPCEndpoint{"anonymous.0123456789abcdef0123456789abcdef"};
  struct Case {
    std::string method;
    platform::XPCArray arguments;
    // Methods that answer with a boolean report a refusal as false plus the error; the others
    // leave the value absent.
    std::optional<XPCObject> value;
    std::string error;
  };
  // Covers an unknown method, wrong counts, types and order, valid JSON that is no object, and
  // endpoints of the wrong form. The last payload is 15u << 20, or 15,728,640 bytes: small enough
  // to be sent, so it is the broker that must refuse it as malformed.
  const std::vector<Case> cases = {
      {"frobnicate:withReply:", {}, std::nullopt, "Link broker has no method frobnicate:withReply:"},
      {std::string(kCreateBootstrapMethod), {XPCObject("{}")}, std::nullopt,
       "Link broker method createBootstrap:withReply: expects (data)"},
      {std::string(kCreateBootstrapMethod), {}, std::nullopt, "Link broker method createBootstrap:withReply: expects (data)"},
      {std::string(kRegisterControllerMethod), {jsonData("{}")}, XPCObject(false),
       "Link broker method registerController:withReply: expects (endpoint)"},
      {std::string(kRegisterSessionMethod), {endpoint, jsonData("{}")}, std::nullopt,
       "Link broker method registerSession:endpoint:withReply: expects (data, endpoint)"},
      {std::string(kRegisterSelfSessionMethod), {jsonData("{}")}, std::nullopt,
       "Link broker method registerSelfSession:endpoint:withReply: expects (data, endpoint)"},
      {std::string(kUnregisterSessionMethod), {XPCObject(true)}, XPCObject(false),
       "Link broker method unregisterSession:withReply: expects (data)"},
      {std::string(kResolveSessionMethod), {jsonData("{}"), jsonData("{}")}, std::nullopt,
       "Link broker method resolveSession:withReply: expects (data)"},
      {std::string(kResolveControllerMethod), {jsonData("[1]")}, std::nullopt, "Cross-app payload was not a JSON object"},
      // A registrant's endpoint must be an anonymous listener's, never a
      // service's name.
      {std::string(kRegisterControllerMethod), {platform::XPCEndpoint{"app.tovel.updater"}}, XPCObject(false),
       "Link broker method registerController:withReply: expects an anonymous listener's endpoint"},
      {std::string(kRegisterSelfSessionMethod),
       {jsonData(R"({"bundleIdentifier":"app.tovel.macos.main"})"), platform::XPCEndpoint{"anonymous.0123456789ABCDEF0123456789abcdef"}},
       std::nullopt, "Link broker method registerSelfSession:endpoint:withReply: expects an anonymous listener's endpoint"},
      {std::string(kUnregisterSessionMethod), {jsonData(std::string(15u << 20, '{'))}, XPCObject(false),
       "The data couldn\u2019t be read because it isn\u2019t in the correct format."},
  };
  for (const Case& c : cases) {
    // The assertions are shared by all cases, so the trace tells which method failed.
    SCOPED_TRACE(c.method);
    const XPCRemoteReply reply = call(session, c.method, c.arguments);
    EXPECT_EQ(reply.value, c.value);
    EXPECT_EQ(reply.error, c.error);
  }

  // A message that is no call, and one that expects no reply.
  EXPECT_EQ(platform::decodeRemoteReply(session.sendSync({{"id", "Ping"}})).error, "Link broker expects a method call");
  // No answer comes back to compare; the later call on this session shows that the connection
  // survived.
  session.send(platform::encodeRemoteCall({std::string(kUnregisterSessionMethod), {jsonData("{}")}}));
  // Too large to send, or an endpoint that names no listener: refused before they leave.
  EXPECT_THROW(platform::callRemoteSync(session, {std::string(kUnregisterSessionMethod), {jsonData(std::string(16u << 20, ' '))}}),
               platform::xpc::FrameError);
  // The error is thrown in the caller rather than returned as an outcome, so these two use
  // `callRemoteSync` directly.
  EXPECT_THROW(platform::callRemoteSync(session, {std::string(kRegisterControllerMethod), {platform::XPCEndpoint{"../x"}}}),
               platform::xpc::FrameError);

  const XPCRemoteReply self = call(session, kRegisterSelfSessionMethod,
                                   {jsonData(R"({"bundleIdentifier":"app.tovel.macos.main"})"), endpoint});
  EXPECT_TRUE(self.value && self.value->string()) << self.error.value_or("");
  // Exactly one session: none of the refused registrations above left an entry behind.
  EXPECT_EQ(service->counts().sessions, 1u);
}

// The three ways round a peer check read once at connect time: the session
// ends before the call is answered, and no bootstrap is made for it.
TEST_F(BrokerXPCTest, ACallNotWrittenByTheNamedPeerAfterItWasNamedIsNeverAnswered) {
  // The forms write to the service's socket themselves, since `XPCSession` gives no control over
  // which process connects and which one writes.
  const std::filesystem::path path = platform::xpc::machServiceSocket(std::string(kServiceName));
  // A well-formed request, shared by all forms. The same call succeeds at the end of the test, so
  // silence here comes from who wrote it and when, not from its content.
  const std::vector<std::uint8_t> callFrame = platform::xpc::encodeFrame(
      {platform::xpc::FrameKind::message, platform::xpc::kFlagExpectsReply, 1, 0,
       platform::encodeRemoteCall({std::string(kCreateBootstrapMethod), {jsonData(R"({"appId":"hello"})")}})});
  namespace raw = platform::testing;
  struct Form {
    const char* name;
    // Returns an open descriptor, which the loop below owns and closes.
    std::function<int()> attack;
  };
  const std::vector<Form> forms = {
      // Connect, write, then execute the controller before the broker names
      // the peer.
      {"connect, write, then exec",
       [&] {
         const int fd = raw::connectedSocket(path);
         // The preamble and the call go out together, before anything from the broker has been
         // read.
         EXPECT_TRUE(raw::sendAll(fd, raw::preambleAnd(callFrame)));
         return fd;
       }},
      // The controller's process holds the session; a child of it calls.
      {"pass the socket to a child",
       [&] {
         const int fd = raw::connectedSocket(path);
         raw::openRawSession(fd);
         // The child inherits the descriptor, so the connection is the same but the writing
         // process is another.
         EXPECT_TRUE(raw::inForkedChild([&] { return raw::sendAll(fd, callFrame); }));
         return fd;
       }},
      // The connector ends before the broker names it; the controller, which
      // kept the socket, calls.
      {"the connector gone before accept",
       [&] {
         // The socket is made here and connected in the child, so it stays open in this process
         // after the child has ended.
         const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         raw::connectFromEndedChild(fd, path);
         raw::sendAll(fd, raw::preambleAnd(callFrame));
         return fd;
       }},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    const int fd = form.attack();
    const std::optional<platform::xpc::Frame> answer = raw::frameBesidesTheChallenge(fd);
    // The message is evaluated only when the check fails, so an absent answer is never
    // dereferenced.
    EXPECT_FALSE(answer) << "answered with a frame of kind " << static_cast<int>(answer->kind);
    ::close(fd);
  }
  // The named controller's own session is answered.
  const XPCRemoteReply bootstrap = call(connect(), kCreateBootstrapMethod, {jsonData(R"({"appId":"hello"})")});
  EXPECT_TRUE(bootstrap.value) << bootstrap.error.value_or("");
  const auto lines = log.lines();
  // Silence alone would not show that nothing was made. One line, from the call just above, shows
  // that the three forms created no bootstrap.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.starts_with("[LinkBroker] Created bootstrap"); }),
            1);
}

// Run by the test below in a process of its own: registers a session, then
// ends without closing its connection.
TEST(BrokerInterruptedPeer, RegistersThenEndsWithoutClosing) {
  // In an ordinary run the variable is unset and the test skips; only the spawning test sets it.
  if (!std::getenv("LINK_BROKER_TEST_PEER")) GTEST_SKIP() << "run by AnInterruptedConnectionLosesItsSessions";
  // The runtime directory is inherited through the environment, so this reaches the parent's
  // broker.
  auto session = platform::XPCSession::forMachService(std::string(kServiceName));
  const std::string request = R"({"bundleIdentifier":"com.example.peer"})";
  auto outcome = platform::callRemoteSync(
      session, {std::string(kRegisterSelfSessionMethod),
                {jsonData(request), platform::XPCEndpoint{"anonymous.11111111111111111111111111111111"}}});
  const auto* reply = std::get_if<XPCRemoteReply>(&outcome);
  // A failed assertion returns from the test and the process ends nonzero. Success reaches
  // `_exit(0)`, which runs no destructors, so the kernel closes the socket instead of the session
  // being cancelled.
  ASSERT_TRUE(reply && reply->value && reply->value->string());
  ::_exit(0);
}

TEST_F(BrokerXPCTest, AnInterruptedConnectionLosesItsSessions) {
  // Set before the spawn, because `environ` is handed to the child as it stands then.
  environment.set("LINK_BROKER_TEST_PEER", "1");
  std::string program = "/proc/self/exe";
  std::string filter = "--gtest_filter=BrokerInterruptedPeer.RegistersThenEndsWithoutClosing";
  // Runs this same test program with one test selected. The pointers refer to the two strings' own
  // buffers, which must live until the spawn returns.
  char* arguments[] = {program.data(), filter.data(), nullptr};
  pid_t peer = 0;
  ASSERT_EQ(::posix_spawn(&peer, program.c_str(), nullptr, nullptr, arguments, environ), 0);
  // The record is built from the child's process number, so it cannot be prepared before the
  // spawn.
  provider->nameProcess(platform::identifyProcess(peer, ::getuid(), ::getgid()),
                        {{"com.example.peer", std::nullopt, std::nullopt}, true, true});
  int status = 0;
  ASSERT_EQ(::waitpid(peer, &status, 0), peer);
  // Exit status zero means the peer received a token, so a session did exist before the clean-up
  // is checked.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(logged("[LinkBroker] Registered self session for com.example.peer"));
  EXPECT_TRUE(platform::testing::eventually([&] { return service->counts().sessions == 0; }));
  EXPECT_TRUE(platform::testing::eventually([&] {
    const auto lines = log.lines();
    // Only the beginning is compared: the token stayed in the peer, so its digest cannot be worked
    // out here.
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("[LinkBroker] Removed disconnected session ");
    });
  }));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::linkbroker

#pragma once
// A fake of the app's helper services for the tests of their clients.
//
// The fake is this test program started as the app's bundled XPC services
// "<identity>.accessibility" and "<identity>.pasteboard": while a
// `FakeHelperService` lives, the process has an identity of its own, a
// private $XDG_RUNTIME_DIR, and a private XPCServices folder whose two
// service executables are links to this program, so a client's session starts
// it on demand as the stand-in starts any bundled service. The fake plays a
// script the test writes and records what it receives:
//
//   pelmora::helpertesting::FakeHelperService fake;
//   fake.on(Helper::accessibility, "AppMenuBar").once().exit();        // dies mid-request
//   fake.on(Helper::accessibility, "AppMenuBar").reply({{"menuBar", ...}});
//   fake.on(Helper::pasteboard, "StartObserving").send({event1, event2}).ignore();
//   fake.onSessionRequest(Helper::accessibility).once().refuse("Busy");
//   ... the client under test talks to the services ...
//   EXPECT_EQ(fake.ids(Helper::accessibility), (std::vector<std::string>{"WarmUp", "AppMenuBar", ...}));
//
// Rules are tried in the order they were added; the first whose service and
// id match and that has uses left takes the message (a message no rule
// takes is ignored: one that expects a reply is let go unanswered). Uses are
// counted across the service processes of the test, so a rule used once
// before a service died is not used again by the service started next.
// Rules may be added at any time; the services read them for each message.
//
// Each message a service receives is recorded with its session's number
// (counted from 1 across both services and every process of the test), as
// are the sessions' starts and ends and each service process's start. The
// fake knows nothing of the messages' records: it matches the "id" text and
// answers with the dictionaries it is given.
//
// When the object goes, the service processes it started are killed and the
// identity, environment and services folder are put back. One at a time.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "Platform/Xpc/XPCObject.hpp"

namespace pelmora::helpertesting {

enum class Helper { accessibility, pasteboard };

/// The component a helper's service name ends with.
std::string_view component(Helper helper);

/// What the fake does with what a rule takes.
struct FakeAction {
  enum class Kind {
    ignore,   // nothing: a message that expects a reply is let go unanswered
    reply,    // answers with `dictionary`
    exit,     // the service process ends at once (in the middle of a request)
    cancel,   // cancels the message's session with the reason `text`
    hold,     // keeps the message unanswered until a release of the tag `text`
    release,  // answers every message held under the tag `text` with `dictionary`
    refuse,   // refuses a session request with the reason `text`
  };
  Kind kind = Kind::ignore;
  platform::XPCDictionary dictionary;
  std::string text;
};

/// One rule of the script.
struct FakeRule {
  /// A helper's component, or empty for both.
  std::string service;
  /// The "id" of the messages it takes; empty for any message;
  /// `sessionRequestID` for the requests to open a session.
  std::string id;
  /// How many it takes; 0 for all.
  int times = 0;
  /// Sent one way on the message's session before the action.
  std::vector<platform::XPCDictionary> events;
  FakeAction action;
};

/// The id under which rules take session requests.
inline constexpr std::string_view sessionRequestID = "(session request)";

/// What the fake recorded.
struct FakeRecord {
  enum class Kind {
    started,  // a service process started
    session,  // a session was requested (`detail`: the refusal's reason, if refused)
    message,  // a message arrived
    ended,    // a session ended (`detail`: its error's text)
  };
  Kind kind = Kind::message;
  /// The helper's component.
  std::string service;
  pid_t pid = 0;
  /// The session's number (0 for `started`).
  int session = 0;
  platform::XPCDictionary message;
  bool expectsReply = false;
  std::string detail;

  /// The message's "id", or empty.
  std::string id() const;
};

class FakeHelperService;

/// Builds one rule; an action ends it and adds it to the script.
class FakeRuleBuilder {
 public:
  FakeRuleBuilder(FakeHelperService& fake, FakeRule rule) : fake_(fake), rule_(std::move(rule)) {}
  ~FakeRuleBuilder();
  FakeRuleBuilder(const FakeRuleBuilder&) = delete;
  FakeRuleBuilder& operator=(const FakeRuleBuilder&) = delete;

  FakeRuleBuilder& times(int count);
  FakeRuleBuilder& once() { return times(1); }
  /// Sends `events` on the session first (not with `exit`, which would end
  /// the process before they are written).
  FakeRuleBuilder& send(std::vector<platform::XPCDictionary> events);

  void ignore();
  void reply(platform::XPCDictionary dictionary);
  void exit();
  void cancel(std::string reason);
  void hold(std::string tag);
  void release(std::string tag, platform::XPCDictionary reply);
  void refuse(std::string reason);

 private:
  void add(FakeAction action);
  FakeHelperService& fake_;
  FakeRule rule_;
  bool added_ = false;
};

class FakeHelperService {
 public:
  FakeHelperService();
  ~FakeHelperService();
  FakeHelperService(const FakeHelperService&) = delete;
  FakeHelperService& operator=(const FakeHelperService&) = delete;

  /// The process's identity while the fake lives.
  const std::string& identity() const noexcept { return identity_; }
  /// "<identity>.<component>".
  std::string serviceName(Helper helper) const;

  /// A rule for `helper`'s messages with `id` (empty: any message).
  FakeRuleBuilder on(Helper helper, std::string id);
  /// A rule for the requests to open a session to `helper`.
  FakeRuleBuilder onSessionRequest(Helper helper);
  /// Adds a rule at the end of the script.
  void add(FakeRule rule);

  std::vector<FakeRecord> records() const;
  /// The messages `helper` received, in order; only those with `id` when
  /// one is given.
  std::vector<FakeRecord> messages(Helper helper, std::string_view id = {}) const;
  /// The ids of the messages `helper` received, in order.
  std::vector<std::string> ids(Helper helper) const;
  /// Whether `condition` holds of the records within a generous limit.
  bool waitUntil(const std::function<bool(const std::vector<FakeRecord>&)>& condition) const;

 private:
  void writeScript() const;

  platform::testing::TemporaryDirectory runtime_;
  platform::testing::ScopedEnvironment environment_;
  std::string identity_;
  pelmora::testing::ScopedIdentity scopedIdentity_;
  std::filesystem::path folder_;
  std::vector<FakeRule> rules_;
};

}  // namespace pelmora::helpertesting

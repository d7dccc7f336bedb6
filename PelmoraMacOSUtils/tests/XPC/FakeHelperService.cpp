#include "FakeHelperService.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <span>

#include "Platform/ProcessIdentity.hpp"
#include "Platform/Xpc/XPCCoding.hpp"
#include "Platform/Xpc/XPCListener.hpp"
#include "Platform/Xpc/XPCSession.hpp"
#include "TovelTesting/Polling.hpp"

namespace pelmora::helpertesting {
namespace TOVEL_UNITY_ID {

using platform::XPCArray;
using platform::XPCDictionary;
using platform::XPCObject;
namespace fs = std::filesystem;

/// Names the fake's folder in the environment the services inherit.
constexpr const char* kFolderVariable = "TOVEL_FAKE_HELPER_FOLDER";
/// Set by the stand-in in a service it starts.
constexpr const char* kServiceNameVariable = "TOVEL_XPC_SERVICE_NAME";

// In the fake's folder: the script (one frame), the records (frames
// appended in order) and the lock both are read and written under.
fs::path scriptFile(const fs::path& folder) { return folder / "script"; }
fs::path recordsFile(const fs::path& folder) { return folder / "records"; }

/// The fake's lock, shared by the test and every service process, held for
/// the scope.
class FolderLock {
 public:
  // Readers may share the lock; whoever writes must ask for it exclusively. A flock belongs to the
  // opened file, and each FolderLock opens the file anew, so two threads of one process exclude
  // each other as two processes do. For the same reason, taking a second lock while holding an
  // exclusive one in the same thread would block for ever.
  FolderLock(const fs::path& folder, bool exclusive)
      : fd_(::open((folder / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ < 0) return;
    // A signal can interrupt the wait; only then is it worth trying again.
    while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() {
    // Closing the descriptor also drops the flock, so no separate unlock is needed.
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice and drop the lock early.
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

/// The dictionaries stored as frames in `file`, in order (none when it is
/// missing).
std::vector<XPCDictionary> readFrames(const fs::path& file) {
  const std::string bytes = platform::testing::readFileText(file);
  // The span only views the bytes, so the string must outlive the loop.
  std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  std::vector<XPCDictionary> frames;
  while (rest.size() >= platform::xpc::kFrameHeaderLength) {
    // The fixed-size header gives the length of the body after it; header and body are then cut
    // off the front until too little is left for another header.
    const std::size_t length =
        platform::xpc::decodeFrameLength(rest.first<platform::xpc::kFrameHeaderLength>());
    rest = rest.subspan(platform::xpc::kFrameHeaderLength);
    if (rest.size() < length) break;  // a frame still being written
    frames.push_back(platform::xpc::decodeFrameBody(rest.first(length)).payload);
    rest = rest.subspan(length);
  }
  return frames;
}

std::vector<std::uint8_t> frameOf(XPCDictionary dictionary) {
  platform::xpc::Frame frame;
  frame.payload = std::move(dictionary);
  return platform::xpc::encodeFrame(frame);
}

// A write may take fewer bytes than asked, so the loop goes on from the first unwritten one: if 60
// of 100 bytes are taken, the next call offers the remaining 40.
void writeBytes(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    written += static_cast<std::size_t>(count);
  }
}

void appendFrame(const fs::path& file, XPCDictionary dictionary) {
  // With O_APPEND the bytes land at the current end of the file, so the order of frames is the
  // order in which writers held the lock.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  writeBytes(fd, frameOf(std::move(dictionary)));
  ::close(fd);
}

// Writes the frame to a file beside the target and renames it over the target, so the target is
// never seen half written.
void replaceWithFrame(const fs::path& file, XPCDictionary dictionary) {
  fs::path partial = file;
  partial += ".partial";
  const int fd = ::open(partial.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  writeBytes(fd, frameOf(std::move(dictionary)));
  ::close(fd);
  fs::rename(partial, file);
}

// Gives null for a missing key, so a caller that dereferences the result directly needs the key to
// be there.
const std::string* text(const XPCDictionary& dictionary, std::string_view key) {
  auto found = dictionary.find(key);
  return found == dictionary.end() ? nullptr : found->second.string();
}
// A missing key reads as 0.
std::int64_t number(const XPCDictionary& dictionary, std::string_view key) {
  auto found = dictionary.find(key);
  const std::int64_t* value = found == dictionary.end() ? nullptr : found->second.int64();
  return value != nullptr ? *value : 0;
}
const XPCDictionary& record(const XPCDictionary& dictionary, std::string_view key) {
  // Static, because the function returns a reference that must stay valid when the key is missing.
  static const XPCDictionary none;
  auto found = dictionary.find(key);
  const XPCDictionary* value = found == dictionary.end() ? nullptr : found->second.dictionary();
  return value != nullptr ? *value : none;
}

// The position in this table is the numeric value of FakeAction::Kind: encodeRule indexes with it
// and fromName casts the index back. A change to the enum's order must be made here too. The same
// holds for recordKindNames and FakeRecord::Kind.
constexpr std::string_view actionNames[] = {"ignore", "reply", "exit", "cancel", "hold", "release", "refuse"};
constexpr std::string_view recordKindNames[] = {"started", "session", "message", "ended"};

template <class E, std::size_t N>
E fromName(const std::string* name, const std::string_view (&names)[N]) {
  for (std::size_t index = 0; index < N; ++index) {
    if (name != nullptr && *name == names[index]) return static_cast<E>(index);
  }
  // A missing or unknown name falls back to the enum's value 0.
  return static_cast<E>(0);
}

XPCDictionary encodeRule(const FakeRule& rule) {
  XPCArray events(rule.events.begin(), rule.events.end());
  return {{"service", rule.service},
          {"id", rule.id},
          {"times", rule.times},
          {"events", std::move(events)},
          {"action", actionNames[static_cast<std::size_t>(rule.action.kind)]},
          {"dictionary", rule.action.dictionary},
          {"text", rule.action.text}};
}

// Expects a dictionary made by encodeRule: the strings and the events array are dereferenced
// unchecked, so a key added or renamed there must be changed here as well.
FakeRule decodeRule(const XPCDictionary& dictionary) {
  FakeRule rule;
  rule.service = *text(dictionary, "service");
  rule.id = *text(dictionary, "id");
  rule.times = static_cast<int>(number(dictionary, "times"));
  for (const XPCObject& event : *dictionary.at("events").array()) rule.events.push_back(*event.dictionary());
  rule.action.kind = fromName<FakeAction::Kind>(text(dictionary, "action"), actionNames);
  rule.action.dictionary = record(dictionary, "dictionary");
  rule.action.text = *text(dictionary, "text");
  return rule;
}

// The rule's index is stored beside the record's own fields, with -1 for no rule. Only take()
// reads it, to count uses; decodeRecord leaves it out.
XPCDictionary encodeRecord(const FakeRecord& record, std::int64_t rule) {
  return {{"kind", recordKindNames[static_cast<std::size_t>(record.kind)]},
          {"service", record.service},
          {"pid", static_cast<std::int64_t>(record.pid)},
          {"session", record.session},
          {"message", record.message},
          {"expectsReply", record.expectsReply},
          {"detail", record.detail},
          {"rule", rule}};
}

FakeRecord decodeRecord(const XPCDictionary& dictionary) {
  FakeRecord decoded;
  decoded.kind = fromName<FakeRecord::Kind>(text(dictionary, "kind"), recordKindNames);
  decoded.service = *text(dictionary, "service");
  decoded.pid = static_cast<pid_t>(number(dictionary, "pid"));
  decoded.session = static_cast<int>(number(dictionary, "session"));
  decoded.message = record(dictionary, "message");
  decoded.expectsReply = *dictionary.at("expectsReply").boolean();
  decoded.detail = *text(dictionary, "detail");
  return decoded;
}

// ---- The service side: this program started as one of the helper services.

struct ServiceState {
  // Folder and component are set once in serve() before the listener exists and only read
  // afterwards, so they need no lock.
  fs::path folder;
  /// The helper's component: the service name after its last ".".
  std::string component;
  // Guards held, which maps a hold action's tag to the messages waiting for a release with that
  // tag.
  std::mutex heldMutex;
  std::map<std::string, std::vector<platform::XPCReceivedMessage>> held;
};

ServiceState& serviceState() {
  static ServiceState state;
  return state;
}

/// Under the lock: the first rule of the script that takes `id` (and has
/// uses left), and `entry` recorded with that rule's index; a session
/// request is numbered first.
struct Taken {
  // Empty when no rule of the script fits.
  std::optional<FakeRule> rule;
  int session = 0;
};
// Reading the records, choosing the rule and appending the new record happen under one exclusive
// lock. Otherwise two services or threads could both take the last use of a rule, or give two
// sessions the same number.
Taken take(const std::string& id, FakeRecord entry) {
  ServiceState& state = serviceState();
  FolderLock lock(state.folder, true);
  const std::vector<XPCDictionary> script = readFrames(scriptFile(state.folder));
  const std::vector<XPCDictionary> records = readFrames(recordsFile(state.folder));
  std::map<std::int64_t, int> uses;
  int sessions = 0;
  for (const XPCDictionary& recorded : records) {
    // Uses are not stored anywhere but counted from the records. With times 2 and two records
    // naming rule 0, uses[0] is 2, which is not below 2, so rule 0 is passed over and a later rule
    // may take the request.
    ++uses[number(recorded, "rule")];
    const std::string* kind = text(recorded, "kind");
    // Sessions of both services count together, refused ones included: after two session records,
    // the next session is number 3 whichever helper it asks for.
    if (kind != nullptr && *kind == "session") ++sessions;
  }
  Taken taken;
  std::int64_t chosen = -1;
  const XPCArray* rules = script.empty() ? nullptr : script.front().at("rules").array();
  for (std::size_t index = 0; rules != nullptr && index < rules->size(); ++index) {
    FakeRule rule = decodeRule(*(*rules)[index].dictionary());
    const bool forUs = rule.service.empty() || rule.service == state.component;
    const bool sessionRequest = id == sessionRequestID;
    // A rule with an empty id takes any message but no session request; that needs a rule with
    // exactly the session request's id.
    const bool takesID = sessionRequest ? rule.id == id : (rule.id.empty() || rule.id == id);
    // A times of 0 means no limit.
    const bool left = rule.times == 0 || uses[static_cast<std::int64_t>(index)] < rule.times;
    if (forUs && takesID && left) {
      chosen = static_cast<std::int64_t>(index);
      taken.rule = std::move(rule);
      // The first fitting rule wins, so the order in which the test adds its rules matters.
      break;
    }
  }
  if (entry.kind == FakeRecord::Kind::session) {
    entry.session = sessions + 1;
    if (taken.rule && taken.rule->action.kind == FakeAction::Kind::refuse) entry.detail = taken.rule->action.text;
  }
  taken.session = entry.session;
  // The record is written before the action is carried out, so a message that makes the service
  // exit is still on record.
  appendFrame(recordsFile(state.folder), encodeRecord(entry, chosen));
  return taken;
}

// For entries that use up no rule: the start of a service and the end of a session.
void recordSimply(FakeRecord entry) {
  ServiceState& state = serviceState();
  FolderLock lock(state.folder, true);
  appendFrame(recordsFile(state.folder), encodeRecord(entry, -1));
}

FakeRecord serviceRecord(FakeRecord::Kind kind, int session) {
  FakeRecord entry;
  entry.kind = kind;
  entry.service = serviceState().component;
  entry.pid = ::getpid();
  entry.session = session;
  return entry;
}

// Records the message and takes its rule, sends the rule's events, then acts. A returned
// dictionary is the reply; nullopt means none is given from here.
std::optional<XPCDictionary> handleMessage(int session, const platform::XPCReceivedMessage& message) {
  FakeRecord entry = serviceRecord(FakeRecord::Kind::message, session);
  entry.message = message.dictionary();
  entry.expectsReply = message.expectsReply();
  const std::string* id = text(message.dictionary(), "id");
  // A message without an id counts as having an empty one, so only a rule with an empty id can
  // take it.
  const Taken taken = take(id != nullptr ? *id : std::string(), std::move(entry));
  if (!taken.rule) return std::nullopt;
  const FakeAction& action = taken.rule->action;
  const std::optional<platform::XPCSession> own = message.session();
  for (const XPCDictionary& event : taken.rule->events) {
    try {
      // Events go out before the action, so they precede a reply and are sent before a cancel ends
      // the session.
      if (own) own->send(event);
    } catch (const std::exception&) {
      // The session has ended: the event has nobody to go to.
    }
  }
  switch (action.kind) {
    case FakeAction::Kind::ignore:
    // Refusing only has a meaning for session requests; on a message it does nothing more than
    // ignore.
    case FakeAction::Kind::refuse: return std::nullopt;
    case FakeAction::Kind::reply: return action.dictionary;
    // Ends the process at once, without running destructors or exit handlers, much as a crash
    // would look to the client.
    case FakeAction::Kind::exit: std::_Exit(0);
    case FakeAction::Kind::cancel:
      if (own) own->cancel(action.text);
      return std::nullopt;
    case FakeAction::Kind::hold: {
      std::lock_guard lock(serviceState().heldMutex);
      // Keeps the message itself so that a later release, perhaps from another session, can reply
      // to it.
      serviceState().held[action.text].push_back(message);
      return std::nullopt;
    }
    case FakeAction::Kind::release: {
      std::vector<platform::XPCReceivedMessage> released;
      {
        std::lock_guard lock(serviceState().heldMutex);
        // Swapping the list out under the mutex empties the tag, so no later release finds these
        // messages again, and the replies are sent without holding the mutex. If two messages wait
        // under one tag, both get the same dictionary; the message that triggered the release gets
        // no reply.
        released.swap(serviceState().held[action.text]);
      }
      for (const platform::XPCReceivedMessage& kept : released) {
        try {
          kept.reply(action.dictionary);
        } catch (const std::exception&) {
          // Answered already, or too large to send: the sender learns it.
        }
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

[[noreturn]] void serve(const fs::path& folder, const std::string& name) {
  ServiceState& state = serviceState();
  state.folder = folder;
  // For "test.fake1.pasteboard" this gives "pasteboard". Without a dot, rfind returns npos, which
  // plus 1 wraps to 0 and keeps the whole name.
  state.component = name.substr(name.rfind('.') + 1);
  FakeRecord started = serviceRecord(FakeRecord::Kind::started, 0);
  // The start time, together with the pid, lets the fake's destructor recognise this process
  // later.
  started.detail = std::to_string(platform::processStartTime(::getpid()).value_or(0));
  // Recorded before the listener exists, so the start precedes any session or message of this
  // process.
  recordSimply(std::move(started));
  static platform::XPCListener listener(name, [](platform::XPCListener::IncomingSessionRequest& request) {
    const Taken taken = take(std::string(sessionRequestID), serviceRecord(FakeRecord::Kind::session, 0));
    // Only a refuse action changes anything here; a rule with another action is used up, but the
    // session is accepted and its events are not sent.
    if (taken.rule && taken.rule->action.kind == FakeAction::Kind::refuse) return request.reject(taken.rule->action.text);
    // Both handlers keep this number by value, since they run after this callback has returned.
    const int session = taken.session;
    request.accept(
        [session](const platform::XPCReceivedMessage& message) { return handleMessage(session, message); },
        [session](const platform::XPCRichError& error) {
          FakeRecord ended = serviceRecord(FakeRecord::Kind::ended, session);
          ended.detail = error.detail();
          recordSimply(std::move(ended));
        });
  });
  // pause() returns whenever a signal handler has run, hence the loop.
  for (;;) ::pause();
}

// When the stand-in starts this program as a helper service of a test's
// fake, it serves and never runs the tests.
[[maybe_unused]] const bool fakeHelperMode = [] {
  const char* folder = std::getenv(kFolderVariable);
  const char* name = std::getenv(kServiceNameVariable);
  if (folder == nullptr || name == nullptr) return false;
  serve(folder, name);
}();

// Numbers the fakes of this process so that each gets its own identity, such as test.fake1 and
// then test.fake2.
std::atomic<int> fakeCount{0};

}  // namespace TOVEL_UNITY_ID

// Must contain no dot: serve() recovers this text as the part of the service name after the last
// one, and rules are matched by it.
std::string_view component(Helper helper) {
  return helper == Helper::accessibility ? "accessibility" : "pasteboard";
}

std::string FakeRecord::id() const {
  const std::string* value = TOVEL_UNITY_ID::text(message, "id");
  return value != nullptr ? *value : std::string();
}

// A rule reaches the script only through add(), so a chain that ends without an action would
// silently have no effect; it fails the test instead.
FakeRuleBuilder::~FakeRuleBuilder() {
  if (!added_) ADD_FAILURE() << "a rule of the fake for \"" << rule_.id << "\" was given no action";
}

FakeRuleBuilder& FakeRuleBuilder::times(int count) {
  rule_.times = count;
  return *this;
}

FakeRuleBuilder& FakeRuleBuilder::send(std::vector<platform::XPCDictionary> events) {
  rule_.events = std::move(events);
  return *this;
}

void FakeRuleBuilder::add(FakeAction action) {
  added_ = true;
  // The failure does not stop the test, and the rule is still added.
  if (action.kind == FakeAction::Kind::exit && !rule_.events.empty()) {
    ADD_FAILURE() << "the fake would end before its events are written";
  }
  rule_.action = std::move(action);
  // The rule is moved out, so a builder is spent after one action.
  fake_.add(std::move(rule_));
}

void FakeRuleBuilder::ignore() { add({}); }
void FakeRuleBuilder::reply(platform::XPCDictionary dictionary) {
  add({FakeAction::Kind::reply, std::move(dictionary), {}});
}
void FakeRuleBuilder::exit() { add({FakeAction::Kind::exit, {}, {}}); }
void FakeRuleBuilder::cancel(std::string reason) { add({FakeAction::Kind::cancel, {}, std::move(reason)}); }
void FakeRuleBuilder::hold(std::string tag) { add({FakeAction::Kind::hold, {}, std::move(tag)}); }
// The tag must equal that of the earlier hold; the dictionary answers the messages held under it.
void FakeRuleBuilder::release(std::string tag, platform::XPCDictionary reply) {
  add({FakeAction::Kind::release, std::move(reply), std::move(tag)});
}
void FakeRuleBuilder::refuse(std::string reason) { add({FakeAction::Kind::refuse, {}, std::move(reason)}); }

// The initialisers build on one another: scopedIdentity_ needs identity_, and folder_ needs
// runtime_. Members are initialised in the order of their declaration, so the header must keep
// that order.
FakeHelperService::FakeHelperService()
    : identity_("test.fake" + std::to_string(++TOVEL_UNITY_ID::fakeCount)),
      scopedIdentity_(identity_),
      folder_(runtime_.path() / "fake-helper") {
  std::filesystem::create_directories(folder_);
  environment_.set("XDG_RUNTIME_DIR", runtime_.path().string());
  environment_.set(TOVEL_UNITY_ID::kFolderVariable, folder_.string());
  const std::filesystem::path services = runtime_.path() / "XPCServices";
  // Resolves to the running test executable, so starting a service through the links below starts
  // this same program, which then turns to serving.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
  for (Helper helper : {Helper::accessibility, Helper::pasteboard}) {
    const std::string name = serviceName(helper);
    const std::filesystem::path executables = services / (name + ".xpc") / "Contents" / "MacOS";
    std::filesystem::create_directories(executables);
    std::filesystem::create_symlink(program, executables / name);
  }
  platform::setBundledServicesDirectory(services);
  // Writes a script with no rules yet, so a service started before the first rule finds a valid
  // file.
  writeScript();
}

FakeHelperService::~FakeHelperService() {
  // The services would otherwise serve this process until it ends.
  for (const FakeRecord& entry : records()) {
    // Only started records carry a process start time in their detail; a service that was started
    // more than once has one for each process.
    if (entry.kind != FakeRecord::Kind::started) continue;
    // The descriptor keeps referring to one process even if its number is reused. Opening it
    // before comparing start times means the signal can only reach the process that was compared.
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, entry.pid, 0));
    // Opening fails for a process that is already gone, which leaves nothing to kill.
    if (descriptor < 0) continue;
    // Only the very process that started: its number may be another's now.
    if (std::to_string(platform::processStartTime(entry.pid).value_or(0)) == entry.detail) {
      ::syscall(SYS_pidfd_send_signal, descriptor, SIGKILL, nullptr, 0);
    }
    ::close(descriptor);
  }
  platform::setBundledServicesDirectory(std::nullopt);
}

std::string FakeHelperService::serviceName(Helper helper) const {
  return identity_ + "." + std::string(component(helper));
}

// An empty id makes the rule take any message of this helper.
FakeRuleBuilder FakeHelperService::on(Helper helper, std::string id) {
  FakeRule rule;
  rule.service = component(helper);
  rule.id = std::move(id);
  return FakeRuleBuilder(*this, std::move(rule));
}

FakeRuleBuilder FakeHelperService::onSessionRequest(Helper helper) {
  FakeRule rule;
  rule.service = component(helper);
  rule.id = sessionRequestID;
  return FakeRuleBuilder(*this, std::move(rule));
}

// Rules are only ever appended. The records refer to them by index, so removing or reordering them
// would credit past uses to the wrong rule.
void FakeHelperService::add(FakeRule rule) {
  rules_.push_back(std::move(rule));
  writeScript();
}

void FakeHelperService::writeScript() const {
  platform::XPCArray rules;
  for (const FakeRule& rule : rules_) rules.push_back(TOVEL_UNITY_ID::encodeRule(rule));
  // Exclusive, so the script never changes while a service is choosing a rule from it.
  TOVEL_UNITY_ID::FolderLock lock(folder_, true);
  TOVEL_UNITY_ID::replaceWithFrame(TOVEL_UNITY_ID::scriptFile(folder_), {{"rules", std::move(rules)}});
}

std::vector<FakeRecord> FakeHelperService::records() const {
  // Shared is enough for reading, and it keeps services from appending meanwhile.
  TOVEL_UNITY_ID::FolderLock lock(folder_, false);
  std::vector<FakeRecord> result;
  for (const platform::XPCDictionary& entry : TOVEL_UNITY_ID::readFrames(TOVEL_UNITY_ID::recordsFile(folder_))) {
    result.push_back(TOVEL_UNITY_ID::decodeRecord(entry));
  }
  return result;
}

std::vector<FakeRecord> FakeHelperService::messages(Helper helper, std::string_view id) const {
  std::vector<FakeRecord> result;
  for (FakeRecord& entry : records()) {
    if (entry.kind != FakeRecord::Kind::message || entry.service != component(helper)) continue;
    // An empty id selects all messages of the helper.
    if (!id.empty() && entry.id() != id) continue;
    result.push_back(std::move(entry));
  }
  return result;
}

std::vector<std::string> FakeHelperService::ids(Helper helper) const {
  std::vector<std::string> result;
  for (const FakeRecord& entry : messages(helper)) result.push_back(entry.id());
  return result;
}

bool FakeHelperService::waitUntil(const std::function<bool(const std::vector<FakeRecord>&)>& condition) const {
  // Reads the records afresh for each check. The lock is released before the condition runs, so a
  // slow condition does not hold up the services.
  return platform::testing::eventually([&] { return condition(records()); });
}

}  // namespace pelmora::helpertesting

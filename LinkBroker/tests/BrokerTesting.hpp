#pragma once
// Fakes for the registry's tests: connections named by the test, a signature
// reader that answers per connection, a clock the test moves, and a log that
// keeps its lines.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "LinkBroker/BrokerService.hpp"

namespace tovel::linkbroker::brokertesting {

class FakeConnection final : public BrokerConnection {
 public:
  explicit FakeConnection(std::optional<pid_t> pid = 4242) : pid_(pid) {}
  std::optional<platform::ProcessIdentity> peerRecord() const override { return std::nullopt; }
  std::optional<pid_t> processIdentifier() const override { return pid_; }

 private:
  std::optional<pid_t> pid_;
};

/// Signing information per connection, or the text the peer check fails with.
class FakeSignatureReader final : public PeerSignatureReader {
 public:
  using Answer = std::variant<PeerSigningInfo, std::string>;

  void set(const BrokerConnection& connection, Answer answer) {
    std::lock_guard guard(mutex_);
    answers_[&connection] = std::move(answer);
  }
  void setOwnTeam(std::optional<std::string> team) {
    std::lock_guard guard(mutex_);
    ownTeam_ = std::move(team);
  }
  /// The levels asked for, in order.
  std::vector<PeerValidation> levels() const {
    std::lock_guard guard(mutex_);
    return levels_;
  }

  PeerSigningInfo peerSigningInfo(const BrokerConnection& connection, PeerValidation validation) const override {
    std::lock_guard guard(mutex_);
    levels_.push_back(validation);
    const auto found = answers_.find(&connection);
    if (found == answers_.end()) return {};
    if (const auto* failure = std::get_if<std::string>(&found->second)) throw CrossAppPeerIdentityError(*failure);
    return std::get<PeerSigningInfo>(found->second);
  }
  std::optional<std::string> ownTeamIdentifier() const override {
    std::lock_guard guard(mutex_);
    return ownTeam_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<const BrokerConnection*, Answer> answers_;
  std::optional<std::string> ownTeam_;
  mutable std::vector<PeerValidation> levels_;
};

class ManualBrokerClock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  /// 2026-01-02T03:04:05.250Z.
  ManualBrokerClock()
      : now_(TimePoint(std::chrono::seconds(1767323045)) + std::chrono::milliseconds(250)) {}
  TimePoint now() const {
    std::lock_guard guard(mutex_);
    return now_;
  }
  void advance(std::chrono::milliseconds by) {
    std::lock_guard guard(mutex_);
    now_ += by;
  }
  BrokerClock function() {
    return [this] { return now(); };
  }

 private:
  mutable std::mutex mutex_;
  TimePoint now_;
};

/// The lines a service logs. The sink shares them: a connection that ends on
/// its own thread after its test may still log into them.
class RecordingBrokerLog {
 public:
  BrokerLogSink sink() {
    return [state = state_](std::string_view line) {
      std::lock_guard guard(state->mutex);
      state->lines.emplace_back(line);
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard guard(state_->mutex);
    return state_->lines;
  }
  void clear() {
    std::lock_guard guard(state_->mutex);
    state_->lines.clear();
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

/// A service over fakes, with a controller connection that passes the
/// controller check and an app connection signed as "com.example.hello".
struct BrokerFixture {
  std::shared_ptr<FakeSignatureReader> reader = std::make_shared<FakeSignatureReader>();
  ManualBrokerClock clock;
  RecordingBrokerLog log;
  std::shared_ptr<FakeConnection> controller = std::make_shared<FakeConnection>(100);
  std::shared_ptr<FakeConnection> app = std::make_shared<FakeConnection>(200);
  std::shared_ptr<FakeConnection> other = std::make_shared<FakeConnection>(300);
  std::unique_ptr<BrokerService> service;

  explicit BrokerFixture(BrokerRandomSource random = {}) {
    reader->set(*controller, PeerSigningInfo{"app.tovel.macos.main", std::nullopt});
    reader->set(*app, PeerSigningInfo{"com.example.hello", std::nullopt});
    reader->set(*other, PeerSigningInfo{"com.example.other", std::nullopt});
    service = std::make_unique<BrokerService>(
        reader, BrokerServiceOptions{.clock = clock.function(), .log = log.sink(), .random = std::move(random)});
  }

  /// A bootstrap's token for `selector` (JSON text), made by the controller.
  std::string bootstrap(std::string_view selector = R"({"appId":"hello"})");
  /// A session of `connection` registered with a new bootstrap.
  std::string session(const std::shared_ptr<FakeConnection>& connection,
                      std::string_view extraMetadata = R"("bundleIdentifier":"com.example.hello")");
};

inline std::string BrokerFixture::bootstrap(std::string_view selector) {
  const auto reply = service->createBootstrap(controller, selector);
  if (!reply.value) throw std::runtime_error("bootstrap refused: " + reply.error.value_or(""));
  return std::string(boost::json::parse(*reply.value).at("sessionToken").as_string());
}

inline std::string BrokerFixture::session(const std::shared_ptr<FakeConnection>& connection,
                                          std::string_view extraMetadata) {
  const std::string token = bootstrap();
  std::string metadata = R"({"sessionToken":")" + token + R"(","appId":"hello")";
  if (!extraMetadata.empty()) metadata += "," + std::string(extraMetadata);
  metadata += "}";
  const auto reply = service->registerSession(connection, metadata, ListenerEndpoint{"endpoint-of-session"});
  if (!reply.value) throw std::runtime_error("session refused: " + reply.error.value_or(""));
  return *reply.value;
}

}  // namespace tovel::linkbroker::brokertesting

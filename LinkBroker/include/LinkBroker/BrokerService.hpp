#pragma once
// The broker's registry: bootstraps, sessions and the one controller, the
// seven operations of the protocol (LinkBrokerProtocol.hpp) over them, and
// the clean-up when a connection closes.
//
// Every operation answers with a `BrokerReply`: its value and no error, or
// an error text and no value (the two Boolean operations reply false with
// the text). Requests are JSON texts whose top level must be an object.
// Checks of the caller, parsing and logging happen outside the lock; the
// tables change only under it. Expired entries are dropped before every
// lookup (indexed by expiry, so a call costs the entries it drops, not a
// pass over the tables).
//
//   tovel::linkbroker::BrokerService service(reader, {.log = tovel::linkbroker::systemLogSink()});
//   auto reply = service.createBootstrap(connection, R"({"appId":"hello"})");
//   if (reply.error) ... else use *reply.value;

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <boost/json/object.hpp>

#include "LinkBroker/BrokerLog.hpp"
#include "LinkBroker/PeerIdentity.hpp"

namespace tovel::linkbroker {

/// An anonymous listener endpoint of a registrant, named by its listener.
struct ListenerEndpoint {
  std::string name;
  friend bool operator==(const ListenerEndpoint&, const ListenerEndpoint&) = default;
};

template <class Value>
struct BrokerReply {
  std::optional<Value> value;
  std::optional<std::string> error;
};

using BrokerClock = std::function<std::chrono::system_clock::time_point()>;
/// Fills the bytes with secure random bytes; false when none can be drawn.
using BrokerRandomSource = std::function<bool(std::span<std::uint8_t>)>;

struct BrokerServiceOptions {
  BrokerClock clock{};            // default: the system clock
  BrokerLogSink log{};            // default: nothing logged
  BrokerRandomSource random{};    // default: getrandom
};

using BrokerConnectionRef = std::shared_ptr<const BrokerConnection>;

class BrokerService {
 public:
  BrokerService(std::shared_ptr<const PeerSignatureReader> reader, BrokerServiceOptions options = {});
  BrokerService(const BrokerService&) = delete;
  BrokerService& operator=(const BrokerService&) = delete;

  // The seven operations. `caller` is null when the call has no live
  // connection; `request` is the request's JSON text.
  BrokerReply<std::string> createBootstrap(const BrokerConnectionRef& caller, std::string_view request);
  BrokerReply<bool> registerController(const BrokerConnectionRef& caller, ListenerEndpoint endpoint);
  BrokerReply<std::string> registerSession(const BrokerConnectionRef& caller, std::string_view request,
                                           ListenerEndpoint endpoint);
  BrokerReply<std::string> registerSelfSession(const BrokerConnectionRef& caller, std::string_view request,
                                               ListenerEndpoint endpoint);
  BrokerReply<bool> unregisterSession(const BrokerConnectionRef& caller, std::string_view request);
  BrokerReply<ListenerEndpoint> resolveController(const BrokerConnectionRef& caller, std::string_view request);
  BrokerReply<ListenerEndpoint> resolveSession(const BrokerConnectionRef& caller, std::string_view request);

  /// Drops the sessions registered over `connection` and the controller when
  /// it registered over it (bootstraps stay), then logs each removal.
  void removeEntries(const BrokerConnection& connection);

  /// A new session token: 43 URL-safe Base64 characters of 32 random bytes,
  /// else (no random bytes) 32 upper-case hexadecimal digits.
  std::string makeSessionToken() const;

  /// How many bootstraps and sessions are stored (expired ones included
  /// until the next operation drops them), and whether a controller is set.
  struct Counts {
    std::size_t bootstraps = 0;
    std::size_t sessions = 0;
    bool controller = false;
  };
  Counts counts() const;

 private:
  using TimePoint = std::chrono::system_clock::time_point;
  struct BootstrapRecord {
    TimePoint expiresAt;
    boost::json::object selector;
    std::string sessionToken;
  };
  struct SessionRecord {
    BrokerConnectionRef connection;
    ListenerEndpoint endpoint;
    boost::json::object metadata;
    TimePoint expiresAt;
  };
  struct ControllerRecord {
    BrokerConnectionRef connection;
    ControllerIdentity controller;
    ListenerEndpoint endpoint;
  };

  // Under `lock_`.
  void pruneExpired(TimePoint now);
  void storeSession(const std::string& token, SessionRecord record);
  void eraseSession(std::unordered_map<std::string, SessionRecord>::iterator entry);
  void eraseBootstrap(std::unordered_map<std::string, BootstrapRecord>::iterator entry);

  TimePoint now() const;
  void log(std::string_view line) const;

  std::shared_ptr<const PeerSignatureReader> reader_;
  BrokerServiceOptions options_;

  mutable std::mutex lock_;
  std::unordered_map<std::string, BootstrapRecord> bootstraps_;
  std::optional<ControllerRecord> controller_;
  std::unordered_map<std::string, SessionRecord> sessions_;
  // Indexes of the tables above: entries by expiry, sessions by connection.
  std::set<std::pair<TimePoint, std::string>> bootstrapExpiries_;
  std::set<std::pair<TimePoint, std::string>> sessionExpiries_;
  std::unordered_map<const BrokerConnection*, std::unordered_set<std::string>> sessionsByConnection_;
};

/// Whether `metadata` holds, for each of "sourcesRoot", "appId",
/// "bundleIdentifier" and "projectId" that `selector` holds as a string, the
/// same string; false when the selector holds none of them as a string.
bool selectorMatches(const boost::json::object& selector, const boost::json::object& metadata);

/// The request's "sessionToken" when it is a string that is not empty after
/// trimming white space and line breaks; the string as sent.
std::optional<std::string> sessionTokenIn(const boost::json::object& request);

/// `time` as "YYYY-MM-DDTHH:MM:SSZ" (UTC, whole seconds).
std::string iso8601(std::chrono::system_clock::time_point time);

}  // namespace tovel::linkbroker

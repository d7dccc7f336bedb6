#pragma once
// Watching a partition's cookies for the backend. The cookie store only says
// that something changed, so an observer keeps the last list of cookies it
// saw (a snapshot: each cookie's record and signature under its key
// "name|domain|path") and reports the difference to the next list as
// "notify:session.cookies.changed" events, one per cookie:
// {"sessionId", "cookie": a cookie record, "cause", "removed"}.
//
// A cookie whose signature changed gives its old record ("overwrite",
// removed) and then its new one ("inserted" when the value changed,
// "inserted-no-value-change-overwrite" otherwise); a new cookie gives
// "inserted"; a cookie that is gone gives "explicit" (removed). A batch
// lists the current cookies' events in the store's order, then the removed
// ones in the order of the last snapshot. Changes seen before the first list
// arrives give no events: that list is the baseline.
//
// Each batch is sent by a main-actor task that waits for the previous
// batch's task, so batches leave in the order they were computed; stopping
// cancels the task in flight, and no later event of the batch is sent.
//
// Main actor only.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/object.hpp>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/WebKit/HTTPCookieStore.hpp"
#include "Platform/WebKit/WebsiteDataStore.hpp"

namespace tovel {

inline constexpr std::string_view sessionCookiesChangedEvent = "notify:session.cookies.changed";

struct CookieSnapshotEntry {
  /// The cookie, whose record the events carry.
  platform::HTTPCookie cookie;
  std::string signature;
};

/// The cookies of one list by key, in the list's order (a later cookie with
/// the same key takes the earlier one's place).
struct CookieSnapshot {
  std::vector<std::pair<std::string, CookieSnapshotEntry>> entries;
  std::unordered_map<std::string, std::size_t> indexByKey;

  const CookieSnapshotEntry* find(const std::string& key) const;
};

/// "name|domain|path", as stored.
std::string cookieSnapshotKey(const platform::HTTPCookie& cookie);
CookieSnapshot cookieSnapshot(const std::vector<platform::HTTPCookie>& cookies);
/// The value, host-only, secure, HTTP-only and session-only flags, expiry
/// and same-site text, each written as its length in characters, ":" and
/// itself, joined with "|".
std::string cookieSignature(const platform::HTTPCookie& cookie);
/// "inserted-no-value-change-overwrite" when both records' values are equal
/// (or both absent), else "inserted".
std::string changeCause(const boost::json::object& previous, const boost::json::object& current);

/// One event of a batch.
struct SessionCookieChange {
  boost::json::object cookie;
  std::string cause;
  bool removed = false;
};

class CookieStoreObserver final : public platform::HTTPCookieStoreObserver,
                                  public std::enable_shared_from_this<CookieStoreObserver> {
 public:
  CookieStoreObserver(std::string sessionId, const std::shared_ptr<platform::WebsiteDataStore>& store);

  /// Registers with the store's cookie store and takes the baseline from
  /// its first list; nothing when the store is gone.
  void start();
  /// Final: cancels the delivery in flight, unregisters (when the store is
  /// still there) and forgets the snapshot.
  void stop();

  void cookiesDidChange(platform::HTTPCookieStore& store) override;
  /// Compares `cookies` with the snapshot and sends the difference.
  void handleCookies(const std::vector<platform::HTTPCookie>& cookies);

  const std::string& sessionId() const { return sessionId_; }
  bool isStopped() const { return stopped_; }
  /// How many events it has handed to the backend connection.
  std::size_t sentEventCount() const { return sentEventCount_; }

 private:
  void dispatch(std::vector<SessionCookieChange> events);

  std::string sessionId_;
  std::weak_ptr<platform::WebsiteDataStore> store_;
  CookieSnapshot previousCookies_;
  bool hasCookieSnapshot_ = false;
  std::optional<platform::Task<void>> eventDispatchTask_;
  bool stopped_ = false;
  std::size_t sentEventCount_ = 0;
};

/// Starts observation `sessionId` of `store` unless one of that identifier
/// runs already (whatever store it watches).
void startObservingCookies(const std::string& sessionId, const std::shared_ptr<platform::WebsiteDataStore>& store);
/// Stops and forgets observation `sessionId`, if there is one.
void stopObservingCookies(std::string_view sessionId);

}  // namespace tovel

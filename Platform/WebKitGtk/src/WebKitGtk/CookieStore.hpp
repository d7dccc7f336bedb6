#pragma once
// The cookies of a WebKitGTK data manager (`WebKitCookieManager`) behind
// the engine-neutral `HTTPCookieStore`. Cookies cross as libsoup cookies,
// field by field: name, value, domain, path, expiry, secure, HTTP-only and
// same-site. libsoup knows no "unspecified" same-site policy: its "none"
// reads back as no policy, and a cookie set without a policy or with any
// text other than "lax" and "strict" goes in as "none".
//
// WebKitGTK's `changed` signal names no cookie. While the store has
// observers, each burst of signals leads to one read of all cookies
// (signals that come while a read is in flight ask for one more read after
// it, not one each), compared with the read before; observers are told once
// per read that differs, in a later main-loop turn, never inside a call of
// ours. The first read after the first observer came is the baseline and
// tells nobody.
//
// A cookie whose name and value `HTTPCookie::isAcceptable` refuses never
// reaches WebKit: setting it changes nothing. Cookies whose expiry has
// passed (on `Date::now()`) are not listed; while the store has observers
// it reads again when the earliest expiry of its last read comes, so an
// expiry is told as any change is.
//
// Completions run once each, on the main thread after the call returned,
// also when the store was released meanwhile. Main thread only.

#include <webkit2/webkit2.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/WebKit/HTTPCookieStore.hpp"

namespace platform::webkitgtk {

/// The engine-neutral form of a libsoup cookie (no property dictionary).
HTTPCookie cookieFromSoup(SoupCookie* cookie);
/// A new libsoup cookie for `cookie`; the caller frees it.
SoupCookie* soupCookieFrom(const HTTPCookie& cookie);

/// What differs between two reads of a store.
struct CookieChanges {
  /// Cookies new in the later read, and the new state of changed ones.
  std::vector<HTTPCookie> added;
  /// Cookies gone in the later read, and the old state of changed ones.
  std::vector<HTTPCookie> removed;

  bool empty() const { return added.empty() && removed.empty(); }
};

/// The cookies of one read, by slot (name, domain in lower case, path);
/// of two in one slot the later counts.
class CookieSnapshot {
 public:
  CookieSnapshot() = default;
  explicit CookieSnapshot(std::vector<HTTPCookie> cookies);

  /// What changed from this read to `later`: in `later`'s order the cookies
  /// added or changed, then in this read's order those gone.
  CookieChanges changesTo(const CookieSnapshot& later) const;
  std::size_t size() const { return slots_.size(); }
  /// The earliest expiry of its cookies; none when none expires.
  std::optional<Date> earliestExpiry() const;

 private:
  std::vector<HTTPCookie> cookies_;
  /// The slot key of each cookie.
  std::vector<std::string> keys_;
  /// Slot key -> index into `cookies_` (of the last cookie in that slot).
  std::unordered_map<std::string, std::size_t> slots_;
};

class GtkHTTPCookieStore final : public HTTPCookieStore, public std::enable_shared_from_this<GtkHTTPCookieStore> {
 public:
  /// The cookies of `dataManager`, which it holds a reference to. A cookie
  /// manager must not outlive its data manager, so every call in flight
  /// holds the data manager until WebKit has let go of the cookie manager.
  static std::shared_ptr<GtkHTTPCookieStore> make(WebKitWebsiteDataManager* dataManager);
  ~GtkHTTPCookieStore() override;
  GtkHTTPCookieStore(const GtkHTTPCookieStore&) = delete;
  GtkHTTPCookieStore& operator=(const GtkHTTPCookieStore&) = delete;

  void getAllCookies(std::function<void(std::vector<HTTPCookie>)> completion) override;
  /// The cookies of `url` as WebKit would send them to it.
  void getCookies(const std::string& url, std::function<void(std::vector<HTTPCookie>)> completion);
  void setCookie(HTTPCookie cookie, std::function<void()> completion) override;
  void deleteCookie(const HTTPCookie& cookie, std::function<void()> completion) override;
  void addObserver(const std::shared_ptr<HTTPCookieStoreObserver>& observer) override;
  void removeObserver(const std::shared_ptr<HTTPCookieStoreObserver>& observer) override;

  /// What the last telling of the observers was about.
  const CookieChanges& lastChanges() const { return lastChanges_; }
  /// Reads made because of `changed` signals so far.
  int changeReads() const { return changeReads_; }
  /// Compares `cookies` with the last read as a read after a `changed`
  /// signal would, telling the observers when they differ (for the
  /// benchmark, which times this step without WebKit's part).
  void takeRead(std::vector<HTTPCookie> cookies);

  WebKitCookieManager* manager() const { return manager_; }

 private:
  explicit GtkHTTPCookieStore(WebKitWebsiteDataManager* dataManager);

  static void changed(WebKitCookieManager* manager, gpointer self);
  void startRead();
  void readEnded(std::vector<HTTPCookie> cookies);
  bool hasObservers();
  /// Reads again, as after a `changed` signal, when the earliest expiry of
  /// the last read comes.
  void scheduleExpiryRead();

  WebKitWebsiteDataManager* dataManager_;
  WebKitCookieManager* manager_;
  gulong changedHandler_ = 0;
  std::vector<std::weak_ptr<HTTPCookieStoreObserver>> observers_;
  CookieSnapshot last_;
  bool hasBaseline_ = false;
  bool reading_ = false;
  bool readAgain_ = false;
  CookieChanges lastChanges_;
  int changeReads_ = 0;
  /// When the pending expiry read is due; none without one.
  std::optional<Date> expiryWake_;
};

}  // namespace platform::webkitgtk

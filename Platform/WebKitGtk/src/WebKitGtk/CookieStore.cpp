/*
 * Converts cookies between libsoup's form and the engine-neutral one, runs WebKit's asynchronous
 * cookie calls and turns the bare `changed` signal into lists of added and removed cookies. Each
 * WebKit call travels with a heap-allocated `CookieCall`, which its finish callback takes back and
 * destroys. For observers, a signal or a due expiry leads to `startRead`, then `readEnded`, then
 * `takeRead`, which compares the result with the last snapshot, stores it and tells those still
 * registered. `reading_`, `readAgain_` and `hasBaseline_` order these steps without a lock, so
 * they rely on running on the main thread.
 */
#include "WebKitGtk/CookieStore.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "Platform/Text/Ascii.hpp"

namespace platform::webkitgtk {
namespace {

const Logger& cookieStoreLog() {
  // Allocated once and not destroyed at exit, so a callback that logs late does not meet a dead
  // logger.
  static const auto* logger = new Logger("tovel.platform.webkitgtk", "cookies");
  return *logger;
}

// The NUL separators keep neighbouring fields apart: name "ab" with domain "c" and name "a" with
// domain "bc" would otherwise share a key. Only the domain ignores case; name and path must match
// exactly.
std::string cookieSlotKey(const HTTPCookie& cookie) {
  std::string key;
  key.reserve(cookie.name.size() + cookie.domain.size() + cookie.path.size() + 2);
  key += cookie.name;
  key += '\0';
  key += asciiLowercased(cookie.domain);
  key += '\0';
  key += cookie.path;
  return key;
}

/// Whether two cookies of one slot differ in anything but their slot.
bool cookieStateDiffers(const HTTPCookie& a, const HTTPCookie& b) {
  // The expiry is part of the state, so a cookie set again with the same value but a new expiry
  // counts as changed.
  return a.value != b.value || a.isSecure != b.isSecure || a.isHTTPOnly != b.isHTTPOnly ||
         a.expiresDate != b.expiresDate || a.sameSitePolicy != b.sameSitePolicy;
}

/// The cookies of a list from WebKit, those whose expiry has passed left out.
std::vector<HTTPCookie> cookiesOfList(GList* list) {
  // One clock reading serves the whole list, so all its cookies are judged against the same
  // moment.
  const Date now = Date::now();
  std::vector<HTTPCookie> cookies;
  cookies.reserve(g_list_length(list));
  for (GList* item = list; item != nullptr; item = item->next) {
    HTTPCookie cookie = cookieFromSoup(static_cast<SoupCookie*>(item->data));
    // A cookie without an expiry is a session cookie and stays in; one that expires exactly at
    // `now` is left out.
    if (!cookie.expiresDate || *cookie.expiresDate > now) cookies.push_back(std::move(cookie));
  }
  // Takes ownership of the list and its cookies. A null list, as a failed read gives, has length 0
  // and passes through as an empty vector.
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  return cookies;
}

/// Lets go of `object` on a later main-loop turn: after the call that
/// ends now has let go of its cookie manager.
void releaseOnLaterTurn(gpointer object) {
  // The idle function itself does nothing. Returning `G_SOURCE_REMOVE` ends the source after one
  // run, and its destroy notify, `g_object_unref`, then drops the reference the caller handed
  // over.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, object, g_object_unref);
}

/// What an asynchronous call of the cookie manager carries to its end,
/// with its data manager held (see `GtkHTTPCookieStore::make`).
struct CookieCall {
  CookieCall(WebKitWebsiteDataManager* dataManager, std::function<void()> done,
             std::function<void(std::vector<HTTPCookie>)> listed)
      : keeper(g_object_ref(dataManager)), done(std::move(done)), listed(std::move(listed)) {}
  // Gives up the reference taken in the constructor. A copy would give it up twice, hence the
  // deleted copy operations.
  ~CookieCall() { releaseOnLaterTurn(keeper); }
  CookieCall(const CookieCall&) = delete;
  CookieCall& operator=(const CookieCall&) = delete;

  gpointer keeper;
  std::function<void()> done;
  std::function<void(std::vector<HTTPCookie>)> listed;
};

void cookiesListed(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes the call back from the raw pointer, so it is freed on leaving, after the completion has
  // run.
  std::unique_ptr<CookieCall> call(static_cast<CookieCall*>(data));
  GError* error = nullptr;
  GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
  if (error != nullptr) {
    cookieStoreLog().log(OSLogType::error, std::string("Reading cookies failed: ") + error->message);
    g_error_free(error);
  }
  // Runs after a failure too, then with an empty vector: the caller gets its completion either
  // way, and only the log tells the two cases apart.
  if (call->listed) call->listed(cookiesOfList(list));
}

void allCookiesListed(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CookieCall> call(static_cast<CookieCall*>(data));
  GError* error = nullptr;
  // The finish function has to match the call that began the operation, which is why this callback
  // is separate from `cookiesListed`.
  GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
  if (error != nullptr) {
    cookieStoreLog().log(OSLogType::error, std::string("Reading cookies failed: ") + error->message);
    g_error_free(error);
  }
  if (call->listed) call->listed(cookiesOfList(list));
}

void cookieAdded(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CookieCall> call(static_cast<CookieCall*>(data));
  GError* error = nullptr;
  if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error) && error != nullptr) {
    cookieStoreLog().log(OSLogType::error, std::string("Setting a cookie failed: ") + error->message);
    g_error_free(error);
  }
  // Success and failure both end here. `deleteCookie` and `setCookie` callers therefore learn that
  // the operation ended, not how.
  if (call->done) call->done();
}

void cookieDeleted(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CookieCall> call(static_cast<CookieCall*>(data));
  GError* error = nullptr;
  if (!webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error) && error != nullptr) {
    cookieStoreLog().log(OSLogType::error, std::string("Deleting a cookie failed: ") + error->message);
    g_error_free(error);
  }
  // Must run after a failed deletion as well: `deleteCookie` counts these calls down and would
  // otherwise not reach zero.
  if (call->done) call->done();
}

}  // namespace

// ---------------------------------------------------------------- conversions

HTTPCookie cookieFromSoup(SoupCookie* soup) {
  HTTPCookie cookie;
  const char* name = soup_cookie_get_name(soup);
  const char* value = soup_cookie_get_value(soup);
  const char* domain = soup_cookie_get_domain(soup);
  const char* path = soup_cookie_get_path(soup);
  // Constructing a `std::string` from a null pointer is undefined, so null texts become empty
  // ones.
  cookie.name = name != nullptr ? name : "";
  cookie.value = value != nullptr ? value : "";
  cookie.domain = domain != nullptr ? domain : "";
  // An empty path becomes "/". The path is part of the slot key, so both spellings land in the
  // same slot.
  cookie.path = path != nullptr && *path != '\0' ? path : "/";
  cookie.isSecure = soup_cookie_get_secure(soup) != FALSE;
  cookie.isHTTPOnly = soup_cookie_get_http_only(soup) != FALSE;
  // Null means a session cookie, and `expiresDate` stays unset. The date still belongs to the
  // libsoup cookie and is not released here.
  if (GDateTime* expires = soup_cookie_get_expires(soup)) {
    cookie.expiresDate = Date::fromTimeIntervalSince1970(static_cast<double>(g_date_time_to_unix(expires)) +
                                                         g_date_time_get_microsecond(expires) / 1e6);
  }
  switch (soup_cookie_get_same_site_policy(soup)) {
    case SOUP_SAME_SITE_POLICY_LAX: cookie.sameSitePolicy = std::string(HTTPCookie::sameSiteLax); break;
    case SOUP_SAME_SITE_POLICY_STRICT: cookie.sameSitePolicy = std::string(HTTPCookie::sameSiteStrict); break;
    case SOUP_SAME_SITE_POLICY_NONE: break;
  }
  return cookie;
}

SoupCookie* soupCookieFrom(const HTTPCookie& cookie) {
  // The max-age of -1 makes a session cookie; an expiry, if there is one, is set separately below.
  SoupCookie* soup =
      soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(), cookie.path.c_str(), -1);
  if (cookie.expiresDate) {
    const double seconds = cookie.expiresDate->timeIntervalSince1970();
    // Rounding down rather than towards zero keeps the fraction non-negative before 1970 too:
    // -1.25 gives whole -2 and a fraction of 0.75, added as 750000 microseconds.
    const double whole = std::floor(seconds);
    GDateTime* base = g_date_time_new_from_unix_utc(static_cast<gint64>(whole));
    // GLib returns null for a time it cannot represent; the cookie then keeps no expiry.
    if (base != nullptr) {
      GDateTime* expires = g_date_time_add(base, static_cast<GTimeSpan>(std::llround((seconds - whole) * 1e6)));
      soup_cookie_set_expires(soup, expires != nullptr ? expires : base);
      if (expires != nullptr) g_date_time_unref(expires);
      g_date_time_unref(base);
    }
  }
  soup_cookie_set_secure(soup, cookie.isSecure);
  soup_cookie_set_http_only(soup, cookie.isHTTPOnly);
  SoupSameSitePolicy policy = SOUP_SAME_SITE_POLICY_NONE;
  if (cookie.sameSitePolicy) {
    const std::string policyText = asciiLowercased(*cookie.sameSitePolicy);
    if (policyText == HTTPCookie::sameSiteLax) policy = SOUP_SAME_SITE_POLICY_LAX;
    if (policyText == HTTPCookie::sameSiteStrict) policy = SOUP_SAME_SITE_POLICY_STRICT;
  }
  soup_cookie_set_same_site_policy(soup, policy);
  return soup;
}

// ---------------------------------------------------------------- snapshots

CookieSnapshot::CookieSnapshot(std::vector<HTTPCookie> cookies) : cookies_(std::move(cookies)) {
  keys_.reserve(cookies_.size());
  slots_.reserve(cookies_.size());
  for (std::size_t i = 0; i < cookies_.size(); ++i) {
    keys_.push_back(cookieSlotKey(cookies_[i]));
    // The last cookie of a slot wins. With slots A, B, A at indices 0, 1, 2, the map holds A at 2
    // and B at 1, while `cookies_` and `keys_` keep all three entries.
    slots_.insert_or_assign(keys_.back(), i);
  }
}

CookieChanges CookieSnapshot::changesTo(const CookieSnapshot& later) const {
  CookieChanges changes;
  for (std::size_t i = 0; i < later.cookies_.size(); ++i) {
    const std::string& key = later.keys_[i];
    // The lookup cannot miss, since the constructor entered each key.
    if (later.slots_.find(key)->second != i) continue;  // a later cookie of the same slot counts
    const HTTPCookie& now = later.cookies_[i];
    const auto before = slots_.find(key);
    if (before == slots_.end()) {
      changes.added.push_back(now);
    } else if (cookieStateDiffers(cookies_[before->second], now)) {
      // A changed cookie appears in both lists: its old state as removed, its new state as added.
      changes.removed.push_back(cookies_[before->second]);
      changes.added.push_back(now);
    }
  }
  // The second pass looks only for slots missing from `later`; those present in both were settled
  // by the first.
  for (std::size_t i = 0; i < cookies_.size(); ++i) {
    const std::string& key = keys_[i];
    if (slots_.find(key)->second != i) continue;
    if (later.slots_.count(key) == 0) changes.removed.push_back(cookies_[i]);
  }
  return changes;
}

std::optional<Date> CookieSnapshot::earliestExpiry() const {
  std::optional<Date> earliest;
  for (const HTTPCookie& cookie : cookies_) {
    if (cookie.expiresDate && (!earliest || *cookie.expiresDate < *earliest)) earliest = cookie.expiresDate;
  }
  return earliest;
}

// ---------------------------------------------------------------- the store

std::shared_ptr<GtkHTTPCookieStore> GtkHTTPCookieStore::make(WebKitWebsiteDataManager* dataManager) {
  // `std::make_shared` cannot reach the private constructor. The object must be owned by a
  // `shared_ptr`, because reads use `weak_from_this` and telling observers uses
  // `shared_from_this`.
  return std::shared_ptr<GtkHTTPCookieStore>(new GtkHTTPCookieStore(dataManager));
}

GtkHTTPCookieStore::GtkHTTPCookieStore(WebKitWebsiteDataManager* dataManager)
    : dataManager_(WEBKIT_WEBSITE_DATA_MANAGER(g_object_ref(dataManager))),
      manager_(WEBKIT_COOKIE_MANAGER(g_object_ref(webkit_website_data_manager_get_cookie_manager(dataManager)))) {
  // The signal gets a plain `this` and holds no reference, so the destructor has to disconnect it.
  changedHandler_ = g_signal_connect(manager_, "changed", G_CALLBACK(&GtkHTTPCookieStore::changed), this);
}

GtkHTTPCookieStore::~GtkHTTPCookieStore() {
  g_signal_handler_disconnect(manager_, changedHandler_);
  // The cookie manager's reference goes before the data manager's, since it must not outlive the
  // latter.
  g_object_unref(manager_);
  g_object_unref(dataManager_);
}

void GtkHTTPCookieStore::getAllCookies(std::function<void(std::vector<HTTPCookie>)> completion) {
  auto* call = new CookieCall(dataManager_, {}, std::move(completion));
  webkit_cookie_manager_get_all_cookies(manager_, nullptr, allCookiesListed, call);
}

void GtkHTTPCookieStore::getCookies(const std::string& url, std::function<void(std::vector<HTTPCookie>)> completion) {
  auto* call = new CookieCall(dataManager_, {}, std::move(completion));
  webkit_cookie_manager_get_cookies(manager_, url.c_str(), nullptr, cookiesListed, call);
}

void GtkHTTPCookieStore::setCookie(HTTPCookie cookie, std::function<void()> completion) {
  if (!HTTPCookie::isAcceptable(cookie.name, cookie.value)) {
    // Queued rather than called here, so a refused cookie's completion also comes after
    // `setCookie` has returned.
    if (completion) DispatchQueue::main().async(std::move(completion));
    return;
  }
  SoupCookie* soup = soupCookieFrom(cookie);
  auto* call = new CookieCall(dataManager_, std::move(completion), {});
  webkit_cookie_manager_add_cookie(manager_, soup, nullptr, cookieAdded, call);
  soup_cookie_free(soup);
}

void GtkHTTPCookieStore::deleteCookie(const HTTPCookie& cookie, std::function<void()> completion) {
  // WebKit deletes a cookie only when the value matches too: the stored
  // cookies of the slot are found first.
  WebKitWebsiteDataManager* dataManager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_ref(dataManager_));
  // The callback captures the managers instead of `this`, as the store may be gone by the time the
  // list arrives. The extra data manager reference is dropped once, on whichever of the callback's
  // two ways out is taken.
  WebKitCookieManager* manager = manager_;
  getAllCookies(
      [dataManager, manager, cookie, completion = std::move(completion)](std::vector<HTTPCookie> stored) mutable {
        std::vector<HTTPCookie> same;
        for (auto& candidate : stored) {
          if (candidate.isSameCookie(cookie)) same.push_back(std::move(candidate));
        }
        if (same.empty()) {
          releaseOnLaterTurn(dataManager);
          if (completion) completion();
          return;
        }
        // The completion comes with the last deletion's end.
        auto remaining = std::make_shared<std::size_t>(same.size());
        auto shared = std::make_shared<std::function<void()>>(std::move(completion));
        for (const auto& match : same) {
          SoupCookie* soup = soupCookieFrom(match);
          auto* call = new CookieCall(dataManager,
                                      [remaining, shared] {
                                        if (--*remaining == 0 && *shared) (*shared)();
                                      },
                                      {});
          webkit_cookie_manager_delete_cookie(manager, soup, nullptr, cookieDeleted, call);
          soup_cookie_free(soup);
        }
        releaseOnLaterTurn(dataManager);
      });
}

void GtkHTTPCookieStore::addObserver(const std::shared_ptr<HTTPCookieStoreObserver>& observer) {
  if (!observer) return;
  std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : observers_) {
    // Registering an observer twice has no effect, so it is told once per change.
    if (weak.lock() == observer) return;
  }
  // A read already in flight will serve as the baseline for this observer too, so no second one is
  // started.
  observers_.push_back(observer);
  // The first observer's baseline.
  if (!hasBaseline_ && !reading_) startRead();
}

void GtkHTTPCookieStore::removeObserver(const std::shared_ptr<HTTPCookieStoreObserver>& observer) {
  // Removing the last observer leaves `hasBaseline_` alone; `changed` and `readEnded` clear it
  // when they find nobody registered.
  std::erase_if(observers_, [&](const auto& weak) { return weak.expired() || weak.lock() == observer; });
}

bool GtkHTTPCookieStore::hasObservers() {
  std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
  return !observers_.empty();
}

void GtkHTTPCookieStore::changed(WebKitCookieManager*, gpointer self) {
  auto* store = static_cast<GtkHTTPCookieStore*>(self);
  if (!store->hasObservers()) {
    // Nobody is told; the next observer starts from a read of its own.
    store->hasBaseline_ = false;
    return;
  }
  if (store->reading_) {
    // A flag, not a counter: five signals during one read ask for a single further read.
    store->readAgain_ = true;
    return;
  }
  ++store->changeReads_;
  store->startRead();
}

void GtkHTTPCookieStore::startRead() {
  reading_ = true;
  // A read in flight does not keep the store alive; if the store has gone, the list is dropped.
  std::weak_ptr<GtkHTTPCookieStore> weak = weak_from_this();
  getAllCookies([weak](std::vector<HTTPCookie> cookies) {
    if (auto store = weak.lock()) store->readEnded(std::move(cookies));
  });
}

void GtkHTTPCookieStore::readEnded(std::vector<HTTPCookie> cookies) {
  // Cleared before observers are told, so a signal raised from one of their calls can start a
  // read.
  reading_ = false;
  if (!hasObservers()) {
    // Nobody to tell; a later observer starts from a fresh read.
    readAgain_ = false;
    hasBaseline_ = false;
    return;
  }
  takeRead(std::move(cookies));
  // Members can still be used here even if an observer released the store, because the lambda in
  // `startRead` holds a strong reference during this call.
  if (readAgain_) {
    readAgain_ = false;
    ++changeReads_;
    startRead();
  }
}

void GtkHTTPCookieStore::scheduleExpiryRead() {
  const auto due = last_.earliestExpiry();
  // A wake pending at or before the new expiry is enough, as it looks again when it fires. One at
  // 12:00 covers an expiry at 13:00, but an expiry at 11:00 needs its own.
  if (!due || (expiryWake_ && *expiryWake_ <= *due)) return;
  expiryWake_ = due;
  // At most a day at a time, so a wall clock set meanwhile is followed.
  const double seconds = std::clamp(due->timeIntervalSince(Date::now()), 0.0, 86400.0);
  // Rounds up, so the conversion to `Duration` does not shorten the wait and wake before the
  // expiry.
  const auto delay = std::chrono::ceil<Duration>(std::chrono::duration<double>(seconds));
  std::weak_ptr<GtkHTTPCookieStore> weak = weak_from_this();
  DispatchQueue::main().asyncAfter(delay, [weak, due = *due] {
    auto store = weak.lock();
    if (!store) return;
    // Only the wake that is still the pending one clears the field. Without this,
    // `scheduleExpiryRead` below would see its own old entry and return without a new wake.
    if (store->expiryWake_ == due) store->expiryWake_.reset();
    if (!store->hasBaseline_ || !store->hasObservers()) return;
    // Reached early when the wait was cut to a day: an expiry three days off wakes after one day
    // and is scheduled again.
    if (Date::now() < due) {
      store->scheduleExpiryRead();
    } else if (store->reading_) {
      store->readAgain_ = true;
    } else {
      ++store->changeReads_;
      store->startRead();
    }
  });
}

void GtkHTTPCookieStore::takeRead(std::vector<HTTPCookie> cookies) {
  CookieSnapshot current(std::move(cookies));
  if (!hasBaseline_) {
    last_ = std::move(current);
    hasBaseline_ = true;
    scheduleExpiryRead();
    return;
  }
  // The comparison has to come before `last_` is replaced, and the replacement before observers
  // are told, so a read taken during their calls compares with the current state.
  CookieChanges changes = last_.changesTo(current);
  last_ = std::move(current);
  scheduleExpiryRead();
  // Equal reads tell nobody and leave `lastChanges_` at the last real difference.
  if (changes.empty()) return;
  lastChanges_ = std::move(changes);

  // Strong references in a separate list: an observer's call may add or remove observers, which
  // would invalidate iteration over `observers_`, or release another observer.
  std::vector<std::shared_ptr<HTTPCookieStoreObserver>> observers;
  for (const auto& weak : observers_) {
    if (auto alive = weak.lock()) observers.push_back(std::move(alive));
  }
  // This store may go with an observer's call; it stays for the loop.
  auto self = shared_from_this();
  for (const auto& observer : observers) {
    // One removed by an earlier observer's call is not told any more.
    const bool registered =
        std::any_of(observers_.begin(), observers_.end(), [&](const auto& weak) { return weak.lock() == observer; });
    if (registered) observer->cookiesDidChange(*this);
  }
}

}  // namespace platform::webkitgtk

/*
 * Keeps cookies and per-site data records in memory and, for a persistent store with a folder,
 * mirrors them in two JSON files. Cookie changes first reach the data store through the change
 * handler, which schedules a save, and then the observers on a later turn of the main queue. Saves
 * are gathered so that a burst of changes is written once, and the destructor writes what is left.
 * Each of the two stores guards its state with its own mutex and calls handlers and observers only
 * after releasing it. Expired cookies are removed by timed wakes, and reads filter them out in the
 * meantime.
 */
#include "Platform/WebKit/HeadlessWebsiteDataStore.hpp"

#include "Platform/Text/Ascii.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>

#include <boost/json.hpp>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "Platform/WebKit/UserContentController.hpp"
#include "SelectorMessages.hpp"

namespace platform {

namespace {

/// Calls `completion` on the main thread's next turn, as the engine answers.
template <class... Args>
void complete(std::function<void(Args...)> completion, std::decay_t<Args>... arguments) {
  // Without a completion nothing is queued. Otherwise the arguments were fixed at the call, so the
  // receiver sees the state of that moment and not of the later turn.
  if (!completion) return;
  DispatchQueue::main().async([completion = std::move(completion), ... arguments = std::move(arguments)]() mutable {
    completion(std::move(arguments)...);
  });
}

// The expiry moment itself counts as expired, and a cookie without a date does not expire here.
bool hasExpired(const HTTPCookie& cookie, Date now) { return cookie.expiresDate && *cookie.expiresDate <= now; }

const Logger& storeFilesLog() {
  // Allocated once and never deleted, so it can still be used by a store that is destroyed while
  // the program exits.
  static const auto* logger = new Logger("tovel.platform.webkit", "datastore");
  return *logger;
}

constexpr std::string_view terminateNetworkProcessSelector = "_terminateNetworkProcess";
constexpr std::string_view cookiesFileName = "cookies.json";
constexpr std::string_view recordsFileName = "records.json";

/// The kinds of data that live only as long as the process.
bool isKeptInMemoryOnly(std::string_view type) {
  return type == WebsiteDataType::memoryCache || type == WebsiteDataType::sessionStorage;
}

/// The longest one expiry wake sleeps; a later expiry is waited for in
/// steps, so a wall clock set meanwhile is followed.
constexpr std::chrono::hours longestExpiryWake(24);

// Needs a cookie with an expiry date, because expiresDate is dereferenced unchecked; saveIfChanged
// leaves session cookies out before calling this.
boost::json::object cookieFileEntry(const HeadlessHTTPCookieStore::StoredCookie& stored) {
  const HTTPCookie& cookie = stored.cookie;
  boost::json::object entry;
  entry["name"] = cookie.name;
  entry["value"] = cookie.value;
  entry["domain"] = cookie.domain;
  entry["path"] = cookie.path;
  entry["secure"] = cookie.isSecure;
  entry["httpOnly"] = cookie.isHTTPOnly;
  entry["expires"] = cookie.expiresDate->timeIntervalSince1970();
  // Left out when there is no policy, which textField turns back into an absent one on reading.
  if (cookie.sameSitePolicy) entry["sameSite"] = *cookie.sameSitePolicy;
  entry["lastSet"] = stored.lastSet.timeIntervalSince1970();
  return entry;
}

// A missing key and a value of another type look alike to the caller: both give no value.
std::optional<std::string> textField(const boost::json::object& entry, std::string_view key) {
  const auto* value = entry.if_contains(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

std::optional<double> numberField(const boost::json::object& entry, std::string_view key) {
  const auto* value = entry.if_contains(key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double number = value->to_number<double>();
  // Integers and floating-point numbers are both taken, but infinity and NaN are refused so that
  // no date is built from them.
  return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

// Missing or not a boolean reads as false.
bool flagField(const boost::json::object& entry, std::string_view key) {
  const auto* value = entry.if_contains(key);
  return value != nullptr && value->is_bool() && value->get_bool();
}

/// The cookie of a file entry; none for an entry that is not one.
std::optional<HeadlessHTTPCookieStore::StoredCookie> cookieOfFileEntry(const boost::json::value& value) {
  if (!value.is_object()) return std::nullopt;
  const auto& entry = value.get_object();
  auto name = textField(entry, "name");
  auto cookieValue = textField(entry, "value");
  auto domain = textField(entry, "domain");
  auto path = textField(entry, "path");
  auto expires = numberField(entry, "expires");
  auto lastSet = numberField(entry, "lastSet");
  // Name and value may be empty strings, but they must be there, and the domain must not be empty.
  // An expiry is required too, since only cookies that have one are written. The flags and the
  // policy below are optional.
  if (!name || !cookieValue || !domain || domain->empty() || !path || !expires || !lastSet) return std::nullopt;
  HeadlessHTTPCookieStore::StoredCookie stored{HTTPCookie{}, Date::fromTimeIntervalSince1970(*lastSet)};
  HTTPCookie& cookie = stored.cookie;
  cookie.name = std::move(*name);
  cookie.value = std::move(*cookieValue);
  cookie.domain = std::move(*domain);
  cookie.path = std::move(*path);
  cookie.isSecure = flagField(entry, "secure");
  cookie.isHTTPOnly = flagField(entry, "httpOnly");
  cookie.expiresDate = Date::fromTimeIntervalSince1970(*expires);
  cookie.sameSitePolicy = textField(entry, "sameSite");
  return stored;
}

/// The parsed content of a store's file; null when there is none, or when
/// it cannot be read (logged).
boost::json::value readStoreFile(const std::filesystem::path& path) {
  // With an error code, exists() does not throw; a path that cannot be examined is treated like a
  // file that is not there.
  std::error_code missing;
  if (!std::filesystem::exists(path, missing)) return nullptr;
  try {
    const Data contents = FileManager::contentsOfFile(path);
    boost::system::error_code error;
    boost::json::value parsed = boost::json::parse(contents.asStringView(), error);
    // The root must be an object. An array or a bare number parses without error, yet is logged
    // and taken as empty like broken text.
    if (!error && parsed.is_object()) return parsed;
    storeFilesLog().log(OSLogType::error, "A website data file is not readable and is taken as empty: " + path.string());
  } catch (const std::exception& error) {
    storeFilesLog().log(OSLogType::error, std::string("Reading a website data file failed: ") + error.what());
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- cookie store

std::string HeadlessHTTPCookieStore::siteOf(const HTTPCookie& cookie) {
  std::string_view domain = cookie.domain;
  while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  return asciiLowercased(domain);
}

void HeadlessHTTPCookieStore::getAllCookies(std::function<void(std::vector<HTTPCookie>)> completion) {
  complete(std::move(completion), cookies());
}

// Stores, replaces or deletes, depending on the expiry date. A cookie that is not acceptable
// changes nothing, but its completion is still called, so the caller is not told of the refusal.
void HeadlessHTTPCookieStore::setCookie(HTTPCookie cookie, std::function<void()> completion) {
  if (!HTTPCookie::isAcceptable(cookie.name, cookie.value)) {
    complete(std::move(completion));
    return;
  }
  const Date now = Date::now();
  std::optional<Date> expires;
  {
    std::lock_guard lock(mutex_);
    auto same = std::find_if(cookies_.begin(), cookies_.end(),
                             [&](const StoredCookie& stored) { return stored.cookie.isSameCookie(cookie); });
    // Copied before the cookie is moved into the list, because the wake is scheduled after that.
    expires = cookie.expiresDate;
    // Setting a cookie whose date has passed is a deletion: the stored match goes, the new one is
    // not kept, and no wake is needed.
    if (hasExpired(cookie, now)) {
      expires.reset();
      if (same != cookies_.end()) cookies_.erase(same);
    } else if (same != cookies_.end()) {
      *same = StoredCookie{std::move(cookie), now};
    } else {
      cookies_.push_back(StoredCookie{std::move(cookie), now});
    }
  }
  // The order matters: the handler runs at once and marks the data unsaved, while the completion
  // is queued ahead of the observers' notice and so runs before it on the main queue. All of this
  // happens outside the lock, which tellChangeHandler takes again.
  tellChangeHandler();
  complete(std::move(completion));
  announceChange();
  if (expires) scheduleExpiry(expires);
}

// With no matching cookie only the completion is called; neither the change handler nor the
// observers hear of it.
void HeadlessHTTPCookieStore::deleteCookie(const HTTPCookie& cookie, std::function<void()> completion) {
  bool deleted = false;
  {
    std::lock_guard lock(mutex_);
    deleted =
        std::erase_if(cookies_, [&](const StoredCookie& stored) { return stored.cookie.isSameCookie(cookie); }) != 0;
  }
  if (deleted) tellChangeHandler();
  complete(std::move(completion));
  if (deleted) announceChange();
}

void HeadlessHTTPCookieStore::addObserver(const std::shared_ptr<HTTPCookieStoreObserver>& observer) {
  if (!observer) return;
  std::lock_guard lock(mutex_);
  // Observers are held weakly, so entries whose observer has gone are swept out whenever one is
  // added or removed.
  std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : observers_) {
    // An observer added twice is kept once, so it gets one call per change.
    if (weak.lock() == observer) return;
  }
  observers_.push_back(observer);
}

void HeadlessHTTPCookieStore::removeObserver(const std::shared_ptr<HTTPCookieStoreObserver>& observer) {
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [&](const auto& weak) { return weak.expired() || weak.lock() == observer; });
}

// Filters by date as well, because a wake may come later than the expiry and the list can still
// hold expired cookies until then.
std::vector<HTTPCookie> HeadlessHTTPCookieStore::cookies() const {
  const Date now = Date::now();
  std::lock_guard lock(mutex_);
  std::vector<HTTPCookie> result;
  for (const StoredCookie& stored : cookies_) {
    if (!hasExpired(stored.cookie, now)) result.push_back(stored.cookie);
  }
  return result;
}

// Like cookies(), but with the time each was last set, which the file needs for later removals by
// date.
std::vector<HeadlessHTTPCookieStore::StoredCookie> HeadlessHTTPCookieStore::storedCookies() const {
  const Date now = Date::now();
  std::lock_guard lock(mutex_);
  std::vector<StoredCookie> result;
  for (const StoredCookie& stored : cookies_) {
    if (!hasExpired(stored.cookie, now)) result.push_back(stored);
  }
  return result;
}

// Puts back cookies read from a file with their own lastSet instead of the current time. Neither
// the change handler nor the observers are told, so loading does not cause a save. When two
// entries name the same cookie, the later one wins.
void HeadlessHTTPCookieStore::restore(std::vector<StoredCookie> cookies) {
  const Date now = Date::now();
  bool expires = false;
  {
    std::lock_guard lock(mutex_);
    for (StoredCookie& stored : cookies) {
      if (!HTTPCookie::isAcceptable(stored.cookie.name, stored.cookie.value) || hasExpired(stored.cookie, now)) continue;
      expires = expires || stored.cookie.expiresDate.has_value();
      auto same = std::find_if(cookies_.begin(), cookies_.end(),
                               [&](const StoredCookie& kept) { return kept.cookie.isSameCookie(stored.cookie); });
      if (same != cookies_.end()) {
        *same = std::move(stored);
      } else {
        cookies_.push_back(std::move(stored));
      }
    }
  }
  // Scheduled once after all cookies are in, with no date given, so the earliest expiry in the
  // whole list is looked up.
  if (expires) scheduleExpiry();
}

void HeadlessHTTPCookieStore::setChangeHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  changeHandler_ = std::move(handler);
}

// expiryWake_ is the date the current wake is meant for, and a new wake is queued only for an
// earlier one. With a wake for 15:00, a cookie expiring at 16:00 adds nothing, while one expiring
// at 14:00 queues a further wake. Without an argument the earliest date of all cookies is used.
void HeadlessHTTPCookieStore::scheduleExpiry(std::optional<Date> expiry) {
  const Date now = Date::now();
  Date due = Date::distantFuture();
  {
    std::lock_guard lock(mutex_);
    if (expiry) {
      due = *expiry;  // one new expiry: the others are waited for already
    } else {
      for (const StoredCookie& stored : cookies_) {
        if (stored.cookie.expiresDate && *stored.cookie.expiresDate < due) due = *stored.cookie.expiresDate;
      }
    }
    // A due date still at distantFuture means there is nothing to wait for.
    if (due >= Date::distantFuture() || (expiryWake_ && *expiryWake_ <= due)) return;
    expiryWake_ = due;
  }
  // Whole nanoseconds, at most one step; the wake checks the date again.
  const double seconds = std::clamp(due.timeIntervalSince(now), 0.0, static_cast<double>(longestExpiryWake.count()) * 3600);
  // Rounded up so that rounding does not wake the store before the date. An expiry 30 hours away
  // is waited for in steps of 24 and 6 hours, and one already past gives a delay of zero.
  const auto delay = std::chrono::ceil<Duration>(std::chrono::duration<double>(seconds));
  std::weak_ptr<HeadlessHTTPCookieStore> weak = weak_from_this();
  DispatchQueue::main().asyncAfter(delay, [weak, due] {
    if (auto store = weak.lock()) store->expireCookies(due);
  });
}

// Runs at a wake, which may be only a step on the way: it removes what has expired by now, tells
// of the change only if something went, and schedules the next wake.
void HeadlessHTTPCookieStore::expireCookies(Date due) {
  const Date now = Date::now();
  bool expired = false;
  {
    std::lock_guard lock(mutex_);
    // Cleared only if this wake is the current one. It has to happen before scheduleExpiry below:
    // after a mere step the due date is unchanged, and a mark left standing would make that call
    // return without queueing the next step.
    if (expiryWake_ == due) expiryWake_.reset();
    expired = std::erase_if(cookies_, [now](const StoredCookie& stored) { return hasExpired(stored.cookie, now); }) != 0;
  }
  if (expired) {
    tellChangeHandler();
    announceChange();
  }
  scheduleExpiry();
}

// Gives one entry per unexpired cookie, so a site with three cookies appears three times; collect
// merges them.
std::vector<std::pair<std::string, Date>> HeadlessHTTPCookieStore::sites() const {
  const Date now = Date::now();
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, Date>> result;
  for (const StoredCookie& stored : cookies_) {
    if (!hasExpired(stored.cookie, now)) result.emplace_back(siteOf(stored.cookie), stored.lastSet);
  }
  return result;
}

// The predicate runs while mutex_ is held, so it must not call back into this cookie store.
void HeadlessHTTPCookieStore::removeCookies(const std::function<bool(const std::string& site, Date lastSet)>& matches) {
  bool deleted = false;
  {
    std::lock_guard lock(mutex_);
    deleted = std::erase_if(cookies_, [&](const StoredCookie& stored) {
                return matches(siteOf(stored.cookie), stored.lastSet);
              }) != 0;
  }
  if (deleted) {
    tellChangeHandler();
    announceChange();
  }
}

void HeadlessHTTPCookieStore::tellChangeHandler() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    // Copied out so that the handler runs without the lock. It can lead straight to a save, which
    // calls storedCookies and takes the same mutex.
    handler = changeHandler_;
  }
  if (handler) handler();
}

// Tells the observers on a later main-queue turn. The living ones are collected under the lock and
// called without it, so an observer may add or remove observers or change cookies during its call.
// Each change queues its own notice; they are not merged.
void HeadlessHTTPCookieStore::announceChange() {
  std::weak_ptr<HeadlessHTTPCookieStore> weak = weak_from_this();
  DispatchQueue::main().async([weak] {
    auto store = weak.lock();
    if (!store) return;
    std::vector<std::shared_ptr<HTTPCookieStoreObserver>> observers;
    {
      std::lock_guard lock(store->mutex_);
      for (const auto& observer : store->observers_) {
        if (auto alive = observer.lock()) observers.push_back(std::move(alive));
      }
    }
    for (const auto& observer : observers) {
      // One removed by an earlier observer's call is not told any more.
      bool registered = false;
      {
        std::lock_guard lock(store->mutex_);
        registered = std::any_of(store->observers_.begin(), store->observers_.end(),
                                 [&](const auto& weakObserver) { return weakObserver.lock() == observer; });
      }
      if (registered) observer->cookiesDidChange(*store);
    }
  });
}

// ---------------------------------------------------------------- data store

HeadlessWebsiteDataStore::HeadlessWebsiteDataStore(bool persistent, std::optional<UUID> identifier,
                                                   std::shared_ptr<WebKitClass> type,
                                                   std::optional<std::filesystem::path> folder)
    : persistent_(persistent),
      identifier_(identifier),
      type_(std::move(type)),
      folder_(persistent ? std::move(folder) : std::nullopt) {
  // A store that is not persistent has dropped its folder by now, so this also keeps it from
  // reading or writing files.
  if (!folder_) return;
  load();
  cookieStore_->setChangeHandler([this] { scheduleSave(); });
}

HeadlessWebsiteDataStore::~HeadlessWebsiteDataStore() {
  // The handler captures a raw pointer to this store, so it is taken off before the store goes, in
  // case the cookie store is still held elsewhere.
  cookieStore_->setChangeHandler({});
  // A save still queued holds the store weakly and will find it gone, so pending changes have to
  // be written here.
  saveIfChanged();
}

// Only one selector can be answered, and only when the store was given a class whose instances
// respond to it.
bool HeadlessWebsiteDataStore::respondsToSelector(std::string_view selector) const {
  return type_ != nullptr && selector == terminateNetworkProcessSelector && type_->instancesRespondToSelector(selector);
}

std::any HeadlessWebsiteDataStore::perform(std::string_view selector, std::vector<std::any>) {
  if (!respondsToSelector(selector)) selector_messages::unrecognized(selector);
  std::lock_guard lock(mutex_);
  // The termination is only counted; stored data and cookies stay as they are.
  ++networkProcessTerminations_;
  return {};
}

std::size_t HeadlessWebsiteDataStore::networkProcessTerminationCount() const {
  std::lock_guard lock(mutex_);
  return networkProcessTerminations_;
}

// Makes the folder, accessible to its owner alone, and fills both stores from the files. A failure
// here is logged and not thrown, so the store still comes up, with whatever could be read.
void HeadlessWebsiteDataStore::load() {
  std::error_code error;
  std::filesystem::create_directories(*folder_, error);
  if (!error) std::filesystem::permissions(*folder_, std::filesystem::perms::owner_all, error);
  if (error) {
    storeFilesLog().log(OSLogType::error, "The website data folder " + folder_->string() +
                                              " cannot be made; the store keeps its data in memory: " +
                                              error.message());
  }

  const boost::json::value cookies = readStoreFile(*folder_ / cookiesFileName);
  if (const auto* list = cookies.is_object() ? cookies.get_object().if_contains("cookies") : nullptr;
      list != nullptr && list->is_array()) {
    std::vector<HeadlessHTTPCookieStore::StoredCookie> restored;
    for (const auto& entry : list->get_array()) {
      // An entry that is not a usable cookie is skipped without giving up the others.
      if (auto cookie = cookieOfFileEntry(entry)) restored.push_back(std::move(*cookie));
    }
    cookieStore_->restore(std::move(restored));
  }

  // The expected shape is an object "sites" that maps each site to its kinds, and each kind to its
  // modification time in seconds since 1970.
  const boost::json::value records = readStoreFile(*folder_ / recordsFileName);
  const auto* sites = records.is_object() ? records.get_object().if_contains("sites") : nullptr;
  if (sites == nullptr || !sites->is_object()) return;
  std::lock_guard lock(mutex_);
  for (const auto& [site, kinds] : sites->get_object()) {
    if (site.empty() || !kinds.is_object()) continue;
    for (const auto& [kind, modified] : kinds.get_object()) {
      // Cookies are left out because collect takes them from the cookie store, and memory-only
      // kinds because they must not outlive the process, even if a file names them.
      if (!modified.is_number() || kind == WebsiteDataType::cookies || isKeptInMemoryOnly(kind)) continue;
      const double seconds = modified.to_number<double>();
      if (std::isfinite(seconds)) {
        sites_[std::string(site)][std::string(kind)] = Date::fromTimeIntervalSince1970(seconds);
      }
    }
  }
}

// Marks the data as changed and queues at most one save. Ten changes within one main-queue turn
// set unsaved_ ten times but lead to a single write.
void HeadlessWebsiteDataStore::scheduleSave() {
  if (!folder_) return;
  {
    std::lock_guard lock(mutex_);
    unsaved_ = true;
    if (saveScheduled_) return;
    saveScheduled_ = true;
  }
  std::weak_ptr<HeadlessWebsiteDataStore> weak = weak_from_this();
  if (weak.expired()) {
    saveIfChanged();  // a store no shared pointer holds writes at once
    return;
  }
  DispatchQueue::main().async([weak] {
    if (auto store = weak.lock()) store->saveIfChanged();
  });
}

// Takes a snapshot under the lock and writes the files without it, so slow disk work does not
// block readers. It returns early when nothing has changed since the last save.
void HeadlessWebsiteDataStore::saveIfChanged() {
  boost::json::object records;
  {
    std::lock_guard lock(mutex_);
    // Cleared even when nothing needs writing; otherwise scheduleSave would take a save to be
    // still queued and never queue another.
    saveScheduled_ = false;
    if (!folder_ || !unsaved_) return;
    // Cleared before the write, so a change arriving during it marks the data unsaved again and
    // gets its own save.
    unsaved_ = false;
    boost::json::object sites;
    for (const auto& [site, data] : sites_) {
      boost::json::object kinds;
      for (const auto& [kind, modified] : data) {
        if (!isKeptInMemoryOnly(kind)) kinds[kind] = modified.timeIntervalSince1970();
      }
      // A site with nothing but memory-only kinds is left out of the file altogether.
      if (!kinds.empty()) sites[site] = std::move(kinds);
    }
    records["sites"] = std::move(sites);
  }
  boost::json::array cookieList;
  for (const auto& stored : cookieStore_->storedCookies()) {
    // Session cookies stay out of the file, which also gives cookieFileEntry the expiry date it
    // relies on.
    if (!stored.cookie.isSessionOnly()) cookieList.push_back(cookieFileEntry(stored));
  }
  boost::json::object cookies;
  cookies["cookies"] = std::move(cookieList);

  try {
    // The folder is asked for again at each save, in case it has been removed since loading. The
    // modes leave folder and files to their owner alone.
    FileManager::createDirectory(*folder_, true, 0700);
    for (const auto& [name, content] : {std::pair{cookiesFileName, boost::json::serialize(cookies)},
                                        std::pair{recordsFileName, boost::json::serialize(records)}}) {
      const Data bytes = Data::fromString(content);
      FileManager::writeAtomically(*folder_ / name, bytes.bytes(), 0600);
    }
    std::lock_guard lock(mutex_);
    saveFailed_ = false;
  } catch (const std::exception& error) {
    std::lock_guard lock(mutex_);
    // Only the first failure in a row is logged; a successful write clears the flag, so a later
    // failure is reported again.
    if (!saveFailed_) {
      storeFilesLog().log(OSLogType::error, "Writing the website data of " + folder_->string() +
                                                " failed; the store keeps its data in memory: " + error.what());
    }
    saveFailed_ = true;
  }
}

std::vector<ProxyConfiguration> HeadlessWebsiteDataStore::proxyConfigurations() const {
  std::lock_guard lock(mutex_);
  return proxies_;
}

void HeadlessWebsiteDataStore::setProxyConfigurations(std::vector<ProxyConfiguration> configurations) {
  // The whole list is checked before anything is stored, so one bad entry throws and leaves the
  // earlier configurations in place.
  for (const ProxyConfiguration& configuration : configurations) {
    if (configuration.host.empty() || configuration.port == 0) {
      throw WebKitError("NSInvalidArgumentException", "A proxy configuration needs a host and a port from 1 to 65535");
    }
  }
  std::lock_guard lock(mutex_);
  proxies_ = std::move(configurations);
}

// Builds one record per site, ordered by name, from the stored data and the cookies; a null types
// means every kind. A site with both a stored kind and cookies gets a single record listing both.
// The cookie store is asked only after mutex_ is released, so the two locks are not held together.
std::vector<WebsiteDataRecord> HeadlessWebsiteDataStore::collect(const WebsiteDataTypes* types) const {
  auto wanted = [types](std::string_view type) { return types == nullptr || types->count(type) != 0; };
  std::map<std::string, WebsiteDataTypes, std::less<>> bySite;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [site, data] : sites_) {
      for (const auto& entry : data) {
        if (wanted(entry.first)) bySite[site].insert(entry.first);
      }
    }
  }
  if (wanted(WebsiteDataType::cookies)) {
    for (const auto& site : cookieStore_->sites()) bySite[site.first].insert(std::string(WebsiteDataType::cookies));
  }
  std::vector<WebsiteDataRecord> records;
  for (auto& [site, kinds] : bySite) records.push_back(WebsiteDataRecord{site, std::move(kinds)});
  return records;
}

void HeadlessWebsiteDataStore::fetchDataRecordsOfTypes(WebsiteDataTypes types,
                                                       std::function<void(std::vector<WebsiteDataRecord>)> completion) {
  complete(std::move(completion), collect(&types));
}

// Removes the given kinds changed at or after since: with a limit of 12:00, an entry from 12:00
// goes and one from 11:59 stays. Cookies are judged by when they were last set.
void HeadlessWebsiteDataStore::removeDataOfTypes(WebsiteDataTypes types, Date since, std::function<void()> completion) {
  {
    std::lock_guard lock(mutex_);
    for (auto site = sites_.begin(); site != sites_.end();) {
      std::erase_if(site->second,
                    [&](const auto& entry) { return types.count(entry.first) != 0 && entry.second >= since; });
      // A site left without data is erased, so it does not come back as an empty entry; erase
      // returns the next position, which keeps the loop valid.
      site = site->second.empty() ? sites_.erase(site) : std::next(site);
    }
  }
  if (types.count(WebsiteDataType::cookies) != 0) {
    cookieStore_->removeCookies([since](const std::string&, Date lastSet) { return lastSet >= since; });
  }
  // Removing cookies may already have scheduled a save through the change handler. For a store
  // held by a shared pointer, this call then joins the one that is queued.
  scheduleSave();
  complete(std::move(completion));
}

// Removes the given kinds from the named sites, whatever their age. Only the display names of the
// records count; the kinds listed inside them are not consulted.
void HeadlessWebsiteDataStore::removeDataOfTypes(WebsiteDataTypes types, std::vector<WebsiteDataRecord> records,
                                                 std::function<void()> completion) {
  std::set<std::string, std::less<>> named;
  for (const WebsiteDataRecord& record : records) named.insert(record.displayName);
  {
    std::lock_guard lock(mutex_);
    for (const std::string& name : named) {
      auto site = sites_.find(name);
      if (site == sites_.end()) continue;
      std::erase_if(site->second, [&](const auto& entry) { return types.count(entry.first) != 0; });
      if (site->second.empty()) sites_.erase(site);
    }
  }
  if (types.count(WebsiteDataType::cookies) != 0) {
    // Capturing the names by reference is enough, because removeCookies calls the predicate only
    // before it returns. Names must match the form siteOf gives, which is also what collect
    // reports.
    cookieStore_->removeCookies([&named](const std::string& site, Date) { return named.count(site) != 0; });
  }
  scheduleSave();
  complete(std::move(completion));
}

// Records a kind of data for a site and keeps the latest time: an entry from 10:00 stays when
// 09:00 is added and moves on when 11:00 is. The name is used as given, without lowering its
// letters.
void HeadlessWebsiteDataStore::addData(const std::string& displayName, std::string_view type, Date modified) {
  {
    std::lock_guard lock(mutex_);
    auto& data = sites_[displayName];
    auto [entry, added] = data.emplace(std::string(type), modified);
    if (!added && entry->second < modified) entry->second = modified;
  }
  scheduleSave();
}

// Passing null asks for every kind, cookies and memory-only data included.
std::vector<WebsiteDataRecord> HeadlessWebsiteDataStore::records() const { return collect(nullptr); }

}  // namespace platform

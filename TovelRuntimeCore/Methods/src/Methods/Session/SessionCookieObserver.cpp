/*
 * Turns changes in a session's cookie store into events. The store only says that something
 * changed, so the observer reads the full list each time, builds a snapshot keyed by name, domain
 * and path, and compares it with the previous one. The first list serves as the baseline and sends
 * nothing. Differences become batches of events that leave in order, because each batch's task
 * waits for the one before. The table in SessionWebsiteDataStoreManager holds one observer per
 * session id; stopping drops it and ends the batches still queued.
 */
#include "TovelRuntimeCore/Methods/Session/SessionCookieObserver.hpp"

#include <charconv>
#include <string>
#include <utility>
#include <variant>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "PelmoraBase/Extensions/Text.hpp"
#include "Platform/Coding/Encoder.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/Session/SessionCookies.hpp"
#include "TovelRuntimeCore/Methods/Session/SessionMethods.hpp"
#include "TovelRuntimeCore/WebView/WebViewWebsiteDataStore.hpp"

namespace tovel {

namespace {

using SessionCookieKeys = platform::KeyedEncodingContainer<platform::AnyCodingKey>;

/// One value of a cookie record, encoded as the bare JSON value.
struct AnyEncodable {
  std::variant<std::string, bool, std::int64_t, double> value;

  static AnyEncodable from(const boost::json::value& json) {
    if (const auto* text = json.if_string()) return {std::string(*text)};
    if (const auto* flag = json.if_bool()) return {*flag};
    if (const auto* integer = json.if_int64()) return {*integer};
    if (const auto* number = json.if_double()) return {*number};
    if (const auto* unsignedInteger = json.if_uint64()) return {static_cast<double>(*unsignedInteger)};
    // null, arrays and objects go out as their JSON text, so null becomes the string "null".
    return {boost::json::serialize(json)};
  }

  void encode(platform::Encoder& encoder) const {
    auto container = encoder.singleValueContainer();
    std::visit(
        [&container](const auto& held) {
          if constexpr (std::is_same_v<std::decay_t<decltype(held)>, std::string>) {
            container->encode(std::string_view(held));
          } else {
            container->encode(held);
          }
        },
        value);
  }
};

/// A cookie record, keys in the record's order.
struct CookieRecordValues {
  std::vector<std::pair<std::string, AnyEncodable>> members;

  void encode(platform::Encoder& encoder) const {
    SessionCookieKeys container = encoder.container<platform::AnyCodingKey>();
    for (const auto& [key, value] : members) container.encode(value, platform::AnyCodingKey(key));
  }
};

struct SessionCookieChangedPayload {
  std::string sessionId;
  CookieRecordValues cookie;
  std::string cause;
  bool removed = false;

  void encode(platform::Encoder& encoder) const {
    SessionCookieKeys container = encoder.container<platform::AnyCodingKey>();
    container.encode(sessionId, "sessionId");
    container.encode(cookie, "cookie");
    container.encode(cause, "cause");
    container.encode(removed, "removed");
  }
};

SessionCookieChangedPayload cookieChangedPayload(const std::string& sessionId, const SessionCookieChange& change) {
  SessionCookieChangedPayload payload;
  payload.sessionId = sessionId;
  payload.cookie.members.reserve(change.cookie.size());
  for (const auto& member : change.cookie) {
    payload.cookie.members.emplace_back(std::string(member.key()), AnyEncodable::from(member.value()));
  }
  payload.cause = change.cause;
  payload.removed = change.removed;
  return payload;
}

/// `text` as one part of a signature: its length in characters, ":", itself.
void appendSignaturePart(std::string& signature, std::string_view text) {
  bool ascii = true;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  // The length in front keeps parts apart even when a value holds the separators: abc then true
  // gives 3:abc|4:true. An empty first part still writes 0:, so the part after it gets its bar.
  if (!signature.empty()) signature += '|';
  signature += std::to_string(ascii ? text.size() : pelmora::characterCount(text));
  signature += ':';
  signature += text;
}

/// The shortest text that reads back as `seconds`: plain decimals with ".0"
/// on a whole number ("1700000000.0"), an exponent from 1e16 up and below
/// 1e-4 ("1e+16").
std::string shortestSecondsText(double seconds) {
  char buffer[400];
  const double magnitude = seconds < 0 ? -seconds : seconds;
  // Zero is kept out of the exponent form, so it comes out as 0.0. Plain decimals are used only
  // below 1e16, which stays far within the buffer.
  const bool exponent = magnitude >= 1e16 || (magnitude != 0 && magnitude < 1e-4);
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds,
                                          exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buffer, error == std::errc() ? end : buffer);
  // Only a bare whole number gets the suffix; the i and n in the set leave inf and nan as they
  // are.
  if (text.find_first_of(".eEin") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

// ---------------------------------------------------------------- snapshots

const CookieSnapshotEntry* CookieSnapshot::find(const std::string& key) const {
  const auto found = indexByKey.find(key);
  return found != indexByKey.end() ? &entries[found->second].second : nullptr;
}

// A cookie sid for .example.com at / gives sid|.example.com|/. The value isn't part of the key, so
// a new value is an overwrite, while a new path looks like one cookie removed and another
// inserted.
std::string cookieSnapshotKey(const platform::HTTPCookie& cookie) {
  std::string key;
  key.reserve(cookie.name.size() + cookie.domain.size() + cookie.path.size() + 2);
  key += cookie.name;
  key += '|';
  key += cookie.domain;
  key += '|';
  key += cookie.path;
  return key;
}

CookieSnapshot cookieSnapshot(const std::vector<platform::HTTPCookie>& cookies) {
  CookieSnapshot snapshot;
  snapshot.entries.reserve(cookies.size());
  snapshot.indexByKey.reserve(cookies.size());
  for (const auto& cookie : cookies) {
    std::string key = cookieSnapshotKey(cookie);
    CookieSnapshotEntry entry{cookie, cookieSignature(cookie)};
    // try_emplace copies the key into the index, so the key can still be moved into entries. The
    // stored number is the position the new entry is about to take. On a duplicate key the later
    // cookie replaces the earlier one in its old place, which keeps index and list in step.
    const auto [found, added] = snapshot.indexByKey.try_emplace(key, snapshot.entries.size());
    if (added) {
      snapshot.entries.emplace_back(std::move(key), std::move(entry));
    } else {
      snapshot.entries[found->second].second = std::move(entry);
    }
  }
  return snapshot;
}

// The value abc on .example.com, secure, session-only, with no expiration or policy gives
// 3:abc|5:false|4:true|5:false|4:true|0:|0:. For a cookie whose key stays the same, a change
// raises events only if it shows here, so a property added to cookieRecord needs a part here as
// well.
std::string cookieSignature(const platform::HTTPCookie& cookie) {
  std::string signature;
  signature.reserve(cookie.value.size() + 64);
  const auto flag = [](bool value) { return value ? std::string_view("true") : std::string_view("false"); };
  appendSignaturePart(signature, cookie.value);
  appendSignaturePart(signature, flag(!cookie.domain.starts_with('.')));
  appendSignaturePart(signature, flag(cookie.isSecure));
  appendSignaturePart(signature, flag(cookieIsHTTPOnly(cookie)));
  appendSignaturePart(signature, flag(cookie.isSessionOnly()));
  appendSignaturePart(signature,
                      cookie.expiresDate ? shortestSecondsText(cookie.expiresDate->timeIntervalSince1970()) : "");
  appendSignaturePart(signature, cookieSameSite(cookie).value_or(""));
  return signature;
}

// handleCookies calls this only when the signatures differ, so equal values mean that some other
// property changed, such as the expiration.
std::string changeCause(const boost::json::object& previous, const boost::json::object& current) {
  const auto valueOf = [](const boost::json::object& record) -> std::optional<std::string_view> {
    const auto* value = record.if_contains("value");
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return std::string_view(value->get_string());
  };
  return valueOf(previous) == valueOf(current) ? "inserted-no-value-change-overwrite" : "inserted";
}

// ---------------------------------------------------------------- observer

CookieStoreObserver::CookieStoreObserver(std::string sessionId, const std::shared_ptr<platform::WebsiteDataStore>& store)
    : sessionId_(std::move(sessionId)), store_(store) {}

// The observer has to be owned by a shared_ptr already, because of shared_from_this. It is
// registered before the first read, so a change during that read isn't missed. If the store is
// already gone, nothing happens.
void CookieStoreObserver::start() {
  const auto store = store_.lock();
  if (!store) return;
  const auto cookieStore = store->httpCookieStore();
  cookieStore->addObserver(shared_from_this());
  std::weak_ptr<CookieStoreObserver> weak = weak_from_this();
  cookieStore->getAllCookies([weak](std::vector<platform::HTTPCookie> cookies) {
    const auto self = weak.lock();
    // A change may have delivered its list first and set the baseline; replacing it with this read
    // would make the next comparison start from the wrong list.
    if (!self || self->stopped_ || self->hasCookieSnapshot_) return;
    self->previousCookies_ = cookieSnapshot(cookies);
    self->hasCookieSnapshot_ = true;
  });
}

void CookieStoreObserver::stop() {
  // Set first, so callbacks and batches still under way find it and end without sending more.
  stopped_ = true;
  if (eventDispatchTask_) eventDispatchTask_->cancel();
  eventDispatchTask_.reset();
  if (const auto store = store_.lock()) store->httpCookieStore()->removeObserver(shared_from_this());
  previousCookies_ = {};
  hasCookieSnapshot_ = false;
}

void CookieStoreObserver::cookiesDidChange(platform::HTTPCookieStore& store) {
  std::weak_ptr<CookieStoreObserver> weak = weak_from_this();
  store.getAllCookies([weak](std::vector<platform::HTTPCookie> cookies) {
    if (const auto self = weak.lock()) self->handleCookies(cookies);
  });
}

// If sid goes from 1 to 2, the events are the old record as removed with "overwrite", then the new
// one with "inserted"; if only its expiration moved, the second cause is
// "inserted-no-value-change-overwrite". Insertions and overwrites follow the order of the current
// list, and plain removals come last.
void CookieStoreObserver::handleCookies(const std::vector<platform::HTTPCookie>& cookies) {
  if (stopped_) return;
  CookieSnapshot current = cookieSnapshot(cookies);
  if (!hasCookieSnapshot_) {
    previousCookies_ = std::move(current);
    hasCookieSnapshot_ = true;
    return;
  }
  std::vector<SessionCookieChange> events;
  for (const auto& [key, entry] : current.entries) {
    const CookieSnapshotEntry* previous = previousCookies_.find(key);
    if (previous != nullptr && previous->signature == entry.signature) continue;
    boost::json::object record = cookieRecord(entry.cookie);
    if (previous != nullptr) {
      boost::json::object old = cookieRecord(previous->cookie);
      // Both records are moved from just below, so the cause has to be worked out first.
      std::string cause = changeCause(old, record);
      events.push_back(SessionCookieChange{std::move(old), "overwrite", true});
      events.push_back(SessionCookieChange{std::move(record), std::move(cause), false});
    } else {
      events.push_back(SessionCookieChange{std::move(record), "inserted", false});
    }
  }
  for (const auto& [key, entry] : previousCookies_.entries) {
    // Two lists don't show why a cookie vanished, so each removal without a successor has the
    // cause "explicit".
    if (current.find(key) == nullptr) events.push_back(SessionCookieChange{cookieRecord(entry.cookie), "explicit", true});
  }
  // Replaced only now, because both loops read the old entries.
  previousCookies_ = std::move(current);
  dispatch(std::move(events));
}

void CookieStoreObserver::dispatch(std::vector<SessionCookieChange> events) {
  if (events.empty() || stopped_) return;
  // The new task takes over the previous one and awaits it before its own events, so if a second
  // change arrives while the first batch is being sent, its events still come after. The emplace
  // below fills the slot again.
  std::optional<platform::Task<void>> previous = std::move(eventDispatchTask_);
  auto self = shared_from_this();
  auto deliver = [self, previous, events = std::move(events)]() -> platform::Async<void> {
    if (previous) {
      auto waiting = previous->value();
      co_await waiting;
    }
    for (const auto& event : events) {
      // Checked before each event, since stop() may run during a wait. stopped_ covers older
      // batches too, whose tasks eventDispatchTask_ no longer holds for cancelling.
      if (platform::isCurrentTaskCancelled() || self->stopped_) co_return;
      std::optional<SessionCookieChangedPayload> payload = cookieChangedPayload(self->sessionId_, event);
      auto sending = TovelIPC::sendEvent(std::string(sessionCookiesChangedEvent), std::move(payload));
      co_await std::move(sending);
      ++self->sentEventCount_;
    }
  };
  eventDispatchTask_.emplace(std::move(deliver), platform::TaskOptions().withIsolation(platform::MainActor::shared()));
}

void startObservingCookies(const std::string& sessionId, const std::shared_ptr<platform::WebsiteDataStore>& store) {
  auto& observers = SessionWebsiteDataStoreManager::shared().observers;
  // A second start for the same id changes nothing, even if it brings another store.
  if (observers.find(sessionId) != observers.end()) return;
  auto observer = std::make_shared<CookieStoreObserver>(sessionId, store);
  observers.emplace(sessionId, observer);
  observer->start();
}

void stopObservingCookies(std::string_view sessionId) {
  auto& observers = SessionWebsiteDataStoreManager::shared().observers;
  const auto found = observers.find(sessionId);
  if (found == observers.end()) return;
  // The copy keeps the observer alive after the erase, which stop() needs for shared_from_this.
  const auto observer = found->second;
  observers.erase(found);
  observer->stop();
}

// ---------------------------------------------------------------- methods

namespace {

class SessionCookiesStartObservingMethod final : public SessionMethod {
 public:
  using SessionMethod::SessionMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params) override {
    const std::string id = appparams::required<appparams::string>(params, "id");
    const auto store = SessionWebsiteDataStoreManager::shared().websiteDataStore(params);
    startObservingCookies(id, store);
    co_return sessionSuccess();
  }
};

class SessionCookiesStopObservingMethod final : public SessionMethod {
 public:
  using SessionMethod::SessionMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params) override {
    const std::string id = appparams::required<appparams::string>(params, "id");
    // An id that isn't observed is ignored, so the call succeeds in that case as well.
    stopObservingCookies(id);
    co_return sessionSuccess();
  }
};

}  // namespace

void registerSessionCookieObservationMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<SessionCookiesStartObservingMethod>("session.cookies.startObserving"));
  registry.registerMethod(std::make_shared<SessionCookiesStopObservingMethod>("session.cookies.stopObserving"));
}

}  // namespace tovel

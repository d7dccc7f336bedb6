/*
 * Reads, sets and removes the cookies of a session's website data store for the methods registered
 * under session.cookies. The methods that work on cookies pick their store from the call's params,
 * then use the sessioncookies helpers, which turn the store's callbacks into awaitable calls.
 * Reading and removing fetch the whole cookie list and select from it here, with cookieMatchesURL
 * deciding whether a cookie belongs to a URL. Setting goes through makeCookie, which checks the
 * details and fills in defaults before anything is written. cookieRecord and its helpers give
 * cookies the form that callers see.
 */
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Text/Ascii.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/Session/SessionCookies.hpp"
#include "TovelRuntimeCore/Methods/Session/SessionMethods.hpp"
#include "TovelRuntimeCore/WebView/WebViewWebsiteDataStore.hpp"

namespace tovel {

namespace {

constexpr std::string_view cookieCreationFailure = "Failed to create cookie";
// Keep this text in step with the four values that makeCookie accepts.
constexpr std::string_view sameSiteChoices = "sameSite must be unspecified, no_restriction, lax, or strict";

std::string_view trimmedCookieText(std::string_view text) {
  while (!text.empty() && platform::isAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && platform::isAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

/// The text without its leading and trailing dots.
std::string_view withoutOuterDots(std::string_view text) {
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

/// Four groups of one to three digits joined by ".".
bool looksLikeIPv4Address(std::string_view text) {
  int groups = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t digits = 0;
    // Up to four digits are read, one more than allowed, so that 1234 is seen as too long instead
    // of being cut to 123.
    while (i < text.size() && platform::isAsciiDigit(text[i]) && digits < 4) {
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3) return false;
    ++groups;
    if (i == text.size()) return groups == 4;
    if (text[i] != '.' || groups == 4) return false;
    ++i;
  }
}

/// The default path of a URL: its path up to its last "/", or "/".
std::string defaultCookiePath(const platform::URL& url) {
  const std::string path = url.path();
  const auto slash = path.rfind('/');
  // /docs/intro gives /docs, while an empty path and /docs, whose last slash is its first
  // character, give /.
  if (!path.starts_with('/') || slash == 0 || slash == std::string::npos) return "/";
  return path.substr(0, slash);
}

// Integers and decimals both count. A missing key or a number written as text gives nullopt, which
// makeCookie takes as no expiration.
std::optional<double> cookieNumber(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->to_number<double>();
}

/// Whether the cookie's domain is the filter's domain or one below it.
bool cookieDomainMatches(const platform::HTTPCookie& cookie, std::string_view filter) {
  // Both sides lose their outer dots and their case first. The added dot keeps the match on whole
  // labels: the filter example.com takes .example.com and app.example.com but not notexample.com.
  const std::string domain = platform::asciiLowercased(withoutOuterDots(cookie.domain));
  const std::string wanted = platform::asciiLowercased(withoutOuterDots(filter));
  return domain == wanted || domain.ends_with("." + wanted);
}

class SessionCookiesGetMethod final : public SessionMethod {
 public:
  using SessionMethod::SessionMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params) override {
    auto store = SessionWebsiteDataStoreManager::shared().websiteDataStore(params);
    auto reading = sessioncookies::allCookies(store->httpCookieStore());
    std::vector<platform::HTTPCookie> cookies = co_await std::move(reading);

    const auto filter = appparams::dictionary(params, "filter");
    // conditions points into filter, so filter has to stay in scope for the lookups below.
    const boost::json::object* conditions = filter ? &*filter : nullptr;
    std::optional<platform::URL> url;
    if (const auto text = appparams::string(conditions, "url")) url = platform::URL::fromString(*text);
    const auto name = appparams::string(conditions, "name");
    const auto domain = appparams::string(conditions, "domain");
    const auto path = appparams::string(conditions, "path");
    const auto secure = appparams::boolean(conditions, "secure");
    const auto session = appparams::boolean(conditions, "session");
    const auto httpOnly = appparams::boolean(conditions, "httpOnly");

    boost::json::array records;
    // A cookie has to meet all the conditions given, and one that is absent is skipped. The flags
    // are optionals, so secure: false is a condition of its own that keeps only cookies without
    // the flag.
    for (const auto& cookie : cookies) {
      if (url && !cookieMatchesURL(cookie, *url)) continue;
      if (name && cookie.name != *name) continue;
      if (domain && !cookieDomainMatches(cookie, *domain)) continue;
      if (path && cookie.path != *path) continue;
      if (secure && cookie.isSecure != *secure) continue;
      if (session && cookie.isSessionOnly() != *session) continue;
      if (httpOnly && cookieIsHTTPOnly(cookie) != *httpOnly) continue;
      records.push_back(cookieRecord(cookie));
    }
    co_return boost::json::object{{"cookies", std::move(records)}};
  }
};

class SessionCookiesSetMethod final : public SessionMethod {
 public:
  using SessionMethod::SessionMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params) override {
    const auto details = appparams::dictionary(params, "details");
    if (!details) throw NativeMethodError::invalidParams("details are required");
    auto store = SessionWebsiteDataStoreManager::shared().websiteDataStore(params);
    platform::HTTPCookie cookie = makeCookie(*details);
    auto setting = sessioncookies::setCookie(store->httpCookieStore(), std::move(cookie));
    co_await std::move(setting);
    co_return sessionSuccess();
  }
};

// One name can exist under several domains and paths, so each cookie with that name that belongs
// to the URL is deleted, not just the first. Finding none still counts as success. An http URL
// leaves secure cookies in place, since cookieMatchesURL refuses them.
class SessionCookiesRemoveMethod final : public SessionMethod {
 public:
  using SessionMethod::SessionMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params) override {
    const auto text = appparams::string(params, "url");
    const auto name = appparams::string(params, "name");
    const auto url = text ? platform::URL::fromString(*text) : std::nullopt;
    if (!url || !name) throw NativeMethodError::invalidParams("url and name are required");
    auto store = SessionWebsiteDataStoreManager::shared().websiteDataStore(params);
    auto cookieStore = store->httpCookieStore();
    auto reading = sessioncookies::allCookies(cookieStore);
    std::vector<platform::HTTPCookie> cookies = co_await std::move(reading);
    for (auto& cookie : cookies) {
      if (cookie.name != *name || !cookieMatchesURL(cookie, *url)) continue;
      auto deleting = sessioncookies::deleteCookie(cookieStore, std::move(cookie));
      co_await std::move(deleting);
    }
    co_return sessionSuccess();
  }
};

/// The cookie store writes its cookies by itself.
class SessionCookiesFlushStoreMethod final : public SessionMethod {
 public:
  using SessionMethod::SessionMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object*) override { co_return sessionSuccess(); }
};

}  // namespace

// expirationDate, in seconds since 1970, and sameSite are left out when the cookie has none, so
// readers have to allow for the missing keys. The change observer sends these same records, so a
// key altered here alters its events as well.
boost::json::object cookieRecord(const platform::HTTPCookie& cookie) {
  boost::json::object record;
  record["name"] = cookie.name;
  record["value"] = cookie.value;
  record["domain"] = cookie.domain;
  record["hostOnly"] = !cookie.domain.starts_with('.');
  record["path"] = cookie.path;
  record["secure"] = cookie.isSecure;
  record["httpOnly"] = cookieIsHTTPOnly(cookie);
  record["session"] = cookie.isSessionOnly();
  if (cookie.expiresDate) record["expirationDate"] = cookie.expiresDate->timeIntervalSince1970();
  if (auto sameSite = cookieSameSite(cookie)) record["sameSite"] = std::move(*sameSite);
  return record;
}

// The cookie's own flag wins when set; otherwise the raw properties are searched under three
// spellings. A value that reads as false doesn't end the search, so a later spelling can still
// turn the answer to true.
bool cookieIsHTTPOnly(const platform::HTTPCookie& cookie) {
  if (cookie.isHTTPOnly) return true;
  if (!cookie.properties) return false;
  for (const char* key : {"HttpOnly", "HTTPOnly", "httponly"}) {
    const platform::CFTypeRef value = cookie.properties->get(std::string_view(key));
    if (!value) continue;
    if (const auto flag = platform::cfCast<platform::CFBoolean>(value)) {
      if (flag->value()) return true;
    } else if (const auto number = platform::cfCast<platform::CFNumber>(value)) {
      if (number->boolValue()) return true;
    } else if (const auto text = platform::cfCast<platform::CFString>(value)) {
      // Text counts as true only for true, 1 or yes, whatever its case or outer spaces, so "TRUE"
      // passes while "0" doesn't.
      const std::string lower = platform::asciiLowercased(trimmedCookieText(text->view()));
      if (lower == "true" || lower == "1" || lower == "yes") return true;
    } else {
      return true;
    }
  }
  return false;
}

// The cookie's own policy is preferred to the raw property. Lax becomes "lax", None becomes
// "no_restriction", and a word not known here becomes "unspecified"; nullopt is kept for cookies
// with no policy, so that the record omits the key.
std::optional<std::string> cookieSameSite(const platform::HTTPCookie& cookie) {
  std::optional<std::string> policy = cookie.sameSitePolicy;
  if (!policy && cookie.properties) {
    if (const auto text =
            platform::cfCast<platform::CFString>(cookie.properties->get(platform::HTTPCookie::sameSitePolicyKey))) {
      policy = text->string();
    }
  }
  if (!policy) return std::nullopt;
  const std::string lower = platform::asciiLowercased(*policy);
  if (lower == "lax" || lower == "strict") return lower;
  if (lower == "none") return "no_restriction";
  return "unspecified";
}

bool cookieMatchesURL(const platform::HTTPCookie& cookie, const platform::URL& url) {
  const auto urlHost = url.host();
  if (!urlHost || urlHost->empty()) return false;
  const std::string host = platform::asciiLowercased(*urlHost);
  if (cookie.isSecure && platform::asciiLowercased(url.scheme()) != "https") return false;

  const std::string domain = platform::asciiLowercased(withoutOuterDots(cookie.domain));
  // With a leading dot, .example.com takes example.com and app.example.com; without one,
  // example.com takes that host alone. Host and domain are both lowercased, so case plays no part.
  if (cookie.domain.starts_with('.')) {
    if (host != domain && !host.ends_with("." + domain)) return false;
  } else if (host != domain) {
    return false;
  }

  std::string urlPath = url.path();
  if (urlPath.empty()) urlPath = "/";
  std::string cookiePath = cookie.path.empty() ? "/" : cookie.path;
  if (urlPath == cookiePath) return true;
  if (cookiePath == "/") return urlPath.starts_with('/');
  // The closing slash makes the prefix end at a path segment: /docs takes /docs/intro but not
  // /docsearch. The equal path was accepted above, before the slash was added, so /docs itself
  // still matches.
  if (!cookiePath.ends_with('/')) cookiePath += '/';
  return urlPath.starts_with(cookiePath);
}

// Throws invalidParams for a url that is missing, doesn't parse or has no host, and for an unknown
// sameSite; throws executionFailed when the engine refuses the result. A missing name or value
// becomes empty text and is left for the engine to judge.
platform::HTTPCookie makeCookie(const boost::json::object& details) {
  const auto urlText = appparams::string(&details, "url");
  const auto url = urlText ? platform::URL::fromString(*urlText) : std::nullopt;
  if (!url) throw NativeMethodError::invalidParams("url is required");
  const auto host = url->host();
  if (!host || host->empty()) throw NativeMethodError::invalidParams("url must include a host");

  const std::string name = appparams::string(&details, "name").value_or("");
  const std::string value = appparams::string(&details, "value").value_or("");
  std::string sameSite = "lax";
  if (const auto given = appparams::string(&details, "sameSite")) {
    // The match is exact, so Lax with a capital is turned down; without the key the policy is lax.
    if (*given != "unspecified" && *given != "no_restriction" && *given != "lax" && *given != "strict") {
      throw NativeMethodError::invalidParams(std::string(sameSiteChoices));
    }
    sameSite = *given;
  }

  std::string domain;
  const auto givenDomain = appparams::string(&details, "domain");
  if (givenDomain && !trimmedCookieText(*givenDomain).empty()) {
    domain = platform::asciiLowercased(trimmedCookieText(*givenDomain));
    const bool keptAsGiven = domain.starts_with('.') || domain.find(':') != std::string::npos ||
                             looksLikeIPv4Address(domain) || domain.find('.') == std::string::npos;
    if (!keptAsGiven) domain.insert(0, ".");
  } else {
    // Without a usable domain the cookie is bound to the URL's host; no dot is added, so
    // subdomains don't share it.
    domain = platform::asciiLowercased(*host);
  }

  const auto givenPath = appparams::string(&details, "path");
  const std::string path = givenPath && !givenPath->empty() ? *givenPath : defaultCookiePath(*url);
  // no_restriction turns secure on by default, as browsers expect for SameSite=None, but an
  // explicit secure: false is kept.
  const bool secure = appparams::boolean(&details, "secure").value_or(sameSite == "no_restriction");
  const bool httpOnly = appparams::boolean(&details, "httpOnly").value_or(false);

  using platform::HTTPCookie;
  auto properties = platform::CFDictionary::create();
  properties->set(HTTPCookie::nameKey, platform::CFString::create(name));
  properties->set(HTTPCookie::valueKey, platform::CFString::create(value));
  properties->set(HTTPCookie::domainKey, platform::CFString::create(domain));
  properties->set(HTTPCookie::pathKey, platform::CFString::create(path));
  if (secure) properties->set(HTTPCookie::secureKey, platform::CFString::create("TRUE"));
  if (httpOnly) properties->set(HTTPCookie::httpOnlyKey, platform::CFString::create("TRUE"));
  if (const auto expiration = cookieNumber(details, "expirationDate")) {
    properties->set(HTTPCookie::expiresKey,
                    platform::CFDate::create(platform::Date::fromTimeIntervalSince1970(*expiration)));
  } else {
    // Without an expiration the cookie is marked to be discarded with the session.
    properties->set(HTTPCookie::discardKey, platform::CFString::create("TRUE"));
  }
  // "unspecified" matches none of these branches, so no policy property is written.
  if (sameSite == "lax") {
    properties->set(HTTPCookie::sameSitePolicyKey, platform::CFString::create(HTTPCookie::sameSiteLax));
  } else if (sameSite == "strict") {
    properties->set(HTTPCookie::sameSitePolicyKey, platform::CFString::create(HTTPCookie::sameSiteStrict));
  } else if (sameSite == "no_restriction") {
    properties->set(HTTPCookie::sameSitePolicyKey, platform::CFString::create("None"));
  }

  // The engine refuses cookies it cannot store (see HTTPCookie's rules).
  auto cookie = HTTPCookie::cookieWithProperties(*properties);
  if (!cookie) throw NativeMethodError::executionFailed(std::string(cookieCreationFailure));
  return std::move(*cookie);
}

namespace sessioncookies {

// The caller stays suspended until the store's callback resumes the continuation, so a callback
// that never comes leaves it waiting.
platform::Async<std::vector<platform::HTTPCookie>> allCookies(std::shared_ptr<platform::HTTPCookieStore> store) {
  using Cookies = std::vector<platform::HTTPCookie>;
  auto wait = platform::withCheckedContinuation<Cookies>([store](platform::CheckedContinuation<Cookies> continuation) {
    store->getAllCookies([continuation](Cookies cookies) { continuation.resume(std::move(cookies)); });
  });
  Cookies cookies = co_await wait;
  co_return cookies;
}

// The lambda takes the cookie by reference; that holds because the parameter lives in the
// coroutine's frame until the wait is over.
platform::Async<void> setCookie(std::shared_ptr<platform::HTTPCookieStore> store, platform::HTTPCookie cookie) {
  auto wait = platform::withCheckedContinuation<void>(
      [store, &cookie](platform::CheckedContinuation<void> continuation) {
        store->setCookie(std::move(cookie), [continuation] { continuation.resume(); });
      });
  co_await wait;
}

platform::Async<void> deleteCookie(std::shared_ptr<platform::HTTPCookieStore> store, platform::HTTPCookie cookie) {
  auto wait = platform::withCheckedContinuation<void>(
      [store, &cookie](platform::CheckedContinuation<void> continuation) {
        store->deleteCookie(cookie, [continuation] { continuation.resume(); });
      });
  co_await wait;
}

}  // namespace sessioncookies

void registerSessionCookieMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<SessionCookiesGetMethod>("session.cookies.get"));
  registry.registerMethod(std::make_shared<SessionCookiesSetMethod>("session.cookies.set"));
  registry.registerMethod(std::make_shared<SessionCookiesRemoveMethod>("session.cookies.remove"));
  registry.registerMethod(std::make_shared<SessionCookiesFlushStoreMethod>("session.cookies.flushStore"));
}

}  // namespace tovel

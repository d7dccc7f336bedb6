#pragma once
// The cookies of a website data store (`WebsiteDataStore::httpCookieStore`),
// as pages set them and as the runtime reads, sets and deletes them.
//
// A cookie is named by its name, domain and path: setting a cookie replaces
// the one with the same name, domain (in any letter case) and path; setting
// one whose expiry date has passed removes that cookie and adds nothing.
// A cookie whose name and value could not travel in a header line
// (`HTTPCookie::isAcceptable`) is refused by every store: setting it changes
// nothing and tells no observer. A cookie whose expiry passes while it is
// stored is removed then (on the engine's clock, `Date::now()`), and the
// observers are told as of any change.
// Completions run on the main thread after the call has returned, with the
// change already made. After every change, each observer is told once, on
// the main thread (its `cookiesDidChange`); observers are held weakly, and
// one released or removed before it is told is not told.
//
// Used on the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Values/Date.hpp"

namespace platform {

/// An HTTP cookie, made from a property dictionary as the platform makes
/// one (`cookieWithProperties`).
struct HTTPCookie {
  // The property keys (the platform's texts).
  static constexpr std::string_view nameKey = "Name";
  static constexpr std::string_view valueKey = "Value";
  static constexpr std::string_view domainKey = "Domain";
  static constexpr std::string_view pathKey = "Path";
  static constexpr std::string_view originURLKey = "OriginURL";
  static constexpr std::string_view secureKey = "Secure";
  static constexpr std::string_view expiresKey = "Expires";
  static constexpr std::string_view discardKey = "Discard";
  static constexpr std::string_view sameSitePolicyKey = "SameSite";
  /// Not one of the platform's keys, but read for `isHTTPOnly`.
  static constexpr std::string_view httpOnlyKey = "HttpOnly";
  // The same-site policies the platform names.
  static constexpr std::string_view sameSiteLax = "lax";
  static constexpr std::string_view sameSiteStrict = "strict";

  std::string name;
  std::string value;
  /// As given; a leading "." makes it a cookie of the domain and its
  /// subdomains, otherwise of that host only.
  std::string domain;
  std::string path = "/";
  bool isSecure = false;
  bool isHTTPOnly = false;
  /// None for a session cookie.
  std::optional<Date> expiresDate;
  /// `sameSiteLax`, `sameSiteStrict` or the text given; none when not set.
  std::optional<std::string> sameSitePolicy;
  /// The dictionary it was made from (keys it has no field for included);
  /// null for a cookie an engine read from its own cookie storage.
  std::shared_ptr<const CFDictionary> properties;

  bool isSessionOnly() const { return !expiresDate; }

  /// Whether a cookie of this name and value can be stored: a name that is
  /// empty or holds "=", or a name or value holding ";", CR, LF or NUL,
  /// would break or add lines and fields of the headers made from it.
  static bool isAcceptable(std::string_view name, std::string_view value);

  /// The cookie the dictionary describes, or none when it does not describe
  /// one (nor when `isAcceptable` refuses its name and value): "Name" and
  /// "Value" must be strings, "Domain" a non-empty string
  /// (or, without it, "OriginURL" a URL or URL text with a host, which
  /// becomes the domain in lower case); "Path" a
  /// string when given ("/" without it). "Secure" and "HttpOnly" are true
  /// as a true boolean or number or the text "TRUE" in any letter case;
  /// "Expires" is a date, ignored when "Discard" is "TRUE"; "SameSite" a
  /// string.
  static std::optional<HTTPCookie> cookieWithProperties(const CFDictionary& properties);

  /// Whether `other` is the same cookie slot (name, domain, path).
  bool isSameCookie(const HTTPCookie& other) const;
};

class HTTPCookieStore;

class HTTPCookieStoreObserver {
 public:
  virtual ~HTTPCookieStoreObserver() = default;
  virtual void cookiesDidChange(HTTPCookieStore& store) = 0;
};

class HTTPCookieStore {
 public:
  virtual ~HTTPCookieStore() = default;

  /// Every cookie, in the order they were first set.
  virtual void getAllCookies(std::function<void(std::vector<HTTPCookie>)> completion) = 0;
  virtual void setCookie(HTTPCookie cookie, std::function<void()> completion) = 0;
  /// Deletes the cookie with the same name, domain and path; nothing when
  /// there is none.
  virtual void deleteCookie(const HTTPCookie& cookie, std::function<void()> completion) = 0;

  /// Adding an observer twice or removing one that is absent does nothing.
  virtual void addObserver(const std::shared_ptr<HTTPCookieStoreObserver>& observer) = 0;
  virtual void removeObserver(const std::shared_ptr<HTTPCookieStoreObserver>& observer) = 0;
};

}  // namespace platform

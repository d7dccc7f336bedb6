#pragma once
// Cookies as the "session.cookies." methods read, write and report them.
//
// A cookie record is the JSON object {"name", "value", "domain" (as stored;
// a leading "." marks a domain cookie), "hostOnly", "path", "secure",
// "httpOnly", "session", "expirationDate" (seconds since 1970, only with an
// expiry), "sameSite" (only when known: "lax", "strict", "no_restriction"
// or "unspecified")}.
//
// A cookie matches a URL when the URL has a host, a secure cookie only an
// https URL, a domain cookie the domain and its subdomains (a host-only
// cookie its host alone), and when the cookie's path is the URL's path, "/",
// or a prefix of it that ends at a "/".
//
// The cookie store's calls are awaited until the store reports completion.
// Main actor only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/WebKit/HTTPCookieStore.hpp"

namespace tovel {

boost::json::object cookieRecord(const platform::HTTPCookie& cookie);
/// The cookie's own flag, else a true-ish "HttpOnly", "HTTPOnly" or
/// "httponly" among the properties it was made from.
bool cookieIsHTTPOnly(const platform::HTTPCookie& cookie);
/// The record's "sameSite" text; none when the cookie names no policy.
std::optional<std::string> cookieSameSite(const platform::HTTPCookie& cookie);
bool cookieMatchesURL(const platform::HTTPCookie& cookie, const platform::URL& url);

/// The cookie the "details" of "session.cookies.set" describe; throws
/// `invalidParams` for bad details and `executionFailed` "Failed to create
/// cookie" when the platform refuses the cookie.
platform::HTTPCookie makeCookie(const boost::json::object& details);

namespace sessioncookies {

platform::Async<std::vector<platform::HTTPCookie>> allCookies(std::shared_ptr<platform::HTTPCookieStore> store);
platform::Async<void> setCookie(std::shared_ptr<platform::HTTPCookieStore> store, platform::HTTPCookie cookie);
platform::Async<void> deleteCookie(std::shared_ptr<platform::HTTPCookieStore> store, platform::HTTPCookie cookie);

}  // namespace sessioncookies

}  // namespace tovel

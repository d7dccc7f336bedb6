/*
 * Builds cookies from property dictionaries and decides when two cookies count as the same one.
 * The factory reads each property through bridgedValue, checks name and value with isAcceptable,
 * and answers none when a required part is missing or of the wrong type. The local helpers turn
 * loosely typed properties into a flag or a host. Nothing here keeps state between calls.
 */
#include "Platform/WebKit/HTTPCookieStore.hpp"

#include <algorithm>
#include <cctype>

#include "Platform/Objects/ObjectBridging.hpp"
#include "Platform/Values/URL.hpp"

namespace platform {

namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

/// A flag property: a true boolean, a number other than 0, or "TRUE".
bool flag(const CFTypeRef& value) {
  if (!value) return false;
  // Text is settled here and does not reach the number test, so "1" given as text is false.
  if (auto text = bridgedValue<std::string>(value)) return equalIgnoringCase(*text, "TRUE");
  if (auto number = CFNumber::fromNumberOrBoolean(value)) return number->value<double>() != 0;
  return false;
}

/// The host of the origin URL property (a URL or its text), or none.
std::optional<std::string> originHost(const CFTypeRef& value) {
  std::optional<URL> url = bridgedValue<URL>(value);
  if (!url) {
    if (auto text = bridgedValue<std::string>(value)) url = URL::fromString(*text);
  }
  if (!url) return std::nullopt;
  auto host = url->host();
  if (!host || host->empty()) return std::nullopt;
  std::transform(host->begin(), host->end(), host->begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return host;
}

}  // namespace

bool HTTPCookie::isAcceptable(std::string_view name, std::string_view value) {
  // The explicit length keeps the NUL in the set; built from the literal alone, the view would end
  // before it. A name "a=b" is refused, while the same text passes as a value.
  constexpr std::string_view breaksAField("=;\r\n\0", 5);
  constexpr std::string_view breaksALine(";\r\n\0", 4);
  return !name.empty() && name.find_first_of(breaksAField) == std::string_view::npos &&
         value.find_first_of(breaksALine) == std::string_view::npos;
}

std::optional<HTTPCookie> HTTPCookie::cookieWithProperties(const CFDictionary& properties) {
  HTTPCookie cookie;
  auto name = bridgedValue<std::string>(properties.get(nameKey));
  auto value = bridgedValue<std::string>(properties.get(valueKey));
  if (!name || !value || !isAcceptable(*name, *value)) return std::nullopt;
  cookie.name = std::move(*name);
  cookie.value = std::move(*value);

  // An empty domain counts as absent, so the origin URL's host is tried before the cookie is
  // refused.
  if (auto domain = bridgedValue<std::string>(properties.get(domainKey)); domain && !domain->empty()) {
    cookie.domain = std::move(*domain);
  } else if (auto host = originHost(properties.get(originURLKey))) {
    cookie.domain = std::move(*host);
  } else {
    return std::nullopt;
  }

  if (CFTypeRef path = properties.get(pathKey)) {
    auto text = bridgedValue<std::string>(path);
    if (!text) return std::nullopt;
    cookie.path = std::move(*text);
  }
  cookie.isSecure = flag(properties.get(secureKey));
  cookie.isHTTPOnly = flag(properties.get(httpOnlyKey));
  // A true discard flag wins over an expiry date, which is then not read.
  if (!flag(properties.get(discardKey))) cookie.expiresDate = bridgedValue<Date>(properties.get(expiresKey));
  cookie.sameSitePolicy = bridgedValue<std::string>(properties.get(sameSitePolicyKey));

  auto copied = CFDictionary::create(properties.count());
  for (const auto& entry : properties) copied->set(entry.key, entry.value);
  cookie.properties = std::move(copied);
  return cookie;
}

// Value, flags and expiry take no part, so a cookie with a new value still matches the old one. A
// leading dot counts: ".example.com" and "example.com" differ.
bool HTTPCookie::isSameCookie(const HTTPCookie& other) const {
  return name == other.name && path == other.path && equalIgnoringCase(domain, other.domain);
}

}  // namespace platform

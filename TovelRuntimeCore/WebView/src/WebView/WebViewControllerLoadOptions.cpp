/*
 * Turns the JSON parameters of a load into typed options and works out the pieces of a request
 * from them: the content of a data URL, the referrer header, extra headers and the upload body.
 * The functions keep no state between calls; uploadFileData is the one that reads from disk.
 * Unusable input generally becomes an absent value or a skipped entry, so one bad option doesn't
 * stop the rest of the load.
 */
#include "TovelRuntimeCore/WebView/WebViewControllerLoadOptions.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <boost/json/value.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "PelmoraFoundation/Text/StringHelpers.hpp"

namespace tovel {
namespace loadoptions {

// A missing key and a value of another type look the same to the caller. An empty string is kept
// as a value.
std::optional<std::string> stringMember(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 characters pass through
// untouched.
std::string asciiLowercased(std::string_view text) {
  std::string result(text);
  for (auto& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

// Gives 10 for 'a' and 15 for 'F'; -1 marks a character that isn't a hex digit, and percentDecoded
// relies on that sign.
int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// `text` with its percent escapes decoded; none when an escape is malformed.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Everything but '%' is copied as it is, so a plus sign stays a plus sign and doesn't become a
    // space.
    if (text[i] != '%') {
      result.push_back(text[i]);
      continue;
    }
    // Two digits must follow the '%'. For "%4", i + 2 is 2 and the size is 2, so it is malformed;
    // "%41" passes and gives 4 * 16 + 1 = 65, the letter A.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexDigitValue(text[i + 1]);
    const int low = hexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    result.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return result;
}

/// The effective port of a URL: explicit, else 80 for "http", 443 for
/// "https", else none.
std::optional<int> effectivePort(const platform::URL& url, const std::string& lowerScheme) {
  if (auto port = url.port()) return port;
  if (lowerScheme == "http") return 80;
  if (lowerScheme == "https") return 443;
  return std::nullopt;
}

std::optional<std::string> nonEmptyHost(const platform::URL& url) {
  auto host = url.host();
  if (!host || host->empty()) return std::nullopt;
  return host;
}

/// The lines of `text` split at every newline character, empty ones dropped.
std::vector<std::string_view> nonEmptyLines(std::string_view text) {
  // The pieces are views into `text`, which must outlive them.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  // Ends the current line at `end` and moves both positions past the separator. For "a\r\n\nb" the
  // first cut stores "a" and continues at 3, the second finds nothing between 3 and 3, and "b" is
  // added after the loop.
  auto cut = [&](std::size_t end, std::size_t separatorLength) {
    if (end > start) lines.push_back(text.substr(start, end - start));
    i = end + separatorLength;
    start = i;
  };
  while (i < text.size()) {
    // Compared as unsigned because plain char may be signed, and bytes such as 0xE2 would then
    // never match.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      cut(i, 2);
    } else if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      // The two branches below match Unicode line breaks in their UTF-8 form: next line, then line
      // separator and paragraph separator.
      cut(i, 1);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      cut(i, 2);
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      cut(i, 3);
    } else {
      ++i;
    }
  }
  if (text.size() > start) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace loadoptions

WebViewLoadURLOptions WebViewLoadURLOptions::fromParameters(const boost::json::object* parameters) {
  WebViewLoadURLOptions options;
  if (parameters == nullptr) return options;
  options.httpReferrer = loadoptions::stringMember(*parameters, "httpReferrer");
  options.referrerPolicy = loadoptions::stringMember(*parameters, "referrerPolicy");
  options.userAgent = loadoptions::stringMember(*parameters, "userAgent");
  options.extraHeaders = loadoptions::stringMember(*parameters, "extraHeaders");
  options.baseURLForDataURL = loadoptions::stringMember(*parameters, "baseURLForDataURL");
  if (const auto* postData = parameters->if_contains("postData"); postData != nullptr && postData->is_array()) {
    // All or nothing: a single element that isn't an object leaves postData unset, so a body with
    // a part missing isn't passed on. An empty array gives an empty list, for which uploadBody
    // returns none.
    std::vector<boost::json::object> elements;
    bool allObjects = true;
    for (const auto& element : postData->get_array()) {
      if (!element.is_object()) {
        allObjects = false;
        break;
      }
      elements.push_back(element.get_object());
    }
    if (allObjects) options.postData = std::move(elements);
  }
  return options;
}

// Splits the URL at its first comma into header and payload; later commas belong to the payload.
// For "data:;charset=utf-8;base64,SGk=" the first part is empty, so the type stays text/plain, the
// encoding becomes "utf-8" and the data is "Hi".
std::optional<ParsedDataURL> parseDataURL(std::string_view urlText) {
  constexpr std::string_view prefix = "data:";
  if (!urlText.starts_with(prefix)) return std::nullopt;
  const auto comma = urlText.find(',', prefix.size());
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view header = urlText.substr(prefix.size(), comma - prefix.size());
  const std::string_view payload = urlText.substr(comma + 1);

  // Empty pieces are kept, so there is at least one part and front() below is valid even for an
  // empty header.
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto semicolon = header.find(';', start);
    parts.push_back(header.substr(start, semicolon == std::string_view::npos ? std::string_view::npos
                                                                              : semicolon - start));
    if (semicolon == std::string_view::npos) break;
    start = semicolon + 1;
  }

  ParsedDataURL parsed{"text/plain", "US-ASCII", {}};
  std::size_t first = 0;
  // A slash tells a media type from a parameter. Without one, the first part is examined as a
  // parameter like the others.
  if (parts.front().find('/') != std::string_view::npos) {
    parsed.mimeType = std::string(parts.front());
    first = 1;
  }
  bool base64 = false;
  for (std::size_t i = first; i < parts.size(); ++i) {
    const std::string lowered = loadoptions::asciiLowercased(parts[i]);
    if (lowered == "base64") {
      base64 = true;
    } else if (lowered.starts_with("charset=")) {
      // The key is found in the lowercased copy, but the value is cut from the original so its
      // case survives; 8 is the length of "charset=".
      parsed.textEncodingName = std::string(parts[i].substr(8));
    }
  }

  // Decoding comes before base64 because characters such as '=' may arrive as "%3D". A payload
  // with a malformed escape, such as "100%", is used as written.
  const std::string text = loadoptions::percentDecoded(payload).value_or(std::string(payload));
  if (base64) {
    if (!platform::Data::fromBase64(text, parsed.data)) return std::nullopt;
  } else {
    parsed.data = platform::Data::fromString(text);
  }
  return parsed;
}

bool isSameOrigin(const platform::URL& a, const platform::URL& b) {
  const std::string schemeA = loadoptions::asciiLowercased(a.scheme());
  const std::string schemeB = loadoptions::asciiLowercased(b.scheme());
  const auto hostA = loadoptions::nonEmptyHost(a);
  const auto hostB = loadoptions::nonEmptyHost(b);
  // A URL without a scheme or host has no origin to compare, so two identical ones still count as
  // different.
  if (schemeA.empty() || schemeB.empty() || !hostA || !hostB) return false;
  if (schemeA != schemeB) return false;
  if (loadoptions::asciiLowercased(*hostA) != loadoptions::asciiLowercased(*hostB)) return false;
  // Compares effective ports, so https without a port matches https with an explicit 443. Two URLs
  // of another scheme without ports match as well.
  return loadoptions::effectivePort(a, schemeA) == loadoptions::effectivePort(b, schemeB);
}

// Only https to http counts; a move from https to some other scheme is not a downgrade here.
bool isHTTPSDowngrade(const platform::URL& from, const platform::URL& to) {
  return loadoptions::asciiLowercased(from.scheme()) == "https" && loadoptions::asciiLowercased(to.scheme()) == "http";
}

std::optional<std::string> originString(const platform::URL& url) {
  const auto parsed = boost::urls::parse_uri_reference(url.absoluteString());
  if (!parsed || !parsed->has_scheme() || !parsed->has_authority() || parsed->encoded_host().empty()) {
    return std::nullopt;
  }
  // Built from scheme, host and port alone, which leaves out user info, path and query. A port
  // written in the URL is kept, and a default one isn't added.
  std::string origin(parsed->scheme());
  origin += "://";
  origin += std::string_view(parsed->encoded_host_and_port());
  origin += "/";
  return origin;
}

std::optional<std::string> referrerHeaderValue(const std::optional<std::string>& referrer,
                                               const std::optional<std::string>& policy,
                                               const platform::URL& target) {
  if (!referrer || referrer->empty()) return std::nullopt;
  const auto referrerURL = platform::URL::fromString(*referrer);
  if (!referrerURL) return *referrer;

  std::string fullReferrer = *referrer;
  // Fragments don't belong in a Referer header.
  if (const auto hash = fullReferrer.find('#'); hash != std::string::npos) fullReferrer.erase(hash);
  const auto origin = originString(*referrerURL);
  // When no origin can be formed, policies that ask for one use the referrer without its fragment.
  const std::string originOrFull = origin.value_or(fullReferrer);
  const bool sameOrigin = isSameOrigin(*referrerURL, target);
  const bool downgrade = isHTTPSDowngrade(*referrerURL, target);

  // A missing policy acts as "default", and names match in any letter case.
  const std::string name = loadoptions::asciiLowercased(policy.value_or("default"));
  if (name == "default" || name == "strict-origin-when-cross-origin") {
    // The order matters: same origin gets the full referrer, https to http gets none, and what
    // remains, such as https to another https host, gets the origin.
    if (sameOrigin) return fullReferrer;
    if (downgrade) return std::nullopt;
    return originOrFull;
  }
  if (name == "no-referrer") return std::nullopt;
  if (name == "origin") return originOrFull;
  if (name == "same-origin") return sameOrigin ? std::optional(fullReferrer) : std::nullopt;
  if (name == "strict-origin") return downgrade ? std::nullopt : std::optional(originOrFull);
  if (name == "no-referrer-when-downgrade") return downgrade ? std::nullopt : std::optional(fullReferrer);
  // "unsafe-url" ends up here, as does a name not listed above.
  return fullReferrer;
}

void applyExtraHeaders(const std::optional<std::string>& headers, platform::URLRequest& request) {
  if (!headers) return;
  for (const auto line : loadoptions::nonEmptyLines(*headers)) {
    // The first colon splits the line, so "X-Time: 10:30" gives the name "X-Time" and the value
    // "10:30". Lines with no colon or a blank name are skipped.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = pelmora::trimmingWhitespacesAndNewlines(line.substr(0, colon));
    if (name.empty()) continue;
    request.setValue(pelmora::trimmingWhitespacesAndNewlines(line.substr(colon + 1)), name);
  }
}

std::optional<std::int64_t> integerValue(const boost::json::value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_int64()) return value->get_int64();
  if (value->is_uint64()) {
    const auto unsignedValue = value->get_uint64();
    // A larger number would turn negative in the cast below.
    if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(unsignedValue);
  }
  if (value->is_double()) {
    // Fractions are cut toward zero: 2.9 becomes 2 and -2.9 becomes -2. The range is checked
    // before the cast because converting an out-of-range double to an integer is undefined.
    const double number = std::trunc(value->get_double());
    // 2^63 is the first double past the range.
    if (!std::isfinite(number) || number < -9223372036854775808.0 || number >= 9223372036854775808.0) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

// Reads the part of a file chosen by "offset" and "length". In a 100-byte file with offset 90, 10
// bytes remain: length 5 reads 5, while length 50, 0 or none reads all 10.
std::optional<platform::Data> uploadFileData(const boost::json::object& element) {
  const auto path = loadoptions::stringMember(element, "filePath");
  if (!path) return std::nullopt;
  std::error_code error;
  if (!std::filesystem::is_regular_file(*path, error)) return std::nullopt;
  std::ifstream file(*path, std::ios::binary);
  if (!file) return std::nullopt;
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(*path, error));
  if (error) return std::nullopt;

  std::int64_t offset = integerValue(element.if_contains("offset")).value_or(0);
  if (offset < 0) offset = 0;
  // An offset at or past the end is an empty part, not a failure; uploadBody adds nothing in
  // either case.
  if (offset >= size) return platform::Data();
  const std::int64_t remaining = size - offset;
  const std::int64_t length = integerValue(element.if_contains("length")).value_or(0);
  const std::int64_t count = length >= 1 && length <= remaining ? length : remaining;

  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
  file.seekg(offset);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  // The file may have shrunk since its size was taken; a short read gives none rather than a
  // buffer padded with zeros.
  if (file.gcount() != static_cast<std::streamsize>(count)) return std::nullopt;
  return platform::Data(bytes.data(), bytes.size());
}

// Joins the parts in the order given. Elements of an unknown type, or whose data can't be decoded
// or read, are left out and the others still go in.
std::optional<platform::Data> uploadBody(const std::vector<boost::json::object>& postData) {
  if (postData.empty()) return std::nullopt;
  platform::Data body;
  for (const auto& element : postData) {
    const auto type = loadoptions::stringMember(element, "type");
    if (!type) continue;
    if (*type == "rawData") {
      const auto encoded = loadoptions::stringMember(element, "bytes");
      platform::Data decoded;
      if (!encoded || !platform::Data::fromBase64(*encoded, decoded)) continue;
      body.append(decoded.bytes());
    } else if (*type == "file") {
      if (auto range = uploadFileData(element)) body.append(range->bytes());
    }
  }
  // If no part yielded any bytes, the caller sees no body at all instead of an empty one.
  if (body.size() == 0) return std::nullopt;
  return body;
}

}  // namespace tovel

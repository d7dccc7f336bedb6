#pragma once
// CORS for the runtime's URL schemes ("tovel-core", "local" and the app's
// own schemes): a response echoes the requesting origin in
// Access-Control-Allow-Origin only when both that origin and the page making
// the request are trusted, and a header table never holds one name twice in
// different letter case.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class URL;
struct URLRequest;
}  // namespace platform

namespace tovel {

/// Response headers by name. Names are found ignoring letter case; a name
/// already in the table keeps the letter case it was stored with.
using HeaderTable = std::map<std::string, std::string>;

/// The origin to echo for a request's "Origin" value and its main document
/// URL, or nothing: the trimmed origin when the document is trusted and the
/// origin is "null" or a trusted URL.
std::optional<std::string> allowedCORSOrigin(const std::optional<std::string>& origin,
                                             const std::optional<platform::URL>& mainDocumentURL);

/// The value under the first name equal to `name` ignoring case.
std::optional<std::string> headerValue(std::string_view name, const HeaderTable& headers);

/// Stores the value under the first name equal to `name` ignoring case, else
/// under `name`.
void setHeader(std::string_view name, std::string value, HeaderTable& headers);

/// Removes the first name equal to `name` ignoring case, if any.
void removeHeader(std::string_view name, HeaderTable& headers);

/// Makes Vary list "Origin": added to a Vary that does not list it (in any
/// letter case), set when Vary is absent or empty.
void addOriginToVary(HeaderTable& headers);

/// Sets Access-Control-Allow-Origin (and Vary) for the request's origin when
/// it may be echoed, else removes Access-Control-Allow-Origin.
void applyCORSHeaders(HeaderTable& headers, const platform::URLRequest& request);

}  // namespace tovel

#pragma once
// Which documents count as the app's own. Pages from the app's bundle, the
// runtime's schemes and a development server on this machine are trusted;
// web pages from elsewhere, and documents without an origin of their own
// (about:, blob:, data:, javascript:), are not. The URL-scheme handlers echo
// CORS origins only for trusted documents, the IPC bridge accepts page
// clients only from them, and only they may have the system open any URL.

#include <string_view>

namespace platform {
class URL;
struct SecurityOrigin;
}  // namespace platform

namespace tovel {

/// True for a host on this machine: "localhost", "::1", "0.0.0.0" (square
/// brackets and letter case ignored) and literal IPv4 addresses in
/// 127.0.0.0/8. A name that merely begins with "127." is not one.
bool isLoopbackHost(std::string_view host);

/// True when a document or origin with this URL may be trusted, by its
/// scheme: "file", "tovel", "tovel-core", "ipc", "local" and schemes the
/// runtime does not know are; "http" and "https" only with a loopback host;
/// "about", "blob", "data", "javascript" and a URL without a scheme are not.
bool isTrustedOriginURL(const platform::URL& url);

/// The same rule for a frame's security origin; an opaque origin is never
/// trusted.
bool isTrustedOrigin(const platform::SecurityOrigin& origin);

/// Whether a page of `origin` may have the system open `url` (a link it
/// sends to the browser, a window it opens): any URL from a trusted origin;
/// from any other only "http", "https" and "mailto" URLs, since the desktop
/// opens other schemes ("file" among them) with whatever program claims
/// them.
bool mayOpenWithSystem(const platform::SecurityOrigin& origin, const platform::URL& url);

}  // namespace tovel

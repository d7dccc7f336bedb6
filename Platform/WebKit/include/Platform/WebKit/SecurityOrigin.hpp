#pragma once
// Where a frame's document comes from (`SecurityOrigin`: protocol, host,
// port; or opaque), and what a script message or delegate call tells about a
// frame (`FrameInfo`).
//
// A frame keeps one identity (`FrameInfo::frameID`) for its life; the engine
// may hand out several `FrameInfo` objects for the same frame, so callers
// compare frames by `frameID`, never by object.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class WebView;

struct SecurityOrigin {
  /// "https", "file", "tovel", ...; empty for an opaque origin.
  std::string protocol;
  /// Lower-cased; empty for files and opaque origins.
  std::string host;
  /// The URL's explicit port; 0 when it gives none or gives the scheme's
  /// default port (80 for "http" and "ws", 443 for "https" and "wss", 21 for
  /// "ftp").
  int port = 0;
  /// A unique origin that equals no other (sandboxed frames, `data:`
  /// documents).
  bool opaque = false;
  /// Which unique origin an opaque one is: copies of one opaque origin (a
  /// frame and the "about:blank" frame it creates) equal each other, and no
  /// other origin. 0 for a tuple origin.
  std::uint64_t opaqueIdentity = 0;

  /// Tuple origins are equal when protocol, host and port are; an opaque
  /// origin equals only copies of itself (an opaque origin without an
  /// identity equals nothing).
  friend bool operator==(const SecurityOrigin& a, const SecurityOrigin& b);

  /// A new opaque origin, different from every other.
  static SecurityOrigin makeOpaque();

  /// The origin of a document loaded from `url` in a frame whose creator's
  /// origin is `creator`: "about:blank", "about:srcdoc" and `blob:` documents
  /// take the creator's origin (a new opaque one without a creator); `data:`
  /// documents, sandboxed frames, other "about:" pages, URLs that do not
  /// parse, relative references and web URLs without a host get a new
  /// opaque origin; a file's origin has no host and no path.
  static SecurityOrigin forDocument(const std::string& url, const std::optional<SecurityOrigin>& creator,
                                    bool sandboxed = false);
};

struct FrameInfo {
  /// The frame's identity for its life; the main frame's and each
  /// subframe's differ.
  std::uint64_t frameID = 0;
  bool isMainFrame = false;
  /// The URL of the frame's current document (its request).
  std::string url;
  SecurityOrigin securityOrigin;
  /// The web view the frame belongs to; not kept alive.
  std::weak_ptr<WebView> webView;
};

}  // namespace platform

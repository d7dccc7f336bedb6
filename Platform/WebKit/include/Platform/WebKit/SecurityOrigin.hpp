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
  /// Empty for files and opaque origins.
  std::string host;
  /// The URL's explicit port; 0 when it gives none.
  int port = 0;
  /// A unique origin that equals no other (sandboxed frames, `data:`
  /// documents).
  bool opaque = false;

  friend bool operator==(const SecurityOrigin&, const SecurityOrigin&) = default;

  /// The origin of a document loaded from `url` in a frame whose creator's
  /// origin is `creator`: "about:blank", "about:srcdoc" and `blob:` documents
  /// take the creator's origin (opaque without one); `data:` documents and
  /// sandboxed frames get an opaque origin; a file's origin has no path.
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

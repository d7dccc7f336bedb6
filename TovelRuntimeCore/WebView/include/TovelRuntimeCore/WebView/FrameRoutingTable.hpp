#pragma once
// Frame routing identifiers: the integers by which the runtime names a page's
// frames to the backend and by which the web-view bridge addresses them. The
// main frame is always 0; subframes get numbers counted up from 1000000.
//
// The engine describes one frame by different means at different times: a
// frame-info object (made anew for many callbacks, but always carrying the
// frame's lifelong `frameID`), the URL the frame loads, or the index path
// that the page's subframe lifecycle signal reports. The table records each
// number under the frame's identity, under several forms of its URL and
// under its path, and looks it up by any of them. Keying by `frameID` (not
// by the frame-info object) keeps one number per frame for its life, so a
// subframe's client key stays the one the backend addresses.
//
// Within one page nothing is removed; a later registration of a URL key or
// path key replaces the earlier number under that key. `reset()` empties
// the table when a main-frame navigation starts, so numbers restart at
// 1000000 with every new page.
//
// Main actor only; no lock.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/fwd.hpp>

#include "Platform/WebKit/SecurityOrigin.hpp"

namespace tovel {

/// The keys under which a frame's URL text is recorded and looked up, in
/// order, later duplicates dropped: the text; the text up to its first "#";
/// and, when that second text is a file URL, "file-path:" followed by its
/// path, by its standardized path and by its path with symbolic links
/// resolved.
std::vector<std::string> frameRoutingURLKeys(std::string_view url);

/// A frame path's key: its numbers in decimal joined with "." (0, 2, 1 gives
/// "0.2.1"; the empty path gives "").
std::string framePathKey(const std::vector<std::int64_t>& path);

/// What the frame routing table reports of one frame.
struct PageFrameMetadata {
  /// True without a frame.
  bool isMainFrame = true;
  std::int64_t frameProcessId = 0;
  std::int64_t frameRoutingId = 0;
  /// The frame's request URL; for the main frame without one the web
  /// view's current URL; else none.
  std::optional<std::string> frameURL;
};

class FrameRoutingTable {
 public:
  static constexpr std::int64_t mainFrameRoutingId = 0;
  static constexpr std::int64_t firstSubframeRoutingId = 1000000;

  /// The number of a frame:
  /// - the main frame (`isMainFrame`): 0, recording nothing;
  /// - no frame and a `url`: the number matching the URL, else a new one
  ///   registered under the URL;
  /// - no frame and no URL: a new number, recorded nowhere;
  /// - a frame already known by its `frameID`: its number (registered again
  ///   under `url`, or else the frame's own URL, when there is one);
  /// - an unknown frame with `matchByURL` whose URL (`url`, else the
  ///   frame's) matches: that number, without recording the frame;
  /// - otherwise a new number recorded under the frame and registered under
  ///   its URL.
  std::int64_t frameRoutingId(const std::optional<platform::FrameInfo>& frame, bool isMainFrame, bool matchByURL,
                              const std::optional<std::string>& url);

  /// The number under the first URL key of `url` that holds one.
  std::optional<std::int64_t> frameRoutingIdMatchingURL(std::string_view url) const;

  /// Records `routingId` under every URL key of `url`, replacing what was
  /// there.
  void registerFrameRoutingId(std::int64_t routingId, std::string_view url);
  /// Records `routingId` under the path's key when the path is given and
  /// not empty, replacing what was there.
  void registerFrameRoutingId(std::int64_t routingId, const std::optional<std::vector<std::int64_t>>& framePath);

  /// The parent's number: under the key of `framePath` without its last
  /// element (when it has more than one), else matching `parentURL`.
  std::optional<std::int64_t> parentFrameRoutingId(const std::optional<std::vector<std::int64_t>>& framePath,
                                                   const std::optional<std::string>& parentURL) const;

  /// What a frame tells the backend about itself: whether it is the main
  /// frame (true without a frame), `frameProcessId`, its routing id
  /// (matching by URL) and, when known, its URL: the frame's own, else for
  /// the main frame `webViewURL`.
  PageFrameMetadata frameMetadataRecord(const std::optional<platform::FrameInfo>& frame, std::int64_t frameProcessId,
                                        const std::optional<std::string>& webViewURL);
  /// The same as a JSON object: "isMainFrame", "frameProcessId",
  /// "frameRoutingId" and, when known, "frameURL".
  boost::json::object frameMetadata(const std::optional<platform::FrameInfo>& frame, std::int64_t frameProcessId,
                                    const std::optional<std::string>& webViewURL);

  /// Forgets every number; the next subframe gets 1000000 again.
  void reset();

  // What the table holds (diagnostics and tests).

  /// Frame identity (`FrameInfo::frameID`) to number.
  const std::unordered_map<std::uint64_t, std::int64_t>& frameRoutingIds() const noexcept { return byFrame_; }
  const std::map<std::string, std::int64_t, std::less<>>& frameRoutingIdsByURL() const noexcept { return byURL_; }
  const std::map<std::string, std::int64_t, std::less<>>& frameRoutingIdsByPath() const noexcept { return byPath_; }
  std::int64_t nextFrameRoutingId() const noexcept { return next_; }

 private:
  std::int64_t takeNextRoutingId() { return next_++; }

  std::unordered_map<std::uint64_t, std::int64_t> byFrame_;
  std::map<std::string, std::int64_t, std::less<>> byURL_;
  std::map<std::string, std::int64_t, std::less<>> byPath_;
  std::int64_t next_ = firstSubframeRoutingId;
};

}  // namespace tovel

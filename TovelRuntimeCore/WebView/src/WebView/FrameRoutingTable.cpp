/*
 * Hands out integer routing ids for page frames and finds them again by frame id, by URL key or by
 * index path. A lookup through frameRoutingId() can also record: an unknown subframe takes the
 * next number, and its URL keys go into the table for later lookups and for finding a parent. One
 * URL yields several keys, from the exact text to looser file paths, so different spellings of one
 * file meet. The metadata methods build on the same lookup, and reset() empties the three maps and
 * restarts the numbering together.
 */
#include "TovelRuntimeCore/WebView/FrameRoutingTable.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Values/URL.hpp"

namespace tovel {
namespace framerouting {

// Keeps path keys apart from whole URLs, since both kinds share the map byURL_.
constexpr std::string_view filePathKeyPrefix = "file-path:";

/// `path` with "." and ".." segments and repeated "/" removed, as a
/// standardized file URL gives it; no final "/" except for the root.
std::string standardizedPath(const std::string& path) {
  // Works on the text alone, so links are not followed here: "/a/./b//../c/" becomes "/a/c/", and
  // the loop then trims it to "/a/c".
  std::string normal = std::filesystem::path(path).lexically_normal().generic_string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

}  // namespace framerouting

// Keys run from the most exact to the loosest, and a lookup takes the first one that hits.
// "p.html#top" yields itself and "p.html"; a file URL adds up to three path keys.
std::vector<std::string> frameRoutingURLKeys(std::string_view url) {
  std::vector<std::string> keys;
  const auto add = [&keys](std::string key) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
  };
  add(std::string(url));
  // Without a '#', find() gives npos and substr() keeps the whole text; add() then drops the
  // repeat.
  const std::string withoutFragment(url.substr(0, url.find('#')));
  add(withoutFragment);
  const std::optional<platform::URL> parsed = platform::URL::fromString(withoutFragment);
  if (parsed && parsed->isFileURL()) {
    const std::string path = parsed->path();
    const std::string prefix(framerouting::filePathKeyPrefix);
    add(prefix + path);
    add(prefix + framerouting::standardizedPath(path));
    add(prefix + platform::FileManager::resolvingSymlinksInPath(path));
  }
  return keys;
}

// The dots keep paths distinct: {1, 2} gives "1.2" while {12} gives "12". An empty path gives an
// empty key.
std::string framePathKey(const std::vector<std::int64_t>& path) {
  std::string key;
  for (std::size_t index = 0; index < path.size(); ++index) {
    if (index > 0) key += '.';
    key += std::to_string(path[index]);
  }
  return key;
}

// The main frame has a fixed number and returns before anything is recorded, so its URL gets no
// entry here.
std::int64_t FrameRoutingTable::frameRoutingId(const std::optional<platform::FrameInfo>& frame, bool isMainFrame,
                                               bool matchByURL, const std::optional<std::string>& url) {
  if (isMainFrame) return mainFrameRoutingId;
  if (!frame) {
    // With neither frame nor URL there is nothing to remember the number by, so each such call
    // uses up a new one.
    if (!url) return takeNextRoutingId();
    if (const auto found = frameRoutingIdMatchingURL(*url)) return *found;
    const std::int64_t routingId = takeNextRoutingId();
    registerFrameRoutingId(routingId, std::string_view(*url));
    return routingId;
  }
  std::optional<std::string> frameURL = url;
  if (!frameURL && !frame->url.empty()) frameURL = frame->url;

  if (const auto known = byFrame_.find(frame->frameID); known != byFrame_.end()) {
    // A known frame keeps its number when it navigates; the keys of its earlier URLs stay beside
    // the new ones.
    if (frameURL) registerFrameRoutingId(known->second, std::string_view(*frameURL));
    return known->second;
  }
  if (matchByURL && frameURL) {
    // A hit by URL returns at once and leaves byFrame_ unchanged.
    if (const auto found = frameRoutingIdMatchingURL(*frameURL)) return *found;
  }
  const std::int64_t routingId = takeNextRoutingId();
  byFrame_.emplace(frame->frameID, routingId);
  if (frameURL) registerFrameRoutingId(routingId, std::string_view(*frameURL));
  return routingId;
}

std::optional<std::int64_t> FrameRoutingTable::frameRoutingIdMatchingURL(std::string_view url) const {
  for (const std::string& key : frameRoutingURLKeys(url)) {
    if (const auto found = byURL_.find(key); found != byURL_.end()) return found->second;
  }
  return std::nullopt;
}

// The latest registration wins: when two frames show one URL, its keys lead to the one registered
// last.
void FrameRoutingTable::registerFrameRoutingId(std::int64_t routingId, std::string_view url) {
  for (std::string& key : frameRoutingURLKeys(url)) byURL_.insert_or_assign(std::move(key), routingId);
}

void FrameRoutingTable::registerFrameRoutingId(std::int64_t routingId,
                                               const std::optional<std::vector<std::int64_t>>& framePath) {
  if (!framePath || framePath->empty()) return;
  byPath_.insert_or_assign(framePathKey(*framePath), routingId);
}

std::optional<std::int64_t> FrameRoutingTable::parentFrameRoutingId(
    const std::optional<std::vector<std::int64_t>>& framePath, const std::optional<std::string>& parentURL) const {
  if (framePath && framePath->size() > 1) {
    // For {0, 2} this is {0}, looked up as "0". A one-element path has no recorded parent path and
    // falls through to the parent's URL.
    const std::vector<std::int64_t> parentPath(framePath->begin(), framePath->end() - 1);
    if (const auto found = byPath_.find(framePathKey(parentPath)); found != byPath_.end()) return found->second;
  }
  if (parentURL) return frameRoutingIdMatchingURL(*parentURL);
  return std::nullopt;
}

PageFrameMetadata FrameRoutingTable::frameMetadataRecord(const std::optional<platform::FrameInfo>& frame,
                                                         std::int64_t frameProcessId,
                                                         const std::optional<std::string>& webViewURL) {
  PageFrameMetadata metadata;
  metadata.isMainFrame = frame ? frame->isMainFrame : true;
  metadata.frameProcessId = frameProcessId;
  // Can take a new number for an unknown subframe, which is why building metadata changes the
  // table.
  metadata.frameRoutingId = frameRoutingId(frame, metadata.isMainFrame, true, std::nullopt);
  if (frame && !frame->url.empty()) {
    metadata.frameURL = frame->url;
  } else if (metadata.isMainFrame && webViewURL) {
    // The web view's URL stands in for the main frame alone; a subframe without a URL keeps
    // frameURL unset.
    metadata.frameURL = *webViewURL;
  }
  return metadata;
}

boost::json::object FrameRoutingTable::frameMetadata(const std::optional<platform::FrameInfo>& frame,
                                                     std::int64_t frameProcessId,
                                                     const std::optional<std::string>& webViewURL) {
  const PageFrameMetadata record = frameMetadataRecord(frame, frameProcessId, webViewURL);
  boost::json::object metadata;
  metadata["isMainFrame"] = record.isMainFrame;
  metadata["frameProcessId"] = record.frameProcessId;
  metadata["frameRoutingId"] = record.frameRoutingId;
  if (record.frameURL) metadata["frameURL"] = *record.frameURL;
  return metadata;
}

void FrameRoutingTable::reset() {
  byFrame_.clear();
  byURL_.clear();
  byPath_.clear();
  // The maps must be emptied along with this, or an old entry could lead to a number given out
  // again to another frame.
  next_ = firstSubframeRoutingId;
}

}  // namespace tovel

#pragma once
// The web preferences of one window, as window creation hands them to the
// window's web view controller. So far the record holds the session
// settings: the partition, the cache flag and the optional explicit session.

#include <optional>
#include <string>

#include <boost/json/fwd.hpp>

namespace tovel {

/// The explicit session settings inside a window's web preferences.
struct WebViewSessionPreferences {
  std::optional<std::string> partition;
  /// A storage path for the session.
  std::optional<std::string> path;
  bool cache = true;

  /// From the "session" object: "partition" and "path" (strings) and
  /// "cache" (Boolean); a member of another type takes its default. None
  /// when there is no object.
  static std::optional<WebViewSessionPreferences> fromParameters(const boost::json::object* parameters);

  friend bool operator==(const WebViewSessionPreferences&, const WebViewSessionPreferences&) = default;
};

struct WebViewPreferences {
  /// The session partition name.
  std::optional<std::string> partition;
  /// Whether the session keeps a cache.
  bool cache = true;
  std::optional<WebViewSessionPreferences> session;

  /// From the "webPreferences" object of window creation: "partition"
  /// (string), "cache" (Boolean) and "session" (object); a member of another
  /// type, and every member when there is no object, takes its default.
  static WebViewPreferences fromParameters(const boost::json::object* parameters);

  friend bool operator==(const WebViewPreferences&, const WebViewPreferences&) = default;
};

}  // namespace tovel

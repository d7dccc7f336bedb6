#pragma once
// A URL value: an absolute URL or a relative reference, kept as its
// percent-encoded text. Parsing and percent-coding follow RFC 3986.
// File URLs ("file:///...") name paths of the local file system.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class URL {
 public:
  /// How a path handed to a URL tells whether it names a directory.
  enum class DirectoryHint {
    isDirectory,      // it does
    notDirectory,     // it does not
    checkFileSystem,  // a final "/" says so, else (for file URLs) the file system is asked
    inferFromPath,    // only a final "/" says so
  };

  /// One item of a query: "name=value", or "name" alone (no value).
  struct QueryItem {
    std::string name;
    std::optional<std::string> value;
    friend bool operator==(const QueryItem&, const QueryItem&) = default;
  };

  /// Parses `text` as a URL or relative reference; nullopt when it is empty
  /// or not valid (characters that must be percent-encoded, bad escapes).
  static std::optional<URL> fromString(std::string_view text);

  /// The file URL of `path`. A relative path is taken from the current
  /// directory. The URL names a directory (its text ends in "/") when
  /// `isDirectory` says so or, when it is not given, when `path` ends in "/"
  /// or names an existing directory.
  static URL fileURLWithPath(std::string_view path, std::optional<bool> isDirectory = std::nullopt);
  /// The same with the directory decided by `hint` (`checkFileSystem` is
  /// the rule above for an absent `isDirectory`).
  static URL fileURLWithPath(std::string_view path, DirectoryHint hint);

  /// The whole URL as text, percent-encoded as stored.
  const std::string& absoluteString() const { return text_; }
  /// The scheme ("https", "file"), empty for a relative reference.
  std::string scheme() const;
  /// The host, percent-decoded; nullopt when the URL has no authority.
  std::optional<std::string> host() const;
  std::optional<int> port() const;
  /// The path, percent-decoded, without a trailing "/" (except the root "/").
  std::string path() const;
  /// The path, percent-decoded, exactly as written: a final "/" stays.
  std::string decodedPath() const;
  /// The query and fragment as written (percent-encoded), without "?" / "#".
  std::optional<std::string> query() const;
  std::optional<std::string> fragment() const;

  /// The query split at "&" into items, each split at its first "=", names
  /// and values percent-decoded ("+" stays "+"); nullopt without a query, an
  /// empty list for an empty one ("?").
  std::optional<std::vector<QueryItem>> queryItems() const;
  /// This URL with its query made of `items` (names and values
  /// percent-encoded where needed; "+" is kept). nullopt removes the query
  /// and its "?"; an empty list leaves "?" alone.
  URL settingQueryItems(const std::optional<std::vector<QueryItem>>& items) const;
  /// This URL without query and "?"; the fragment stays.
  URL removingQuery() const;

  bool isFileURL() const;
  /// True when the path ends in "/".
  bool hasDirectoryPath() const;

  /// "/" first for an absolute path, then each non-empty segment decoded:
  /// "/a/b/" gives {"/", "a", "b"}; an empty path gives nothing.
  std::vector<std::string> pathComponents() const;
  /// The last path component, or "" when there is none.
  std::string lastPathComponent() const;
  /// What follows the last "." of the last component; "" when it has no
  /// dot, or only a leading one (".profile"), or ends in a dot.
  std::string pathExtension() const;

  /// This URL with `component` (which may itself hold "/") added to the
  /// path; directory rules as for `fileURLWithPath` (the file system is
  /// asked only for file URLs).
  URL appendingPathComponent(std::string_view component, std::optional<bool> isDirectory = std::nullopt) const;
  /// This URL without its last path component, as a directory ("/a/b" and
  /// "/a/b/" give "/a/"); the root stays the root.
  URL deletingLastPathComponent() const;

  /// `path` (which may hold "/") added to the path as by
  /// `appendingPathComponent`, the new last component being a directory as
  /// `hint` decides.
  URL appending(std::string_view path, DirectoryHint hint = DirectoryHint::inferFromPath) const;
  void append(std::string_view path, DirectoryHint hint = DirectoryHint::inferFromPath) {
    *this = appending(path, hint);
  }

  /// Two URLs are equal when their texts are.
  friend bool operator==(const URL&, const URL&) = default;

 private:
  explicit URL(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace platform

template <>
struct std::hash<platform::URL> {
  std::size_t operator()(const platform::URL& url) const noexcept {
    return std::hash<std::string>{}(url.absoluteString());
  }
};

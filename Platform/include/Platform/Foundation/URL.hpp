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
  /// Parses `text` as a URL or relative reference; nullopt when it is empty
  /// or not valid (characters that must be percent-encoded, bad escapes).
  static std::optional<URL> fromString(std::string_view text);

  /// The file URL of `path`. A relative path is taken from the current
  /// directory. The URL names a directory (its text ends in "/") when
  /// `isDirectory` says so or, when it is not given, when `path` ends in "/"
  /// or names an existing directory.
  static URL fileURLWithPath(std::string_view path, std::optional<bool> isDirectory = std::nullopt);

  /// The whole URL as text, percent-encoded as stored.
  const std::string& absoluteString() const { return text_; }
  /// The scheme ("https", "file"), empty for a relative reference.
  std::string scheme() const;
  /// The host, percent-decoded; nullopt when the URL has no authority.
  std::optional<std::string> host() const;
  std::optional<int> port() const;
  /// The path, percent-decoded, without a trailing "/" (except the root "/").
  std::string path() const;
  /// The query and fragment as written (percent-encoded), without "?" / "#".
  std::optional<std::string> query() const;
  std::optional<std::string> fragment() const;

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

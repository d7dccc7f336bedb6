/*
 * Holds a URL as its checked text and answers questions by parsing that text again on each call.
 * Changing methods build a new text and return a new URL, leaving the original as it was. Paths
 * come in decoded and are percent-encoded before they are joined to the text; path components go
 * out decoded, while query() and fragment() stay encoded. A trailing "/" on the path marks a
 * directory, and the methods that build paths add or strip it to match the caller's hint or the
 * file system.
 */
#include "Platform/Values/URL.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <filesystem>
#include <system_error>

namespace platform {

namespace urls = boost::urls;

namespace {

// The stored text always parses: it was checked when the URL was made.
urls::url_view view(const std::string& text) { return urls::parse_uri_reference(text).value(); }

// "/" stays as it is because it separates segments. Characters outside the set are escaped, so a
// "?" in a file name becomes "%3F" and cannot start a query.
constexpr auto kPathChars = urls::pchars + '/';

std::string encodePath(std::string_view path) { return urls::encode(path, kPathChars); }

// `text` with its path replaced by the already encoded `path`. (Done on the
// text itself: url::set_encoded_path turns "/" into "/./".)
std::string replacingPath(const std::string& text, std::string_view path) {
  auto current = view(text).encoded_path();
  auto start = static_cast<std::size_t>(current.data() - text.data());
  return text.substr(0, start) + std::string(path) + text.substr(start + current.size());
}

bool isDirectoryOnDisk(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

// The decoded path with its trailing "/" dropped (the root excepted).
std::string trimmedPath(const std::string& decoded) {
  if (decoded.size() > 1 && decoded.back() == '/') return decoded.substr(0, decoded.size() - 1);
  return decoded;
}

// A "+" in a query stays a plus sign, and a space is written as "%20".
urls::encoding_opts queryOptions() {
  urls::encoding_opts options;
  options.space_as_plus = false;
  return options;
}

}  // namespace

std::optional<URL> URL::fromString(std::string_view text) {
  // An empty string is a valid relative reference to the parser, so it has to be refused here.
  if (text.empty()) return std::nullopt;
  auto parsed = urls::parse_uri_reference(text);
  if (!parsed) return std::nullopt;
  return URL(std::string(text));
}

URL URL::fileURLWithPath(std::string_view path, DirectoryHint hint) {
  switch (hint) {
    case DirectoryHint::isDirectory: return fileURLWithPath(path, true);
    case DirectoryHint::notDirectory: return fileURLWithPath(path, false);
    case DirectoryHint::checkFileSystem: return fileURLWithPath(path, std::nullopt);
    case DirectoryHint::inferFromPath: break;
  }
  return fileURLWithPath(path, !path.empty() && path.back() == '/');
}

// A nullopt `isDirectory` means the path decides: a trailing "/" makes it a directory, and
// otherwise the disk is asked. A relative path is first joined to the current directory.
URL URL::fileURLWithPath(std::string_view path, std::optional<bool> isDirectory) {
  std::string absolute(path);
  if (absolute.empty() || absolute.front() != '/') {
    std::error_code error;
    auto current = std::filesystem::current_path(error).string();
    if (current.empty() || current.back() != '/') current += '/';
    absolute = current + absolute;
  }
  bool directory = isDirectory ? *isDirectory : (absolute.back() == '/' || isDirectoryOnDisk(absolute));
  if (directory && absolute.back() != '/') absolute += '/';
  if (!directory) {
    while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  }
  // A path starting with "//" would read as an authority: the "file://"
  // prefix keeps it a path.
  return URL("file://" + encodePath(absolute));
}

std::string URL::scheme() const { return std::string(view(text_).scheme()); }

std::optional<std::string> URL::host() const {
  auto v = view(text_);
  if (!v.has_authority()) return std::nullopt;
  return v.host();
}

std::optional<int> URL::port() const {
  auto v = view(text_);
  if (!v.has_port() || v.port().empty()) return std::nullopt;
  return static_cast<int>(v.port_number());
}

// The path without its trailing "/"; decodedPath() keeps it.
std::string URL::path() const { return trimmedPath(view(text_).path()); }

std::string URL::decodedPath() const { return view(text_).path(); }

std::optional<std::string> URL::query() const {
  auto v = view(text_);
  if (!v.has_query()) return std::nullopt;
  return std::string(v.encoded_query());
}

std::optional<std::string> URL::fragment() const {
  auto v = view(text_);
  if (!v.has_fragment()) return std::nullopt;
  return std::string(v.encoded_fragment());
}

std::optional<std::vector<URL::QueryItem>> URL::queryItems() const {
  auto v = view(text_);
  if (!v.has_query()) return std::nullopt;
  std::vector<QueryItem> items;
  // "a?" gives an empty list, kept apart from nullopt for a URL with no "?" at all.
  if (v.encoded_query().empty()) return items;
  for (auto param : v.params(queryOptions())) {
    // "?a&b=" gives "a" without a value and "b" with an empty one; settingQueryItems() writes the
    // same difference back.
    items.push_back({param.key, param.has_value ? std::optional<std::string>(param.value) : std::nullopt});
  }
  return items;
}

URL URL::settingQueryItems(const std::optional<std::vector<QueryItem>>& items) const {
  urls::url url(view(text_));
  // Clearing first lets the items be appended to nothing. After that, nullopt leaves no query, an
  // empty list leaves a bare "?", and other lists are written out item by item.
  url.remove_query();
  if (items && items->empty()) {
    url.set_encoded_query("");
  } else if (items) {
    auto params = url.params(queryOptions());
    for (const auto& item : *items) {
      if (item.value) {
        params.append({item.name, *item.value});
      } else {
        params.append({item.name, urls::no_value});
      }
    }
  }
  return URL(std::string(url.buffer()));
}

URL URL::removingQuery() const { return settingQueryItems(std::nullopt); }

bool URL::isFileURL() const {
  auto v = view(text_);
  return v.has_scheme() && v.scheme_id() == urls::scheme::file;
}

bool URL::hasDirectoryPath() const {
  auto encoded = view(text_).encoded_path();
  return !encoded.empty() && encoded.back() == '/';
}

// The root counts as a component and empty segments are dropped: "/a//b/" gives "/", "a" and "b".
std::vector<std::string> URL::pathComponents() const {
  auto v = view(text_);
  std::vector<std::string> components;
  if (v.is_path_absolute()) components.emplace_back("/");
  for (auto segment : v.segments()) {
    if (!segment.empty()) components.push_back(segment);
  }
  return components;
}

std::string URL::lastPathComponent() const {
  auto components = pathComponents();
  return components.empty() ? std::string() : components.back();
}

std::string URL::pathExtension() const {
  auto last = lastPathComponent();
  auto dot = last.rfind('.');
  // "a.tar.gz" gives "gz", while ".profile" and "name." have no extension.
  if (dot == std::string::npos || dot == 0 || dot + 1 == last.size() || last == "/") return {};
  return last.substr(dot + 1);
}

URL URL::appending(std::string_view path, DirectoryHint hint) const {
  switch (hint) {
    case DirectoryHint::isDirectory: return appendingPathComponent(path, true);
    case DirectoryHint::notDirectory: return appendingPathComponent(path, false);
    case DirectoryHint::checkFileSystem: return appendingPathComponent(path, std::nullopt);
    case DirectoryHint::inferFromPath: break;
  }
  return appendingPathComponent(path, !path.empty() && path.back() == '/');
}

URL URL::appendingPathComponent(std::string_view component, std::optional<bool> isDirectory) const {
  auto v = view(text_);
  std::string encoded(v.encoded_path());
  if (encoded.empty() ? v.has_authority() : encoded.back() != '/') encoded += '/';
  std::string_view rest = component;
  while (!rest.empty() && rest.front() == '/' && !encoded.empty()) rest.remove_prefix(1);
  encoded += encodePath(rest);
  bool directory = false;
  if (isDirectory) {
    directory = *isDirectory;
  } else if (!rest.empty() && rest.back() == '/') {
    directory = true;
  } else if (isFileURL()) {
    // The disk is asked about the joined path, decoded again by path(), since the escaped form is
    // not the file's name.
    directory = isDirectoryOnDisk(URL(replacingPath(text_, encoded)).path());
  }
  if (directory && (encoded.empty() || encoded.back() != '/')) encoded += '/';
  if (!directory) {
    while (encoded.size() > 1 && encoded.back() == '/') encoded.pop_back();
  }
  return URL(replacingPath(text_, encoded));
}

// The trailing "/" goes first so that the last name is removed, not an empty one: "/a/b/" becomes
// "/a/", "a" becomes empty, and "/" stays "/".
URL URL::deletingLastPathComponent() const {
  std::string encoded(view(text_).encoded_path());
  while (encoded.size() > 1 && encoded.back() == '/') encoded.pop_back();
  auto slash = encoded.rfind('/');
  if (slash == std::string::npos) {
    encoded.clear();
  } else {
    encoded.erase(slash + 1);
  }
  return URL(replacingPath(text_, encoded));
}

}  // namespace platform

#pragma once
// The glob part of the shared MIME-info database: reading "globs2" files and
// matching file-name extensions against their globs (see UniformType.hpp).

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform::mime {

/// A glob that describes an extension: "*." followed by `pattern`.
struct ExtensionGlob {
  int weight = 50;
  std::string mimeType;
  std::string pattern;
  bool caseSensitive = false;
};

/// What one globs2 file holds.
struct GlobsFile {
  /// The extension globs, in the order of their lines.
  std::vector<ExtensionGlob> globs;
  /// The MIME types whose globs in less important folders are dropped.
  std::set<std::string, std::less<>> noGlobs;
  /// The lines that were not of the globs2 form.
  std::size_t skippedLines = 0;
};

GlobsFile parseGlobs2(std::string_view text);

/// Whether `pattern` ("*", "?", "[...]", "[!...]", byte-wise) matches the
/// whole of `text`; ASCII letters ignoring case unless `caseSensitive`.
bool globMatches(std::string_view pattern, std::string_view text, bool caseSensitive);

/// The XDG data folders, most important first.
std::vector<std::filesystem::path> dataDirectories();

/// The MIME types of the globs matching `extension`, best first (highest
/// weight, then the order of the folders and lines). A type may be listed
/// more than once.
std::vector<std::string> mimeTypesForExtension(std::string_view extension);

}  // namespace platform::mime

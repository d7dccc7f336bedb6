#pragma once
// A bundle: a folder holding a program or its resources with a description
// of itself. Two layouts are understood:
//   structured  Name.app/Contents/Info.plist
//                        Contents/Resources/   (resources, <lang>.lproj folders,
//                                               InfoPlist.loctable)
//                        Contents/MacOS/       (executables)
//   flat        any folder without "Contents": Info.plist, the resources and
//               the executable all lie in the folder itself.
//
// The Info.plist is parsed once per version of the file: each answer checks
// the file's identity, size and modification time and reads it again only
// when one of them changed, so a changed Info.plist is seen at once. Every
// other file is read again on each call. Dictionaries and values handed out
// are the caller's own. A bundle may be used from several threads at once.
//
// The localized info dictionary comes from "Resources/InfoPlist.loctable": a
// property list whose top-level dictionary maps a localization ("en",
// "en_GB") to a dictionary of Info.plist keys with localized values.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/Values/URL.hpp"

namespace platform {

class Bundle {
 public:
  /// The bundle at `path`, or nothing when no folder exists there. The path
  /// is made absolute and normal (no ".", "..", or trailing "/").
  static std::shared_ptr<Bundle> withPath(const std::filesystem::path& path);

  /// The program's own bundle: the one the program's entry installed with
  /// `setMain`; otherwise, when the executable lies in "X/Contents/MacOS/",
  /// the bundle X; otherwise a flat bundle for the executable's folder.
  static std::shared_ptr<Bundle> main();
  /// Installs the main bundle (an empty pointer restores the automatic one).
  static void setMain(std::shared_ptr<Bundle> bundle);

  /// The bundle holding the program's own code: the file recorded with
  /// `setCodeLibraryPath`, else the file the loader names for this code (a
  /// library loaded through a descriptor is known to the loader only as
  /// "/proc/self/fd/N", so whoever loads it that way records its real path).
  /// A file in "X/Contents/MacOS/" is in the structured bundle X, any other
  /// in the flat bundle of its folder.
  static std::shared_ptr<Bundle> holdingCode();
  /// Records the file holding the program's code (none: ask the loader).
  static void setCodeLibraryPath(std::optional<std::filesystem::path> path);
  /// Where a library's resource bundle "<name>.bundle" may lie, in the order
  /// to look: the main bundle's resources, the resources of the bundle
  /// holding the code, and beside the main bundle.
  static std::vector<std::filesystem::path> resourceBundleCandidates(std::string_view name);

  /// The process's bundles: the main bundle, then those added with
  /// `addLoaded`, in the order they were added.
  static std::vector<std::shared_ptr<Bundle>> allBundles();
  /// Counts `bundle` among the process's loaded bundles (code or resources
  /// it uses); a bundle at a path already counted is not added again.
  static void addLoaded(std::shared_ptr<Bundle> bundle);
  /// Forgets the bundles added with `addLoaded` (for tests).
  static void removeAllLoadedForTesting();

  /// The folder of the bundle, decoded and without a trailing "/".
  const std::string& bundlePath() const { return path_; }
  /// The folder as a file URL (a directory URL).
  URL bundleURL() const { return URL::fileURLWithPath(path_, true); }
  /// Whether the bundle has the structured ("Contents") layout.
  bool isStructured() const { return structured_; }

  /// "CFBundleIdentifier" of the info dictionary, when it is a string.
  std::optional<std::string> bundleIdentifier() const;

  /// The parsed Info.plist; nothing when it is missing, unreadable or not a dictionary.
  CFDictionaryRef infoDictionary() const;
  /// The localized Info.plist entries for the preferred localization among
  /// those of the name table; nothing when there is no usable table.
  CFDictionaryRef localizedInfoDictionary() const;
  /// The localized value of `key` when there is one, else the info dictionary's.
  CFTypeRef objectForInfoDictionaryKey(std::string_view key) const;

  /// The folder of the resources.
  std::string resourcePath() const;
  /// The executable named by "CFBundleExecutable", when it exists.
  std::optional<std::string> executablePath() const;

  /// The path of the resource `name` with the extension `extension` (given
  /// with or without its dot; empty for none) in `subdirectory` of the
  /// resources, when it exists. Searched: the resources folder itself, then
  /// the "<localization>.lproj" folders of `preferredLocalizations()`, then
  /// that of the development localization.
  std::optional<std::string> pathForResource(std::string_view name, std::string_view extension,
                                             std::string_view subdirectory = {}) const;

  /// `pathForResource` as a file URL.
  std::optional<URL> urlForResource(std::string_view name, std::string_view extension,
                                    std::string_view subdirectory = {}) const;

  /// The localizations the bundle holds: its "<name>.lproj" resource folders.
  std::vector<std::string> localizations() const;
  /// "CFBundleDevelopmentRegion" of the info dictionary, when it is a string.
  std::optional<std::string> developmentLocalization() const;
  /// `localizations()` chosen by the user's preferred languages.
  std::vector<std::string> preferredLocalizations() const;
  /// `localizations` chosen by `preferences`, or by the user's preferred
  /// languages when none are given (see `platform::preferredLocalizations`).
  static std::vector<std::string> preferredLocalizationsFrom(
      const std::vector<std::string>& localizations,
      const std::optional<std::vector<std::string>>& preferences = std::nullopt);

  /// Prefer `withPath`; public for `std::make_shared`.
  Bundle(std::string path, bool structured) : path_(std::move(path)), structured_(structured) {}

 private:
  /// One version of a file: where it lives (device and inode), its size and
  /// its modification time.
  struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
  };

  std::filesystem::path contentsFolder() const;
  /// The parsed Info.plist, shared with the cache: read it, never change it
  /// or hand it out.
  CFDictionaryRef sharedInfoDictionary() const;

  std::string path_;
  bool structured_;
  mutable std::mutex infoMutex_;
  /// The version of the Info.plist `info_` was read from; none before the
  /// first read and while the file is missing.
  mutable std::optional<FileStamp> infoStamp_;
  mutable CFDictionaryRef info_;
};

}  // namespace platform

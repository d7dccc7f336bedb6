#pragma once
// The applications registered with the system, by bundle identifier: a
// per-user registry to which programs add their own bundle (each app's
// launcher registers the app at every start), and which tells where the
// copies of an application lie when none of them is running.
//
// The registry is the JSON file
// "$XDG_DATA_HOME/tovel/registered-applications.json" ($XDG_DATA_HOME
// defaults to ~/.local/share):
//   {"applications":[{"bundleIdentifier":"app.example","path":"/Applications/Example.app"}]}
// listing the bundles in the order of their first registration. It is
// replaced atomically, and a registration holds an exclusive lock on the
// file "registered-applications.json.lock" beside it while it reads and
// rewrites the registry, so that registrations of several processes at
// once all land. A missing folder is made with mode 0700.
//
// A file that is not such a document (not JSON, or without the
// "applications" list) counts as an empty registry, and the next
// registration replaces it; a listed entry without a string
// "bundleIdentifier" and an absolute "path" is left out (and dropped when
// the next new bundle is registered).

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "Platform/Values/URL.hpp"

namespace platform {

/// A bundle that could not be registered. `code()`:
/// `std::errc::invalid_argument` when there is no bundle folder at the path,
/// the bundle has no identifier or its path is not UTF-8; otherwise the
/// system's error number (generic category) of the failed file operation.
class ApplicationRegistryError : public std::system_error {
 public:
  using std::system_error::system_error;
};

class ApplicationRegistry {
 public:
  ApplicationRegistry() = delete;

  /// The registry file (see the top of this file).
  static std::filesystem::path registryPath();

  /// Registers the application bundle at `bundlePath` (made absolute and
  /// normal) under its "CFBundleIdentifier". A bundle registered already
  /// keeps its place. Throws `ApplicationRegistryError`.
  static void registerApplication(const std::filesystem::path& bundlePath);
  /// Registers the running program's main bundle. Throws `ApplicationRegistryError`.
  static void registerMainBundle();

  /// The status of a registration whose Info.plist is no property-list dictionary.
  static constexpr std::int32_t malformedInfoStatus = -10817;
  /// The status of a registration whose bundle lacks what a launch needs: an
  /// Info.plist with a non-empty "CFBundleIdentifier" and "CFBundleExecutable".
  static constexpr std::int32_t missingInfoStatus = -10824;

  /// Registers the application bundle at the file URL `bundleURL` (its
  /// decoded path), for launching it: the bundle is a folder with
  /// "Contents/Info.plist" naming its identifier and its executable. Never
  /// throws; the status tells: 0 when registered (or registered already),
  /// `malformedInfoStatus`, `missingInfoStatus` (also for a missing
  /// Info.plist), else the system's error number: EINVAL for a URL that is
  /// no file URL or a path that is not UTF-8, ENOENT or ENOTDIR when there is
  /// no folder at the path, or the error of reading the Info.plist or writing
  /// the registry.
  static std::int32_t registerURL(const URL& bundleURL);

  /// The registered bundles with `bundleIdentifier` (compared exactly), as
  /// folder URLs in the order of registration. They are listed as
  /// registered: whether a bundle is still there is not checked.
  static std::vector<URL> urlsForApplicationsWithBundleIdentifier(std::string_view bundleIdentifier);
};

}  // namespace platform

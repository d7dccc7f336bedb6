/*
 * Finds, installs and prunes the Node.js runtime that the backend runs on. Versions are kept as
 * directories such as "node-v22.12.0-linux-x64" in one runtime directory, and those names are the
 * only record of what is installed. Lookups list that directory and take the highest version,
 * falling back to the version file in the resource bundle. `installNode` compares the two, unpacks
 * the bundled archive when needed and then removes the other versions; apps other than the main
 * one only check that the runtime is there.
 */
#include <sys/utsname.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>

#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraFoundation/Files/FileManagerFirmlinks.hpp"
#include "PelmoraFoundation/Text/StringHelpers.hpp"
#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUtils/Process/Process.hpp"
#include "Platform/Fatal.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Unicode/UTF8.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/DateFormatStyle.hpp"
#include "Platform/Values/URL.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"
#include "TovelRuntimeCore/Backend/NodeBackend.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/Runtime/TovelRuntimeCoreResources.hpp"

namespace tovel {
namespace {

namespace fs = std::filesystem;
namespace Log = pelmora::Log;
namespace logger = pelmora::logger;

constexpr std::string_view versionDirectoryPrefix = "node-v";
constexpr std::string_view platformMarker = "-linux-";
constexpr std::string_view resourceSubdirectory = "node";
constexpr std::string_view versionFileName = ".nvmrc";
constexpr std::string_view archiveExtension = "tar.gz";
constexpr std::string_view setupRequired = "Please run Tovel first to complete setup.";
constexpr std::string_view alreadyInstalled = "Node.js binary already exists. Skipping installation.";

/// The version file of the resource bundle: missing, not UTF-8, or its trimmed text.
struct ResourceVersion {
  // Defaults to `missing`, so a value-initialized result already means that no version file was
  // found.
  enum class State { missing, unreadable, present } state = State::missing;
  std::string text;
};

ResourceVersion readResourceVersion() {
  const auto path = TovelRuntimeCoreResources::bundle()->pathForResource(versionFileName, "", resourceSubdirectory);
  if (!path) return {};
  try {
    const auto data = platform::FileManager::contentsOfFile(*path);
    if (!platform::utf8::isValid(data.asStringView())) return {ResourceVersion::State::unreadable, {}};
    // Trimmed because the text becomes part of a directory name and is compared with installed
    // versions; a trailing newline would break both. A blank file still counts as present, with
    // empty text.
    return {ResourceVersion::State::present, pelmora::trimmingWhitespacesAndNewlines(data.asStringView())};
  } catch (const std::system_error&) {
    return {ResourceVersion::State::unreadable, {}};
  }
}

/// The names of the runtime directory's entries, in listing order; absent
/// when it cannot be listed.
std::optional<std::vector<std::string>> runtimeDirectoryEntries() {
  std::error_code error;
  fs::directory_iterator it(NodeBackend::nodeRuntimeDirectory(), error);
  if (error) return std::nullopt;
  std::vector<std::string> names;
  // A failed increment turns the iterator into the end iterator and leaves the loop, so the check
  // after the loop is what keeps a partial listing from being returned as complete.
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return std::nullopt;
    names.push_back(it->path().filename().string());
  }
  if (error) return std::nullopt;
  return names;
}

// The architecture after the marker is not checked, so directories for any Linux architecture
// match.
bool isVersionDirectoryName(std::string_view name) {
  return name.starts_with(versionDirectoryPrefix) && name.find(platformMarker) != std::string_view::npos;
}

/// A piece of a version text as a decimal integer with an optional sign;
/// absent for anything else, including a number out of range.
std::optional<std::int64_t> integerPiece(std::string_view piece) {
  std::string_view digits = piece;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // `std::from_chars` accepts a leading minus but not a plus, so the plus is dropped first: "+7"
  // is parsed as "7".
  if (piece.front() == '+') piece.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value, 10);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

/// The integer components of a version text (see `compareNodeVersions`).
std::vector<std::int64_t> versionComponents(std::string_view text) {
  std::vector<std::int64_t> components;
  while (true) {
    const auto dot = text.find('.');
    // Pieces that are not integers are skipped without leaving a gap: "22.rc.3" gives {22, 3}.
    // When no dot is left, `dot` is npos and `substr` takes the whole remainder.
    if (const auto value = integerPiece(text.substr(0, dot))) components.push_back(*value);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return components;
}


// Takes the location from the caller so that the error points at the check that failed rather than
// at this helper.
pelmora::CommonError<Log::Domains::App> setupError(Log::SourceCodeLocation location) {
  return pelmora::CommonError(Log::Domains::app, Log::Message(setupRequired), {}, location);
}

}  // namespace

// Uses the main app's identity whichever app is running, so all of them share one runtime. This is
// why the other apps can rely on an install made by the main app.
fs::path NodeBackend::supportDirectory() {
  return platform::FileManager::userDirectory(platform::SearchPathDirectory::applicationSupport) /
         pelmora::ReverseDNS::mainApp().rawValue() / "node";
}

fs::path NodeBackend::nodeRuntimeDirectory() { return supportDirectory() / "runtime"; }

// Maps machine names as `uname` reports them to those used in Node's directory and archive names;
// "x86_64" becomes "x64". Unlisted names pass through unchanged.
std::string NodeBackend::nodeArchitecture(std::string_view machine) {
  if (machine == "x86_64" || machine == "amd64") return "x64";
  if (machine == "aarch64" || machine == "arm64") return "arm64";
  return std::string(machine);
}

std::string NodeBackend::nodeArchitecture() {
  utsname names{};
  if (::uname(&names) != 0) return "unknown";
  return nodeArchitecture(names.machine);
}

std::string NodeBackend::nodePlatform() { return "linux-" + nodeArchitecture(); }

// Counterpart of `installedVersion`: "22.12.0" gives "node-v22.12.0-linux-x64" on an x64 machine.
// Install, lookup and cleanup all depend on this one format.
std::string NodeBackend::versionDirectoryName(std::string_view version) {
  return std::string(versionDirectoryPrefix) + std::string(version) + "-" + nodePlatform();
}

// Cuts out the text between the prefix and the platform marker, so "node-v22.12.0-linux-x64"
// yields "22.12.0".
std::optional<std::string> NodeBackend::installedVersion(std::string_view entryName) {
  if (!isVersionDirectoryName(entryName)) return std::nullopt;
  const auto rest = entryName.substr(versionDirectoryPrefix.size());
  return std::string(rest.substr(0, rest.find(platformMarker)));
}

// Compares component by component as numbers, so "22.10.0" is greater than "22.9.0", which a text
// comparison would reverse. Missing components count as 0, so "22.1" equals "22.1.0" although the
// texts differ.
std::strong_ordering NodeBackend::compareNodeVersions(std::string_view left, std::string_view right) {
  const auto a = versionComponents(left);
  const auto b = versionComponents(right);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::int64_t x = i < a.size() ? a[i] : 0;
    const std::int64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

std::optional<std::string> NodeBackend::installedNodeVersion() {
  const auto entries = runtimeDirectoryEntries();
  if (!entries) return std::nullopt;
  std::optional<std::string> newest;
  for (const auto& name : *entries) {
    auto version = installedVersion(name);
    if (!version) continue;
    // Only a strictly greater version replaces the current one, so among equals the first listed
    // stays.
    if (!newest || compareNodeVersions(*version, *newest) == std::strong_ordering::greater) newest = std::move(version);
  }
  return newest;
}

std::optional<std::string> NodeBackend::resourceNodeVersion() {
  auto version = readResourceVersion();
  if (version.state != ResourceVersion::State::present) return std::nullopt;
  return std::move(version.text);
}

// An installed version takes precedence over the bundled one. With neither available this ends in
// a fatal error, so callers that want to report the problem must check `installedNodeVersion` or
// `resourceNodeVersion` first.
std::string NodeBackend::nodeVersion() {
  if (auto installed = installedNodeVersion()) return std::move(*installed);
  auto version = readResourceVersion();
  switch (version.state) {
    case ResourceVersion::State::missing:
      platform::fatalError("Cannot find .nvmrc file and no Node.js installed in Application Support");
    case ResourceVersion::State::unreadable:
      platform::fatalError("Cannot read .nvmrc file");
    case ResourceVersion::State::present:
      break;
  }
  return std::move(version.text);
}

// Builds the path without checking that the file exists. Before the first install it names the
// place where the bundled version will go.
fs::path NodeBackend::nodeBinaryURL() {
  return nodeRuntimeDirectory() / versionDirectoryName(nodeVersion()) / "bin" / "node";
}

std::optional<fs::path> NodeBackend::resourceNodeArchiveURL() {
  const auto version = resourceNodeVersion();
  if (!version) return std::nullopt;
  // Looks for an archive named like the version directory, for example
  // "node-v22.12.0-linux-x64.tar.gz". Absent when the bundle has none for this machine's
  // architecture.
  const auto path = TovelRuntimeCoreResources::bundle()->pathForResource(versionDirectoryName(*version),
                                                                           archiveExtension, resourceSubdirectory);
  if (!path) return std::nullopt;
  return fs::path(*path);
}

// Removes every version directory except the given one; without a version, nothing is spared.
// Entries not named like a version directory are left alone.
void NodeBackend::cleanupOtherNodeVersions(const std::optional<std::string>& exceptVersion) {
  std::optional<std::string> spared;
  if (exceptVersion) spared = versionDirectoryName(*exceptVersion);
  const auto entries = runtimeDirectoryEntries();
  if (!entries) return;
  for (const auto& name : *entries) {
    if (!isVersionDirectoryName(name) || name == spared) continue;
    // A failed removal is logged and the loop goes on, so one directory that cannot be deleted
    // does not keep the others or fail the install.
    try {
      platform::FileManager::removeItem(nodeRuntimeDirectory() / name);
      logger::debug(Log::Domains::app, "Removed old Node.js version",
                    {.event = [&](Log::MessageEvent& event) { event.metadata["directory"] = name; }});
    } catch (const std::system_error& failure) {
      const std::string description = failure.what();
      logger::debug(Log::Domains::app, "Could not remove old Node.js version (may still be in use)",
                    {.event = [&](Log::MessageEvent& event) {
                      event.metadata["directory"] = name;
                      event.metadata["error"] = description;
                    }});
    }
  }
}

platform::Async<void> NodeBackend::installNode() {
  const TovelAppKind kind = TovelAppPaths::kind();
  const auto installed = installedNodeVersion();

  if (kind != TovelAppKind::mainApp) {
    // Must come before `nodeBinaryURL`, which would end in a fatal error when neither an installed
    // nor a bundled version exists; here the user gets a setup message instead.
    if (!installed) throw setupError(std::source_location::current());
    if (!pelmora::FileManager::fileExists(platform::URL::fileURLWithPath(nodeBinaryURL().string()))) {
      throw setupError(std::source_location::current());
    }
    logger::info(Log::Domains::app, Log::Message(alreadyInstalled));
    co_return;
  }

  const auto resource = resourceNodeVersion();
  // Compares text, not order, so an older bundled version also replaces a newer installed one.
  // With either side absent there is no mismatch.
  const bool mismatch = installed && resource && *installed != *resource;
  // `nodeBinaryURL` prefers the installed version, so after an app update this can be true for the
  // old binary; the mismatch test is what still lets the install proceed.
  const bool present = pelmora::FileManager::fileExists(platform::URL::fileURLWithPath(nodeBinaryURL().string()));
  if (present && !mismatch) {
    logger::info(Log::Domains::app, Log::Message(alreadyInstalled));
    co_return;
  }
  if (mismatch) {
    logger::info(Log::Domains::app, "Node.js version mismatch, upgrading", {.event = [&](Log::MessageEvent& event) {
                   event.metadata["installed"] = *installed;
                   event.metadata["bundle"] = *resource;
                 }});
  }

  const platform::Date start = platform::Date::now();
  const fs::path runtimeDirectory = nodeRuntimeDirectory();
  const auto archive = resourceNodeArchiveURL();
  logger::info(Log::Domains::app, "\u23F1\uFE0F [COLD_START] Installing Node.js runtime",
               {.event = [&](Log::MessageEvent& event) {
                 event.metadata["timestamp"] = platform::DateISO8601FormatStyle().format(start);
                 event.metadata["path"] = runtimeDirectory.string();
                 if (archive) event.metadata["tarball"] = archive->string();
               }});

  if (!archive) {
    throw pelmora::CommonError(Log::Domains::app, "Node tarball not found in the bundle");
  }
  createSupportDirectory(runtimeDirectory);

  const platform::URL archiveURL = platform::URL::fileURLWithPath(archive->string());
  // The archive is unpacked straight into the runtime directory, so it must itself contain the
  // version directory that `nodeBinaryURL` expects.
  const platform::URL destinationURL = platform::URL::fileURLWithPath(runtimeDirectory.string(), true);
  pelmora::NSTask::Outcome unpacked = co_await pelmora::NSTask::untar(archiveURL, destinationURL);
  (void)unpacked;  // the listing tar prints is of no use here

  // Runs only after unpacking, so an exception there leaves the old versions in place. Removal
  // also matters after a downgrade: `installedNodeVersion` picks the highest version, and a newer
  // directory left behind would still win.
  cleanupOtherNodeVersions(resource);

  // The interval is in seconds; the cast drops the fraction, so 1.2345 s is logged as 1234.
  const auto milliseconds = static_cast<std::int64_t>(platform::Date::now().timeIntervalSince(start) * 1000.0);
  logger::info(Log::Domains::app, "\u23F1\uFE0F [COLD_START] Node.js runtime installed",
               {.event = [&](Log::MessageEvent& event) {
                 event.metadata["duration_ms"] = std::to_string(milliseconds);
                 event.metadata["path"] = runtimeDirectory.string();
               }});
}

}  // namespace tovel

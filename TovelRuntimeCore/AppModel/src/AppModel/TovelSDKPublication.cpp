/*
 * Copies the SDK bundled with the application into a shared root as an immutable, named snapshot
 * and points the "current" link at it. The name comes from the version, the bundle build and, when
 * asked for, a hash of the content; a complete snapshot of that name is reused without copying.
 * Otherwise the copy is built in a leased staging folder, given its marker file and renamed into
 * place in one step. Only then is the link replaced, and after that unused snapshots are cleaned
 * up. Lock files keep other publishers and clean-ups away from work in progress.
 */
#include "TovelRuntimeCore/AppModel/TovelSDKPublication.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include <openssl/evp.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include <boost/json.hpp>

#include "TovelRuntimeCore/AppModel/AppModelFiles.hpp"
#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraLog/Error/AnyError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/Values/UUID.hpp"
#include "SdkCurrentLink.hpp"
#include "SdkLockFiles.hpp"
#include "Platform/Values/Data.hpp"
#include "TovelRuntimeCore/AppModel/TovelSDKCurrentLink.hpp"
#include "TovelRuntimeCore/AppModel/TovelSDKSnapshots.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {
namespace {

namespace fs = std::filesystem;

using appmodel::HeldFileLock;
using appmodel::itemExists;
using appmodel::withoutTrailingSeparators;
using Clock = std::chrono::steady_clock;

constexpr std::string_view hashErrorDomain = "TovelAppPaths";
/// The platform's code for a file write that failed for an unspecified reason.
constexpr std::int64_t fileWriteUnknownErrorCode = 512;

// Whole milliseconds, with the rest cut off: 1999 microseconds give "1".
std::string elapsedMilliseconds(Clock::time_point start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return std::to_string(elapsed.count());
}

[[noreturn]] void throwErrno(int error) { throw std::system_error(error, std::generic_category()); }

// MARK: Content hash

struct HashedFile {
  /// The path in canonical (NFC) form, which orders the files.
  std::string sortKey;
  // The path as found on disk, used to open the file and to break ties between equal sort keys.
  fs::path path;
  // The part below the SDK folder, which goes into the hash byte for byte, so the digest does not
  // depend on where the SDK lies.
  std::string relativePath;
};

/// The NFC form of a UTF-8 text; the text itself when it cannot be normalized.
std::string canonicallyNormalized(const std::string& text) {
  // ICU functions do nothing when handed a status that already holds a failure, so it must start
  // as U_ZERO_ERROR.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return text;
  std::string normalized;
  icu::StringByteSink<std::string> sink(&normalized);
  nfc->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink, nullptr, status);
  // A failure may leave partial output in the sink, so the original text is returned instead.
  return U_FAILURE(status) ? text : normalized;
}

// Lets the smart pointer free the context even when the Sha256 constructor throws after allocating
// it.
struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// A running digest that takes its input in pieces of any size. Call hexDigest once, at the end:
// finalizing closes the context, and it is not initialized again. Each OpenSSL failure is thrown
// as a runtime_error, so a digest is never returned after a failed step.
class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
      throw std::runtime_error("SHA-256 is not available");
    }
  }
  void update(const void* bytes, std::size_t count) {
    if (count > 0 && EVP_DigestUpdate(context_.get(), bytes, count) != 1) {
      throw std::runtime_error("SHA-256 update failed");
    }
  }
  std::string hexDigest() {
    // The buffer fits the largest digest OpenSSL offers; only the length reported back is encoded,
    // which for SHA-256 is 32 bytes, or 64 hex characters.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1) {
      throw std::runtime_error("SHA-256 finalization failed");
    }
    return platform::Data(digest.data(), length).hexEncodedString();
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> context_;
};

// Streams the file in blocks of up to 64 KiB, so its size does not affect memory use. A file of
// 150000 bytes can arrive as 65536, 65536 and 18928 bytes, followed by a read of 0 that ends the
// loop. Failures to open or read are thrown, because skipping a file would give a digest for
// different content.
void hashFileContent(Sha256& hash, const fs::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throwErrno(errno);
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      const int error = errno;
      ::close(fd);
      throwErrno(error);
    }
    hash.update(buffer.data(), static_cast<std::size_t>(count));
  }
  ::close(fd);
}

// MARK: Publication steps

/// Builds the snapshot in the staging folder and moves it into place;
/// throws the failing step's error.
void buildSnapshot(const fs::path& bundledPath, const fs::path& staging, const fs::path& snapshot,
                   const TovelSDKPublication::MoveOperation& moveOperation) {
  // Copying into a folder that already exists would mix its old files with the new ones.
  if (itemExists(staging)) platform::FileManager::removeItem(staging);
  // Links inside the SDK are copied as links; an SDK folder that is itself a
  // link is copied as the folder it leads to, so the snapshot never depends
  // on the application it came from.
  const auto source = fs::is_symlink(bundledPath) ? fs::canonical(bundledPath) : bundledPath;
  fs::copy(source, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks);

  // The marker goes into the staging copy, so the snapshot appears under
  // its name complete or not at all.
  const auto marker = staging / std::string(TovelSDKSnapshots::sdkSnapshotMarkerFileName);
  int fd;
  do {
    // The marker stays empty: readers test only that it exists.
    fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    throw platform::Error(std::string(platform::NSCocoaErrorDomain), fileWriteUnknownErrorCode,
                          {{std::string(platform::NSLocalizedDescriptionKey),
                            "Failed to mark immutable SDK snapshot at " + withoutTrailingSeparators(staging)}});
  }
  ::close(fd);

  // A supplied operation takes the place of the rename and must report failure by throwing, since
  // no result is checked.
  if (moveOperation) {
    moveOperation(staging, snapshot);
  } else if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, snapshot.c_str(), RENAME_NOREPLACE) != 0) {
    // Never replaces: a snapshot another publisher moved in first stays.
    throwErrno(errno);
  }
}

void logVersionAndSnapshot(std::string_view message, const std::string& version, const std::string& name,
                           bool warning) {
  const auto add = [&](pelmora::Log::MessageEvent& event) {
    event.metadata["version"] = version;
    event.metadata["snapshot"] = name;
  };
  if (warning) {
    pelmora::logger::warning(pelmora::Log::Domains::app, message, {.event = add});
  } else {
    pelmora::logger::info(pelmora::Log::Domains::app, message, {.event = add});
  }
}

}  // namespace

// Gives nothing when the manifest is unreadable or not valid JSON, when its top level is no
// object, or when "version" is absent or no string. ensureBundledSdk then stops before it touches
// the root.
std::optional<std::string> TovelSDKPublication::readBundledSdkVersion(const fs::path& sdk) {
  try {
    const auto manifest = sdk / "@tovel" / "core" / "package.json";
    const auto value = platform::JSONSerialization::jsonObject(platform::FileManager::contentsOfFile(manifest));
    const auto* object = value.if_object();
    if (!object) return std::nullopt;
    const auto* version = object->if_contains("version");
    if (!version || !version->is_string()) return std::nullopt;
    return std::string(version->get_string());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Feeds each visible regular file into one digest, in a fixed order, as relative path, 0x00,
// content, 0xFF. Symbolic links and folders add nothing themselves, so changing a link or adding
// an empty folder leaves the hash as it was.
std::string TovelSDKPublication::sdkContentHash(const fs::path& sdk) {
  const std::string rootPath = withoutTrailingSeparators(sdk.lexically_normal());
  // The slash belongs to the prefix so that relative paths start without one: below "/sdk", the
  // file "/sdk/a/b.js" becomes "a/b.js". A root of "/" already ends in it.
  const std::string prefix = rootPath.ends_with('/') ? rootPath : rootPath + "/";

  std::error_code error;
  fs::recursive_directory_iterator it(rootPath, error);
  if (error) {
    throw platform::Error(std::string(hashErrorDomain), 1,
                          {{std::string(platform::NSLocalizedDescriptionKey),
                            "Failed to enumerate SDK directory at " + rootPath}});
  }

  std::vector<HashedFile> files;
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) throw std::system_error(error);
    const auto& path = it->path();
    if (path.filename().string().starts_with('.')) {
      // Hidden: skipped with everything below it.
      it.disable_recursion_pending();
      continue;
    }
    // symlink_status looks at the entry itself, so a link to a file is not taken for a regular
    // file.
    const auto status = it->symlink_status(error);
    if (error) throw std::system_error(error);
    if (!fs::is_regular_file(status)) continue;
    const std::string text = path.string();
    std::string relative = text.starts_with(prefix) ? text.substr(prefix.size()) : path.filename().string();
    files.push_back({canonicallyNormalized(text), path, std::move(relative)});
  }
  // A failed increment makes the iterator the end, so the loop exits without reaching its own
  // check. Without this test a partial listing would be hashed as if it were complete.
  if (error) throw std::system_error(error);

  // Canonically equal paths (possible on Linux, whose names are bytes) keep
  // a fixed order by their bytes.
  std::sort(files.begin(), files.end(), [](const HashedFile& a, const HashedFile& b) {
    // The order in which a directory is listed is unspecified, so without sorting equal content
    // could give different digests.
    if (a.sortKey != b.sortKey) return a.sortKey < b.sortKey;
    return a.path.string() < b.path.string();
  });

  Sha256 hash;
  // The separators keep name and content apart: a file "a" holding "b" feeds 61 00 62 FF, while an
  // empty file "ab" feeds 61 62 00 FF.
  static constexpr unsigned char pathEnd = 0x00;
  static constexpr unsigned char fileEnd = 0xFF;
  for (const auto& file : files) {
    hash.update(file.relativePath.data(), file.relativePath.size());
    hash.update(&pathEnd, 1);
    hashFileContent(hash, file.path);
    hash.update(&fileEnd, 1);
  }
  return hash.hexDigest();
}

// Falls back to a fixed text when there is no main bundle, no info dictionary or no string under
// the key, so a snapshot name can still be formed.
std::string TovelSDKPublication::bundleBuild() {
  if (const auto bundle = platform::Bundle::main()) {
    if (const auto info = bundle->infoDictionary()) {
      if (const auto build = platform::cfCast<platform::CFString>(info->get("CFBundleVersion"))) {
        return build->string();
      }
    }
  }
  return "unknown-build";
}

std::optional<fs::path> TovelSDKPublication::ensureSdkAvailable() {
  const auto root = TovelSDKSnapshots::sdkRoot();
  const auto bundled = TovelSDKSnapshots::bundledSdkPath();
  if (!bundled) {
    pelmora::logger::warning(pelmora::Log::Domains::app, "No bundled SDK found - SDK externalization will not work");
    return std::nullopt;
  }
  // Only private builds pay for hashing the whole SDK; for the others the name is formed without a
  // hash.
  const bool contentAddressed = pelmora::BuildFlavor::current().isPrivate();
  return ensureBundledSdk(root, *bundled, contentAddressed);
}

// Returns the path of the "current" link, not of the snapshot it leads to, and nothing when a step
// fails. An earlier "current" is left alone unless the new snapshot is complete.
std::optional<fs::path> TovelSDKPublication::ensureBundledSdk(const fs::path& sdkRoot, const fs::path& bundledPath,
                                                              bool contentAddressed,
                                                              const MoveOperation& moveOperation) {
  const auto currentLink = sdkRoot / "current";
  const auto version = readBundledSdkVersion(bundledPath);
  if (!version) {
    pelmora::logger::warning(pelmora::Log::Domains::app, "Cannot read version from bundled SDK — skipping SDK setup");
    return std::nullopt;
  }

  // Stays absent when hashing is off or fails; a failure only changes the name and does not stop
  // publication.
  std::optional<std::string> contentHash;
  if (contentAddressed) {
    const auto start = Clock::now();
    try {
      contentHash = sdkContentHash(bundledPath);
      pelmora::logger::info(pelmora::Log::Domains::app, "SDK content hash calculated",
                            {.event = [&](pelmora::Log::MessageEvent& event) {
                              event.metadata["version"] = *version;
                              event.metadata["duration_ms"] = elapsedMilliseconds(start);
                            }});
    } catch (const std::exception&) {
      pelmora::logger::warning(pelmora::Log::Domains::app,
                               "SDK content hash failed; falling back to bundle build identity",
                               {.underlying = pelmora::AnyError::current(),
                                .event = [&](pelmora::Log::MessageEvent& event) {
                                  event.metadata["version"] = *version;
                                }});
    }
  }

  const std::string name = TovelSDKSnapshots::sdkSnapshotDirectoryName(*version, bundleBuild(), contentHash);
  const auto snapshot = sdkRoot / name;
  const auto marker = snapshot / std::string(TovelSDKSnapshots::sdkSnapshotMarkerFileName);
  // The leading dot and "-staging-" are what cleanupAbandonedSdkStagingEntries looks for, so a
  // copy left by a crash is found later. The UUID keeps simultaneous publishers apart, and lying
  // in the same root as the snapshot lets a rename move it.
  const auto staging = sdkRoot / ("." + name + "-staging-" + platform::UUID().uuidString());

  try {
    platform::FileManager::createDirectory(sdkRoot, true);
  } catch (const std::exception&) {
    pelmora::logger::error(pelmora::Log::Domains::app, "Failed to create SDK directory",
                           {.underlying = pelmora::AnyError::current()});
    return std::nullopt;
  }

  // Runs before this call makes its own staging folder, and removes entries that have no lock file
  // or whose lock is free.
  TovelSDKCurrentLink::cleanupAbandonedSdkStagingEntries(sdkRoot);

  // Held while an incomplete snapshot of this name is rebuilt, until the
  // call returns: no reader leases it and no other publisher repairs it
  // meanwhile.
  HeldFileLock repairLock;
  const auto publish = [&]() -> std::optional<fs::path> {
    // Under the repair lock the snapshot cannot be cleaned up, and leasing
    // it again would be refused by that very lock.
    if (!appmodel::replaceCurrentLink(sdkRoot, name, {}, !repairLock)) return std::nullopt;
    // Must follow the link change: the clean-up spares whatever "current" leads to, so run earlier
    // it would keep the previous snapshot.
    TovelSDKCurrentLink::cleanupUnusedSdkSnapshots(sdkRoot, name);
    return currentLink;
  };

  if (itemExists(snapshot)) {
    // The marker tells a finished snapshot from a partial one; a folder without it is removed and
    // built again below.
    if (itemExists(marker)) {
      logVersionAndSnapshot("Immutable SDK snapshot already exists", *version, name, false);
      return publish();
    }
    const auto lockURL = TovelSDKSnapshots::sdkSnapshotLockURL(snapshot);
    if (!itemExists(lockURL)) {
      // Without O_EXCL, a lock file that another process creates after the check is simply opened,
      // and both then compete for the same lock.
      const int created = ::open(lockURL.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (created < 0) {
        pelmora::logger::error(pelmora::Log::Domains::app, "Failed to create incomplete SDK snapshot repair lock");
        return std::nullopt;
      }
      ::close(created);
    }
    const int fd = appmodel::openLockFile(lockURL, false);
    if (fd < 0) {
      pelmora::logger::error(pelmora::Log::Domains::app, "Failed to open incomplete SDK snapshot repair lock");
      return std::nullopt;
    }
    // A refusal means someone else holds the snapshot, so the call ends with the folder untouched.
    if (!appmodel::tryLock(fd, LOCK_EX)) {
      ::close(fd);
      pelmora::logger::error(pelmora::Log::Domains::app, "Failed to lock incomplete SDK snapshot for repair");
      return std::nullopt;
    }
    // The holder owns the descriptor from here on, so the returns below no longer close it
    // themselves.
    repairLock.reset(fd);
    try {
      // The old folder has to go first, because the final rename refuses a name that is already
      // taken.
      platform::FileManager::removeItem(snapshot);
    } catch (const std::exception&) {
      pelmora::logger::error(pelmora::Log::Domains::app, "Failed to remove incomplete immutable SDK snapshot",
                             {.underlying = pelmora::AnyError::current()});
      return std::nullopt;
    }
    logVersionAndSnapshot("Removed incomplete immutable SDK snapshot", *version, name, true);
  }

  // Taken before the staging folder exists, since another publisher's clean-up deletes a staging
  // entry it finds without a held lock.
  auto stagingLease = TovelSdkStagingLease::acquire(TovelSDKSnapshots::sdkStagingLockURL(staging));
  if (!stagingLease) {
    pelmora::logger::error(pelmora::Log::Domains::app, "Failed to lock immutable SDK staging directory");
    return std::nullopt;
  }

  const auto start = Clock::now();
  try {
    buildSnapshot(bundledPath, staging, snapshot, moveOperation);
  } catch (const std::exception&) {
    // Captured before the clean-up, so the log shows the error that stopped the build.
    const auto failure = pelmora::AnyError::current();
    if (itemExists(staging)) appmodel::removeIgnoringFailure(staging);
    stagingLease->release();
    // The marker decides, not the error code: whatever went wrong here, a complete snapshot under
    // this name is good enough to link to.
    if (itemExists(marker)) {
      // Another publisher moved the same snapshot in first.
      logVersionAndSnapshot("Immutable SDK snapshot was published concurrently", *version, name, false);
      return publish();
    }
    pelmora::logger::error(pelmora::Log::Domains::app, "Failed to refresh SDK in Application Support",
                           {.underlying = failure});
    return std::nullopt;
  }
  // The rename has taken the staging name away, so there is nothing left for the lease to protect.
  stagingLease->release();

  pelmora::logger::info(pelmora::Log::Domains::app, "Created immutable SDK snapshot",
                        {.event = [&](pelmora::Log::MessageEvent& event) {
                          event.metadata["version"] = *version;
                          event.metadata["snapshot"] = name;
                          event.metadata["destination"] = withoutTrailingSeparators(snapshot);
                          event.metadata["source"] = withoutTrailingSeparators(bundledPath);
                          event.metadata["duration_ms"] = elapsedMilliseconds(start);
                        }});
  // If linking fails, the finished snapshot stays on disk, and a later call that arrives at the
  // same name only has to retry the link.
  return publish();
}

}  // namespace tovel

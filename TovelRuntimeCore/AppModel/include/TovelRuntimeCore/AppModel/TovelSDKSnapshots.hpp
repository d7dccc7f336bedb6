#pragma once
// The shared SDK store: immutable snapshot folders inside the main
// application's support folder, a "current" link naming the one to use, and
// the file-lock leases (flock, never waiting) that keep a snapshot in place
// while a process uses it. Also where the running process finds its SDK.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "PelmoraBase/Build/ReverseDNS.hpp"

namespace platform {
class Bundle;
}

namespace tovel {

/// A shared lock on a snapshot's lock file: while it lives, clean-up and
/// repair cannot take the exclusive lock and so leave the snapshot alone.
class TovelSdkSnapshotLease {
 public:
  /// Takes the shared lock (creating the lock file when missing) and checks,
  /// with the lock held, that the snapshot exists; null when either fails.
  static std::unique_ptr<TovelSdkSnapshotLease> acquire(const std::filesystem::path& snapshotURL,
                                                        const std::filesystem::path& lockURL);
  ~TovelSdkSnapshotLease();
  TovelSdkSnapshotLease(const TovelSdkSnapshotLease&) = delete;
  TovelSdkSnapshotLease& operator=(const TovelSdkSnapshotLease&) = delete;

  const std::filesystem::path& snapshotURL() const noexcept { return snapshotURL_; }

 private:
  TovelSdkSnapshotLease(std::filesystem::path snapshotURL, int handle)
      : snapshotURL_(std::move(snapshotURL)), handle_(handle) {}
  std::filesystem::path snapshotURL_;
  int handle_;
};

/// An exclusive lock on a staging entry's lock file. Releasing it (or
/// destroying it) unlocks, closes and removes the lock file.
class TovelSdkStagingLease {
 public:
  /// Null when the lock file cannot be created or opened, or the lock is
  /// held elsewhere.
  static std::unique_ptr<TovelSdkStagingLease> acquire(const std::filesystem::path& lockURL);
  ~TovelSdkStagingLease();
  TovelSdkStagingLease(const TovelSdkStagingLease&) = delete;
  TovelSdkStagingLease& operator=(const TovelSdkStagingLease&) = delete;

  /// Does nothing the second time.
  void release();
  const std::filesystem::path& lockURL() const noexcept { return lockURL_; }
  bool isHeld() const noexcept { return handle_.has_value(); }

 private:
  TovelSdkStagingLease(std::filesystem::path lockURL, int handle) : lockURL_(std::move(lockURL)), handle_(handle) {}
  std::filesystem::path lockURL_;
  std::optional<int> handle_;
};

/// The outcome of leasing the store's current snapshot.
struct TovelSdkLeaseResolution {
  enum class Kind { resolved, unavailable, failed };
  Kind kind = Kind::unavailable;
  /// The leased snapshot folder when `resolved`.
  std::optional<std::filesystem::path> snapshotURL;

  static TovelSdkLeaseResolution resolved(std::filesystem::path url) { return {Kind::resolved, std::move(url)}; }
  static TovelSdkLeaseResolution unavailable() { return {Kind::unavailable, std::nullopt}; }
  static TovelSdkLeaseResolution failed() { return {Kind::failed, std::nullopt}; }
  friend bool operator==(const TovelSdkLeaseResolution&, const TovelSdkLeaseResolution&) = default;
};

/// A process's one shared snapshot lease: taken at most once and never
/// given back, so the process keeps the snapshot it first leased even after
/// "current" has moved on. Safe to use from any thread.
class TovelSharedSdkLease {
 public:
  TovelSdkLeaseResolution lease(const std::filesystem::path& sdkRoot);
  /// The process-wide instance `TovelSDKSnapshots::sdkPath` uses.
  static TovelSharedSdkLease& process();

 private:
  std::mutex mutex_;
  std::unique_ptr<TovelSdkSnapshotLease> lease_;
};

class TovelSDKSnapshots {
 public:
  TovelSDKSnapshots() = delete;

  static constexpr std::string_view sdkSnapshotMarkerFileName = ".tovel-sdk-snapshot";
  static constexpr std::string_view sdkSnapshotLockFileName = ".tovel-sdk-snapshot.lock";

  /// sanitize(version) + "-" + sanitize(identity), the identity being the
  /// first 16 characters of the content hash when given, else the build.
  static std::string sdkSnapshotDirectoryName(std::string_view version, std::string_view bundleBuild,
                                              const std::optional<std::string>& contentHash = std::nullopt);
  /// Letters, marks, numbers, ".", "_" and "-" stay; every other scalar
  /// becomes "_"; an empty input becomes "unknown".
  static std::string sanitize(std::string_view text);

  /// "." + name + ".tovel-sdk-snapshot.lock" beside the snapshot.
  static std::filesystem::path sdkSnapshotLockURL(const std::filesystem::path& snapshot);
  /// The staging entry's name + ".lock" beside it.
  static std::filesystem::path sdkStagingLockURL(const std::filesystem::path& staging);

  /// The "sdk" folder of the main application's support folder; stops the
  /// process when the main application's identity is unset.
  static std::filesystem::path sdkRoot();
  /// The main application's own "sdk" resources folder, when this process is
  /// the main application and it exists.
  static std::optional<std::filesystem::path> bundledSdkPath();
  /// The existing snapshot that the root's "current" link names, resolved.
  static std::optional<std::filesystem::path> cachedSdkPath(const std::filesystem::path& sdkRoot);
  /// Leases the store's current snapshot with the process-wide lease.
  static TovelSdkLeaseResolution leaseSharedSdkSnapshot(const std::filesystem::path& sdkRoot);
  /// The SDK folder this process uses, evaluated afresh on every read.
  static std::optional<std::filesystem::path> sdkPath();
};

}  // namespace tovel

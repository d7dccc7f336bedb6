/*
 * Finds the SDK folder an app should use and holds the file locks that keep a shared snapshot in
 * place while it is in use. The search in sdkPath starts with the app bundle's own SDK, goes on to
 * the shared store under sdkRoot, and then tries bundles that contain one. A template host reaches
 * the store through the process-wide lease, which locks the snapshot that "current" resolves to;
 * other kinds read the link without a lock. Lock file names are derived from the folder they
 * protect, so code that wants to exclude another holder must build them with the same helpers.
 */
#include "TovelRuntimeCore/AppModel/TovelSDKSnapshots.hpp"

#include <sys/file.h>

#include <system_error>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "TovelRuntimeCore/AppModel/AppModelFiles.hpp"
#include "SdkLockFiles.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/Runtime/TovelRuntimeContext.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"

namespace tovel {
namespace {

namespace fs = std::filesystem;

using appmodel::itemExists;
using appmodel::openAndLock;
using appmodel::unlockAndClose;
using appmodel::withoutTrailingSeparators;

std::optional<fs::path> sdkInResources(const std::shared_ptr<platform::Bundle>& bundle) {
  if (!bundle) return std::nullopt;
  const std::string resources = bundle->resourcePath();
  if (resources.empty()) return std::nullopt;
  auto sdk = fs::path(resources) / "sdk";
  if (!itemExists(sdk)) return std::nullopt;
  return sdk;
}

}  // namespace

// MARK: Leases

std::unique_ptr<TovelSdkSnapshotLease> TovelSdkSnapshotLease::acquire(const fs::path& snapshotURL,
                                                                      const fs::path& lockURL) {
  // The lock comes before the existence check, because checking first would leave a gap in which
  // the snapshot could be removed.
  const int fd = openAndLock(lockURL, LOCK_SH);
  if (fd < 0) return nullptr;
  // Clean-up removes a snapshot only under the exclusive lock: once the
  // shared lock is held, a snapshot that is still there stays there.
  if (!itemExists(snapshotURL)) {
    // No lease object exists yet to close the descriptor, so it is given back here.
    unlockAndClose(fd);
    return nullptr;
  }
  return std::unique_ptr<TovelSdkSnapshotLease>(new TovelSdkSnapshotLease(snapshotURL, fd));
}

TovelSdkSnapshotLease::~TovelSdkSnapshotLease() { unlockAndClose(handle_); }

std::unique_ptr<TovelSdkStagingLease> TovelSdkStagingLease::acquire(const fs::path& lockURL) {
  const int fd = openAndLock(lockURL, LOCK_EX);
  if (fd < 0) return nullptr;
  return std::unique_ptr<TovelSdkStagingLease>(new TovelSdkStagingLease(lockURL, fd));
}

// The handle is cleared before the unlock, so a second call, or the destructor after an explicit
// release, returns at once and cannot close a descriptor number that has been reused since.
void TovelSdkStagingLease::release() {
  if (!handle_) return;
  const int fd = *handle_;
  handle_.reset();
  unlockAndClose(fd);
  // This also runs from the destructor, where an exception would end the process, so a failed
  // removal is swallowed.
  std::error_code ignored;
  fs::remove(lockURL_, ignored);
}

TovelSdkStagingLease::~TovelSdkStagingLease() { release(); }

// Once a lease is held, later calls return its snapshot without looking at sdkRoot or "current"
// again. "Unavailable" means the first lookup found no snapshot; "failed" means one was found but
// could not be leased. Neither outcome is stored, so a later call tries afresh.
TovelSdkLeaseResolution TovelSharedSdkLease::lease(const fs::path& sdkRoot) {
  std::lock_guard lock(mutex_);
  if (lease_) return TovelSdkLeaseResolution::resolved(lease_->snapshotURL());
  auto candidate = TovelSDKSnapshots::cachedSdkPath(sdkRoot);
  if (!candidate) return TovelSdkLeaseResolution::unavailable();
  constexpr int attempts = 2;
  // The link may move and its old snapshot disappear between lookup and lock. A first failure
  // therefore resolves "current" once more, and a second one gives up.
  for (int attempt = 1;; ++attempt) {
    auto acquired = TovelSdkSnapshotLease::acquire(*candidate, TovelSDKSnapshots::sdkSnapshotLockURL(*candidate));
    if (acquired) {
      lease_ = std::move(acquired);
      return TovelSdkLeaseResolution::resolved(lease_->snapshotURL());
    }
    if (attempt == attempts) return TovelSdkLeaseResolution::failed();
    candidate = TovelSDKSnapshots::cachedSdkPath(sdkRoot);
    if (!candidate) return TovelSdkLeaseResolution::failed();
  }
}

TovelSharedSdkLease& TovelSharedSdkLease::process() {
  // Never destroyed: the lease lives until the process exits.
  static auto* instance = new TovelSharedSdkLease();
  return *instance;
}

// MARK: Names

std::string TovelSDKSnapshots::sanitize(std::string_view text) {
  std::string output;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t offset = 0;
  while (offset < length) {
    const std::int32_t start = offset;
    UChar32 scalar;
    // Moves offset past the code point, so start to offset spans its bytes; malformed input gives
    // a negative scalar and ends up as an underscore.
    U8_NEXT(bytes, offset, length, scalar);
    bool keep = false;
    if (scalar >= 0) {
      keep = scalar == '.' || scalar == '_' || scalar == '-' ||
             (U_GET_GC_MASK(scalar) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
    }
    if (keep) {
      output.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start)));
    } else {
      output.push_back('_');
    }
  }
  return output.empty() ? std::string("unknown") : output;
}

// Version "1.2.0" with build "345" gives "1.2.0-345"; a content hash replaces the build with its
// first 16 characters, or all of them if it is shorter. Sanitizing both parts removes slashes, so
// the result stays a single path component.
std::string TovelSDKSnapshots::sdkSnapshotDirectoryName(std::string_view version, std::string_view bundleBuild,
                                                        const std::optional<std::string>& contentHash) {
  std::string_view identity = bundleBuild;
  if (contentHash) identity = std::string_view(*contentHash).substr(0, 16);
  return sanitize(version) + "-" + sanitize(identity);
}

// For "/s/1.0-a" the lock is "/s/.1.0-a" plus the suffix, beside the snapshot so that it outlives
// the folder's removal. With a trailing slash left on, filename() would be empty and the parent
// would be the snapshot itself.
fs::path TovelSDKSnapshots::sdkSnapshotLockURL(const fs::path& snapshot) {
  const fs::path plain(withoutTrailingSeparators(snapshot));
  return plain.parent_path() / ("." + plain.filename().string() + std::string(sdkSnapshotLockFileName));
}

fs::path TovelSDKSnapshots::sdkStagingLockURL(const fs::path& staging) {
  const fs::path plain(withoutTrailingSeparators(staging));
  return plain.parent_path() / (plain.filename().string() + ".lock");
}

// MARK: Lookup

fs::path TovelSDKSnapshots::sdkRoot() {
  const auto support = platform::FileManager::userDirectory(platform::SearchPathDirectory::applicationSupport) /
                       pelmora::ReverseDNS::mainApp().rawValue();
  return TovelAppPaths::ensureDirectory(support) / "sdk";
}

std::optional<fs::path> TovelSDKSnapshots::bundledSdkPath() {
  if (TovelAppPaths::kind() != TovelAppKind::mainApp) return std::nullopt;
  return sdkInResources(platform::Bundle::main());
}

// Returns the real folder behind the link, so the result keeps naming the same snapshot after
// "current" is switched, and the lock name can be derived from it.
std::optional<fs::path> TovelSDKSnapshots::cachedSdkPath(const fs::path& sdkRoot) {
  const auto current = sdkRoot / "current";
  // A dangling link counts as absent.
  if (!itemExists(current)) return std::nullopt;
  std::error_code error;
  auto resolved = fs::canonical(current, error);
  if (error || !itemExists(resolved)) return std::nullopt;
  return resolved;
}

TovelSdkLeaseResolution TovelSDKSnapshots::leaseSharedSdkSnapshot(const fs::path& sdkRoot) {
  return TovelSharedSdkLease::process().lease(sdkRoot);
}

std::optional<fs::path> TovelSDKSnapshots::sdkPath() {
  const auto appBundle = TovelRuntimeContext::appBundle();
  if (auto own = sdkInResources(appBundle)) return own;

  const auto root = sdkRoot();
  const auto kind = TovelAppPaths::kind();
  if (kind == TovelAppKind::templateHost) {
    // Only "unavailable" lets the search go on. A snapshot that exists but cannot be leased ends
    // it, so the host does not quietly run with a different SDK.
    const auto resolution = leaseSharedSdkSnapshot(root);
    switch (resolution.kind) {
      case TovelSdkLeaseResolution::Kind::resolved:
        return resolution.snapshotURL;
      case TovelSdkLeaseResolution::Kind::failed:
        pelmora::logger::error(pelmora::Log::Domains::app, "Failed to lease shared SDK snapshot");
        return std::nullopt;
      case TovelSdkLeaseResolution::Kind::unavailable:
        break;
    }
  } else if (auto cached = cachedSdkPath(root)) {
    return cached;
  }

  if (auto containing = sdkInResources(TovelRuntimeContext::tovelAppBundle())) return containing;
  // The main application's own bundle is its last resort, after the store; other kinds end without
  // an SDK.
  if (kind == TovelAppKind::mainApp) return sdkInResources(platform::Bundle::main());
  return std::nullopt;
}

}  // namespace tovel

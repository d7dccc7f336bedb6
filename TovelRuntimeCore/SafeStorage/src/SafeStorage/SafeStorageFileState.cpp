// The file-backed key state of every app but the main application.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "PelmoraFoundation/Text/StringHelpers.hpp"
#include "Platform/Foundation/ExclusiveFileLock.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "SafeStorageInternal.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/SafeStorage/SafeStorage.hpp"
#include "TovelRuntimeCore/SafeStorage/SafeStorageCrypto.hpp"
#include "TovelRuntimeCore/SafeStorage/SafeStorageError.hpp"

namespace tovel {

using safestorage::logDomain;

namespace {

namespace fs = std::filesystem;

// The file format's fixed values. The mask and the label only tie the file
// to this format and to its app identifier; what protects the seed is the
// file's owner and modes (folder 0700, file 0600).
constexpr std::array<std::uint8_t, 4> stateFileMagic = {0xD9, 0x2E, 0x4A, 0x71};
// Stored at index 4, right after the magic. parseStoredRecord refuses any other value, so a new
// layout needs its own version.
constexpr std::uint8_t stateFileVersion = 1;
// Layout by index: magic 0 to 3, version 4, salt 5 to 36, masked seed 37 to 68, wrapped key 69 to
// 128, which makes 129 bytes.
constexpr std::size_t saltOffset = 5;
constexpr std::size_t seedOffset = 37;
constexpr std::size_t wrappedKeyOffset = 69;
constexpr std::size_t fieldSize = 32;
// A 32-byte key sealed by AES-GCM: 12 bytes of nonce, 32 of ciphertext and 16 of tag.
constexpr std::size_t wrappedKeySize = 60;
// The pieces are joined in this order and hashed. Changing one or the order changes the mask, and
// existing files no longer open.
constexpr std::array<std::string_view, 5> localSeedMaskPieces = {"tovel", ".safe-storage", ".local-seed", ".mask",
                                                                  ".v1"};
/// 26 characters, ending with a slash; the app identifier follows it.
constexpr std::string_view wrappingKeyLabel = "tovel-safe-storage-wrap-1/";
// The label goes into the key derivation, so an edit to it would lock out existing files. This
// catches a changed length or a lost slash, not a changed letter.
static_assert(wrappingKeyLabel.size() == 26 && wrappingKeyLabel.back() == '/');

// The lock has a file of its own because the state file may be created or moved aside while the
// lock is held.
constexpr std::string_view lockFileName = "core.lock";
constexpr std::string_view damagedFileInfix = ".damaged-";

// These errors are not missing-key errors to isMissingKeyError, so encryptionKey logs them.
[[noreturn]] void failState(std::string_view message) {
  throw NativeMethodError::executionFailed(std::string(message));
}

// The mask depends on constants alone and is the same for each install. A SHA-256 digest has 32
// bytes, the size of the seed it covers.
platform::SecretBytes localSeedMask() {
  std::string joined;
  for (auto piece : localSeedMaskPieces) joined += piece;
  const auto digest = SafeStorageCrypto::sha256(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size()));
  return platform::SecretBytes(digest);
}

// XOR undoes itself, so the same call masks and unmasks: 0xA5 with mask 0x3C gives 0x99, and 0x99
// with 0x3C gives 0xA5 again.
platform::SecretBytes xorMasked(const platform::SecretBytes& bytes, const platform::SecretBytes& mask) {
  if (bytes.size() != mask.size()) failState("Invalid file-backed safe storage mask length");
  platform::SecretBytes result(bytes.size());
  for (std::size_t index = 0; index < bytes.size(); ++index) result.data()[index] = bytes.data()[index] ^ mask.data()[index];
  return result;
}

std::string wrappingAppIdentifier() {
  std::string identifier = pelmora::trimmingWhitespacesAndNewlines(SafeStorage::environment().canonicalAppIdentifier());
  // An identifier that is empty after trimming still needs a stable value, since the wrapping key
  // depends on it.
  return identifier.empty() ? std::string("unknown") : identifier;
}

// The salt and seed come from the file and the identifier from the environment, so a file copied
// to an app with another identifier yields another wrapping key and does not open. An empty
// identifier gives the info "tovel-safe-storage-wrap-1/unknown".
platform::SecretBytes deriveWrappingKey(const platform::SecretBytes& localSeed, const platform::SecretBytes& installSalt) {
  const std::string info = std::string(wrappingKeyLabel) + wrappingAppIdentifier();
  return SafeStorageCrypto::hkdfSHA256(
      localSeed.bytes(), installSalt.bytes(),
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(info.data()), info.size()), 32);
}

void createPrivateDirectory(const fs::path& folder) {
  platform::FileManager::createDirectory(folder, true, 0700);
  // Sets the mode also on a folder that was there before with wider permissions.
  if (::chmod(folder.c_str(), 0700) != 0) throw std::system_error(errno, std::generic_category(), "chmod " + folder.string());
}

/// Writes a new state file durably unless one is there already; false then.
bool writePrivateStateFile(const platform::SecretBytes& data, const fs::path& path) {
  createPrivateDirectory(path.parent_path());
  // On false the file already there is left as it is, and its content counts: callers that get
  // false read the key from it instead of using their own.
  if (!platform::FileManager::writeDurablyWithoutReplacing(path, data.bytes(), 0600)) return false;
  if (::chmod(path.c_str(), 0600) != 0) throw std::system_error(errno, std::generic_category(), "chmod " + path.string());
  return true;
}

platform::SecretBytes readStateFile(const fs::path& path) {
  platform::Data contents = platform::FileManager::contentsOfFile(path);
  platform::SecretBytes bytes(contents.bytes());
  // The plain buffer is overwritten once its bytes are in SecretBytes, so no readable copy of the
  // record stays behind in it.
  platform::cleanseBytes(contents.mutableVector());
  return bytes;
}

/// The key of the state file at `path`; throws what reading, parsing or
/// unwrapping throws.
platform::SecretBytes keyFromStateFile(const fs::path& path) {
  const platform::SecretBytes data = readStateFile(path);
  return SafeStorage::unwrapAppKey(SafeStorage::parseStoredRecord(data.bytes()));
}

/// Wraps `appKey` in a new state file at `path`. False when another file
/// was already there (another process wrote it first).
bool writeFileBackedState(const platform::SecretBytes& appKey, const fs::path& path) {
  // Salt and seed are drawn anew for each file, so wrapping one app key twice gives two different
  // records.
  platform::SecretBytes installSalt = SafeStorage::randomData(fieldSize);
  platform::SecretBytes localSeed = SafeStorage::randomData(fieldSize);
  platform::SecretBytes maskedSeed = xorMasked(localSeed, localSeedMask());
  const platform::SecretBytes wrappingKey = deriveWrappingKey(localSeed, installSalt);
  // The clear seed is needed for both the mask and the wrapping key, so it can be wiped only after
  // both are made.
  localSeed.clear();
  std::vector<std::uint8_t> wrapped = SafeStorageCrypto::seal(wrappingKey.bytes(), appKey.bytes());
  // Catches an app key of the wrong size before anything is written: a 16-byte keychain item would
  // seal to 12 + 16 + 16 = 44 bytes.
  if (wrapped.size() != wrappedKeySize) failState("Failed to encode file-backed safe storage key");
  SafeStorage::StoredRecord record(std::move(installSalt), std::move(maskedSeed),
                                   platform::SecretBytes(std::span<const std::uint8_t>(wrapped)));
  return writePrivateStateFile(SafeStorage::serializedStateData(record), path);
}

/// An exclusive lock of the state folder's lock file, shared by every
/// process of the app; none when the folder cannot hold one (a read-only
/// place), where the no-replace write still keeps the first file.
class StateLock {
 public:
  explicit StateLock(const fs::path& folder) {
    try {
      createPrivateDirectory(folder);
    } catch (const std::exception&) {
      // Goes on without a lock, so that a key in a folder that cannot be changed can still be
      // read.
      return;
    }
    // Outside the try block, so an error thrown while taking the lock reaches the caller.
    lock_.emplace(folder / lockFileName);
  }

 private:
  std::optional<platform::ExclusiveFileLock> lock_;
};

std::optional<fs::path> legacyBundledStateFileURL() {
  const auto& environment = SafeStorage::environment();
  // Other kinds of app have no earlier file location to migrate from.
  if (environment.runtimeKind() != TovelAppKind::bundledStoreApp) return std::nullopt;
  const std::string writable = platform::FileManager::resolvingSymlinksInPath(environment.writableRoot().string());
  const std::string state = platform::FileManager::resolvingSymlinksInPath(environment.stateRoot().string());
  // Symlinks are resolved first, so two spellings of one folder are not mistaken for an old and a
  // new place.
  if (writable == state) return std::nullopt;
  return fs::path(writable) / "state" / "core.bin";
}

// Called after the key has been written to the state file. A failure is logged and not thrown,
// because the key is already stored and later loads look at the file first.
void tryBestEffortDeleteLegacyKeychainKey() {
  const std::string service = SafeStorage::keyServiceName();
  try {
    SafeStorage::environment().deleteKeychainItem(service);
  } catch (...) {
    pelmora::logger::warning(logDomain, "Failed to delete legacy safe storage keychain item after migration",
                             {.underlying = pelmora::AnyError::current(),
                              .event = [&](pelmora::Log::MessageEvent& event) { event.metadata["service"] = service; }});
  }
}

void tryBestEffortDeleteLegacyBundledStateFile(const fs::path& legacy) {
  std::error_code error;
  // Looks at the entry itself and not at a link's target, so a dangling link is still removed. A
  // failed look-up counts as absent.
  if (!fs::exists(fs::symlink_status(legacy, error))) return;
  try {
    platform::FileManager::removeItem(legacy);
    const fs::path folder = legacy.parent_path();
    // An iterator equal to the end means an empty folder. With anything else left in it, the
    // folder stays.
    if (fs::directory_iterator(folder) != fs::directory_iterator()) return;
    platform::FileManager::removeItem(folder);
  } catch (...) {
    pelmora::logger::warning(logDomain, "Failed to delete legacy file-backed safe storage state after migration",
                             {.underlying = pelmora::AnyError::current(),
                              .event = [&](pelmora::Log::MessageEvent& event) {
                                event.metadata["legacyStateFilePath"] = legacy.string();
                              }});
  }
}

/// The key moved from a store app's earlier state file, or nothing.
std::optional<platform::SecretBytes> migrateLegacyBundledStateFileIfPresent(const fs::path& path) {
  const auto legacy = legacyBundledStateFileURL();
  if (!legacy || !platform::FileManager::fileExists(*legacy)) return std::nullopt;
  const platform::SecretBytes data = readStateFile(*legacy);
  const SafeStorage::StoredRecord record = SafeStorage::parseStoredRecord(data.bytes());
  // Unwrapped before anything is written, so a record that does not open under the present
  // identifier is not moved. The error leads the caller to the repair instead.
  platform::SecretBytes appKey = SafeStorage::unwrapAppKey(record);
  // The same record, byte for byte: salt, seed and wrapped key are kept, so
  // the same app identifier opens it. The new file is on disk before the
  // old one goes.
  if (!writePrivateStateFile(SafeStorage::serializedStateData(record), path)) {
    return keyFromStateFile(path);  // another process moved it first
  }
  tryBestEffortDeleteLegacyBundledStateFile(*legacy);
  pelmora::logger::info(logDomain, "Migrated file-backed safe storage state to Application Support",
                        {.event = [&](pelmora::Log::MessageEvent& event) {
                          event.metadata["legacyStateFilePath"] = legacy->string();
                          event.metadata["stateFilePath"] = path.string();
                        }});
  return appKey;
}

/// "core.bin.damaged-20261216T103000Z" beside the file (with "-2", "-3", ...
/// when that name is taken).
fs::path damagedFilePath(const fs::path& path, int attempt) {
  // The time is UTC, to the second, so two files set aside within one second need the numbered
  // suffix. The stamp takes 16 characters and fits the buffer.
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  std::array<char, 32> stamp{};
  const std::size_t length = std::strftime(stamp.data(), stamp.size(), "%Y%m%dT%H%M%SZ", &parts);
  std::string name = path.filename().string() + std::string(damagedFileInfix) + std::string(stamp.data(), length);
  if (attempt > 1) name += "-" + std::to_string(attempt);
  return path.parent_path() / name;
}

/// Moves the unreadable state file aside, where it stays.
void keepDamagedStateFile(const fs::path& path) {
  // There is nothing to set aside when the repair was started by an unreadable earlier file and
  // the new path is still empty.
  if (!platform::FileManager::fileExists(path)) return;
  // Attempt 1 uses the plain name, attempt 2 adds "-2", and so on until a move succeeds. Nothing
  // already set aside is overwritten.
  for (int attempt = 1;; ++attempt) {
    if (platform::FileManager::moveItemWithoutReplacing(path, damagedFilePath(path, attempt))) return;
  }
}

// Rebuilds the state file from the legacy keychain item after a state file could not be read. The
// keychain item is the only source used: without one the first failure is thrown again, even if
// the caller allowed a new key, because a new key could not open what the old one encrypted.
platform::SecretBytes repairFileBackedState(const std::exception_ptr& failure, const fs::path& path) {
  pelmora::logger::warning(logDomain, "Failed to read file-backed safe storage state",
                           {.underlying = pelmora::AnyError::fromException(failure),
                            .event = [&](pelmora::Log::MessageEvent& event) {
                              event.metadata["stateFilePath"] = path.string();
                              event.metadata["backend"] = SafeStorage::backendName();
                            }});
  std::optional<platform::SecretBytes> item = SafeStorage::environment().readKeychainItem(SafeStorage::keyServiceName());
  if (!item) std::rethrow_exception(failure);  // the unreadable file stays; no key is made
  // The bad file has to leave the path first, since the write does not replace an existing file.
  keepDamagedStateFile(path);
  // If another process wrote a file in between, its key is returned and the keychain item is kept.
  if (!writeFileBackedState(*item, path)) return keyFromStateFile(path);
  tryBestEffortDeleteLegacyKeychainKey();
  pelmora::logger::info(logDomain, "Repaired file-backed safe storage state from legacy keychain",
                        {.event = [&](pelmora::Log::MessageEvent& event) { event.metadata["stateFilePath"] = path.string(); }});
  return std::move(*item);
}

// Tries the sources in a fixed order: the state file, a store app's earlier file, the legacy
// keychain item, and last a new key. A source that is present but unreadable does not fall through
// to a new key, since that would strand existing ciphertexts. It goes to the repair or throws.
platform::SecretBytes lockedFileEncryptionKey(const fs::path& path, bool createIfMissing) {
  if (platform::FileManager::fileExists(path)) {
    try {
      return keyFromStateFile(path);
    } catch (...) {
      // An unreadable state file does not lead on to the earlier file; the repair decides alone.
      return repairFileBackedState(std::current_exception(), path);
    }
  }
  std::optional<platform::SecretBytes> migrated;
  try {
    migrated = migrateLegacyBundledStateFileIfPresent(path);
  } catch (...) {
    // An unreadable earlier file stays where it is; the repair writes only
    // the new path.
    return repairFileBackedState(std::current_exception(), path);
  }
  if (migrated) return std::move(*migrated);

  // An error from this read leaves the function, so a keychain that cannot be read is not taken
  // for an empty one.
  std::optional<platform::SecretBytes> item = SafeStorage::environment().readKeychainItem(SafeStorage::keyServiceName());
  if (item) {
    if (!writeFileBackedState(*item, path)) return keyFromStateFile(path);
    // Deleted after the write succeeded, so the key is stored in at least one place throughout.
    tryBestEffortDeleteLegacyKeychainKey();
    pelmora::logger::info(logDomain, "Migrated safe storage key from legacy keychain to file-backed state",
                          {.event = [&](pelmora::Log::MessageEvent& event) { event.metadata["stateFilePath"] = path.string(); }});
    return std::move(*item);
  }
  // Decryption asks without permission to create, and encryptionKey passes this error on without
  // logging it.
  if (!createIfMissing) throw SafeStorageError::encryptionKeyNotFound();
  platform::SecretBytes appKey = SafeStorage::randomData(SafeStorage::appKeySize);
  // The new key is dropped when the write loses the race, so the processes end up with one key.
  if (!writeFileBackedState(appKey, path)) return keyFromStateFile(path);  // another process made the key first
  return appKey;
}

}  // namespace

SafeStorage::StoredRecord::StoredRecord(platform::SecretBytes installSalt, platform::SecretBytes maskedLocalSeed,
                                        platform::SecretBytes wrappedAppKeyCombined)
    : installSalt(std::move(installSalt)),
      maskedLocalSeed(std::move(maskedLocalSeed)),
      wrappedAppKeyCombined(std::move(wrappedAppKeyCombined)) {
  // The parameters have the members' names and were moved from above, so this-> is needed to
  // measure the stored fields. Checking here means serializedStateData can copy fixed sizes from
  // any newly built record.
  if (this->installSalt.size() != fieldSize || this->maskedLocalSeed.size() != fieldSize ||
      this->wrappedAppKeyCombined.size() != wrappedKeySize) {
    failState("Invalid file-backed safe storage state");
  }
}

SafeStorage::StoredRecord SafeStorage::parseStoredRecord(std::span<const std::uint8_t> data) {
  // 4 + 125 = 129 bytes. Checked first, because the reads at index 4 and the three slices below
  // rely on it.
  if (data.size() != stateFileMagic.size() + 125) failState("Invalid file-backed safe storage state length");
  if (!std::equal(stateFileMagic.begin(), stateFileMagic.end(), data.begin())) {
    failState("Invalid file-backed safe storage state magic");
  }
  if (data[4] != stateFileVersion) failState("Unsupported file-backed safe storage state version");
  // The seed stays masked in the record, and unwrapAppKey removes the mask.
  return StoredRecord(platform::SecretBytes(data.subspan(saltOffset, fieldSize)),
                      platform::SecretBytes(data.subspan(seedOffset, fieldSize)),
                      platform::SecretBytes(data.subspan(wrappedKeyOffset, wrappedKeySize)));
}

// Writes the fields at the offsets parseStoredRecord reads, so parsing and writing a record again
// gives the same bytes, which the migration of an earlier file relies on.
platform::SecretBytes SafeStorage::serializedStateData(const StoredRecord& record) {
  platform::SecretBytes data(stateFileSize);
  std::copy(stateFileMagic.begin(), stateFileMagic.end(), data.data());
  data.data()[4] = stateFileVersion;
  std::copy_n(record.installSalt.data(), fieldSize, data.data() + saltOffset);
  std::copy_n(record.maskedLocalSeed.data(), fieldSize, data.data() + seedOffset);
  std::copy_n(record.wrappedAppKeyCombined.data(), wrappedKeySize, data.data() + wrappedKeyOffset);
  return data;
}

// Reverses writeFileBackedState: unmask the seed, derive the wrapping key from seed and salt, then
// open the sealed key. A changed salt, seed, wrapped key or app identifier makes the opening fail,
// not return a wrong key.
platform::SecretBytes SafeStorage::unwrapAppKey(const StoredRecord& record) {
  const platform::SecretBytes localSeed = xorMasked(record.maskedLocalSeed, localSeedMask());
  const platform::SecretBytes wrappingKey = deriveWrappingKey(localSeed, record.installSalt);
  platform::SecretBytes appKey = SafeStorageCrypto::open(wrappingKey.bytes(), record.wrappedAppKeyCombined.bytes());
  if (appKey.size() != appKeySize) failState("Invalid file-backed safe storage key length");
  return appKey;
}

platform::SecretBytes SafeStorage::fileEncryptionKey(bool createIfMissing) {
  const fs::path path = stateFilePath();
  // Processes of one app share the file: the whole step runs under the
  // folder's lock, and the file is looked at again inside it.
  StateLock lock(path.parent_path());
  return lockedFileEncryptionKey(path, createIfMissing);
}

}  // namespace tovel

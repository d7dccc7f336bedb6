#include "LocalCodeSigning/SigningSecret.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraBase/Extensions/Text.hpp"
#include "PelmoraFoundation/Text/StringHelpers.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUtils/OSError.hpp"
#include "Platform/Foundation/ExclusiveFileLock.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/PrivateRuntimeFolder.hpp"
#include "Platform/Security/SecretBytes.hpp"
#include "Platform/Unicode/UTF8.hpp"
#include "TovelRuntimeCore/Backend/NodeBackendServiceSettings.hpp"
#include "TovelRuntimeCore/Keychain/Keychain.hpp"
#include "TovelRuntimeCore/LocalCodeSigning/SigningSecret.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel::LocalCodeSigning {
namespace signingsecret {

namespace fs = std::filesystem;
namespace Log = pelmora::Log;
namespace logger = pelmora::logger;

constexpr std::size_t secretByteCount = 32;
constexpr std::string_view serviceSuffix = ".local-signing";
constexpr std::string_view accountPrefix = "local-signature-token-";
constexpr std::string_view legacyFolderName = "security";
constexpr std::string_view legacyFileName = "local-signature-token";
constexpr std::string_view productionSlug = "production";
constexpr std::string_view lockFolderName = "tovel-local-signing";
constexpr std::string_view lockFileSuffix = ".secret.lock";

constexpr const char* randomFailedMessage = "Could not generate secure local signing secret";
constexpr const char* fallbackMessage = "Failed to resolve local signing secret; using fallback";
constexpr const char* migrationFailedMessage = "Failed to migrate legacy local signing secret to login keychain";
constexpr const char* migratedMessage = "Migrated local signing secret from legacy disk fallback to login keychain";
constexpr const char* persistFailedMessage = "Failed to persist local signing secret in login keychain";
constexpr const char* unlockedCreationMessage =
    "Could not lock the making of the local signing secret; making it without the lock";

/// Unpadded Base64 of RFC 4648's URL-safe alphabet.
std::string urlSafeBase64(std::span<const std::uint8_t> bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  text.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t index = 0;
  for (; index + 3 <= bytes.size(); index += 3) {
    const std::uint32_t group = (std::uint32_t{bytes[index]} << 16) | (std::uint32_t{bytes[index + 1]} << 8) |
                                std::uint32_t{bytes[index + 2]};
    text += alphabet[(group >> 18) & 63];
    text += alphabet[(group >> 12) & 63];
    text += alphabet[(group >> 6) & 63];
    text += alphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - index;
  if (rest > 0) {
    std::uint32_t group = std::uint32_t{bytes[index]} << 16;
    if (rest == 2) group |= std::uint32_t{bytes[index + 1]} << 8;
    text += alphabet[(group >> 18) & 63];
    text += alphabet[(group >> 12) & 63];
    if (rest == 2) text += alphabet[(group >> 6) & 63];
  }
  return text;
}

bool isBlankSecret(std::string_view text) { return pelmora::trimmingWhitespacesAndNewlines(text).empty(); }

[[noreturn]] void throwErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

/// The legacy file's text, trimmed; absent when it cannot be read, is not
/// UTF-8 or is blank.
std::optional<std::string> readLegacySecret() {
  std::string text;
  try {
    text = std::string(platform::FileManager::contentsOfFile(legacyLocalSigningSecretFileURL()).asStringView());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!platform::utf8::isValid(text)) return std::nullopt;
  std::string trimmed = pelmora::trimmingWhitespacesAndNewlines(text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

/// The secret the keychain or the legacy file holds (a legacy one moved into
/// the keychain on the way), or absent when neither has one.
std::optional<std::string> storedSecret(const Keychain& keychain, const std::string& account) {
  try {
    std::string value = keychain.readString(account);
    if (!isBlankSecret(value)) {
      try {
        removeLegacyLocalSigningSecretFile();
      } catch (const std::exception&) {
        // A leftover file is removed by a later resolution.
      }
      return value;
    }
  } catch (const std::exception&) {
    // Missing, unreadable or not text: the legacy file is next.
  }

  std::optional<std::string> legacy = readLegacySecret();
  if (!legacy) return std::nullopt;
  try {
    keychain.saveString(*legacy, account);
  } catch (const std::exception&) {
    logger::warning(Log::Domains::app, migrationFailedMessage,
                    {.underlying = pelmora::AnyError::current(), .submit = false});
    return legacy;
  }
  try {
    removeLegacyLocalSigningSecretFile();
  } catch (const std::exception&) {
    // The keychain holds the secret now; the file goes at the next resolution.
  }
  logger::info(Log::Domains::app, migratedMessage, {.submit = false});
  return legacy;
}

/// An exclusive lock, shared by every process of the user, around the
/// making of a first secret; none (after a warning) when the lock file
/// cannot be used, and the secret is then made without it.
std::unique_ptr<platform::ExclusiveFileLock> lockSecretCreation() {
  try {
    const fs::path folder = platform::checkedPrivateRuntimeFolder(lockFolderName, "local signing lock folder");
    const std::string name = pelmora::ReverseDNS::mainApp().rawValue() + std::string(lockFileSuffix);
    auto lock = std::make_unique<platform::ExclusiveFileLock>(folder / name, false);
    if (lock->held()) return lock;
    throwErrno(lock->error(), "lock " + (folder / name).string());
  } catch (const std::exception&) {
    logger::warning(Log::Domains::app, unlockedCreationMessage,
                    {.underlying = pelmora::AnyError::current(), .submit = false});
  }
  return nullptr;
}

}  // namespace signingsecret

std::string makeSecureSecret(std::size_t byteCount) {
  platform::SecretBytes bytes(byteCount);
  const std::int32_t status = fillSecureRandomBytes(bytes.data(), byteCount);
  if (status != 0) throw pelmora::OSError(status, signingsecret::randomFailedMessage);
  return signingsecret::urlSafeBase64(bytes.bytes());
}

std::string fallbackLocalSigningSecret() {
  std::string secret = NodeBackendServiceSettings::current().fallbackLocalSigningSecret();
  const std::string slug = makeFlavorSlug();
  if (slug != signingsecret::productionSlug) {
    secret += '-';
    secret += slug;
  }
  return secret;
}

std::string localSigningSecretService() {
  return pelmora::ReverseDNS::mainApp().rawValue() + std::string(signingsecret::serviceSuffix);
}

std::string localSigningSecretAccount() { return std::string(signingsecret::accountPrefix) + makeFlavorSlug(); }

std::filesystem::path legacyLocalSigningSecretFileURL() {
  return platform::FileManager::userDirectory(platform::SearchPathDirectory::applicationSupport) /
         pelmora::ReverseDNS::mainApp().rawValue() / signingsecret::legacyFolderName / signingsecret::legacyFileName;
}

void removeLegacyLocalSigningSecretFile() {
  const std::filesystem::path path = legacyLocalSigningSecretFileURL();
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) signingsecret::throwErrno(errno, "remove " + path.string());
}

void writeLegacyLocalSigningSecretFile(std::string_view secret) {
  const std::filesystem::path path = legacyLocalSigningSecretFileURL();
  const std::filesystem::path folder = path.parent_path();
  // Folders made here are private; the file's own folder is made private
  // even when it was there before.
  platform::FileManager::createDirectory(folder, true, 0700);
  if (::chmod(folder.c_str(), 0700) != 0) signingsecret::throwErrno(errno, "chmod " + folder.string());
  // A temporary file made 0600 (never readable by others, not even for a
  // moment), flushed, then renamed over the old one.
  const platform::SecretBytes bytes = platform::SecretBytes::fromText(secret);
  platform::FileManager::writeAtomically(path, bytes.bytes(), 0600);
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) signingsecret::throwErrno(errno, "inspect " + path.string());
  if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
    // A file system that keeps no modes: the secret must not stay there.
    ::unlink(path.c_str());
    signingsecret::throwErrno(EPERM, "make private " + path.string());
  }
}

std::string resolveLocalSigningSecretOrThrow() {
  const Keychain keychain(localSigningSecretService());
  const std::string account = localSigningSecretAccount();
  if (auto found = signingsecret::storedSecret(keychain, account)) return std::move(*found);

  // None yet: make one under the lock, unless another process made it first.
  const auto lock = signingsecret::lockSecretCreation();
  if (auto found = signingsecret::storedSecret(keychain, account)) return std::move(*found);

  std::string secret = makeSecureSecret(signingsecret::secretByteCount);
  try {
    keychain.saveString(secret, account);
    return secret;
  } catch (const std::exception&) {
    pelmora::logger::warning(pelmora::Log::Domains::app, signingsecret::persistFailedMessage,
                    {.underlying = pelmora::AnyError::current(), .submit = false});
  }
  writeLegacyLocalSigningSecretFile(secret);
  return secret;
}

std::string resolveLocalSigningSecret() {
  try {
    return resolveLocalSigningSecretOrThrow();
  } catch (const std::exception&) {
    const auto underlying = pelmora::AnyError::current();
    std::string fallback = fallbackLocalSigningSecret();
    const std::string length = std::to_string(pelmora::characterCount(fallback));
    pelmora::logger::warning(pelmora::Log::Domains::app, signingsecret::fallbackMessage,
                    {.underlying = underlying, .submit = false, .event = [&](pelmora::Log::MessageEvent& event) {
                       event.metadata["fallbackLength"] = length;
                     }});
    return fallback;
  }
}

}  // namespace tovel::LocalCodeSigning

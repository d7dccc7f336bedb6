/*
 * Drives the macOS `security` tool and `openssl` to keep one self-signed code-signing identity in
 * a dedicated keychain file. The flavor slug yields the identity name and the keychain file name;
 * `LocalSigningConfig` carries the name, path and password into the calls that change the
 * keychain. Queries parse the tools' text into an `IdentityState`, from which separate functions
 * decide whether to move the keychain aside and which hash to sign with. The keychain has to exist
 * and be unlocked before `createLocalIdentity` imports into it, and the partition list can only be
 * set once the key is there. Only the `-legacy` answer, the compiled patterns and the set of
 * logged fallbacks outlive a call.
 */
#include "LocalCodeSigning/SigningIdentity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include <unicode/regex.h>
#include <unicode/utext.h>

#include "LocalCodeSigning/CommandRunner.hpp"
#include "LocalCodeSigning/KeychainSearchList.hpp"
#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Values/UUID.hpp"

namespace tovel::LocalCodeSigning {

namespace Log = pelmora::Log;
namespace fs = std::filesystem;

namespace signing_identity {

constexpr std::string_view productionSlug = "production";
constexpr std::string_view keychainFilePrefix = "tovel-local-signing";
constexpr std::string_view keychainFileEnding = ".keychain-db";
constexpr std::string_view workingFolderPrefix = "tovel-local-codesign-";
constexpr std::string_view legacyOption = "-legacy";

pelmora::logger::Options quiet() { return {.submit = Log::Submission(false)}; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result is a view into the caller's characters, so it must not outlive them.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Plain ASCII mapping, independent of the locale. Bytes of 0x80 and above pass unchanged, so UTF-8
// text stays valid.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string lowercased(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = asciiLower(c);
  return result;
}

std::string uppercased(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = asciiUpper(c);
  return result;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

// Keeps first-seen order. The linear search is enough for the few hashes a keychain lists, and it
// makes the list sizes count distinct hashes, which `shouldRotateForCurrentIdentityState` relies
// on.
void appendUnique(std::vector<std::string>& list, std::string value) {
  for (const auto& existing : list) {
    if (existing == value) return;
  }
  list.push_back(std::move(value));
}

/// The first group of each match of `pattern` in the UTF-8 `text`, in
/// order; only the first match's with `firstOnly`.
std::vector<std::string> firstGroups(const icu::RegexPattern& pattern, std::string_view text, bool firstOnly) {
  std::vector<std::string> groups;
  UErrorCode status = U_ZERO_ERROR;
  // ICU reads the bytes in place, without a UTF-16 copy. Its native indexes for UTF-8 input are
  // byte offsets, which is why `start64` and `end64` can be used directly with `substr` below.
  UText* input = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return groups;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(status));
  if (U_SUCCESS(status) && matcher) {
    matcher->reset(input);
    while (matcher->find(status) && U_SUCCESS(status)) {
      const int64_t start = matcher->start64(1, status);
      const int64_t end = matcher->end64(1, status);
      if (U_FAILURE(status)) break;
      // ICU reports -1 for a group that took no part in the match; such a match adds nothing.
      if (start >= 0 && end >= start) {
        groups.emplace_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
      }
      if (firstOnly) break;
    }
  }
  utext_close(input);
  return groups;
}

// The pattern is never deleted, so the reference stays valid until the process ends. Call this
// once per expression, as the two accessors below do through their function-local statics, whose
// initialization is also thread-safe.
const icu::RegexPattern& compiled(const char* expression) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  auto* pattern = icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(expression), 0, parseError, status);
  if (U_FAILURE(status) || pattern == nullptr) std::abort();  // the expressions are fixed texts of this file
  return *pattern;
}

// A SHA-1 hash is 20 bytes, hence 40 hex digits. Only capital A-F match, so a hash printed in
// lower case would not be found.
const icu::RegexPattern& identityHashPattern() {
  static const icu::RegexPattern& pattern = compiled("([0-9A-F]{40})");
  return pattern;
}

// The label is part of the match because `find-certificate -Z` can also print a 64-digit SHA-256
// value, and the bare 40-digit pattern would match inside that.
const icu::RegexPattern& certificateHashPattern() {
  static const icu::RegexPattern& pattern = compiled("SHA-1 hash:\\s*([0-9A-F]{40})");
  return pattern;
}

// A path that cannot be examined counts as absent, because the error is dropped and `exists` then
// returns false.
bool fileExists(const std::string& path) {
  std::error_code error;
  return fs::exists(fs::path(path), error);
}

/// Removes the identity-creation folder however creation ends.
class WorkingFolder {
 public:
  explicit WorkingFolder(fs::path path) : path_(std::move(path)) {}
  ~WorkingFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

[[noreturn]] void throwFileError(int number, const std::string& what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(number, std::generic_category()));
}

/// A new folder only this user may enter; one that exists already is an
/// error, so nobody else's folder is ever used.
void makePrivateFolder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0) throwFileError(errno, "Cannot create the folder", path);
}

/// Writes `contents` to a new file readable by this user only.
void writePrivateFile(const fs::path& path, std::string_view contents) {
  // `O_EXCL` makes an existing file or link an error instead of writing into it, and mode 0600
  // applies from creation, so there is no moment at which others could open it.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) throwFileError(errno, "Cannot create the file", path);
  std::size_t done = 0;
  // `write` may take only part of the data, so the loop goes on from `done`. An interrupted call
  // is repeated; a return of 0 is turned into `EIO`, since repeating it could loop forever. Empty
  // contents skip the loop and leave an empty file.
  while (done < contents.size()) {
    const ssize_t count = ::write(descriptor, contents.data() + done, contents.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      // The error number is saved before `close`, which may overwrite `errno`. The partly written
      // file stays behind; in `createLocalIdentity` the working folder's destructor removes it.
      const int number = count < 0 ? errno : EIO;
      ::close(descriptor);
      throwFileError(number, "Cannot write the file", path);
    }
    done += static_cast<std::size_t>(count);
  }
  if (::close(descriptor) != 0 && errno != EINTR) throwFileError(errno, "Cannot write the file", path);
}

/// "cert.cnf" as written before the certificate is made: the name goes in as
/// it stands.
std::string certificateConfiguration(std::string_view identityName) {
  std::string text;
  text += "[req]\n";
  text += "distinguished_name = dn\n";
  text += "x509_extensions = v3_req\n";
  text += "prompt = no\n";
  text += "\n";
  text += "[dn]\n";
  text += "CN = ";
  text += identityName;
  text += "\n";
  text += "\n";
  text += "[v3_req]\n";
  text += "basicConstraints = CA:FALSE\n";
  text += "keyUsage = digitalSignature\n";
  text += "extendedKeyUsage = codeSigning\n";
  text += "subjectKeyIdentifier = hash\n";
  text += "authorityKeyIdentifier = keyid,issuer";
  return text;
}

std::string withoutHyphens(std::string text) {
  std::erase(text, '-');
  return text;
}

std::string joined(std::string_view context, std::string_view text) {
  std::string result(context);
  result += text;
  return result;
}

// The exit status is not looked at, and both streams are searched, so it does not matter where the
// help text goes or how the tool ends. An exception, such as one from a tool that cannot be run,
// becomes false.
bool probeLegacySupport() {
  try {
    const CommandResult result = runCommand(toolPath("openssl"), {"pkcs12", "-help"},
                                            "Detecting OpenSSL pkcs12 feature support", true,
                                            identityToolTimeoutSeconds);
    const std::string text = lowercased(result.stdout + "\n" + result.stderr);
    return text.find(legacyOption) != std::string::npos;
  } catch (...) {
    return false;
  }
}

// Guards `loggedFallbackKeys`, which holds one "context|reason|HASH" entry for each fallback
// already logged and is never emptied.
std::mutex fallbackLogMutex;
std::set<std::string> loggedFallbackKeys;

}  // namespace signing_identity


// These texts appear in log metadata and in the keys of logged fallbacks. The last return covers a
// value outside the enumeration.
std::string_view rawValue(CertificateHashFallbackReason reason) {
  switch (reason) {
    case CertificateHashFallbackReason::preserveIdentity:
      return "preserveIdentity";
    case CertificateHashFallbackReason::noUsableIdentity:
      return "noUsableIdentity";
  }
  return "noUsableIdentity";
}

// Exact, case-sensitive inverse of `rawValue`. A new reason has to be added both to that switch
// and to this list, or its text will not be recognized here.
std::optional<CertificateHashFallbackReason> certificateHashFallbackReasonFromRaw(std::string_view raw) {
  for (auto reason : {CertificateHashFallbackReason::preserveIdentity, CertificateHashFallbackReason::noUsableIdentity}) {
    if (rawValue(reason) == raw) return reason;
  }
  return std::nullopt;
}

std::string makeFlavorSlug() {
  const auto flavor = pelmora::BuildFlavor::current();
  // `trimmed` returns a view, but `lowercased` copies it within the same expression, so `lowered`
  // owns its text.
  const std::string lowered = signing_identity::lowercased(signing_identity::trimmed(flavor.rawValue()));
  std::string slug;
  if (!lowered.empty()) {
    bool inRun = false;
    // For example " Beta_2 (QA) " arrives as "beta_2 (qa)". The "_" gives one "-", the space and
    // "(" share another, and ")" adds a last one: "beta-2-qa-". Cutting the ends then leaves
    // "beta-2-qa". The bytes of a non-ASCII letter are also one run and become a single "-".
    for (char c : lowered) {
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        slug += c;
        inRun = false;
      } else if (!inRun) {
        slug += '-';
        inRun = true;
      }
    }
    const auto first = slug.find_first_not_of('-');
    if (first == std::string::npos) {
      slug.clear();
    } else {
      slug = slug.substr(first, slug.find_last_not_of('-') - first + 1);
    }
  }
  return slug.empty() ? std::string("development") : slug;
}

std::string titleCasedFlavorSlug(std::string_view slug) {
  std::string result;
  std::size_t start = 0;
  // With "beta-2-qa" the pieces end at 4, 6 and 9 and give "Beta 2 Qa". Empty pieces, from doubled
  // or outer hyphens, are skipped, so no double space appears. When the last piece ends at
  // `slug.size()`, `start` becomes one more than that and the loop stops.
  while (start <= slug.size()) {
    std::size_t end = slug.find('-', start);
    if (end == std::string_view::npos) end = slug.size();
    if (end > start) {
      std::string piece = signing_identity::lowercased(slug.substr(start, end - start));
      piece[0] = signing_identity::asciiUpper(piece[0]);
      if (!result.empty()) result += ' ';
      result += piece;
    }
    start = end + 1;
  }
  return result;
}

// The name is used both to make the certificate and to find it again, so changing its form leaves
// identities already in a keychain unfound. With "beta-2-qa" the base name gets " Beta 2 Qa"
// appended.
std::string makeIdentityName(std::string_view baseName, std::string_view flavorSlug) {
  std::string name(baseName);
  if (flavorSlug == signing_identity::productionSlug) return name;
  name += ' ';
  name += titleCasedFlavorSlug(flavorSlug);
  return name;
}

std::string makeKeychainPath(std::string_view flavorSlug) {
  std::string fileName(signing_identity::keychainFilePrefix);
  if (flavorSlug != signing_identity::productionSlug) {
    fileName += '-';
    fileName += flavorSlug;
  }
  fileName += signing_identity::keychainFileEnding;
  return (localKeychainsFolder() / fileName).string();
}

// Only the presence of a file is tested, not whether it is a usable keychain or has this password;
// a wrong password shows up at the unlock step.
void createKeychainIfNeeded(const LocalSigningConfig& config, std::string_view context) {
  if (signing_identity::fileExists(config.keychainPath)) return;
  // The tool makes no folder for a new keychain.
  ensureLocalKeychainsFolder();
  runCommand(toolPath("security"), {"create-keychain", "-p", config.keychainPassword, config.keychainPath},
             signing_identity::joined(context, ": creating local signing keychain"), false, identityToolTimeoutSeconds);
}

// The order matters: unlocking needs an existing file, and after `rotateKeychain` has moved the
// old one away this call makes an empty replacement. The settings come last, and are not reached
// when unlocking throws.
void unlockAndConfigureKeychain(const LocalSigningConfig& config, std::string_view context) {
  createKeychainIfNeeded(config, context);
  runCommand(toolPath("security"), {"unlock-keychain", "-p", config.keychainPassword, config.keychainPath},
             signing_identity::joined(context, ": unlocking keychain"), false, identityToolTimeoutSeconds);
  runCommand(toolPath("security"), {"set-keychain-settings", config.keychainPath},
             signing_identity::joined(context, ": configuring keychain settings"), true, identityToolTimeoutSeconds);
}

std::vector<std::string> usableIdentityHashes(std::string_view identityName, std::string_view keychainPath) {
  const CommandResult result =
      runCommand(toolPath("security"), {"find-identity", "-v", "-p", "codesigning", std::string(keychainPath)},
                 "Resolving usable local codesigning identities", true, identityToolTimeoutSeconds);
  std::vector<std::string> hashes;
  if (result.terminationStatus != 0) return hashes;
  // The added line break keeps the last line of one stream from merging with the first line of the
  // other.
  const std::string text = result.stdout + "\n" + result.stderr;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    // This is a substring test, so a line with a longer name that contains `identityName` counts
    // too. The search covers only the keychain given on the command line. The first hash on a line
    // is taken, and a hash listed on several lines is kept once.
    if (!line.empty() && line.find(identityName) != std::string_view::npos) {
      for (auto& hash : signing_identity::firstGroups(signing_identity::identityHashPattern(), line, true)) signing_identity::appendUnique(hashes, std::move(hash));
    }
    start = end + 1;
  }
  return hashes;
}

std::vector<std::string> certificateHashes(std::string_view identityName, std::string_view keychainPath) {
  const CommandResult result = runCommand(
      toolPath("security"), {"find-certificate", "-a", "-Z", "-c", std::string(identityName), std::string(keychainPath)},
      "Resolving local signing certificate hashes", true, identityToolTimeoutSeconds);
  std::vector<std::string> hashes;
  // A failed query looks the same as a keychain without certificates. Unlike `hasPrivateKey`, this
  // function and `usableIdentityHashes` let an exception from `runCommand` through.
  if (result.terminationStatus != 0) return hashes;
  for (auto& hash : signing_identity::firstGroups(signing_identity::certificateHashPattern(), result.stdout, false)) signing_identity::appendUnique(hashes, std::move(hash));
  return hashes;
}

bool hasPrivateKey(std::string_view identityName, std::string_view keychainPath) {
  try {
    const CommandResult result =
        runCommand(toolPath("security"), {"find-key", "-l", std::string(identityName), std::string(keychainPath)},
                   "Checking local signing private key", true, identityToolTimeoutSeconds);
    return result.terminationStatus == 0;
  } catch (...) {
    return false;
  }
}

// Each field comes from its own tool run, so the state is consistent only while nothing else
// changes the keychain in between. Read it again after a rotation or an import.
IdentityState readIdentityState(const LocalSigningConfig& config) {
  IdentityState state;
  state.usableIdentityHashes = usableIdentityHashes(config.identityName, config.keychainPath);
  state.certificateHashes = certificateHashes(config.identityName, config.keychainPath);
  state.hasPrivateKey = hasPrivateKey(config.identityName, config.keychainPath);
  return state;
}

bool shouldRotateForCurrentIdentityState(const LocalSigningConfig& /*config*/, const IdentityState& state,
                                         std::string_view context) {
  const std::size_t identities = state.usableIdentityHashes.size();
  const std::size_t certificates = state.certificateHashes.size();
  const char* reason = nullptr;
  // The duplicate checks come before the check for a single identity, so one usable identity next
  // to two certificates still rotates. The counts are of distinct hashes.
  if (identities >= 2) {
    reason = ": found multiple usable local signing identities, rotating keychain for deterministic state";
  } else if (certificates >= 2) {
    reason = ": found duplicate local signing certificates, rotating keychain for deterministic state";
  } else if (identities == 1) {
    return false;
  } else if (certificates == 1) {
    // One certificate with its key is kept even though the tool lists no usable identity, because
    // `resolvePreferredIdentityHash` can fall back to that certificate's hash.
    if (state.hasPrivateKey) return false;
    reason = ": local signing certificate exists without private key, rotating keychain";
  } else {
    // Neither certificate nor key means an empty keychain: there is nothing to move aside, and an
    // identity can be made in it as it is.
    if (!state.hasPrivateKey) return false;
    reason = ": local signing private key exists without certificate, rotating keychain";
  }
  pelmora::logger::warning(Log::Domains::app, Log::Message(context, reason), signing_identity::quiet());
  return true;
}

void rotateKeychain(const LocalSigningConfig& config, std::string_view context) {
  if (!signing_identity::fileExists(config.keychainPath)) return;
  const fs::path current(config.keychainPath);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The backup stays in the same folder, so the rename does not cross volumes. The name becomes,
  // say, "tovel-local-signing.keychain-db.corrupt-1700000000-" plus a UUID, which keeps two
  // rotations within one second apart.
  const fs::path backup =
      current.parent_path() /
      (current.filename().string() + ".corrupt-" + std::to_string(seconds) + "-" + platform::UUID().uuidString());
  std::error_code moveError;
  fs::rename(current, backup, moveError);
  if (!moveError) {
    pelmora::logger::warning(Log::Domains::app, Log::Message(context, ": moved stale local signing keychain to backup"),
                             {.submit = Log::Submission(false), .event = [&](Log::MessageEvent& event) {
                                event.metadata["BackupPath"] = backup.string();
                              }});
    return;
  }
  pelmora::logger::warning(
      Log::Domains::app, Log::Message(context, ": failed to move stale keychain, removing instead"),
      {.underlying = pelmora::AnyError(fs::filesystem_error("Cannot move the keychain", current, backup, moveError)),
       .submit = Log::Submission(false)});
  // A failure to remove is dropped as well, so the old file may still be in place on return and
  // `createKeychainIfNeeded` would then keep using it.
  std::error_code ignored;
  fs::remove(current, ignored);
}

std::optional<std::string> resolvePreferredIdentityHash(const IdentityState& state, std::string_view context,
                                                        const std::optional<std::string>& requiredCertificateHash) {
  // A required hash is never replaced by another one. Certificates are consulted only when there
  // is no usable identity at all: with usable {A}, certificates {A, B} and B required, the result
  // is empty even though B is present.
  if (requiredCertificateHash) {
    const std::string& required = *requiredCertificateHash;
    if (!state.usableIdentityHashes.empty()) {
      for (const auto& hash : state.usableIdentityHashes) {
        if (signing_identity::equalsIgnoringCase(hash, required)) return hash;
      }
    } else if (state.hasPrivateKey) {
      for (const auto& hash : state.certificateHashes) {
        if (signing_identity::equalsIgnoringCase(hash, required)) {
          logCertificateHashFallbackIfNeeded(context, hash, CertificateHashFallbackReason::preserveIdentity);
          return hash;
        }
      }
    }
    pelmora::logger::warning(
        Log::Domains::app,
        Log::Message(context, ": preserveIdentity could not find the required local signing certificate hash"),
        signing_identity::quiet());
    return std::nullopt;
  }
  // Two or more usable identities give no answer rather than an arbitrary pick; for that state
  // `shouldRotateForCurrentIdentityState` says yes.
  if (state.usableIdentityHashes.size() == 1) return state.usableIdentityHashes.front();
  if (state.usableIdentityHashes.empty() && state.certificateHashes.size() == 1 && state.hasPrivateKey) {
    const std::string& hash = state.certificateHashes.front();
    logCertificateHashFallbackIfNeeded(context, hash, CertificateHashFallbackReason::noUsableIdentity);
    return hash;
  }
  return std::nullopt;
}

void logCertificateHashFallbackIfNeeded(std::string_view context, std::string_view certificateHash,
                                        CertificateHashFallbackReason reason) {
  // Upper case makes the same hash in different letter case one key, so it is logged once.
  const std::string hash = signing_identity::uppercased(certificateHash);
  std::string key(context);
  key += '|';
  key += rawValue(reason);
  key += '|';
  key += hash;
  {
    std::lock_guard lock(signing_identity::fallbackLogMutex);
    // `insert` reports false in `second` when the key was there already. Test and insertion happen
    // under one lock, so of two threads with the same key only one logs; the logging itself runs
    // after the lock is released.
    if (!signing_identity::loggedFallbackKeys.insert(std::move(key)).second) return;
  }
  pelmora::logger::info(Log::Domains::app, Log::Message(context, ": using local signing certificate hash fallback"),
                        {.submit = Log::Submission(false), .event = [&](Log::MessageEvent& event) {
                           event.metadata["Reason"] = std::string(rawValue(reason));
                           event.metadata["IdentityHash"] = hash;
                           event.metadata["ExplicitTrustEnabled"] = std::string("false");
                         }});
}

void tryConfigurePartitionList(const LocalSigningConfig& config, std::string_view context) {
  try {
    // `-l` picks the key by its label, so an identity must have been imported under
    // `config.identityName` before this runs. `-k` is the keychain's password, not the bundle's.
    runCommand(toolPath("security"),
               {"set-key-partition-list", "-S", "apple-tool:,apple:,codesign:", "-s", "-k", config.keychainPassword,
                "-l", config.identityName, config.keychainPath},
               signing_identity::joined(context, ": setting key partition list"), false, identityToolTimeoutSeconds);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    // The check rethrows and catches the exception inside its own handler, which has ended by the
    // time it returns, so the bare `throw` here still passes on the original exception with its
    // type.
    if (isKeychainOutOfSyncError(failure)) throw;
    pelmora::logger::warning(Log::Domains::app,
                             Log::Message(context, ": failed to configure key partition list (continuing)"),
                             {.underlying = pelmora::AnyError::fromException(failure), .submit = Log::Submission(false)});
  }
}

// Does not create or unlock the keychain, and does not look for an identity already in it. Calling
// it on a keychain that holds a certificate of this name adds a second one, a state that
// `shouldRotateForCurrentIdentityState` answers with a rotation.
void createLocalIdentity(const LocalSigningConfig& config, std::string_view context) {
  const fs::path temporary = platform::FileManager::userDirectory(platform::SearchPathDirectory::temporary);
  const fs::path folderPath = temporary / (std::string(signing_identity::workingFolderPrefix) + platform::UUID().uuidString());
  // `mkdir` makes only one level, so the temporary folder has to exist first.
  fs::create_directories(temporary);
  signing_identity::makePrivateFolder(folderPath);
  // The guard is made only after `makePrivateFolder` succeeded. Built earlier, it would delete a
  // folder that was there before when `mkdir` fails. From here on, each exception also removes the
  // key and the bundle.
  const signing_identity::WorkingFolder folder(folderPath);

  // A UUID's 36 characters without the 4 hyphens leave 32. The export and the import below must
  // use this same value.
  const std::string transportPassword = signing_identity::withoutHyphens(platform::UUID().uuidString());
  const fs::path configurationFile = folder.path() / "cert.cnf";
  const fs::path keyFile = folder.path() / "tovel-local-signing.key";
  const fs::path certificateFile = folder.path() / "tovel-local-signing.crt";
  const fs::path bundleFile = folder.path() / "tovel-local-signing.p12";

  signing_identity::writePrivateFile(configurationFile, signing_identity::certificateConfiguration(config.identityName));
  // The tools write into files that are private from their first byte.
  signing_identity::writePrivateFile(keyFile, {});
  signing_identity::writePrivateFile(certificateFile, {});
  signing_identity::writePrivateFile(bundleFile, {});

  // `-nodes` leaves the private key unencrypted so that no password is asked for; until the folder
  // is removed, the file modes are what protects it.
  runCommand(toolPath("openssl"),
             {"req", "-new", "-newkey", "rsa:2048", "-nodes", "-x509", "-days", "3650", "-keyout", keyFile.string(),
              "-out", certificateFile.string(), "-config", configurationFile.string()},
             signing_identity::joined(context, ": generating local signing certificate"), false, identityToolTimeoutSeconds);

  std::vector<std::string> exportArguments{"pkcs12"};
  // OpenSSL 3 writes PKCS#12 with newer algorithms unless `-legacy` is given, while versions
  // without the option reject it, so it is passed only when the help text names it. It has to
  // follow the `pkcs12` command word.
  if (detectOpenSSLPKCS12LegacySupport()) exportArguments.emplace_back(signing_identity::legacyOption);
  for (auto& argument : std::vector<std::string>{"-export", "-inkey", keyFile.string(), "-in", certificateFile.string(),
                                                 "-name", config.identityName, "-passout", "pass:" + transportPassword,
                                                 "-out", bundleFile.string()}) {
    exportArguments.push_back(std::move(argument));
  }
  runCommand(toolPath("openssl"), exportArguments, signing_identity::joined(context, ": exporting local signing certificate"), false,
             identityToolTimeoutSeconds);

  // `-P` opens the bundle and is unrelated to the keychain's password. `-T` puts `codesign` on the
  // list of programs that may use the imported key.
  runCommand(toolPath("security"),
             {"import", bundleFile.string(), "-k", config.keychainPath, "-P", transportPassword, "-T",
              "/usr/bin/codesign"},
             signing_identity::joined(context, ": importing local signing certificate"), false, identityToolTimeoutSeconds);
}

bool detectOpenSSLPKCS12LegacySupport() {
  // Initialized once, even with concurrent first callers. The probe catches its exceptions, so a
  // failed one is stored as false and not tried again in this process.
  static const bool supported = signing_identity::probeLegacySupport();
  return supported;
}

bool isKeychainOutOfSyncError(const std::exception& error) {
  // The description is lowered before the search, so each entry must be in lower case; one with a
  // capital would never match. A single hit is enough: "The passphrase is not correct" matches the
  // first entry. The test depends on the wording of error texts, so changes to the messages of
  // `runCommand` can alter its answer.
  static constexpr std::string_view needles[] = {
      "passphrase",    "not correct", "seckeychainitemsetaccesswithpassword", "unlock-keychain",
      "keychain could not be found", "secitemcopymatching", "secitemadd", "no identity found"};
  const std::string description = signing_identity::lowercased(error.what());
  for (std::string_view needle : needles) {
    if (description.find(needle) != std::string::npos) return true;
  }
  return false;
}

bool isKeychainOutOfSyncError(const std::exception_ptr& error) {
  // `rethrow_exception` must not be given a null pointer, so that case is answered first.
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return isKeychainOutOfSyncError(failure);
  } catch (...) {
    return false;
  }
}

}  // namespace tovel::LocalCodeSigning

/*
 * Signs an app bundle with codesign, preferring an identity from the local signing keychain and
 * falling back to an ad-hoc signature where the mode permits. signBundle takes the signing lock
 * and calls signBundleLocked, which reads what it needs from the current signature before
 * stripping it, then runs IdentitySigning while the keychain is on the user's search list.
 * Sidecars are signed before the bundle on both paths. The search list lock is taken inside the
 * signing lock, or alone by cleanupUserKeychainSearchList, so the two must not be taken in reverse
 * order.
 */
#include "TovelRuntimeCore/LocalCodeSigning/LocalCodeSigning.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "LocalCodeSigning/CommandRunner.hpp"
#include "LocalCodeSigning/KeychainSearchList.hpp"
#include "LocalCodeSigning/SignatureInspection.hpp"
#include "LocalCodeSigning/SigningIdentity.hpp"
#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "TovelRuntimeCore/LocalCodeSigning/SigningSecret.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel::LocalCodeSigning {
namespace signing {

namespace Log = pelmora::Log;
namespace logger = pelmora::logger;

constexpr double toolTimeLimit = 60;
constexpr double bundleTimeLimit = 300;

/// Serialises the signing runs of the process.
std::mutex& signingLock() {
  // Never deleted, so code that still signs during static destruction finds a live mutex; the
  // initialisation of a local static is itself thread-safe.
  static auto* lock = new std::mutex;  // lives for the process
  return *lock;
}
/// Serialises this process's changes of the user's keychain search list.
std::mutex& searchListLock() {
  static auto* lock = new std::mutex;  // lives for the process
  return *lock;
}

// The default argument is evaluated where fail is called, so the error carries the caller's
// location.
[[noreturn]] void fail(std::string message, Log::SourceCodeLocation where = std::source_location::current()) {
  throw pelmora::CommonError(Log::Domains::app, Log::Message(std::move(message)), {}, where);
}

std::string codesignPath() { return toolPath("codesign"); }

void runCodesign(std::vector<std::string> arguments, const std::string& context, bool allowFailure, double limit) {
  (void)runCommand(codesignPath(), std::move(arguments), context, allowFailure, limit);
}

/// The arguments that sign `path` (a sidecar, or the whole bundle with
/// `deep`), with the local identity `identityHash` of `keychainPath` or, without
/// one, ad hoc.
std::vector<std::string> signingArguments(const std::string& path, bool deep,
                                          const std::optional<platform::URL>& entitlements,
                                          const std::optional<std::string>& keychainPath,
                                          const std::string& identity) {
  // A sidecar gets --force --options runtime --keychain K --sign HASH path; the bundle also gets
  // --deep and, if present, --entitlements FILE. --force replaces a signature already there, which
  // lets a retry or the ad-hoc fallback sign the same files again.
  std::vector<std::string> arguments{"--force"};
  if (deep) arguments.emplace_back("--deep");
  arguments.insert(arguments.end(), {"--options", "runtime"});
  if (deep && entitlements) arguments.insert(arguments.end(), {"--entitlements", entitlements->path()});
  if (keychainPath) arguments.insert(arguments.end(), {"--keychain", *keychainPath});
  arguments.insert(arguments.end(), {"--sign", identity, path});
  return arguments;
}

void logSignedSidecar(const std::string& path) {
  logger::debug(Log::Domains::app, "Signed sidecar executable",
                {.event = [&](Log::MessageEvent& event) { event.metadata["Path"] = path; }});
}

/// The hash to sign with: the keychain's identity, rotated first when its
/// state asks for it and created when it has none, as far as the two flags
/// allow.
std::string ensureLocalIdentityHash(const LocalSigningConfig& config, const std::string& context,
                                    const std::optional<std::string>& requiredCertificateHash, bool allowRotation,
                                    bool allowIdentityCreation) {
  // Shared by both lambdas: preferredHash judges what unlockAndRead stored last, so a change to
  // the keychain needs a new unlockAndRead before the hash is resolved.
  IdentityState state;
  const auto unlockAndRead = [&] {
    unlockAndConfigureKeychain(config, context);
    state = readIdentityState(config);
  };
  // The hash to sign with, once the partition list lets the tool use its key.
  const auto preferredHash = [&]() -> std::optional<std::string> {
    auto hash = resolvePreferredIdentityHash(state, context, requiredCertificateHash);
    if (hash) tryConfigurePartitionList(config, context);
    return hash;
  };
  unlockAndRead();
  // Checked before a hash is resolved, so an identity due for rotation is not used for signing.
  if (shouldRotateForCurrentIdentityState(config, state, context)) {
    if (!allowRotation) {
      fail(context +
           ": preserveIdentity requires existing local signing identity, but keychain state requires rotation");
    }
    rotateKeychain(config, context);
    unlockAndRead();
  }
  if (auto hash = preferredHash()) return *hash;
  // No hash was found even after a possible rotation: an identity is created and looked up once
  // more, and a second miss fails.
  if (!allowIdentityCreation) fail(context + ": preserveIdentity could not resolve the required local signing identity");
  createLocalIdentity(config, context);
  unlockAndRead();
  if (auto hash = preferredHash()) return *hash;
  fail(context + ": local signing identity could not be created");
}

// Holds references, so it must not outlive the locals of signBundleLocked it is built from.
struct IdentitySigning {
  const std::string& bundlePath;
  const LocalSigningConfig& config;
  const std::string& context;
  const std::optional<platform::URL>& entitlements;
  const std::vector<std::string>& sidecars;

  /// The sidecars one at a time, then the bundle.
  void signInnerFirst(const std::string& identityHash, const std::string& contextSuffix) const {
    // The bundle's signature records hashes of the files inside it, so signing a sidecar
    // afterwards would invalidate it.
    for (const auto& sidecar : sidecars) {
      runCodesign(signingArguments(sidecar, false, std::nullopt, config.keychainPath, identityHash),
                  context + ": signing sidecar with local identity" + contextSuffix, false, toolTimeLimit);
      logSignedSidecar(sidecar);
    }
    runCodesign(signingArguments(bundlePath, true, entitlements, config.keychainPath, identityHash),
                context + ": signing with local identity" + contextSuffix, false, bundleTimeLimit);
  }

  SignResult sign(SigningMode mode, const std::optional<std::string>& requiredCertificateHash) const {
    // One flag governs rotation, identity creation and the retry below: preserveIdentity forbids
    // all three.
    const bool allow = mode != SigningMode::preserveIdentity;
    try {
      const std::string hash = ensureLocalIdentityHash(config, context, requiredCertificateHash, allow, allow);
      signInnerFirst(hash, "");
      return {SignatureStyle::identity, hash, false};
    } catch (const std::exception& error) {
      // Errors other than an out-of-sync keychain go straight to signBundleLocked, which decides
      // about the fallback.
      if (!allow || !isKeychainOutOfSyncError(error)) throw;
      logger::warning(Log::Domains::app, Log::Message(context + ": keychain appears out of sync, rotating local signing keychain"),
                      {.underlying = pelmora::AnyError::current()});
    }
    // Second and last attempt, outside the try, so an error here is not retried. It drops the
    // required certificate hash and signs the sidecars again, so that they and the bundle share
    // one identity.
    rotateKeychain(config, context);
    const std::string hash = ensureLocalIdentityHash(config, context, std::nullopt, true, true);
    signInnerFirst(hash, " after rotation");
    return {SignatureStyle::identity, hash, true};
  }
};

// The caller must hold searchListLock, which is not recursive. An empty cleaned list is refused by
// writeUserKeychainSearchList, so the user's list then stays as it was.
void removeLocalSigningKeychainFromUserSearchList(const std::string& keychainPath, const std::string& context) {
  const auto current = readUserKeychainSearchList(context);
  const auto cleaned = cleanedLocalSigningKeychains(current, keychainPath);
  // Repeated entries alone cause no write: A, A deduplicates to A, which equals a cleaned list of
  // A.
  if (deduplicatedKeychainSearchList(current) != cleaned) {
    writeUserKeychainSearchList(cleaned, context + ": removing local signing keychain from user search list");
  }
}

/// Runs `action` with the keychain last on the user's search list, and takes
/// it off again however the action ends.
template <class Action>
auto withScopedLocalSigningKeychainSearchList(const std::string& keychainPath, const std::string& context,
                                              Action&& action) {
  // Held until the keychain is off the list again, so cleanupUserKeychainSearchList cannot take it
  // away while codesign needs it.
  std::lock_guard lock(searchListLock());
  const std::string normalized = normalizedKeychainPath(keychainPath);
  const auto current = readUserKeychainSearchList(context);
  auto desired = cleanedLocalSigningKeychains(current, normalized);
  if (std::find(desired.begin(), desired.end(), normalized) == desired.end()) desired.push_back(normalized);
  if (deduplicatedKeychainSearchList(current) != desired) {
    writeUserKeychainSearchList(desired, context + ": adding temporary local signing keychain");
  }
  // Reads the list afresh instead of restoring current, so entries added by other programs during
  // signing survive. Its own failure is logged and swallowed, so it neither spoils a finished
  // signature nor hides the action's exception.
  const auto takeOff = [&] {
    try {
      removeLocalSigningKeychainFromUserSearchList(normalized, context);
    } catch (const std::exception&) {
      logger::warning(Log::Domains::app,
                      Log::Message(context + ": failed to remove local signing keychain from user search list"),
                      {.underlying = pelmora::AnyError::current()});
    }
  };
  try {
    auto result = action();
    takeOff();
    return result;
  } catch (...) {
    takeOff();
    throw;
  }
}

// A non-empty override wins in any mode. Otherwise preserveIdentity alone asks for a certificate,
// the leaf hash of the bundle's present signature, or nullopt when none can be read.
std::optional<std::string> requiredCertificateHash(const std::optional<std::string>& override, SigningMode mode,
                                                   const platform::URL& bundleURL) {
  if (override && !override->empty()) return override;
  if (mode != SigningMode::preserveIdentity) return std::nullopt;
  return inspectLeafCertificateHash(bundleURL);
}

// The identity "-" is codesign's ad-hoc signing, so no keychain is passed and the result has no
// hash. Sidecars already signed by a failed identity attempt are signed over.
SignResult signAdHoc(const std::string& bundlePath, const std::string& context,
                     const std::optional<platform::URL>& entitlements, const std::vector<std::string>& sidecars) {
  for (const auto& sidecar : sidecars) {
    runCodesign(signingArguments(sidecar, false, std::nullopt, std::nullopt, "-"),
                context + ": ad-hoc signing sidecar fallback", false, toolTimeLimit);
    logSignedSidecar(sidecar);
  }
  runCodesign(signingArguments(bundlePath, true, entitlements, std::nullopt, "-"), context + ": ad-hoc signing fallback",
              false, bundleTimeLimit);
  return {SignatureStyle::adHoc, std::nullopt, false};
}

// Needs signingLock held by the caller. Errors before the try, such as from resolving the secret
// or listing sidecars, end the run in every mode, without the ad-hoc fallback.
SignResult signBundleLocked(const platform::URL& bundleURL, const std::string& context, SigningMode mode,
                            bool removeExistingSignature, const std::optional<std::string>& override) {
  const std::string bundlePath = bundleURL.path();
  LocalSigningConfig config;
  config.flavorSlug = makeFlavorSlug();
  config.identityName = makeIdentityName(localSigningIdentityBaseName, config.flavorSlug);
  config.keychainPath = makeKeychainPath(config.flavorSlug);
  config.keychainPassword = resolveLocalSigningSecret();

  // This and the entitlements export read the bundle's current signature, so both must precede
  // --remove-signature; afterwards there would be no leaf hash or entitlements to find.
  const auto required = requiredCertificateHash(override, mode, bundleURL);
  const std::optional<platform::URL> entitlements = prepareEntitlementsFile(bundlePath, context, true);
  // Deletes the file on return and on exception alike, and not before the ad-hoc fallback has used
  // it.
  struct EntitlementsRemoval {
    const std::optional<platform::URL>& file;
    ~EntitlementsRemoval() { removeEntitlementsFile(file); }
  } removal{entitlements};

  // Failure is allowed, so a bundle that carries no signature does not stop the run.
  if (removeExistingSignature) {
    runCodesign({"--remove-signature", bundlePath}, context + ": removing old signature", true, toolTimeLimit);
  }
  std::vector<std::string> sidecars;
  for (const auto& url : sidecarExecutableURLs(bundleURL)) sidecars.push_back(url.path());

  try {
    createKeychainIfNeeded(config, context);
    const IdentitySigning signing{bundlePath, config, context, entitlements, sidecars};
    return withScopedLocalSigningKeychainSearchList(config.keychainPath, context,
                                                    [&] { return signing.sign(mode, required); });
  } catch (const std::exception&) {
    // Two modes pass the failure on; allowAdHocFallback leaves the switch and signs again from the
    // first sidecar.
    switch (mode) {
      case SigningMode::preserveIdentity:
        logger::error(Log::Domains::app, Log::Message(context + ": local identity signing failed and downgrade is blocked"),
                      {.underlying = pelmora::AnyError::current()});
        throw;
      case SigningMode::requireIdentity:
        logger::error(Log::Domains::app,
                      Log::Message(context + ": local identity signing failed and ad-hoc fallback is blocked"),
                      {.underlying = pelmora::AnyError::current()});
        throw;
      case SigningMode::allowAdHocFallback:
        logger::warning(Log::Domains::app,
                        Log::Message(context + ": local identity signing failed, falling back to ad-hoc"),
                        {.underlying = pelmora::AnyError::current()});
        break;
    }
  }
  return signAdHoc(bundlePath, context, entitlements, sidecars);
}

}  // namespace signing

SignResult signBundle(const platform::URL& bundleURL, const std::string& context, SigningMode mode,
                      bool removeExistingSignature, const std::optional<std::string>& requiredCertificateHashOverride) {
  std::lock_guard lock(signing::signingLock());
  return signing::signBundleLocked(bundleURL, context, mode, removeExistingSignature, requiredCertificateHashOverride);
}

// A std::exception ends here as a warning, so the caller need not handle it. The call waits while
// a signing run has the keychain on the list.
void cleanupUserKeychainSearchList(const std::string& context) {
  try {
    std::lock_guard lock(signing::searchListLock());
    signing::removeLocalSigningKeychainFromUserSearchList(makeKeychainPath(makeFlavorSlug()), context);
  } catch (const std::exception&) {
    pelmora::logger::warning(
        pelmora::Log::Domains::app,
        pelmora::Log::Message(context + ": failed to clean up local signing keychain from user search list"),
        {.underlying = pelmora::AnyError::current()});
  }
}

}  // namespace tovel::LocalCodeSigning

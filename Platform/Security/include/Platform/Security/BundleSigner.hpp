#pragma once
// Signs a bundle the way SignedCode.hpp checks it: lists every item of the
// bundle in a manifest and signs the manifest with an identity (a leaf
// certificate for code signing, its key and the certificates up to an
// anchor), both written into "Contents/Signature".
//
//   auto identity = SecIdentity::fromPEM(keyAndCertificates);
//   signBundle("/path/Tovel.app", *identity, {.identifier = "app.tovel.macos.main",
//                                            .flags = kCodeSignatureRuntime});
//
// The pieces are there on their own too, to sign a manifest made elsewhere.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Security/Certificate.hpp"

namespace platform {

struct BundleSigningOptions {
  /// The signing identifier the manifest names.
  std::string identifier;
  /// The signature flags (`kCodeSignatureRuntime` for the hardened runtime);
  /// none leaves "flags" out of the manifest.
  std::optional<std::uint32_t> flags = std::nullopt;
};

/// Why a bundle or a manifest cannot be signed.
class BundleSigningError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The manifest of the bundle at `bundle` as it is now, its signature folder
/// left out, as JSON text. Throws `BundleSigningError` for a bundle that no
/// manifest can describe (an item of another kind, a link leading outside,
/// a name that is no UTF-8) or cannot be read.
std::string bundleManifestText(const std::filesystem::path& bundle, const BundleSigningOptions& options);

/// A detached CMS signature (DER, SHA-256) of `content` by `identity`,
/// carrying its certificate and chain. Throws `BundleSigningError`.
std::vector<std::uint8_t> signDetached(std::span<const std::uint8_t> content, const SecIdentity& identity);

/// Makes "Contents/Signature" when it is missing and writes the manifest
/// ("manifest.json") and its signature ("manifest.p7s") there, replacing an
/// earlier signature. Throws `BundleSigningError`, also when the signature
/// folder holds anything else.
void signBundle(const std::filesystem::path& bundle, const SecIdentity& identity, const BundleSigningOptions& options);

}  // namespace platform

#pragma once
// Signed code on disk: a bundle that carries a signature over every item in
// it, made with a certificate that chains to anchors the caller trusts. These
// calls stand apart from the code identity calls of CodeIdentity.hpp: they
// never fall back on the ownership rule there, so a bundle that rule accepts
// is simply unsigned here.
//
//   SignedStaticCode code;
//   if (signedStaticCodeCreateWithPath(bundle, kCodeDefaultFlags, code)) ...          // the folder cannot be read
//   CodeRequirement requirement;
//   if (requirementCreateWithString(text, kCodeDefaultFlags, anchors, requirement)) ...
//   std::optional<CodeSignatureError> error;
//   if (signedStaticCodeCheckValidityWithErrors(code, kCodeCheckNestedCode | kCodeValidateStrict,
//                                               requirement, error)) ...              // error->description()
//   SignedCodeInformation information;
//   if (signedCodeCopySigningInformation(code, kCodeSigningInformation, information)) ...
//
// The signature lies in "Contents/Signature" of the bundle, two files that no
// manifest lists:
//   manifest.json  UTF-8 JSON: {"identifier": text, "flags": number (optional),
//                  "entries": [entry, ...]}
//   manifest.p7s   a detached CMS signature of manifest.json's bytes (DER,
//                  SHA-256 digest) with the signer's certificate, the leaf,
//                  and the certificates between it and an anchor
// Each entry names one item by its path inside the bundle ("path"): relative,
// with no empty, "." or ".." component; entries are sorted by the bytes of
// their paths (so each is unique), each item's folder is itself listed, and
// nothing under "Contents/Signature" is. By "kind":
//   "dir"   a folder
//   "file"  a regular file: "sha256", its contents' SHA-256 digest in
//           lower-case hexadecimal, and "executable", whether its owner may
//           execute it (no other mode bit counts)
//   "link"  a symbolic link: "target", its text, which must resolve inside
//           the bundle (through the bundle's own links, without leaving it at
//           any step)
// An entry holds exactly the keys of its kind. A valid bundle holds exactly
// the listed items, nested bundles included, found without following a link,
// and no item of another kind (devices, sockets, pipes).
//
// The requirement is the three clauses below, each once, joined by " and "
// (values in double quotes, without quotes or backslashes inside):
//   anchor apple generic                       the leaf chains to `anchors`
//   certificate leaf[subject.OU] = "<team>"    the leaf's first organizational unit
//   identifier "<identifier>"                  the manifest's "identifier"
// A check verifies, in this order and stopping at the first failure: the
// signature over the manifest (CMS's own chain check is left out: it would
// refuse a leaf made for code signing), the full chain from the leaf to the
// anchors alone under the code-signing policy (Trust.hpp), the leaf's
// extended key usage for code signing, its team, the manifest, its
// identifier, and last every item of the bundle.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Security/Certificate.hpp"
#include "Platform/Security/CodeIdentity.hpp"
#include "Platform/Security/SecurityStatus.hpp"

namespace platform {

/// Validity: check nested code too (a signature here always covers it).
inline constexpr CodeFlags kCodeCheckNestedCode = 8;

/// The signature flag of code built with the hardened runtime.
inline constexpr std::uint32_t kCodeSignatureRuntime = 0x10000;

// Codes of failed signature calls, beside those of CodeIdentity.hpp
// (`errSecCSStaticCodeNotFound`: the bundle folder cannot be read;
// `errSecCSUnsigned`: no signature; `errSecCSSignatureFailed`: a signature
// that does not verify; `errSecCSBadResource`: an item missing, added, of
// another kind or changed; `errSecCSInvalidSymlink`: a link leading outside).
inline constexpr OSStatus errSecCSReqInvalid = -67052;
/// The anchors or team the requirement needs are missing or unusable.
inline constexpr OSStatus errSecCSTrustSettingsInvalid = -67190;
inline constexpr OSStatus errSecCSManifestInvalid = -67191;
inline constexpr OSStatus errSecCSChainNotTrusted = -67192;
inline constexpr OSStatus errSecCSLeafNotForCodeSigning = -67193;
inline constexpr OSStatus errSecCSTeamMismatch = -67194;
inline constexpr OSStatus errSecCSIdentifierMismatch = -67195;

/// The detailed error of a failed check: its status and what failed, naming
/// the item or certificate ("Contents/MacOS/main was modified").
struct CodeSignatureError {
  OSStatus status = errSecSuccess;
  std::string detail;
  /// The status's text, then (without the text's final period) ": " and the
  /// detail when there is one.
  std::string description() const;
  friend bool operator==(const CodeSignatureError&, const CodeSignatureError&) = default;
};

/// What a bundle's signature says of it.
struct SignedCodeInformation {
  /// The manifest's "identifier".
  std::optional<std::string> identifier = std::nullopt;
  /// The leaf's first organizational unit (asked with `kCodeSigningInformation` only).
  std::optional<std::string> teamIdentifier = std::nullopt;
  /// The manifest's "flags"; none when it has none.
  std::optional<std::uint32_t> flags = std::nullopt;
  friend bool operator==(const SignedCodeInformation&, const SignedCodeInformation&) = default;
};

class SignedCodeObject;

/// A signed bundle on disk, held open from its creation: the checks read the
/// folder that was opened, wherever it is moved. Empty when default-made;
/// copies share the object.
class SignedStaticCode {
 public:
  SignedStaticCode() = default;
  explicit SignedStaticCode(std::shared_ptr<SignedCodeObject> object) : object_(std::move(object)) {}
  explicit operator bool() const { return object_ != nullptr; }
  SignedCodeObject* object() const { return object_.get(); }

 private:
  std::shared_ptr<SignedCodeObject> object_;
};

/// A parsed requirement with the anchors its anchor clause trusts. Empty
/// when default-made.
class CodeRequirement {
 public:
  CodeRequirement() = default;
  CodeRequirement(std::string teamIdentifier, std::string identifier, std::vector<SecCertificateRef> anchors)
      : valid_(true),
        teamIdentifier_(std::move(teamIdentifier)),
        identifier_(std::move(identifier)),
        anchors_(std::move(anchors)) {}
  explicit operator bool() const { return valid_; }
  const std::string& teamIdentifier() const { return teamIdentifier_; }
  const std::string& identifier() const { return identifier_; }
  const std::vector<SecCertificateRef>& anchors() const { return anchors_; }

 private:
  bool valid_ = false;
  std::string teamIdentifier_;
  std::string identifier_;
  std::vector<SecCertificateRef> anchors_;
};

// The calls. Each answers errSecSuccess or the status of its failure and
// fills its out parameter only on success; an empty object gives
// `errSecCSObjectRequired`, flags a call does not know `errSecCSInvalidFlags`.

/// The bundle folder at `path` (`kCodeDefaultFlags`), opened without
/// following a link at its last component; `errSecCSStaticCodeNotFound`
/// when it cannot be opened as a folder.
OSStatus signedStaticCodeCreateWithPath(const std::filesystem::path& path, CodeFlags flags, SignedStaticCode& code);

/// Parses `text` (`kCodeDefaultFlags`): `errSecCSReqInvalid` for any text
/// but the three clauses, `errSecCSTrustSettingsInvalid` without an anchor.
OSStatus requirementCreateWithString(std::string_view text, CodeFlags flags,
                                     const std::vector<SecCertificateRef>& anchors, CodeRequirement& requirement);

/// Checks the bundle's signature against `requirement` (flags: any of
/// `kCodeCheckNestedCode` and `kCodeValidateStrict`; the check is always
/// whole). On a failure of the bundle `error` receives its detailed error.
OSStatus signedStaticCodeCheckValidityWithErrors(const SignedStaticCode& code, CodeFlags flags,
                                                 const CodeRequirement& requirement,
                                                 std::optional<CodeSignatureError>& error);

/// What the bundle's signature says (`kCodeDefaultFlags`, or
/// `kCodeSigningInformation` for the team too). After a passed check, what
/// that check verified; else what the signature, whose signature over the
/// manifest must verify, claims.
OSStatus signedCodeCopySigningInformation(const SignedStaticCode& code, CodeFlags flags,
                                          SignedCodeInformation& information);

}  // namespace platform

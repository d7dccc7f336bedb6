/*
 * Checks a bundle folder against a detached CMS signature over a manifest of its items, and
 * answers who signed it and under which identifier. A check reads the manifest and signature once
 * into memory, verifies the signature over those bytes, judges the signer against the requirement,
 * and only then parses the manifest and compares it with the folder. A passed check leaves its
 * result in the object shared by the code's handles, under a mutex. A later request for signing
 * information returns that result, or reads the claims afresh when there is none. Failures travel
 * as a status with a detail text.
 */
#include "Platform/Security/SignedCode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cerrno>
#include <mutex>
#include <span>
#include <unordered_map>
#include <utility>
#include <variant>

#include "OpenSSLHandles.hpp"
#include "Platform/IO/FileDescriptor.hpp"
#include "Platform/Security/Trust.hpp"
#include "SignatureManifest.hpp"

namespace platform {

/// The open bundle folder, and what its last passed check verified.
class SignedCodeObject {
 public:
  // Takes ownership of the descriptor, so `root()` stays usable as long as this object lives.
  explicit SignedCodeObject(io::FileDescriptor root) : root_(std::move(root)) {}
  int root() const { return root_.get(); }

  // Returns a copy made under the lock, so a check on another thread can replace the stored value
  // without affecting what the caller holds.
  std::optional<SignedCodeInformation> verified() const {
    std::lock_guard lock(mutex_);
    return verified_;
  }
  /// What a passed check verified; none after a failed one.
  void setVerified(std::optional<SignedCodeInformation> information) {
    std::lock_guard lock(mutex_);
    verified_ = std::move(information);
  }

 private:
  // Set once at construction and never replaced, which is why `root()` reads it without the mutex.
  io::FileDescriptor root_;
  // Guards `verified_` only; mutable so that the const reader can lock it.
  mutable std::mutex mutex_;
  std::optional<SignedCodeInformation> verified_;
};

namespace signed_code {

using signature::ItemKind;
using signature::Manifest;
using signature::ManifestEntry;

/// The largest manifest and signature read.
constexpr std::size_t maximumManifestSize = 64u * 1024 * 1024;
// Both limits also keep the sizes within the casts to `int` and `long` in `verifySignature`: 64
// MiB is 67108864 bytes, well below 2^31 - 1. Raising them must respect that.
constexpr std::size_t maximumSignatureSize = 1024u * 1024;

// The flags a check accepts, in any combination. The same full check runs whichever of them are
// given.
constexpr CodeFlags validityFlags = kCodeCheckNestedCode | kCodeValidateStrict;

// The clauses are matched byte for byte, so their spaces count: the team and identifier clauses
// end in one, and the quoted value must start right after it.
constexpr std::string_view anchorClause = "anchor apple generic";
constexpr std::string_view teamClause = "certificate leaf[subject.OU] = ";
constexpr std::string_view identifierClause = "identifier ";
constexpr std::string_view clauseSeparator = " and ";

// The manifest stays as the raw bytes read, because the signature covers exactly those bytes;
// parsing happens later from the same buffer, without a second read.
struct SignatureFiles {
  std::string manifest;
  std::vector<std::uint8_t> signature;
};

/// The signer's certificate and the certificates the signature carries
/// beside it.
struct Signer {
  SecCertificateRef leaf;
  std::vector<SecCertificateRef> others;
};

// Callers test for the error with `std::get_if` and pass it on before taking the value out.
template <class Value>
using Checked = std::variant<Value, CodeSignatureError>;

std::string inSignatureFolder(std::string_view name) {
  return std::string(signature::signatureFolderPath) + "/" + std::string(name);
}

// Used where a part of the signature is absent; `signatureFailed` is for a part that is present
// but unusable. The trailing underscore is there because `unsigned` is a keyword.
CodeSignatureError unsigned_(std::string detail) { return {errSecCSUnsigned, std::move(detail)}; }
CodeSignatureError signatureFailed(std::string detail) { return {errSecCSSignatureFailed, std::move(detail)}; }

/// Opens the folder `name` in `folder` without following a link.
io::FileDescriptor openFolder(int folder, std::string_view name) {
  // The temporary string supplies the terminating null that a view lacks. Callers read `errno`
  // right after this returns, so nothing that may change it belongs between.
  return io::FileDescriptor(
      ::openat(folder, std::string(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

/// The bytes of the regular file `name` in `folder`, at most `limit` of
/// them.
Checked<std::string> readSignatureFile(int folder, std::string_view name, std::size_t limit) {
  // Built before the open, so that no work for the text comes between the open and the test of
  // `errno`.
  const std::string shown = signature::shownPath(inSignatureFolder(name));
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; the regular-file
  // test below then refuses it. A symbolic link fails to open with an error other than ENOENT, so
  // it is reported as unreadable and not as missing.
  io::FileDescriptor file(::openat(folder, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file && errno == ENOENT) return unsigned_(shown + " is missing");
  struct stat status {};
  if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return signatureFailed(shown + " is not a readable file");
  }
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return signatureFailed(shown + " cannot be read");
    if (count == 0) return bytes;
    // Tested before appending, so the buffer never grows past the limit: a file of exactly `limit`
    // bytes passes and one more byte fails. The size is counted while reading, so a file that
    // grows meanwhile is caught too.
    if (bytes.size() + static_cast<std::size_t>(count) > limit) return signatureFailed(shown + " is too large");
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
}

/// The two files of the signature folder, which must hold nothing else.
Checked<SignatureFiles> readSignatureFiles(int root) {
  io::FileDescriptor contents = openFolder(root, signature::contentsFolderName);
  if (!contents && errno == ENOENT) return unsigned_("the bundle has no \"Contents\" folder");
  if (!contents) return signatureFailed("\"Contents\" is not a folder");
  io::FileDescriptor folder = openFolder(contents.get(), signature::signatureFolderName);
  if (!folder && errno == ENOENT)
    return unsigned_(signature::shownPath(signature::signatureFolderPath) + " is missing");
  if (!folder) return signatureFailed(signature::shownPath(signature::signatureFolderPath) + " is not a folder");

  // Anything else in the folder is an item that no manifest lists.
  const auto names = signature::folderNames(folder.get());
  if (!names) return signatureFailed(signature::shownPath(signature::signatureFolderPath) + " cannot be listed");
  // Only surplus names are refused here; an absent manifest or signature is found by the reads
  // below and reported as unsigned.
  for (const std::string& name : *names) {
    if (name != signature::manifestFileName && name != signature::signatureFileName) {
      return CodeSignatureError{errSecCSBadResource, signature::shownPath(inSignatureFolder(name)) + " was added"};
    }
  }

  auto manifest = readSignatureFile(folder.get(), signature::manifestFileName, maximumManifestSize);
  if (auto* failure = std::get_if<CodeSignatureError>(&manifest)) return std::move(*failure);
  auto signature = readSignatureFile(folder.get(), signature::signatureFileName, maximumSignatureSize);
  if (auto* failure = std::get_if<CodeSignatureError>(&signature)) return std::move(*failure);
  // The local `signature` hides the namespace of that name only for plain uses; before `::` the
  // compiler still finds the namespace.
  const std::string& bytes = std::get<std::string>(signature);
  return SignatureFiles{std::move(std::get<std::string>(manifest)),
                        std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}


/// Verifies the detached signature over the manifest's bytes and gives its
/// signer. The signer's chain is left to the caller.
Checked<Signer> verifySignature(const SignatureFiles& files) {
  const std::string shown = signature::shownPath(inSignatureFolder(signature::signatureFileName));
  const unsigned char* cursor = files.signature.data();
  openssl::CMSPointer content(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(files.signature.size())));
  // The parser moves `cursor` past what it consumed, so comparing it with the end refuses files
  // with bytes after the CMS structure. The type test refuses other CMS content, such as enveloped
  // data.
  if (!content || cursor != files.signature.data() + files.signature.size() ||
      OBJ_obj2nid(CMS_get0_type(content.get())) != NID_pkcs7_signed) {
    ERR_clear_error();
    return signatureFailed(shown + " is not a CMS signature in DER");
  }
  // The content must come from the manifest file, so a signature that embeds its own content is
  // refused.
  if (CMS_is_detached(content.get()) != 1) return signatureFailed(shown + " is not a detached signature");
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(content.get());
  // With exactly one signer, looking at the digest algorithm of index 0 covers the whole
  // signature, and there is a single leaf to judge.
  if (signers == nullptr || sk_CMS_SignerInfo_num(signers) != 1) return signatureFailed(shown + " has not one signer");
  X509_ALGOR* digest = nullptr;
  CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signers, 0), nullptr, nullptr, &digest, nullptr);
  const ASN1_OBJECT* algorithm = nullptr;
  if (digest != nullptr) X509_ALGOR_get0(&algorithm, nullptr, nullptr, digest);
  if (algorithm == nullptr || OBJ_obj2nid(algorithm) != NID_sha256) {
    return signatureFailed(shown + " does not use SHA-256");
  }

  // A read-only view of the manifest's bytes without a copy: `files` must outlive `data`.
  openssl::BIOPointer data(BIO_new_mem_buf(files.manifest.data(), static_cast<int>(files.manifest.size())));
  openssl::StorePointer noAnchors(X509_STORE_new());
  // The store stays empty on purpose: with the signer's chain check switched off below, no anchor
  // is needed.
  if (!data || !noAnchors) return signatureFailed("out of memory");
  // CMS's own chain check would apply the S/MIME signing purpose and refuse
  // a code-signing leaf: the chain is checked by the caller instead.
  constexpr unsigned int flags = CMS_BINARY | CMS_DETACHED | CMS_NO_SIGNER_CERT_VERIFY;
  // CMS_BINARY takes the manifest's bytes as they are, without line-ending translation, which
  // would change the digest.
  if (CMS_verify(content.get(), nullptr, noAnchors.get(), data.get(), nullptr, flags) != 1) {
    ERR_clear_error();
    return signatureFailed(shown + " does not verify the manifest");
  }

  // Valid only after a successful CMS_verify, which ties the signer to its certificate. The
  // returned stack belongs to this function, the certificates in it to `content`.
  STACK_OF(X509)* signerCertificates = CMS_get0_signers(content.get());
  X509* leaf = signerCertificates != nullptr && sk_X509_num(signerCertificates) == 1
                   ? sk_X509_value(signerCertificates, 0)
                   : nullptr;
  Signer signer;
  if (leaf != nullptr) signer.leaf = openssl::certificateOf(leaf);
  openssl::X509StackPointer carried(CMS_get1_certs(content.get()));
  // Everything the signature carries except the leaf becomes a candidate intermediate. The leaf is
  // left out because `checkSigner` puts it first itself; a certificate that cannot be converted is
  // skipped.
  for (int index = 0; carried && leaf != nullptr && index < sk_X509_num(carried.get()); ++index) {
    X509* certificate = sk_X509_value(carried.get(), index);
    if (X509_cmp(certificate, leaf) == 0) continue;
    if (auto other = openssl::certificateOf(certificate)) signer.others.push_back(std::move(other));
  }
  // Frees the stack alone; freeing its certificates too would release what `content` still owns.
  // `carried` is different: CMS_get1_certs hands out references of its own, which its handle
  // releases.
  sk_X509_free(signerCertificates);
  // Guarantees callers a non-null leaf, which `named` and `teamOf` dereference without a test.
  if (!signer.leaf) return signatureFailed(shown + " carries no certificate of its signer");
  return signer;
}

// Needs a non-null certificate.
std::string named(const SecCertificateRef& certificate) {
  return "certificate \"" + certificate->subjectSummary().value_or("(no name)") + "\"";
}

/// The leaf's team: the first organizational unit of its subject.
std::optional<std::string> teamOf(const SecCertificateRef& leaf) {
  const auto& subject = leaf->values().subjectName;
  if (!subject) return std::nullopt;
  // A unit entry without values is passed over, and the search goes on to the next one.
  for (const auto& entry : *subject) {
    if (entry.label == kSecOIDOrganizationalUnitName && !entry.values.empty()) return entry.values.front();
  }
  return std::nullopt;
}

/// The chain from the leaf to the requirement's anchors, the leaf's use and
/// its team.
std::optional<CodeSignatureError> checkSigner(const Signer& signer, const CodeRequirement& requirement) {
  // The leaf comes first as the certificate to evaluate; the others only help to build the path to
  // the requirement's anchors.
  std::vector<SecCertificateRef> chain{signer.leaf};
  chain.insert(chain.end(), signer.others.begin(), signer.others.end());
  const SecTrustRef trust = SecTrust::makeCodeSigning(std::move(chain), requirement.anchors());
  const TrustEvaluation evaluation = trust->evaluate();
  if (!evaluation.trusted) {
    // When the evaluation blames no particular certificate, the error names the leaf.
    const SecCertificateRef& blamed = evaluation.failingCertificate ? evaluation.failingCertificate : signer.leaf;
    if (evaluation.errorCode == errSecInvalidExtendedKeyUsage) {
      return CodeSignatureError{errSecCSLeafNotForCodeSigning, named(blamed) + " is not for code signing"};
    }
    return CodeSignatureError{errSecCSChainNotTrusted, named(blamed) + ": " + evaluation.errorDescription};
  }
  const auto team = teamOf(signer.leaf);
  // Compared only after the chain has passed, since the team is just text in the leaf until an
  // anchor vouches for it. A leaf without a unit fails here with "names no team".
  if (team != requirement.teamIdentifier()) {
    return CodeSignatureError{errSecCSTeamMismatch,
                              named(signer.leaf) + (team ? " is of team \"" + *team + "\"" : " names no team")};
  }
  return std::nullopt;
}

/// Whether the bundle holds exactly the manifest's items.
std::optional<CodeSignatureError> checkItems(int root, const Manifest& manifest) {
  // The keys are views into the manifest's own paths, so `manifest` must stay unchanged while the
  // map is in use. `found` shares the entries' indexes and records which ones the walk met.
  std::unordered_map<std::string_view, std::size_t> byPath;
  byPath.reserve(manifest.entries.size());
  for (std::size_t index = 0; index < manifest.entries.size(); ++index)
    byPath.emplace(manifest.entries[index].path, index);
  std::vector<bool> found(manifest.entries.size(), false);
  auto failure =
      signature::walkBundle(root, [&](const signature::FoundItem& item) -> std::optional<CodeSignatureError> {
        auto failed = [&item](std::string_view problem) {
          return CodeSignatureError{errSecCSBadResource, signature::shownPath(item.path) + " " + std::string(problem)};
        };
        // The walk finds items that were added; the pass over `found` afterwards finds items that
        // were removed. Both directions are needed for an exact match.
        const auto listed = byPath.find(item.path);
        if (listed == byPath.end()) return failed("was added");
        found[listed->second] = true;
        const ManifestEntry& entry = manifest.entries[listed->second];
        // Compared first, because the target, executable bit and digest below mean something only
        // when the kinds agree.
        if (entry.kind != item.kind) {
          return failed("is a " + std::string(signature::kindName(item.kind)) + " where the signature has a " +
                        std::string(signature::kindName(entry.kind)));
        }
        if (item.kind == ItemKind::link && item.target != entry.target) return failed("was modified");
        // Folders and links are done here: a folder has only its path and kind to compare.
        if (item.kind != ItemKind::file) return std::nullopt;
        if (item.executable != entry.executable) return failed("changed whether it may be executed");
        // The digest comes last, as it reads the whole file; the descriptor is open only during
        // this visit.
        const auto digest = signature::sha256Hex(item.descriptor);
        if (!digest) return failed("cannot be read");
        if (*digest != entry.sha256) return failed("was modified");
        return std::nullopt;
      });
  if (failure) return failure;
  // Goes in manifest order, so the first missing entry listed is the one reported.
  for (std::size_t index = 0; index < found.size(); ++index) {
    if (!found[index]) {
      return CodeSignatureError{errSecCSBadResource,
                                signature::shownPath(manifest.entries[index].path) + " is missing"};
    }
  }
  return std::nullopt;
}

/// What the signature claims, its signature over the manifest verified.
Checked<SignedCodeInformation> readClaims(int root) {
  // Neither the signer's chain nor the bundle's items are examined here, so the result is what the
  // signature says of itself. It is returned to the caller and never stored as verified.
  auto files = readSignatureFiles(root);
  if (auto* failure = std::get_if<CodeSignatureError>(&files)) return std::move(*failure);
  auto signer = verifySignature(std::get<SignatureFiles>(files));
  if (auto* failure = std::get_if<CodeSignatureError>(&signer)) return std::move(*failure);
  auto manifest = signature::parseManifest(std::get<SignatureFiles>(files).manifest);
  if (auto* failure = std::get_if<CodeSignatureError>(&manifest)) return std::move(*failure);
  const Manifest& parsed = std::get<Manifest>(manifest);
  return SignedCodeInformation{parsed.identifier, teamOf(std::get<Signer>(signer).leaf), parsed.flags};
}

/// The text between the double quotes at `text[at]`; `at` moves past the
/// closing quote. None when there is no quoted, non-empty text without
/// backslashes there.
std::optional<std::string> quoted(std::string_view text, std::size_t& at) {
  // For `"ABC"` with `at` 0, the closing quote is at 4, the value is the 3 characters from 1, and
  // `at` becomes 5. On failure `at` stays where it was. Refusing backslashes means no escape has
  // to be interpreted.
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  const std::size_t close = text.find('"', at + 1);
  if (close == std::string_view::npos || close == at + 1) return std::nullopt;
  const std::string_view value = text.substr(at + 1, close - at - 1);
  if (value.find('\\') != std::string_view::npos) return std::nullopt;
  at = close + 1;
  return std::string(value);
}

}  // namespace signed_code

// Drops the message's final full stop before adding the detail: "Some message." with detail "x is
// missing" gives "Some message: x is missing". A status without a message is shown as its number.
std::string CodeSignatureError::description() const {
  std::string text = securityErrorMessage(status).value_or("OSStatus " + std::to_string(status));
  if (detail.empty()) return text;
  if (text.ends_with('.')) text.pop_back();
  return text + ": " + detail;
}

OSStatus signedStaticCodeCreateWithPath(const std::filesystem::path& path, CodeFlags flags, SignedStaticCode& code) {
  if (path.empty()) return errSecCSObjectRequired;
  if (flags != kCodeDefaultFlags) return errSecCSInvalidFlags;
  // The descriptor is kept, so later checks work on this very folder even if the path is renamed
  // or comes to name another one. O_NOFOLLOW concerns only the last component of the path.
  io::FileDescriptor root(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return errSecCSStaticCodeNotFound;
  code = SignedStaticCode(std::make_shared<SignedCodeObject>(std::move(root)));
  return errSecSuccess;
}

OSStatus requirementCreateWithString(std::string_view text, CodeFlags flags,
                                     const std::vector<SecCertificateRef>& anchors, CodeRequirement& requirement) {
  using namespace signed_code;
  if (flags != kCodeDefaultFlags) return errSecCSInvalidFlags;
  bool anchored = false;
  std::optional<std::string> team;
  std::optional<std::string> identifier;
  std::size_t at = 0;
  // Takes the three clauses in any order, each once; a repeated clause falls through to the final
  // `else`. For `anchor apple generic and certificate leaf[subject.OU] = "T1" and identifier
  // "a.b"`, `at` goes 20, 25, 56, 60, 65, 76, 81, the last being the length.
  for (;;) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with(anchorClause) && !anchored) {
      anchored = true;
      at += anchorClause.size();
    } else if (rest.starts_with(teamClause) && !team) {
      at += teamClause.size();
      team = quoted(text, at);
      if (!team) return errSecCSReqInvalid;
    } else if (rest.starts_with(identifierClause) && !identifier) {
      at += identifierClause.size();
      identifier = quoted(text, at);
      if (!identifier) return errSecCSReqInvalid;
    } else {
      return errSecCSReqInvalid;
    }
    // The end is accepted only right after a clause. Text ending in the separator enters the loop
    // once more with nothing left and is refused, as is empty text.
    if (at == text.size()) break;
    if (!text.substr(at).starts_with(clauseSeparator)) return errSecCSReqInvalid;
    at += clauseSeparator.size();
  }
  if (!anchored || !team || !identifier) return errSecCSReqInvalid;
  // The anchor clause in the text names no certificates; the caller supplies them, and an empty
  // list or a null entry is refused. `requirement` is assigned only after every test has passed.
  if (anchors.empty()) return errSecCSTrustSettingsInvalid;
  for (const auto& anchor : anchors) {
    if (!anchor) return errSecCSTrustSettingsInvalid;
  }
  requirement = CodeRequirement(std::move(*team), std::move(*identifier), anchors);
  return errSecSuccess;
}

OSStatus signedStaticCodeCheckValidityWithErrors(const SignedStaticCode& code, CodeFlags flags,
                                                 const CodeRequirement& requirement,
                                                 std::optional<CodeSignatureError>& error) {
  using namespace signed_code;
  // These two refusals come before anything is touched: `error` is not written and an earlier
  // verified result stays in place.
  if (!code || !requirement) return errSecCSObjectRequired;
  if ((flags & ~validityFlags) != 0) return errSecCSInvalidFlags;
  const int root = code.object()->root();
  // Cleared before the work starts, so that whichever step fails, no result of an earlier check
  // remains.
  code.object()->setVerified(std::nullopt);
  // Every failure below leaves through here, so the returned status and the one in `error` agree.
  // On success `error` is not touched, and a caller reusing the variable must reset it.
  auto fail = [&error](CodeSignatureError failure) {
    const OSStatus status = failure.status;
    error = std::move(failure);
    return status;
  };

  auto files = readSignatureFiles(root);
  if (auto* failure = std::get_if<CodeSignatureError>(&files)) return fail(std::move(*failure));
  auto signer = verifySignature(std::get<SignatureFiles>(files));
  if (auto* failure = std::get_if<CodeSignatureError>(&signer)) return fail(std::move(*failure));
  // The signer must pass before the manifest is parsed, so the parser sees only bytes signed under
  // the requirement's anchors and team.
  if (auto failure = checkSigner(std::get<Signer>(signer), requirement)) return fail(std::move(*failure));
  auto manifest = signature::parseManifest(std::get<SignatureFiles>(files).manifest);
  if (auto* failure = std::get_if<CodeSignatureError>(&manifest)) return fail(std::move(*failure));
  const Manifest& parsed = std::get<Manifest>(manifest);
  // Settled before the items, which spares hashing the bundle when the signature is for another
  // identifier.
  if (parsed.identifier != requirement.identifier()) {
    return fail({errSecCSIdentifierMismatch, "the signature is for \"" + parsed.identifier + "\""});
  }
  if (auto failure = checkItems(root, parsed)) return fail(std::move(*failure));

  // The team can be taken from the requirement because `checkSigner` has found the leaf's team
  // equal to it.
  code.object()->setVerified(SignedCodeInformation{parsed.identifier, requirement.teamIdentifier(), parsed.flags});
  return errSecSuccess;
}

OSStatus signedCodeCopySigningInformation(const SignedStaticCode& code, CodeFlags flags,
                                          SignedCodeInformation& information) {
  if (!code) return errSecCSObjectRequired;
  if (flags != kCodeDefaultFlags && flags != kCodeSigningInformation) return errSecCSInvalidFlags;
  SignedCodeInformation result;
  // `verified()` gives a copy, so moving out of it leaves the stored result intact. The result is
  // that of the last passed check; the bundle is not read again.
  if (auto verified = code.object()->verified()) {
    result = std::move(*verified);
  } else {
    auto claims = signed_code::readClaims(code.object()->root());
    // Only the status is returned; this call has no way to hand out the detail text.
    if (auto* failure = std::get_if<CodeSignatureError>(&claims)) return failure->status;
    result = std::move(std::get<SignedCodeInformation>(claims));
  }
  // The team is given only when signing information was asked for; identifier and flags come
  // either way. `information` is written last, so a failure leaves the caller's value alone.
  if (flags != kCodeSigningInformation) result.teamIdentifier = std::nullopt;
  information = std::move(result);
  return errSecSuccess;
}

}  // namespace platform

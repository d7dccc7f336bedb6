/*
 * Writes a signature into a bundle folder: a JSON manifest of the bundle's items and a detached
 * CMS signature over the manifest's exact bytes. signBundle drives the work: it prepares the
 * signature folder, has bundleManifestText walk and hash the bundle, has signDetached sign that
 * text in memory, and then stores both results. The folders must exist before the walk, and both
 * results must be complete before the first write. Failures found here leave as a
 * BundleSigningError through one helper.
 */
#include "Platform/Security/BundleSigner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "OpenSSLHandles.hpp"
#include "Platform/IO/FileDescriptor.hpp"
#include "Platform/Text/ErrorNumberText.hpp"
#include "Platform/Unicode/UTF8.hpp"
#include "SignatureManifest.hpp"

namespace platform {
namespace bundle_signer {

[[noreturn]] void fail(const std::string& reason) {
  // OpenSSL keeps its errors in a per-thread queue; emptying it keeps this failure from being
  // taken for the error of a later, unrelated call.
  ERR_clear_error();
  throw BundleSigningError(reason);
}

openssl::X509Pointer parsedCertificate(const SecCertificateRef& certificate) {
  const unsigned char* cursor = certificate->data().data();
  openssl::X509Pointer parsed(d2i_X509(nullptr, &cursor, static_cast<long>(certificate->data().size())));
  if (!parsed) fail("a certificate of the identity cannot be read");
  return parsed;
}

// The error number comes in as an argument, so it is read before the string building here can
// change errno.
[[noreturn]] void failWriting(std::string_view name, int error) {
  fail("the signature file " + std::string(name) + " cannot be written: " + errorNumberText(error));
}

/// Writes `bytes` to the file `name` in `folder`, replacing it; never
/// through a link.
void writeFile(int folder, std::string_view name, std::span<const std::uint8_t> bytes) {
  // O_NOFOLLOW refuses a link at the name itself, and opening relative to the folder's descriptor
  // avoids resolving its path again. The mode counts only for a newly created file; an existing
  // one keeps its own.
  io::FileDescriptor file(
      ::openat(folder, std::string(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file) failWriting(name, errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    // A write may take only part of the bytes: if 60 of 100 are taken, the next round starts at
    // offset 60 and asks for 40. An interrupted call is repeated from the same offset.
    const ssize_t count = ::write(file.get(), bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) failWriting(name, errno);
    written += static_cast<std::size_t>(count);
  }
  // Some write errors surface only when the data reaches the disk, so success is reported only
  // after the sync.
  if (::fsync(file.get()) != 0) failWriting(name, errno);
}

/// The folder `name` in `folder`, made when it is missing; never a link.
io::FileDescriptor madeFolder(int folder, std::string_view name) {
  const std::string text(name);
  // EEXIST is accepted because signing again finds the folder in place. Whether the existing item
  // really is a folder is settled by the open below, which refuses a file or a link.
  if (::mkdirat(folder, text.c_str(), 0755) != 0 && errno != EEXIST) {
    fail("the folder " + text + " cannot be made: " + errorNumberText(errno));
  }
  io::FileDescriptor made(::openat(folder, text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!made) fail("the folder " + text + " cannot be opened: " + errorNumberText(errno));
  return made;
}

}  // namespace bundle_signer

std::string bundleManifestText(const std::filesystem::path& bundle, const BundleSigningOptions& options) {
  using namespace signature;
  if (options.identifier.empty()) bundle_signer::fail("the signing identifier is empty");
  io::FileDescriptor root(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) bundle_signer::fail("the bundle folder cannot be opened: " + bundle.string());
  Manifest manifest{options.identifier, options.flags, {}};
  auto failure = walkBundle(root.get(), [&manifest](const FoundItem& item) -> std::optional<CodeSignatureError> {
    // JSON text must be UTF-8, while a file name may hold nearly any bytes, so such an item stops
    // the signing.
    if (!utf8::isValid(item.path) || !utf8::isValid(item.target)) {
      return CodeSignatureError{errSecCSBadResource, shownPath(item.path) + " has a name or target that is no UTF-8"};
    }
    ManifestEntry entry{item.path, item.kind};
    if (item.kind == ItemKind::file) {
      auto digest = sha256Hex(item.descriptor);
      if (!digest) return CodeSignatureError{errSecCSBadResource, shownPath(item.path) + " cannot be read"};
      entry.sha256 = std::move(*digest);
      entry.executable = item.executable;
    } else if (item.kind == ItemKind::link) {
      entry.target = item.target;
    }
    manifest.entries.push_back(std::move(entry));
    return std::nullopt;
  });
  if (failure) bundle_signer::fail(failure->description());
  // Entries are ordered by the bytes of the whole path, which differs from walking order: "a-b"
  // comes before "a/b" because '-' is 0x2D and '/' is 0x2F.
  std::sort(manifest.entries.begin(), manifest.entries.end(),
            [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
  if (auto problem = checkEntries(manifest.entries)) bundle_signer::fail(problem->description());
  return manifestText(manifest);
}

// The content stays outside the signature, so a verifier needs these exact bytes again. The result
// is DER and carries the leaf along with the identity's chain.
std::vector<std::uint8_t> signDetached(std::span<const std::uint8_t> content, const SecIdentity& identity) {
  using bundle_signer::fail;
  const auto& keyData = identity.privateKeyData();
  // The d2i functions advance the pointer they are given, so they get a copy and not the buffer's
  // own.
  const unsigned char* cursor = keyData.data();
  openssl::KeyPointer key(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(keyData.size())));
  if (!key) fail("the identity's private key cannot be read");
  openssl::X509Pointer leaf = bundle_signer::parsedCertificate(identity.certificate());
  openssl::X509StackPointer chain(sk_X509_new_null());
  if (!chain) fail("out of memory");
  for (const auto& certificate : identity.chain()) {
    openssl::X509Pointer parsed = bundle_signer::parsedCertificate(certificate);
    if (sk_X509_push(chain.get(), parsed.get()) <= 0) fail("out of memory");
    // The push takes over the pointer without adding a reference. Releasing only after a
    // successful push leaves one owner at each step; releasing earlier would leak on failure, and
    // not at all would free twice.
    parsed.release();
  }
  openssl::BIOPointer data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  if (!data) fail("out of memory");
  // CMS_BINARY keeps line endings from being translated before hashing, which would make the
  // digest differ from that of the file's bytes.
  constexpr unsigned int flags = CMS_BINARY | CMS_DETACHED | CMS_NOSMIMECAP;
  // CMS_PARTIAL leaves the structure open, so the signer can be added with SHA-256 chosen
  // explicitly; CMS_final then digests the content and completes the signature.
  openssl::CMSPointer signature(CMS_sign(nullptr, nullptr, chain.get(), nullptr, flags | CMS_PARTIAL));
  if (!signature || CMS_add1_signer(signature.get(), leaf.get(), key.get(), EVP_sha256(), flags) == nullptr ||
      CMS_final(signature.get(), data.get(), nullptr, flags) != 1) {
    fail("the manifest cannot be signed with this identity");
  }
  unsigned char* der = nullptr;
  const int length = i2d_CMS_ContentInfo(signature.get(), &der);
  if (length <= 0) fail("the signature cannot be encoded");
  std::vector<std::uint8_t> bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

void signBundle(const std::filesystem::path& bundle, const SecIdentity& identity, const BundleSigningOptions& options) {
  using namespace signature;
  io::FileDescriptor root(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) bundle_signer::fail("the bundle folder cannot be opened: " + bundle.string());
  // Made before the walk, so that a new contents folder is itself listed in the manifest; made
  // later, it would be an item the manifest does not know.
  io::FileDescriptor contents = bundle_signer::madeFolder(root.get(), contentsFolderName);
  io::FileDescriptor folder = bundle_signer::madeFolder(contents.get(), signatureFolderName);
  const auto names = folderNames(folder.get());
  if (!names) bundle_signer::fail("the signature folder cannot be read");
  // Nothing in this folder is listed in the manifest, so an extra item would go unsigned without
  // notice; it is refused, not deleted.
  for (const std::string& name : *names) {
    if (name != manifestFileName && name != signatureFileName) {
      bundle_signer::fail("the signature folder holds something else: " + shownPath(name));
    }
  }
  const std::string manifest = bundleManifestText(bundle, options);
  const std::span<const std::uint8_t> manifestBytes(reinterpret_cast<const std::uint8_t*>(manifest.data()),
                                                    manifest.size());
  const std::vector<std::uint8_t> signature = signDetached(manifestBytes, identity);
  // The same buffer that was signed is written. Since both results exist by now, a failed walk or
  // signing leaves earlier signature files untouched.
  bundle_signer::writeFile(folder.get(), manifestFileName, manifestBytes);
  bundle_signer::writeFile(folder.get(), signatureFileName, signature);
}

}  // namespace platform

/*
 * Turns DER, PEM and PKCS#12 input into certificate and identity objects by way of OpenSSL.
 * Certificates all pass through makeCertificate, which copies the encoding and the decoded names,
 * serial number and dates out of the OpenSSL object, so that object can be freed afterwards. Both
 * identity readers collect one private key and a list of certificates and hand them to identityOf,
 * which finds the certificate belonging to the key. The certificate readers answer bad input with
 * null or an empty list, whereas the identity readers throw std::runtime_error. Buffers that held
 * private key bytes are overwritten before they are freed.
 */
#include "Platform/Security/Certificate.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <ctime>
#include <stdexcept>
#include <utility>

#include "OpenSSLHandles.hpp"

namespace platform {
namespace certificates {

using namespace openssl;

/// The dotted object identifier of `object`.
std::string objectIdentifier(const ASN1_OBJECT* object) {
  char buffer[128];
  const int length = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<std::size_t>(length));
}

// Converts from whichever ASN.1 string type the value has. A negative length means failure, while
// zero is a valid empty text. The length is passed on explicitly, so a zero byte inside the value
// does not shorten it.
std::optional<std::string> utf8Text(const ASN1_STRING* value) {
  unsigned char* text = nullptr;
  const int length = ASN1_STRING_to_UTF8(&text, value);
  if (length < 0) return std::nullopt;
  std::string result(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
  OPENSSL_free(text);
  return result;
}

// Keeps the order of the certificate, with one element per entry even when a label repeats. An
// entry whose text cannot be converted is skipped; an empty name gives an empty list, not an
// absent one.
std::optional<std::vector<CertificateNameEntry>> nameEntries(const X509_NAME* name) {
  if (name == nullptr) return std::nullopt;
  std::vector<CertificateNameEntry> entries;
  const int count = X509_NAME_entry_count(name);
  for (int index = 0; index < count; ++index) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
    auto text = utf8Text(X509_NAME_ENTRY_get_data(entry));
    if (!text) continue;
    entries.push_back({objectIdentifier(X509_NAME_ENTRY_get_object(entry)), {std::move(*text)}});
  }
  return entries;
}

// Serial numbers can be far wider than 64 bits, so the value goes through a big number to decimal
// text: the bytes 01 00 become "256".
std::optional<std::string> decimalSerial(const ASN1_INTEGER* serial) {
  if (serial == nullptr) return std::nullopt;
  BIGNUM* number = ASN1_INTEGER_to_BN(serial, nullptr);
  if (number == nullptr) return std::nullopt;
  char* text = BN_bn2dec(number);
  BN_free(number);
  if (text == nullptr) return std::nullopt;
  std::string result(text);
  OPENSSL_free(text);
  return result;
}

std::optional<double> absoluteTime(const ASN1_TIME* time) {
  // ASN1_TIME_to_tm reads a null time as the current time, so an absent date has to be caught
  // first.
  if (time == nullptr) return std::nullopt;
  std::tm parts{};
  if (ASN1_TIME_to_tm(time, &parts) != 1) return std::nullopt;
  // timegm reads the parts as UTC; mktime would shift the date by the machine's time zone. The
  // subtraction then moves the epoch from 1970 to 2001, so 2001-01-02 00:00:00 UTC gives 86400.
  const std::time_t seconds = timegm(&parts);
  return static_cast<double>(static_cast<std::int64_t>(seconds) - kCFAbsoluteTimeIntervalSince1970);
}

std::optional<std::string> firstValue(const std::optional<std::vector<CertificateNameEntry>>& entries,
                                      std::string_view label) {
  if (!entries) return std::nullopt;
  for (const auto& entry : *entries) {
    if (entry.label == label && !entry.values.empty()) return entry.values.front();
  }
  return std::nullopt;
}

// Borrows the OpenSSL object, which the caller still has to free. Null means it could not be
// encoded; a name, serial number or date that cannot be read is merely left absent.
SecCertificateRef makeCertificate(X509* certificate) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  if (length <= 0) return nullptr;
  std::vector<std::uint8_t> bytes(der, der + length);
  OPENSSL_free(der);
  CertificateValues values;
  values.subjectName = nameEntries(X509_get_subject_name(certificate));
  values.issuerName = nameEntries(X509_get_issuer_name(certificate));
  values.serialNumber = decimalSerial(X509_get0_serialNumber(certificate));
  values.notBefore = absoluteTime(X509_get0_notBefore(certificate));
  values.notAfter = absoluteTime(X509_get0_notAfter(certificate));
  // The summary falls back from common name to organization to organizational unit. Only an absent
  // value moves on to the next: a common name that is present but empty is kept.
  std::optional<std::string> summary = firstValue(values.subjectName, kSecOIDCommonName);
  if (!summary) summary = firstValue(values.subjectName, kSecOIDOrganizationName);
  if (!summary) summary = firstValue(values.subjectName, kSecOIDOrganizationalUnitName);
  return std::make_shared<const SecCertificate>(SecCertificate::MakeKey(), std::move(bytes), std::move(values),
                                                std::move(summary));
}

// Whatever form the key was read from, it is stored as unencrypted PKCS#8, so later readers deal
// with one encoding.
std::vector<std::uint8_t> pkcs8(EVP_PKEY* key) {
  PKCS8Pointer info(EVP_PKEY2PKCS8(key));
  if (!info) throw std::runtime_error("the private key cannot be encoded");
  unsigned char* der = nullptr;
  const int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
  if (length <= 0) throw std::runtime_error("the private key cannot be encoded");
  std::vector<std::uint8_t> bytes(der, der + length);
  // Freed memory keeps its content, and a plain memset just before a free may be optimized away;
  // OPENSSL_cleanse is not.
  OPENSSL_cleanse(der, static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return bytes;
}

/// The identity of `key` among `certificates`: the first certificate whose
/// public key is the key's; the others become its chain.
SecIdentityRef identityOf(EVP_PKEY* key, const std::vector<X509*>& certificates) {
  if (certificates.empty()) throw std::runtime_error("no certificate");
  std::optional<std::size_t> own;
  for (std::size_t index = 0; index < certificates.size() && !own; ++index) {
    // Compares the public half of the key with the certificate's, so the order of the input does
    // not matter: for root then leaf with the leaf's key, own becomes 1 and the chain holds only
    // the root.
    if (X509_check_private_key(certificates[index], key) == 1) own = index;
  }
  if (!own) throw std::runtime_error("no certificate for the private key");
  SecCertificateRef certificate = makeCertificate(certificates[*own]);
  if (!certificate) throw std::runtime_error("the certificate cannot be encoded");
  std::vector<SecCertificateRef> chain;
  for (std::size_t index = 0; index < certificates.size(); ++index) {
    if (index == *own) continue;
    // A chain certificate that cannot be encoded is left out, whereas the same failure for the
    // key's own certificate throws.
    if (auto other = makeCertificate(certificates[index])) chain.push_back(std::move(other));
  }
  return std::make_shared<const SecIdentity>(SecIdentity::MakeKey(), std::move(certificate), std::move(chain),
                                             pkcs8(key));
}

}  // namespace certificates

SecCertificate::SecCertificate(MakeKey, std::vector<std::uint8_t> der, CertificateValues values,
                               std::optional<std::string> summary)
    : der_(std::move(der)), values_(std::move(values)), summary_(std::move(summary)) {}

SecCertificateRef SecCertificate::fromDER(std::span<const std::uint8_t> der) {
  const unsigned char* cursor = der.data();
  openssl::X509Pointer certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  // After parsing, the cursor stands behind the certificate. Requiring it to be at the end refuses
  // input with trailing bytes, such as two certificates in a row.
  if (!certificate || cursor != der.data() + der.size()) return nullptr;
  return certificates::makeCertificate(certificate.get());
}

// Blocks of other kinds, such as keys, are passed over, but one certificate that cannot be parsed
// empties the whole result, so a caller never gets a list with a silent gap.
std::vector<SecCertificateRef> SecCertificate::fromPEM(std::string_view pem) {
  openssl::BIOPointer input(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  std::vector<SecCertificateRef> result;
  if (!input) return result;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(input.get(), &name, &header, &data, &length) != 1) break;
    const std::string kind(name);
    OPENSSL_free(name);
    OPENSSL_free(header);
    std::vector<std::uint8_t> der(data, data + length);
    OPENSSL_free(data);
    if (kind != "CERTIFICATE") continue;
    auto certificate = fromDER(der);
    if (!certificate) return {};
    result.push_back(std::move(certificate));
  }
  return result;
}

SecIdentity::SecIdentity(MakeKey, SecCertificateRef certificate, std::vector<SecCertificateRef> chain,
                         std::vector<std::uint8_t> privateKey)
    : certificate_(std::move(certificate)), chain_(std::move(chain)), privateKey_(std::move(privateKey)) {}

SecIdentity::~SecIdentity() {
  // Runs before the vector member gives its memory back, which is the last moment the key bytes
  // can be overwritten.
  if (!privateKey_.empty()) OPENSSL_cleanse(privateKey_.data(), privateKey_.size());
}

// Certificates and the key may come in any order, but there must be exactly one unencrypted key.
// Blocks of unrelated kinds, such as EC parameters, are ignored.
SecIdentityRef SecIdentity::fromPEM(std::string_view pem) {
  openssl::KeyPointer key;
  std::vector<openssl::X509Pointer> owned;
  openssl::BIOPointer input(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!input) throw std::runtime_error("out of memory");
  bool sawEncryptedKey = false;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(input.get(), &name, &header, &data, &length) != 1) break;
    const std::string kind(name);
    // Traditional PEM keys announce their encryption in header lines inside the block, not in its
    // label, so a key with a header counts as encrypted.
    const bool hasHeader = header != nullptr && *header != '\0';
    OPENSSL_free(name);
    OPENSSL_free(header);
    // Parsing moves the cursor; data must keep the start of the block so it can be wiped and
    // freed.
    const unsigned char* cursor = data;
    if (kind == "CERTIFICATE") {
      openssl::X509Pointer certificate(d2i_X509(nullptr, &cursor, length));
      if (!certificate) {
        OPENSSL_free(data);
        throw std::runtime_error("a broken certificate");
      }
      owned.push_back(std::move(certificate));
    } else if (kind == "ENCRYPTED PRIVATE KEY" || (hasHeader && kind.find("PRIVATE KEY") != std::string::npos)) {
      // Only remembered, not refused at once: an unencrypted key elsewhere in the text still
      // serves, and otherwise the flag selects the more exact error message.
      sawEncryptedKey = true;
    } else if (kind.find("PRIVATE KEY") != std::string::npos) {
      if (key) {
        // The block is a raw pointer that no handle owns, so each throw inside the loop has to
        // free it first, and wipe it when it holds a key.
        OPENSSL_cleanse(data, static_cast<std::size_t>(length));
        OPENSSL_free(data);
        throw std::runtime_error("more than one private key");
      }
      // PKCS#8 and the traditional RSA, DSA and EC forms alike.
      key.reset(d2i_AutoPrivateKey(nullptr, &cursor, length));
      if (!key) {
        OPENSSL_cleanse(data, static_cast<std::size_t>(length));
        OPENSSL_free(data);
        throw std::runtime_error("a broken private key");
      }
    }
    if (kind.find("PRIVATE KEY") != std::string::npos) OPENSSL_cleanse(data, static_cast<std::size_t>(length));
    OPENSSL_free(data);
  }
  if (!key) throw std::runtime_error(sawEncryptedKey ? "an encrypted private key" : "no private key");
  // These pointers are borrowed from the owned list, which must outlive the call below; identityOf
  // copies what it needs.
  std::vector<X509*> all;
  for (const auto& certificate : owned) all.push_back(certificate.get());
  return certificates::identityOf(key.get(), all);
}

SecIdentityRef SecIdentity::fromPKCS12(std::span<const std::uint8_t> bytes) {
  const unsigned char* cursor = bytes.data();
  openssl::PKCS12Pointer archive(d2i_PKCS12(nullptr, &cursor, static_cast<long>(bytes.size())));
  if (!archive) throw std::runtime_error("not a PKCS#12 archive");
  EVP_PKEY* rawKey = nullptr;
  X509* rawCertificate = nullptr;
  STACK_OF(X509)* rawOthers = nullptr;
  // The null password opens only archives protected by no password or an empty one.
  if (PKCS12_parse(archive.get(), nullptr, &rawKey, &rawCertificate, &rawOthers) != 1) {
    throw std::runtime_error("a PKCS#12 archive that needs a password or is broken");
  }
  // The handles take over the parsed parts before the first check that can throw, so none of them
  // leaks.
  openssl::KeyPointer key(rawKey);
  openssl::X509Pointer certificate(rawCertificate);
  openssl::X509StackPointer others(rawOthers);
  if (!key) throw std::runtime_error("no private key");
  std::vector<X509*> all;
  // The certificate OpenSSL matched to the key goes first, but identityOf still checks the match
  // itself. The stack is null when the archive holds no further certificates, hence the test in
  // the loop condition.
  if (certificate) all.push_back(certificate.get());
  for (int index = 0; others && index < sk_X509_num(others.get()); ++index) {
    all.push_back(sk_X509_value(others.get(), index));
  }
  return certificates::identityOf(key.get(), all);
}

}  // namespace platform

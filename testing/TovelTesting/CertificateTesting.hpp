#pragma once
// Certificates, chains and identities made with OpenSSL for tests: no
// network and no real keychain. Keys are P-256 (fast to make).
//
//   TestCertificate root = TestCertificate::make({.commonName = "Test Root", .isAuthority = true});
//   TestCertificate leaf = TestCertificate::make({.commonName = "a.test", .dnsNames = {"a.test"}}, &root);
//   leaf.pem(); leaf.der(); leaf.keyPEM(); leaf.pkcs12({&root});
//
// For the tests of modules that link OpenSSL's libcrypto.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace platform::testing {

struct TestCertificateOptions {
  std::string commonName = {};
  /// Further subject attributes in order: {"O", "Maker"}, {"C", "DE"}, ...
  std::vector<std::pair<std::string, std::string>> names = {};
  /// Subject alternative names: DNS names, then IP addresses.
  std::vector<std::string> dnsNames = {};
  std::vector<std::string> ipAddresses = {};
  bool isAuthority = false;
  long serial = 1;
  /// Validity relative to now, in seconds.
  long notBeforeOffset = -3600;
  long notAfterOffset = 30L * 86400;
  /// Extended key usages of a certificate that is no authority, in
  /// OpenSSL's configuration form ("codeSigning"); empty: the extension is
  /// left out.
  std::string extendedKeyUsage = "serverAuth,clientAuth";
};

class TestCertificate {
 public:
  /// Signed by `issuer`, or by its own key when none.
  static TestCertificate make(const TestCertificateOptions& options, const TestCertificate* issuer = nullptr) {
    TestCertificate made;
    made.key_.reset(EVP_EC_gen("P-256"));
    if (!made.key_) throw std::runtime_error("key generation failed");
    made.certificate_.reset(X509_new());
    X509* certificate = made.certificate_.get();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), options.serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate), options.notBeforeOffset);
    X509_gmtime_adj(X509_getm_notAfter(certificate), options.notAfterOffset);
    X509_set_pubkey(certificate, made.key_.get());
    X509_NAME* name = X509_get_subject_name(certificate);
    if (!options.commonName.empty()) addName(name, "CN", options.commonName);
    for (const auto& [field, value] : options.names) addName(name, field, value);
    X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer->certificate_.get()) : name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer ? issuer->certificate_.get() : certificate, certificate, nullptr, nullptr, 0);
    addExtension(certificate, &context, NID_basic_constraints, options.isAuthority ? "critical,CA:TRUE" : "CA:FALSE");
    addExtension(certificate, &context, NID_key_usage,
                 options.isAuthority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    if (!options.isAuthority && !options.extendedKeyUsage.empty()) {
      addExtension(certificate, &context, NID_ext_key_usage, options.extendedKeyUsage);
    }
    if (!options.dnsNames.empty() || !options.ipAddresses.empty()) {
      std::string names;
      for (const auto& dns : options.dnsNames) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
      for (const auto& ip : options.ipAddresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
      addExtension(certificate, &context, NID_subject_alt_name, names);
    }
    EVP_PKEY* signer = issuer ? issuer->key_.get() : made.key_.get();
    if (X509_sign(certificate, signer, EVP_sha256()) <= 0) throw std::runtime_error("signing failed");
    return made;
  }

  std::vector<std::uint8_t> der() const {
    unsigned char* bytes = nullptr;
    const int length = i2d_X509(certificate_.get(), &bytes);
    std::vector<std::uint8_t> result(bytes, bytes + length);
    OPENSSL_free(bytes);
    return result;
  }
  std::string pem() const {
    return write([this](BIO* out) { return PEM_write_bio_X509(out, certificate_.get()); });
  }
  /// The private key, unencrypted PKCS#8.
  std::string keyPEM() const {
    return write([this](BIO* out) {
      return PEM_write_bio_PrivateKey(out, key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
  }
  /// The private key encrypted with a passphrase.
  std::string encryptedKeyPEM() const {
    return write([this](BIO* out) {
      static char passphrase[] = "secret";
      return PEM_write_bio_PKCS8PrivateKey(out, key_.get(), EVP_aes_128_cbc(), passphrase, 6, nullptr, nullptr);
    });
  }
  /// A PKCS#12 archive of key, certificate and `chain`, without a password
  /// (`password` set: encrypted with it).
  std::vector<std::uint8_t> pkcs12(const std::vector<const TestCertificate*>& chain = {},
                                   const char* password = nullptr) const {
    STACK_OF(X509)* others = sk_X509_new_null();
    for (const auto* certificate : chain) {
      X509_up_ref(certificate->certificate_.get());
      sk_X509_push(others, certificate->certificate_.get());
    }
    const int cipher = password ? 0 : -1;
    PKCS12* archive = PKCS12_create(password, "identity", key_.get(), certificate_.get(), others, cipher, cipher, 0,
                                    password ? 0 : -1, 0);
    sk_X509_pop_free(others, X509_free);
    if (archive == nullptr) throw std::runtime_error("PKCS#12 failed");
    unsigned char* bytes = nullptr;
    const int length = i2d_PKCS12(archive, &bytes);
    PKCS12_free(archive);
    std::vector<std::uint8_t> result(bytes, bytes + length);
    OPENSSL_free(bytes);
    return result;
  }

 private:
  struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
  };

  static void addName(X509_NAME* name, const std::string& field, const std::string& value) {
    X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                               -1, -1, 0);
  }
  static void addExtension(X509* certificate, X509V3_CTX* context, int nid, const std::string& value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value.c_str());
    if (extension == nullptr) throw std::runtime_error("extension failed");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
  }
  template <class Writer>
  static std::string write(Writer writer) {
    BIO* out = BIO_new(BIO_s_mem());
    writer(out);
    char* data = nullptr;
    const long length = BIO_get_mem_data(out, &data);
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(out);
    return text;
  }

  std::unique_ptr<EVP_PKEY, KeyFree> key_;
  std::unique_ptr<X509, X509Free> certificate_;
};

}  // namespace platform::testing

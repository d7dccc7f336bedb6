#pragma once
// X.509 certificates and identities (a certificate with its private key),
// read with OpenSSL. Values are immutable once made and shared by pointer.
//
//   auto certificates = SecCertificate::fromPEM(text);   // every certificate in the text
//   CertificateValues values = certificates[0]->values();
//
// A certificate's name entries keep the order of its distinguished name;
// each entry's label is the attribute's object identifier in dotted form
// (`kSecOIDCommonName` ...).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Object identifiers of the name attributes.
inline constexpr std::string_view kSecOIDCommonName = "2.5.4.3";
inline constexpr std::string_view kSecOIDCountryName = "2.5.4.6";
inline constexpr std::string_view kSecOIDLocalityName = "2.5.4.7";
inline constexpr std::string_view kSecOIDStateProvinceName = "2.5.4.8";
inline constexpr std::string_view kSecOIDOrganizationName = "2.5.4.10";
inline constexpr std::string_view kSecOIDOrganizationalUnitName = "2.5.4.11";

/// Seconds between 1970-01-01 and 2001-01-01 (UTC), the reference date of
/// absolute times.
inline constexpr std::int64_t kCFAbsoluteTimeIntervalSince1970 = 978307200;

/// One attribute of a distinguished name: its object identifier and its
/// value(s) as UTF-8 text.
struct CertificateNameEntry {
  std::string label;
  std::vector<std::string> values;

  friend bool operator==(const CertificateNameEntry&, const CertificateNameEntry&) = default;
};

/// The five values the runtime reads of a certificate; each is absent when
/// the certificate does not give it in a readable form.
struct CertificateValues {
  std::optional<std::vector<CertificateNameEntry>> subjectName;
  std::optional<std::vector<CertificateNameEntry>> issuerName;
  /// In decimal ("-" first when negative).
  std::optional<std::string> serialNumber;
  /// Seconds since 2001-01-01 UTC (absolute time).
  std::optional<double> notBefore;
  std::optional<double> notAfter;
};

class SecCertificate;
using SecCertificateRef = std::shared_ptr<const SecCertificate>;

class SecCertificate {
 public:
  /// The certificate encoded by `der`; none when it is not one certificate.
  static SecCertificateRef fromDER(std::span<const std::uint8_t> der);
  /// Every certificate of the PEM text, in order (blocks of other kinds are
  /// skipped); empty when there is none or a certificate block is broken.
  static std::vector<SecCertificateRef> fromPEM(std::string_view pem);

  /// The DER encoding.
  const std::vector<std::uint8_t>& data() const { return der_; }
  /// The display name: the subject's first common name, else its first
  /// organization, else its first organizational unit; none otherwise.
  const std::optional<std::string>& subjectSummary() const { return summary_; }
  const CertificateValues& values() const { return values_; }

  struct MakeKey {
    explicit MakeKey() = default;
  };
  SecCertificate(MakeKey, std::vector<std::uint8_t> der, CertificateValues values, std::optional<std::string> summary);

 private:
  std::vector<std::uint8_t> der_;
  CertificateValues values_;
  std::optional<std::string> summary_;
};

class SecIdentity;
using SecIdentityRef = std::shared_ptr<const SecIdentity>;

/// A certificate with its private key and the further certificates stored
/// with it (its chain, without the certificate itself).
class SecIdentity {
 public:
  /// An identity from PEM text holding one unencrypted private key and the
  /// certificates, the identity's own among them (the first whose public key
  /// is the key's). Throws `std::runtime_error` naming what is wrong (no
  /// key, an encrypted key, no certificate, no certificate for the key).
  static SecIdentityRef fromPEM(std::string_view pem);
  /// An identity from a PKCS#12 file without a password. Throws
  /// `std::runtime_error` as `fromPEM` does.
  static SecIdentityRef fromPKCS12(std::span<const std::uint8_t> bytes);

  const SecCertificateRef& certificate() const { return certificate_; }
  const std::vector<SecCertificateRef>& chain() const { return chain_; }
  /// The private key in PKCS#8 DER; never logged.
  const std::vector<std::uint8_t>& privateKeyData() const { return privateKey_; }

  struct MakeKey {
    explicit MakeKey() = default;
  };
  SecIdentity(MakeKey, SecCertificateRef certificate, std::vector<SecCertificateRef> chain,
              std::vector<std::uint8_t> privateKey);
  ~SecIdentity();
  SecIdentity(const SecIdentity&) = delete;
  SecIdentity& operator=(const SecIdentity&) = delete;

 private:
  SecCertificateRef certificate_;
  std::vector<SecCertificateRef> chain_;
  std::vector<std::uint8_t> privateKey_;
};

}  // namespace platform

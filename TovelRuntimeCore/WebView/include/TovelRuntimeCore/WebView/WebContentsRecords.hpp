#pragma once
// The records a web view controller exchanges with the backend about its
// web view: the params of web-contents events, window events and the
// window-open notification, the params of the decision requests and the
// decisions that come back.
//
// Every record is one JSON object whose keys are the field names, in the
// order its description lists them (the coding is derived from the
// description; see Platform/Coding/DescribedCoding.hpp). Params are only
// written: optional fields without a value are left out, never written as
// null. Decisions are only read, strictly: a required member that is
// missing, null or of another JSON type makes the whole answer malformed
// (the decoder throws `platform::DecodingError`); an optional member that is
// missing or null has no value; members a decision does not name are
// ignored.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Coding/Codable.hpp"
#include "Platform/Coding/Described.hpp"
#include "Platform/Values/Error.hpp"

namespace platform {
class SecIdentity;
class SecCertificate;
}  // namespace platform

namespace tovel {

// Methods of the decision requests.
inline constexpr std::string_view webContentsNavigationPolicyMethod = "webContents:navigation-policy";
inline constexpr std::string_view webContentsRedirectPolicyMethod = "webContents:redirect-policy";
inline constexpr std::string_view webContentsCertificateErrorPolicyMethod = "webContents:certificate-error-policy";
inline constexpr std::string_view webContentsSelectClientCertificatePolicyMethod =
    "webContents:select-client-certificate-policy";
inline constexpr std::string_view webContentsLoginPolicyMethod = "webContents:login-policy";
inline constexpr std::string_view webContentsContentBoundsUpdatedPolicyMethod =
    "webContents:content-bounds-updated-policy";
inline constexpr std::string_view sessionPermissionCheckMethod = "tovel:session:permissionCheck";
inline constexpr std::string_view sessionPermissionRequestMethod = "tovel:session:permissionRequest";

// Methods of the messages without an answer.
inline constexpr std::string_view webContentsEventMethodPrefix = "webContents:event:";
inline constexpr std::string_view windowEventMethodPrefix = "window:event:";
inline constexpr std::string_view windowOpenNotificationMethod = "notify:webContents:window-open";

// Events.

struct WebContentsPreferredSize {
  std::int64_t width = 0;
  std::int64_t height = 0;

  friend bool operator==(const WebContentsPreferredSize&, const WebContentsPreferredSize&) = default;
};
BOOST_DESCRIBE_STRUCT(WebContentsPreferredSize, (), (width, height))

/// The params of every web-contents event; each event fills the members
/// that concern it.
struct WebContentsEventParams {
  std::string windowId;
  std::optional<std::string> url;
  std::optional<std::int64_t> errorCode;
  std::optional<std::string> errorDescription;
  std::optional<bool> isMainFrame;
  std::optional<bool> isSameDocument;
  std::optional<std::int64_t> httpResponseCode;
  std::optional<std::string> httpStatusText;
  std::optional<std::int64_t> requestId;
  std::optional<std::int64_t> osProcessId;
  std::optional<std::int64_t> frameRoutingId;
  std::optional<std::int64_t> parentFrameProcessId;
  std::optional<std::int64_t> parentFrameRoutingId;
  std::optional<std::vector<std::string>> favicons;
  std::optional<std::string> reason;
  std::optional<std::int64_t> exitCode;
  std::optional<std::string> level;
  std::optional<std::string> message;
  std::optional<std::int64_t> lineNumber;
  std::optional<std::string> sourceId;
  std::optional<bool> audible;
  std::optional<std::string> color;
  std::optional<std::string> cursorType;
  std::optional<std::string> contextMenuJSON;
  std::optional<std::string> preloadPath;
  std::optional<std::string> errorName;
  std::optional<std::string> errorMessage;
  std::optional<std::string> errorStack;
  std::optional<WebContentsPreferredSize> preferredSize;
  std::optional<std::string> suggestedFilename;

  friend bool operator==(const WebContentsEventParams&, const WebContentsEventParams&) = default;
};
BOOST_DESCRIBE_STRUCT(WebContentsEventParams, (),
                      (windowId, url, errorCode, errorDescription, isMainFrame, isSameDocument, httpResponseCode,
                       httpStatusText, requestId, osProcessId, frameRoutingId, parentFrameProcessId,
                       parentFrameRoutingId, favicons, reason, exitCode, level, message, lineNumber, sourceId, audible,
                       color, cursorType, contextMenuJSON, preloadPath, errorName, errorMessage, errorStack,
                       preferredSize, suggestedFilename))

struct WindowEventParams {
  std::string windowId;
};
BOOST_DESCRIBE_STRUCT(WindowEventParams, (), (windowId))

// The window-open notification.

struct WindowOpenReferrerParams {
  /// The request's referrer, else the source frame's URL, else "".
  std::string url;
  std::string policy = "default";
};
BOOST_DESCRIBE_STRUCT(WindowOpenReferrerParams, (), (url, policy))

struct WindowOpenUploadRawDataParams {
  std::string type = "rawData";
  /// The bytes in base64.
  std::string bytes;
};
BOOST_DESCRIBE_STRUCT(WindowOpenUploadRawDataParams, (), (type, bytes))

struct WindowOpenPostBodyParams {
  std::vector<WindowOpenUploadRawDataParams> data;
  std::string contentType;
  std::optional<std::string> boundary;
};
BOOST_DESCRIBE_STRUCT(WindowOpenPostBodyParams, (), (data, contentType, boundary))

struct WindowOpenRequestParams {
  std::string windowId;
  std::string url;
  std::string frameName;
  std::string features;
  std::string disposition = "new-window";
  WindowOpenReferrerParams referrer;
  std::optional<WindowOpenPostBodyParams> postBody;
};
BOOST_DESCRIBE_STRUCT(WindowOpenRequestParams, (),
                      (windowId, url, frameName, features, disposition, referrer, postBody))

// Navigation and redirect policy.

struct WebContentsNavigationPolicyParams {
  std::string windowId;
  std::string url;
  bool isMainFrame = true;
  bool isSameDocument = false;
  std::optional<std::int64_t> osProcessId;
  std::int64_t frameRoutingId = 0;
};
BOOST_DESCRIBE_STRUCT(WebContentsNavigationPolicyParams, (),
                      (windowId, url, isMainFrame, isSameDocument, osProcessId, frameRoutingId))

struct WebContentsNavigationPolicyDecision {
  bool cancel = false;
  std::optional<bool> didEmitStartNavigation;

  friend bool operator==(const WebContentsNavigationPolicyDecision&,
                         const WebContentsNavigationPolicyDecision&) = default;
};
BOOST_DESCRIBE_STRUCT(WebContentsNavigationPolicyDecision, (), (cancel, didEmitStartNavigation))

// Content bounds policy.

struct WebContentsContentBoundsPolicyParams {
  std::string windowId;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
};
BOOST_DESCRIBE_STRUCT(WebContentsContentBoundsPolicyParams, (), (windowId, x, y, width, height))

struct WebContentsContentBoundsPolicyDecision {
  bool cancel = false;

  friend bool operator==(const WebContentsContentBoundsPolicyDecision&,
                         const WebContentsContentBoundsPolicyDecision&) = default;
};
BOOST_DESCRIBE_STRUCT(WebContentsContentBoundsPolicyDecision, (), (cancel))

// Login policy.

struct WebContentsAuthInfoParams {
  bool isProxy = false;
  /// "basic", "digest", "ntlm", "negotiate", "default", else the method's
  /// own name.
  std::string scheme;
  std::string host;
  std::int64_t port = 0;
  /// "" when the server gave none.
  std::string realm;
};
BOOST_DESCRIBE_STRUCT(WebContentsAuthInfoParams, (), (isProxy, scheme, host, port, realm))

struct WebContentsLoginPolicyParams {
  std::string windowId;
  std::string url;
  std::optional<std::int64_t> osProcessId;
  WebContentsAuthInfoParams authInfo;
};
BOOST_DESCRIBE_STRUCT(WebContentsLoginPolicyParams, (), (windowId, url, osProcessId, authInfo))

struct WebContentsLoginPolicyDecision {
  bool cancel = false;
  std::optional<std::string> username;
  /// Counts as "" when a user name is given without it.
  std::optional<std::string> password;

  friend bool operator==(const WebContentsLoginPolicyDecision&, const WebContentsLoginPolicyDecision&) = default;
};
BOOST_DESCRIBE_STRUCT(WebContentsLoginPolicyDecision, (), (cancel, username, password))

// Certificates.

/// A distinguished name.
struct WebContentsCertificatePrincipalParams {
  std::string commonName;
  std::vector<std::string> organizations;
  std::vector<std::string> organizationUnits;
  std::string locality;
  std::string state;
  std::string country;
};
BOOST_DESCRIBE_STRUCT(WebContentsCertificatePrincipalParams, (),
                      (commonName, organizations, organizationUnits, locality, state, country))

/// One certificate of a chain, holding the next one (its issuer) under
/// `issuerCert`; the leaf is outermost. Records are shared read-only once
/// built, so one chain may sit under several members. Releasing a record
/// frees the successors only it holds one after another, in a loop, so a
/// long chain never recurses once per link.
struct WebContentsCertificateParams {
  /// PEM text of the DER bytes.
  std::string data;
  WebContentsCertificatePrincipalParams issuer;
  std::string issuerName;
  /// Mutable only so that releasing a chain can unlink its links.
  mutable std::shared_ptr<const WebContentsCertificateParams> issuerCert;
  WebContentsCertificatePrincipalParams subject;
  std::string subjectName;
  std::string serialNumber;
  /// Seconds since 1970-01-01 UTC.
  std::int64_t validStart = 0;
  std::int64_t validExpiry = 0;
  /// Upper-case hexadecimal byte pairs of the SHA-256 digest, joined by ":".
  std::string fingerprint;

  WebContentsCertificateParams() = default;
  /// A copy shares the original's successors.
  WebContentsCertificateParams(const WebContentsCertificateParams&) = default;
  WebContentsCertificateParams(WebContentsCertificateParams&&) = default;
  /// Built once, never assigned over (which would drop a chain link by link).
  WebContentsCertificateParams& operator=(const WebContentsCertificateParams&) = delete;
  WebContentsCertificateParams& operator=(WebContentsCertificateParams&&) = delete;
  ~WebContentsCertificateParams();

  /// Written by hand rather than derived: `issuerCert` is left out where it
  /// is null (at the chain's root), while a chain a policy holds must be
  /// there (see the coding of the chain pointer below).
  void encode(platform::Encoder& encoder) const;
};

}  // namespace tovel

namespace platform {

/// A chain a record holds codes as its leaf; it must be there (encoding a
/// null chain stops the process).
template <>
struct CodingTraits<std::shared_ptr<const tovel::WebContentsCertificateParams>> {
  static void encode(const std::shared_ptr<const tovel::WebContentsCertificateParams>& chain, Encoder& encoder);
};

}  // namespace platform

namespace tovel {

struct WebContentsCertificatePolicyParams {
  std::string windowId;
  std::string url;
  std::string hostname;
  /// "OK" when trusted, else a network error name.
  std::string error = "OK";
  std::int64_t errorCode = 0;
  /// Never null (encoding a missing chain stops the process).
  std::shared_ptr<const WebContentsCertificateParams> certificate;
  /// The same chain as `certificate`; never null.
  std::shared_ptr<const WebContentsCertificateParams> validatedCertificate;
  bool isIssuedByKnownRoot = false;
  bool isMainFrame = true;
};
BOOST_DESCRIBE_STRUCT(WebContentsCertificatePolicyParams, (),
                      (windowId, url, hostname, error, errorCode, certificate, validatedCertificate,
                       isIssuedByKnownRoot, isMainFrame))

struct WebContentsCertificatePolicyDecision {
  bool cancel = false;

  friend bool operator==(const WebContentsCertificatePolicyDecision&,
                         const WebContentsCertificatePolicyDecision&) = default;
};
BOOST_DESCRIBE_STRUCT(WebContentsCertificatePolicyDecision, (), (cancel))

struct WebContentsClientCertificatePolicyParams {
  std::string windowId;
  std::string url;
  /// One one-certificate chain per candidate, in the candidates' order;
  /// none is null.
  std::vector<std::shared_ptr<const WebContentsCertificateParams>> certificateList;
};
BOOST_DESCRIBE_STRUCT(WebContentsClientCertificatePolicyParams, (), (windowId, url, certificateList))

struct WebContentsClientCertificatePolicyDecision {
  bool cancel = false;
  /// Compared with the candidates' fingerprints without regard to case.
  std::optional<std::string> selectedFingerprint;

  friend bool operator==(const WebContentsClientCertificatePolicyDecision&,
                         const WebContentsClientCertificatePolicyDecision&) = default;
};
BOOST_DESCRIBE_STRUCT(WebContentsClientCertificatePolicyDecision, (), (cancel, selectedFingerprint))

/// One candidate identity of a client-certificate challenge; kept in memory
/// only, never encoded.
struct WebContentsClientCertificateIdentity {
  /// The keychain identity (certificate and private key).
  std::shared_ptr<const platform::SecIdentity> identity;
  /// Its certificate's record; never null.
  std::shared_ptr<const WebContentsCertificateParams> certificate;
  /// The certificates presented with it: exactly the identity's own.
  std::vector<std::shared_ptr<const platform::SecCertificate>> certificateChain;
};

// Media permission.

struct SessionPermissionCheckDetails {
  std::string securityOrigin;
  /// "video", "audio" or "unknown".
  std::string mediaType;
  std::string requestingUrl;
  bool isMainFrame = false;
};
BOOST_DESCRIBE_STRUCT(SessionPermissionCheckDetails, (), (securityOrigin, mediaType, requestingUrl, isMainFrame))

struct SessionPermissionCheckParams {
  std::string windowId;
  std::string permission = "media";
  std::string requestingOrigin;
  SessionPermissionCheckDetails details;
};
BOOST_DESCRIBE_STRUCT(SessionPermissionCheckParams, (), (windowId, permission, requestingOrigin, details))

struct SessionPermissionRequestDetails {
  std::string requestingUrl;
  bool isMainFrame = false;
  std::string securityOrigin;
  std::vector<std::string> mediaTypes;
};
BOOST_DESCRIBE_STRUCT(SessionPermissionRequestDetails, (), (requestingUrl, isMainFrame, securityOrigin, mediaTypes))

struct SessionPermissionRequestParams {
  std::string windowId;
  std::string permission = "media";
  SessionPermissionRequestDetails details;
};
BOOST_DESCRIBE_STRUCT(SessionPermissionRequestParams, (), (windowId, permission, details))

/// The answer to both permission requests; `granted` counts only when
/// `handled` is true, yet both are required.
struct SessionPermissionDecision {
  bool handled = false;
  bool granted = false;

  friend bool operator==(const SessionPermissionDecision&, const SessionPermissionDecision&) = default;
};
BOOST_DESCRIBE_STRUCT(SessionPermissionDecision, (), (handled, granted))

/// Why a page's camera or microphone request was denied.
class WebViewMediaPermissionError : public std::exception, public platform::BridgeableError {
 public:
  enum class Kind : std::uint8_t {
    /// The system's authorization for the device is denied or restricted.
    deniedOrRestricted = 0,
    /// The backend denied it, or the user refused the system's prompt.
    requestWasDenied = 1,
    unknownAuthorizationStatus = 2,
    /// Neither camera, microphone nor both.
    unknownMediaType = 3,
    /// The app declares no "camera" or "microphone" capability.
    capabilityNotDeclared = 4,
  };

  static constexpr std::string_view errorDomainName = "TovelRuntimeCore.WebViewMediaPermissionError";

  explicit WebViewMediaPermissionError(Kind kind) noexcept : kind_(kind) {}

  Kind kind() const noexcept { return kind_; }
  /// The case's name ("WebViewMediaPermissionError.requestWasDenied").
  const char* what() const noexcept override;

  std::string errorDomain() const override { return std::string(errorDomainName); }
  std::int64_t errorCode() const override { return static_cast<std::int64_t>(kind_); }
  platform::UserInfo errorUserInfo() const override { return {}; }

  friend bool operator==(const WebViewMediaPermissionError& a, const WebViewMediaPermissionError& b) noexcept {
    return a.kind_ == b.kind_;
  }

 private:
  Kind kind_;
};

// Records that never leave the process.

/// Status of a main-frame HTTP response, kept per URL until the load is
/// reported.
struct WebContentsHTTPResponseMetadata {
  std::int64_t statusCode = 0;
  std::string statusText;

  friend bool operator==(const WebContentsHTTPResponseMetadata&, const WebContentsHTTPResponseMetadata&) = default;
};

}  // namespace tovel

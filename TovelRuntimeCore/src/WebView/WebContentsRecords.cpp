/*
 * Encodes web contents events, window-open requests, policy questions and permission questions
 * into string-keyed containers, and decodes the decisions that answer them. Required fields use
 * encode or decode and optional ones the IfPresent forms, so that choice, together with the key
 * strings, is the contract with the other side. Certificates are linked through shared pointers
 * from each one to its issuer; encoding nests them, and the destructor takes the chain apart step
 * by step.
 */
#include "TovelRuntimeCore/WebView/WebContentsRecords.hpp"

#include <utility>

#include "Platform/Fatal.hpp"

namespace tovel {

namespace webcontentsrecords {

using Keys = platform::KeyedEncodingContainer<platform::AnyCodingKey>;

// Turns a missing certificate into a precondition failure with a clear message instead of a null
// dereference. The reference borrows from the shared pointer, which must stay alive while it is
// used.
const WebContentsCertificateParams& requiredChain(const std::shared_ptr<const WebContentsCertificateParams>& chain) {
  platform::precondition(chain != nullptr, "a certificate record without its certificate chain");
  return *chain;
}

}  // namespace webcontentsrecords

void WebContentsPreferredSize::encode(platform::Encoder& encoder) const {
  webcontentsrecords::Keys container = encoder.container<platform::AnyCodingKey>();
  container.encode(width, "width");
  container.encode(height, "height");
}

void WebContentsEventParams::encode(platform::Encoder& encoder) const {
  webcontentsrecords::Keys container = encoder.container<platform::AnyCodingKey>();
  // The only key that every event carries. The rest depend on the event being described, so one
  // record serves them all and a reader must accept any subset.
  container.encode(windowId, "windowId");
  container.encodeIfPresent(url, "url");
  container.encodeIfPresent(errorCode, "errorCode");
  container.encodeIfPresent(errorDescription, "errorDescription");
  // Unset and false differ: false is written as a value, while an unset field has no key. The same
  // holds for an exitCode of 0.
  container.encodeIfPresent(isMainFrame, "isMainFrame");
  container.encodeIfPresent(isSameDocument, "isSameDocument");
  container.encodeIfPresent(httpResponseCode, "httpResponseCode");
  container.encodeIfPresent(httpStatusText, "httpStatusText");
  container.encodeIfPresent(requestId, "requestId");
  container.encodeIfPresent(osProcessId, "osProcessId");
  container.encodeIfPresent(frameRoutingId, "frameRoutingId");
  container.encodeIfPresent(parentFrameProcessId, "parentFrameProcessId");
  container.encodeIfPresent(parentFrameRoutingId, "parentFrameRoutingId");
  container.encodeIfPresent(favicons, "favicons");
  container.encodeIfPresent(reason, "reason");
  container.encodeIfPresent(exitCode, "exitCode");
  container.encodeIfPresent(level, "level");
  container.encodeIfPresent(message, "message");
  container.encodeIfPresent(lineNumber, "lineNumber");
  container.encodeIfPresent(sourceId, "sourceId");
  container.encodeIfPresent(audible, "audible");
  container.encodeIfPresent(color, "color");
  container.encodeIfPresent(cursorType, "cursorType");
  container.encodeIfPresent(contextMenuJSON, "contextMenuJSON");
  container.encodeIfPresent(preloadPath, "preloadPath");
  container.encodeIfPresent(errorName, "errorName");
  container.encodeIfPresent(errorMessage, "errorMessage");
  container.encodeIfPresent(errorStack, "errorStack");
  container.encodeIfPresent(preferredSize, "preferredSize");
  container.encodeIfPresent(suggestedFilename, "suggestedFilename");
}

void WindowEventParams::encode(platform::Encoder& encoder) const {
  webcontentsrecords::Keys container = encoder.container<platform::AnyCodingKey>();
  // Written as an object with a single key rather than a bare value, so a further key would not
  // change its shape.
  container.encode(windowId, "windowId");
}

void WindowOpenReferrerParams::encode(platform::Encoder& encoder) const {
  webcontentsrecords::Keys container = encoder.container<platform::AnyCodingKey>();
  // Both keys are written every time, so having no referrer must be expressed through the values,
  // not through a missing key.
  container.encode(url, "url");
  container.encode(policy, "policy");
}

void WindowOpenUploadRawDataParams::encode(platform::Encoder& encoder) const {
  webcontentsrecords::Keys container = encoder.container<platform::AnyCodingKey>();
  container.encode(type, "type");
  container.encode(bytes, "bytes");
}

void WindowOpenPostBodyParams::encode(platform::Encoder& encoder) const {
  webcontentsrecords::Keys container = encoder.container<platform::AnyCodingKey>();
  container.encode(data, "data");
  container.encode(contentType, "contentType");
  // A boundary has meaning only for multipart content types, so other bodies can leave it unset.
  container.encodeIfPresent(boundary, "boundary");
}

void WindowOpenRequestParams::encode(platform::Encoder& encoder) const {
  webcontentsrecords::Keys container = encoder.container<platform::AnyCodingKey>();
  container.encode(windowId, "windowId");
  container.encode(url, "url");
  container.encode(frameName, "frameName");
  container.encode(features, "features");
  container.encode(disposition, "disposition");
  container.encode(referrer, "referrer");
  // Left out when the request has no body to submit; the referrer above, by contrast, is part of
  // every request.
  container.encodeIfPresent(postBody, "postBody");
}

void WebContentsNavigationPolicyParams::encode(platform::Encoder& encoder) const {
  webcontentsrecords::Keys container = encoder.container<platform::AnyCodingKey>();
  container.encode(windowId, "windowId");
  container.encode(url, "url");
  container.encode(isMainFrame, "isMainFrame");
  container.encode(isSameDocument, "isSameDocument");
  // The process identifier may be missing while the routing identifier below is written every
  // time, so a reader cannot count on having both.
  container.encodeIfPresent(osProcessId, "osProcessId");
  container.encode(frameRoutingId, "frameRoutingId");
}

WebContentsNavigationPolicyDecision WebContentsNavigationPolicyDecision::decode(platform::Decoder& decoder) {
  auto container = decoder.container<platform::AnyCodingKey>();
  WebContentsNavigationPolicyDecision decision;
  // Required, so an answer without it fails to decode instead of passing for permission to go on.
  decision.cancel = container.decode<bool>("cancel");
  // Stays unset when the key is missing, which keeps "not reported" apart from an explicit false.
  decision.didEmitStartNavigation = container.decodeIfPresent<bool>("didEmitStartNavigation");
  return decision;
}

void WebContentsContentBoundsPolicyParams::encode(platform::Encoder& encoder) const {
  webcontentsrecords::Keys container = encoder.container<platform::AnyCodingKey>();
  container.encode(windowId, "windowId");
  // Position and size are written together, so the reader gets the complete rectangle and needs no
  // earlier bounds to fill gaps.
  container.encode(x, "x");
  container.encode(y, "y");
  container.encode(width, "width");
  container.encode(height, "height");
}

WebContentsContentBoundsPolicyDecision WebContentsContentBoundsPolicyDecision::decode(platform::Decoder& decoder) {
  auto container = decoder.container<platform::AnyCodingKey>();
  WebContentsContentBoundsPolicyDecision decision;
  // The answer can only accept or refuse the bounds; it has no field for a replacement rectangle.
  decision.cancel = container.decode<bool>("cancel");
  return decision;
}

void WebContentsAuthInfoParams::encode(platform::Encoder& encoder) const {
  webcontentsrecords::Keys container = encoder.container<platform::AnyCodingKey>();
  // Tells whether a proxy or the server itself asks for credentials. All five keys are written, so
  // an empty realm still appears as a value.
  container.encode(isProxy, "isProxy");
  container.encode(scheme, "scheme");
  container.encode(host, "host");
  container.encode(port, "port");
  container.encode(realm, "realm");
}

void WebContentsLoginPolicyParams::encode(platform::Encoder& encoder) const {
  webcontentsrecords::Keys container = encoder.container<platform::AnyCodingKey>();
  container.encode(windowId, "windowId");
  container.encode(url, "url");
  container.encodeIfPresent(osProcessId, "osProcessId");
  // Nested under its own key, which keeps the challenger's host and port apart from the URL that
  // was being loaded.
  container.encode(authInfo, "authInfo");
}

WebContentsLoginPolicyDecision WebContentsLoginPolicyDecision::decode(platform::Decoder& decoder) {
  auto container = decoder.container<platform::AnyCodingKey>();
  WebContentsLoginPolicyDecision decision;
  decision.cancel = container.decode<bool>("cancel");
  // The credentials are not checked against cancel: a decision with cancel false and no username
  // decodes without error, so the caller must handle missing credentials.
  decision.username = container.decodeIfPresent<std::string>("username");
  decision.password = container.decodeIfPresent<std::string>("password");
  return decision;
}

void WebContentsCertificatePrincipalParams::encode(platform::Encoder& encoder) const {
  webcontentsrecords::Keys container = encoder.container<platform::AnyCodingKey>();
  container.encode(commonName, "commonName");
  // An X.509 name may repeat its organization and unit attributes, so these two are lists while
  // the other parts are single values. An empty list still produces its key.
  container.encode(organizations, "organizations");
  container.encode(organizationUnits, "organizationUnits");
  container.encode(locality, "locality");
  container.encode(state, "state");
  container.encode(country, "country");
}

// Left to the default order, each certificate's release would destroy its issuer from inside its
// own destructor, one nested call per link, and a long chain could exhaust the stack. The loop
// releases the links one after another at constant depth.
WebContentsCertificateParams::~WebContentsCertificateParams() {
  // Take over each successor that nobody else holds and unlink it before it
  // goes, so that its release finds no chain behind it. A successor still
  // shared elsewhere stays alive with its chain and ends the loop.
  std::shared_ptr<const WebContentsCertificateParams> next = std::move(issuerCert);
  // A count of 1 means that this local pointer is the last owner, so the issuer may be dismantled.
  // A higher count means that another holder still needs the rest of the chain, and only this
  // reference is dropped.
  while (next && next.use_count() == 1) {
    // For A, B, C with C also held elsewhere: destroying A takes B, whose count is 1, then takes C
    // and lets B go. C now counts at least 2, so the loop ends and C survives.
    std::shared_ptr<const WebContentsCertificateParams> after = std::move(next->issuerCert);
    next = std::move(after);
  }
}

void WebContentsCertificateParams::encode(platform::Encoder& encoder) const {
  webcontentsrecords::Keys container = encoder.container<platform::AnyCodingKey>();
  container.encode(data, "data");
  container.encode(issuer, "issuer");
  container.encode(issuerName, "issuerName");
  // Each issuer is written inside the certificate it issued: a leaf, an intermediate and a root
  // give an issuerCert within an issuerCert. The last certificate has no such key, which marks the
  // end of the chain. The links must not form a cycle, or encoding would not end.
  if (issuerCert) container.encode(*issuerCert, "issuerCert");
  container.encode(subject, "subject");
  container.encode(subjectName, "subjectName");
  container.encode(serialNumber, "serialNumber");
  container.encode(validStart, "validStart");
  container.encode(validExpiry, "validExpiry");
  container.encode(fingerprint, "fingerprint");
}

void WebContentsCertificatePolicyParams::encode(platform::Encoder& encoder) const {
  webcontentsrecords::Keys container = encoder.container<platform::AnyCodingKey>();
  container.encode(windowId, "windowId");
  container.encode(url, "url");
  container.encode(hostname, "hostname");
  container.encode(error, "error");
  container.encode(errorCode, "errorCode");
  // Both certificates are required, so a null pointer fails the precondition instead of leaving
  // out a key. Each is written in full with its issuers, even if the two pointers share one chain.
  container.encode(webcontentsrecords::requiredChain(certificate), "certificate");
  container.encode(webcontentsrecords::requiredChain(validatedCertificate), "validatedCertificate");
  container.encode(isIssuedByKnownRoot, "isIssuedByKnownRoot");
  container.encode(isMainFrame, "isMainFrame");
}

WebContentsCertificatePolicyDecision WebContentsCertificatePolicyDecision::decode(platform::Decoder& decoder) {
  auto container = decoder.container<platform::AnyCodingKey>();
  WebContentsCertificatePolicyDecision decision;
  // The single required answer; without it decoding fails and no verdict is assumed for the
  // certificate.
  decision.cancel = container.decode<bool>("cancel");
  return decision;
}

void WebContentsClientCertificatePolicyParams::encode(platform::Encoder& encoder) const {
  webcontentsrecords::Keys container = encoder.container<platform::AnyCodingKey>();
  container.encode(windowId, "windowId");
  container.encode(url, "url");
  // Opened before the loop, so an empty certificateList is written as an empty array and not as a
  // missing key.
  auto list = container.nestedUnkeyedContainer("certificateList");
  // Entries keep the order of the list, and each contains its whole issuer chain. A null entry
  // fails the precondition, so it cannot silently shorten the list.
  for (const auto& certificate : certificateList) list->encode(webcontentsrecords::requiredChain(certificate));
}

WebContentsClientCertificatePolicyDecision WebContentsClientCertificatePolicyDecision::decode(
    platform::Decoder& decoder) {
  auto container = decoder.container<platform::AnyCodingKey>();
  WebContentsClientCertificatePolicyDecision decision;
  decision.cancel = container.decode<bool>("cancel");
  // The choice comes back as a fingerprint, the value that each offered certificate carries under
  // its fingerprint key. Nothing here compares it with the offered list, so the caller must look
  // it up and handle both no match and no selection.
  decision.selectedFingerprint = container.decodeIfPresent<std::string>("selectedFingerprint");
  return decision;
}

void SessionPermissionCheckDetails::encode(platform::Encoder& encoder) const {
  webcontentsrecords::Keys container = encoder.container<platform::AnyCodingKey>();
  container.encode(securityOrigin, "securityOrigin");
  // A check concerns one media type, whereas a permission request below carries a list under the
  // different key mediaTypes; the two detail records are not interchangeable.
  container.encode(mediaType, "mediaType");
  container.encode(requestingUrl, "requestingUrl");
  container.encode(isMainFrame, "isMainFrame");
}

void SessionPermissionCheckParams::encode(platform::Encoder& encoder) const {
  webcontentsrecords::Keys container = encoder.container<platform::AnyCodingKey>();
  container.encode(windowId, "windowId");
  container.encode(permission, "permission");
  container.encode(requestingOrigin, "requestingOrigin");
  // The details are a nested object and are required, so a reader can rely on the key being there.
  container.encode(details, "details");
}

void SessionPermissionRequestDetails::encode(platform::Encoder& encoder) const {
  webcontentsrecords::Keys container = encoder.container<platform::AnyCodingKey>();
  container.encode(requestingUrl, "requestingUrl");
  container.encode(isMainFrame, "isMainFrame");
  container.encode(securityOrigin, "securityOrigin");
  // A list, so one request can cover several media types at once; the decision still has a single
  // granted flag for all of them.
  container.encode(mediaTypes, "mediaTypes");
}

void SessionPermissionRequestParams::encode(platform::Encoder& encoder) const {
  webcontentsrecords::Keys container = encoder.container<platform::AnyCodingKey>();
  container.encode(windowId, "windowId");
  container.encode(permission, "permission");
  container.encode(details, "details");
}

SessionPermissionDecision SessionPermissionDecision::decode(platform::Decoder& decoder) {
  auto container = decoder.container<platform::AnyCodingKey>();
  SessionPermissionDecision decision;
  // Both flags are required and read independently. Handled false with granted true decodes
  // without error, so the caller must look at handled before it acts on granted.
  decision.handled = container.decode<bool>("handled");
  decision.granted = container.decode<bool>("granted");
  return decision;
}

const char* WebViewMediaPermissionError::what() const noexcept {
  // Every result is a string literal, so nothing is allocated that could throw from this noexcept
  // function, and the pointer stays valid after the error object is gone.
  switch (kind_) {
    case Kind::deniedOrRestricted: return "WebViewMediaPermissionError.deniedOrRestricted";
    case Kind::requestWasDenied: return "WebViewMediaPermissionError.requestWasDenied";
    case Kind::unknownAuthorizationStatus: return "WebViewMediaPermissionError.unknownAuthorizationStatus";
    case Kind::unknownMediaType: return "WebViewMediaPermissionError.unknownMediaType";
    case Kind::capabilityNotDeclared: return "WebViewMediaPermissionError.capabilityNotDeclared";
  }
  // Reached only when kind_ holds a value outside the cases above; the caller still gets a valid
  // string.
  return "WebViewMediaPermissionError";
}

}  // namespace tovel

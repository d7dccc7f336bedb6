/*
 * Pins the JSON exchanged with the backend in both directions. Outgoing records are filled,
 * encoded and compared character for character with texts written by hand. Incoming decisions are
 * decoded from answer texts and turned back into text, so that a decoded result and a decoding
 * error can be compared in the same way. Certificate chains, linked from leaf to issuer by shared
 * pointers, are also checked for nesting, for a missing chain and for how they are released.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "Platform/Coding/CodingError.hpp"
#include "Platform/Foundation/JSONDecoder.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"
#include "TovelRuntimeCore/WebView/WebContentsRecords.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;

// Leaves the organization units, locality and state unset, so that their defaults are encoded too.
// principalText() spells out the same person-free values as JSON, and the two have to change
// together.
WebContentsCertificatePrincipalParams principal(const std::string& commonName) {
  WebContentsCertificatePrincipalParams name;
  name.commonName = commonName;
  name.organizations = {"Org"};
  name.country = "CH";
  return name;
}

/// A chain of `length` certificates, the leaf first, named c0, c1, ...
std::shared_ptr<const WebContentsCertificateParams> chain(int length) {
  // Built from the far end back to the leaf, because a certificate points to its issuer and the
  // issuer therefore has to exist first. A length of 0 gives a null pointer.
  std::shared_ptr<const WebContentsCertificateParams> next;
  for (int index = length - 1; index >= 0; --index) {
    auto certificate = std::make_shared<WebContentsCertificateParams>();
    certificate->data = "-----BEGIN CERTIFICATE-----\nMA==\n-----END CERTIFICATE-----\n";
    certificate->subject = principal("c" + std::to_string(index));
    certificate->subjectName = "c" + std::to_string(index);
    // The last certificate names an issuer that has no certificate here: in a chain of three, c2
    // is issued by c3 and its issuerCert is null.
    certificate->issuer = principal("c" + std::to_string(index + 1));
    certificate->issuerName = "c" + std::to_string(index + 1);
    certificate->issuerCert = next;
    certificate->serialNumber = "0A";
    certificate->validStart = 1700000000;
    certificate->validExpiry = 1800000000;
    certificate->fingerprint = "0A:FF";
    // Moved rather than copied, so every link has exactly one owner, the certificate before it,
    // and the returned pointer owns the leaf.
    next = std::move(certificate);
  }
  return next;
}

// Written out by hand instead of being encoded, so that a change in the encoder's key order or in
// its treatment of empty members shows up as a difference.
std::string principalText(const std::string& commonName) {
  return R"({"commonName":")" + commonName +
         R"(","organizations":["Org"],"organizationUnits":[],"locality":"","state":"","country":"CH"})";
}

// The issuer's own text is passed in, so a chain is written from the inside out. An empty
// issuerCert leaves the member out altogether; it is not written as null.
std::string certificateText(int index, const std::string& issuerCert) {
  const std::string name = "c" + std::to_string(index);
  const std::string issuer = "c" + std::to_string(index + 1);
  // The \n in this raw string is the two-character JSON escape, whereas chain() stores real line
  // breaks. The comparison therefore also covers the escaping.
  return R"({"data":"-----BEGIN CERTIFICATE-----\nMA==\n-----END CERTIFICATE-----\n","issuer":)" +
         principalText(issuer) + R"(,"issuerName":")" + issuer + "\"" +
         (issuerCert.empty() ? "" : ",\"issuerCert\":" + issuerCert) + R"(,"subject":)" + principalText(name) +
         R"(,"subjectName":")" + name +
         R"(","serialNumber":"0A","validStart":1700000000,"validExpiry":1800000000,"fingerprint":"0A:FF"})";
}

/// The exact text the backend receives: key order, left-out members and
/// number forms included.
template <class Record>
std::string wireText(const Record& record) {
  // The text is copied into a string within this statement, since the view refers to data held by
  // a temporary.
  return std::string(platform::JSONEncoder().encode(record).asStringView());
}

// The encoding is stored as a function and run in the loop, so a mismatch is reported with the
// case's name. Functions that capture by reference use the test's local records and must not
// outlive them.
struct EncodingCase {
  std::string name;
  std::function<std::string()> encode;
  std::string expected;
};

TEST(WebContentsRecords, ParamsEncodeUnderTheirFieldNamesInOrderAndLeaveOutAbsentMembers) {
  // Sets every member the full case expects, several of them to values that look empty: 0, false,
  // -1 and an empty string. They must still be written, since only an absent member is left out.
  WebContentsEventParams full;
  full.windowId = "w";
  full.url = "https://a.test/";
  full.errorCode = -1004;
  full.errorDescription = "refused";
  full.isMainFrame = true;
  full.isSameDocument = false;
  full.httpResponseCode = -1;
  full.httpStatusText = "";
  full.requestId = 7;
  full.osProcessId = 0;
  full.frameRoutingId = 1000000;
  full.parentFrameProcessId = 42;
  full.parentFrameRoutingId = 0;
  full.favicons = std::vector<std::string>{"https://a.test/i.png"};
  full.reason = "crashed";
  full.exitCode = 0;
  full.level = "warning";
  full.message = "m";
  full.lineNumber = 3;
  full.sourceId = "s.js";
  full.audible = true;
  full.color = "#fff";
  full.cursorType = "pointer";
  // This member is text that happens to hold JSON. It is encoded as a string with its quotes
  // escaped, not as a nested object.
  full.contextMenuJSON = R"({"x":1})";
  full.preloadPath = "/p.js";
  full.errorName = "E";
  full.errorMessage = "em";
  full.errorStack = "st";
  full.preferredSize = WebContentsPreferredSize{1, 2};
  full.suggestedFilename = "f.txt";

  WindowOpenRequestParams link;
  link.windowId = "main";
  link.url = "https://b.test/";
  link.features = "width=300";
  link.referrer.url = "https://a.test/";
  // Copied from the plain link, so the post body is the sole difference between the expected
  // texts.
  WindowOpenRequestParams post = link;
  post.postBody = WindowOpenPostBodyParams{{WindowOpenUploadRawDataParams{"rawData", "YT0x"}},
                                           "multipart/form-data", "XyZ"};
  WindowOpenRequestParams urlEncoded = link;
  // The first entry is left at its defaults and must encode as type "rawData" with empty bytes.
  // The missing boundary at the end is left out of the text.
  urlEncoded.postBody = WindowOpenPostBodyParams{
      {WindowOpenUploadRawDataParams{}, WindowOpenUploadRawDataParams{"rawData", "Yj0y"}},
      "application/x-www-form-urlencoded",
      std::nullopt};

  WebContentsNavigationPolicyParams navigation;
  navigation.windowId = "w";
  navigation.url = "https://a.test/next";
  navigation.isMainFrame = false;
  // Process 0 is a value and is written; the record below sets no process and must have no such
  // member.
  navigation.osProcessId = 0;
  navigation.frameRoutingId = 1000001;
  WebContentsNavigationPolicyParams navigationWithoutProcess;
  navigationWithoutProcess.windowId = "w";
  navigationWithoutProcess.url = "about:blank";
  navigationWithoutProcess.isSameDocument = true;
  // This is -(2^53 + 1), which a double cannot hold. If the number passed through floating point
  // it would come out as -9007199254740992.
  navigationWithoutProcess.frameRoutingId = -9007199254740993;

  WebContentsLoginPolicyParams login;
  login.windowId = "w";
  login.url = "https://a.test/";
  // An empty realm is still written as an empty string, because the realm is not optional in the
  // text the backend reads.
  login.authInfo = WebContentsAuthInfoParams{true, "basic", "proxy.test", 8080, ""};
  WebContentsLoginPolicyParams loginWithProcess = login;
  loginWithProcess.osProcessId = 4321;
  // The quotes inside the realm have to be escaped in the output, or the JSON would end early.
  loginWithProcess.authInfo = WebContentsAuthInfoParams{false, "digest", "a.test", 443, "Realm \"x\""};

  SessionPermissionCheckParams check;
  check.windowId = "aiAgent";
  check.requestingOrigin = "https://a.test";
  check.details = SessionPermissionCheckDetails{"https://a.test", "unknown", "https://a.test/cam", true};
  SessionPermissionRequestParams request;
  request.windowId = "aiAgent";
  request.details = SessionPermissionRequestDetails{"https://a.test/cam", false, "https://a.test", {"video", "audio"}};
  // Only the window is set, which pins the defaults: the permission is "media", the strings are
  // empty, the flag is false, and the media types are written as an empty list instead of being
  // left out.
  SessionPermissionRequestParams requestWithoutMedia;
  requestWithoutMedia.windowId = "w";

  // The encoder writes a slash as \/, which is why the expected addresses look escaped. Key order
  // is part of the comparison, so moving a field in a record's encoding breaks a case here.
  const std::vector<EncodingCase> cases = {
      {"event with only its window", [] {
         WebContentsEventParams bare;
         bare.windowId = "w";
         return wireText(bare);
       },
       R"({"windowId":"w"})"},
      {"event with every member", [&] { return wireText(full); },
       R"({"windowId":"w","url":"https:\/\/a.test\/","errorCode":-1004,"errorDescription":"refused",)"
       R"("isMainFrame":true,"isSameDocument":false,"httpResponseCode":-1,"httpStatusText":"","requestId":7,)"
       R"("osProcessId":0,"frameRoutingId":1000000,"parentFrameProcessId":42,"parentFrameRoutingId":0,)"
       R"("favicons":["https:\/\/a.test\/i.png"],"reason":"crashed","exitCode":0,"level":"warning","message":"m",)"
       R"("lineNumber":3,"sourceId":"s.js","audible":true,"color":"#fff","cursorType":"pointer",)"
       R"("contextMenuJSON":"{\"x\":1}","preloadPath":"\/p.js","errorName":"E","errorMessage":"em",)"
       R"("errorStack":"st","preferredSize":{"width":1,"height":2},"suggestedFilename":"f.txt"})"},
      {"preferred size", [] { return wireText(WebContentsPreferredSize{-3, 4000000000}); },
       R"({"width":-3,"height":4000000000})"},
      {"window event", [] { return wireText(WindowEventParams{"w"}); }, R"({"windowId":"w"})"},
      {"window-open for a plain link", [&] { return wireText(link); },
       R"({"windowId":"main","url":"https:\/\/b.test\/","frameName":"","features":"width=300",)"
       R"("disposition":"new-window","referrer":{"url":"https:\/\/a.test\/","policy":"default"}})"},
      {"window-open for a form post", [&] { return wireText(post); },
       R"({"windowId":"main","url":"https:\/\/b.test\/","frameName":"","features":"width=300",)"
       R"("disposition":"new-window","referrer":{"url":"https:\/\/a.test\/","policy":"default"},)"
       R"("postBody":{"data":[{"type":"rawData","bytes":"YT0x"}],"contentType":"multipart\/form-data",)"
       R"("boundary":"XyZ"}})"},
      {"window-open for a post without a boundary", [&] { return wireText(urlEncoded); },
       R"({"windowId":"main","url":"https:\/\/b.test\/","frameName":"","features":"width=300",)"
       R"("disposition":"new-window","referrer":{"url":"https:\/\/a.test\/","policy":"default"},)"
       R"("postBody":{"data":[{"type":"rawData","bytes":""},{"type":"rawData","bytes":"Yj0y"}],)"
       R"("contentType":"application\/x-www-form-urlencoded"}})"},
      {"referrer on its own", [] { return wireText(WindowOpenReferrerParams{"", "no-referrer"}); },
       R"({"url":"","policy":"no-referrer"})"},
      {"navigation policy with process 0", [&] { return wireText(navigation); },
       R"({"windowId":"w","url":"https:\/\/a.test\/next","isMainFrame":false,"isSameDocument":false,)"
       R"("osProcessId":0,"frameRoutingId":1000001})"},
      {"navigation policy without a process", [&] { return wireText(navigationWithoutProcess); },
       R"({"windowId":"w","url":"about:blank","isMainFrame":true,"isSameDocument":true,)"
       R"("frameRoutingId":-9007199254740993})"},
      {"login policy without a realm", [&] { return wireText(login); },
       R"({"windowId":"w","url":"https:\/\/a.test\/","authInfo":{"isProxy":true,"scheme":"basic",)"
       R"("host":"proxy.test","port":8080,"realm":""}})"},
      {"login policy with a process and a quoted realm", [&] { return wireText(loginWithProcess); },
       R"({"windowId":"w","url":"https:\/\/a.test\/","osProcessId":4321,"authInfo":{"isProxy":false,)"
       R"("scheme":"digest","host":"a.test","port":443,"realm":"Realm \"x\""}})"},
      {"content bounds policy", [] { return wireText(WebContentsContentBoundsPolicyParams{"w", -5, 10, 1, 2}); },
       R"({"windowId":"w","x":-5,"y":10,"width":1,"height":2})"},
      {"permission check", [&] { return wireText(check); },
       R"({"windowId":"aiAgent","permission":"media","requestingOrigin":"https:\/\/a.test",)"
       R"("details":{"securityOrigin":"https:\/\/a.test","mediaType":"unknown",)"
       R"("requestingUrl":"https:\/\/a.test\/cam","isMainFrame":true}})"},
      {"permission request", [&] { return wireText(request); },
       R"({"windowId":"aiAgent","permission":"media","details":{"requestingUrl":"https:\/\/a.test\/cam",)"
       R"("isMainFrame":false,"securityOrigin":"https:\/\/a.test","mediaTypes":["video","audio"]}})"},
      {"permission request without media types", [&] { return wireText(requestWithoutMedia); },
       R"({"windowId":"w","permission":"media","details":{"requestingUrl":"","isMainFrame":false,)"
       R"("securityOrigin":"","mediaTypes":[]}})"},
  };
  for (const auto& testCase : cases) {
    // The case name is added to the failure, since the long texts alone do not show quickly which
    // record differs.
    EXPECT_EQ(testCase.encode(), testCase.expected) << testCase.name;
  }
}

// Covers both places where chains are encoded: the certificate policy with two chain members, and
// the client certificate policy with a list of chains.
TEST(WebContentsRecords, CertificateChainsNestLeafOutermostAndAppearTwiceInThePolicy) {
  WebContentsCertificatePolicyParams policy;
  policy.windowId = "w";
  policy.url = "https://a.test/";
  policy.hostname = "a.test";
  policy.error = "net::ERR_CERT_AUTHORITY_INVALID";
  policy.errorCode = -202;
  policy.certificate = chain(3);
  // Both members point to the same chain, yet it is written in full twice; sharing in memory
  // leaves no trace in the JSON.
  policy.validatedCertificate = policy.certificate;
  // The innermost call writes c2, the end of the chain, with no issuer certificate. That text goes
  // into c1, and c1 goes into c0, so the leaf is the outermost object.
  const std::string chainText = certificateText(0, certificateText(1, certificateText(2, "")));
  // The two flags at the end were not set, so their defaults are pinned as well: not issued by a
  // known root, and in the main frame.
  EXPECT_EQ(wireText(policy), R"({"windowId":"w","url":"https:\/\/a.test\/","hostname":"a.test",)"
                              R"("error":"net::ERR_CERT_AUTHORITY_INVALID","errorCode":-202,"certificate":)" +
                                  chainText + ",\"validatedCertificate\":" + chainText +
                                  R"(,"isIssuedByKnownRoot":false,"isMainFrame":true})");

  WebContentsClientCertificatePolicyParams client;
  client.windowId = "w";
  client.url = "https://a.test/";
  client.certificateList = {chain(1), chain(1)};
  EXPECT_EQ(wireText(client), R"({"windowId":"w","url":"https:\/\/a.test\/","certificateList":[)" +
                                  certificateText(0, "") + "," + certificateText(0, "") + "]}");
  // With no certificates the list is written as [] and the member stays present.
  client.certificateList.clear();
  EXPECT_EQ(wireText(client), R"({"windowId":"w","url":"https:\/\/a.test\/","certificateList":[]})");
}

TEST(WebContentsRecordsDeathTest, EncodingACertificatePolicyWithoutItsChainStopsTheProcess) {
  // The "threadsafe" style starts the test program anew for the dying statement instead of going
  // on from a fork, which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  WebContentsCertificatePolicyParams policy;
  // Only one of the two chains is set. The validated one stays null, and that alone has to stop
  // the process.
  policy.certificate = chain(1);
  EXPECT_DEATH(wireText(policy), "a certificate record without its certificate chain");
  WebContentsClientCertificatePolicyParams client;
  // A valid first entry does not help: a single null in the list must stop the process too.
  client.certificateList = {chain(1), nullptr};
  EXPECT_DEATH(wireText(client), "a certificate record without its certificate chain");
}

TEST(WebContentsRecords, ReleasingALongChainDoesNotRecurseAndKeepsSharedLinks) {
  // Freed link by link, 200000 nested releases would overflow the stack.
  auto longChain = chain(200000);
  // This is the only owner of the leaf, so the reset frees the whole chain in one go.
  longChain.reset();

  auto leaf = chain(3);
  // Gives c1 a second owner. Releasing the leaf must then stop at c1 and leave its link to c2 in
  // place; a release that unhooked links without regard to other owners would leave issuerCert
  // null here.
  std::shared_ptr<const WebContentsCertificateParams> middle = leaf->issuerCert;
  leaf.reset();
  ASSERT_NE(middle->issuerCert, nullptr);
  EXPECT_EQ(middle->issuerCert->subjectName, "c2");
}

/// The decoded decision as JSON text, else "error: " and the decoding error's
/// text (its kind, type or key, path and description).
template <class Decision>
std::string decodedText(const std::string& text, std::function<json::value(const Decision&)> describe) {
  // Only decoding errors become text. Any other exception leaves the helper and fails the test, so
  // it cannot pass for an expected answer.
  try {
    return json::serialize(describe(platform::JSONDecoder().decode<Decision>(std::string_view(text))));
  } catch (const platform::DecodingError& error) {
    return std::string("error: ") + error.what();
  }
}

// The optional member is added only when it has a value, so an answer with null and one without
// the member give the same text.
std::string navigation(const std::string& text) {
  return decodedText<WebContentsNavigationPolicyDecision>(text, [](const auto& decision) {
    json::object object{{"cancel", decision.cancel}};
    if (decision.didEmitStartNavigation) object["didEmitStartNavigation"] = *decision.didEmitStartNavigation;
    return json::value(object);
  });
}
// The user name and the password are shown independently, so a decision that carries just one of
// them can be told apart.
std::string login(const std::string& text) {
  return decodedText<WebContentsLoginPolicyDecision>(text, [](const auto& decision) {
    json::object object{{"cancel", decision.cancel}};
    if (decision.username) object["username"] = *decision.username;
    if (decision.password) object["password"] = *decision.password;
    return json::value(object);
  });
}
// The fingerprint is shown just as it was decoded, so a change of letter case or the loss of the
// colons would be noticed.
std::string clientCertificate(const std::string& text) {
  return decodedText<WebContentsClientCertificatePolicyDecision>(text, [](const auto& decision) {
    json::object object{{"cancel", decision.cancel}};
    if (decision.selectedFingerprint) object["selectedFingerprint"] = *decision.selectedFingerprint;
    return json::value(object);
  });
}
std::string certificate(const std::string& text) {
  return decodedText<WebContentsCertificatePolicyDecision>(
      text, [](const auto& decision) { return json::value(json::object{{"cancel", decision.cancel}}); });
}
std::string contentBounds(const std::string& text) {
  return decodedText<WebContentsContentBoundsPolicyDecision>(
      text, [](const auto& decision) { return json::value(json::object{{"cancel", decision.cancel}}); });
}
// Both members are always shown, as neither is optional in this decision; the cases expect an
// error when one is missing or null.
std::string permission(const std::string& text) {
  return decodedText<SessionPermissionDecision>(text, [](const auto& decision) {
    return json::value(json::object{{"handled", decision.handled}, {"granted", decision.granted}});
  });
}

// Strict means no conversions: 0, 1 and "false" are not taken as booleans, and a required member
// may be neither missing nor null. Unknown members are ignored.
TEST(WebContentsRecords, DecisionsDecodeStrictlyWithTheirErrorsAndTakeNullOptionalsAsAbsent) {
  struct Case {
    std::function<std::string(const std::string&)> decode;
    std::string answer;
    std::string expected;
  };
  // Where an answer has several faults, the expected error shows the order of decoding. A login
  // answer with a bad password, user name and cancel, in that order, reports cancel, and a
  // permission answer with a bad granted before a null handled reports handled. The record's order
  // counts, not the order in the text.
  const std::vector<Case> cases = {
      {navigation, R"({"cancel":false})", R"({"cancel":false})"},
      {navigation, R"({"cancel":false,"didEmitStartNavigation":null})", R"({"cancel":false})"},
      {navigation, R"({"cancel":true,"didEmitStartNavigation":true,"extra":[1]})",
       R"({"cancel":true,"didEmitStartNavigation":true})"},
      {navigation, R"({"didEmitStartNavigation":true})",
       R"(error: keyNotFound("cancel"): No value associated with key "cancel". (coding path: <root>))"},
      {navigation, R"({"cancel":null})",
       "error: valueNotFound(Bool): Expected Bool value but found null instead. (coding path: cancel)"},
      {navigation, R"({"cancel":"false"})",
       "error: typeMismatch(Bool): Expected to decode Bool but found a string instead. (coding path: cancel)"},
      {navigation, R"({"cancel":0})",
       "error: typeMismatch(Bool): Expected to decode Bool but found a number instead. (coding path: cancel)"},
      {navigation, R"({"cancel":false,"didEmitStartNavigation":"yes"})",
       "error: typeMismatch(Bool): Expected to decode Bool but found a string instead."
       " (coding path: didEmitStartNavigation)"},
      {navigation, R"([{"cancel":false}])",
       "error: typeMismatch(Dictionary<String, Any>): Expected to decode Dictionary<String, Any>"
       " but found an array instead. (coding path: <root>)"},
      {navigation, "true",
       "error: typeMismatch(Dictionary<String, Any>): Expected to decode Dictionary<String, Any>"
       " but found a bool instead. (coding path: <root>)"},
      {login, R"({"cancel":false,"username":"ann","password":null})", R"({"cancel":false,"username":"ann"})"},
      {login, R"({"cancel":false,"username":"ann","password":"pw"})",
       R"({"cancel":false,"username":"ann","password":"pw"})"},
      {login, R"({"username":"ann"})",
       R"(error: keyNotFound("cancel"): No value associated with key "cancel". (coding path: <root>))"},
      {login, R"({"cancel":false,"username":7})",
       "error: typeMismatch(String): Expected to decode String but found a number instead. (coding path: username)"},
      {login, R"({"cancel":true,"username":null,"password":false})",
       "error: typeMismatch(String): Expected to decode String but found a bool instead. (coding path: password)"},
      {login, R"({"password":1,"username":7,"cancel":"no"})",
       "error: typeMismatch(Bool): Expected to decode Bool but found a string instead. (coding path: cancel)"},
      {clientCertificate, R"({"cancel":false,"selectedFingerprint":"0a:ff"})",
       R"({"cancel":false,"selectedFingerprint":"0a:ff"})"},
      {clientCertificate, R"({"cancel":true,"selectedFingerprint":null})", R"({"cancel":true})"},
      {clientCertificate, R"({"selectedFingerprint":"0A:FF"})",
       R"(error: keyNotFound("cancel"): No value associated with key "cancel". (coding path: <root>))"},
      {clientCertificate, R"({"cancel":false,"selectedFingerprint":["0A:FF"]})",
       "error: typeMismatch(String): Expected to decode String but found an array instead."
       " (coding path: selectedFingerprint)"},
      {certificate, R"({"cancel":true})", R"({"cancel":true})"},
      {certificate, R"({})",
       R"(error: keyNotFound("cancel"): No value associated with key "cancel". (coding path: <root>))"},
      {contentBounds, R"({"cancel":false})", R"({"cancel":false})"},
      {contentBounds, R"({"cancel":"true"})",
       "error: typeMismatch(Bool): Expected to decode Bool but found a string instead. (coding path: cancel)"},
      {contentBounds, "null",
       "error: valueNotFound(Dictionary<String, Any>): Cannot get keyed decoding container -- found null value instead."
       " (coding path: <root>)"},
      {permission, R"({"handled":true,"granted":false})", R"({"handled":true,"granted":false})"},
      {permission, R"({"handled":true})",
       R"(error: keyNotFound("granted"): No value associated with key "granted". (coding path: <root>))"},
      {permission, R"({"handled":false,"granted":null})",
       "error: valueNotFound(Bool): Expected Bool value but found null instead. (coding path: granted)"},
      {permission, R"({"granted":true})",
       R"(error: keyNotFound("handled"): No value associated with key "handled". (coding path: <root>))"},
      {permission, R"({"handled":1,"granted":true})",
       "error: typeMismatch(Bool): Expected to decode Bool but found a number instead. (coding path: handled)"},
      {permission, R"({"granted":"yes","handled":null})",
       "error: valueNotFound(Bool): Expected Bool value but found null instead. (coding path: handled)"},
  };
  for (const auto& testCase : cases) {
    // Expected JSON is parsed and written again by the library that writes the decoded text, so
    // spacing in the table does not matter. Error texts are not JSON and are compared as they
    // stand.
    const std::string expected = testCase.expected.starts_with("error: ")
                                     ? testCase.expected
                                     : json::serialize(json::parse(testCase.expected));
    EXPECT_EQ(testCase.decode(testCase.answer), expected) << testCase.answer;
  }
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel

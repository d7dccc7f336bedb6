/*
 * Pins the JSON form of the records exchanged about web contents, in both directions. Params are
 * filled in, encoded and compared with handwritten JSON; decisions are decoded from handwritten
 * answers and described as text again, or reported as "malformed". Certificate chains get builders
 * of their own, one for the records and one for the matching JSON, which must be changed together.
 * One test is about memory instead: releasing a very long chain, and releasing one whose links are
 * still held elsewhere.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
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

// Parses the encoder's text back into a value, because Boost.JSON compares objects without regard
// to member order; the expected texts may then use their own order and line breaks.
template <class Record>
json::value encoded(const Record& record) {
  return json::parse(platform::JSONEncoder().encode(record).asStringView());
}

// Leaves organizationUnits, locality and state at their defaults, which principalText spells out
// as an empty list and empty texts.
WebContentsCertificatePrincipalParams principal(const std::string& commonName) {
  WebContentsCertificatePrincipalParams name;
  name.commonName = commonName;
  name.organizations = {"Org"};
  name.country = "CH";
  return name;
}

/// A chain of `length` certificates, the leaf first, named c0, c1, ...
std::shared_ptr<const WebContentsCertificateParams> chain(int length) {
  // Null at first, so the last certificate of the chain has no issuerCert; a length of 0 returns
  // null.
  std::shared_ptr<const WebContentsCertificateParams> next;
  // Runs from the far end to the leaf, since each certificate holds its issuer and the issuer must
  // exist first: chain(3) makes c2, c1 and c0, and returns c0.
  for (int index = length - 1; index >= 0; --index) {
    auto certificate = std::make_shared<WebContentsCertificateParams>();
    certificate->data = "-----BEGIN CERTIFICATE-----\nMA==\n-----END CERTIFICATE-----\n";
    certificate->subject = principal("c" + std::to_string(index));
    certificate->subjectName = "c" + std::to_string(index);
    // The issuer is named even where its certificate is not in the chain: in chain(3), c2 names c3
    // but has no issuerCert.
    certificate->issuer = principal("c" + std::to_string(index + 1));
    certificate->issuerName = "c" + std::to_string(index + 1);
    certificate->issuerCert = next;
    certificate->serialNumber = "0A";
    certificate->validStart = 1700000000;
    certificate->validExpiry = 1800000000;
    certificate->fingerprint = "0A:FF";
    next = std::move(certificate);
  }
  return next;
}

// The JSON of what principal() builds; a change to one needs the same change in the other.
std::string principalText(const std::string& commonName) {
  return R"({"commonName":")" + commonName +
         R"(","organizations":["Org"],"organizationUnits":[],"locality":"","state":"","country":"CH"})";
}

// The JSON of one certificate from chain(). The issuerCert text goes in unquoted, so it must be a
// complete JSON object; an empty text leaves the member out. In the raw string, \n stays a JSON
// escape and becomes the line break of the record's data only when parsed.
std::string certificateText(int index, const std::string& issuerCert) {
  const std::string name = "c" + std::to_string(index);
  const std::string issuer = "c" + std::to_string(index + 1);
  return R"({"data":"-----BEGIN CERTIFICATE-----\nMA==\n-----END CERTIFICATE-----\n","issuer":)" +
         principalText(issuer) + R"(,"issuerName":")" + issuer + "\"" +
         (issuerCert.empty() ? "" : ",\"issuerCert\":" + issuerCert) + R"(,"subject":)" + principalText(name) +
         R"(,"subjectName":")" + name +
         R"(","serialNumber":"0A","validStart":1700000000,"validExpiry":1800000000,"fingerprint":"0A:FF"})";
}

// One record and its expected JSON. The record is encoded when the case is reached, so lambdas
// that capture by reference need the test's locals to be alive and in their final state by then.
struct EncodingCase {
  std::string name;
  std::function<json::value()> encode;
  std::string expected;
};

TEST(WebContentsRecords, ParamsEncodeUnderTheirFieldNamesAndLeaveOutAbsentMembers) {
  WebContentsEventParams full;
  full.windowId = "w";
  full.url = "https://a.test/";
  full.errorCode = -1004;
  full.errorDescription = "refused";
  full.isMainFrame = true;
  // False, 0, -1 and the empty text count as present values here and must all be written; an
  // encoder that tested for truth instead of presence would drop them.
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
  // A text that happens to hold JSON: it is encoded as an escaped string, not as a nested object.
  full.contextMenuJSON = R"({"x":1})";
  full.preloadPath = "/p.js";
  full.errorName = "E";
  full.errorMessage = "em";
  full.errorStack = "st";
  full.preferredSize = WebContentsPreferredSize{1, 2};
  full.suggestedFilename = "f.txt";

  // The frame name, disposition and referrer policy stay unset, so the expected JSON also pins
  // their defaults: "", "new-window" and "default".
  WindowOpenRequestParams link;
  link.windowId = "main";
  link.url = "https://b.test/";
  link.features = "width=300";
  link.referrer.url = "https://a.test/";
  // A copy of the plain link, so the two cases differ only in postBody, which the plain link must
  // leave out altogether.
  WindowOpenRequestParams post = link;
  post.postBody = WindowOpenPostBodyParams{{WindowOpenUploadRawDataParams{"rawData", "YT0x"}},
                                           "multipart/form-data", "XyZ"};

  WebContentsNavigationPolicyParams navigation;
  navigation.windowId = "w";
  navigation.url = "https://a.test/next";
  navigation.isMainFrame = false;
  // Process 0 is written like any other number. isSameDocument is not set here and is still
  // expected, as false.
  navigation.osProcessId = 0;
  navigation.frameRoutingId = 1000001;

  WebContentsLoginPolicyParams login;
  login.windowId = "w";
  login.url = "https://a.test/";
  // The last member is the realm; left empty, it is still written as "".
  login.authInfo = WebContentsAuthInfoParams{true, "basic", "proxy.test", 8080, ""};

  // Neither this record nor the request below sets a permission; both are expected to say "media"
  // by default.
  SessionPermissionCheckParams check;
  check.windowId = "aiAgent";
  check.requestingOrigin = "https://a.test";
  check.details = SessionPermissionCheckDetails{"https://a.test", "unknown", "https://a.test/cam", true};
  SessionPermissionRequestParams request;
  request.windowId = "aiAgent";
  request.details = SessionPermissionRequestDetails{"https://a.test/cam", false, "https://a.test", {"video", "audio"}};

  const std::vector<EncodingCase> cases = {
      {"event with only its window", [] {
         WebContentsEventParams bare;
         bare.windowId = "w";
         return encoded(bare);
       },
       R"({"windowId":"w"})"},
      {"event with every member", [&] { return encoded(full); },
       R"({"windowId":"w","url":"https://a.test/","errorCode":-1004,"errorDescription":"refused","isMainFrame":true,
           "isSameDocument":false,"httpResponseCode":-1,"httpStatusText":"","requestId":7,"osProcessId":0,
           "frameRoutingId":1000000,"parentFrameProcessId":42,"parentFrameRoutingId":0,
           "favicons":["https://a.test/i.png"],"reason":"crashed","exitCode":0,"level":"warning","message":"m",
           "lineNumber":3,"sourceId":"s.js","audible":true,"color":"#fff","cursorType":"pointer",
           "contextMenuJSON":"{\"x\":1}","preloadPath":"/p.js","errorName":"E","errorMessage":"em","errorStack":"st",
           "preferredSize":{"width":1,"height":2},"suggestedFilename":"f.txt"})"},
      {"window event", [] { return encoded(WindowEventParams{"w"}); }, R"({"windowId":"w"})"},
      {"window-open for a plain link", [&] { return encoded(link); },
       R"({"windowId":"main","url":"https://b.test/","frameName":"","features":"width=300","disposition":"new-window",
           "referrer":{"url":"https://a.test/","policy":"default"}})"},
      {"window-open for a form post", [&] { return encoded(post); },
       R"({"windowId":"main","url":"https://b.test/","frameName":"","features":"width=300","disposition":"new-window",
           "referrer":{"url":"https://a.test/","policy":"default"},
           "postBody":{"data":[{"type":"rawData","bytes":"YT0x"}],"contentType":"multipart/form-data",
                       "boundary":"XyZ"}})"},
      {"navigation policy with process 0", [&] { return encoded(navigation); },
       R"({"windowId":"w","url":"https://a.test/next","isMainFrame":false,"isSameDocument":false,"osProcessId":0,
           "frameRoutingId":1000001})"},
      {"login policy without a realm", [&] { return encoded(login); },
       R"({"windowId":"w","url":"https://a.test/","authInfo":{"isProxy":true,"scheme":"basic","host":"proxy.test",
           "port":8080,"realm":""}})"},
      {"content bounds policy", [] { return encoded(WebContentsContentBoundsPolicyParams{"w", -5, 10, 1, 2}); },
       R"({"windowId":"w","x":-5,"y":10,"width":1,"height":2})"},
      {"permission check", [&] { return encoded(check); },
       R"({"windowId":"aiAgent","permission":"media","requestingOrigin":"https://a.test",
           "details":{"securityOrigin":"https://a.test","mediaType":"unknown","requestingUrl":"https://a.test/cam",
                      "isMainFrame":true}})"},
      {"permission request", [&] { return encoded(request); },
       R"({"windowId":"aiAgent","permission":"media","details":{"requestingUrl":"https://a.test/cam",
           "isMainFrame":false,"securityOrigin":"https://a.test","mediaTypes":["video","audio"]}})"},
  };
  // Both sides are parsed values, so the line breaks and indentation in the expected texts do not
  // matter.
  for (const auto& testCase : cases) {
    EXPECT_EQ(testCase.encode(), json::parse(testCase.expected)) << testCase.name;
  }
}

TEST(WebContentsRecords, CertificateChainsNestLeafOutermostAndAppearTwiceInThePolicy) {
  WebContentsCertificatePolicyParams policy;
  policy.windowId = "w";
  policy.url = "https://a.test/";
  policy.hostname = "a.test";
  policy.error = "net::ERR_CERT_AUTHORITY_INVALID";
  policy.errorCode = -202;
  policy.certificate = chain(3);
  // Both members share one chain, yet the JSON must carry it in full twice, as it has no way to
  // refer back. The two flags at the end of the expected text are defaults: isIssuedByKnownRoot
  // false and isMainFrame true.
  policy.validatedCertificate = policy.certificate;
  // Built from the inside out: c2 without an issuerCert, c1 around it, and the leaf c0 outermost.
  const std::string chainText = certificateText(0, certificateText(1, certificateText(2, "")));
  EXPECT_EQ(encoded(policy),
            json::parse(R"({"windowId":"w","url":"https://a.test/","hostname":"a.test",
                            "error":"net::ERR_CERT_AUTHORITY_INVALID","errorCode":-202,"certificate":)" +
                        chainText + ",\"validatedCertificate\":" + chainText +
                        R"(,"isIssuedByKnownRoot":false,"isMainFrame":true})"));

  WebContentsClientCertificatePolicyParams client;
  client.windowId = "w";
  client.url = "https://a.test/";
  // Two separate chains of one certificate each; both leaves are named c0, so the same text is
  // expected twice.
  client.certificateList = {chain(1), chain(1)};
  EXPECT_EQ(encoded(client), json::parse(R"({"windowId":"w","url":"https://a.test/","certificateList":[)" +
                                         certificateText(0, "") + "," + certificateText(0, "") + "]}"));
}

TEST(WebContentsRecords, ReleasingALongChainDoesNotRecurseAndKeepsSharedLinks) {
  // Freed link by link, 200000 nested releases would overflow the stack.
  auto longChain = chain(200000);
  // This is the only owner, so all 200000 certificates are released within this one call; a crash
  // here is the failure the test looks for.
  longChain.reset();

  auto leaf = chain(3);
  // Gives c1 a second owner beside the link from c0.
  std::shared_ptr<const WebContentsCertificateParams> middle = leaf->issuerCert;
  // Frees c0 alone. A release that walks down the chain must stop at c1, which is still held; if
  // it went on unlinking, c1 would lose its issuer c2 and the next check would fail.
  leaf.reset();
  ASSERT_NE(middle->issuerCert, nullptr);
  EXPECT_EQ(middle->issuerCert->subjectName, "c2");
}

/// "malformed", or the decoded decision as JSON text.
template <class Decision>
std::string decodedText(const std::string& text, std::function<json::value(const Decision&)> describe) {
  // Only a DecodingError counts as "malformed"; another exception escapes and fails the test, so a
  // refusal for some other reason is not mistaken for strict decoding.
  try {
    return json::serialize(describe(platform::JSONDecoder().decode<Decision>(std::string_view(text))));
  } catch (const platform::DecodingError&) {
    return "malformed";
  }
}

// Adds the optional member only when it holds a value, so null and a missing member give the same
// text. The login and client certificate helpers below work alike.
std::string navigation(const std::string& text) {
  return decodedText<WebContentsNavigationPolicyDecision>(text, [](const auto& decision) {
    json::object object{{"cancel", decision.cancel}};
    if (decision.didEmitStartNavigation) object["didEmitStartNavigation"] = *decision.didEmitStartNavigation;
    return json::value(object);
  });
}
std::string login(const std::string& text) {
  return decodedText<WebContentsLoginPolicyDecision>(text, [](const auto& decision) {
    json::object object{{"cancel", decision.cancel}};
    if (decision.username) object["username"] = *decision.username;
    if (decision.password) object["password"] = *decision.password;
    return json::value(object);
  });
}
// The fingerprint is shown as decoded, so a change of its letter case would be noticed: "0a:ff"
// must not come back as "0A:FF".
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
// Both members are plain values and are shown even when false; an answer that lacks either one, or
// has null for it, never gets this far.
std::string permission(const std::string& text) {
  return decodedText<SessionPermissionDecision>(text, [](const auto& decision) {
    return json::value(json::object{{"handled", decision.handled}, {"granted", decision.granted}});
  });
}

// Required members must be there with the exact JSON type: "false" and 0 are not taken for a
// boolean, nor null for a missing one. Optional members may be null but not of another type,
// unknown members are ignored, and an object wrapped in an array is refused.
TEST(WebContentsRecords, DecisionsDecodeStrictlyAndTakeNullOptionalsAsAbsent) {
  struct Case {
    std::function<std::string(const std::string&)> decode;
    std::string answer;
    // Either the word "malformed" or the JSON that the decode helper should produce.
    std::string expected;
  };
  const std::vector<Case> cases = {
      {navigation, R"({"cancel":false})", R"({"cancel":false})"},
      {navigation, R"({"cancel":false,"didEmitStartNavigation":null})", R"({"cancel":false})"},
      {navigation, R"({"cancel":true,"didEmitStartNavigation":true,"extra":[1]})",
       R"({"cancel":true,"didEmitStartNavigation":true})"},
      {navigation, R"({"didEmitStartNavigation":true})", "malformed"},
      {navigation, R"({"cancel":null})", "malformed"},
      {navigation, R"({"cancel":"false"})", "malformed"},
      {navigation, R"({"cancel":0})", "malformed"},
      {navigation, R"({"cancel":false,"didEmitStartNavigation":"yes"})", "malformed"},
      {navigation, R"([{"cancel":false}])", "malformed"},
      {navigation, "true", "malformed"},
      {login, R"({"cancel":false,"username":"ann","password":null})", R"({"cancel":false,"username":"ann"})"},
      {login, R"({"cancel":false,"username":"ann","password":"pw"})",
       R"({"cancel":false,"username":"ann","password":"pw"})"},
      {login, R"({"username":"ann"})", "malformed"},
      {login, R"({"cancel":false,"username":7})", "malformed"},
      {clientCertificate, R"({"cancel":false,"selectedFingerprint":"0a:ff"})",
       R"({"cancel":false,"selectedFingerprint":"0a:ff"})"},
      {clientCertificate, R"({"cancel":true,"selectedFingerprint":null})", R"({"cancel":true})"},
      {clientCertificate, R"({"selectedFingerprint":"0A:FF"})", "malformed"},
      {certificate, R"({"cancel":true})", R"({"cancel":true})"},
      {certificate, R"({})", "malformed"},
      {contentBounds, R"({"cancel":false})", R"({"cancel":false})"},
      {contentBounds, R"({"cancel":"true"})", "malformed"},
      {permission, R"({"handled":true,"granted":false})", R"({"handled":true,"granted":false})"},
      {permission, R"({"handled":true})", "malformed"},
      {permission, R"({"handled":false,"granted":null})", "malformed"},
      {permission, R"({"granted":true})", "malformed"},
  };
  for (const auto& testCase : cases) {
    // "malformed" is not JSON and would make the parser throw, so it is kept as it is. Other texts
    // are parsed and written again to get the serializer's spacing. This comparison is between
    // strings and Boost.JSON keeps insertion order, so the expected members must stand in the
    // order in which the helper adds them, such as cancel before username.
    const std::string expected = testCase.expected == "malformed"
                                     ? testCase.expected
                                     : json::serialize(json::parse(testCase.expected));
    EXPECT_EQ(testCase.decode(testCase.answer), expected) << testCase.answer;
  }
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel

/*
 * Checks how a web view's UI requests become the records and strings handed on: window features,
 * form post bodies, multipart boundaries, window open requests, security origins and capture
 * types. Records are compared as compact JSON text through encoded and described, so a renamed or
 * reordered field fails too. PiecesStream plays the request's body stream, and largeBodyStream
 * fills it with a body that takes several reads.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "Platform/Foundation/JSONEncoder.hpp"
#include "TovelRuntimeCore/WebView/WebViewChallenges.hpp"
#include "TovelRuntimeCore/WebView/WebViewUIRequests.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::Data;
using platform::URLRequest;

/// A body stream that gives its pieces in turn, then the end (or a read
/// error), and counts its reads.
class PiecesStream final : public platform::InputStream {
 public:
  PiecesStream(std::deque<Data> pieces, bool failsAtEnd) : pieces_(std::move(pieces)), failsAtEnd_(failsAtEnd) {}
  std::optional<Data> read() override {
    ++reads;
    // Empty data means the end and no value means an error, so a reader has to tell the two apart.
    // Once the pieces are used up, each further read gives the same answer.
    if (pieces_.empty()) return failsAtEnd_ ? std::nullopt : std::optional<Data>(Data());
    Data piece = std::move(pieces_.front());
    pieces_.pop_front();
    return piece;
  }
  // Also counts the read that finds the end or the error, not just those that give data.
  int reads = 0;

 private:
  std::deque<Data> pieces_;
  // True ends the stream with an error, false with an empty read.
  bool failsAtEnd_;
};

/// A 40000-byte body in reads of at most 16384 bytes.
std::shared_ptr<PiecesStream> largeBodyStream(bool failsAtEnd = false) {
  std::deque<Data> pieces;
  std::size_t left = 40000;
  while (left > 0) {
    // The pieces come out as 16384, 16384 and 7232 bytes.
    const std::size_t size = left < 16384 ? left : 16384;
    pieces.push_back(Data::fromString(std::string(size, 'x')));
    left -= size;
  }
  return std::make_shared<PiecesStream>(std::move(pieces), failsAtEnd);
}

URLRequest request(const std::string& method, std::optional<std::string> contentType, std::optional<Data> body) {
  URLRequest request(*platform::URL::fromString("https://app.test/submit"));
  request.httpMethod = method;
  if (contentType) request.setValue(*contentType, "Content-Type");
  request.httpBody = std::move(body);
  return request;
}

/// A record as the backend reads it, in compact JSON.
template <class Record>
std::string encoded(const Record& record) {
  // Parsing and serializing again evens out spacing and optional escapes in the encoder's text, so
  // the expected strings below can be plain compact JSON.
  return boost::json::serialize(boost::json::parse(platform::JSONEncoder().encode(record).asStringView()));
}

/// The post body as the backend reads it ("none" when absent).
std::string described(const std::optional<WindowOpenPostBodyParams>& body) { return body ? encoded(*body) : "none"; }

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(WebViewUIRequests, WindowFeaturesAreTheSetOnesInTheirOrder) {
  platform::WindowFeatures sizeOnly;
  sizeOnly.width = 640;
  sizeOnly.height = 480;
  platform::WindowFeatures all;
  all.toolbarsVisibility = false;
  all.statusBarVisibility = true;
  all.menuBarVisibility = false;
  all.allowsResizing = true;
  all.height = 480;
  all.width = 640.5;
  all.y = -20;
  all.x = 0;
  EXPECT_EQ(windowFeaturesDescription({}), "");
  EXPECT_EQ(windowFeaturesDescription(sizeOnly), "width=640,height=480");
  // The order is fixed by the function and not by the assignments above. A zero or false that was
  // set still appears, as in x=0 and menubar=0, whereas an unset feature is left out. Whole
  // numbers have no decimals, while 640.5 keeps its fraction.
  EXPECT_EQ(windowFeaturesDescription(all), "x=0,y=-20,width=640.5,height=480,resizable=1,menubar=0,status=1,toolbar=0");
}

TEST(WebViewUIRequests, OnlyAFormPostWithABodyCarriesIt) {
  const Data form = Data::fromString("a=1&b=%C3%A9");
  struct Case {
    const char* name;
    URLRequest request;
    std::string expected;
  };
  URLRequest streamed = request("POST", "application/x-www-form-urlencoded", std::nullopt);
  // Kept in a variable of its own so that its read count can be checked after the table has run.
  auto stream = largeBodyStream();
  streamed.httpBodyStream = stream;
  URLRequest brokenStream = request("POST", "application/x-www-form-urlencoded", std::nullopt);
  // This stream gives all 40000 bytes before it fails. The expected result is "none", so a body
  // that broke off is dropped whole and not passed on in part.
  brokenStream.httpBodyStream = largeBodyStream(true);
  URLRequest emptyStream = request("POST", "application/x-www-form-urlencoded", std::nullopt);
  emptyStream.httpBodyStream = std::make_shared<PiecesStream>(std::deque<Data>{}, false);
  const std::string formBase64 = form.base64EncodedString();
  // Method and media type match in any letter case, and the recorded type is lower case without
  // blanks or parameters: " Application/X-WWW-Form-Urlencoded ; charset=UTF-8" becomes
  // "application/x-www-form-urlencoded". An empty boundary leaves the field out but keeps the
  // data. A stream serves as the body when httpBody is absent, and one that ends without data
  // counts as no body.
  const std::vector<Case> cases{
      {"GET", request("GET", "application/x-www-form-urlencoded", form), "none"},
      {"POST without Content-Type", request("POST", std::nullopt, form), "none"},
      {"JSON", request("POST", "application/json", form), "none"},
      {"form without body", request("POST", "application/x-www-form-urlencoded", std::nullopt), "none"},
      {"form", request("post", " Application/X-WWW-Form-Urlencoded ; charset=UTF-8", form),
       R"({"data":[{"type":"rawData","bytes":")" + formBase64 +
           R"("}],"contentType":"application/x-www-form-urlencoded"})"},
      {"multipart, quoted boundary", request("POST", "Multipart/Form-Data; boundary=\"xyz\"", form),
       R"({"data":[{"type":"rawData","bytes":")" + formBase64 +
           R"("}],"contentType":"multipart/form-data","boundary":"xyz"})"},
      {"multipart, empty boundary", request("POST", "multipart/form-data; boundary=", form),
       R"({"data":[{"type":"rawData","bytes":")" + formBase64 + R"("}],"contentType":"multipart/form-data"})"},
      {"stream", streamed,
       R"({"data":[{"type":"rawData","bytes":")" + Data::fromString(std::string(40000, 'x')).base64EncodedString() +
           R"("}],"contentType":"application/x-www-form-urlencoded"})"},
      {"stream that fails", brokenStream, "none"},
      {"empty stream", emptyStream, "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(described(windowOpenPostBody(c.request)), c.expected) << c.name;
  // Three reads of data and the final empty one.
  EXPECT_EQ(stream->reads, 4);
}

TEST(WebViewUIRequests, TheBoundaryIsTheFirstBoundaryParameter) {
  struct Case {
    const char* contentType;
    std::optional<std::string> boundary;
  };
  // The third row combines several rules: the empty parameter between the semicolons is skipped,
  // the name matches in any letter case with blanks around it, quotes are stripped from both ends
  // even when doubled, the inner blank stays, and the later "second" is ignored. A parameter
  // splits at its first equals sign, so "boundary==x" gives "=x", and "=x" has an empty name and
  // is passed over.
  const std::vector<Case> cases{
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=abc", "abc"},
      {"multipart/form-data;; charset=utf-8 ;\n BOUNDARY = \"\"abc def\" ;boundary=second", "abc def"},
      {"boundary=abc", std::nullopt},                       // the media type is no parameter
      {"multipart/form-data; boundary", std::nullopt},      // no value
      {"multipart/form-data; boundary=\"\"", std::nullopt},  // nothing left
      {"multipart/form-data; boundary==x", "=x"},
      {"multipart/form-data; =x; boundary=y", "y"},
  };
  for (const Case& c : cases) EXPECT_EQ(multipartBoundary(c.contentType), c.boundary) << c.contentType;
  // A null stream gives no value, which differs from the empty data of a stream that ends at once.
  EXPECT_EQ(readRequestBodyStream(nullptr), std::nullopt);
}

TEST(WebViewUIRequests, AWindowOpenRecordTakesItsReferrerFromTheHeaderElseTheOpener) {
  platform::NavigationAction action;
  action.request = request("GET", std::nullopt, std::nullopt);
  action.sourceFrame.url = "http://localhost:5173/page.html";
  platform::WindowFeatures features;
  features.width = 300;
  WindowOpenRequestParams params = windowOpenRequest("w1", action, features);
  // No referrer header is set yet, so the referrer is the address of the frame that asked for the
  // window.
  EXPECT_EQ(encoded(params),
            R"({"windowId":"w1","url":"https://app.test/submit","frameName":"","features":"width=300",)"
            R"("disposition":"new-window","referrer":{"url":"http://localhost:5173/page.html","policy":"default"}})");

  // The header now wins over the opener's address. It is set as "referer" and removed below as
  // "Referer", because HTTP header names ignore letter case.
  action.request.setValue("https://ref.test/", "referer");
  EXPECT_EQ(windowOpenRequest("w1", action, {}).referrer.url, "https://ref.test/");
  // With the URL, the opener's address and the header all gone, the record falls back to
  // about:blank and an empty referrer.
  action.request.url.reset();
  action.sourceFrame.url.clear();
  action.request.setValue(std::nullopt, "Referer");
  params = windowOpenRequest("w1", action, {});
  EXPECT_EQ(params.url, "about:blank");
  EXPECT_EQ(params.referrer.url, "");
}

TEST(WebViewUIRequests, AnOriginReadsSchemeHostAndAnyPortOtherThanTheDefault) {
  struct Case {
    platform::SecurityOrigin origin;
    std::string text;
  };
  const std::vector<Case> cases{
      {{"https", "a.test", 443}, "https://a.test/"},
      {{"https", "a.test", 8443}, "https://a.test:8443/"},
      {{"http", "a.test", 0}, "http://a.test/"},
      {{"http", "a.test", 80}, "http://a.test/"},
      {{"http", "a.test", 443}, "http://a.test:443/"},
      {{"http", "a.test", -1}, "http://a.test/"},
      {{"", "a.test", 443}, "https://a.test/"},
      {{"file", "", 0}, "file://"},
      {{"tovel", "app", 0}, "tovel://app/"},
  };
  for (const Case& c : cases) EXPECT_EQ(securityOriginString(c.origin), c.text) << c.text;
}

TEST(WebViewUIRequests, CaptureTypesNameTheirRecordsCapabilitiesAndDevices) {
  using platform::CaptureMediaType;
  using platform::MediaCaptureType;
  using Strings = std::vector<std::string>;
  // A value the functions have no case for. They answer with the name "unknown" or an empty list
  // and do not fail.
  const auto unknown = static_cast<MediaCaptureType>(7);
  EXPECT_EQ(mediaCaptureTypeName(MediaCaptureType::cameraAndMicrophone), "cameraAndMicrophone");
  EXPECT_EQ(mediaCaptureTypeName(unknown), "unknown");
  EXPECT_EQ(mediaCaptureCheckType(MediaCaptureType::camera), "video");
  EXPECT_EQ(mediaCaptureCheckType(MediaCaptureType::microphone), "audio");
  // The check type is a single word, so the combined capture has none and reads "unknown". The
  // request types below list both parts instead, video before audio.
  EXPECT_EQ(mediaCaptureCheckType(MediaCaptureType::cameraAndMicrophone), "unknown");
  EXPECT_EQ(mediaCaptureRequestTypes(MediaCaptureType::cameraAndMicrophone), (Strings{"video", "audio"}));
  EXPECT_EQ(mediaCaptureRequestTypes(unknown), Strings{});
  EXPECT_EQ(mediaCaptureCapabilities(MediaCaptureType::cameraAndMicrophone), (Strings{"camera", "microphone"}));
  EXPECT_EQ(mediaCaptureCapabilities(unknown), Strings{});
  EXPECT_EQ(mediaCaptureDevices(MediaCaptureType::cameraAndMicrophone),
            (std::vector<CaptureMediaType>{CaptureMediaType::video, CaptureMediaType::audio}));
}

}  // namespace tovel

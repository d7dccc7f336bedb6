/*
 * Checks the functions that turn load parameters into a request: reading options from JSON, taking
 * data URLs apart, comparing origins, choosing the referrer, applying extra header lines and
 * building the upload body. No controller or backend takes part; a test passes literal input and
 * compares the result. An empty optional stands for "nothing usable" and is kept apart from an
 * empty value. Just the upload test touches the disk, in a temporary folder.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <boost/json/parse.hpp>

#include "TovelRuntimeCore/WebView/WebViewControllerLoadOptions.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

// Dereferences the parsed result directly, so it is meant for literals that do parse.
platform::URL url(const char* text) { return *platform::URL::fromString(text); }

boost::json::object object(const char* json) { return boost::json::parse(json).as_object(); }

std::string text(const platform::Data& data) { return std::string(data.asStringView()); }

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// A member of the wrong type is dropped by itself: the number given as userAgent is ignored while
// httpReferrer beside it is kept.
TEST(WebViewLoadOptionsTest, OptionsTakeOnlyMembersOfTheirType) {
  const auto none = WebViewLoadURLOptions::fromParameters(nullptr);
  EXPECT_FALSE(none.httpReferrer || none.userAgent || none.baseURLForDataURL);
  EXPECT_TRUE(none.postData.empty());

  const auto parameters = object(R"({"userAgent":7,"httpReferrer":"https://a.example/","postData":{"type":"rawData"},
                                     "extraHeaders":"A: 1","baseURLForDataURL":"https://b.example/"})");
  const auto options = WebViewLoadURLOptions::fromParameters(&parameters);
  EXPECT_EQ(options.userAgent, std::nullopt);
  EXPECT_EQ(options.httpReferrer, "https://a.example/");
  EXPECT_EQ(options.extraHeaders, "A: 1");
  EXPECT_TRUE(options.postData.empty());
  // A list is taken whole or not at all: the 3 in second place discards the valid part before it
  // too. The type names inside the parts are not checked at this stage.
  const auto mixed = object(R"({"postData":[{"type":"rawData"},3]})");
  EXPECT_TRUE(WebViewLoadURLOptions::fromParameters(&mixed).postData.empty());
  const auto parts = object(R"({"postData":[{"type":"rawData"},{"type":"file"}]})");
  EXPECT_EQ(WebViewLoadURLOptions::fromParameters(&parts).postData.size(), 2u);
}

TEST(WebViewLoadOptionsTest, DataURLsGiveTypeCharsetAndPayloadOrNothing) {
  struct Case {
    const char* url;
    std::optional<ParsedDataURL> expected;
  };
  // Without a media type the result is text/plain in US-ASCII. The base64 marker counts in any
  // case of letters and even without a semicolon before it, while a charset keeps its spelling. A
  // bad escape such as %zz leaves the payload as it stands, but base64 that lacks padding or holds
  // a line break gives nothing, as do a missing comma and another scheme.
  const Case cases[] = {
      {"data:,Hello%2C%20World", ParsedDataURL{"text/plain", "US-ASCII", platform::Data::fromString("Hello, World")}},
      {"data:text/html;charset=UTF-8;base64,PGI+aGk8L2I+",
       ParsedDataURL{"text/html", "UTF-8", platform::Data::fromString("<b>hi</b>")}},
      {"data:base64,aGk=", ParsedDataURL{"text/plain", "US-ASCII", platform::Data::fromString("hi")}},
      {"data:text/plain;CharSet=Latin1;BASE64,aGk=", ParsedDataURL{"text/plain", "Latin1", platform::Data::fromString("hi")}},
      {"data:,100%zz", ParsedDataURL{"text/plain", "US-ASCII", platform::Data::fromString("100%zz")}},
      {"data:;base64,aGk", std::nullopt},
      {"data:;base64,aG\nk=", std::nullopt},
      {"data:text/plain", std::nullopt},
      {"https://a.example/,x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDataURL(c.url), c.expected) << c.url;
}

TEST(WebViewLoadOptionsTest, OriginsAndDowngrades) {
  // Scheme and host compare without regard to case, and a missing port equals the scheme's
  // default, here 80.
  EXPECT_TRUE(isSameOrigin(url("HTTP://Example.COM/a"), url("http://example.com:80/b")));
  EXPECT_FALSE(isSameOrigin(url("https://example.com/"), url("https://example.com:8443/")));
  // File URLs have no host and do not count as one origin, whatever their paths.
  EXPECT_FALSE(isSameOrigin(url("file:///a"), url("file:///b")));
  EXPECT_TRUE(isSameOrigin(url("tovel://app/a"), url("tovel://APP/b")));
  EXPECT_TRUE(isHTTPSDowngrade(url("HTTPS://a.example/"), url("http://a.example/")));
  EXPECT_FALSE(isHTTPSDowngrade(url("https://a.example/"), url("https://a.example/")));
  EXPECT_FALSE(isHTTPSDowngrade(url("http://a.example/"), url("http://a.example/")));
  // A relative URL has no scheme, so there is nothing to downgrade from.
  EXPECT_FALSE(isHTTPSDowngrade(url("/relative"), url("http://a.example/")));
  // User, password, path, query and fragment go; an explicit port stays and the path becomes "/".
  EXPECT_EQ(originString(url("https://user:pw@a.example:8443/p/q?x=1#f")), "https://a.example:8443/");
  EXPECT_EQ(originString(url("https://a.example")), "https://a.example/");
  EXPECT_EQ(originString(url("file:///tmp/x")), std::nullopt);
}

TEST(WebViewLoadOptionsTest, ReferrerFollowsItsPolicy) {
  const std::optional<std::string> referrer = "https://a.example/page?x=1#top";
  // Even the full form loses the fragment "#top".
  const std::string full = "https://a.example/page?x=1";
  const std::string origin = "https://a.example/";
  struct Case {
    std::optional<std::string> policy;
    const char* target;
    std::optional<std::string> expected;
  };
  // With no policy, a downgrade sends nothing, another origin gets the origin, and the same origin
  // gets the full URL; port 443 still counts as the same. Policy names ignore case, and an unknown
  // name acts like unsafe-url, sending the full URL even to plain http.
  const Case cases[] = {
      {std::nullopt, "http://b.example/", std::nullopt},
      {std::nullopt, "https://b.example/", origin},
      {std::nullopt, "https://a.example:443/other", full},
      {"NO-REFERRER", "https://a.example/", std::nullopt},
      {"origin", "https://a.example/", origin},
      {"same-origin", "https://b.example/", std::nullopt},
      {"same-origin", "https://a.example/x", full},
      {"strict-origin", "http://b.example/", std::nullopt},
      {"strict-origin", "https://b.example/", origin},
      {"no-referrer-when-downgrade", "https://b.example/", full},
      {"no-referrer-when-downgrade", "http://b.example/", std::nullopt},
      {"unsafe-url", "http://b.example/", full},
      {"something-else", "http://b.example/", full},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(referrerHeaderValue(referrer, c.policy, url(c.target)), c.expected)
        << c.policy.value_or("(none)") << " " << c.target;
  }
  // A referrer that is no URL goes out unchanged, since it has no parts to cut; an empty or absent
  // one sends no header under any policy tried here.
  EXPECT_EQ(referrerHeaderValue(std::string("not a url"), std::nullopt, url("https://a.example/")), "not a url");
  EXPECT_EQ(referrerHeaderValue(std::string(), std::nullopt, url("https://a.example/")), std::nullopt);
  EXPECT_EQ(referrerHeaderValue(std::nullopt, "unsafe-url", url("https://a.example/")), std::nullopt);
}

TEST(WebViewLoadOptionsTest, ExtraHeadersSetNamedLinesAndTheLastOneWins) {
  platform::URLRequest request(url("https://a.example/"));
  // Lines end at a newline, a carriage return with newline, U+2028 or a vertical tab. Lines with
  // no colon or no name are skipped and values are trimmed, so X-Dup ends as "b"; a name with
  // nothing after the colon sets an empty value. The X after \x0b is no hex digit, so the escape
  // stops there.
  applyExtraHeaders(std::string("A: 1\n\nB:2\r\nno colon\n: empty name\u2028X-Dup: a\x0bX-Dup:  b  \nEmpty:"), request);
  EXPECT_EQ(request.allHTTPHeaderFields,
            (platform::HTTPHeaderFields{{"A", "1"}, {"B", "2"}, {"X-Dup", "b"}, {"Empty", ""}}));
  applyExtraHeaders(std::nullopt, request);
  EXPECT_EQ(request.allHTTPHeaderFields.size(), 4u);
}

TEST(WebViewLoadOptionsTest, UploadBodiesJoinRawPartsAndFileRanges) {
  platform::testing::TemporaryDirectory folder;
  const auto file = (folder / "ten.bin").string();
  { std::ofstream(file, std::ios::binary) << "0123456789"; }
  auto filePart = [&](const std::string& extra) {
    // The extra members must bring their own leading comma.
    return object(("{\"type\":\"file\",\"filePath\":\"" + file + "\"" + extra + "}").c_str());
  };
  struct Case {
    std::string extra;
    std::optional<std::string> expected;
  };
  // The file has ten bytes. An offset of 12 lies past the end and gives nothing, a length of 0
  // means up to the end, and 50 is cut to what is left. Fractions are dropped (2.9 becomes 2), a
  // negative offset becomes 0, and an offset given as a string is ignored.
  const Case cases[] = {
      {R"(,"offset":2,"length":3)", "234"}, {R"(,"offset":12)", std::nullopt},  {R"(,"offset":2,"length":0)", "23456789"},
      {R"(,"offset":2,"length":50)", "23456789"}, {R"(,"offset":2.9,"length":1)", "2"}, {R"(,"offset":-4,"length":2)", "01"},
      {R"(,"offset":"2")", "0123456789"},
  };
  for (const auto& c : cases) {
    const auto body = uploadBody({filePart(c.extra)});
    EXPECT_EQ(body ? std::optional(TOVEL_UNITY_ID::text(*body)) : std::nullopt, c.expected) << c.extra;
  }
  // An offset equal to the size is still valid and gives empty data, unlike 12 in the table above.
  EXPECT_EQ(uploadFileData(filePart(R"(,"offset":10)")), platform::Data());

  // The raw part decodes to "hi" and the file adds "89"; the part of another type and the one
  // without a type add nothing.
  const auto joined = uploadBody({object(R"({"type":"rawData","bytes":"aGk="})"), filePart(R"(,"offset":8)"),
                                  object(R"({"type":"other","bytes":"aGk="})"), object(R"({"bytes":"aGk="})")});
  EXPECT_EQ(joined ? TOVEL_UNITY_ID::text(*joined) : "", "hi89");
  // When no part can be used there is no body at all, rather than an empty one.
  EXPECT_EQ(uploadBody({object(R"({"type":"rawData","bytes":"not base64!"})"),
                        object(R"({"type":"file","filePath":"/nonexistent/tovel-upload"})"),
                        object(R"({"type":"file","filePath":7})")}),
            std::nullopt);
  // A folder exists but cannot be read as a file.
  EXPECT_EQ(uploadFileData(object(("{\"filePath\":\"" + folder.path().string() + "\"}").c_str())), std::nullopt);
}

TEST(WebViewLoadOptionsTest, IntegerValuesTruncateFiniteNumbersOnly) {
  // Both 1e300 and 18446744073709551615 are numbers beyond the signed 64-bit range, so they are
  // refused like the values that are not numbers. Truncation goes towards zero, making -2.9 into
  // -2.
  const auto values = boost::json::parse(R"([5, 2.9, -2.9, 1e300, "3", true, null, 18446744073709551615])").as_array();
  EXPECT_EQ(integerValue(&values[0]), 5);
  EXPECT_EQ(integerValue(&values[1]), 2);
  EXPECT_EQ(integerValue(&values[2]), -2);
  for (std::size_t i = 3; i < values.size(); ++i) EXPECT_EQ(integerValue(&values[i]), std::nullopt) << i;
  EXPECT_EQ(integerValue(nullptr), std::nullopt);
}

}  // namespace tovel

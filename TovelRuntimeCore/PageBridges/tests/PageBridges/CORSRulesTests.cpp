/*
 * Checks the CORS helpers that the scheme handlers use, from the single decision up to the
 * combined call. The first test fixes which pairs of origin and document are echoed, the next two
 * fix how the header table is searched and how Vary grows, and the last runs them together on a
 * request. Expected tables are compared whole, so a header too many fails as well as one missing.
 */
#include "TovelRuntimeCore/PageBridges/CORSRules.hpp"

#include <gtest/gtest.h>

#include "Platform/Values/URL.hpp"
#include "Platform/WebKit/URLRequest.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

std::optional<platform::URL> url(const char* text) { return platform::URL::fromString(text); }

// A null origin or document leaves that field unset, which stands for a request that came without
// it.
platform::URLRequest request(const char* origin, const char* document) {
  platform::URLRequest request(*url("tovel-core://components.js"));
  if (origin) request.setValue(std::string(origin), "origin");
  if (document) request.mainDocumentURL = url(document);
  return request;
}

}  // namespace TOVEL_UNITY_ID
using namespace TOVEL_UNITY_ID;

TEST(CORSRulesTest, OriginIsEchoedOnlyForATrustedDocumentAndATrustedOrigin) {
  struct Case {
    const char* origin;
    const char* document;
    std::optional<std::string> echoed;
  };
  const Case cases[] = {
      {"null", "tovel://app/index.html", "null"},
      {"  http://localhost:5173 \n", "tovel://app/index.html", "http://localhost:5173"},
      {"http://127.0.0.1:3000", "http://localhost:5173/", "http://127.0.0.1:3000"},
      {"http://[::1]:3000", "file:///app/index.html", "http://[::1]:3000"},
      {"https://example.com", "tovel://app/index.html", std::nullopt},
      {"http://127.example.com", "tovel://app/index.html", std::nullopt},
      {"null", "about:blank", std::nullopt},
      {"tovel://app", "data:text/html,hi", std::nullopt},
      {"null", nullptr, std::nullopt},
      {"   ", "tovel://app/index.html", std::nullopt},
      {nullptr, "tovel://app/index.html", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto origin = c.origin ? std::optional<std::string>(c.origin) : std::nullopt;
    const auto document = c.document ? url(c.document) : std::nullopt;
    EXPECT_EQ(allowedCORSOrigin(origin, document), c.echoed) << (c.origin ? c.origin : "-") << " from "
                                                             << (c.document ? c.document : "-");
  }
}

TEST(CORSRulesTest, HeaderNamesAreFoundIgnoringCaseAndKeepTheirSpelling) {
  HeaderTable headers{{"content-type", "text/plain"}};
  EXPECT_EQ(headerValue("Content-Type", headers), "text/plain");
  // The value changes under the spelling already in the table; a second entry differing only in
  // case would be sent as a duplicate header.
  setHeader("CONTENT-TYPE", "text/css", headers);
  EXPECT_EQ(headers, (HeaderTable{{"content-type", "text/css"}}));
  setHeader("Cache-Control", "no-cache", headers);
  removeHeader("cache-control", headers);
  removeHeader("X-Absent", headers);
  EXPECT_EQ(headers, (HeaderTable{{"content-type", "text/css"}}));
}

TEST(CORSRulesTest, VaryListsOriginOnce) {
  struct Case {
    HeaderTable before;
    HeaderTable after;
  };
  // An existing value is read as a comma-separated list and compared without regard to case. An
  // empty value must become "Origin" without a leading comma, and a list that already names it
  // stays untouched, stray commas included.
  const Case cases[] = {
      {{}, {{"Vary", "Origin"}}},
      {{{"vary", ""}}, {{"vary", "Origin"}}},
      {{{"vary", "Accept-Encoding"}}, {{"vary", "Accept-Encoding, Origin"}}},
      {{{"Vary", "accept, ORIGIN"}}, {{"Vary", "accept, ORIGIN"}}},
      {{{"Vary", ",, origin ,"}}, {{"Vary", ",, origin ,"}}},
  };
  for (const auto& c : cases) {
    HeaderTable headers = c.before;
    addOriginToVary(headers);
    EXPECT_EQ(headers, c.after);
  }
}

TEST(CORSRulesTest, ApplyingSetsOrRemovesTheAllowedOrigin) {
  HeaderTable headers{{"Content-Type", "application/javascript"}};
  applyCORSHeaders(headers, request("null", "tovel://app/index.html"));
  EXPECT_EQ(headers, (HeaderTable{{"Content-Type", "application/javascript"},
                                  {"Access-Control-Allow-Origin", "null"},
                                  {"Vary", "Origin"}}));

  // For a refused origin even a "*" that was already there is taken out, and no Vary is added, so
  // the table ends up empty.
  HeaderTable foreign{{"access-control-allow-origin", "*"}};
  applyCORSHeaders(foreign, request("http://example.com", "tovel://app/index.html"));
  EXPECT_TRUE(foreign.empty());
}

}  // namespace tovel

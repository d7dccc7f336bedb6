/*
 * Pins down which pages count as trusted and what the others may hand to the system to open. The
 * checks build on each other: first bare host names, then whole URLs, then the security origins of
 * documents, and last `mayOpenWithSystem`, which takes an origin together with a target URL. Each
 * table row is checked by itself and prints its input on failure, so a new rule is best added as a
 * row.
 */
#include "TovelRuntimeCore/PageBridges/TrustedOrigins.hpp"

#include <gtest/gtest.h>

#include "Platform/Values/URL.hpp"
#include "Platform/WebKit/SecurityOrigin.hpp"

namespace tovel {

TEST(TrustedOriginsTest, LoopbackHostsAreOnlyThisMachine) {
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case cases[] = {
      {"localhost", true},  {"LocalHost", true},       {"[::1]", true},         {"::1", true},
      {"0.0.0.0", true},    {"127.0.0.1", true},       {"127.255.3.9", true},   {"127.0.0.1.evil.com", false},
      {"127.evil.com", false}, {"127.0.0.256", false}, {"127.0.0", false},      {"128.0.0.1", false},
      {"example.com", false},  {"", false},            {"[::2]", false},        {"127.0.0.1.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLoopbackHost(c.host), c.loopback) << c.host;
}

TEST(TrustedOriginsTest, TrustByScheme) {
  struct Case {
    const char* url;
    bool trusted;
  };
  // For http and https the host decides, whatever the port. An app-defined scheme such as "myapp"
  // passes by its scheme, but about, blob, data and javascript do not, and a blob URL gains
  // nothing from the localhost address inside it.
  const Case cases[] = {
      {"file:///app/index.html", true},      {"tovel://app/index.html", true},   {"tovel-core://components.js", true},
      {"ipc://file-icon?path=/x", true},     {"local:///tmp/a.png", true},       {"myapp://page", true},
      {"http://localhost:5173/", true},      {"https://127.0.0.1/", true},       {"http://[::1]:3000/", true},
      {"http://example.com/", false},        {"https://127.attacker.net/", false}, {"about:blank", false},
      {"blob:https://localhost/abc", false}, {"data:text/html,hi", false},       {"javascript:alert(1)", false},
      {"HTTP://LOCALHOST/", true},
  };
  for (const auto& c : cases) {
    const auto url = platform::URL::fromString(c.url);
    // The URL is dereferenced next, so one that does not parse has to end the test here.
    ASSERT_TRUE(url.has_value()) << c.url;
    EXPECT_EQ(isTrustedOriginURL(*url), c.trusted) << c.url;
  }
}

TEST(TrustedOriginsTest, SecurityOriginsFollowTheSameRuleAndOpaqueOnesAreNeverTrusted) {
  EXPECT_TRUE(isTrustedOrigin(platform::SecurityOrigin::forDocument("tovel://app/index.html", std::nullopt)));
  EXPECT_TRUE(isTrustedOrigin(platform::SecurityOrigin::forDocument("http://localhost:5173/", std::nullopt)));
  EXPECT_TRUE(isTrustedOrigin(platform::SecurityOrigin::forDocument("file:///app/index.html", std::nullopt)));
  EXPECT_FALSE(isTrustedOrigin(platform::SecurityOrigin::forDocument("https://example.com/", std::nullopt)));
  EXPECT_FALSE(isTrustedOrigin(platform::SecurityOrigin::forDocument("data:text/html,hi", std::nullopt)));
  // Same address as the first check; only the last argument differs, which makes the origin opaque
  // and so outweighs the scheme.
  EXPECT_FALSE(isTrustedOrigin(platform::SecurityOrigin::forDocument("tovel://app/index.html", std::nullopt, true)));
  EXPECT_FALSE(isTrustedOrigin(platform::SecurityOrigin::makeOpaque()));
}

TEST(TrustedOriginsTest, OnlyTrustedPagesHaveTheSystemOpenAnyURL) {
  const auto remote = platform::SecurityOrigin::forDocument("https://example.com/", std::nullopt);
  const auto sandboxed = platform::SecurityOrigin::forDocument("tovel://app/index.html", std::nullopt, true);
  const auto app = platform::SecurityOrigin::forDocument("tovel://app/index.html", std::nullopt);
  struct Case {
    const char* url;
    bool fromUntrusted;
  };
  // The flag is the answer for an untrusted origin: only http, https and mailto targets pass, in
  // any letter case. Even the app's own "tovel" scheme is refused there.
  const Case cases[] = {
      {"https://example.org/a", true},  {"HTTP://example.org/", true},      {"mailto:a@example.org", true},
      {"MailTo:a@example.org", true},   {"file:///etc/passwd", false},      {"ssh://host/", false},
      {"smb://host/share", false},      {"tovel://app/other.html", false},  {"javascript:alert(1)", false},
      {"data:text/html,hi", false},     {"x-scheme-handler:run", false},
  };
  for (const auto& c : cases) {
    const auto url = platform::URL::fromString(c.url);
    ASSERT_TRUE(url.has_value()) << c.url;
    EXPECT_EQ(mayOpenWithSystem(remote, *url), c.fromUntrusted) << c.url;
    // The sandboxed page has the app's address but must get the same answers as the remote site.
    EXPECT_EQ(mayOpenWithSystem(sandboxed, *url), c.fromUntrusted) << c.url;
    EXPECT_TRUE(mayOpenWithSystem(app, *url)) << c.url;
  }
}

}  // namespace tovel

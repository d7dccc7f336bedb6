/*
 * Checks how a document's security origin follows from its URL, its creator's origin and a sandbox
 * flag, and how content worlds are shared by name. The URL cases run from one table, where a
 * missing expectation stands for a new opaque origin. Since an opaque origin equals only copies of
 * itself, the tests compare separately made origins as well as inherited ones.
 */
#include "Platform/WebKit/SecurityOrigin.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Platform/WebKit/ContentWorld.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

SecurityOrigin tuple(std::string protocol, std::string host = "", int port = 0) {
  SecurityOrigin origin;
  origin.protocol = std::move(protocol);
  origin.host = std::move(host);
  origin.port = port;
  return origin;
}

TEST(SecurityOriginTest, DocumentsGetTheOriginOfTheirURLOrOfTheirCreator) {
  // Port 8443 appears in no URL of the table, so an inherited origin can be told from a parsed
  // one. The blob case shows it: its URL names app.example without a port, yet 8443 is expected.
  const SecurityOrigin creator = tuple("https", "app.example", 8443);
  struct Case {
    const char* url;
    bool sandboxed;
    std::optional<SecurityOrigin> expected;  // nothing: a new opaque origin
  };
  const std::vector<Case> cases{
      {"https://App.Example/a/b?q#f", false, tuple("https", "app.example")},
      {"https://app.example:443/", false, tuple("https", "app.example")},
      {"http://app.example:80/", false, tuple("http", "app.example")},
      {"http://app.example:8080/x", false, tuple("http", "app.example", 8080)},
      {"https://app.example:80/", false, tuple("https", "app.example", 80)},
      {"tovel-core://components.js", false, tuple("tovel-core", "components.js")},
      {"local:///Users/a/index.html", false, tuple("local", "")},
      {"file:///Users/a/index.html", false, tuple("file")},
      {"file://server/share/index.html", false, tuple("file")},
      {"about:blank", false, creator},
      {"about:blank#top", false, creator},
      {"about:srcdoc", false, creator},
      {"blob:https://app.example/0b7e", false, creator},
      {"about:config", false, std::nullopt},
      {"data:text/html,<p>hi</p>", false, std::nullopt},
      {"https://app.example/", true, std::nullopt},
      {"about:blank", true, std::nullopt},
      {"relative/page.html", false, std::nullopt},
      {"https:///nohost", false, std::nullopt},
      {"ht tp://bad url", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const Case& c : cases) {
    const SecurityOrigin origin = SecurityOrigin::forDocument(c.url, creator, c.sandboxed);
    if (c.expected) {
      EXPECT_FALSE(origin.opaque) << c.url;
      EXPECT_EQ(origin, *c.expected) << c.url;
    } else {
      EXPECT_TRUE(origin.opaque) << c.url;
      EXPECT_NE(origin, creator) << c.url;
      // The same arguments must give a different opaque origin on a second call.
      EXPECT_NE(origin, SecurityOrigin::forDocument(c.url, creator, c.sandboxed)) << c.url;
    }
  }
}

TEST(SecurityOriginTest, AnOpaqueOriginEqualsOnlyItsOwnCopies) {
  // The sandbox flag wins over a URL that would otherwise give a tuple origin.
  const SecurityOrigin sandbox = SecurityOrigin::forDocument("https://app.example/", std::nullopt, true);
  // The empty document a sandboxed frame makes shares its unique origin.
  const SecurityOrigin child = SecurityOrigin::forDocument("about:blank", sandbox);
  EXPECT_EQ(child, sandbox);
  // With no creator there is nothing to inherit, so each call makes its own opaque origin.
  EXPECT_NE(SecurityOrigin::forDocument("about:blank", std::nullopt),
            SecurityOrigin::forDocument("about:blank", std::nullopt));
  // Setting the flag alone gives the origin no identity, so it does not even equal itself.
  SecurityOrigin madeByHand;
  madeByHand.opaque = true;
  EXPECT_NE(madeByHand, madeByHand);
  EXPECT_NE(SecurityOrigin::makeOpaque(), tuple(""));
}

TEST(ContentWorldTest, ThereIsOneWorldPerNameInTheProcess) {
  EXPECT_TRUE(ContentWorld::page()->isPage());
  EXPECT_FALSE(ContentWorld::defaultClient()->isPage());
  EXPECT_NE(ContentWorld::page(), ContentWorld::defaultClient());
  EXPECT_EQ(ContentWorld::page()->name(), std::nullopt);

  // Sized before the threads start, and each thread writes only its own slot, so the vector needs
  // no lock. The joins must come before the slots are read.
  std::vector<std::shared_ptr<ContentWorld>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = ContentWorld::world("tovel-preload"); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& world : seen) EXPECT_EQ(world, seen.front());
  EXPECT_EQ(seen.front()->name(), "tovel-preload");
  EXPECT_FALSE(seen.front()->isPage());
  EXPECT_NE(ContentWorld::world("tovel-electron-world-5"), seen.front());
  EXPECT_NE(ContentWorld::world(""), ContentWorld::page());
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform

/*
 * Checks icons that load after their menu item has been returned, from a web server on the local
 * machine and from files. Items are built on the main actor, then the test runs the main loop
 * until an image is set or a warning has been logged. Results are read only after that wait. The
 * failing sources must leave the item without an image and log one warning each, and neither a
 * huge body nor a pipe or device may hold up the loading.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Menus/Menu.hpp"
#include "TovelRuntimeCore/Methods/Menu/ApplicationMenuManager.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/ImageTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "TovelTesting/LoopbackServer.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::testing::LoopbackServer;

/// A server of icons: "/icon.png" a 32 by 32 blue square, "/large.png" a
/// body past the download limit, "/text" no image, any other path a 404.
LoopbackServer iconServer() {
  // Picks the answer by path alone, so a test chooses an outcome through the address it puts in
  // the template. The large body is 11 MiB of "x" sent with status 200: the status gives the
  // loader no reason to refuse it.
  return LoopbackServer([](LoopbackServer&, int connection, const std::string& request) {
    const std::string path = LoopbackServer::requestPath(request);
    if (path == "/icon.png") {
      LoopbackServer::send(connection,
                           LoopbackServer::response(200, platform::testing::solidPNG(32, 32, {0, 0, 255, 255})));
    } else if (path == "/large.png") {
      LoopbackServer::send(connection, LoopbackServer::response(200, std::string(11 * 1024 * 1024, 'x')));
    } else if (path == "/text") {
      LoopbackServer::send(connection, LoopbackServer::response(200, "not an image"));
    } else {
      LoopbackServer::send(connection, LoopbackServer::response(404, ""));
    }
  });
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(MenuIconLoaderTest, AWebIconArrivesAfterTheItemIsBuiltOrIsLoggedWhenItFails) {
  platform::testing::ScopedEnvironment environment;
  // Keeps a proxy set on the machine from receiving the requests meant for the local server. It
  // must be set before the first icon is asked for.
  environment.set("no_proxy", "127.0.0.1");
  pelmora::testing::LogCapture logs;
  LoopbackServer server = iconServer();
  // Returns the item as soon as it is built on the main actor, while its icon may still be on the
  // way. The template is copied into the inner function, which therefore doesn't depend on the
  // caller's temporary.
  const auto build = [](const json::object& itemTemplate) {
    return platform::testing::runOnMainActor([itemTemplate]() -> platform::Async<std::shared_ptr<platform::MenuItem>> {
      co_return ApplicationMenuManager::shared()->buildMenuItem(itemTemplate);
    });
  };

  const auto plain = build(json::object{{"icon", server.url("/icon.png")}, {"iconIsTemplate", true}});
  const auto tinted = build(json::object{{"icon", server.url("/icon.png")}, {"color", "#f00"}});
  // Waits for both, as the two downloads may finish in either order.
  platform::testing::runMainUntil([&] { return plain->image() && tinted->image(); });
  // The server sends 32 by 32 pixels, so a size of 16 shows that web icons go through the same
  // drawing as data URLs. The tint also ends the template here.
  EXPECT_EQ(plain->image()->size(), (platform::CGSize{16, 16}));
  EXPECT_TRUE(plain->image()->isTemplate());
  EXPECT_EQ(platform::testing::pixelAt(*plain->image()->cgImage(), 5, 5), (platform::testing::RGBA{0, 0, 255, 255}));
  EXPECT_FALSE(tinted->image()->isTemplate());
  EXPECT_EQ(platform::testing::pixelAt(*tinted->image()->cgImage(), 5, 5), (platform::testing::RGBA{255, 0, 0, 255}));

  // A body over the limit, a good answer that is no image, a 404 and a connection that can't be
  // made: four different points at which a load can fail.
  const std::vector<std::string> failing{server.url("/large.png"), server.url("/text"), server.url("/missing.png"),
                                         "http://127.0.0.1:1/refused.png"};
  // Holds the items through the wait. A missing image then means that the load failed, and not
  // that the item was gone.
  std::vector<std::shared_ptr<platform::MenuItem>> items;
  for (const auto& url : failing) items.push_back(build(json::object{{"icon", url}}));
  auto warned = [&](const std::string& url) {
    const auto texts = logs.texts();
    return std::count(texts.begin(), texts.end(), "Failed to load menu icon: " + url);
  };
  // Waits for at least one warning per address; the loop below then insists on exactly one, which
  // catches a failure reported twice.
  platform::testing::runMainUntil([&] {
    return std::all_of(failing.begin(), failing.end(), [&](const std::string& url) { return warned(url) > 0; });
  });
  for (std::size_t index = 0; index < failing.size(); ++index) {
    EXPECT_EQ(warned(failing[index]), 1) << failing[index];
    EXPECT_FALSE(items[index]->image()) << failing[index];
  }

  // An item let go before its icon arrives is left alone.
  const int served = server.requestCount();
  // The only strong reference is the temporary, which ends with this statement. That the weak
  // pointer has expired at once proves that the pending load doesn't keep the item alive.
  std::weak_ptr<platform::MenuItem> gone = build(json::object{{"icon", server.url("/icon.png")}});
  EXPECT_TRUE(gone.expired());
  // Stays until the server has been asked again, so the load for the vanished item has truly
  // begun.
  platform::testing::runMainUntil([&] { return server.requestCount() > served; });
}

TEST(MenuIconLoaderTest, AFileIconIsReadOffTheMainActorAndAPipeOrADeviceGivesNoneAtOnce) {
  pelmora::testing::LogCapture logs;
  platform::testing::TemporaryDirectory folder;
  const auto file = folder.path() / "icon.png";
  platform::testing::writeBytes(file, platform::testing::solidPNG(32, 32, {0, 0, 255, 255}));
  // Opening a pipe to read normally blocks until someone opens it to write, and nobody does here.
  // A loader that simply opened it would hang.
  ASSERT_EQ(::mkfifo((folder.path() / "pipe.png").c_str(), 0600), 0);
  std::ofstream(folder.path() / "sparse.png").close();
  // Stretches the empty file to 8 GiB without writing data, so on most file systems it takes
  // almost no disk space. The file has to exist first, as resize_file doesn't create one.
  std::filesystem::resize_file(folder.path() / "sparse.png", 8ull << 30);
  const auto build = [](const json::object& itemTemplate) {
    return platform::testing::runOnMainActor([itemTemplate]() -> platform::Async<std::shared_ptr<platform::MenuItem>> {
      co_return ApplicationMenuManager::shared()->buildMenuItem(itemTemplate);
    });
  };
  const auto tinted = build(json::object{{"icon", file.string()}, {"color", "#f00"}});
  // The pipe is tried as a path and as a file URL, because both forms must reach the same check.
  // /dev/zero never reports an end, so reading it to the end would not finish.
  const std::vector<std::string> hostile{(folder.path() / "pipe.png").string(),
                                         "file://" + (folder.path() / "pipe.png").string(), "/dev/zero",
                                         (folder.path() / "sparse.png").string()};
  std::vector<std::shared_ptr<platform::MenuItem>> items;
  for (const auto& path : hostile) items.push_back(build(json::object{{"icon", path}}));
  auto warned = [&](const std::string& path) {
    const auto texts = logs.texts();
    return std::count(texts.begin(), texts.end(), "Failed to load menu icon: " + path);
  };
  // Needs the good icon and the four warnings together: a reader stuck on the pipe must not keep
  // the ordinary file from loading.
  platform::testing::runMainUntil([&] {
    return tinted->image() &&
           std::all_of(hostile.begin(), hostile.end(), [&](const std::string& path) { return warned(path) > 0; });
  });
  ASSERT_TRUE(tinted->image());
  EXPECT_EQ(tinted->image()->size(), (platform::CGSize{16, 16}));
  EXPECT_EQ(platform::testing::pixelAt(*tinted->image()->cgImage(), 5, 5), (platform::testing::RGBA{255, 0, 0, 255}));
  for (std::size_t index = 0; index < hostile.size(); ++index) {
    EXPECT_EQ(warned(hostile[index]), 1) << hostile[index];
    EXPECT_FALSE(items[index]->image()) << hostile[index];
  }
}

}  // namespace tovel

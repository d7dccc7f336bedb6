// What the WebKitGTK engine's stores keep across contexts and refuse: the
// cookies of persistent stores in their folders, cookies that would break a
// header line, expiry told to observers, and folders that cannot be written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/GtkTesting.hpp"
#include "WebKitGtk/CookieStore.hpp"
#include "WebKitGtk/WebKitGtkEngine.hpp"
#include "WebKitGtk/WebsiteDataStores.hpp"

namespace TOVEL_UNITY_ID {

using namespace platform;
using namespace platform::webkitgtk;
using platform::testing::turnUntil;

constexpr auto storeLimit = std::chrono::seconds(60);

// With no expiry given this makes a session cookie. Domain and path are fixed, so cookies made
// here differ in identity by name alone.
HTTPCookie storedCookie(std::string name, std::optional<Date> expires = std::nullopt, std::string value = "v") {
  HTTPCookie cookie;
  cookie.name = std::move(name);
  cookie.value = std::move(value);
  cookie.domain = "kept.test";
  cookie.path = "/";
  cookie.expiresDate = expires;
  return cookie;
}

// Turns the main loop until the store's asynchronous answer arrives. The names are sorted so that
// comparisons don't depend on the store's order; after a timeout the expectation has failed and
// the result is empty.
std::vector<std::string> namesOf(WebsiteDataStore& store) {
  std::optional<std::vector<HTTPCookie>> cookies;
  store.httpCookieStore()->getAllCookies([&](std::vector<HTTPCookie> got) { cookies = std::move(got); });
  EXPECT_TRUE(turnUntil([&] { return cookies.has_value(); }, storeLimit));
  std::vector<std::string> names;
  for (const auto& cookie : cookies.value_or(std::vector<HTTPCookie>{})) names.push_back(cookie.name);
  std::sort(names.begin(), names.end());
  return names;
}

// Waits until each cookie's completion has run, so a refused cookie must complete too or the wait
// runs out. A failed ASSERT returns from this helper only; the calling test goes on.
void setAll(WebsiteDataStore& store, const std::vector<HTTPCookie>& cookies) {
  std::size_t done = 0;
  for (const auto& cookie : cookies) store.httpCookieStore()->setCookie(cookie, [&] { ++done; });
  ASSERT_TRUE(turnUntil([&] { return done == cookies.size(); }, storeLimit));
}

struct CountingCookieObserver final : HTTPCookieStoreObserver {
  void cookiesDidChange(HTTPCookieStore&) override { ++changes; }
  int changes = 0;
};

/// The engine's folders in a temporary home of their own.
struct PrivateDataHome {
  // Both variables must be set before an engine is made, so tests declare this home first. Members
  // are destroyed in reverse order: the environment goes before the folder it points into.
  PrivateDataHome() {
    environment.set("XDG_DATA_HOME", (folder.path() / "data").string());
    environment.set("XDG_CACHE_HOME", (folder.path() / "cache").string());
  }
  platform::testing::TemporaryDirectory folder;
  platform::testing::ScopedEnvironment environment;
};

TEST(WebKitGtkStorePersistence, PersistentStoresKeepCookiesWithAnExpiryForTheNextContextAndRefuseBrokenOnes) {
  PrivateDataHome home;
  const UUID identifier = *UUID::fromString("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  const Date later = Date::now().addingTimeInterval(3600);
  {
    // This engine ends with the block, so the one made after it can find only what was written to
    // the folders.
    WebKitGtkRuntime engine(TOVEL_WEB_EXTENSIONS_DIR);
    auto named = engine.dataStoreForIdentifier(identifier);
    // Five cookies go in and two stay: a semicolon in the name, a line break in the value and an
    // empty name are each refused.
    setAll(*named, {storedCookie("kept", later), storedCookie("session"), storedCookie("a;b", later),
                    storedCookie("bad", later, "v\r\nSet-Cookie: x=1"), storedCookie("", later)});
    EXPECT_EQ(namesOf(*named), (std::vector<std::string>{"kept", "session"}));
    setAll(*engine.defaultDataStore(), {storedCookie("default", later)});
    setAll(*engine.nonPersistentDataStore(), {storedCookie("memory", later)});
  }
  WebKitGtkRuntime engine(TOVEL_WEB_EXTENSIONS_DIR);
  const auto [data, cache] = engine.storeDirectories(identifier);
  // The folders must be open to their owner alone, and so must the cookie file, which holds
  // session secrets in plain values.
  for (const auto& [path, mode] : std::vector<std::pair<std::filesystem::path, mode_t>>{
           {data.parent_path(), 0700}, {data, 0700}, {data / "cookies.sqlite", 0600},
           {engine.storeDirectories(std::nullopt).first.parent_path(), 0700}}) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
    EXPECT_EQ(info.st_mode & 0777, mode) << path;
  }
  EXPECT_EQ(engine.storeDirectories(std::nullopt).first.parent_path().filename(), "Default");
  // "session" was listed while the first engine lived, but without an expiry it does not reach the
  // next one.
  EXPECT_EQ(namesOf(*engine.dataStoreForIdentifier(identifier)), (std::vector<std::string>{"kept"}));
  EXPECT_EQ(namesOf(*engine.defaultDataStore()), (std::vector<std::string>{"default"}));
  EXPECT_TRUE(namesOf(*engine.nonPersistentDataStore()).empty());
}

TEST(WebKitGtkStorePersistence, AnExpiryOnTheEnginesClockIsToldToObservers) {
  // Declared before the engine, the clock outlives it.
  ManualClock clock(Date::now());
  WebKitGtkRuntime engine(TOVEL_WEB_EXTENSIONS_DIR);
  auto store = engine.nonPersistentDataStore();
  auto cookies = std::static_pointer_cast<GtkHTTPCookieStore>(store->httpCookieStore());
  auto observer = std::make_shared<CountingCookieObserver>();
  // Set before the observer is added, so these additions are not what it is meant to count. Only
  // "soon" has an expiry to wait for.
  setAll(*store, {storedCookie("soon", clock.date().addingTimeInterval(30)), storedCookie("session")});
  cookies->addObserver(observer);
  // The baseline read is in once the expiry wake waits on the clock.
  ASSERT_TRUE(turnUntil([&] { return clock.pendingSleeperCount() > 0; }, storeLimit));
  // With the start at T, "soon" expires at T+30 and the clock lands exactly there, so a cookie
  // counts as expired at its expiry time, not just after it.
  clock.advance(std::chrono::seconds(30));
  ASSERT_TRUE(turnUntil([&] { return observer->changes == 1; }, storeLimit));
  ASSERT_EQ(cookies->lastChanges().removed.size(), 1u);
  EXPECT_EQ(cookies->lastChanges().removed[0].name, "soon");
  EXPECT_TRUE(cookies->lastChanges().added.empty());
  EXPECT_EQ(namesOf(*store), (std::vector<std::string>{"session"}));
}

TEST(WebKitGtkStorePersistence, AFolderThatCannotBeWrittenIsLoggedAndTheStoreStillWorks) {
  auto log = std::make_shared<RecordingLogBackend>();
  setLogBackend(log);
  platform::testing::TemporaryDirectory folder;
  // A regular file in the path makes creating folders below it fail for every user, even root,
  // which permission bits would not stop.
  std::ofstream(folder.path() / "file") << "x";  // a file where the data folder would go
  platform::testing::ScopedEnvironment environment;
  environment.set("XDG_DATA_HOME", (folder.path() / "file").string());
  environment.set("XDG_CACHE_HOME", (folder.path() / "cache").string());
  {
    WebKitGtkRuntime engine(TOVEL_WEB_EXTENSIONS_DIR);
    auto store = engine.dataStoreForIdentifier(*UUID::fromString("6ba7b811-9dad-11d1-80b4-00c04fd430c8"));
    setAll(*store, {storedCookie("kept", Date::now().addingTimeInterval(3600))});
    EXPECT_EQ(namesOf(*store), (std::vector<std::string>{"kept"}));
  }
  // The engine is gone by now, so the records read below include anything logged while it shut
  // down.
  setLogBackend(nullptr);
  std::size_t logged = 0;
  for (const auto& record : log->records()) {
    if (record.type == OSLogType::error && record.text.find("cannot be written") != std::string::npos) ++logged;
  }
  // Writing and then reading the store must give one error in total, not one for each operation.
  EXPECT_EQ(logged, 1u);
}

}  // namespace TOVEL_UNITY_ID

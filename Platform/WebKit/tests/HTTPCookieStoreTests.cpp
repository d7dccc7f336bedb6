/*
 * Exercises the headless cookie store and the website data stores built around it: which cookies
 * are accepted, how they replace one another and expire, and what reaches the disk for the next
 * engine. A store's contents change during the call, while completions and observer calls arrive
 * later on the main run loop. The tests therefore wait with runUntil for something that must
 * happen, and drain the main actor before checking that nothing further did. Callbacks capture
 * locals by reference, so a test has to wait for them before those locals go out of scope.
 */
#include "Platform/WebKit/HTTPCookieStore.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "Platform/WebKit/HeadlessWebsiteDataStore.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

// Without an expiry the cookie lasts for the session, which decides whether a persistent store
// writes it out. The value is "v" unless a test overwrites it afterwards.
HTTPCookie cookie(std::string name, std::string domain, std::string path = "/",
                  std::optional<Date> expires = std::nullopt) {
  HTTPCookie made;
  made.name = std::move(name);
  made.value = "v";
  made.domain = std::move(domain);
  made.path = std::move(path);
  made.expiresDate = expires;
  return made;
}

std::vector<std::string> names(const std::vector<HTTPCookie>& cookies) {
  std::vector<std::string> result;
  for (const auto& c : cookies) result.push_back(c.name + "@" + c.domain + c.path);
  return result;
}

// Counts notifications rather than cookies, so a replacement or a removal adds one just as a new
// cookie does.
class CountingObserver final : public HTTPCookieStoreObserver {
 public:
  void cookiesDidChange(HTTPCookieStore&) override { ++changes; }
  int changes = 0;
};

TEST(HTTPCookieTest, CookiesAreMadeFromTheirProperties) {
  const Date expiry = Date::fromTimeIntervalSince1970(2000000000);
  // The two flags are given as strings in different case, and both must read as true. The domain
  // has to keep its leading dot and its capital letter.
  auto full = CFDictionary::create({{"Name", CFString::create("sid")},
                                    {"Value", CFString::create("42")},
                                    {"Domain", CFString::create(".Example.com")},
                                    {"Path", CFString::create("/app")},
                                    {"Secure", CFString::create("TRUE")},
                                    {"HttpOnly", CFString::create("true")},
                                    {"Expires", CFDate::create(expiry)},
                                    {"SameSite", CFString::create("None")}});
  auto made = HTTPCookie::cookieWithProperties(*full);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->domain, ".Example.com");
  EXPECT_EQ(made->path, "/app");
  EXPECT_TRUE(made->isSecure);
  EXPECT_TRUE(made->isHTTPOnly);
  EXPECT_EQ(made->expiresDate, expiry);
  EXPECT_EQ(made->sameSitePolicy, "None");
  EXPECT_TRUE(made->properties->isEqual(*full));

  auto session = CFDictionary::create({{"Name", CFString::create("s")},
                                       {"Value", CFString::create("")},
                                       {"OriginURL", CFString::create("https://App.test/a/b")},
                                       {"Expires", CFDate::create(expiry)},
                                       {"Discard", CFString::create("TRUE")},
                                       {"Secure", CFBoolean::get(false)}});
  made = HTTPCookie::cookieWithProperties(*session);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->domain, "app.test");
  EXPECT_EQ(made->path, "/");
  EXPECT_TRUE(made->isSessionOnly());
  EXPECT_FALSE(made->isSecure);

  // In order: no name, no value, no domain or origin, an empty domain whose origin has no host,
  // then a name and a path of the wrong type. A wrongly typed optional entry refuses the whole
  // cookie instead of falling back to its default.
  const std::vector<std::shared_ptr<CFDictionary>> refused{
      CFDictionary::create({{"Value", CFString::create("v")}, {"Domain", CFString::create("a.test")}}),
      CFDictionary::create({{"Name", CFString::create("n")}, {"Domain", CFString::create("a.test")}}),
      CFDictionary::create({{"Name", CFString::create("n")}, {"Value", CFString::create("v")}}),
      CFDictionary::create({{"Name", CFString::create("n")},
                            {"Value", CFString::create("v")},
                            {"Domain", CFString::create("")},
                            {"OriginURL", CFString::create("file:///no/host")}}),
      CFDictionary::create({{"Name", CFNumber::create(1)},
                            {"Value", CFString::create("v")},
                            {"Domain", CFString::create("a.test")}}),
      CFDictionary::create({{"Name", CFString::create("n")},
                            {"Value", CFString::create("v")},
                            {"Domain", CFString::create("a.test")},
                            {"Path", CFNumber::create(1)}}),
  };
  for (std::size_t i = 0; i < refused.size(); ++i) {
    EXPECT_FALSE(HTTPCookie::cookieWithProperties(*refused[i])) << i;
  }
}

TEST(HTTPCookieTest, TheStoreKeepsOneCookiePerNameDomainAndPath) {
  auto store = std::make_shared<HeadlessHTTPCookieStore>();
  auto observer = std::make_shared<CountingObserver>();
  store->addObserver(observer);
  store->addObserver(observer);  // once is enough

  bool set = false;
  store->setCookie(cookie("a", "example.com"), [&] { set = true; });
  EXPECT_FALSE(set);  // answered later, on the main thread
  store->setCookie(cookie("a", "example.com", "/x"), nullptr);
  store->setCookie(cookie("b", ".example.com"), nullptr);
  // Domains compare without regard to case, so this takes the slot of the first cookie and leaves
  // the one under "/x" alone. The slot then shows the new spelling as well as the new value.
  auto replaced = cookie("a", "EXAMPLE.com");
  replaced.value = "new";
  store->setCookie(replaced, nullptr);
  // Four settings make four changes, the replacement included. Had the second addObserver
  // registered the observer again, the count would run to eight.
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return set && observer->changes == 4; }, std::chrono::seconds(10)));
  EXPECT_EQ(names(store->cookies()), (std::vector<std::string>{"a@EXAMPLE.com/", "a@example.com/x", "b@.example.com/"}));
  EXPECT_EQ(store->cookies()[0].value, "new");

  std::optional<std::vector<HTTPCookie>> all;
  store->getAllCookies([&](std::vector<HTTPCookie> cookies) { all = std::move(cookies); });
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return all.has_value(); }, std::chrono::seconds(10)));
  EXPECT_EQ(all->size(), 3u);

  // An expired cookie removes its slot; deleting what is not there changes nothing.
  store->setCookie(cookie("a", "example.com", "/x", Date::fromTimeIntervalSince1970(1)), nullptr);
  bool deleted = false;
  store->deleteCookie(cookie("absent", "example.com"), [&] { deleted = true; });
  store->deleteCookie(cookie("b", ".EXAMPLE.COM"), nullptr);
  // Two more changes on top of four: the expired cookie that cleared "/x" and the removal of "b",
  // matched despite its capitals. Deleting the absent cookie still calls its completion but
  // notifies nobody.
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return deleted && observer->changes == 6; }, std::chrono::seconds(10)));
  EXPECT_EQ(names(store->cookies()), (std::vector<std::string>{"a@EXAMPLE.com/"}));

  store->removeObserver(observer);
  store->removeObserver(observer);  // absent: nothing happens
  store->setCookie(cookie("c", "example.com"), nullptr);
  // Lets a notification that was wrongly sent arrive before the count is checked; without the
  // drain the check could pass merely by being early.
  platform::testing::drainMainActor();
  EXPECT_EQ(observer->changes, 6);
}

TEST(HTTPCookieTest, AnObserverIsHeldWeaklyAndTheStoreMayGoFirst) {
  auto store = std::make_shared<HeadlessHTTPCookieStore>();
  auto observer = std::make_shared<CountingObserver>();
  std::weak_ptr<CountingObserver> weak = observer;
  store->addObserver(observer);
  store->setCookie(cookie("a", "a.test"), nullptr);
  observer.reset();
  // The notification for "a" is still pending here, so this shows that neither the store nor the
  // queued call keeps the observer alive.
  EXPECT_TRUE(weak.expired());
  bool answered = false;
  store->setCookie(cookie("b", "a.test"), [&] { answered = true; });
  store.reset();  // completions still come; nobody is told of a change
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return answered; }, std::chrono::seconds(10)));
}

TEST(HTTPCookieTest, CookiesAreTheirSitesDataOfTheKindCookies) {
  HeadlessWebsiteDataStore store(false, std::nullopt);
  auto cookies = std::static_pointer_cast<HeadlessHTTPCookieStore>(store.httpCookieStore());
  // Asking twice must give the same object; otherwise cookies set through one handle would be
  // missing from the other.
  EXPECT_EQ(store.httpCookieStore(), cookies);
  cookies->setCookie(cookie("a", ".a.test"), nullptr);
  cookies->setCookie(cookie("b", "b.test"), nullptr);
  store.addData("a.test", WebsiteDataType::localStorage, Date::now());
  const std::string cookieKind(WebsiteDataType::cookies), local(WebsiteDataType::localStorage);
  // The leading dot of ".a.test" is dropped for the record, so that cookie and the local storage
  // of "a.test" share one entry. Nothing is awaited because setCookie has changed the store by the
  // time it returns.
  EXPECT_EQ(store.records(), (std::vector<WebsiteDataRecord>{{"a.test", {cookieKind, local}}, {"b.test", {cookieKind}}}));

  // The kinds to remove come from the first argument and the record only names the site, so its
  // empty list of kinds does not matter. The site's local storage survives, as the last check of
  // the test shows.
  store.removeDataOfTypes({cookieKind}, std::vector<WebsiteDataRecord>{{"a.test", {}}}, nullptr);
  EXPECT_EQ(names(cookies->cookies()), (std::vector<std::string>{"b@b.test/"}));
  // The date is a lower bound: data changed since then is removed. The distant future therefore
  // matches nothing, and the distant past below matches everything of the given kind.
  store.removeDataOfTypes({cookieKind}, Date::distantFuture(), nullptr);  // nothing set that late
  EXPECT_EQ(cookies->cookies().size(), 1u);
  store.removeDataOfTypes({cookieKind}, Date::distantPast(), nullptr);
  EXPECT_TRUE(cookies->cookies().empty());
  EXPECT_EQ(store.records(), (std::vector<WebsiteDataRecord>{{"a.test", {local}}}));
}

TEST(HTTPCookieTest, ANameOrValueThatWouldBreakAHeaderLineIsRefusedEverywhere) {
  struct Case {
    std::string name, value;
    bool accepted;
  };
  using namespace std::string_literals;
  // Spaces and "=" are fine in a value, and so is an empty value; a name may be neither empty nor
  // contain "=". A semicolon, a line break or a NUL is refused on either side. The `s` suffix
  // keeps the text after an embedded NUL: without it "v\0x" would shrink to "v", which is
  // acceptable, and the case would test nothing.
  const std::vector<Case> cases{
      {"sid", "a b=c", true},       {"", "v", false},          {"a=b", "v", false},
      {"a;b", "v", false},          {"sid", "v;x=1", false},   {"sid", "v\r\nSet-Cookie: x=1", false},
      {"a\nb", "v", false},         {"sid", "v\0x"s, false},   {"a\0b"s, "v", false},
      {"sid", "", true},
  };
  auto store = std::make_shared<HeadlessHTTPCookieStore>();
  auto observer = std::make_shared<CountingObserver>();
  store->addObserver(observer);
  int completions = 0;
  for (const Case& c : cases) {
    auto properties = CFDictionary::create({{"Name", CFString::create(c.name)},
                                            {"Value", CFString::create(c.value)},
                                            {"Domain", CFString::create("a.test")}});
    EXPECT_EQ(HTTPCookie::cookieWithProperties(*properties).has_value(), c.accepted) << c.name << "=" << c.value;
    EXPECT_EQ(HTTPCookie::isAcceptable(c.name, c.value), c.accepted) << c.name << "=" << c.value;
    // A cookie made field by field is refused by the store as well.
    HTTPCookie made = cookie(c.name, "a.test");
    made.value = c.value;
    // The completion runs for a refused cookie too, so the wait below expects ten calls for ten
    // cases though just two cookies are accepted.
    store->setCookie(made, [&] { ++completions; });
  }
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return completions == static_cast<int>(cases.size()); },
                                    std::chrono::seconds(10)));
  platform::testing::drainMainActor();
  // Both accepted cases are named "sid" with the same domain and path, so they share one slot: two
  // changes, one cookie left.
  EXPECT_EQ(names(store->cookies()), (std::vector<std::string>{"sid@a.test/"}));
  EXPECT_EQ(store->cookies()[0].value, "");  // the last accepted one replaced the first
  EXPECT_EQ(observer->changes, 2);
}

TEST(HTTPCookieTest, ACookieThatExpiresIsRemovedOnTheClockAndObserversAreTold) {
  // The store is never handed this clock, yet expiry follows it. It is created first so that the
  // dates below and the store's timing start from the same moment.
  ManualClock clock;
  auto store = std::make_shared<HeadlessHTTPCookieStore>();
  auto observer = std::make_shared<CountingObserver>();
  store->addObserver(observer);
  const Date start = clock.date();
  store->setCookie(cookie("late", "a.test", "/", start.addingTimeInterval(60)), nullptr);
  // Set after "late" but due before it, so the store has to bring its next expiry forward from 60
  // seconds to 10.
  store->setCookie(cookie("soon", "a.test", "/", start.addingTimeInterval(10)), nullptr);
  store->setCookie(cookie("session", "a.test"), nullptr);
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return observer->changes == 3; }, std::chrono::seconds(10)));

  // Lands exactly on the expiry of "soon": a cookie is gone at its expiry instant, not just after
  // it.
  clock.advance(std::chrono::seconds(10));
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return observer->changes == 4; }, std::chrono::seconds(10)));
  EXPECT_EQ(names(store->cookies()), (std::vector<std::string>{"late@a.test/", "session@a.test/"}));

  // A later setting of the same slot moves its expiry on.
  store->setCookie(cookie("late", "a.test", "/", start.addingTimeInterval(120)), nullptr);
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return observer->changes == 5; }, std::chrono::seconds(10)));
  // The clock now stands at 60 seconds, the first expiry of "late". A leftover timer from the
  // replaced cookie would remove it here; the new one is due at 120, which the next advance
  // reaches.
  clock.advance(std::chrono::seconds(50));
  platform::testing::drainMainActor();
  EXPECT_EQ(store->cookies().size(), 2u);
  EXPECT_EQ(observer->changes, 5);
  clock.advance(std::chrono::seconds(60));
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return observer->changes == 6; }, std::chrono::seconds(10)));
  EXPECT_EQ(names(store->cookies()), (std::vector<std::string>{"session@a.test/"}));
}

/// Sets `made` in `store` and waits for it.
void setAndWait(WebsiteDataStore& store, HTTPCookie made) {
  bool done = false;
  store.httpCookieStore()->setCookie(std::move(made), [&] { done = true; });
  // A failed ASSERT returns from this helper alone, so the calling test carries on after a
  // timeout.
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return done; }, std::chrono::seconds(10)));
}

// The cast is unchecked and holds because the stores passed here come from a headless engine.
std::vector<HTTPCookie> cookiesOf(WebsiteDataStore& store) {
  return std::static_pointer_cast<HeadlessHTTPCookieStore>(store.httpCookieStore())->cookies();
}

TEST(HeadlessWebsiteDataStoreTest, PersistentStoresKeepTheirCookiesAndRecordsInTheirFolderForTheNextEngine) {
  platform::testing::TemporaryDirectory folder;
  const auto stores = folder.path() / "WebsiteDataStore";
  const UUID identifier = *UUID::fromString("0f0e0d0c-0b0a-4908-8706-050403020100");
  const Date later = Date::now().addingTimeInterval(3600);
  {
    // The inner scope ends this engine before the files are inspected and a second engine reads
    // them, so what is found later came from disk.
    HeadlessWebKit engine(stores);
    auto named = engine.dataStoreForIdentifier(identifier);
    // Of the three cookies set here, just this one should come back: the next has no expiry, and
    // the third lives in a store that is not persistent.
    setAndWait(*named, cookie("kept", ".a.test", "/", later));
    setAndWait(*named, cookie("session", "a.test"));
    auto memory = engine.nonPersistentDataStore();
    setAndWait(*memory, cookie("memory", "a.test", "/", later));
    auto headless = std::static_pointer_cast<HeadlessWebsiteDataStore>(engine.defaultDataStore());
    headless->addData("b.test", WebsiteDataType::localStorage, Date::fromTimeIntervalSince1970(1000));
    headless->addData("b.test", WebsiteDataType::sessionStorage, Date::fromTimeIntervalSince1970(1000));
    // Written on the turn after the change, not only when the engine goes.
    ASSERT_TRUE(MainRunLoop::runUntil([&] { return std::filesystem::exists(stores / "Default" / "records.json"); },
                                      std::chrono::seconds(10)));
  }
  const auto named = stores / identifier.uuidString();
  // Folders must be open to their owner alone, and so must the files in them. The 0777 mask below
  // strips the file type bits from st_mode before comparing.
  for (const auto& [path, mode] : std::vector<std::pair<std::filesystem::path, mode_t>>{
           {named, 0700}, {stores / "Default", 0700}, {named / "cookies.json", 0600}, {named / "records.json", 0600}}) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 0777, mode) << path;
  }
  // One folder for the identified store and one for the default store; the non-persistent store
  // must leave none.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(stores), std::filesystem::directory_iterator()), 2);

  HeadlessWebKit next(stores);
  const auto kept = cookiesOf(*next.dataStoreForIdentifier(identifier));
  ASSERT_EQ(names(kept), (std::vector<std::string>{"kept@.a.test/"}));
  // Kept as seconds since 1970 in the file: the same instant to well within
  // a millisecond (the conversion from the date's own epoch rounds).
  ASSERT_TRUE(kept[0].expiresDate.has_value());
  EXPECT_NEAR(kept[0].expiresDate->timeIntervalSince1970(), later.timeIntervalSince1970(), 1e-3);
  auto headless = std::static_pointer_cast<HeadlessWebsiteDataStore>(next.defaultDataStore());
  // Session storage was added to the same site but is not carried over to a new engine, while
  // local storage is.
  EXPECT_EQ(headless->records(),
            (std::vector<WebsiteDataRecord>{{"b.test", {std::string(WebsiteDataType::localStorage)}}}));
  EXPECT_TRUE(cookiesOf(*next.nonPersistentDataStore()).empty());

  // A removal is written too; a damaged file reads as empty.
  bool removed = false;
  next.dataStoreForIdentifier(identifier)->removeDataOfTypes(next.allWebsiteDataTypes(),
                                                             Date::distantPast(), [&] { removed = true; });
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return removed; }, std::chrono::seconds(10)));
  // `next` is still alive when the third engine starts, so the removal has to be written by now.
  // Draining also keeps a pending write from replacing the damaged file made on the next line.
  platform::testing::drainMainActor();
  // The temporary stream closes at the end of the statement, so the broken text is on disk before
  // the third engine reads it.
  std::ofstream(stores / "Default" / "records.json") << "{not json";
  HeadlessWebKit third(stores);
  EXPECT_TRUE(cookiesOf(*third.dataStoreForIdentifier(identifier)).empty());
  EXPECT_TRUE(std::static_pointer_cast<HeadlessWebsiteDataStore>(third.defaultDataStore())->records().empty());
}

TEST(HeadlessWebsiteDataStoreTest, AFolderThatCannotBeWrittenIsLoggedAndTheStoreWorksInMemory) {
  auto log = std::make_shared<RecordingLogBackend>();
  setLogBackend(log);
  platform::testing::TemporaryDirectory folder;
  // A path that runs through a regular file cannot become a folder whatever the user's
  // permissions, so the failure also occurs when the tests run as root.
  std::ofstream(folder.path() / "file") << "x";  // a file where a folder would go
  {
    HeadlessWebKit engine(folder.path() / "file" / "WebsiteDataStore");
    auto store = engine.defaultDataStore();
    setAndWait(*store, cookie("kept", "a.test", "/", Date::now().addingTimeInterval(3600)));
    // A second change brings a second failed write, which must not be logged again. Both cookies
    // still have to be readable from memory.
    setAndWait(*store, cookie("more", "a.test", "/", Date::now().addingTimeInterval(3600)));
    platform::testing::drainMainActor();
    EXPECT_EQ(cookiesOf(*store).size(), 2u);
  }
  // Reset only after the engine's scope has closed, so anything logged during its teardown is
  // recorded and counted as well.
  setLogBackend(nullptr);
  std::vector<std::string> errors;
  for (const auto& record : log->records()) {
    if (record.type == OSLogType::error && record.category == "datastore") errors.push_back(record.text);
  }
  ASSERT_EQ(errors.size(), 2u);  // the folder, then the first write only
  EXPECT_NE(errors[0].find("cannot be made"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("Writing"), std::string::npos) << errors[1];
}

TEST(HeadlessWebsiteDataStoreTest, AStoreAnswersTheNetworkProcessMessageOnlyOnceATestAddsIt) {
  HeadlessWebKit engine;
  auto store = engine.nonPersistentDataStore();
  EXPECT_FALSE(store->respondsToSelector("_terminateNetworkProcess"));
  // Added after `store` was created, yet `store` must answer to it below: the method is looked up
  // when asked for, not fixed when the store is made.
  engine.addMethod("WKWebsiteDataStore", "_terminateNetworkProcess");
  auto persistent = engine.defaultDataStore();
  for (const auto& answering : {store, persistent}) {
    ASSERT_TRUE(answering->respondsToSelector("_terminateNetworkProcess"));
    answering->perform("_terminateNetworkProcess");
    // A count of one for each store shows that the stores count separately; a shared counter would
    // read two on the second pass.
    EXPECT_EQ(std::static_pointer_cast<HeadlessWebsiteDataStore>(answering)->networkProcessTerminationCount(), 1u);
  }
  EXPECT_FALSE(store->respondsToSelector("_removeAllItems"));
  // Removal reaches existing stores in the same way, so `persistent` stops answering at once.
  engine.removeMethod("WKWebsiteDataStore", "_terminateNetworkProcess");
  EXPECT_FALSE(persistent->respondsToSelector("_terminateNetworkProcess"));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform

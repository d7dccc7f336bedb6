#include "Platform/WebKit/HTTPCookieStore.hpp"

#include <gtest/gtest.h>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/WebKit/HeadlessWebsiteDataStore.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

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

class CountingObserver final : public HTTPCookieStoreObserver {
 public:
  void cookiesDidChange(HTTPCookieStore&) override { ++changes; }
  int changes = 0;
};

TEST(HTTPCookieTest, CookiesAreMadeFromTheirProperties) {
  const Date expiry = Date::fromTimeIntervalSince1970(2000000000);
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

  auto session = CFDictionary::create({{"Name", CFString::create("")},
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
  auto replaced = cookie("a", "EXAMPLE.com");
  replaced.value = "new";
  store->setCookie(replaced, nullptr);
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
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return deleted && observer->changes == 6; }, std::chrono::seconds(10)));
  EXPECT_EQ(names(store->cookies()), (std::vector<std::string>{"a@EXAMPLE.com/"}));

  store->removeObserver(observer);
  store->removeObserver(observer);  // absent: nothing happens
  store->setCookie(cookie("c", "example.com"), nullptr);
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
  EXPECT_TRUE(weak.expired());
  bool answered = false;
  store->setCookie(cookie("b", "a.test"), [&] { answered = true; });
  store.reset();  // completions still come; nobody is told of a change
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return answered; }, std::chrono::seconds(10)));
}

TEST(HTTPCookieTest, CookiesAreTheirSitesDataOfTheKindCookies) {
  HeadlessWebsiteDataStore store(false, std::nullopt);
  auto cookies = std::static_pointer_cast<HeadlessHTTPCookieStore>(store.httpCookieStore());
  EXPECT_EQ(store.httpCookieStore(), cookies);
  cookies->setCookie(cookie("a", ".a.test"), nullptr);
  cookies->setCookie(cookie("b", "b.test"), nullptr);
  store.addData("a.test", WebsiteDataType::localStorage, Date::now());
  const std::string cookieKind(WebsiteDataType::cookies), local(WebsiteDataType::localStorage);
  EXPECT_EQ(store.records(), (std::vector<WebsiteDataRecord>{{"a.test", {cookieKind, local}}, {"b.test", {cookieKind}}}));

  store.removeDataOfTypes({cookieKind}, std::vector<WebsiteDataRecord>{{"a.test", {}}}, nullptr);
  EXPECT_EQ(names(cookies->cookies()), (std::vector<std::string>{"b@b.test/"}));
  store.removeDataOfTypes({cookieKind}, Date::distantFuture(), nullptr);  // nothing set that late
  EXPECT_EQ(cookies->cookies().size(), 1u);
  store.removeDataOfTypes({cookieKind}, Date::distantPast(), nullptr);
  EXPECT_TRUE(cookies->cookies().empty());
  EXPECT_EQ(store.records(), (std::vector<WebsiteDataRecord>{{"a.test", {local}}}));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform

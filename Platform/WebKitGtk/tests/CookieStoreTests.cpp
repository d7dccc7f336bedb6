// The cookies and website data stores of the WebKitGTK engine: cookies
// crossing between the runtime and pages, observers told of what WebKit's
// `changed` signal leaves unnamed, proxies, non-persistent stores and the
// folders of identified stores, under the private X server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/WebKit/UserContentController.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "TovelTesting/GtkTesting.hpp"
#include "TovelTesting/LoopbackServer.hpp"
#include "WebKitGtk/CookieStore.hpp"
#include "WebKitGtk/WebKitGtkEngine.hpp"
#include "WebKitGtk/WebsiteDataStores.hpp"

namespace TOVEL_UNITY_ID {

using namespace platform;
using namespace platform::webkitgtk;
using platform::testing::LoopbackServer;
using platform::testing::turnUntil;

// The longest any single wait here may take. Engine callbacks are awaited through `turnUntil`,
// whose result is checked, so an answer that does not come fails the test instead of hanging it.
constexpr auto webLimit = std::chrono::seconds(60);

// The default domain is the host the loopback server is reached under, so a cookie made with the
// defaults is visible to the pages loaded from it. Expiry, flags and same-site policy stay unset;
// a test that needs one sets it on the result.
HTTPCookie makeCookie(std::string name, std::string value, std::string domain = "127.0.0.1", std::string path = "/") {
  HTTPCookie cookie;
  cookie.name = std::move(name);
  cookie.value = std::move(value);
  cookie.domain = std::move(domain);
  cookie.path = std::move(path);
  return cookie;
}

std::vector<std::string> slots(const std::vector<HTTPCookie>& cookies) {
  std::vector<std::string> out;
  for (const auto& cookie : cookies)
    out.push_back(cookie.name + "=" + cookie.value + "@" + cookie.domain + cookie.path);
  return out;
}

// Gathers the changes of successive notices until a test clears the lists; `told` is not cleared
// by the tests and counts notices, not cookies. The changes are copied out during the call, so a
// test can look at them after later notices.
struct CountingObserver final : HTTPCookieStoreObserver {
  int told = 0;
  std::vector<HTTPCookie> added;
  std::vector<HTTPCookie> removed;
  void cookiesDidChange(HTTPCookieStore& store) override {
    ++told;
    // The cast is unchecked, so this observer may only be added to a `GtkHTTPCookieStore`.
    const auto& changes = static_cast<GtkHTTPCookieStore&>(store).lastChanges();
    added.insert(added.end(), changes.added.begin(), changes.added.end());
    removed.insert(removed.end(), changes.removed.begin(), changes.removed.end());
  }
};

// Only navigations that finish are counted. One that fails leaves the count alone, and the wait in
// `StoreView::load` then runs out and gives false.
struct LoadWatch final : NavigationDelegate {
  int finished = 0;
  void didFinishNavigation(WebView&, const std::shared_ptr<Navigation>&) override { ++finished; }
};

/// A view of `engine` in `store`, with its loads and scripts awaited.
struct StoreView {
  // The store has to be in the configuration before the view is made from it. `watch` already
  // exists when this body runs, because its member initializer comes first, and being declared
  // before `view` it is destroyed after it.
  StoreView(WebKitGtkRuntime& engine, std::shared_ptr<WebsiteDataStore> store) {
    auto configuration = engine.makeWebViewConfiguration();
    configuration->setWebsiteDataStore(std::move(store));
    view = engine.makeWebView(CGRect(0, 0, 300, 200), configuration, {});
    view->setNavigationDelegate(watch);
  }
  bool load(const std::string& url) {
    // The count is taken before the load starts, so an earlier page's finish cannot satisfy this
    // wait and one view can load several pages in turn.
    const int before = watch->finished;
    view->loadRequest(URLRequest(*URL::fromString(url)));
    return turnUntil([&] { return watch->finished > before; }, webLimit);
  }
  // Runs the script and turns the loop until its callback has come. A result that is not a string,
  // or an error, gives an empty string, so scripts run for their effect end in `''` and their
  // answer is dropped.
  std::string text(const std::string& script) {
    bool done = false;
    std::string answer;
    view->evaluateJavaScript(script, [&](CFTypeRef result, std::optional<Error>) {
      if (auto text = cfCast<CFString>(result)) answer = text->string();
      done = true;
    });
    EXPECT_TRUE(turnUntil([&] { return done; }, webLimit)) << script;
    return answer;
  }
  std::shared_ptr<LoadWatch> watch = std::make_shared<LoadWatch>();
  std::shared_ptr<WebView> view;
};

// The optional tells "not answered yet" from "answered with no cookies", which an empty vector
// alone could not. If the wait runs out, the failure is recorded and the caller gets an empty
// list.
std::vector<HTTPCookie> allCookies(HTTPCookieStore& store) {
  std::optional<std::vector<HTTPCookie>> cookies;
  store.getAllCookies([&](std::vector<HTTPCookie> got) { cookies = std::move(got); });
  EXPECT_TRUE(turnUntil([&] { return cookies.has_value(); }, webLimit));
  return cookies.value_or(std::vector<HTTPCookie>{});
}

// Sets the cookie and waits until the store reports it done, so a following read or page load
// comes after the change. The `ASSERT` leaves only this helper on failure; the calling test goes
// on.
void setCookie(HTTPCookieStore& store, HTTPCookie cookie) {
  int completions = 0;
  store.setCookie(std::move(cookie), [&] { ++completions; });
  EXPECT_EQ(completions, 0);  // never inside the call
  ASSERT_TRUE(turnUntil([&] { return completions > 0; }, webLimit));
  EXPECT_EQ(completions, 1);
}

// Requests are told apart by how their first line begins: `/login` answers with an HTTP-only
// session cookie, any other path with a plain page that sets none.
LoopbackServer pageServer() {
  return LoopbackServer([](LoopbackServer&, int connection, const std::string& request) {
    if (request.rfind("GET /login", 0) == 0) {
      LoopbackServer::send(connection, LoopbackServer::response(200, "<p>in",
                                                                "Content-Type: text/html\r\n"
                                                                "Set-Cookie: session=s1; Path=/; HttpOnly\r\n"));
    } else {
      LoopbackServer::send(connection, LoopbackServer::response(200, "<p>page", "Content-Type: text/html\r\n"));
    }
  });
}

TEST(WebKitGtkCookieChanges, AReadIsComparedSlotBySlot) {
  // This cookie and the three after it each differ from `makeCookie("a", "1")` in one field that
  // `slots` does not print. Their cases therefore expect the same text in both lists: the old
  // state removed, the new one added.
  HTTPCookie dated = makeCookie("a", "1");
  dated.expiresDate = Date::fromTimeIntervalSince1970(1700000000.5);
  HTTPCookie secure = makeCookie("a", "1");
  secure.isSecure = true;
  HTTPCookie httpOnly = makeCookie("a", "1");
  httpOnly.isHTTPOnly = true;
  HTTPCookie strict = makeCookie("a", "1");
  strict.sameSitePolicy = "strict";
  struct Case {
    const char* what;
    std::vector<HTTPCookie> before, after;
    std::vector<std::string> added, removed;
  };
  // A slot is name, domain and path, with the domain's letter case ignored. In the last case the
  // later read holds `a=1` and then `a=2` in one slot; the second counts, so against the earlier
  // `a=1` the result is `a=2` added and `a=1` removed, not a lone addition.
  const Case cases[] = {
      {"same", {makeCookie("a", "1")}, {makeCookie("a", "1")}, {}, {}},
      {"new", {}, {makeCookie("a", "1")}, {"a=1@127.0.0.1/"}, {}},
      {"gone", {makeCookie("a", "1")}, {}, {}, {"a=1@127.0.0.1/"}},
      {"value", {makeCookie("a", "1")}, {makeCookie("a", "2")}, {"a=2@127.0.0.1/"}, {"a=1@127.0.0.1/"}},
      {"expiry", {makeCookie("a", "1")}, {dated}, {"a=1@127.0.0.1/"}, {"a=1@127.0.0.1/"}},
      {"secure", {makeCookie("a", "1")}, {secure}, {"a=1@127.0.0.1/"}, {"a=1@127.0.0.1/"}},
      {"http only", {makeCookie("a", "1")}, {httpOnly}, {"a=1@127.0.0.1/"}, {"a=1@127.0.0.1/"}},
      {"same site", {makeCookie("a", "1")}, {strict}, {"a=1@127.0.0.1/"}, {"a=1@127.0.0.1/"}},
      {"another path is another cookie",
       {makeCookie("a", "1", "h", "/x")},
       {makeCookie("a", "1", "h", "/y")},
       {"a=1@h/y"},
       {"a=1@h/x"}},
      {"domains in any letter case are one",
       {makeCookie("a", "1", "Example.COM")},
       {makeCookie("a", "1", "example.com")},
       {},
       {}},
      {"the later of one slot counts",
       {makeCookie("a", "1")},
       {makeCookie("a", "1"), makeCookie("a", "2")},
       {"a=2@127.0.0.1/"},
       {"a=1@127.0.0.1/"}},
  };
  for (const auto& c : cases) {
    const auto changes = CookieSnapshot(c.before).changesTo(CookieSnapshot(c.after));
    EXPECT_EQ(slots(changes.added), c.added) << c.what;
    EXPECT_EQ(slots(changes.removed), c.removed) << c.what;
  }
}

TEST(WebKitGtkCookieChanges, CookiesCrossToLibsoupFieldByField) {
  HTTPCookie full = makeCookie("n", "v", ".example.com", "/p");
  full.isSecure = true;
  full.isHTTPOnly = true;
  // The quarter second is exact in binary, so a conversion that kept only whole seconds would show
  // in the comparison below.
  full.expiresDate = Date::fromTimeIntervalSince1970(1900000000.25);
  full.sameSitePolicy = "strict";
  HTTPCookie lax = makeCookie("n", "v", "host");
  lax.sameSitePolicy = "Lax";
  HTTPCookie none = makeCookie("n", "v", "host");
  none.sameSitePolicy = "None";

  // The caller owns the cookie `soupCookieFrom` returns and frees it with `soup_cookie_free`.
  // `back` is read from it first and is used after the free, so it must hold copies of the
  // strings.
  SoupCookie* soup = soupCookieFrom(full);
  const HTTPCookie back = cookieFromSoup(soup);
  soup_cookie_free(soup);
  EXPECT_EQ(back.name, "n");
  EXPECT_EQ(back.value, "v");
  EXPECT_EQ(back.domain, ".example.com");
  EXPECT_EQ(back.path, "/p");
  EXPECT_TRUE(back.isSecure);
  EXPECT_TRUE(back.isHTTPOnly);
  ASSERT_TRUE(back.expiresDate);
  EXPECT_DOUBLE_EQ(back.expiresDate->timeIntervalSince1970(), 1900000000.25);
  EXPECT_EQ(back.sameSitePolicy, std::optional<std::string>("strict"));

  // What comes back is libsoup's view of the policy, not the text put in: `Lax` returns in lower
  // case, while `None` returns as no policy at all, just like a cookie that never had one.
  const std::pair<HTTPCookie, std::optional<std::string>> policies[] = {
      {lax, "lax"}, {none, std::nullopt}, {makeCookie("n", "v", "host"), std::nullopt}};
  for (const auto& [cookie, policy] : policies) {
    soup = soupCookieFrom(cookie);
    const HTTPCookie read = cookieFromSoup(soup);
    soup_cookie_free(soup);
    EXPECT_EQ(read.sameSitePolicy, policy) << cookie.sameSitePolicy.value_or("(none)");
    EXPECT_FALSE(read.expiresDate);  // a session cookie stays one
    EXPECT_FALSE(read.isSecure);
  }
}

TEST(WebKitGtkProxies, AStoresFirstProxyAndItsExclusionsReachWebKit) {
  auto http = ProxyConfiguration::httpCONNECTProxy("proxy.test", 8080);
  http.excludedDomains = {"localhost", ".inside.test"};
  auto socks = ProxyConfiguration::socksv5Proxy("::1", 1080);
  // `ignored` lists the hosts that bypass the proxy, and `unused` counts the configurations after
  // the first, which have no effect.
  struct Case {
    std::vector<ProxyConfiguration> configurations;
    WebKitNetworkProxyMode mode;
    std::string uri;
    std::vector<std::string> ignored;
    std::size_t unused;
  };
  const Case cases[] = {
      {{}, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, "", {}, 0},
      {{http}, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, "http://proxy.test:8080", {"localhost", ".inside.test"}, 0},
      {{socks, http}, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, "socks5://[::1]:1080", {}, 1},
  };
  for (const auto& c : cases) {
    const auto plan = networkProxyPlan(c.configurations);
    EXPECT_EQ(plan.mode, c.mode) << c.uri;
    EXPECT_EQ(plan.uri, c.uri);
    EXPECT_EQ(plan.ignoreHosts, c.ignored) << c.uri;
    EXPECT_EQ(plan.unused, c.unused) << c.uri;
  }

  // A page's load goes through the proxy: the proxy gets the absolute URL.
  std::string asked;
  // Guards `asked`, which the proxy's handler writes and the test reads. Both are declared before
  // the server whose handler refers to them, so they outlive it.
  std::mutex mutex;
  LoopbackServer proxy([&](LoopbackServer&, int connection, const std::string& request) {
    {
      std::lock_guard lock(mutex);
      // Only the first request's line is kept, up to its line end, so whatever else the engine may
      // ask for later cannot replace it.
      if (asked.empty()) asked = request.substr(0, request.find("\r\n"));
    }
    LoopbackServer::send(connection, LoopbackServer::response(200, "<p>proxied", "Content-Type: text/html\r\n"));
  });
  WebKitGtkRuntime engine(TOVEL_WEB_EXTENSIONS_DIR);
  auto store = engine.nonPersistentDataStore();
  // The port is what follows the last colon of the server's base URL.
  const std::string port = proxy.url("").substr(proxy.url("").rfind(':') + 1);
  store->setProxyConfigurations(
      {ProxyConfiguration::httpCONNECTProxy("127.0.0.1", static_cast<std::uint16_t>(std::stoi(port)))});
  // A proxy without a host is refused with an exception, and the list set before it stays in
  // force, as the size check and the page load below rely on.
  EXPECT_THROW(store->setProxyConfigurations({ProxyConfiguration::httpCONNECTProxy("", 1)}), WebKitError);
  ASSERT_EQ(store->proxyConfigurations().size(), 1u);

  StoreView page(engine, store);
  // The `.test` domain is reserved and has no public hosts, so this load can finish only if the
  // proxy answers it. A proxy is asked for the whole URL, where a direct request would name just
  // `/page`.
  ASSERT_TRUE(page.load("http://far-away.test/page"));
  std::lock_guard lock(mutex);
  EXPECT_EQ(asked, "GET http://far-away.test/page HTTP/1.1");
}

// One long sequence in which each stage starts from the cookies the one before left. The
// observer's lists are cleared before each change whose notice is examined, so they hold that
// change alone.
TEST(WebKitGtkCookieStore, CookiesCrossBetweenTheRuntimeAndPagesAndObserversAreToldTheChanges) {
  auto server = pageServer();
  WebKitGtkRuntime engine(TOVEL_WEB_EXTENSIONS_DIR);
  auto store = engine.nonPersistentDataStore();
  auto cookies = store->httpCookieStore();
  // Repeated calls must give the same object, or observers added through one would be unknown to
  // the other.
  ASSERT_EQ(cookies, store->httpCookieStore());
  auto observer = std::make_shared<CountingObserver>();
  cookies->addObserver(observer);

  // Set by the runtime, read by the page.
  setCookie(*cookies, makeCookie("fromRuntime", "r1"));
  StoreView page(engine, store);
  ASSERT_TRUE(page.load(server.url("/page")));
  EXPECT_EQ(page.text("document.cookie"), "fromRuntime=r1");

  // Set by the page and by the server: each told with what changed.
  ASSERT_TRUE(turnUntil([&] { return observer->told > 0; }, webLimit));
  observer->added.clear();
  page.text("document.cookie = 'fromPage=p1; path=/'; ''");
  ASSERT_TRUE(turnUntil([&] { return !observer->added.empty(); }, webLimit));
  EXPECT_EQ(slots(observer->added), std::vector<std::string>{"fromPage=p1@127.0.0.1/"});
  EXPECT_TRUE(observer->removed.empty());

  observer->added.clear();
  ASSERT_TRUE(page.load(server.url("/login")));
  ASSERT_TRUE(turnUntil([&] { return !observer->added.empty(); }, webLimit));
  ASSERT_EQ(observer->added.size(), 1u);
  EXPECT_EQ(observer->added[0].name, "session");
  EXPECT_TRUE(observer->added[0].isHTTPOnly);
  EXPECT_EQ(page.text("document.cookie"), "fromRuntime=r1; fromPage=p1");  // HTTP-only stays out
  // The cookies WebKit would send to a URL, the HTTP-only one among them.
  std::optional<std::vector<HTTPCookie>> forURL;
  // The URL query is called on the GTK type. Unlike `document.cookie`, its answer includes
  // `session`.
  static_cast<GtkHTTPCookieStore&>(*cookies).getCookies(server.url("/page"),
                                                        [&](std::vector<HTTPCookie> got) { forURL = std::move(got); });
  ASSERT_TRUE(turnUntil([&] { return forURL.has_value(); }, webLimit));
  std::set<std::string> names;
  for (const auto& cookie : *forURL) names.insert(cookie.name);
  EXPECT_EQ(names, (std::set<std::string>{"fromPage", "fromRuntime", "session"}));

  // A value changed by the page: the old state removed, the new one added.
  observer->added.clear();
  observer->removed.clear();
  page.text("document.cookie = 'fromPage=p2; path=/'; ''");
  ASSERT_TRUE(turnUntil([&] { return !observer->added.empty(); }, webLimit));
  EXPECT_EQ(slots(observer->removed), std::vector<std::string>{"fromPage=p1@127.0.0.1/"});
  EXPECT_EQ(slots(observer->added), std::vector<std::string>{"fromPage=p2@127.0.0.1/"});

  // Deleted by the runtime: gone from the page, told as removed.
  observer->removed.clear();
  int deleted = 0;
  // The cookie to delete is found by name, domain and path; its value plays no part. The observer
  // is told the stored state, `r1`, not the value passed here.
  cookies->deleteCookie(makeCookie("fromRuntime", "ignored"), [&] { ++deleted; });
  // The completion and the observer's notice are separate events, so the wait asks for both and
  // relies on no order between them.
  ASSERT_TRUE(turnUntil([&] { return deleted == 1 && !observer->removed.empty(); }, webLimit));
  EXPECT_EQ(slots(observer->removed), std::vector<std::string>{"fromRuntime=r1@127.0.0.1/"});
  // The page's process hears of the deletion a moment after the store.
  EXPECT_TRUE(turnUntil([&] { return page.text("document.cookie") == "fromPage=p2"; }, webLimit))
      << page.text("document.cookie");

  // An expired cookie set removes the one in its slot.
  HTTPCookie expired = makeCookie("fromPage", "x");
  // A time in 1970, long past, so setting the cookie acts as a deletion of `fromPage` whatever its
  // value.
  expired.expiresDate = Date::fromTimeIntervalSince1970(1000);
  setCookie(*cookies, expired);
  EXPECT_TRUE(turnUntil([&] { return page.text("document.cookie").empty(); }, webLimit))
      << page.text("document.cookie");

  // A removed observer is told nothing more.
  const int told = observer->told;
  cookies->removeObserver(observer);
  setCookie(*cookies, makeCookie("late", "1"));
  auto left = slots(allCookies(*cookies));
  // The order in which a read lists cookies is not relied on, so the list is sorted before
  // comparing.
  std::sort(left.begin(), left.end());
  ASSERT_EQ(left, (std::vector<std::string>{"late=1@127.0.0.1/", "session=s1@127.0.0.1/"}));
  EXPECT_EQ(observer->told, told);
}

TEST(WebKitGtkCookieStore, TenThousandCookiesChangedAtOnceAreReadInFewBurstsAndAllTold) {
  WebKitGtkRuntime engine(TOVEL_WEB_EXTENSIONS_DIR);
  auto store = std::static_pointer_cast<GtkWebsiteDataStore>(engine.nonPersistentDataStore());
  auto& cookies = *store->cookieStore();
  auto observer = std::make_shared<CountingObserver>();
  cookies.addObserver(observer);
  EXPECT_TRUE(allCookies(cookies).empty());  // the baseline read has ended too

  int signals = 0;
  // A second handler on the same signal counts how often WebKit raised it, as the yardstick for
  // the store's reads. It writes to a local, so it is disconnected once the wait has succeeded.
  const gulong counting =
      g_signal_connect_swapped(cookies.manager(), "changed", G_CALLBACK(+[](int* count) { ++*count; }), &signals);
  constexpr int count = 10000;
  int completions = 0;
  // None of these calls is awaited before the next, so the changes pile up and the store has to
  // gather them into bursts.
  for (int i = 0; i < count; ++i) cookies.setCookie(makeCookie("c" + std::to_string(i), "v"), [&] { ++completions; });
  ASSERT_TRUE(turnUntil(
      [&] { return completions == count && observer->added.size() == static_cast<std::size_t>(count); }, webLimit));
  g_signal_handler_disconnect(cookies.manager(), counting);

  // Ten thousand entries could still hide repeats. Ten thousand distinct names among them prove
  // each cookie was told exactly once.
  std::set<std::string> names;
  for (const auto& cookie : observer->added) names.insert(cookie.name);
  EXPECT_EQ(names.size(), static_cast<std::size_t>(count));
  EXPECT_TRUE(observer->removed.empty());
  EXPECT_GT(signals, 0);
  EXPECT_LT(cookies.changeReads(), signals) << "one read per burst, not per signal";
  // A read leads to at most one notice, and to none when it finds nothing changed.
  EXPECT_LE(observer->told, cookies.changeReads());
}

TEST(WebKitGtkCookieStore, CallsInFlightEndOnceAfterTheirStoreAndEngineAreGone) {
  // Declared outside the inner block, because the completions write to them after the engine and
  // stores of that block are gone.
  int listed = 0, set = 0, deleted = 0, fetched = 0;
  {
    WebKitGtkRuntime engine(TOVEL_WEB_EXTENSIONS_DIR);
    auto store = engine.nonPersistentDataStore();
    auto cookies = store->httpCookieStore();
    // Enough cookies that a read is still on its way when all is gone.
    int filled = 0;
    for (int i = 0; i < 3000; ++i) cookies->setCookie(makeCookie("c" + std::to_string(i), "v"), [&] { ++filled; });
    ASSERT_TRUE(turnUntil([&] { return filled == 3000; }, webLimit));
    cookies->addObserver(std::make_shared<CountingObserver>());  // a read of its own in flight
    cookies->getAllCookies([&](std::vector<HTTPCookie>) { ++listed; });
    cookies->setCookie(makeCookie("a", "1"), [&] { ++set; });
    cookies->deleteCookie(makeCookie("a", "1"), [&] { ++deleted; });
    // The last of the calls left in flight. At the end of this block the locals go in reverse
    // order: cookie store, data store, then engine.
    store->fetchDataRecordsOfTypes(engine.allWebsiteDataTypes(), [&](std::vector<WebsiteDataRecord>) { ++fetched; });
  }
  ASSERT_TRUE(turnUntil([&] { return listed && set && deleted && fetched; }, webLimit));
  // Nothing of theirs is left to end later, when their memory is used again.
  WebKitGtkRuntime engine(TOVEL_WEB_EXTENSIONS_DIR);
  // The test keeps only the cookie store here and lets its hold on the data store go at once; the
  // sets and reads below must still work.
  auto again = engine.nonPersistentDataStore()->httpCookieStore();
  int filled = 0;
  for (int i = 0; i < 3000; ++i) again->setCookie(makeCookie("d" + std::to_string(i), "v"), [&] { ++filled; });
  ASSERT_TRUE(turnUntil([&] { return filled == 3000; }, webLimit));
  EXPECT_EQ(allCookies(*again).size(), 3000u);
  // Checked last on purpose: a completion that ran a second time while the new engine's work
  // turned the loop would make its count 2.
  EXPECT_EQ(std::vector<int>({listed, set, deleted, fetched}), std::vector<int>({1, 1, 1, 1}));
}

TEST(WebKitGtkDataStores, ANonPersistentStoreSharesNoCookiesAndRemovesDataByKind) {
  WebKitGtkRuntime engine(TOVEL_WEB_EXTENSIONS_DIR);
  auto ephemeral = std::static_pointer_cast<GtkWebsiteDataStore>(engine.nonPersistentDataStore());
  auto byDefault = engine.defaultDataStore();
  EXPECT_FALSE(ephemeral->isPersistent());
  EXPECT_TRUE(webkit_website_data_manager_is_ephemeral(ephemeral->dataManager()));
  EXPECT_EQ(webkit_website_data_manager_get_base_data_directory(ephemeral->dataManager()), nullptr);
  EXPECT_EQ(webkit_website_data_manager_get_base_cache_directory(ephemeral->dataManager()), nullptr);
  EXPECT_NE(engine.contextFor(ephemeral), engine.contextFor(byDefault));
  // Each call for a non-persistent store gives a new one with a context of its own, so two of them
  // share nothing either.
  EXPECT_NE(engine.contextFor(ephemeral), engine.contextFor(engine.nonPersistentDataStore()));

  setCookie(*ephemeral->httpCookieStore(), makeCookie("private", "1"));
  EXPECT_EQ(allCookies(*ephemeral->httpCookieStore()).size(), 1u);
  EXPECT_TRUE(allCookies(*byDefault->httpCookieStore()).empty());

  // Data is found per site and removed by kind, for named sites or all.
  setCookie(*ephemeral->httpCookieStore(), makeCookie("elsewhere", "1", ".other.test"));
  const WebsiteDataTypes cookieKind{std::string(WebsiteDataType::cookies)};
  // Fetches the records anew on each call and returns their site names in the order received. Each
  // record must name cookies as its only kind, since that is all that was asked for.
  const auto records = [&] {
    std::optional<std::vector<WebsiteDataRecord>> got;
    ephemeral->fetchDataRecordsOfTypes(cookieKind, [&](std::vector<WebsiteDataRecord> r) { got = std::move(r); });
    EXPECT_TRUE(turnUntil([&] { return got.has_value(); }, webLimit));
    std::vector<std::string> names;
    for (const auto& record : got.value_or(std::vector<WebsiteDataRecord>{})) {
      EXPECT_EQ(record.dataTypes, cookieKind) << record.displayName;
      names.push_back(record.displayName);
    }
    return names;
  };
  // Both sites are listed by host: the cookie's domain `.other.test` appears without its leading
  // dot.
  EXPECT_EQ(records(), (std::vector<std::string>{"127.0.0.1", "other.test"}));
  bool removed = false;
  ephemeral->removeDataOfTypes(cookieKind, {WebsiteDataRecord{"other.test", cookieKind}}, [&] { removed = true; });
  ASSERT_TRUE(turnUntil([&] { return removed; }, webLimit));
  EXPECT_EQ(slots(allCookies(*ephemeral->httpCookieStore())), std::vector<std::string>{"private=1@127.0.0.1/"});
  // Reset, or the next wait would be satisfied by the first removal and the final read could come
  // too early.
  removed = false;
  // This form takes a starting time instead of sites; with the distant past as the start, it
  // covers the cookies of all of them.
  ephemeral->removeDataOfTypes(cookieKind, Date::distantPast(), [&] { removed = true; });
  ASSERT_TRUE(turnUntil([&] { return removed; }, webLimit));
  EXPECT_TRUE(allCookies(*ephemeral->httpCookieStore()).empty());
}

TEST(WebKitGtkDataStores, AnIdentifiedStoreKeepsItsFilesInItsOwnFoldersAndANonPersistentOneWritesNone) {
  // The `/cached` answer may be kept for an hour, which allows the engine to write it to its disk
  // cache; the check for cache records below depends on that.
  LoopbackServer server([](LoopbackServer&, int connection, const std::string& request) {
    if (request.rfind("GET /cached", 0) == 0) {
      LoopbackServer::send(connection, LoopbackServer::response(200, std::string(4096, 'x'),
                                                                "Content-Type: text/plain\r\n"
                                                                "Cache-Control: max-age=3600\r\n"));
    } else {
      LoopbackServer::send(connection, LoopbackServer::response(200, "<p>page", "Content-Type: text/html\r\n"));
    }
  });
  WebKitGtkRuntime engine(TOVEL_WEB_EXTENSIONS_DIR);
  // Given in lower case, while the folder name expected below has the same identifier in upper
  // case.
  const auto identifier = *UUID::fromString("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
  auto store = engine.dataStoreForIdentifier(identifier);
  EXPECT_EQ(store, engine.dataStoreForIdentifier(identifier));
  EXPECT_EQ(store->identifier(), identifier);
  const auto [data, cache] = engine.storeDirectories(identifier);
  // Under the XDG folders, in a folder of the program's own.
  const std::string inside = "/WebsiteDataStore/3F2504E0-4F89-11D3-9A0C-0305E82C3301/WebKit";
  // Both variables must be set in the test's environment, since a `std::string` cannot be made
  // from a null pointer.
  const std::string dataHome = std::getenv("XDG_DATA_HOME");
  const std::string cacheHome = std::getenv("XDG_CACHE_HOME");
  EXPECT_TRUE(data.string().starts_with(dataHome + "/") && data.string().ends_with(inside)) << data;
  EXPECT_TRUE(cache.string().starts_with(cacheHome + "/") && cache.string().ends_with(inside)) << cache;
  // Going up four levels passes `WebKit`, the identifier, `WebsiteDataStore` and the program's
  // folder, so exactly one folder lies between the XDG folder and `WebsiteDataStore`.
  EXPECT_EQ(data.parent_path().parent_path().parent_path().parent_path(), dataHome);

  // The same origin's local storage and cache, first in a non-persistent
  // store, then in the identified one.
  const std::string script = "localStorage.setItem('kept', 'yes'); fetch('/cached').then(r => r.text()); 'x'";
  StoreView passing(engine, engine.nonPersistentDataStore());
  ASSERT_TRUE(passing.load(server.url("/page")));
  passing.text(script);
  StoreView kept(engine, store);
  ASSERT_TRUE(kept.load(server.url("/page")));
  kept.text(script);

  const std::string origin = "http_127.0.0.1_" + server.url("").substr(server.url("").rfind(':') + 1);
  // Finds regular files with `part` anywhere in their path, so a match on a parent folder's name
  // counts too. An error ends the walk with what was found so far, and a root that does not exist
  // yet gives an empty list, which lets the caller keep polling.
  const auto written = [&](const std::filesystem::path& root, const std::string& part) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (it->path().string().find(part) != std::string::npos && it->is_regular_file(error))
        found.push_back(it->path());
    }
    return found;
  };
  EXPECT_TRUE(
      turnUntil([&] { return !written(data, origin).empty() && !written(cache, "/Records/").empty(); }, webLimit))
      << data << " " << cache;
  // Nothing of that origin anywhere else in the private folders.
  for (const auto& path : written(std::filesystem::path(dataHome).parent_path(), origin)) {
    // The slash keeps a sibling folder whose name merely begins like the store's from passing.
    // Since the non-persistent view ran the same script first, a file it had written for this
    // origin would turn up here.
    EXPECT_TRUE(path.string().starts_with(data.string() + "/")) << path;
  }
}

}  // namespace TOVEL_UNITY_ID

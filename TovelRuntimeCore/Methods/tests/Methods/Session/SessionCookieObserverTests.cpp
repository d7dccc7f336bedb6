/*
 * Follows cookie changes from a store to the backend. Cookies are set or removed, or lists are
 * handed to an observer directly; the observer compares each list with the one before and sends
 * events for the differences over the shared IPC connection, where the tests read them back as
 * JSON. An observation has to start before the change it should report, since the cookies it finds
 * at first are only its baseline. Events arrive later, so the tests wait until enough have come.
 * The final test puts a real node process in place of the pipe.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Concurrency/Task.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Session/SessionCookies.hpp"
#include "TovelRuntimeCore/Methods/Session/SessionMethods.hpp"
#include "Backend/BackendTestSupport.hpp"
#include "IPC/NativeMethodTesting.hpp"
#include "SessionTestSupport.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using testing::callSessionMethod;
using platform::testing::drainMainActor;
using platform::testing::runMainUntil;

/// A cookie of `host` made as "session.cookies.set" makes it.
platform::HTTPCookie observedCookie(const std::string& host, const std::string& name, const std::string& more = "") {
  // `more` continues the object right after the name's closing quote, so it is empty or starts
  // with a comma, as in `,"value":"v"`.
  return makeCookie(json::parse(R"({"url":"https://)" + host + R"(/","name":")" + name + "\"" + more + "}").as_object());
}

/// The shared backend connection, connected to a pipe whose lines are read
/// back; observations of a fresh sandbox.
class SessionCookieObservation : public ::testing::Test {
 protected:
  SessionCookieObservation() {
    auto handle = backend.stdinHandle();
    testing::onMain([handle]() -> platform::Async<void> { co_await TovelIPC::nodeStdio()->connect(handle); });
  }
  // The body runs before the members are destroyed, so the shared connection lets go of the pipe
  // while it still exists.
  ~SessionCookieObservation() override {
    testing::onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
  }

  /// The change events sent so far (their params), in order.
  std::vector<json::object> events() const {
    std::vector<json::object> result;
    for (const auto& line : backend.sink.lines()) {
      const auto message = json::parse(line).as_object();
      if (message.at("method").as_string() == sessionCookiesChangedEvent) result.push_back(message.at("params").as_object());
    }
    return result;
  }
  /// The events of observation `id`: "cause name=value" texts.
  std::vector<std::string> changes(const std::string& id) const {
    std::vector<std::string> result;
    for (const auto& event : events()) {
      if (event.at("sessionId") != id.c_str()) continue;
      const auto& cookie = event.at("cookie").as_object();
      // A removal has a minus before the name: replacing x=1 by x=2 reads "overwrite -x=1", then
      // "inserted x=2".
      result.push_back(std::string(event.at("cause").as_string()) + (event.at("removed").as_bool() ? " -" : " ") +
                       std::string(cookie.at("name").as_string()) + "=" + std::string(cookie.at("value").as_string()));
    }
    return result;
  }
  std::vector<std::string> waitForChanges(const std::string& id, std::size_t count) {
    // Waits for at least `count`, since several events can come in together. The caller gets all
    // there are, so a surplus event that has arrived fails its comparison.
    runMainUntil([&] { return changes(id).size() >= count; });
    return changes(id);
  }

  static void set(const std::string& details, const std::string& store = "") {
    callSessionMethod("session.cookies.set", "{" + store + R"("details":)" + details + "}");
  }
  static void start(const std::string& id, const std::string& store = "") {
    EXPECT_EQ(callSessionMethod("session.cookies.startObserving", "{" + store + R"("id":")" + id + "\"}"),
              json::parse(R"({"success":true})"));
  }

  testing::SessionSandbox sandbox;
  testing::PipeBackend backend;
};

TEST_F(SessionCookieObservation, EachChangeGivesItsEventsWithTheirCausesInOrder) {
  set(R"({"url":"https://x.test/","name":"x","value":"1"})");
  // x is there before the observation starts, so it belongs to the baseline and the first event is
  // about y.
  start("s1");
  set(R"({"url":"https://x.test/","name":"y","value":"1"})");
  runMainUntil([&] { return !events().empty(); });
  EXPECT_EQ(events().front(), json::parse(R"({"sessionId":"s1","cookie":{"name":"y","value":"1","domain":"x.test",
      "hostOnly":true,"path":"/","secure":false,"httpOnly":false,"session":true,"sameSite":"lax"},
      "cause":"inserted","removed":false})"));

  set(R"({"url":"https://x.test/","name":"x","value":"2"})");
  // A new value gives two events, the old cookie going and the new one coming, which with y makes
  // three.
  EXPECT_EQ(waitForChanges("s1", 3),
            (std::vector<std::string>{"inserted y=1", "overwrite -x=1", "inserted x=2"}));

  // Attributes other than the value.
  set(R"({"url":"https://x.test/","name":"x","value":"2","expirationDate":4102444800.25})");
  EXPECT_EQ(waitForChanges("s1", 5).back(), "inserted-no-value-change-overwrite x=2");
  const auto expiring = events().back();
  EXPECT_EQ(expiring.at("cookie").at("expirationDate"), 4102444800.25);
  EXPECT_EQ(expiring.at("cookie").at("session"), false);
  // Each call replaces the whole cookie, so the attribute of the round before falls back to its
  // default: with "httpOnly" the cookie is no longer secure.
  for (const char* attribute : {R"("secure":true)", R"("httpOnly":true)", R"("sameSite":"strict")"}) {
    const std::size_t before = changes("s1").size();
    set(std::string(R"({"url":"https://x.test/","name":"x","value":"2","expirationDate":4102444800.25,)") +
        attribute + "}");
    const auto now = waitForChanges("s1", before + 2);
    EXPECT_EQ(std::vector<std::string>(now.begin() + static_cast<std::ptrdiff_t>(before), now.end()),
              (std::vector<std::string>{"overwrite -x=2", "inserted-no-value-change-overwrite x=2"}))
        << attribute;
  }

  // Another path is another cookie; removal and deletion are "explicit".
  const std::size_t before = changes("s1").size();
  set(R"({"url":"https://x.test/","name":"x","value":"3","path":"/p"})");
  // x=3 on "/p" leaves x=2 on "/" alone, so it is a plain insertion. The event of this removal
  // carries the last value of y.
  callSessionMethod("session.cookies.remove", R"({"url":"https://x.test/","name":"y"})");
  const auto now = waitForChanges("s1", before + 2);
  EXPECT_EQ(std::vector<std::string>(now.begin() + static_cast<std::ptrdiff_t>(before), now.end()),
            (std::vector<std::string>{"inserted x=3", "explicit -y=1"}));
}

TEST_F(SessionCookieObservation, ObservationsOfAPartitionEachReportWholeBatchesInTheStoresOrder) {
  start("a", R"("partition":"p1",)");
  start("b", R"("partition":"p1",)");
  // The id "a" is already in use for p1. This start answers success too, but does not move the
  // observation to p2.
  start("a", R"("partition":"p2",)");
  auto store = sandbox.store(R"({"partition":"p1"})")->httpCookieStore();
  // Written straight to the store without waiting in between, so an observer may find several new
  // cookies in one list; the events must still follow the order of writing.
  for (const char* name : {"n1", "n2", "n3"}) store->setCookie(observedCookie("p.test", name, R"(,"value":"v")"), {});
  const std::vector<std::string> inserted{"inserted n1=v", "inserted n2=v", "inserted n3=v"};
  EXPECT_EQ(waitForChanges("a", 3), inserted);
  EXPECT_EQ(waitForChanges("b", 3), inserted);

  // "a" still watches p1: a change of p2 gives it nothing.
  set(R"({"url":"https://q.test/","name":"other","value":"v"})", R"("partition":"p2",)");
  callSessionMethod("session.clearStorageData", R"({"partition":"p1","options":{"storages":["cookies"]}})");
  const std::vector<std::string> all{"inserted n1=v", "inserted n2=v", "inserted n3=v",
                                     "explicit -n1=v", "explicit -n2=v", "explicit -n3=v"};
  // Compared from the first event on, so an event for the p2 cookie would appear here and break
  // the match.
  EXPECT_EQ(waitForChanges("a", 6), all);
  EXPECT_EQ(waitForChanges("b", 6), all);
}

TEST_F(SessionCookieObservation, StoppingDropsTheBatchesNotYetSent) {
  start("stopped");
  start("kept");
  EXPECT_EQ(callSessionMethod("session.cookies.stopObserving", R"({"id":"unknown"})"),
            json::parse(R"({"success":true})"));
  auto& observers = SessionWebsiteDataStoreManager::shared().observers;
  // Copies of the pointers are kept, because the stop takes the entry out of the map and the
  // observer is still questioned after that.
  const auto stopped = observers.at("stopped");
  const auto kept = observers.at("kept");
  // Lets the observations take their baseline from the empty store. Otherwise the first list
  // handed over below could become the baseline and give no insertions.
  drainMainActor(2);

  // Two batches computed on the main actor, the second waiting for the
  // first to be delivered, and the stop before either is sent.
  std::vector<platform::HTTPCookie> cookies;
  for (const char* name : {"n0", "n1", "n2"}) cookies.push_back(observedCookie("s.test", name, R"(,"value":"v")"));
  auto changed = cookies;
  // Only n1 differs between the two lists, so the second batch is one pair: v goes, w comes.
  changed[1].value = "w";
  for (const auto& observer : {stopped, kept}) {
    observer->handleCookies(cookies);
    observer->handleCookies(changed);
  }
  stopObservingCookies("stopped");
  EXPECT_TRUE(stopped->isStopped());
  EXPECT_FALSE(observers.contains("stopped"));

  // This observer got the same lists and sends both batches, three insertions and one pair, so the
  // silence of the other comes from the stop.
  EXPECT_EQ(waitForChanges("kept", 5), (std::vector<std::string>{"inserted n0=v", "inserted n1=v", "inserted n2=v",
                                                                 "overwrite -n1=v", "inserted n1=w"}));
  set(R"({"url":"https://s.test/","name":"after","value":"v"})");
  // n0 to n2 were given to the observers and not set in the store, so just the sixth entry is
  // compared here, not the whole list.
  EXPECT_EQ(waitForChanges("kept", 6)[5], "inserted after=v");
  EXPECT_TRUE(changes("stopped").empty());
  EXPECT_EQ(stopped->sentEventCount(), 0u);

  // A new observation under the stopped identifier starts from the cookies
  // present now.
  start("stopped");
  set(R"({"url":"https://s.test/","name":"after","value":"w"})");
  // With an empty baseline "after=v" would come as an insertion; here it appears only as the old
  // half of a replacement.
  EXPECT_EQ(waitForChanges("stopped", 2), (std::vector<std::string>{"overwrite -after=v", "inserted after=w"}));
}

TEST_F(SessionCookieObservation, TheFirstListIsTheBaselineAndSignaturesDescribeEveryAttribute) {
  auto store = sandbox.store();
  auto observer = std::make_shared<CookieStoreObserver>("direct", store);
  const auto x = observedCookie("d.test", "x", R"(,"value":"1")");
  const auto y = observedCookie("d.test", "y", R"(,"value":"1")");
  observer->handleCookies({x});
  observer->handleCookies({x, y});
  // The same cookie twice is one cookie, already known from the list before, so no further event
  // is due.
  observer->handleCookies({x, y, y});
  EXPECT_EQ(waitForChanges("direct", 1), (std::vector<std::string>{"inserted y=1"}));
  observer->stop();
  observer->handleCookies({});
  EXPECT_TRUE(observer->isStopped());

  auto expiring = observedCookie("d.test", "x", R"(,"value":"v\u00e9","expirationDate":1700000000,"secure":true)");
  EXPECT_EQ(cookieSignature(expiring), "2:v\u00e9|4:true|4:true|5:false|5:false|12:1700000000.0|3:lax");
  // Giving a domain clears host-only, having no expiry makes it a session cookie, and the absent
  // value, expiry and sameSite are written as "0:".
  EXPECT_EQ(cookieSignature(observedCookie("d.test", "x", R"(,"domain":"d.test","sameSite":"unspecified")")),
            "0:|5:false|5:false|5:false|4:true|0:|0:");
  // Name, domain and path identify a cookie, which is why x on "/p" is an insertion and not an
  // overwrite.
  EXPECT_EQ(cookieSnapshotKey(expiring), "x|d.test|/");
  EXPECT_EQ(changeCause(json::object{{"value", "a"}}, json::object{{"value", "a"}}),
            "inserted-no-value-change-overwrite");
  // Two absent values count as equal, whereas a value on one side only counts as a change.
  EXPECT_EQ(changeCause(json::object{}, json::object{}), "inserted-no-value-change-overwrite");
  EXPECT_EQ(changeCause(json::object{{"value", "a"}}, json::object{}), "inserted");
}

/// A real node backend starts and stops an observation through its native
/// calls (to the process's registry, which holds the session family) and
/// receives the events in between, echoed back as "test:event".
class SessionCookieObservationNode : public ::testing::Test {
 protected:
  SessionCookieObservationNode() {
    testing::onMain([]() -> platform::Async<void> {
      registerSessionMethods(NativeMethodRegistry::shared());
      co_return;
    });
  }
  ~SessionCookieObservationNode() override {
    testing::onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
  }

  // Asks the node process to make the call and waits for the answer to `id`, so that the next step
  // finds the call done.
  void nativeCall(const std::string& id, const std::string& name, const std::string& params) {
    const std::string command = R"({"id":")" + id + R"(","name":")" + name + R"(","params":)" + params + "}";
    testing::onMain([command]() -> platform::Async<void> {
      co_await TovelIPC::nodeStdio()->sendEventData("cmd:nativeCall", command);
    });
    testing::backendNativeAnswer(bridge, id);
  }
  /// "sessionId name=value" of every change event the backend received.
  std::vector<std::string> received() const {
    // Two envelopes are opened: the bridge message "test:event" holds the backend's event, and
    // that holds the change. An entry is the observation's id, the cause and the cookie's name, as
    // in "node inserted a".
    std::vector<std::string> result;
    for (const auto& message : bridge.delivered()) {
      const auto object = json::parse(message).as_object();
      if (object.at("method") != "test:event") continue;
      const auto& event = object.at("params").as_object();
      if (event.at("method").as_string() != sessionCookiesChangedEvent) continue;
      const auto& params = event.at("params").as_object();
      result.push_back(std::string(params.at("sessionId").as_string()) + " " + std::string(params.at("cause").as_string()) +
                       " " + std::string(params.at("cookie").at("name").as_string()));
    }
    return result;
  }
  std::vector<std::string> waitForReceived(std::size_t count) {
    runMainUntil([&] { return received().size() >= count; });
    return received();
  }

  testing::SessionSandbox sandbox;
  testing::BridgeCapture bridge;
};

TEST_F(SessionCookieObservationNode, EventsReachTheBackendInOrderUntilItStopsObserving) {
  testing::NodeBackend backend(TovelIPC::nodeStdio());
  nativeCall("start", "session.cookies.startObserving", R"({"id":"node","partition":"n"})");
  for (const char* name : {"a", "b", "c"}) {
    callSessionMethod("session.cookies.set",
                      std::string(R"({"partition":"n","details":{"url":"https://n.test/","name":")") + name + "\"}}");
  }
  EXPECT_EQ(waitForReceived(3), (std::vector<std::string>{"node inserted a", "node inserted b", "node inserted c"}));

  nativeCall("stop", "session.cookies.stopObserving", R"({"id":"node"})");
  // The sentinel starts from a baseline of a, b and c, so the removal is its first event. Its
  // arrival ends the wait, and an observation still running under "node" would have reported the
  // same removal.
  callSessionMethod("session.cookies.startObserving", R"({"id":"sentinel","partition":"n"})");
  callSessionMethod("session.cookies.remove", R"({"partition":"n","url":"https://n.test/","name":"a"})");
  EXPECT_EQ(waitForReceived(4), (std::vector<std::string>{"node inserted a", "node inserted b", "node inserted c",
                                                          "sentinel explicit a"}));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel

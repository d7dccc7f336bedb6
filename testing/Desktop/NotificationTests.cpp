// The notification family on the desktop: the notification server on the
// session bus gets the title, body and actions, and the user's click on an
// action (ActionInvoked) reaches the backend.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DesktopSuite.hpp"
#include "TovelTesting/GtkTesting.hpp"

namespace desktopsuite {
namespace TOVEL_UNITY_ID {

using platform::testing::turnUntil;
namespace json = boost::json;
using namespace std::chrono_literals;

/// A notification server, as a desktop's shell is one: it records each
/// notification and sends the user's action clicks.
class RecordingNotificationServer {
 public:
  // One Notify call as the server received it. The strings are copies, so a record outlives the
  // D-Bus message it was read from.
  struct Shown {
    std::uint32_t id = 0;
    std::string title;
    std::string body;
    std::vector<std::string> actions;  // key, label, key, label, ...
    /// The key of the action labelled `label`; empty for none.
    std::string key(const std::string& label) const {
      // Labels sit at odd positions, each just after its key. With {"a", "Snooze", "b", "Join"},
      // asking for "Join" compares positions 1 and 3 and returns position 2, "b". The bound on
      // index + 1 keeps a trailing key without a label from being read past the end.
      for (std::size_t index = 0; index + 1 < actions.size(); index += 2) {
        if (actions[index + 1] == label) return actions[index];
      }
      return {};
    }
  };
  // In order of arrival. A notification that replaces an earlier one is appended as a new record
  // with the same id; the earlier record stays.
  std::vector<Shown> shown;

  bool ready() const { return service_.ready(); }

  /// The user clicks the action `key` of notification `id`.
  void invoke(std::uint32_t id, const std::string& key) {
    // With no destination the signal is broadcast, so the app hears it through its own
    // subscription. The "(us)" must agree with ActionInvoked in the introspection below.
    g_dbus_connection_emit_signal(service_.connection(), nullptr, path, interface, "ActionInvoked",
                                  g_variant_new("(us)", id, key.c_str()), nullptr);
    // Emitting only queues the message; the flush blocks until it has been written to the bus, so
    // the click is sent even if the test does not turn its main loop afterwards.
    g_dbus_connection_flush_sync(service_.connection(), nullptr, nullptr);
  }

 private:
  static constexpr const char* path = "/org/freedesktop/Notifications";
  static constexpr const char* interface = "org.freedesktop.Notifications";

  // A plain C callback without an object of its own: `data` carries the server. Each branch
  // answers the invocation exactly once, as a caller left without a reply would wait for its
  // timeout.
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<RecordingNotificationServer*>(data);
    const std::string_view name = method;
    if (name == "GetCapabilities") {
      // "^as" reads up to the closing nullptr. Listing "actions" tells clients that this server
      // can show buttons.
      const gchar* capabilities[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "recorder", "test", "1", "1.2"));
    } else if (name == "Notify") {
      const gchar *application = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      const gchar** actions = nullptr;
      GVariant* hints = nullptr;
      gint32 timeout = 0;
      // The "&s" strings are borrowed from `parameters`. "^a&s" allocates the array but not its
      // strings, hence the plain g_free below, and "@a{sv}" hands over a reference that has to be
      // released.
      g_variant_get(parameters, "(&su&s&s&s^a&s@a{sv}i)", &application, &replaces, &icon, &summary, &body, &actions,
                    &hints, &timeout);
      // A replacement keeps the id the caller named; otherwise the id is one more than the number
      // of records, so the first is 1 and 0 is never given out, since 0 in `replaces` means a new
      // notification.
      Shown made{replaces != 0 ? replaces : static_cast<std::uint32_t>(self->shown.size() + 1), summary, body, {}};
      for (const gchar** action = actions; action != nullptr && *action != nullptr; ++action) {
        made.actions.emplace_back(*action);
      }
      g_free(actions);
      g_variant_unref(hints);
      self->shown.push_back(made);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", made.id));
    } else {
      // An empty reply. Closing leaves the record in `shown` and sends no NotificationClosed.
      g_dbus_method_invocation_return_value(invocation, nullptr);  // CloseNotification
    }
  }
  // The argument types must match the format strings used in onCall and invoke: Notify takes s, u,
  // s, s, s, as, a{sv}, i and returns u.
  static constexpr const char* introspection = R"xml(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)xml";
  // Only method calls are handled; the interface has no properties. It is declared before service_
  // because members are initialised in that order and service_ is given the table.
  GDBusInterfaceVTable table_{onCall, nullptr, nullptr, {}};
  // Declared last, so it is destroyed first, while `shown` and the table still exist. The `this`
  // is what onCall casts back.
  platform::testing::FakeBusService service_{"org.freedesktop.Notifications", path, introspection, table_, this};
};

TEST(Notification, TheServerShowsItAndTheUsersActionReachesTheBackend) {
  RecordingNotificationServer server;
  ASSERT_TRUE(server.ready());
  const json::object params{{"id", "reminder-1"},
                            {"title", "Stand-up"},
                            {"body", "In five minutes"},
                            {"actions", json::array{json::object{{"type", "button"}, {"text", "Snooze"}},
                                                    json::object{{"type", "button"}, {"text", "Join"}}}}};
  // Sent without waiting for the answer, because the server that must reply to Notify lives in
  // this test's own process and is served by turnUntil below.
  const auto showing = app().send("backend", "system.showNotification", params);
  ASSERT_TRUE(turnUntil([&] { return !server.shown.empty(); }, 60s)) << "the server never got the notification";
  EXPECT_EQ(valueOf(app().outcome(showing), "showNotification"), json::value(true));
  const auto shown = server.shown.front();
  EXPECT_EQ(shown.title, "Stand-up");
  EXPECT_EQ(shown.body, "In five minutes");
  // The keys are the app's own choice, so the test finds them by the label the user would see.
  const std::string join = shown.key("Join");
  ASSERT_FALSE(join.empty()) << "no action labelled Join";
  EXPECT_FALSE(shown.key("Snooze").empty()) << "no action labelled Snooze";

  server.invoke(shown.id, join);
  const auto clicked = app().waitForEvent("notify:notification:action");
  ASSERT_TRUE(clicked) << "the backend never heard the action";
  // The backend gets its own id back, not the server's number, and the action's position counted
  // from zero: Snooze is 0, Join is 1.
  EXPECT_EQ(clicked->data, (json::object{{"id", "reminder-1"}, {"index", 1}}));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace desktopsuite

// The connection against a real calendar service on the program's private
// bus (see EDSSandboxInstallation.cpp).

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <signal.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EDSQueries.hpp"
#include "EDSErrorTesting.hpp"
#include "Platform/EvolutionData/EDSConnection.hpp"
#include "Platform/Values/Error.hpp"
#include "TovelTesting/EDSSandbox.hpp"
#include "TovelTesting/Polling.hpp"

using platform::Date;
using platform::eds::ChangeArea;
using edserrortesting::edsErrorCodeOf;
using edserrortesting::onceAnswered;
using platform::eds::ClientKind;
using platform::eds::Connection;
using platform::eds::EDSErrorCode;
using platform::eds::ModifyScope;
using platform::eds::SourceInfo;
using platform::testing::EDSSandbox;
using platform::testing::EDSSandboxEnvironment;
using platform::testing::eventually;

namespace TOVEL_UNITY_ID {

// Uid of the source that takes new calendars and task lists in these tests. It is listed among the
// sources itself but is not a calendar.
constexpr const char* localParent = "local-stub";
// Uid of the built-in calendar. It cannot be removed and takes no sources below it, so tests that
// need a calendar to change make a ScratchCalendar instead.
constexpr const char* personalCalendar = "system-calendar";

// Asks the connection for its list anew on each call, so wrapping it in eventually() sees later
// states. It returns a copy, or nothing when no source has the uid; a caller that dereferences the
// result at once relies on the source being listed.
std::optional<SourceInfo> sourceWithUid(Connection& connection, const std::string& uid) {
  for (auto& source : connection.sources()) {
    if (source.uid == uid) return source;
  }
  return std::nullopt;
}

// Builds one VEVENT with the CRLF line ends that iCalendar requires. The arguments go in as they
// are, without escaping, and `extra` must hold whole lines that each end in CRLF, because
// END:VEVENT follows it directly. For example, "RRULE:FREQ=WEEKLY;COUNT=10\r\n" turns the event
// into a series.
std::string event(const std::string& uid, const std::string& summary, const std::string& start,
                  const std::string& end, const std::string& extra = "") {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20250101T000000Z\r\nDTSTART:" + start + "\r\nDTEND:" + end +
         "\r\nSUMMARY:" + summary + "\r\n" + extra + "END:VEVENT\r\n";
}


// True when at least one component contains the text as a plain substring. An empty list gives
// false, so a positive check also shows that something was returned.
bool containsText(const std::vector<std::string>& components, const std::string& text) {
  return std::any_of(components.begin(), components.end(),
                     [&](const std::string& component) { return component.find(text) != std::string::npos; });
}


/// Counts the changes a listener hears, per area.
struct HeardChanges {
  // Guards `areas`, so that a change reported on another thread cannot collide with a count made
  // by the test.
  std::mutex mutex;
  std::vector<ChangeArea> areas;

  // The returned function keeps a pointer to this object. Whoever registers it has to remove the
  // listener before this object is destroyed, and the object must stay where it is until then.
  Connection::Listener listener() {
    return [this](ChangeArea area) {
      std::lock_guard lock(mutex);
      areas.push_back(area);
    };
  }
  std::size_t count(ChangeArea area) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(areas.begin(), areas.end(), area));
  }
  /// Waits (a minute at most) until `area` was heard more than `before` times.
  bool waitForMoreThan(ChangeArea area, std::size_t before) {
    return eventually([&] { return count(area) > before; });
  }
};

/// A calendar of the test's own under the local parent, removed at the end.
struct ScratchCalendar {
  // Held by reference, so the connection must outlive this object. Declaring the calendar after
  // its connection is enough, as locals are destroyed in reverse order.
  Connection& connection;
  std::string uid;
  // If createSource throws, the object was never built and its destructor does not run, so nothing
  // is removed that was not created.
  explicit ScratchCalendar(Connection& connection, const std::string& name = "Scratch")
      : connection(connection), uid(connection.createSource(ClientKind::calendar, localParent, name, "")) {}
  // Exceptions stop here because one that leaves a destructor ends the whole test program.
  ~ScratchCalendar() {
    try {
      connection.removeSource(uid);
    } catch (...) {
      // Already removed by the test.
    }
  }
};

/// The registry as another program sees it: a bus connection of its own, on
/// which every read asks the registry for a source's data as it holds it now.
class RegistryClient {
 public:
  // Opens a connection of its own to the sandbox's address instead of using the process-wide
  // shared one. The two flags make it authenticate as a client and register with the bus daemon,
  // without which it could not call services by name. When this fails, the test is marked as
  // failed, `bus_` stays null and the reads and writes below report nothing found or not written.
  RegistryClient() {
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        EDSSandboxEnvironment::sandbox().address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus_ == nullptr) {
      ADD_FAILURE() << "the sandbox's bus cannot be reached: " << (error != nullptr ? error->message : "");
      g_clear_error(&error);
    }
  }
  ~RegistryClient() {
    if (bus_ == nullptr) return;
    // Closed before the last reference is dropped, so the connection ends here even if GIO still
    // holds a reference of its own.
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  // A copy would share `bus_`, and both destructors would close and release the same connection.
  RegistryClient(const RegistryClient&) = delete;
  RegistryClient& operator=(const RegistryClient&) = delete;

  /// The text of `key` in `group` of the source's data as the registry holds it now (in `language`
  /// when given, as a reader in that language gets it); nothing when the source or the key is missing.
  std::optional<std::string> text(const std::string& uid, const char* group, const char* key,
                                  const char* language = nullptr) {
    const std::optional<SourceData> source = sourceData(uid);
    if (!source) return std::nullopt;
    GKeyFile* file = g_key_file_new();
    std::optional<std::string> result;
    // Without G_KEY_FILE_KEEP_TRANSLATIONS, GLib drops the translations that do not fit the
    // process's own locale, and a lookup in another language would find the untranslated text
    // although a translation is stored.
    if (g_key_file_load_from_data(file, source->data.c_str(), source->data.size(), G_KEY_FILE_KEEP_TRANSLATIONS,
                                  nullptr)) {
      // The localized lookup falls back to the untranslated value when the language has no entry:
      // with "Team" stored and only "de" translated, "fr" yields "Team". Both calls return null
      // when the key itself is missing, which becomes an empty optional.
      gchar* value = language != nullptr ? g_key_file_get_locale_string(file, group, key, language, nullptr)
                                         : g_key_file_get_string(file, group, key, nullptr);
      if (value != nullptr) result = value;
      g_free(value);
    }
    g_key_file_free(file);
    return result;
  }

  /// Gives `key` in `group` of the source's data a translation into `language`, as another program
  /// may; whether the registry took it.
  bool translate(const std::string& uid, const char* group, const char* key, const char* language,
                 const std::string& translation) {
    // Write takes the source's complete text, so the current data is read first, changed in one
    // key and sent back whole. Reading it anew each time is what lets a second translation keep
    // the first.
    const std::optional<SourceData> source = sourceData(uid);
    if (!source) return false;
    GKeyFile* file = g_key_file_new();
    bool written = false;
    // Both flags are needed because everything the parser drops here would also be missing from
    // the text written back.
    if (g_key_file_load_from_data(file, source->data.c_str(), source->data.size(),
                                  static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
                                  nullptr)) {
      g_key_file_set_locale_string(file, group, key, language, translation.c_str());
      gchar* data = g_key_file_to_data(file, nullptr, nullptr);
      // The call blocks until the registry replies, so a read after a successful return asks a
      // registry that has already handled the write. The variant holds its own copy of the text,
      // which is why `data` can be freed right after.
      GVariant* reply = g_dbus_connection_call_sync(
          bus_, EDSSandbox::sourcesBusName, source->path.c_str(), "org.gnome.evolution.dataserver.Source.Writable",
          "Write", g_variant_new("(s)", data), G_VARIANT_TYPE("()"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      g_free(data);
      written = reply != nullptr;
      if (reply != nullptr) g_variant_unref(reply);
    }
    g_key_file_free(file);
    return written;
  }

 private:
  /// A source's object on the bus and its data.
  struct SourceData {
    // `path` is the object that a write must be addressed to, `data` the source's key file text.
    // Both are copies that outlive the bus reply they came from.
    std::string path, data;
  };

  // Fetches all objects of the registry in one call and searches them for the one whose UID
  // property matches. Nothing is kept between calls. No bus, a failed call and an unknown uid all
  // give an empty result.
  std::optional<SourceData> sourceData(const std::string& uid) {
    if (bus_ == nullptr) return std::nullopt;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, EDSSandbox::sourcesBusName, "/org/gnome/evolution/dataserver/SourceManager",
        "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr, G_VARIANT_TYPE("(a{oa{sa{sv}}})"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) return std::nullopt;
    std::optional<SourceData> result;
    GVariant* objects = g_variant_get_child_value(reply, 0);
    GVariantIter objectIter;
    g_variant_iter_init(&objectIter, objects);
    const gchar* path = nullptr;
    GVariant* interfaces = nullptr;
    // `result` is tested before the iterator advances. The other way round, the step after a match
    // would fetch one more `interfaces` reference that nobody releases. `path` is borrowed from
    // the reply, while `interfaces` is a new reference on each pass and is released at the end of
    // the loop body.
    while (!result && g_variant_iter_next(&objectIter, "{&o@a{sa{sv}}}", &path, &interfaces)) {
      GVariant* properties =
          g_variant_lookup_value(interfaces, "org.gnome.evolution.dataserver.Source", G_VARIANT_TYPE("a{sv}"));
      // Objects that do not carry the Source interface have no such properties and are passed
      // over.
      if (properties != nullptr) {
        const gchar* sourceUid = nullptr;
        const gchar* data = nullptr;
        if (g_variant_lookup(properties, "UID", "&s", &sourceUid) && uid == sourceUid &&
            g_variant_lookup(properties, "Data", "&s", &data)) {
          // The strings point into the reply, so they are copied here, before the variants are
          // released below.
          result = SourceData{path, data};
        }
        g_variant_unref(properties);
      }
      g_variant_unref(interfaces);
    }
    g_variant_unref(objects);
    g_variant_unref(reply);
    return result;
  }

  GDBusConnection* bus_ = nullptr;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// Pins how instants become query text. A range's start is rounded down and its end up to whole
// seconds, so that rounding can widen a range but not narrow it.
TEST(EDSQueries, RangesAreFormattedInstantsOnly) {
  struct Case {
    double secondsSince1970;
    bool roundUp;
    const char* text;
  };
  // 1735689600 is 2025-01-01 at midnight UTC. Rounding down means towards the past, also before
  // 1970: -1.5 becomes -2, which is 23:59:58, where cutting off the fraction would give 23:59:59.
  // Instants outside the years 1 to 9999 are held at the ends of that span, as the text has just
  // four digits for the year.
  const Case cases[] = {
      {1735689600.0, false, "20250101T000000Z"},
      {1735689600.25, false, "20250101T000000Z"},
      {1735689600.25, true, "20250101T000001Z"},
      {-1.5, false, "19691231T235958Z"},
      {-1e15, false, "00010101T000000Z"},
      {1e15, true, "99991231T235959Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::eds::icalendarUTCText(Date::fromTimeIntervalSince1970(c.secondsSince1970), c.roundUp), c.text)
        << c.secondsSince1970;
  }
  // The query reaches one day further on both sides than the range asked for. The start,
  // 2025-01-01, becomes 2024-12-31; the end, half a second past 2025-02-01, is rounded up to one
  // second past and moved to 2025-02-02.
  EXPECT_EQ(platform::eds::occurrenceRangeQuery(Date::fromTimeIntervalSince1970(1735689600.0),
                                                Date::fromTimeIntervalSince1970(1738368000.5)),
            "(occur-in-time-range? (make-time \"20241231T000000Z\") (make-time \"20250202T000001Z\") \"UTC\")");
}

TEST(EDSQueries, TaskQueriesAreBuiltFromTheFilterAlone) {
  using platform::eds::TaskFilter;
  const Date start = Date::fromTimeIntervalSince1970(1735689600.0);  // 2025-01-01
  const Date end = Date::fromTimeIntervalSince1970(1738368000.5);    // 2025-02-01, and a half
  struct Case {
    TaskFilter filter;
    const char* query;
  };
  // The filter's bool decides whether the range counts at all: in the second case both dates are
  // set, yet the query is just the completion test. With the range on, a missing start or end
  // becomes the earliest or latest writable instant, and tasks with a start date are let through
  // whatever their due date. An empty filter gives "#t", which matches everything.
  const Case cases[] = {
      {TaskFilter{}, "#t"},
      {TaskFilter{TaskFilter::Completion::completed, false, start, end}, "(is-completed?)"},
      {TaskFilter{TaskFilter::Completion::incomplete, false, {}, {}}, "(not (is-completed?))"},
      {TaskFilter{TaskFilter::Completion::incomplete, true, start, end},
       "(and (not (is-completed?)) (or (due-in-time-range? (make-time \"20241231T000000Z\") "
       "(make-time \"20250202T000001Z\")) (has-start?)))"},
      {TaskFilter{TaskFilter::Completion::incomplete, true, start, {}},
       "(and (not (is-completed?)) (or (due-in-time-range? (make-time \"20241231T000000Z\") "
       "(make-time \"99991231T235959Z\")) (has-start?)))"},
      {TaskFilter{TaskFilter::Completion::any, true, {}, end},
       "(or (due-in-time-range? (make-time \"00010101T000000Z\") (make-time \"20250202T000001Z\")) (has-start?))"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::eds::taskQuery(c.filter), c.query);
}

// Other tests build on this state: a writable local calendar that is the default, below a parent
// that is listed but is no calendar. The refused removal is checked twice, by its error code and
// by the source still being there.
TEST(EDSConnection, AFreshRegistryHasThePersonalCalendarAsItsDefault) {
  Connection connection;
  const auto personal = sourceWithUid(connection, personalCalendar);
  ASSERT_TRUE(personal.has_value());
  EXPECT_TRUE(personal->isCalendar);
  EXPECT_FALSE(personal->isTaskList);
  EXPECT_EQ(personal->backendName, "local");
  EXPECT_EQ(personal->parentUid, localParent);
  EXPECT_FALSE(personal->displayName.empty());
  EXPECT_FALSE(personal->removable);
  EXPECT_EQ(connection.defaultSourceUid(ClientKind::calendar), personalCalendar);
  const auto local = sourceWithUid(connection, localParent);
  ASSERT_TRUE(local.has_value());
  EXPECT_FALSE(local->isCalendar);
  EXPECT_FALSE(connection.isReadOnly(ClientKind::calendar, personalCalendar));
  EXPECT_EQ(connection.calendarEmailAddress(ClientKind::calendar, personalCalendar), "");
  EXPECT_EQ(edsErrorCodeOf([&] { connection.removeSource(personalCalendar); }),
            static_cast<int>(EDSErrorCode::notRemovable));
  EXPECT_TRUE(sourceWithUid(connection, personalCalendar).has_value());
}

TEST(EDSConnection, CalendarSourcesAreCreatedRenamedRecolouredAndRemoved) {
  Connection connection;
  const std::string uid = connection.createSource(ClientKind::calendar, localParent, "Work", "#336699");
  // Read without waiting, so createSource must not return before its own connection lists the new
  // source.
  auto created = sourceWithUid(connection, uid);
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->displayName, "Work");
  EXPECT_EQ(created->color, "#336699");
  EXPECT_EQ(created->parentUid, localParent);
  EXPECT_EQ(created->backendName, "local");
  EXPECT_TRUE(created->isCalendar);
  EXPECT_TRUE(created->writable);
  EXPECT_TRUE(created->removable);

  // The registry's echo of one write may still be on its way when the next
  // is made, and briefly shows the earlier state: wait for the settled one.
  connection.modifySource(uid, "Work and more", std::nullopt);
  EXPECT_TRUE(eventually([&] {
    auto source = sourceWithUid(connection, uid);
    return source->displayName == "Work and more" && source->color == "#336699";
  }));
  connection.modifySource(uid, std::nullopt, "#ff0000");
  EXPECT_TRUE(eventually([&] {
    auto source = sourceWithUid(connection, uid);
    return source->displayName == "Work and more" && source->color == "#ff0000";
  }));
  // Another connection reads what was stored (once the registry has told its clients).
  {
    Connection another;
    EXPECT_TRUE(eventually([&] { return sourceWithUid(another, uid)->color == "#ff0000"; }));
  }

  const std::string tasks = connection.createSource(ClientKind::taskList, localParent, "Chores", "");
  // The colour was given as an empty string, which createSource accepts for either kind of source.
  EXPECT_TRUE(sourceWithUid(connection, tasks)->isTaskList);
  // A task list holds tasks, and only tasks.
  EXPECT_EQ(connection.createObjects(ClientKind::taskList, tasks,
                                     {"BEGIN:VTODO\r\nUID:dishes@tovel\r\nDTSTAMP:20250101T000000Z\r\n"
                                      "SUMMARY:Dishes\r\nEND:VTODO\r\n"}),
            std::vector<std::string>{"dishes@tovel"});
  EXPECT_TRUE(containsText(connection.objectsForUid(ClientKind::taskList, tasks, "dishes@tovel"), "SUMMARY:Dishes"));
  // The component is a valid event, so the refusal comes from its kind not fitting the list and
  // not from the text being unreadable.
  EXPECT_EQ(edsErrorCodeOf([&] {
              connection.createObjects(ClientKind::taskList, tasks,
                                       {event("meeting@tovel", "Meeting", "20250310T090000Z", "20250310T100000Z")});
            }),
            static_cast<int>(EDSErrorCode::wrongKind));

  connection.removeSource(uid);
  connection.removeSource(tasks);
  // Unlike a creation, a removal is waited for, as the connection's list may still show the
  // sources for a moment.
  EXPECT_TRUE(eventually([&] { return !sourceWithUid(connection, uid) && !sourceWithUid(connection, tasks); }));

  // Only the local parent (or a collection that creates remotely) takes new sources.
  EXPECT_EQ(edsErrorCodeOf([&] { connection.createSource(ClientKind::calendar, personalCalendar, "Nested", ""); }),
            static_cast<int>(EDSErrorCode::cannotCreateHere));
  try {
    connection.modifySource(uid, "Gone", std::nullopt);
    ADD_FAILURE() << "a removed source was changed";
  } catch (const platform::Error& error) {
    EXPECT_TRUE(platform::eds::isNotFoundError(error));
  }
  // A removed source and a source of another kind are told apart: the uid that is gone gives
  // sourceNotFound, while the personal calendar, which exists but holds no tasks, gives wrongKind.
  EXPECT_EQ(edsErrorCodeOf([&] { connection.allObjects(ClientKind::calendar, uid); }),
            static_cast<int>(EDSErrorCode::sourceNotFound));
  EXPECT_EQ(edsErrorCodeOf([&] { connection.allObjects(ClientKind::taskList, personalCalendar); }),
            static_cast<int>(EDSErrorCode::wrongKind));
}

TEST(EDSConnection, QuickChangesOfOneSourceKeepEachOther) {
  // The registry's echoes of earlier writes reach this process late; a change
  // made on top of them would write an earlier name or colour back.
  Connection connection;
  ScratchCalendar calendar(connection, "Round 0");
  RegistryClient registry;
  constexpr int rounds = 60;
  for (int round = 1; round <= rounds; ++round) {
    const std::string name = "Round " + std::to_string(round);
    // Room for '#', six hex digits and the terminating zero. The colour is different in each
    // round, and the factors keep every part within two digits up to round 63. Round 1 gives
    // #04fb02, round 60 gives #f00f78.
    char color[8];
    std::snprintf(color, sizeof color, "#%02x%02x%02x", round * 4, 255 - round * 4, round * 2);
    // Both orders: rename then recolour, and recolour then rename.
    if (round % 2 == 1) {
      connection.modifySource(calendar.uid, name, std::nullopt);
      connection.modifySource(calendar.uid, std::nullopt, std::string(color));
    } else {
      connection.modifySource(calendar.uid, std::nullopt, std::string(color));
      connection.modifySource(calendar.uid, name, std::nullopt);
    }
    // Read through the separate client and without waiting: both writes must have reached the
    // registry when modifySource returns. Had the rename in round 2 started from stale data, the
    // colour here would be #04fb02 from round 1 instead of #08f704.
    const auto storedName = registry.text(calendar.uid, "Data Source", "DisplayName");
    const auto storedColor = registry.text(calendar.uid, "Calendar", "Color");
    // Fatal, because after one lost change the later rounds would say nothing new. The message
    // shows which of the two values was written back.
    ASSERT_TRUE(storedName == name && storedColor == std::string(color))
        << "round " << round << " of " << rounds << ": the registry holds \"" << storedName.value_or("(none)")
        << "\" in \"" << storedColor.value_or("(none)") << "\", not \"" << name << "\" in \"" << color << "\"";
  }
  // This process reads the last change too, once the registry's echoes have arrived.
  EXPECT_TRUE(eventually([&] {
    const auto source = sourceWithUid(connection, calendar.uid);
    // These literals are what the last round stores, so they have to change together with
    // `rounds`.
    return source && source->displayName == "Round 60" && source->color == "#f00f78";
  }));
}

// A rename that set just the untranslated name would leave the old translations in place, and
// readers in those languages would go on seeing them.
TEST(EDSConnection, ARenamedSourceHasItsNewNameInEveryLanguage) {
  // Sources may come with their names translated (the built-in ones do).
  Connection connection;
  ScratchCalendar calendar(connection, "Team");
  RegistryClient registry;
  ASSERT_TRUE(registry.translate(calendar.uid, "Data Source", "DisplayName", "de", "Mannschaft"));
  ASSERT_TRUE(registry.translate(calendar.uid, "Data Source", "DisplayName", "pt_BR", "Equipe"));
  ASSERT_EQ(registry.text(calendar.uid, "Data Source", "DisplayName", "de"), "Mannschaft");
  // The blanks around the name are deliberate: what is stored is "Crew", trimmed.
  connection.modifySource(calendar.uid, "  Crew ", std::nullopt);
  // "de" and "pt_BR" had translations that must not show up any more. "fr" and "C" never had one,
  // so they check the untranslated name through the fallback.
  for (const char* language : {"de", "pt_BR", "fr", "C"}) {
    EXPECT_EQ(registry.text(calendar.uid, "Data Source", "DisplayName", language), "Crew") << language;
  }
}

TEST(EDSConnection, EventsAreCreatedReadByUidAndRangeChangedAndRemoved) {
  Connection connection;
  ScratchCalendar calendar(connection);
  // The input is one bare event and one VCALENDAR holding a weekly series with a moved occurrence.
  // The series and its exception share a uid, so three events come down to two distinct uids, and
  // the comparison as sets accepts them in any order.
  const auto uids = connection.createObjects(
      ClientKind::calendar, calendar.uid,
      {event("single@tovel", "Dentist", "20250310T090000Z", "20250310T100000Z"),
       "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tovel//Tests//EN\r\n" +
           event("weekly@tovel", "Standup", "20250303T083000Z", "20250303T084500Z", "RRULE:FREQ=WEEKLY;COUNT=10\r\n") +
           event("weekly@tovel", "Standup (moved)", "20250311T100000Z", "20250311T101500Z",
                 "RECURRENCE-ID:20250310T083000Z\r\n") +
           "END:VCALENDAR\r\n"});
  EXPECT_EQ(std::set<std::string>(uids.begin(), uids.end()), (std::set<std::string>{"single@tovel", "weekly@tovel"}));

  const auto single = connection.objectsForUid(ClientKind::calendar, calendar.uid, "single@tovel");
  ASSERT_EQ(single.size(), 1u);
  EXPECT_TRUE(containsText(single, "SUMMARY:Dentist"));
  const auto series = connection.objectsForUid(ClientKind::calendar, calendar.uid, "weekly@tovel");
  // Two components: the series itself and the occurrence moved from 10 to 11 March, which is
  // stored on its own with a RECURRENCE-ID.
  EXPECT_EQ(series.size(), 2u);
  EXPECT_TRUE(containsText(series, "RECURRENCE-ID"));
  EXPECT_TRUE(connection.objectsForUid(ClientKind::calendar, calendar.uid, "nobody@tovel").empty());
  EXPECT_EQ(connection.allObjects(ClientKind::calendar, calendar.uid).size(), 3u);

  // March holds both; May only the series' last weeks; 2030 nothing.
  const auto march = connection.objectsInRange(ClientKind::calendar, calendar.uid,
                                               Date::fromTimeIntervalSince1970(1740787200),   // 2025-03-01
                                               Date::fromTimeIntervalSince1970(1743465600));  // 2025-04-01
  EXPECT_TRUE(containsText(march, "UID:single@tovel"));
  EXPECT_TRUE(containsText(march, "UID:weekly@tovel"));
  // Ten weekly occurrences from 3 March end on 5 May, so May is reached by the last one alone. The
  // series must be found by its occurrences, since its own DTSTART lies in March.
  const auto may = connection.objectsInRange(ClientKind::calendar, calendar.uid,
                                             Date::fromTimeIntervalSince1970(1746057600),   // 2025-05-01
                                             Date::fromTimeIntervalSince1970(1748736000));  // 2025-06-01
  EXPECT_TRUE(containsText(may, "UID:weekly@tovel"));
  EXPECT_FALSE(containsText(may, "UID:single@tovel"));
  EXPECT_TRUE(connection
                  .objectsInRange(ClientKind::calendar, calendar.uid, Date::fromTimeIntervalSince1970(1893456000),
                                  Date::fromTimeIntervalSince1970(1896134400))
                  .empty());

  // The uid selects which stored event is replaced. The comma in the new summary is sent bare and
  // comes back escaped, as iCalendar text requires.
  connection.modifyObjects(ClientKind::calendar, calendar.uid,
                           {event("single@tovel", "Dentist, again", "20250312T090000Z", "20250312T100000Z")},
                           ModifyScope::all);
  EXPECT_TRUE(containsText(connection.objectsForUid(ClientKind::calendar, calendar.uid, "single@tovel"),
                           "SUMMARY:Dentist\\, again"));

  // One occurrence of the series, then the whole of the single event.
  connection.removeObject(ClientKind::calendar, calendar.uid, "weekly@tovel", "20250317T083000Z",
                          ModifyScope::thisInstance);
  EXPECT_TRUE(containsText(connection.objectsForUid(ClientKind::calendar, calendar.uid, "weekly@tovel"),
                           "EXDATE"));
  connection.removeObject(ClientKind::calendar, calendar.uid, "single@tovel", "", ModifyScope::all);
  EXPECT_TRUE(connection.objectsForUid(ClientKind::calendar, calendar.uid, "single@tovel").empty());

  // Text that is no event never reaches the service.
  for (const std::string& bad : {std::string("not iCalendar at all"), std::string("BEGIN:VTODO\r\nUID:t\r\nEND:VTODO\r\n")}) {
    // Two codes are accepted because the inputs fail in different ways: one cannot be read as a
    // component, the other is a well-formed task where an event is expected.
    const auto code = edsErrorCodeOf([&] { connection.createObjects(ClientKind::calendar, calendar.uid, {bad}); });
    EXPECT_TRUE(code == static_cast<int>(EDSErrorCode::invalidComponent) ||
                code == static_cast<int>(EDSErrorCode::wrongKind))
        << bad;
  }
  // A change of an object that is not there is the service's error.
  try {
    connection.modifyObjects(ClientKind::calendar, calendar.uid,
                             {event("missing@tovel", "Nobody", "20250312T090000Z", "20250312T100000Z")},
                             ModifyScope::all);
    ADD_FAILURE() << "a missing object was changed";
  } catch (const platform::Error& error) {
    EXPECT_TRUE(platform::eds::isNotFoundError(error)) << error.localizedDescription();
    // A non-null entry under this key shows that the service's own error domain was carried along
    // in the translated error.
    EXPECT_NE(error.userInfo().get<std::string>(platform::eds::edsServiceErrorDomainKey), nullptr);
  }
}

// The zone's name is made up, so the lookup before addTimezone must come back empty, and whatever
// is found afterwards can only stem from the definition added here. The zone is added before the
// event that refers to it by TZID.
TEST(EDSConnection, TimezonesAreAddedAndReadBack) {
  Connection connection;
  ScratchCalendar calendar(connection);
  const std::string tzid = "/tovel.test/Atlantis";
  EXPECT_FALSE(connection.timezone(ClientKind::calendar, calendar.uid, tzid).has_value());
  connection.addTimezone(ClientKind::calendar, calendar.uid,
                         "BEGIN:VTIMEZONE\r\nTZID:" + tzid +
                             "\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:+0330\r\nTZOFFSETTO:+0330\r\n"
                             "TZNAME:ATL\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n");
  connection.createObjects(ClientKind::calendar, calendar.uid,
                           {"BEGIN:VEVENT\r\nUID:zoned@tovel\r\nDTSTAMP:20250101T000000Z\r\nDTSTART;TZID=" + tzid +
                            ":20250310T090000\r\nDTEND;TZID=" + tzid + ":20250310T100000\r\nSUMMARY:Zoned\r\nEND:VEVENT\r\n"});
  // A fresh connection asks the service, not its own cache.
  Connection another;
  const auto stored = another.timezone(ClientKind::calendar, calendar.uid, tzid);
  ASSERT_TRUE(stored.has_value());
  // Looks for the unusual offset and not just the name, so a zone that merely carries the same
  // TZID would not pass.
  EXPECT_NE(stored->find("TZOFFSETTO:+0330"), std::string::npos);
  EXPECT_EQ(edsErrorCodeOf([&] { connection.addTimezone(ClientKind::calendar, calendar.uid, "BEGIN:VEVENT\r\nEND:VEVENT\r\n"); }),
            static_cast<int>(EDSErrorCode::wrongKind));
}

// One connection listens while a second one makes the changes, so what is heard has travelled
// through the services. Each step takes a new baseline count first, then makes its change, then
// waits for the count to rise.
TEST(EDSConnection, ListenersHearOtherClientsAndTheRegistry) {
  Connection listening;
  ScratchCalendar calendar(listening, "Watched");
  HeardChanges heard;
  const int token = listening.addListener(heard.listener());

  // Another client, with its own registry and calendar client, changes things.
  Connection other;
  auto before = heard.count(ChangeArea::calendars);
  other.createObjects(ClientKind::calendar, calendar.uid,
                      {event("heard@tovel", "Heard", "20250310T090000Z", "20250310T100000Z")});
  EXPECT_TRUE(heard.waitForMoreThan(ChangeArea::calendars, before));
  before = heard.count(ChangeArea::calendars);
  other.removeObject(ClientKind::calendar, calendar.uid, "heard@tovel", "", ModifyScope::all);
  EXPECT_TRUE(heard.waitForMoreThan(ChangeArea::calendars, before));

  before = heard.count(ChangeArea::sources);
  const auto sourcesBefore = before;
  // Belongs to `other` and is declared after it, so it is removed while that connection still
  // exists.
  ScratchCalendar added(other, "Added later");
  EXPECT_TRUE(heard.waitForMoreThan(ChangeArea::sources, sourcesBefore));
  // The calendar added later is watched too, from the moment the connection
  // has handled its addition (its calls run after that).
  EXPECT_FALSE(listening.isReadOnly(ClientKind::calendar, added.uid));
  before = heard.count(ChangeArea::calendars);
  other.createObjects(ClientKind::calendar, added.uid,
                      {event("later@tovel", "Later", "20250310T090000Z", "20250310T100000Z")});
  EXPECT_TRUE(heard.waitForMoreThan(ChangeArea::calendars, before));

  listening.removeListener(token);
  // Counted after the listener was removed, so late reports of the earlier changes are already in
  // the baseline and cannot be mistaken for the new one.
  before = heard.count(ChangeArea::calendars);
  other.createObjects(ClientKind::calendar, calendar.uid,
                      {event("unheard@tovel", "Unheard", "20250310T090000Z", "20250310T100000Z")});
  // The change is stored; a listener that left hears nothing of it.
  EXPECT_EQ(listening.objectsForUid(ClientKind::calendar, calendar.uid, "unheard@tovel").size(), 1u);
  EXPECT_EQ(heard.count(ChangeArea::calendars), before);
}

TEST(EDSConnection, ListenersHearTheRegistryAfterTheFirstConnectionToOpenItEnded) {
  // The first connection to open a registry in the process ends while others
  // still use theirs.
  auto first = std::make_unique<Connection>();
  ASSERT_TRUE(sourceWithUid(*first, personalCalendar).has_value());
  Connection listening;
  HeardChanges heard;
  const int token = listening.addListener(heard.listener());
  Connection other;
  auto before = heard.count(ChangeArea::sources);
  // Held in an optional so that reset() runs the destructor, which removes the source. Each round
  // thus yields two source changes to listen for, an addition and a removal, once with the first
  // connection alive and once after it has ended.
  auto added = std::make_optional<ScratchCalendar>(other, "While the first runs");
  EXPECT_TRUE(heard.waitForMoreThan(ChangeArea::sources, before));
  before = heard.count(ChangeArea::sources);
  added.reset();
  EXPECT_TRUE(heard.waitForMoreThan(ChangeArea::sources, before));
  first.reset();

  before = heard.count(ChangeArea::sources);
  added.emplace(other, "After the first ended");
  EXPECT_TRUE(heard.waitForMoreThan(ChangeArea::sources, before));
  before = heard.count(ChangeArea::sources);
  added.reset();
  EXPECT_TRUE(heard.waitForMoreThan(ChangeArea::sources, before));
  listening.removeListener(token);
}

// The listener is registered before the kill and not touched afterwards, so hearing the later
// change shows that the connection restored its watching by itself.
TEST(EDSConnection, AKilledCalendarFactoryIsReopenedByTheNextCall) {
  auto& sandbox = EDSSandboxEnvironment::sandbox();
  Connection connection;
  ScratchCalendar calendar(connection, "Survivor");
  connection.createObjects(ClientKind::calendar, calendar.uid,
                           {event("kept@tovel", "Kept", "20250310T090000Z", "20250310T100000Z")});
  HeardChanges heard;
  const int token = connection.addListener(heard.listener());
  // Remembered so that the process answering after the kill can be told from the one before; a
  // differing pid shows that the service was really started anew.
  const pid_t first = sandbox.ownerPid(EDSSandbox::calendarBusName);
  ASSERT_GT(first, 0);

  sandbox.killService(EDSSandbox::calendarBusName);
  EXPECT_EQ(connection.objectsForUid(ClientKind::calendar, calendar.uid, "kept@tovel").size(), 1u);
  const pid_t second = sandbox.ownerPid(EDSSandbox::calendarBusName);
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);

  // The views came back with the clients: another client's change is heard.
  Connection other;
  const auto before = heard.count(ChangeArea::calendars);
  other.createObjects(ClientKind::calendar, calendar.uid,
                      {event("after@tovel", "After", "20250310T090000Z", "20250310T100000Z")});
  EXPECT_TRUE(heard.waitForMoreThan(ChangeArea::calendars, before));
  connection.removeListener(token);

  // Killed again while no call runs: the next call still succeeds.
  sandbox.killService(EDSSandbox::calendarBusName);
  // "kept" and "after" are both there: what was stored has survived two kills of the process that
  // served it.
  EXPECT_EQ(connection.allObjects(ClientKind::calendar, calendar.uid).size(), 2u);
}

// Covers both kinds of first call after a crash: a write that creates a source after the first
// kill, and plain reads after the second.
TEST(EDSConnection, AKilledRegistryIsReopenedByTheNextCall) {
  auto& sandbox = EDSSandboxEnvironment::sandbox();
  Connection connection;
  ASSERT_TRUE(sourceWithUid(connection, personalCalendar).has_value());
  const pid_t first = sandbox.ownerPid(EDSSandbox::sourcesBusName);
  ASSERT_GT(first, 0);

  sandbox.killService(EDSSandbox::sourcesBusName);
  const std::string uid = connection.createSource(ClientKind::calendar, localParent, "After the crash", "");
  const pid_t second = sandbox.ownerPid(EDSSandbox::sourcesBusName);
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(sourceWithUid(connection, uid)->displayName, "After the crash");
  connection.removeSource(uid);

  sandbox.killService(EDSSandbox::sourcesBusName);
  EXPECT_TRUE(sourceWithUid(connection, personalCalendar).has_value());
  EXPECT_EQ(connection.defaultSourceUid(ClientKind::calendar), personalCalendar);
}

// Four threads share one connection without any locking of their own, so the connection has to put
// the calls in order itself.
TEST(EDSConnection, CallsFromManyThreadsAreServedOneAfterAnother) {
  Connection connection;
  ScratchCalendar calendar(connection, "Busy");
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int index = 0; index < 4; ++index) {
    // `index` is captured by value because the loop goes on changing it while the thread starts.
    // The rest is captured by reference, which holds because all threads are joined before those
    // locals go away.
    threads.emplace_back([&, index] {
      try {
        const std::string uid = "thread-" + std::to_string(index) + "@tovel";
        connection.createObjects(ClientKind::calendar, calendar.uid,
                                 {event(uid, "Parallel", "20250310T090000Z", "20250310T100000Z")});
        if (connection.objectsForUid(ClientKind::calendar, calendar.uid, uid).size() != 1) ++failures;
      } catch (...) {
        // An exception that left the thread's function would end the whole program, so it is
        // counted here and checked after the join.
        ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(connection.allObjects(ClientKind::calendar, calendar.uid).size(), 4u);
}

TEST(EDSConnection, ACallToAServiceThatHangsFailsWithinItsLimit) {
  auto& sandbox = EDSSandboxEnvironment::sandbox();
  // The short limit keeps the test quick, but a service that is merely slow can exceed it as well.
  // Calls that have to succeed are therefore wrapped in onceAnswered.
  Connection connection(std::chrono::seconds(2));
  ASSERT_TRUE(onceAnswered([&] { return sourceWithUid(connection, personalCalendar); }).has_value());
  const pid_t registry = sandbox.ownerPid(EDSSandbox::sourcesBusName);
  ASSERT_GT(registry, 0);
  // The registry stops answering (its name stays owned) until the test ends.
  ::kill(registry, SIGSTOP);
  // Resumes the registry on every way out of the test, since a stopped process would block
  // whatever uses it next. It is declared after the connection, so it runs before the connection
  // is torn down. A second SIGCONT to a process already running does no harm.
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{registry};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(edsErrorCodeOf([&] { connection.createSource(ClientKind::calendar, localParent, "Never", ""); }),
            static_cast<int>(EDSErrorCode::notAnswering));
  // The bound is far above the two-second limit, so it catches a call that hangs without failing
  // on a busy machine. steady_clock is unaffected by changes of the system time.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  ::kill(registry, SIGCONT);
  // Once it answers again, so does the connection.
  const std::string uid =
      onceAnswered([&] { return connection.createSource(ClientKind::calendar, localParent, "Answered", ""); });
  EXPECT_TRUE(onceAnswered([&] { return sourceWithUid(connection, uid); }).has_value());
  try {
    connection.removeSource(uid);
  } catch (const platform::Error&) {
    // The sandbox goes with the test; a slow removal changes nothing here.
  }
}

// The reminder store on a private calendar service (Evolution Data Server):
// "reminders.getReminders"'s store call over 5,000 reminders in 10 lists
// (half of them completed, 3,000 with a due date, titles in Latin, Greek and
// CJK script in mixed case), limit 1,000, with "completed" absent, false,
// and false or absent with both due bounds; its steps timed apart (the event
// store's fetch, the snapshots, the sort), beside the service's own query of
// the same lists with the matching S-expression, in the same run.

#include <benchmark/benchmark.h>
#include <libecal/libecal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "EDSBench.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/EventKit/EventStore.hpp"
#include "Platform/EvolutionData/EDSConnection.hpp"
#include "TovelRuntimeCore/Methods/Calendar/ReminderRecords.hpp"
#include "TovelRuntimeCore/Methods/Reminders/ReminderStoreService.hpp"

namespace {

namespace ek = platform::eventkit;
namespace eds = platform::eds;
using platform::Date;
using tovel::ReminderStoreService;

// Indexes are dealt out in turn, so reminder i goes to list i % 10 and a list receives 500. As 10
// is even and a multiple of 5, a list is uniform: even-numbered lists hold completed reminders and
// odd-numbered ones open reminders, and lists 3, 4, 8 and 9 have no due dates at all. Changing
// either count also changes the numbers of matches given below.
constexpr int listCount = 10;
constexpr int reminderCount = 5000;
// Due dates spread over 2025-2027; the bounded query keeps 2026.
const std::string dueStartText = "2026-01-01T00:00:00Z";
// The two bounds exist three times: as text for the store call, as Date values for the predicate,
// and written out in serviceQuery(). Change them together, or the cases stop comparing the same
// year.
const std::string dueEndText = "2027-01-01T00:00:00Z";
const Date dueStart = Date::fromTimeIntervalSince1970(1767225600.0);
const Date dueEnd = Date::fromTimeIntervalSince1970(1798761600.0);

/// Another program's view of the lists: libecal clients of the bench's own,
/// for the service's query.
class ServiceClients {
 public:
  // Connects one client per list, in the order of `uids`. The lists must already exist in the
  // service, since an unknown uid throws. One GError variable serves all the calls because check()
  // throws as soon as it is set, so it is null again whenever the next call starts.
  explicit ServiceClients(const std::vector<std::string>& uids) {
    GError* error = nullptr;
    registry_ = e_source_registry_new_sync(nullptr, &error);
    check(error);
    for (const auto& uid : uids) {
      ESource* source = e_source_registry_ref_source(registry_, uid.c_str());
      if (!source) throw std::runtime_error("no task list " + uid);
      // The 30 is how many seconds the call may wait for the backend to be connected. The
      // reference to the source is dropped before the error check, so a failed connection does not
      // leave it held.
      EClient* client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_TASKS, 30, nullptr, &error);
      g_object_unref(source);
      check(error);
      clients_.push_back(E_CAL_CLIENT(client));
    }
  }
  // Gives back the one reference held per client, then the registry's.
  ~ServiceClients() {
    for (ECalClient* client : clients_) g_object_unref(client);
    if (registry_) g_object_unref(registry_);
  }
  // The class owns raw GObject references; a copy would release them a second time in its
  // destructor.
  ServiceClients(const ServiceClients&) = delete;
  ServiceClients& operator=(const ServiceClients&) = delete;

  /// The components of every list that `query` selects, as text.
  std::size_t query(const std::string& query) {
    // Runs the S-expression against one list after another and returns the sum over them. Turning
    // a component into text is part of the measured work; the text belongs to the caller and is
    // freed at once, so memory does not grow with the number of matches. An empty answer leaves
    // the list null, which both the loop and the free function accept.
    std::size_t count = 0;
    for (ECalClient* client : clients_) {
      GSList* components = nullptr;
      GError* error = nullptr;
      e_cal_client_get_object_list_sync(client, query.c_str(), &components, nullptr, &error);
      check(error);
      for (GSList* item = components; item; item = item->next) {
        gchar* text = i_cal_component_as_ical_string(I_CAL_COMPONENT(item->data));
        benchmark::DoNotOptimize(text);
        g_free(text);
        ++count;
      }
      // Frees the list nodes and drops the reference held on each component, which the loop above
      // merely borrows.
      g_slist_free_full(components, g_object_unref);
    }
    return count;
  }

 private:
  // Turns a GLib error into an exception. The message is copied before the error is freed, because
  // the text belongs to the error. Null means success and returns quietly.
  static void check(GError* error) {
    if (!error) return;
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error(message);
  }
  ESourceRegistry* registry_ = nullptr;
  std::vector<ECalClient*> clients_;
};

// What the cases share. The pointers are null until fillLists() has run, and the cases use them
// without a check, so filling has to come before the first benchmark. Members are destroyed in
// reverse order: the clients first, the service last.
struct Fixture {
  std::shared_ptr<ReminderStoreService> service;
  std::unique_ptr<ek::EventStore> store;
  std::vector<ek::Calendar> lists;
  std::unique_ptr<ServiceClients> clients;
};

// Built on the first call and kept until the program ends. Initialization of a local static is
// thread-safe, so a coroutine on another thread may call this too.
Fixture& fixture() {
  static Fixture made;
  return made;
}

// Blocks the caller until the asynchronous operation has finished, with a limit of five minutes,
// and hands back its result. This lets a plain benchmark loop time a coroutine from start to end.
template <class F>
auto runTask(F operation) {
  return platform::MainRunLoop::waitFor(platform::Task(std::move(operation)), std::chrono::minutes(5));
}

// Titles in three scripts, in mixed case, so the localized compare works.
const char* const titleWords[] = {"Buy milk",   "call Anna",   "Ölwechsel",   "renew passport", "ΑΓΟΡΆ ψωμιού",
                                  "τηλεφώνημα", "Σύσκεψη",     "会議の準備",  "买菜",           "報告書を送る",
                                  "Zahnarzt",   "éclair café", "Ωδείο",       "water plants",   "项目评审"};

// Pads to the fixed width that iCalendar dates and times require: 3 becomes "03". Without the
// zero, month 2 and day 3 would run together as "23".
std::string twoDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

/// The VTODO of reminder `index`: completed when even; due when index % 5
/// < 3 (3,000 of them), as a date, a zoned time or a UTC time in turn,
/// spread over 2025-2027.
std::string vtodo(int index) {
  // The whole text follows from `index`, so each run stores the same data. For index 7: title word
  // 7 followed by " 7", due because 7 % 5 is 2, year 2025 + 1, month 1 + 1, day 1 + 2, hour 8 + 7,
  // which gives DUE;TZID=Europe/Berlin:20260203T150000, and open because 7 is odd.
  std::string text = "BEGIN:VTODO\r\nUID:reminder-" + std::to_string(index) +
                     "\r\nDTSTAMP:20250101T000000Z\r\nCREATED:20250101T000000Z\r\nSUMMARY:" +
                     titleWords[index % 15] + " " + std::to_string(index) + "\r\n";
  if (index % 5 < 3) {
    // The year and the form of the due date both come from index % 3, so they are tied: dates
    // without a time fall in 2025, Berlin times in 2026 and UTC times in 2027. The bounded cases
    // therefore match zoned times alone: 1,000 reminders, 500 of them open.
    const int year = 2025 + index % 3;
    const int month = 1 + (index / 7) % 12;
    // Days stay within 1 to 28, so the date is valid in any month, February included.
    const int day = 1 + (index / 3) % 28;
    const std::string date = std::to_string(year) + twoDigits(month) + twoDigits(day);
    switch (index % 3) {
      case 0: text += "DUE;VALUE=DATE:" + date + "\r\n"; break;
      // Hours run from 08 to 17, well clear of the clock changes in the small hours, so each local
      // time names exactly one instant.
      case 1: text += "DUE;TZID=Europe/Berlin:" + date + "T" + twoDigits(8 + index % 10) + "0000\r\n"; break;
      // The minutes are fixed at 30, so no due time lands on the midnight that ends the bounded
      // range.
      default: text += "DUE:" + date + "T" + twoDigits(index % 24) + "3000Z\r\n"; break;
    }
  }
  if (index % 2 == 0) {
    text += "STATUS:COMPLETED\r\nPERCENT-COMPLETE:100\r\nCOMPLETED:20250301T100000Z\r\n";
  } else {
    text += "STATUS:NEEDS-ACTION\r\n";
  }
  if (index % 11 == 0) text += "PRIORITY:1\r\n";
  return text + "END:VTODO\r\n";
}

/// The VTIMEZONE a list needs before its tasks name Europe/Berlin.
const std::string berlinZone =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
    "TZNAME:CEST\r\nDTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\nDTSTART:19701025T030000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

// Fills the shared fixture: ten new lists, their time zone and reminders, then the service and the
// clients that read them. The order matters, as the clients look the lists up by identifier and
// throw if one is not there.
void fillLists() {
  Fixture& f = fixture();
  f.store = std::make_unique<ek::EventStore>();
  std::vector<std::string> uids;
  // The new lists go beside the default one.
  const std::optional<ek::Calendar> defaultList = f.store->defaultCalendarForNewReminders();
  // The new lists take their source identifier from the default list, so without one there is
  // nowhere to put them.
  if (!defaultList) throw std::runtime_error("the service has no default task list");
  for (int list = 0; list < listCount; ++list) {
    ek::Calendar calendar = ek::Calendar::forEntityType(ek::EntityType::reminder);
    calendar.title = "List " + std::to_string(list);
    calendar.sourceIdentifier = defaultList->sourceIdentifier;
    f.store->saveCalendar(calendar, true);
    f.lists.push_back(calendar);
    // The identifier is read after the save, and from the same object that was passed to it. The
    // later steps address the list by this value.
    uids.push_back(calendar.calendarIdentifier);
  }
  eds::Connection& connection = eds::Connection::shared();
  for (int list = 0; list < listCount; ++list) {
    connection.addTimezone(eds::ClientKind::taskList, uids[list], berlinZone);
    std::vector<std::string> batch;
    // Starting at `list` and stepping by listCount visits the indexes that belong to this list:
    // list 3 gets 3, 13, 23 and so on up to 4993.
    for (int index = list; index < reminderCount; index += listCount) {
      batch.push_back(vtodo(index));
      // Objects are sent 250 at a time rather than in one call each. With 500 per list that makes
      // two full batches.
      if (batch.size() == 250) {
        connection.createObjects(eds::ClientKind::taskList, uids[list], batch);
        batch.clear();
      }
    }
    // Sends what is left when a list's share is not a multiple of 250. With the present counts the
    // batch is empty here.
    if (!batch.empty()) connection.createObjects(eds::ClientKind::taskList, uids[list], batch);
  }
  f.service = ReminderStoreService::make();
  f.clients = std::make_unique<ServiceClients>(uids);
}

// ---- the cases ----

struct QueryCase {
  // Absent means completed and open reminders alike; false means open ones. The same case is
  // translated three ways below, for the store call, the event store and the service, so a new
  // kind of case has to be added to all three.
  std::optional<bool> completed;
  bool bounded = false;

  // The form for the store call, with the bounds as text. The limit of 1,000 is set here alone;
  // the fetch, snapshot, sort and service cases work on everything that matches.
  tovel::ReminderQueryInput input() const {
    tovel::ReminderQueryInput query;
    query.completed = completed;
    if (bounded) {
      query.dueStart = dueStartText;
      query.dueEnd = dueEndText;
    }
    query.limit = 1000;
    return query;
  }

  ek::EventStore::ReminderPredicate predicate() const {
    // The absent case is handled first because the lines after it dereference the optional. The
    // predicate for all reminders takes no due bounds as arguments, so they are set on its fields
    // afterwards.
    if (!completed) {
      auto all = ek::EventStore::predicateForReminders(std::nullopt);
      if (bounded) {
        all.narrowingDueStart = dueStart;
        all.narrowingDueEnd = dueEnd;
      }
      return all;
    }
    if (*completed) return ek::EventStore::predicateForCompletedReminders(std::nullopt, std::nullopt, std::nullopt);
    if (bounded) return ek::EventStore::predicateForIncompleteReminders(dueStart, dueEnd, std::nullopt);
    return ek::EventStore::predicateForIncompleteReminders(std::nullopt, std::nullopt, std::nullopt);
  }

  /// The service's own selection (its due range is inclusive; ours is
  /// half-open, exactly filtered afterwards).
  std::string serviceQuery() const {
    // Tests the combined case before the general one; the other way round, "#t" would be returned
    // for a bounded query as well. "#t" selects every object.
    if (!completed && bounded) {
      return "(due-in-time-range? (make-time \"20260101T000000Z\") (make-time \"20270101T000000Z\"))";
    }
    if (!completed) return "#t";
    if (*completed) return "(is-completed?)";
    if (!bounded) return "(not (is-completed?))";
    return "(and (not (is-completed?)) (due-in-time-range? (make-time \"20260101T000000Z\") "
           "(make-time \"20270101T000000Z\")))";
  }
};

// By the data in vtodo(), these four cases match 5,000, 2,500, 500 and 1,000 reminders, in the
// order they stand here. The first two exceed the limit of the store call.
const QueryCase completedAbsent{std::nullopt, false};
const QueryCase incomplete{false, false};
const QueryCase incompleteBounded{false, true};
const QueryCase completedAbsentBounded{std::nullopt, true};

// "reminders.getReminders"'s store call, whole.
void StoreGetReminders(benchmark::State& state, QueryCase query) {
  const tovel::ReminderQueryInput input = query.input();
  std::size_t count = 0;
  bool truncated = false;
  tovel::bench::CPUCounters cpu(state);
  for (auto _ : state) {
    // The blocking wait is inside the timed loop, so the time covers the complete call, including
    // any switching between threads. The counters keep the values of the last iteration.
    tovel::RemindersResultDTO result = runTask([&input]() -> platform::Async<tovel::RemindersResultDTO> {
      co_return co_await fixture().service->reminders(input);
    });
    count = result.reminders.size();
    truncated = result.truncated;
    benchmark::DoNotOptimize(result.reminders.data());
  }
  state.counters["reminders"] = static_cast<double>(count);
  state.counters["truncated"] = truncated ? 1 : 0;
}
BENCHMARK_CAPTURE(StoreGetReminders, CompletedAbsent, completedAbsent)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StoreGetReminders, Incomplete, incomplete)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StoreGetReminders, IncompleteBothBounds, incompleteBounded)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StoreGetReminders, CompletedAbsentBothBounds, completedAbsentBounded)->Unit(benchmark::kMillisecond);

// Makes the callback interface synchronous. The promise is captured by reference, which works
// because get() keeps this frame alive until the callback has delivered. The callback has to
// arrive on another thread or during the call itself: this thread is blocked, and there is no time
// limit as in runTask().
std::vector<ek::Reminder> fetched(const QueryCase& query) {
  std::promise<std::vector<ek::Reminder>> done;
  auto answer = done.get_future();
  fixture().store->fetchReminders(query.predicate(),
                                  [&done](std::vector<ek::Reminder> reminders) { done.set_value(std::move(reminders)); });
  return answer.get();
}

// Converts in the order given, with one due date resolver shared by the whole run. Reminders that
// yield no snapshot are dropped, so the result can be shorter than the input.
std::vector<tovel::ReminderSnapshot> snapshotsOf(const std::vector<ek::Reminder>& reminders) {
  std::vector<tovel::ReminderSnapshot> snapshots;
  snapshots.reserve(reminders.size());
  const tovel::DueDateResolver dueDates;
  for (const auto& reminder : reminders) {
    if (auto snapshot = tovel::makeReminderSnapshot(reminder, dueDates)) snapshots.push_back(std::move(*snapshot));
  }
  return snapshots;
}

// The event store's fetch (service query, parsing, mapping, exact filter).
void Fetch(benchmark::State& state, QueryCase query) {
  std::size_t count = 0;
  tovel::bench::CPUCounters cpu(state);
  for (auto _ : state) {
    std::vector<ek::Reminder> reminders = fetched(query);
    count = reminders.size();
    benchmark::DoNotOptimize(reminders.data());
  }
  state.counters["reminders"] = static_cast<double>(count);
}
BENCHMARK_CAPTURE(Fetch, CompletedAbsent, completedAbsent)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Fetch, Incomplete, incomplete)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Fetch, IncompleteBothBounds, incompleteBounded)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Fetch, CompletedAbsentBothBounds, completedAbsentBounded)->Unit(benchmark::kMillisecond);

// The snapshots (records) of what the fetch gave.
void Snapshots(benchmark::State& state, QueryCase query) {
  // Fetched once, before the loop, so the service's time is not counted.
  const std::vector<ek::Reminder> reminders = fetched(query);
  tovel::bench::CPUCounters cpu(state);
  for (auto _ : state) {
    auto snapshots = snapshotsOf(reminders);
    benchmark::DoNotOptimize(snapshots.data());
  }
  // Counts the reminders put in, not the snapshots that came out.
  state.counters["reminders"] = static_cast<double>(reminders.size());
}
BENCHMARK_CAPTURE(Snapshots, CompletedAbsent, completedAbsent)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Snapshots, Incomplete, incomplete)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Snapshots, IncompleteBothBounds, incompleteBounded)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Snapshots, CompletedAbsentBothBounds, completedAbsentBounded)->Unit(benchmark::kMillisecond);

// The sort of the snapshots (due date, localized title, identifier).
void Sort(benchmark::State& state, QueryCase query) {
  // The whole fetch is sorted here, without the limit of 1,000.
  const std::vector<tovel::ReminderSnapshot> snapshots = snapshotsOf(fetched(query));
  tovel::bench::CPUCounters cpu(state);
  for (auto _ : state) {
    state.PauseTiming();
    // The sort works in place, so each iteration needs a fresh unsorted copy; otherwise all but
    // the first would sort data already in order. Copying is kept out of the timing.
    std::vector<tovel::ReminderSnapshot> copy = snapshots;
    state.ResumeTiming();
    // Snapshots that compare equal keep the order in which the fetch gave them.
    std::stable_sort(copy.begin(), copy.end(), ReminderStoreService::reminderPrecedes);
    benchmark::DoNotOptimize(copy.data());
  }
  state.counters["reminders"] = static_cast<double>(snapshots.size());
}
BENCHMARK_CAPTURE(Sort, CompletedAbsent, completedAbsent)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Sort, Incomplete, incomplete)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Sort, IncompleteBothBounds, incompleteBounded)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Sort, CompletedAbsentBothBounds, completedAbsentBounded)->Unit(benchmark::kMillisecond);

// The service's own query of the ten lists, objects as text.
void ServiceQuery(benchmark::State& state, QueryCase query) {
  const std::string sexp = query.serviceQuery();
  std::size_t count = 0;
  tovel::bench::CPUCounters cpu(state);
  // The count is the sum over the ten lists, which are asked one after another.
  for (auto _ : state) count = fixture().clients->query(sexp);
  state.counters["objects"] = static_cast<double>(count);
}
BENCHMARK_CAPTURE(ServiceQuery, CompletedAbsent, completedAbsent)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ServiceQuery, Incomplete, incomplete)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ServiceQuery, IncompleteBothBounds, incompleteBounded)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ServiceQuery, CompletedAbsentBothBounds, completedAbsentBounded)->Unit(benchmark::kMillisecond);

}  // namespace

// Hands fillLists over instead of calling it, because it needs the sandbox's calendar service to
// be running when it connects.
int main(int argc, char** argv) { return tovel::bench::runOnEDSSandbox(argc, argv, fillLists); }

// The calendar store on a private calendar service (Evolution Data Server):
// "calendar.getEvents"'s store call over one month and over four years with
// the limit of 1,000, on a calendar of 2,000 single events, 20 daily series
// and 10 weekly series (some with moved and removed occurrences) — some
// 33,000 occurrences in the four years — beside the service's own range
// query (an occur-in-time-range S-expression) in the same run. Also what
// the store's query is made of: the whole calendar read, parsed and
// grouped, and the series reread one by one; the lookup of an occurrence
// deep in a series by its reference; 100 creates; and the peak memory of a
// four-year query.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "BenchMemory.hpp"
#include "EDSBench.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/EventKit/EventStore.hpp"
#include "Platform/EvolutionData/EDSConnection.hpp"
#include "Recurrence.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarInputs.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarStoreService.hpp"

namespace {

namespace ek = platform::eventkit;
namespace eds = platform::eds;
using platform::Date;
using tovel::CalendarStoreService;

const std::string calendarUid = "system-calendar";
const std::string fourYearsStart = "2025-01-01T00:00:00Z";
const std::string fourYearsEnd = "2028-12-31T00:00:00Z";
const std::string monthStart = "2026-03-01T00:00:00Z";
const std::string monthEnd = "2026-04-01T00:00:00Z";
// The same instants, seconds since 1970.
const Date fourYearsFrom = Date::fromTimeIntervalSince1970(1735689600.0);
const Date fourYearsTo = Date::fromTimeIntervalSince1970(1861833600.0);
const Date monthFrom = Date::fromTimeIntervalSince1970(1772323200.0);
const Date monthTo = Date::fromTimeIntervalSince1970(1775001600.0);

struct Fixture {
  std::shared_ptr<CalendarStoreService> service;
  std::unique_ptr<ek::EventStore> store;
  std::vector<std::string> seriesUids;
  std::string deepReference;
  std::string createsCalendar;
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

template <class F>
auto runTask(F operation) {
  return platform::MainRunLoop::waitFor(platform::Task(std::move(operation)), std::chrono::minutes(5));
}

std::string utcText(int year, int month, int day, int hour, int minute) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d00", year, month, day, hour, minute);
  return text;
}

std::string vevent(const std::string& uid, const std::string& body) {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20250101T000000Z\r\n" + body + "END:VEVENT\r\n";
}

/// The calendar: one weekly series written by the store first (it adds the
/// zone's VTIMEZONE), then the rest in batches as another program would.
void fillCalendar() {
  Fixture& f = fixture();
  f.store = std::make_unique<ek::EventStore>();
  {
    ek::Event event = f.store->newEvent();
    event.calendar = f.store->defaultCalendarForNewEvents();
    if (!event.calendar) throw std::runtime_error("the service has no default calendar");
    event.title = "Weekly review";
    event.timeZone = platform::TimeZone::fromIdentifier("Europe/Berlin");
    event.startDate = Date::fromTimeIntervalSince1970(1673254800.0);  // 2023-01-09T09:00:00Z
    event.endDate = event.startDate->addingTimeInterval(3600);
    ek::RecurrenceRule rule;
    rule.frequency = 1;
    rule.interval = 1;
    event.recurrenceRules = {rule};
    f.store->saveEvent(event, ek::Span::thisEvent, true);
    const std::string& identifier = event.calendarItemIdentifier;
    f.seriesUids.push_back(identifier.substr(identifier.find('/') + 1));
  }

  std::vector<std::string> components;
  eds::Connection& connection = eds::Connection::shared();
  auto flush = [&] {
    if (!components.empty()) connection.createObjects(eds::ClientKind::calendar, calendarUid, components);
    components.clear();
  };
  // 2,000 single events over the four years, one in ten all day.
  for (int index = 0; index < 2000; ++index) {
    const int dayOfRange = index * 1460 / 2000;
    std::tm day{};
    day.tm_year = 125;
    day.tm_mday = 1 + dayOfRange;
    day.tm_hour = 12;
    ::timegm(&day);
    const std::string uid = "single-" + std::to_string(index);
    std::string body = "SUMMARY:Appointment " + std::to_string(index) + "\r\n";
    if (index % 10 == 0) {
      char date[48];
      std::snprintf(date, sizeof date, "%04d%02d%02d", day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
      body += std::string("DTSTART;VALUE=DATE:") + date + "\r\nDURATION:P1D\r\n";
    } else {
      const int hour = 8 + index % 9;
      body += "DTSTART;TZID=Europe/Berlin:" + utcText(day.tm_year + 1900, day.tm_mon + 1, day.tm_mday, hour, 0) +
              "\r\nDTEND;TZID=Europe/Berlin:" + utcText(day.tm_year + 1900, day.tm_mon + 1, day.tm_mday, hour, 45) +
              "\r\n";
    }
    components.push_back(vevent(uid, body));
    if (components.size() == 250) flush();
  }
  flush();
  // 20 daily series since 2024, open-ended.
  for (int index = 0; index < 20; ++index) {
    const std::string uid = "daily-" + std::to_string(index);
    components.push_back(vevent(uid, "SUMMARY:Daily " + std::to_string(index) + "\r\nDTSTART;TZID=Europe/Berlin:" +
                                         utcText(2024, 1, 1, 7 + index % 10, (index / 10) * 30) +
                                         "\r\nDURATION:PT15M\r\nRRULE:FREQ=DAILY\r\n"));
    f.seriesUids.push_back(uid);
  }
  // 9 more weekly series since 2023 on Mondays and Thursdays, three of
  // them with a removed occurrence (Thursday 2026-03-05) and a moved one
  // (Monday 2026-03-09, held on the Tuesday).
  for (int index = 0; index < 9; ++index) {
    const std::string uid = "weekly-" + std::to_string(index);
    const int hour = 10 + index % 6;
    std::string body = "SUMMARY:Weekly " + std::to_string(index) + "\r\nDTSTART;TZID=Europe/Berlin:" +
                       utcText(2023, 1, 2, hour, 0) + "\r\nDTEND;TZID=Europe/Berlin:" +
                       utcText(2023, 1, 2, hour + 1, 0) + "\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,TH\r\n";
    if (index < 3) body += "EXDATE;TZID=Europe/Berlin:" + utcText(2026, 3, 5, hour, 0) + "\r\n";
    components.push_back(vevent(uid, body));
    f.seriesUids.push_back(uid);
  }
  flush();
  for (int index = 0; index < 3; ++index) {
    const int hour = 10 + index % 6;
    const std::string moved = vevent(
        "weekly-" + std::to_string(index),
        "SUMMARY:Weekly " + std::to_string(index) + " (moved)\r\nRECURRENCE-ID;TZID=Europe/Berlin:" +
            utcText(2026, 3, 9, hour, 0) + "\r\nDTSTART;TZID=Europe/Berlin:" + utcText(2026, 3, 10, hour, 0) +
            "\r\nDTEND;TZID=Europe/Berlin:" + utcText(2026, 3, 10, hour + 1, 0) + "\r\n");
    connection.modifyObjects(eds::ClientKind::calendar, calendarUid, {moved}, eds::ModifyScope::thisInstance);
  }

  // The reference of an occurrence deep in a daily series, as a listing
  // gives it.
  f.service = CalendarStoreService::make();
  const tovel::CalendarEventsResultDTO day = runTask([]() -> platform::Async<tovel::CalendarEventsResultDTO> {
    co_return co_await fixture().service->events("2028-06-15T00:00:00Z", "2028-06-16T00:00:00Z", std::nullopt, 1000);
  });
  for (const auto& event : day.events) {
    if (event.title.starts_with("Daily 7")) f.deepReference = event.ref.value;
  }
  if (f.deepReference.empty()) throw std::runtime_error("no occurrence of a daily series in 2028");

  tovel::CalendarInput input;
  input.title = "Bench creates";
  f.createsCalendar = runTask([input]() -> platform::Async<std::string> {
    co_return (co_await fixture().service->createCalendar(input)).id;
  });
}

tovel::CalendarEventsResultDTO serviceEvents(const std::string& start, const std::string& end) {
  return runTask([start, end]() -> platform::Async<tovel::CalendarEventsResultDTO> {
    co_return co_await fixture().service->events(start, end, std::nullopt, 1000);
  });
}

// ---- "calendar.getEvents": the store service's call, and the event store's ----

void StoreGetEvents(benchmark::State& state, const std::string& start, const std::string& end) {
  std::size_t count = 0;
  bool truncated = false;
  tovel::bench::CPUCounters cpu(state);
  for (auto _ : state) {
    tovel::CalendarEventsResultDTO result = serviceEvents(start, end);
    count = result.events.size();
    truncated = result.truncated;
    benchmark::DoNotOptimize(result.events.data());
  }
  state.counters["events"] = static_cast<double>(count);
  state.counters["truncated"] = truncated ? 1 : 0;
}
BENCHMARK_CAPTURE(StoreGetEvents, Month, monthStart, monthEnd)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StoreGetEvents, FourYears, fourYearsStart, fourYearsEnd)->Unit(benchmark::kMillisecond);

void EventStoreEvents(benchmark::State& state, Date start, Date end) {
  std::size_t count = 0;
  tovel::bench::CPUCounters cpu(state);
  for (auto _ : state) {
    ek::EventStore::EventsPage page = fixture().store->events(start, end, std::nullopt, 1000);
    count = page.events.size();
    benchmark::DoNotOptimize(page.events.data());
  }
  state.counters["events"] = static_cast<double>(count);
}
BENCHMARK_CAPTURE(EventStoreEvents, Month, monthFrom, monthTo)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EventStoreEvents, FourYears, fourYearsFrom, fourYearsTo)->Unit(benchmark::kMillisecond);

// ---- the service's own range query (objects, not expanded) ----

void ServiceRangeQuery(benchmark::State& state, Date start, Date end) {
  std::size_t count = 0;
  tovel::bench::CPUCounters cpu(state);
  for (auto _ : state) {
    auto objects = eds::Connection::shared().objectsInRange(eds::ClientKind::calendar, calendarUid, start, end);
    count = objects.size();
    benchmark::DoNotOptimize(objects.data());
  }
  state.counters["objects"] = static_cast<double>(count);
}
BENCHMARK_CAPTURE(ServiceRangeQuery, Month, monthFrom, monthTo)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ServiceRangeQuery, FourYears, fourYearsFrom, fourYearsTo)->Unit(benchmark::kMillisecond);

// ---- what the store's query is made of ----

// The whole calendar as text, as the store reads it for every query.
void WholeCalendarRead(benchmark::State& state) {
  std::size_t count = 0;
  tovel::bench::CPUCounters cpu(state);
  for (auto _ : state) {
    auto objects = eds::Connection::shared().allObjects(eds::ClientKind::calendar, calendarUid);
    count = objects.size();
    benchmark::DoNotOptimize(objects.data());
  }
  state.counters["objects"] = static_cast<double>(count);
}
BENCHMARK(WholeCalendarRead)->Unit(benchmark::kMillisecond);

// Parsing and grouping the whole calendar's text (no service call).
void WholeCalendarParse(benchmark::State& state) {
  const auto objects = eds::Connection::shared().allObjects(eds::ClientKind::calendar, calendarUid);
  tovel::bench::CPUCounters cpu(state);
  for (auto _ : state) {
    std::vector<ek::ICalComponentPtr> parsed;
    parsed.reserve(objects.size());
    for (const auto& text : objects) parsed.push_back(ek::parseComponent(text));
    auto series = ek::groupSeries(calendarUid, std::move(parsed), {});
    benchmark::DoNotOptimize(series.data());
  }
}
BENCHMARK(WholeCalendarParse)->Unit(benchmark::kMillisecond);

// Each recurring series read again by its UID, one call each.
void SeriesRereads(benchmark::State& state) {
  tovel::bench::CPUCounters cpu(state);
  for (auto _ : state) {
    for (const auto& uid : fixture().seriesUids) {
      auto objects = eds::Connection::shared().objectsForUid(eds::ClientKind::calendar, calendarUid, uid);
      benchmark::DoNotOptimize(objects.data());
    }
  }
  state.counters["series"] = static_cast<double>(fixture().seriesUids.size());
}
BENCHMARK(SeriesRereads)->Unit(benchmark::kMillisecond);

// ---- "calendar.getEvent" of an occurrence in 2028 of a daily series from 2024 ----

platform::Async<std::string> titleOfReference(CalendarStoreService& store, std::string reference) {
  co_return store.event(reference).title.value_or("");
}

void LookupDeepOccurrence(benchmark::State& state) {
  tovel::bench::CPUCounters cpu(state);
  for (auto _ : state) {
    std::string title = runTask([] { return titleOfReference(*fixture().service, fixture().deepReference); });
    if (!title.starts_with("Daily 7")) state.SkipWithError("wrong occurrence");
    benchmark::DoNotOptimize(title.data());
  }
}
BENCHMARK(LookupDeepOccurrence)->Unit(benchmark::kMillisecond);

// ---- the peak memory of a four-year query ----

void PeakMemoryFourYears(benchmark::State& state) {
  long added = 0;
  tovel::bench::CPUCounters cpu(state);
  for (auto _ : state) {
    tovel::bench::resetPeakResident();
    const long before = tovel::bench::residentKilobytes();
    {
      tovel::CalendarEventsResultDTO result = serviceEvents(fourYearsStart, fourYearsEnd);
      benchmark::DoNotOptimize(result.events.data());
    }
    added = tovel::bench::peakResidentKilobytes() - before;
  }
  state.counters["peakAddedKB"] = static_cast<double>(added);
}
BENCHMARK(PeakMemoryFourYears)->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- 100 creates through the store service (into a calendar of their own) ----

void Create100Events(benchmark::State& state) {
  int made = 0;
  double seconds = 0;
  tovel::bench::CPUCounters cpu(state);
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    for (int index = 0; index < 100; ++index, ++made) {
      const std::string day = std::to_string(10 + made % 18);
      const boost::json::value params = boost::json::parse(
          R"({"event": {"title": "Created )" + std::to_string(made) +
          R"(", "start": {"kind": "date-time", "dateTime": "2027-05-)" + day +
          R"(T09:00:00", "timeZone": "Europe/Berlin"}, "end": {"kind": "date-time", "dateTime": "2027-05-)" + day +
          R"(T10:00:00", "timeZone": "Europe/Berlin"}, "calendarId": ")" + fixture().createsCalendar + R"("}})");
      const tovel::CalendarCreateEventInput input = tovel::decodeCalendarCreateEventInput(&params.as_object());
      auto reference = runTask([&input]() -> platform::Async<std::optional<tovel::CalendarItemReferenceDTO>> {
        co_return co_await fixture().service->createEvent(input);
      });
      if (!reference) state.SkipWithError("no reference");
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  state.counters["perCreate_ms"] = seconds * 1000.0 / std::max(1, made);
}
BENCHMARK(Create100Events)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return tovel::bench::runOnEDSSandbox(argc, argv, fillCalendar); }

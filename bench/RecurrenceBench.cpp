// Expansion of a calendar's events into merged occurrences: four years
// holding 2,000 single events and 20 daily series (some 31,000
// occurrences), read with the query limit of 1,000, over four years and over
// one month; also the parsing and grouping of the components the store
// hands over, and the peak memory of one four-year expansion.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchMemory.hpp"
#include "Recurrence.hpp"

namespace {

using platform::Date;
using namespace platform::eventkit;

// 2025-01-01T00:00:00Z and four years on.
const Date rangeStart = Date::fromTimeIntervalSince1970(1735689600.0);
const Date rangeEnd = Date::fromTimeIntervalSince1970(1861920000.0);
const Date monthEnd = Date::fromTimeIntervalSince1970(1735689600.0 + 31 * 86400.0);

std::string stamp(double secondsSince1970) {
  const icaltimetype time =
      icalTimeForWriting(Date::fromTimeIntervalSince1970(secondsSince1970), TimeAnchor::utc());
  return icaltime_as_ical_string(time);
}

std::vector<std::string> calendarComponents() {
  std::vector<std::string> components;
  const double start = rangeStart.timeIntervalSince1970();
  const double span = rangeEnd.timeIntervalSince1970() - start;
  for (int index = 0; index < 2000; ++index) {
    const double at = start + span * index / 2000.0 + (index % 7) * 3600.0;
    components.push_back("BEGIN:VEVENT\nUID:single-" + std::to_string(index) + "\nDTSTAMP:20250101T000000Z\n" +
                         "SUMMARY:Single " + std::to_string(index) + "\nDTSTART:" + stamp(at) + "\nDTEND:" +
                         stamp(at + 3600) + "\nEND:VEVENT\n");
  }
  for (int index = 0; index < 20; ++index) {
    components.push_back("BEGIN:VEVENT\nUID:daily-" + std::to_string(index) +
                         "\nDTSTAMP:20240101T000000Z\nSUMMARY:Daily\n"
                         "DTSTART;TZID=Europe/Berlin:20240101T" +
                         std::to_string(10 + index % 10) + "0000\nDURATION:PT30M\nRRULE:FREQ=DAILY\nEND:VEVENT\n");
  }
  return components;
}

std::vector<Series> parsedCalendar() {
  std::vector<ICalComponentPtr> parsed;
  for (const std::string& text : calendarComponents()) parsed.push_back(parseComponent(text));
  return groupSeries("calendar", std::move(parsed), {});
}

void BM_ExpandFourYearsLimit1000(benchmark::State& state) {
  const std::vector<Series> series = parsedCalendar();
  std::size_t count = 0;
  for (auto _ : state) {
    auto occurrences = expandMerged(series, rangeStart, rangeEnd, 1000);
    count = occurrences.size();
    benchmark::DoNotOptimize(occurrences.data());
  }
  state.counters["occurrences"] = static_cast<double>(count);
}
BENCHMARK(BM_ExpandFourYearsLimit1000)->Unit(benchmark::kMillisecond);

void BM_ExpandOneMonthLimit1000(benchmark::State& state) {
  const std::vector<Series> series = parsedCalendar();
  std::size_t count = 0;
  for (auto _ : state) {
    auto occurrences = expandMerged(series, rangeStart, monthEnd, 1000);
    count = occurrences.size();
    benchmark::DoNotOptimize(occurrences.data());
  }
  state.counters["occurrences"] = static_cast<double>(count);
}
BENCHMARK(BM_ExpandOneMonthLimit1000)->Unit(benchmark::kMillisecond);

// The whole four years, unlimited: what a query without the limit would pay.
void BM_ExpandFourYearsUnlimited(benchmark::State& state) {
  const std::vector<Series> series = parsedCalendar();
  std::size_t count = 0;
  for (auto _ : state) {
    auto occurrences = expandMerged(series, rangeStart, rangeEnd, 1000000);
    count = occurrences.size();
    benchmark::DoNotOptimize(occurrences.data());
  }
  state.counters["occurrences"] = static_cast<double>(count);
}
BENCHMARK(BM_ExpandFourYearsUnlimited)->Unit(benchmark::kMillisecond);

void BM_ParseAndGroup(benchmark::State& state) {
  const std::vector<std::string> texts = calendarComponents();
  for (auto _ : state) {
    std::vector<ICalComponentPtr> parsed;
    parsed.reserve(texts.size());
    for (const std::string& text : texts) parsed.push_back(parseComponent(text));
    auto series = groupSeries("calendar", std::move(parsed), {});
    benchmark::DoNotOptimize(series.data());
  }
}
BENCHMARK(BM_ParseAndGroup)->Unit(benchmark::kMillisecond);

// What one four-year expansion with the limit adds to the peak resident
// size, beside the unlimited one.
void BM_PeakMemory(benchmark::State& state) {
  const std::vector<Series> series = parsedCalendar();
  const std::size_t limit = static_cast<std::size_t>(state.range(0));
  long added = 0;
  for (auto _ : state) {
    tovel::bench::resetPeakResident();
    const long before = tovel::bench::residentKilobytes();
    {
      auto occurrences = expandMerged(series, rangeStart, rangeEnd, limit);
      benchmark::DoNotOptimize(occurrences.data());
    }
    added = tovel::bench::peakResidentKilobytes() - before;
  }
  state.counters["peakAddedKB"] = static_cast<double>(added);
}
BENCHMARK(BM_PeakMemory)->Arg(1000)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

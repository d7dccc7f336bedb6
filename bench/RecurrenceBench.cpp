// Expansion of a calendar's events into merged occurrences: four years
// holding 2,000 single events and 20 daily series (some 31,000
// occurrences), read with the query limit of 1,000, over four years and over
// one month; also the parsing and grouping of the components the store
// hands over, and the peak memory of one four-year expansion. Beside
// them, the times of a mixed set of rules (the first 200 of each, from
// DTSTART) as the event store expands them and as libical's iterator does,
// on rules both list alike.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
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

// Daily to yearly rules with BY parts of each kind, and hourly and minutely
// ones; each DTSTART matches its rule, so both list the same times.
const std::pair<const char*, const char*> mixedRules[] = {
    {"20250101T090000", "FREQ=DAILY"},
    {"20250101T090000", "FREQ=DAILY;INTERVAL=3"},
    {"20250101T090000", "FREQ=DAILY;BYHOUR=9,17;BYMINUTE=0,45"},
    {"20250106T090000", "FREQ=WEEKLY;BYDAY=MO,WE,FR"},
    {"20250107T090000", "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH"},
    {"20250101T090000", "FREQ=MONTHLY;BYMONTHDAY=1,15"},
    {"20250131T090000", "FREQ=MONTHLY;BYDAY=-1FR"},
    {"20250114T090000", "FREQ=MONTHLY;INTERVAL=2;BYDAY=2TU"},
    {"20250131T090000", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1"},
    {"20250131T090000", "FREQ=MONTHLY"},
    {"20250330T090000", "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU"},
    {"20250101T090000", "FREQ=YEARLY;BYYEARDAY=1,100,-1"},
    {"20250115T090000", "FREQ=YEARLY;BYMONTH=1,7;BYMONTHDAY=15"},
    {"20250512T090000", "FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO,TU"},
    {"20250101T000000", "FREQ=HOURLY;INTERVAL=5"},
    {"20250101T000000", "FREQ=MINUTELY;INTERVAL=45"},
};
constexpr std::size_t timesPerRule = 200;
// 2035-01-01T00:00:00Z: no rule runs past it.
const Date rulesEnd = Date::fromTimeIntervalSince1970(2051222400.0);

struct ParsedRule {
  icaltimetype start;
  icalrecurrencetype rule;
};

std::vector<ParsedRule> parsedRules() {
  std::vector<ParsedRule> rules;
  for (const auto& [start, rule] : mixedRules) {
    rules.push_back({icaltime_from_string(start), icalrecurrencetype_from_string(rule)});
  }
  return rules;
}

void BM_RuleTimesExpanded(benchmark::State& state) {
  const std::vector<ParsedRule> rules = parsedRules();
  std::size_t count = 0;
  for (auto _ : state) {
    count = 0;
    for (const ParsedRule& entry : rules) {
      auto times = ruleTimes(entry.rule, AnchoredTime{entry.start, TimeAnchor::floating()}, Date::distantPast(),
                             rulesEnd, timesPerRule);
      count += times.size();
      benchmark::DoNotOptimize(times.data());
    }
  }
  state.counters["times"] = static_cast<double>(count);
}
BENCHMARK(BM_RuleTimesExpanded)->Unit(benchmark::kMicrosecond);

void BM_RuleTimesLibicalIterator(benchmark::State& state) {
  const std::vector<ParsedRule> rules = parsedRules();
  std::size_t count = 0;
  for (auto _ : state) {
    count = 0;
    for (const ParsedRule& entry : rules) {
      std::vector<icaltimetype> times;
      icalrecur_iterator* iterator = icalrecur_iterator_new(entry.rule, entry.start);
      for (icaltimetype time = icalrecur_iterator_next(iterator);
           !icaltime_is_null_time(time) && time.year < 2035 && times.size() < timesPerRule;
           time = icalrecur_iterator_next(iterator)) {
        times.push_back(time);
      }
      icalrecur_iterator_free(iterator);
      count += times.size();
      benchmark::DoNotOptimize(times.data());
    }
  }
  state.counters["times"] = static_cast<double>(count);
}
BENCHMARK(BM_RuleTimesLibicalIterator)->Unit(benchmark::kMicrosecond);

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

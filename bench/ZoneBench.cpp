// Time zones and fixed-format dates: the offset of a zone of the system's
// tz database (one shared rule set), looking a zone up, and writing and
// strictly reading a local date-time (each use of a formatter makes its ICU
// formatter, whose zone copies share the database zone's rules).
#include <benchmark/benchmark.h>

#include "Platform/Values/DateFormatter.hpp"
#include "Platform/Values/TimeZone.hpp"

namespace {

platform::DateFormatter localFormatter() {
  platform::DateFormatter formatter;
  formatter.locale = platform::Locale("en_US_POSIX");
  formatter.timeZone = *platform::TimeZone::fromIdentifier("Europe/Berlin");
  formatter.dateFormat = "yyyy-MM-dd'T'HH:mm:ss";
  formatter.isLenient = false;
  return formatter;
}

void BM_ZoneOffset(benchmark::State& state) {
  const auto zone = *platform::TimeZone::fromIdentifier("America/New_York");
  double seconds = 1.7e9;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zone.secondsFromGMT(platform::Date::fromTimeIntervalSince1970(seconds)));
    seconds += 3607;
  }
}
BENCHMARK(BM_ZoneOffset);

void BM_ZoneFromIdentifier(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::TimeZone::fromIdentifier("Australia/Lord_Howe"));
}
BENCHMARK(BM_ZoneFromIdentifier);

void BM_FixedFormatWrite(benchmark::State& state) {
  const auto formatter = localFormatter();
  const auto date = platform::Date::fromTimeIntervalSince1970(1.75e9);
  for (auto _ : state) benchmark::DoNotOptimize(formatter.stringFromDate(date));
}
BENCHMARK(BM_FixedFormatWrite);

void BM_FixedFormatStrictRead(benchmark::State& state) {
  const auto formatter = localFormatter();
  for (auto _ : state) benchmark::DoNotOptimize(formatter.dateFromString("2025-10-26T02:30:00"));
}
BENCHMARK(BM_FixedFormatStrictRead);

/// The same write in GMT, a fixed offset: what a formatter costs apart from
/// copying a database zone's rules.
void BM_FixedFormatWriteGMT(benchmark::State& state) {
  auto formatter = localFormatter();
  formatter.timeZone = platform::TimeZone::gmt();
  const auto date = platform::Date::fromTimeIntervalSince1970(1.75e9);
  for (auto _ : state) benchmark::DoNotOptimize(formatter.stringFromDate(date));
}
BENCHMARK(BM_FixedFormatWriteGMT);

}  // namespace

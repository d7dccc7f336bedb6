/*
 * Reads compiled time zone files from the system's zone folder and turns them into ICU zones. A
 * name is checked for its form, its file is read and parsed into ZoneRules, and the rules, with
 * the POSIX rule in the file's footer, become a rule-based ICU zone. sharedSystemZone() keeps
 * these zones in a cache guarded by a mutex, and systemZone() hands out light wrappers that share
 * them. Input that breaks a rule of the format gives nullopt or null rather than a zone built from
 * part of it.
 */
#include "Values/ZoneInfo.hpp"

#include <unicode/dtrule.h>
#include <unicode/rbtz.h>
#include <unicode/tzrule.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <system_error>

namespace platform::zoneinfo {

namespace {

// Four bytes of magic, one of version, 15 skipped and six counts of four bytes: 4 + 1 + 15 + 24 =
// 44.
constexpr std::size_t kTZifHeaderSize = 44;
/// Larger than any TZif file; a bigger one is not read.
constexpr std::uintmax_t kLargestZoneFile = 1 << 20;
/// zic writes a first transition at the "big bang" (-2^59 s), far before
/// ICU's range; transitions before this are folded into the initial type.
constexpr std::int64_t kEarliestTransition = -(std::int64_t{1} << 46);

// A cursor over the file's bytes. The reading methods and skip() do not check bounds, so callers
// ask has() for a whole header or block before they read from it.
class TZifReader {
 public:
  explicit TZifReader(std::string_view bytes) : bytes_(bytes) {}
  // Subtracting keeps a huge `count` from overflowing, as `at_ + count` could. It relies on `at_`
  // never passing the end.
  bool has(std::size_t count) const { return bytes_.size() - at_ >= count; }
  std::size_t position() const { return at_; }
  void skip(std::size_t count) { at_ += count; }
  std::uint8_t byte() { return static_cast<std::uint8_t>(bytes_[at_++]); }
  std::int64_t bigEndian(int width) {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) value = value << 8 | byte();
    // Four-byte values are signed in the file and must be widened with their sign: FF FF FF FF
    // becomes -1, not 4294967295. Header counts are cast back to unsigned by the caller.
    if (width == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return static_cast<std::int64_t>(value);
  }
  std::string_view rest() const { return bytes_.substr(at_); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

struct TZifCounts {
  std::uint32_t isUT, isStandard, leap, time, type, characters;
};

// On success the reader stands at the first byte of the data block. `version` is overwritten each
// time, so the second header of a file replaces the first one's.
std::optional<TZifCounts> readTZifHeader(TZifReader& reader, char& version) {
  if (!reader.has(kTZifHeaderSize) || reader.rest().substr(0, 4) != "TZif") return std::nullopt;
  reader.skip(4);
  version = static_cast<char>(reader.byte());
  reader.skip(15);
  TZifCounts counts{};
  // The list's order is the order of the counts in the file, and it must not change.
  for (std::uint32_t* field :
       {&counts.isUT, &counts.isStandard, &counts.leap, &counts.time, &counts.type, &counts.characters}) {
    *field = static_cast<std::uint32_t>(reader.bigEndian(4));
  }
  // A transition names its type with one byte, so 256 types are the most that can be used. The two
  // indicator arrays are either absent or hold one entry per type. The other caps limit how many
  // transitions and characters a block can make the reader store.
  if (counts.type == 0 || counts.type > 256 || counts.characters == 0 || counts.time > 100000 ||
      counts.characters > 10000 || (counts.isUT != 0 && counts.isUT != counts.type) ||
      (counts.isStandard != 0 && counts.isStandard != counts.type)) {
    return std::nullopt;
  }
  return counts;
}

// A transition takes its time plus one type byte, a type takes six bytes, and a leap record takes
// a time plus four. Two transitions, two types and eight characters with four-byte times make 8 +
// 2 + 12 + 8 = 30 bytes.
std::size_t tzifBlockSize(const TZifCounts& counts, std::size_t timeWidth) {
  return counts.time * timeWidth + counts.time + counts.type * 6 + counts.characters +
         counts.leap * (timeWidth + 4) + counts.isStandard + counts.isUT;
}

std::optional<ZoneRules> readTZifBlock(TZifReader& reader, const TZifCounts& counts, int timeWidth) {
  // This one check covers the block, which is why the loops below read without asking again.
  if (!reader.has(tzifBlockSize(counts, static_cast<std::size_t>(timeWidth)))) return std::nullopt;
  if (counts.leap != 0) return std::nullopt;  // "right/" zones count leap seconds; ICU does not
  ZoneRules rules;
  for (std::uint32_t i = 0; i < counts.time; ++i) {
    rules.transitionTimes.push_back(reader.bigEndian(timeWidth));
    // Times must strictly increase. Later code takes the last entry as the latest and stops
    // folding early ones at the first that is late enough.
    if (i > 0 && rules.transitionTimes[i] <= rules.transitionTimes[i - 1]) return std::nullopt;
  }
  for (std::uint32_t i = 0; i < counts.time; ++i) {
    rules.transitionTypes.push_back(reader.byte());
    // Checked here so that the later code can index `types` with these bytes directly.
    if (rules.transitionTypes.back() >= counts.type) return std::nullopt;
  }
  // The names come after all the type records in the file, so the indices are kept until the
  // characters can be reached.
  std::vector<std::uint8_t> designationIndices;
  for (std::uint32_t i = 0; i < counts.type; ++i) {
    LocalTimeType type;
    const std::int64_t offset = reader.bigEndian(4);
    if (offset < -25 * 3600 || offset > 26 * 3600) return std::nullopt;
    type.utcOffset = static_cast<std::int32_t>(offset);
    const std::uint8_t isDaylight = reader.byte();
    if (isDaylight > 1) return std::nullopt;
    type.isDaylight = isDaylight == 1;
    designationIndices.push_back(reader.byte());
    rules.types.push_back(std::move(type));
  }
  const std::string_view characters = reader.rest().substr(0, counts.characters);
  for (std::uint32_t i = 0; i < counts.type; ++i) {
    if (designationIndices[i] >= characters.size()) return std::nullopt;
    const std::string_view from = characters.substr(designationIndices[i]);
    // An index points at the start of a zero-terminated name: in "LMT\0CET\0", index 4 gives
    // "CET". Several types may share one stretch of characters.
    rules.types[i].designation = std::string(from.substr(0, from.find('\0')));
  }
  // rest() does not move the reader, so the names are skipped here along with the indicators,
  // which are not used. A block with leap records was refused above, so none lie in between. The
  // reader then stands at the footer or at the end of the block.
  reader.skip(counts.characters + counts.isStandard + counts.isUT);
  return rules;
}

// --- The POSIX TZ rule of the footer ("CET-1CEST,M3.5.0,M10.5.0/3") ---

struct PosixDate {
  enum class Form { monthWeekDay, julianDay } form = Form::monthWeekDay;
  int month = 0, week = 0, weekday = 0;  // M<month>.<week>.<weekday>, weekday 0 Sunday
  int day = 0;                           // J<day>, 1...365, 29 February never counted
  std::int32_t time = 7200;              // seconds after local midnight, may be negative or past a day
};

// Without daylight time, `start` and `end` keep their defaults and carry no meaning. Otherwise
// `start` begins daylight time and `end` begins standard time.
struct PosixZone {
  std::string standardName;
  std::int32_t standardOffset = 0;  // seconds east of UTC
  bool hasDaylight = false;
  std::string daylightName;
  std::int32_t daylightOffset = 0;
  PosixDate start, end;
};

// A recursive descent parser in which each method consumes what it accepts by moving `at_`. After
// a failure the position may be in the middle of a token, so parse() gives up at once, and an
// object serves for one parse.
class PosixTZParser {
 public:
  explicit PosixTZParser(std::string_view text) : text_(text) {}

  std::optional<PosixZone> parse() {
    PosixZone zone;
    std::optional<std::int32_t> west;
    if (!name(zone.standardName) || !(west = hms(24, true))) return std::nullopt;
    // POSIX counts offsets west of Greenwich as positive, so the sign is turned: "CET-1" gives
    // west = -3600 and a standard offset of 3600.
    zone.standardOffset = -*west;
    if (atEnd()) return zone;
    if (!name(zone.daylightName)) return std::nullopt;
    zone.hasDaylight = true;
    // Daylight time is one hour ahead unless the text gives its own offset, which then replaces
    // this value.
    zone.daylightOffset = zone.standardOffset + 3600;
    if (!atEnd() && peek() != ',') {
      if (!(west = hms(24, true))) return std::nullopt;
      zone.daylightOffset = -*west;
    }
    // zic always writes the rules; the POSIX default rule is the C library's choice.
    if (!take(',') || !date(zone.start) || !take(',') || !date(zone.end) || !atEnd()) return std::nullopt;
    return zone;
  }

 private:
  bool atEnd() const { return at_ == text_.size(); }
  // The zero at the end matches no digit, letter or expected character, so callers such as take()
  // and number() fail there without a check of their own.
  char peek() const { return atEnd() ? '\0' : text_[at_]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++at_;
    return true;
  }
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  static bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

  bool name(std::string& out) {
    const std::size_t begin = at_;
    // The quoted form allows digits and signs, and the brackets are left out of the name:
    // "<+03>-3" gives "+03". In both forms a name needs at least three characters.
    if (take('<')) {
      while (!atEnd() && (isAlpha(peek()) || isDigit(peek()) || peek() == '+' || peek() == '-')) ++at_;
      out = std::string(text_.substr(begin + 1, at_ - begin - 1));
      return take('>') && out.size() >= 3;
    }
    while (!atEnd() && isAlpha(peek())) ++at_;
    out = std::string(text_.substr(begin, at_ - begin));
    return out.size() >= 3;
  }

  std::optional<int> number(int maximum) {
    if (!isDigit(peek())) return std::nullopt;
    int value = 0;
    while (isDigit(peek())) {
      value = value * 10 + (text_[at_++] - '0');
      // Checked after each digit, so a long run of digits is refused before the value can
      // overflow.
      if (value > maximum) return std::nullopt;
    }
    return value;
  }

  /// [+-]hh[:mm[:ss]] in seconds.
  std::optional<std::int32_t> hms(int maximumHours, bool signAllowed) {
    int sign = 1;
    if (signAllowed && (peek() == '+' || peek() == '-')) sign = text_[at_++] == '-' ? -1 : 1;
    auto hours = number(maximumHours);
    if (!hours) return std::nullopt;
    int minutes = 0, seconds = 0;
    if (take(':')) {
      auto parsed = number(59);
      if (!parsed) return std::nullopt;
      minutes = *parsed;
      if (take(':')) {
        if (!(parsed = number(59))) return std::nullopt;
        seconds = *parsed;
      }
    }
    // The sign covers the minutes and seconds too: "-1:30" is -5400 seconds.
    return sign * (*hours * 3600 + minutes * 60 + seconds);
  }

  // Reads "M<month>.<week>.<weekday>" or "J<day>" with an optional "/time". Without a time, the
  // default of 7200 stays, which is two in the morning.
  bool date(PosixDate& out) {
    if (take('M')) {
      auto month = number(12);
      if (!month || *month < 1 || !take('.')) return false;
      auto week = number(5);
      if (!week || *week < 1 || !take('.')) return false;
      auto weekday = number(6);
      if (!weekday) return false;
      out.form = PosixDate::Form::monthWeekDay;
      out.month = *month;
      out.week = *week;
      out.weekday = *weekday;
    } else if (take('J')) {
      auto day = number(365);
      if (!day || *day < 1) return false;
      out.form = PosixDate::Form::julianDay;
      out.day = *day;
    } else {
      return false;  // zero-based days count 29 February, which ICU's yearly rules cannot say
    }
    if (take('/')) {
      // Hours may be negative or go up to 167, so a change can fall on a day before or after the
      // one named.
      auto time = hms(167, true);
      if (!time) return false;
      out.time = *time;
    }
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

/// The ICU rule of a POSIX date, on the wall clock in force before it.
icu::DateTimeRule* icuDateRule(const PosixDate& date) {
  // The parser allows at most 167:59:59, which is 604799 seconds, so the milliseconds fit in 32
  // bits.
  const int32_t millis = date.time * 1000;
  if (date.form == PosixDate::Form::julianDay) {
    // Days before each month in a year without 29 February, as the J form counts. J60 passes 31
    // and 59 and stops at month 2, day 60 - 59 = 1, which is 1 March. The closing 365 ends the
    // search in December.
    static constexpr int kMonthStarts[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
    int month = 0;
    while (date.day > kMonthStarts[month + 1]) ++month;
    return new icu::DateTimeRule(month, date.day - kMonthStarts[month], millis, icu::DateTimeRule::WALL_TIME);
  }
  // Week 5 means the last such weekday of the month, which ICU writes as -1.
  const int32_t weekInMonth = date.week == 5 ? -1 : date.week;
  // ICU counts months from 0 and weekdays from 1 for Sunday, so "M3.5.0" becomes month 2, week -1,
  // weekday 1.
  return new icu::DateTimeRule(date.month - 1, weekInMonth, date.weekday + 1, millis, icu::DateTimeRule::WALL_TIME);
}

/// The Gregorian year of `seconds` since 1970, in UTC.
std::int32_t utcYear(std::int64_t seconds) {
  // Division rounds toward zero, so a negative remainder needs one day less: second -1 belongs to
  // day -1, not day 0.
  std::int64_t days = seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0);
  // Moves day 0 from 1970-01-01 to 1 March of year 0. With years starting in March, a leap day is
  // the last day of its year, and 400 years always have 146097 days.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  // Months count from March, so 10 and 11 are January and February of the next calendar year. For
  // second 0 the era is 4, the year of era 369 and the month 10, which gives 369 + 1600 + 1 =
  // 1970.
  return static_cast<std::int32_t>(yearOfEra + era * 400 + (monthIndex >= 10 ? 1 : 0));
}

icu::UnicodeString unicodeName(const std::string& text) { return icu::UnicodeString::fromUTF8(text); }

/// The daylight saving of each type, against the standard time it follows:
/// TZif gives only the total offset and a flag. A daylight type that does
/// not move the clock forward (Dublin's winter time) is kept as standard
/// time with its own offset; totals are what count.
std::vector<std::int32_t> daylightSavings(const ZoneRules& rules, std::size_t firstTransition, std::uint8_t initialType) {
  // A daylight type that never follows a standard one keeps a saving of 0, so its whole offset
  // counts as standard time.
  std::vector<std::int32_t> savings(rules.types.size(), 0);
  std::vector<bool> known(rules.types.size(), false);
  std::optional<std::int32_t> standardOffset;
  const auto visit = [&](std::uint8_t index) {
    const LocalTimeType& type = rules.types[index];
    if (!type.isDaylight) {
      standardOffset = type.utcOffset;
    } else if (!known[index] && standardOffset) {
      savings[index] = type.utcOffset > *standardOffset ? type.utcOffset - *standardOffset : 0;
      known[index] = true;
    }
  };
  // The types are visited in the order they come into force, starting with the one before the
  // first kept transition, because each saving is measured against the latest standard offset.
  visit(initialType);
  for (std::size_t i = firstTransition; i < rules.transitionTypes.size(); ++i) visit(rules.transitionTypes[i]);
  return savings;
}

/// Adds the footer's two yearly rules from `year` on; false when ICU or the
/// footer says no.
bool addYearlyRules(icu::RuleBasedTimeZone& zone, const PosixZone& posix, std::int32_t year) {
  // The higher offset is daylight time over the lower one.
  const std::int32_t raw = std::min(posix.standardOffset, posix.daylightOffset);
  // For "CET-1CEST" the base is 3600, with savings of 3600 in summer and 0 in winter. For
  // "IST-1GMT0" the base is 0, and it is the standard name that gets the saving of 3600.
  const std::int32_t daylightSaving = posix.daylightOffset - raw;
  const std::int32_t standardSaving = posix.standardOffset - raw;
  UErrorCode status = U_ZERO_ERROR;
  // The zone adopts the rule object. ICU wants two rules that run to MAX_YEAR or none, so a zone
  // with just this first one could not be completed.
  zone.addTransitionRule(new icu::AnnualTimeZoneRule(unicodeName(posix.daylightName), raw * 1000, daylightSaving * 1000,
                                                     icuDateRule(posix.start), year, icu::AnnualTimeZoneRule::MAX_YEAR),
                         status);
  if (U_FAILURE(status)) return false;
  zone.addTransitionRule(new icu::AnnualTimeZoneRule(unicodeName(posix.standardName), raw * 1000, standardSaving * 1000,
                                                     icuDateRule(posix.end), year, icu::AnnualTimeZoneRule::MAX_YEAR),
                         status);
  return U_SUCCESS(status);
}

// --- The folder ---

std::optional<std::string> readZoneFile(const std::string& folder, std::string_view name) {
  std::error_code error;
  // Resolves links in the folder's own path, so that the comparison below sets two real paths
  // against each other. It also fails when the folder does not exist.
  const std::filesystem::path root = std::filesystem::canonical(folder, error);
  if (error) return std::nullopt;
  const std::filesystem::path file = std::filesystem::canonical(root / std::string(name), error);
  if (error) return std::nullopt;
  // Links inside the folder are fine ("US/Eastern"); out of it are not.
  const std::string rootText = root.string() + "/";
  // The closing "/" in `rootText` matters: without it a sibling folder whose name merely starts
  // with the root's name would match.
  if (file.string().compare(0, rootText.size(), rootText) != 0) return std::nullopt;
  if (!std::filesystem::is_regular_file(file, error) || error) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  // A file shorter than one header cannot be parsed, so it is not opened.
  if (error || size < kTZifHeaderSize || size > kLargestZoneFile) return std::nullopt;
  std::ifstream stream(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (!stream.good() && !stream.eof()) return std::nullopt;
  return bytes;
}

}  // namespace

// Returns nullopt unless the whole layout holds. A file of the first version has one block with
// four-byte times and no footer, so its rules end with the last transition.
std::optional<ZoneRules> parseTZif(std::string_view bytes) {
  TZifReader reader(bytes);
  char version = 0;
  auto counts = readTZifHeader(reader, version);
  if (!counts) return std::nullopt;
  if (version == '\0') return readTZifBlock(reader, *counts, 4);
  if (version < '2' || version > '4') return std::nullopt;
  // Later versions repeat the data in a second block with eight-byte times. The first block is
  // measured with its own counts and skipped unread.
  if (!reader.has(tzifBlockSize(*counts, 4))) return std::nullopt;
  reader.skip(tzifBlockSize(*counts, 4));
  // The second header has its own counts, and those of the first must not be used for the second
  // block.
  counts = readTZifHeader(reader, version);
  if (!counts) return std::nullopt;
  auto rules = readTZifBlock(reader, *counts, 8);
  if (!rules) return std::nullopt;
  const std::string_view footer = reader.rest();
  if (footer.size() < 2 || footer.front() != '\n') return std::nullopt;
  // The footer stands between two newlines. The search starts at 1 to pass the opening one, so
  // "\n\n" gives an empty footer and a missing closing newline refuses the file.
  const std::size_t end = footer.find('\n', 1);
  if (end == std::string_view::npos) return std::nullopt;
  rules->footer = std::string(footer.substr(1, end - 1));
  return rules;
}

std::unique_ptr<icu::BasicTimeZone> makeRuleBasedZone(const std::string& identifier, const ZoneRules& rules) {
  std::optional<PosixZone> posix;
  if (!rules.footer.empty()) {
    posix = PosixTZParser(rules.footer).parse();
    // A footer that cannot be read refuses the whole zone, since without it dates after the last
    // transition would get wrong offsets.
    if (!posix) return nullptr;
  }
  std::size_t first = 0;
  std::uint8_t initialType = 0;
  // Each early transition only moves `initialType` on, so the type in force at the cutoff becomes
  // the zone's first rule. Without early ones, type 0 is used.
  while (first < rules.transitionTimes.size() && rules.transitionTimes[first] < kEarliestTransition) {
    initialType = rules.transitionTypes[first++];
  }
  const std::vector<std::int32_t> savings = daylightSavings(rules, first, initialType);
  // ICU adds raw offset and saving, so taking the saving out here keeps their sum equal to the
  // file's total offset. ICU counts in milliseconds.
  const auto raw = [&](std::uint8_t type) { return (rules.types[type].utcOffset - savings[type]) * 1000; };

  auto zone = std::make_unique<icu::RuleBasedTimeZone>(
      unicodeName(identifier), new icu::InitialTimeZoneRule(unicodeName(rules.types[initialType].designation),
                                                            raw(initialType), savings[initialType] * 1000));
  // An ICU rule holds one name and offset pair with a list of start times, so the transitions are
  // gathered by type. Going through them in order keeps each list sorted.
  std::map<std::uint8_t, std::vector<UDate>> startsByType;
  for (std::size_t i = first; i < rules.transitionTimes.size(); ++i) {
    startsByType[rules.transitionTypes[i]].push_back(static_cast<UDate>(rules.transitionTimes[i]) * 1000.0);
  }
  UErrorCode status = U_ZERO_ERROR;
  for (const auto& [type, starts] : startsByType) {
    // The file's times are instants in UTC, unlike the footer's dates, which are on the wall
    // clock.
    zone->addTransitionRule(new icu::TimeArrayTimeZoneRule(unicodeName(rules.types[type].designation), raw(type),
                                                           savings[type] * 1000, starts.data(),
                                                           static_cast<int32_t>(starts.size()),
                                                           icu::DateTimeRule::UTC_TIME),
                            status);
    if (U_FAILURE(status)) return nullptr;
  }
  // A footer with no daylight time, or with equal offsets, adds no yearly rules, and the type of
  // the last transition stays in force.
  if (posix && posix->hasDaylight && posix->daylightOffset != posix->standardOffset) {
    // Yearly rules begin in the year of the last listed transition, so no year is left out between
    // the two. With no transitions kept they begin in 1970.
    const std::int32_t year = first < rules.transitionTimes.size() ? utcYear(rules.transitionTimes.back()) : 1970;
    if (!addYearlyRules(*zone, *posix, year)) return nullptr;
  }
  // ICU puts the added rules in order here and answers no offset questions before this, so it must
  // follow the last added rule.
  zone->complete(status);
  if (U_FAILURE(status)) return nullptr;
  return zone;
}

// TZDIR is read on every call, and an empty value counts as unset.
std::string directory() {
  const char* folder = std::getenv("TZDIR");
  return folder && *folder ? std::string(folder) : std::string("/usr/share/zoneinfo");
}

// Accepts names such as "Etc/GMT+5". Since a dot is refused, "." and ".." cannot appear, and the
// component check refuses "/x", "a//b" and "a/".
bool hasZoneNameForm(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  bool componentStart = true;
  for (char c : name) {
    const bool letterOrDigit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (c == '/') {
      if (componentStart) return false;
      componentStart = true;
      continue;
    }
    if (!letterOrDigit && c != '_' && c != '-' && c != '+') return false;
    if (componentStart && c == '-') return false;
    componentStart = false;
  }
  return !componentStart;
}

// Returns the one zone shared by all callers for this folder and name, or null when the name has
// the wrong form, has no readable file or its file cannot be parsed.
std::shared_ptr<const icu::BasicTimeZone> sharedSystemZone(std::string_view name) {
  if (!hasZoneNameForm(name)) return nullptr;
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const icu::BasicTimeZone>, std::less<>> zones;
  const std::string folder = directory();
  // The folder is part of the key, so a changed TZDIR does not get zones of the old one. The zero
  // byte cannot occur in either part and keeps them from running together.
  std::string key = folder;
  key += '\0';
  key += name;
  std::shared_ptr<const icu::BasicTimeZone> zone;
  {
    const std::lock_guard lock(mutex);
    auto found = zones.find(key);
    if (found != zones.end()) {
      // May be null: a file that was read but gave no zone is remembered too.
      zone = found->second;
    } else {
      // Built under the lock: one build per name, and files are small. A
      // name with no file is not remembered, so made-up names cannot grow
      // the cache.
      if (auto bytes = readZoneFile(folder, name)) {
        if (auto rules = parseTZif(*bytes)) zone = makeRuleBasedZone(std::string(name), *rules);
        // Stored even when `zone` is null, so a file that cannot be used is not read and parsed
        // again. Entries stay until the process ends, and a file changed meanwhile is not read
        // again.
        zones.emplace(std::move(key), zone);
      }
    }
  }
  return zone;
}

namespace {

/// A zone that answers every question from shared, read-only rules, so a
/// copy costs two small allocations instead of a copy of every transition
/// (ICU copies a calendar's zone each time a formatter writes or reads).
/// It is a RuleBasedTimeZone because ICU's calendars use the exact handling
/// of skipped and repeated wall-clock times (getOffsetFromLocal, the
/// previous transition for "next valid time") only for the zone classes
/// they know; the base part holds nothing but the identifier and a
/// placeholder rule, and every question the base would answer from its
/// own rules is passed on.
class SharedRulesZone final : public icu::RuleBasedTimeZone {
 public:
  // The base is built before `rules_`, so it still reads from `rules` before the pointer is moved
  // away.
  explicit SharedRulesZone(std::shared_ptr<const icu::BasicTimeZone> rules)
      : RuleBasedTimeZone(idOf(*rules), new icu::InitialTimeZoneRule(idOf(*rules), rules->getRawOffset(), 0)),
        rules_(std::move(rules)) {}
  // Copies the base's small placeholder and the shared pointer; the rules themselves are not
  // copied.
  SharedRulesZone(const SharedRulesZone& other) = default;
  SharedRulesZone& operator=(const SharedRulesZone&) = delete;

  SharedRulesZone* clone() const override { return new SharedRulesZone(*this); }

  bool operator==(const icu::TimeZone& that) const override {
    const auto* other = dynamic_cast<const SharedRulesZone*>(&that);
    // The base comparison covers class and identifier. Two copies of one zone share the pointer,
    // which settles the matter without comparing every rule.
    return other && icu::TimeZone::operator==(that) && (rules_ == other->rules_ || *rules_ == *other->rules_);
  }
  bool operator!=(const icu::TimeZone& that) const override { return !operator==(that); }

  int32_t getOffset(uint8_t era, int32_t year, int32_t month, int32_t day, uint8_t dayOfWeek, int32_t millis,
                    UErrorCode& status) const override {
    return rules_->getOffset(era, year, month, day, dayOfWeek, millis, status);
  }
  int32_t getOffset(uint8_t era, int32_t year, int32_t month, int32_t day, uint8_t dayOfWeek, int32_t millis,
                    int32_t monthLength, UErrorCode& status) const override {
    return rules_->getOffset(era, year, month, day, dayOfWeek, millis, monthLength, status);
  }
  void getOffset(UDate date, UBool local, int32_t& rawOffset, int32_t& dstOffset, UErrorCode& status) const override {
    rules_->getOffset(date, local, rawOffset, dstOffset, status);
  }
  void getOffsetFromLocal(UDate date, UTimeZoneLocalOption nonExistingTimeOpt, UTimeZoneLocalOption duplicatedTimeOpt,
                          int32_t& rawOffset, int32_t& dstOffset, UErrorCode& status) const override {
    rules_->getOffsetFromLocal(date, nonExistingTimeOpt, duplicatedTimeOpt, rawOffset, dstOffset, status);
  }
  /// The rules are shared and fixed; RuleBasedTimeZone ignores this too.
  void setRawOffset(int32_t) override {}
  int32_t getRawOffset() const override { return rules_->getRawOffset(); }
  int32_t getDSTSavings() const override { return rules_->getDSTSavings(); }
  UBool useDaylightTime() const override { return rules_->useDaylightTime(); }
  UBool inDaylightTime(UDate date, UErrorCode& status) const override { return rules_->inDaylightTime(date, status); }
  UBool hasSameRules(const icu::TimeZone& other) const override {
    const auto* shared = dynamic_cast<const SharedRulesZone*>(&other);
    // Another wrapper is opened first and its shared rules compared, because its base part holds
    // just the placeholder.
    return shared ? rules_ == shared->rules_ || rules_->hasSameRules(*shared->rules_) : rules_->hasSameRules(other);
  }
  UBool getNextTransition(UDate base, UBool inclusive, icu::TimeZoneTransition& result) const override {
    return rules_->getNextTransition(base, inclusive, result);
  }
  UBool getPreviousTransition(UDate base, UBool inclusive, icu::TimeZoneTransition& result) const override {
    return rules_->getPreviousTransition(base, inclusive, result);
  }
  int32_t countTransitionRules(UErrorCode& status) const override { return rules_->countTransitionRules(status); }
  /// The rules handed out belong to the shared zone, which lives at least
  /// as long as this one.
  void getTimeZoneRules(const icu::InitialTimeZoneRule*& initial, const icu::TimeZoneRule* trsrules[],
                        int32_t& trscount, UErrorCode& status) const override {
    rules_->getTimeZoneRules(initial, trsrules, trscount, status);
  }
  UBool hasEquivalentTransitions(const icu::BasicTimeZone& other, UDate start, UDate end, UBool ignoreDstAmount,
                                 UErrorCode& status) const override {
    return rules_->hasEquivalentTransitions(other, start, end, ignoreDstAmount, status);
  }
  void getSimpleRulesNear(UDate date, icu::InitialTimeZoneRule*& initial, icu::AnnualTimeZoneRule*& standard,
                          icu::AnnualTimeZoneRule*& daylight, UErrorCode& status) const override {
    rules_->getSimpleRulesNear(date, initial, standard, daylight, status);
  }

  // The address of the static is the class's identity, and its value is not used. ICU compares
  // these addresses to tell zone classes apart.
  static UClassID getStaticClassID() {
    static char classID = 0;
    return &classID;
  }
  UClassID getDynamicClassID() const override { return getStaticClassID(); }

 private:
  static icu::UnicodeString idOf(const icu::TimeZone& zone) {
    icu::UnicodeString id;
    return zone.getID(id);
  }

  // Shared with the cache and with every copy, so the rules live as long as the last of them. They
  // are constant, so copies need no lock to read them.
  std::shared_ptr<const icu::BasicTimeZone> rules_;
};

}  // namespace

// Gives the caller a zone object of its own over the shared rules, or null when sharedSystemZone()
// finds none.
std::unique_ptr<icu::TimeZone> systemZone(std::string_view name) {
  auto zone = sharedSystemZone(name);
  return zone ? std::make_unique<SharedRulesZone>(std::move(zone)) : nullptr;
}

}  // namespace platform::zoneinfo

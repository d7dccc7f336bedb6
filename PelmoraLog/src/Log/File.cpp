/*
 * Writes log records to a file from a dispatch queue, composes the report-style header of a new
 * file, and prunes old log files. A record goes from `append` into a buffer shared under a mutex;
 * the first record since the last hand-over arranges one block, which takes the whole buffer and
 * writes it. An open `AppendBatch` on the calling thread postpones submitting that block until the
 * batch ends. Handle and buffer are held through shared pointers, so blocks in the queue can
 * outlive the `File` that made them. Pruning works on a folder alone and recognises log files by
 * the stamp that `prepareFile` puts into their names.
 */
#include "PelmoraLog/Log/File.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <ctime>
#include <map>
#include <mutex>
#include <regex>
#include <system_error>

#include "Platform/Text/Ascii.hpp"
#include "PelmoraBase/Extensions/Text.hpp"
#include "PelmoraLog/Log/Domain.hpp"
#include "PelmoraLog/Log/Formats.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/Host.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"

namespace pelmora::Log {

namespace fs = std::filesystem;
using Field = File::Header::Field;

namespace {

constexpr std::string_view queueLabelSuffix = ".log.file";
constexpr std::string_view unknown = "unknown";
// Shorter titles still get a rule of this many dashes; a longer title stretches the rule to its
// own length.
constexpr std::size_t minimumRuleLength = 37;
/// The most record storage kept for reuse after a batch (a flood's larger
/// storage is released).
constexpr std::size_t maxKeptRecordStorage = 256 * 1024;
constexpr std::string_view titleSuffix = " Report";
constexpr LogDateFormat headerDateFormat{LogDateFormat::Kind::header};
constexpr LogDateFormat fileNameStampFormat{LogDateFormat::Kind::fileName};

// Serves the lookup in both directions and gives `allCases` its order. A new field needs an entry
// here, a value in `Facts::current` and a matching shift in `groupEnds`.
constexpr std::pair<Field, std::string_view> fieldNames[] = {
    {Field::process, "Process"},
    {Field::path, "Path"},
    {Field::identifier, "Identifier"},
    {Field::version, "Version"},
    {Field::dateTime, "Date/Time"},
    {Field::launchTime, "Launch Time"},
    {Field::hardwareModel, "Hardware Model"},
    {Field::osVersion, "OS Version"},
    {Field::memory, "Memory"},
    {Field::cpu, "CPU"},
    {Field::architecture, "Architecture"},
    {Field::driveCapacity, "Drive Capacity"},
    {Field::driveFreeSpace, "Drive Free Space"},
    {Field::timeAwakeSinceBoot, "Time Awake Since Boot"},
    {Field::timeSinceWake, "Time Since Wake"},
};

/// The header's three groups of fixed lines.
constexpr std::size_t groupEnds[] = {4, 13, 15};

// Absent for a null dictionary or when the cast finds no string, so callers can chain fallbacks.
std::optional<std::string> infoString(const platform::CFDictionaryRef& dictionary, std::string_view key) {
  if (!dictionary) return std::nullopt;
  auto value = platform::cfCast<platform::CFString>(dictionary->get(key));
  if (!value) return std::nullopt;
  return value->string();
}

/// The name the header's title and process line use.
std::string displayName(const std::shared_ptr<platform::Bundle>& bundle) {
  if (bundle) {
    auto localized = bundle->localizedInfoDictionary();
    auto info = bundle->infoDictionary();
    // All five candidates are read up front and the first present one wins, display names before
    // bundle names and localized before plain. An empty string counts as present.
    for (auto candidate : {infoString(localized, "CFBundleDisplayName"),
                           infoString(info, "CFBundleDisplayName"), infoString(localized, "CFBundleName"),
                           infoString(info, "CFBundleName"), bundle->bundleIdentifier()}) {
      if (candidate) return *candidate;
    }
  }
  return platform::ProcessInfo::processName();
}

/// The distribution's name and version where the header of the platform the
/// format comes from names its own system; the kernel release stands in for
/// the build.
std::string operatingSystemText() {
  std::string text = platform::ProcessInfo::operatingSystemName();
  if (auto version = platform::ProcessInfo::distributionVersion()) {
    text += ' ';
    text += std::to_string(version->majorVersion) + "." + std::to_string(version->minorVersion);
    // A patch version of zero is left out: 12.5.1 reads "12.5.1", but 24.4.0 reads "24.4".
    if (version->patchVersion >= 1) text += "." + std::to_string(version->patchVersion);
  }
  if (auto kernel = platform::ProcessInfo::kernelRelease(); kernel && !kernel->empty()) text += " (" + *kernel + ")";
  return text;
}

// Rounds down and raises negative values to zero: 12.9 gives "12 seconds" and -3 gives "0
// seconds".
std::string seconds(double value) {
  return std::to_string(static_cast<long long>(std::floor(std::max(value, 0.0)))) + " seconds";
}

void appendRule(std::string& out, std::size_t length) {
  out.append(length, '-');
  out += '\n';
}

}  // namespace

namespace detail {

// Goes back one calendar month in local time, not a fixed number of days. 31 March 2024 becomes 29
// February 2024, and a January date lands in December of the year before. The time of day and the
// fraction of the second are carried over.
std::optional<platform::Date> oneMonthBefore(platform::Date date) {
  auto seconds = static_cast<std::time_t>(std::floor(date.timeIntervalSince1970()));
  double fraction = date.timeIntervalSince1970() - static_cast<double>(seconds);
  // `localtime_r` is not required to read the zone setting itself, so it is loaded first.
  tzset();
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return std::nullopt;
  local.tm_mon -= 1;
  if (local.tm_mon < 0) {
    local.tm_mon += 12;
    local.tm_year -= 1;
  }
  static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int year = local.tm_year + 1900;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int days = monthDays[local.tm_mon] + (local.tm_mon == 1 && leap ? 1 : 0);
  // Without this limit `mktime` would normalize 31 February into the first days of March.
  if (local.tm_mday > days) local.tm_mday = days;
  // Daylight saving may differ between the two dates; -1 lets `mktime` work it out for the earlier
  // one.
  local.tm_isdst = -1;
  std::time_t result = mktime(&local);
  // With no result, `clearOldEntries` has no cutoff and applies just the limit per category.
  if (result == static_cast<std::time_t>(-1)) return std::nullopt;
  return platform::Date::fromTimeIntervalSince1970(static_cast<double>(result) + fraction);
}

}  // namespace detail

// ---------------------------------------------------------------- handle and queue

struct File::Handle {
  // Negative means that no descriptor is held. The last owner of the handle, be it the `File`, a
  // queued block or a batch entry, closes the descriptor.
  int fd = -1;
  ~Handle() {
    if (fd >= 0) ::close(fd);  // a failure of the close is ignored
  }
};

/// Records handed over and not yet written. One writing block is in the
/// queue whenever records are pending; it writes all of them at once, so a
/// flood costs one size check and one write per batch instead of per record.
struct File::Pending {
  // Guards every member below; taken by `append` on the logging thread and by the writing block on
  // the queue.
  std::mutex lock;
  std::string bytes;                 // the records, each with its line feed
  std::vector<std::size_t> lengths;  // the length of each record in `bytes`
  // Set by the record that arranges a writing block and cleared when that block takes the records.
  // While it is set, further records just join the buffer.
  bool scheduled = false;
  // The storage of the batch written last, emptied: the next batch reuses
  // it instead of growing new storage record by record.
  std::string spareBytes;
  std::vector<std::size_t> spareLengths;
};

namespace {

// One call may write less than asked, so the loop advances until nothing is left. An interrupted
// call is repeated; any other failure drops the rest of the bytes.
void writeAll(int fd, const char* p, std::size_t left) {
  while (left > 0) {
    ssize_t written = ::write(fd, p, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // ignored: logging never fails
    p += written;
    left -= static_cast<std::size_t>(written);
  }
}

/// Writes the records in order, emptying the file first whenever it has
/// grown past the cap, exactly as writing them one by one would.
void writeRecords(int fd, const std::string& bytes, const std::vector<std::size_t>& lengths) {
  // The file is not opened in append mode, so this seek is what puts new records after the
  // existing content. If it fails, the size is unknown and the cap is not applied.
  off_t end = ::lseek(fd, 0, SEEK_END);
  bool known = end >= 0;
  auto size = static_cast<std::uint64_t>(known ? end : 0);
  std::size_t start = 0;  // of the bytes not yet written
  std::size_t offset = 0;
  for (std::size_t length : lengths) {
    // The test looks at the size before the record is added, so a file may pass the cap by one
    // record, and the next record then empties it. A record is never split between the old and the
    // new content.
    if (known && size > File::maxLogFileSize) {
      // The earlier records go out before the file is emptied, which keeps the result equal to
      // writing them singly.
      writeAll(fd, bytes.data() + start, offset - start);
      start = offset;
      // Truncating leaves the file position where it was; without the seek the next write would
      // leave a gap of zero bytes at the start.
      if (::ftruncate(fd, 0) == 0) (void)::lseek(fd, 0, SEEK_SET);
      size = 0;
    }
    size += length;
    offset += length;
  }
  // Writes what follows the last emptying, which is the whole batch when the cap was not hit.
  writeAll(fd, bytes.data() + start, offset - start);
}

}  // namespace

// Opens an existing file for writing and throws `std::system_error` when that fails. It does not
// create the file, so the constructors that take a name run `prepareFile` first.
File::File(const platform::URL& url, bool includesDateInTimestamps, Filter filter)
    : url_(url),
      queue_(ReverseDNS::current().rawValue() + std::string(queueLabelSuffix), platform::DispatchQoS::utility),
      includesDateInTimestamps_(includesDateInTimestamps),
      filter_(std::move(filter)) {
  int fd = ::open(url.path().c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot open the log file " + url.path());
  handle_ = std::make_shared<Handle>();
  handle_->fd = fd;
  pending_ = std::make_shared<Pending>();
}

File::File(std::string_view fileName, const platform::URL& directory, platform::Date startTime,
           const CustomHeader& customHeader)
    : File(prepareFile(fileName, directory, startTime)) {
  // The header is an ordinary record, so it takes the same path as, and comes before, everything
  // appended later.
  append(Header{startTime, customHeader, std::nullopt}.description());
}

File::File(std::string_view fileName, const ReverseDNS& appIdentifier, platform::Date startTime,
           const CustomHeader& customHeader)
    : File(fileName, pelmoraLogsDirectory(appIdentifier), startTime, customHeader) {}

// Does not wait for the writes. Blocks already queued, and entries of an open batch, hold their
// own references to the handle and the buffer.
File::~File() {
  // The handle closes when this last block lets go of it, after every
  // record submitted before.
  queue_.async([handle = std::move(handle_)]() mutable { handle.reset(); });
}

// Builds the name from the start time, for example "app-2024-03-05 14.07.09+0100.log". A file
// already there under that name is kept with its content, and new records follow it.
platform::URL File::prepareFile(std::string_view fileName, const platform::URL& directory, platform::Date startTime) {
  std::string name = std::string(fileName) + "-" + fileNameStampFormat.format(startTime) + ".log";
  platform::URL url = directory.appendingPathComponent(name, false);
  platform::FileManager::createDirectory(directory.path(), true);
  if (!platform::FileManager::fileExists(url.path())) {
    // A failure is not reported here; the constructor's own open then fails and throws.
    int fd = ::open(url.path().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
  return url;
}

/// A file whose writing block a batch submits when it ends.
struct File::Collected {
  // These are references of the entry's own, so the `File` may be destroyed before the batch ends.
  std::shared_ptr<Pending> pending;
  std::shared_ptr<Handle> handle;
  platform::DispatchQueue queue;
};

/// The batch of a thread: whether one is open, and the files whose records
/// wait for their writing block to be submitted when it ends.
struct File::ThreadBatch {
  bool open = false;
  std::vector<Collected> files;
};

File::ThreadBatch& File::threadBatch() {
  // Each thread has its own batch, so its list needs no lock.
  thread_local ThreadBatch batch;
  return batch;
}

// Copies the record into the buffer and never writes on the calling thread. Ten records appended
// before the block runs lead to one block and, below the cap, one write.
void File::append(std::string_view record) const {
  bool schedule;
  {
    std::lock_guard lock(pending_->lock);
    pending_->bytes.append(record);
    pending_->bytes += '\n';
    // The line feed is counted too; the lengths must add up to the size of `bytes`, since
    // `writeRecords` cuts the buffer by them.
    pending_->lengths.push_back(record.size() + 1);
    schedule = !pending_->scheduled;
    pending_->scheduled = true;
  }
  // A block is already queued, or promised by a batch on this or another thread, and will take
  // this record along.
  if (!schedule) return;
  ThreadBatch& batch = threadBatch();
  if (batch.open) {
    // The records stay pending, marked as scheduled, until the batch ends:
    // one writing block for all of them.
    try {
      batch.files.push_back(Collected{pending_, handle_, queue_});
      return;
    } catch (...) {
      // Scheduled at once instead.
    }
  }
  scheduleWriting(queue_, handle_, pending_);
}

/// Submits the block that writes every pending record; the caller has marked
/// the records as scheduled.
void File::scheduleWriting(const platform::DispatchQueue& queue, const std::shared_ptr<Handle>& handle,
                           const std::shared_ptr<Pending>& pending) {
  // The block captures the shared pointers and not the `File`, which may be gone when it runs.
  queue.async([handle, pending] {
    std::string bytes;
    std::vector<std::size_t> lengths;
    {
      std::lock_guard lock(pending->lock);
      bytes.swap(pending->bytes);
      lengths.swap(pending->lengths);
      // The first swaps left the buffer without storage; it now receives the emptied storage of an
      // earlier batch.
      pending->bytes.swap(pending->spareBytes);
      pending->lengths.swap(pending->spareLengths);
      // Cleared under the same lock as the swap. A record appended afterwards lands in the new
      // buffer and arranges its own block; clearing it outside the lock could strand a record with
      // no block to write it.
      pending->scheduled = false;
    }
    // Runs without the lock, so logging threads never wait for the disk.
    writeRecords(handle->fd, bytes, lengths);
    // Clearing drops the content but keeps the capacity, which is what the next batch is to reuse.
    bytes.clear();
    lengths.clear();
    // Storage grown by a flood is not kept.
    if (bytes.capacity() > maxKeptRecordStorage) return;
    std::lock_guard lock(pending->lock);
    // The larger storage is kept, the smaller one is freed with the block's locals.
    if (pending->spareBytes.capacity() < bytes.capacity()) pending->spareBytes.swap(bytes);
    if (pending->spareLengths.capacity() < lengths.capacity()) pending->spareLengths.swap(lengths);
  });
}

// Batches may nest on a thread: just the outermost one becomes the owner, and the inner ones leave
// the submitting to it.
File::AppendBatch::AppendBatch() : owner_(!threadBatch().open) { threadBatch().open = true; }

File::AppendBatch::~AppendBatch() {
  if (!owner_) return;
  ThreadBatch& batch = threadBatch();
  // The batch is closed and its list taken out before anything is submitted, so the thread's state
  // is already reset for whatever follows.
  batch.open = false;
  std::vector<Collected> files;
  files.swap(batch.files);
  // A file appears here at most once, because its `scheduled` mark stays set from its first record
  // until the block submitted here runs.
  for (const auto& collected : files) {
    try {
      scheduleWriting(collected.queue, collected.handle, collected.pending);
    } catch (...) {
      // Ignored, as for a single record: logging never fails.
    }
  }
  files.clear();
  if (batch.files.empty()) batch.files.swap(files);  // keeps the list's storage
}

std::string File::format(platform::Date timestamp) const {
  return includesDateInTimestamps_ ? dateTimeFormatter.format(timestamp) : timeFormatter.format(timestamp);
}

bool File::shouldInclude(std::string_view domain, std::string_view message) const {
  // Without a filter every record is included.
  return !filter_ || filter_(domain, message);
}

void File::drain() const {
  // The empty block has its turn after the writing blocks submitted before it. Records held back
  // by an open batch have no block yet and are not waited for.
  queue_.sync([] {});
}

// ---------------------------------------------------------------- pruning

void File::clearOldEntries(const platform::URL& folder, std::optional<platform::Date> olderThan,
                           std::size_t maxFilesPerCategory) {
  // Without an explicit date, entries older than one calendar month go.
  std::optional<platform::Date> cutoff = olderThan ? olderThan : detail::oneMonthBefore(platform::Date::now());
  detail::clearOldEntries(folder.path(), cutoff, maxFilesPerCategory,
                          [](const fs::path& path) -> std::optional<platform::Date> {
                            try {
                              auto attributes = platform::FileManager::attributesOfItem(path);
                              // The creation date is preferred and the modification date stands in
                              // where there is none. If the attributes cannot be read, the entry
                              // gets no date and is left alone.
                              return attributes.creationDate ? *attributes.creationDate : attributes.modificationDate;
                            } catch (...) {
                              return std::nullopt;  // ignored
                            }
                          });
}

namespace detail {

// Works in two steps: entries older than the cutoff are removed during the walk, then each
// category is cut to its newest files. Failures to remove are ignored, and a folder that cannot be
// opened ends the call quietly.
void clearOldEntries(const fs::path& folder, std::optional<platform::Date> cutoff, std::size_t maxFilesPerCategory,
                     const MadeAt& madeAt) {
  // Matches the stamp from `prepareFile`; the text before it is the category, so "app-2024-03-05
  // 14.07.09+0100.log" belongs to "app".
  static const std::regex stamp(R"(-\d{4}-\d{2}-\d{2} \d{2}\.\d{2}\.\d{2}.*\.log$)");
  std::map<std::string, std::vector<std::pair<fs::path, platform::Date>>> categories;

  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  if (error) return;
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    fs::path path = it->path();
    std::string name = path.filename().string();
    if (!name.empty() && name.front() == '.') {
      // Hidden entries are neither dated nor removed, and a hidden directory is not entered.
      it.disable_recursion_pending();
      continue;
    }
    std::optional<platform::Date> made = madeAt(path);
    if (!made) continue;
    // Applies to every dated entry, with or without a stamp in its name. A directory goes with its
    // whole content, so the walk must not descend into it.
    if (cutoff && *made < *cutoff) {
      it.disable_recursion_pending();
      std::error_code ignored;
      fs::remove_all(path, ignored);
      continue;
    }
    std::smatch match;
    // Names without a stamp can be removed by age but never count against the limit per category.
    if (!std::regex_search(name, match, stamp)) continue;
    categories[name.substr(0, static_cast<std::size_t>(match.position(0)))].emplace_back(path, *made);
  }
  for (auto& [category, entries] : categories) {
    if (entries.size() <= maxFilesPerCategory) continue;
    // Newest first, so everything from index `maxFilesPerCategory` on is surplus: with five files
    // and a limit of three, indexes 3 and 4 go.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (std::size_t i = maxFilesPerCategory; i < entries.size(); ++i) {
      std::error_code ignored;
      fs::remove_all(entries[i].first, ignored);
    }
  }
}

}  // namespace detail

// ---------------------------------------------------------------- header

std::string_view File::Header::rawValue(Field field) {
  // A value missing from the table yields an empty name.
  for (const auto& [value, name] : fieldNames) {
    if (value == field) return name;
  }
  return {};
}

std::optional<Field> File::Header::fieldFromRaw(std::string_view raw) {
  for (const auto& [value, name] : fieldNames) {
    if (name == raw) return value;
  }
  return std::nullopt;
}

const std::vector<Field>& File::Header::allCases() {
  static const std::vector<Field> cases = [] {
    std::vector<Field> all;
    for (const auto& [value, name] : fieldNames) all.push_back(value);
    return all;
  }();
  return cases;
}

File::Header::Facts File::Header::Facts::current(platform::Date date) {
  auto bundle = platform::Bundle::main();
  Facts facts;
  facts.applicationName = displayName(bundle);
  // Absent and empty values both read "unknown".
  auto orUnknown = [](const std::optional<std::string>& value) {
    return value && !value->empty() ? *value : std::string(unknown);
  };
  std::optional<platform::FileSystemAttributes> volume;
  // The header is still made when the volume cannot be queried; both drive lines then read
  // "unknown".
  try {
    volume = platform::FileManager::attributesOfFileSystem(bundle ? bundle->bundlePath() : fs::current_path().string());
  } catch (...) {
  }
  std::optional<std::string> version;
  if (bundle) version = infoString(bundle->infoDictionary(), "CFBundleShortVersionString");
  auto launch = platform::ProcessInfo::launchDate();
  auto wake = platform::Host::wakeDate();
  std::string sinceWake(unknown);
  if (wake) {
    // A wake time later than `date` would give a negative span; it is shown as zero.
    auto elapsed = static_cast<long long>(std::floor(date.timeIntervalSince(*wake)));
    sinceWake = std::to_string(std::max(elapsed, 0LL)) + " seconds";
  }
  // The order decides the layout: `description` cuts this list by `groupEnds` into four, nine and
  // two lines.
  facts.values = {
      {Field::process, facts.applicationName + " [" + std::to_string(platform::ProcessInfo::processIdentifier()) + "]"},
      {Field::path, bundle ? bundle->bundlePath() : std::string(unknown)},
      {Field::identifier, orUnknown(bundle ? bundle->bundleIdentifier() : std::nullopt)},
      {Field::version, orUnknown(version)},
      {Field::dateTime, headerDateFormat.format(date)},
      {Field::launchTime, launch ? headerDateFormat.format(*launch) : std::string(unknown)},
      {Field::hardwareModel, orUnknown(platform::Host::hardwareModel())},
      {Field::osVersion, operatingSystemText()},
      {Field::memory, detail::byteCount(platform::ProcessInfo::physicalMemory())},
      {Field::cpu, orUnknown(platform::Host::cpuBrand())},
      {Field::architecture, detail::architectureName(platform::Host::machine())},
      {Field::driveCapacity, volume ? detail::byteCount(volume->totalCapacity) : std::string(unknown)},
      {Field::driveFreeSpace,
       volume ? detail::byteCount(volume->availableCapacityForImportantUsage.value_or(volume->availableCapacity))
              : std::string(unknown)},
      {Field::timeAwakeSinceBoot, seconds(platform::ProcessInfo::systemUptime())},
      {Field::timeSinceWake, sinceWake},
  };
  return facts;
}

std::string File::Header::description() const {
  Facts resolved = facts ? *facts : Facts::current(date);
  std::size_t width = 0;
  // The widest label plus its colon sets the column. "Time Awake Since Boot" makes it 22, so
  // "Path:" is followed by 19 spaces and the longest label by two.
  for (const auto& [field, name] : fieldNames) width = std::max(width, characterCount(name) + 1);
  for (const auto& [key, value] : customHeader) width = std::max(width, characterCount(key) + 1);

  std::string title = resolved.applicationName + std::string(titleSuffix);
  std::size_t rule = std::max(minimumRuleLength, characterCount(title));
  std::string out;
  auto line = [&](std::string_view label, std::string_view value) {
    out += label;
    out += ':';
    std::size_t used = characterCount(label) + 1;
    // `width` covers every table name and custom key, so the unsigned subtraction cannot wrap.
    out.append(std::max<std::size_t>(2, width - used + 2), ' ');
    out += value;
    out += '\n';
  };
  appendRule(out, rule);
  out += title;
  out += '\n';
  appendRule(out, rule);
  out += '\n';
  std::size_t index = 0;
  // `index` runs on across the groups, and a blank line closes each one.
  for (std::size_t end : groupEnds) {
    for (; index < end && index < resolved.values.size(); ++index) {
      line(rawValue(resolved.values[index].first), resolved.values[index].second);
    }
    out += '\n';
  }
  for (const auto& [key, value] : customHeader) line(key, value);
  appendRule(out, rule);
  // The record separator after the block: `append` adds the final line feed.
  return out;
}

namespace detail {

// Picks the largest unit that keeps the number at 1 or more: 1,572,864 bytes give "1.5 MB".
std::string byteCount(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  value /= 1024.0;
  while (value >= 1024.0 && unit + 1 < std::size(units)) {
    value /= 1024.0;
    ++unit;
  }
  // Kilobytes show no decimals, megabytes one, larger units two.
  int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
  double scale = std::pow(10.0, decimals);
  double rounded = std::round(value * scale) / scale;
  // Rounding can reach the next unit: 1,048,575 bytes are just under 1024 KB, round to 1024 and so
  // become "1 MB".
  if (rounded >= 1024.0 && unit + 1 < std::size(units)) {
    rounded /= 1024.0;
    ++unit;
  }
  char buffer[400];  // a fixed-point double needs at most 309 integer digits
  auto written = std::to_chars(buffer, buffer + sizeof buffer, rounded, std::chars_format::fixed, decimals);
  std::string text(buffer, written.ptr);
  // Zeros are stripped just behind a decimal point; otherwise "10" would turn into "1".
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text + " " + units[unit];
}

// "arm64" gives "ARM" and "x86_64" gives "Intel"; an unrecognised name is shown in capitals, such
// as "RISCV64".
std::string architectureName(std::optional<std::string> machine) {
  if (!machine || machine->empty()) return std::string(unknown);
  std::string lower = platform::asciiLowercased(*machine);
  // "aarch64" is how Linux names the ARM architecture.
  if (lower.find("arm") != std::string::npos || lower == "aarch64") return "ARM";
  if (lower.find("x86_64") != std::string::npos || lower.find("i386") != std::string::npos) return "Intel";
  return platform::asciiUppercased(*machine);
}

}  // namespace detail

}  // namespace pelmora::Log

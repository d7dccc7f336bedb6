#pragma once
// The log file: one plain UTF-8 file per launch, opened for appending, that
// starts with a header describing the process and the machine and then
// receives one record per event. Records are written on the file's own
// serial queue, off the caller's thread; a file that has grown past 2 MiB
// is emptied before the next record. Logging never fails its caller: every
// failure on the write path is ignored.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/URL.hpp"

namespace pelmora::Log {

class File {
 public:
  /// Decides per event (domain identifier, message text) whether it is
  /// written; called on the logging thread, so it must be thread-safe.
  using Filter = std::function<bool(std::string_view domain, std::string_view message)>;
  /// Extra header lines, in this order.
  using CustomHeader = std::vector<std::pair<std::string, std::string>>;

  static constexpr std::uint64_t maxLogFileSize = 2'097'152;

  /// Opens the existing file at `url` for writing; writes no header. Throws
  /// the system's error when the file cannot be opened.
  explicit File(const platform::URL& url, bool includesDateInTimestamps = false, Filter filter = {});
  /// Creates (or reuses) "<fileName>-<stamp>.log" in `directory`, making the
  /// folder when missing, and writes the header. Throws when the folder
  /// cannot be made or the file cannot be opened.
  File(std::string_view fileName, const platform::URL& directory, platform::Date startTime,
       const CustomHeader& customHeader);
  /// The same in the logs folder of `appIdentifier`.
  File(std::string_view fileName, const ReverseDNS& appIdentifier, platform::Date startTime,
       const CustomHeader& customHeader);
  /// Closes the file on its queue after every record already handed over.
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const platform::URL& url() const { return url_; }
  bool includesDateInTimestamps() const { return includesDateInTimestamps_; }
  /// The label of the file's queue: the app identity and ".log.file".
  const std::string& queueLabel() const { return queue_.label(); }

  /// Hands `record` (a line feed is added) to the file's queue; returns at once.
  /// Inside an `AppendBatch` of the calling thread, the record may wait
  /// until the batch ends.
  void append(std::string_view record) const;

  /// While one lives on a thread, the records that thread appends to a file
  /// whose queue is idle wait, in order, and the file's queue is woken for
  /// all of them when it ends: one wake-up per file and batch instead of one
  /// per record. Batches on one thread do not nest (an inner one does
  /// nothing). Whoever holds one must not wait for a file's queue meanwhile.
  class AppendBatch {
   public:
    AppendBatch();
    ~AppendBatch();
    AppendBatch(const AppendBatch&) = delete;
    AppendBatch& operator=(const AppendBatch&) = delete;

   private:
    bool owner_;
  };
  /// The time of day, or the date and time when the file asks for dates.
  std::string format(platform::Date timestamp) const;
  /// The filter's answer; true without a filter.
  bool shouldInclude(std::string_view domain, std::string_view message) const;

  /// Waits until every record handed over so far has been written (for
  /// tests and orderly shutdown; logging itself never waits).
  void drain() const;

  /// Deletes what in `folder` (recursively, hidden items skipped) was made
  /// before the cutoff (default: one month ago), then keeps only the
  /// `maxFilesPerCategory` newest log files of each category (the name
  /// before the start-time stamp). Where the file system keeps no creation
  /// date, the modification date stands in. Never reports a failure.
  static void clearOldEntries(const platform::URL& folder, std::optional<platform::Date> olderThan,
                              std::size_t maxFilesPerCategory);

  /// The header block written when a file is created.
  struct Header {
    enum class Field {
      process,
      path,
      identifier,
      version,
      dateTime,
      launchTime,
      hardwareModel,
      osVersion,
      memory,
      cpu,
      architecture,
      driveCapacity,
      driveFreeSpace,
      timeAwakeSinceBoot,
      timeSinceWake,
    };
    static std::string_view rawValue(Field field);
    static std::optional<Field> fieldFromRaw(std::string_view raw);
    static const std::vector<Field>& allCases();

    /// The process and machine facts the header prints; "unknown" where
    /// there is no source.
    struct Facts {
      std::string applicationName;
      std::vector<std::pair<Field, std::string>> values;  // every field, in order
      /// The facts of this process and machine for a header dated `date`.
      static Facts current(platform::Date date);
    };

    platform::Date date;
    CustomHeader customHeader;
    /// Taken from the process and the machine when absent.
    std::optional<Facts> facts;

    std::string description() const;
  };

 private:
  struct Handle;
  struct Pending;
  struct Collected;
  struct ThreadBatch;
  static ThreadBatch& threadBatch();
  static void scheduleWriting(const platform::DispatchQueue& queue, const std::shared_ptr<Handle>& handle,
                              const std::shared_ptr<Pending>& pending);
  static platform::URL prepareFile(std::string_view fileName, const platform::URL& directory, platform::Date startTime);

  platform::URL url_;
  platform::DispatchQueue queue_;
  std::shared_ptr<Handle> handle_;
  std::shared_ptr<Pending> pending_;
  bool includesDateInTimestamps_ = false;
  Filter filter_;
};

namespace detail {
/// The byte-count text of log headers (multiples of 1024): "512 bytes",
/// "1 KB", "1.5 MB", "15.63 GB" (KB whole, MB one decimal, larger two,
/// trailing zeros dropped, halves rounded away from zero).
std::string byteCount(std::uint64_t bytes);
/// The header's architecture word for a machine name: "ARM", "Intel", or
/// the name in upper case; "unknown" for none.
std::string architectureName(std::optional<std::string> machine);
/// The same local time one calendar month earlier, the day clamped to the
/// length of that month (March 31 gives the last day of February).
std::optional<platform::Date> oneMonthBefore(platform::Date date);
/// When an item was made: its creation date, or its modification date where
/// the file system keeps no creation date; absent when it cannot be read.
using MadeAt = std::function<std::optional<platform::Date>(const std::filesystem::path&)>;
/// `File::clearOldEntries` with the dates read by `madeAt`.
void clearOldEntries(const std::filesystem::path& folder, std::optional<platform::Date> cutoff,
                     std::size_t maxFilesPerCategory, const MadeAt& madeAt);
}  // namespace detail

}  // namespace pelmora::Log

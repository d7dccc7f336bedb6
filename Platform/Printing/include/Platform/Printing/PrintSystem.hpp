#pragma once
// The print system behind printers and print operations: one per process,
// CUPS (libcups) unless a test installs another. Every call blocks on the
// server: call it off the main actor. Thread safe.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Printing/Printer.hpp"
#include "Platform/Values/Data.hpp"

namespace platform {

/// Pages of a document, from `first` to `last` (counted from 1).
struct PageRange {
  int first = 1;
  int last = 1;
  friend bool operator==(const PageRange&, const PageRange&) = default;
};

/// What the user chose of a job besides its printer.
struct PrintChoices {
  /// How many copies (at least 1).
  int copies = 1;
  /// Whether each copy is printed whole before the next begins.
  bool collated = false;
  /// The pages printed, in order; none: every page.
  std::vector<PageRange> pageRanges;
  friend bool operator==(const PrintChoices&, const PrintChoices&) = default;
};

/// One document for one printer.
struct PrintJob {
  std::string printerName;
  std::string title;
  /// A PDF document.
  Data document;
  PrintChoices choices;
};

/// What became of a submitted job.
struct PrintSubmission {
  /// True only when the server created the job, took the whole document
  /// and answered the last request with a successful status.
  bool accepted = false;
  /// The server's job number (0 when none was created).
  int jobId = 0;
  /// The server's last status text (or the connection's failure).
  std::string message;
};

class PrintSystem {
 public:
  virtual ~PrintSystem() = default;

  /// The installed print system (CUPS until another is installed).
  static std::shared_ptr<PrintSystem> current();
  /// Installs `system`; null brings a fresh CUPS one back.
  static void install(std::shared_ptr<PrintSystem> system);

  /// See `Printer::printerNames`.
  virtual std::vector<std::string> printerNames() = 0;
  /// See `Printer::printerWithName`.
  virtual std::optional<Printer> printerWithName(const std::string& name) = 0;
  /// The name of the server's default printer; none when it has none or
  /// cannot be reached.
  virtual std::optional<std::string> defaultPrinterName() = 0;
  /// Sends `job` to its printer and waits until the server has answered.
  virtual PrintSubmission submit(const PrintJob& job) = 0;
};

/// The print system of the CUPS server the client library is pointed at
/// (CUPS_SERVER, re-read on every call), over a fresh connection per call
/// with an idle limit of 30 seconds.
std::shared_ptr<PrintSystem> makeCupsPrintSystem();

}  // namespace platform

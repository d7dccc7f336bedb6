// The print system over libcups: a fresh connection to the server named by
// CUPS_SERVER (or the client configuration) for every call.
#include <cups/cups.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/InstalledBackend.hpp"
#include "Platform/Printing/PrintSystem.hpp"

namespace platform {
namespace {

/// How long the server may stay silent before a call gives up.
constexpr double idleLimitSeconds = 30;
constexpr int connectLimitMilliseconds = 30000;
constexpr std::size_t documentChunkSize = 64 * 1024;

/// An open connection; closed when it goes.
class Connection {
 public:
  Connection() {
    // The server may have changed since this thread last asked (tests
    // point CUPS_SERVER at servers of their own): read it again.
    cupsSetServer(nullptr);
    http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, connectLimitMilliseconds,
                         nullptr);
    if (http_ != nullptr) httpSetTimeout(http_, idleLimitSeconds, nullptr, nullptr);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (http_ != nullptr) httpClose(http_);
  }

  http_t* get() const { return http_; }
  explicit operator bool() const { return http_ != nullptr; }

 private:
  http_t* http_ = nullptr;
};

Printer printerFromDestination(const cups_dest_t& destination) {
  Printer printer;
  printer.name = destination.name;
  for (int index = 0; index < destination.num_options; ++index) {
    const cups_option_t& option = destination.options[index];
    printer.deviceDescription.emplace_back(option.name, option.value != nullptr ? option.value : "");
  }
  if (const char* model = cupsGetOption("printer-make-and-model", destination.num_options, destination.options)) {
    printer.type = model;
  }
  return printer;
}

/// `ranges` as the "page-ranges" option's value ("1-3,5-5"): the server
/// takes only ranges in ascending order that do not overlap, so they are
/// sorted and merged; empty when none names a page.
std::string pageRangesOption(std::vector<PageRange> ranges) {
  std::erase_if(ranges, [](const PageRange& range) { return range.first < 1 || range.last < range.first; });
  std::sort(ranges.begin(), ranges.end(), [](const PageRange& a, const PageRange& b) { return a.first < b.first; });
  std::vector<PageRange> merged;
  for (const PageRange& range : ranges) {
    if (!merged.empty() && range.first <= merged.back().last + 1) {
      merged.back().last = std::max(merged.back().last, range.last);
    } else {
      merged.push_back(range);
    }
  }
  std::string value;
  for (const PageRange& range : merged) {
    if (!value.empty()) value += ',';
    value += std::to_string(range.first) + '-' + std::to_string(range.last);
  }
  return value;
}

class CupsPrintSystem final : public PrintSystem {
 public:
  std::vector<std::string> printerNames() override {
    Connection connection;
    if (!connection) return {};
    cups_dest_t* destinations = nullptr;
    const int count = cupsGetDests2(connection.get(), &destinations);
    std::vector<std::string> names;
    for (int index = 0; index < count; ++index) {
      // Instances are the user's saved option sets of a printer, not printers.
      if (destinations[index].instance == nullptr) names.emplace_back(destinations[index].name);
    }
    cupsFreeDests(count, destinations);
    return names;
  }

  std::optional<Printer> printerWithName(const std::string& name) override {
    if (name.empty()) return std::nullopt;
    Connection connection;
    if (!connection) return std::nullopt;
    cups_dest_t* destination = cupsGetNamedDest(connection.get(), name.c_str(), nullptr);
    if (destination == nullptr) return std::nullopt;
    std::optional<Printer> printer;
    // The server matches names without regard to case; a printer is named exactly.
    if (name == destination->name) printer = printerFromDestination(*destination);
    cupsFreeDests(1, destination);
    return printer;
  }

  std::optional<std::string> defaultPrinterName() override {
    Connection connection;
    if (!connection) return std::nullopt;
    cups_dest_t* destination = cupsGetNamedDest(connection.get(), nullptr, nullptr);
    if (destination == nullptr) return std::nullopt;
    std::string name = destination->name;
    cupsFreeDests(1, destination);
    return name;
  }

  PrintSubmission submit(const PrintJob& job) override {
    PrintSubmission submission;
    Connection connection;
    if (!connection) {
      submission.message = "The print server cannot be reached";
      return submission;
    }
    http_t* http = connection.get();
    const char* printer = job.printerName.c_str();
    cups_option_t* options = nullptr;
    int optionCount = 0;
    if (job.choices.copies > 1) {
      optionCount = cupsAddOption("copies", std::to_string(job.choices.copies).c_str(), optionCount, &options);
      if (job.choices.collated) {
        optionCount = cupsAddOption("multiple-document-handling", "separate-documents-collated-copies", optionCount,
                                    &options);
      }
    }
    if (const std::string ranges = pageRangesOption(job.choices.pageRanges); !ranges.empty()) {
      optionCount = cupsAddOption("page-ranges", ranges.c_str(), optionCount, &options);
    }
    submission.jobId = cupsCreateJob(http, printer, job.title.c_str(), optionCount, options);
    cupsFreeOptions(optionCount, options);
    if (submission.jobId <= 0) {
      submission.jobId = 0;
      submission.message = cupsLastErrorString();
      return submission;
    }
    if (cupsStartDocument(http, printer, submission.jobId, job.title.c_str(), CUPS_FORMAT_PDF, 1) !=
        HTTP_STATUS_CONTINUE) {
      submission.message = cupsLastErrorString();
      cupsCancelJob2(http, printer, submission.jobId, 0);
      return submission;
    }
    bool sent = true;
    const auto bytes = job.document.bytes();
    for (std::size_t offset = 0; sent && offset < bytes.size(); offset += documentChunkSize) {
      const std::size_t length = std::min(documentChunkSize, bytes.size() - offset);
      sent = cupsWriteRequestData(http, reinterpret_cast<const char*>(bytes.data() + offset), length) ==
             HTTP_STATUS_CONTINUE;
    }
    // Finishing reads the server's answer to the whole request, also after
    // a failed write, so that its status says why.
    const ipp_status_t status = cupsFinishDocument(http, printer);
    submission.message = cupsLastErrorString();
    submission.accepted = sent && status <= IPP_STATUS_OK_EVENTS_COMPLETE;
    if (!submission.accepted) {
      // Nothing of a half-sent document is to be printed.
      cupsCancelJob2(http, printer, submission.jobId, 0);
    }
    return submission;
  }
};

struct MakeCupsPrintSystem {
  static std::shared_ptr<PrintSystem> make() { return makeCupsPrintSystem(); }
};
using PrintSystemSlot = InstalledBackend<PrintSystem, CupsPrintSystem, MakeCupsPrintSystem>;

}  // namespace

std::shared_ptr<PrintSystem> makeCupsPrintSystem() { return std::make_shared<CupsPrintSystem>(); }

std::shared_ptr<PrintSystem> PrintSystem::current() { return PrintSystemSlot::current(); }

void PrintSystem::install(std::shared_ptr<PrintSystem> system) { PrintSystemSlot::install(std::move(system)); }

std::vector<std::string> Printer::printerNames() { return PrintSystem::current()->printerNames(); }

std::optional<Printer> Printer::printerWithName(const std::string& name) {
  return PrintSystem::current()->printerWithName(name);
}

}  // namespace platform

#pragma once
// The small values that log events, errors and traces share: the level of an
// event, the submission choice for crash reporting, and the record that the
// ring buffer keeps.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "PelmoraLog/Log/Domain.hpp"
#include "PelmoraLog/Log/SourceCodeLocation.hpp"
#include "Platform/CrashReporting/CrashReporting.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Logging/UnifiedLog.hpp"

namespace pelmora::Log {

enum class Level : std::uint8_t { debug, info, warning, error, fault };

/// The unified-log type of a level: debug, info, default, error, fault.
platform::OSLogType system(Level level);
/// The unified-log entry level (the platform numbers it level + 1).
int logEntry(Level level);
/// The crash-report level: debug, info, warning, error, fatal.
platform::crashreporting::Level crashReportLevel(Level level);
/// "debug", "info", "default", "error", "fault".
std::string_view breadcrumbType(Level level);
/// "debug", "info", "warning", "error", "fault".
std::string_view word(Level level);

/// Whether and how an event goes to crash reporting as an event of its own:
/// absent `ids` mean not submitted; present `ids` mean submitted, and a
/// non-empty list is the event's grouping fingerprint.
struct Submission {
  std::optional<std::vector<std::string>> ids;

  /// Not submitted.
  Submission() = default;
  /// true: submitted without fingerprint; false: not submitted.
  template <class B>
    requires std::same_as<B, bool>
  Submission(B submitted) {  // NOLINT: written as a literal at call sites
    if (submitted) ids.emplace();
  }
  /// Submitted with these fingerprint texts; empty texts are left out.
  Submission(std::initializer_list<std::string_view> texts) : Submission(std::vector<std::string_view>(texts)) {}
  template <std::ranges::input_range R>
    requires std::convertible_to<std::ranges::range_reference_t<R>, std::string_view>
  explicit Submission(const R& texts) {
    ids.emplace();
    for (const auto& text : texts) {
      std::string_view view(text);
      if (!view.empty()) ids->emplace_back(view);
    }
  }

  /// `submission` when present, else true or false by the flag.
  static Submission resolveErrorDefault(const std::optional<Submission>& submission, bool submitErrorsByDefault) {
    if (submission) return *submission;
    return Submission(submitErrorsByDefault);
  }

  Submission& operator+=(const Submission& other);
  /// An empty text leaves the submission unchanged.
  Submission& operator+=(std::string_view text);
  friend Submission operator+(Submission a, const Submission& b) { return a += b; }
  friend Submission operator+(Submission a, std::string_view text) { return a += text; }

  friend bool operator==(const Submission&, const Submission&) = default;
};

/// The record that the ring buffer keeps and registered sinks receive.
struct Entry {
  AnyDomain domain;
  std::string message;
  platform::Date timestamp;
  Level level;
};

}  // namespace pelmora::Log

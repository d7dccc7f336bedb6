/*
 * Supplies the values a log event carries, such as domains with their loggers, level conversions,
 * submission ids and source locations, and builds the URLs of the log directories. A runtime-issue
 * domain takes its name from the module part of a file identifier and shares one descriptor per
 * module through a process-wide table. AnyDomain points at such a descriptor or an ordinary one,
 * and caches its logger there on first use.
 */
#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>

#include "PelmoraLog/Log/Domain.hpp"
#include "PelmoraLog/Log/EventValues.hpp"
#include "Platform/Fatal.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Unicode/UTF8.hpp"

namespace pelmora::Log {

namespace {

constexpr std::string_view runtimeIssueMisuse =
    "The runtime-issue domain must never be used as a normal domain (it has no base code and no type-level identifier)";

/// Runtime-issue domains, one per module name, kept for the process's life.
struct RuntimeIssueTable {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<DomainDescriptor>, std::less<>> descriptors;
  std::map<std::string, std::unique_ptr<std::string>, std::less<>> names;
};

RuntimeIssueTable& runtimeIssueTable() {
  static auto* table = new RuntimeIssueTable();
  return *table;
}

}  // namespace

// ---------------------------------------------------------------- AnyDomain

AnyDomain::AnyDomain(const Domains::RuntimeIssues& issues) : descriptor_(&issues.descriptor()) {}

// A runtime-issue domain has no base code, and asking for one ends the process, so callers must
// know that the domain is ordinary.
std::int64_t AnyDomain::baseCode() const {
  if (!descriptor_->isOrdinary) platform::fatalError(runtimeIssueMisuse);
  return descriptor_->baseCode;
}

std::string_view AnyDomain::typeLevelId() const {
  if (!descriptor_->isOrdinary) platform::fatalError(runtimeIssueMisuse);
  return descriptor_->id;
}

const platform::Logger& AnyDomain::logger() const {
  const platform::Logger* existing = descriptor_->logger.load(std::memory_order_acquire);
  if (existing) return *existing;
  std::string subsystem = descriptor_->subsystem.empty() ? ReverseDNS::current().rawValue()
                                                         : std::string(descriptor_->subsystem);
  auto* made = new platform::Logger(std::move(subsystem), std::string(descriptor_->id));
  // When two threads build a logger at once, the failed exchange loads the winner's pointer into
  // existing. A logger once stored is not replaced here, so references handed out earlier keep
  // pointing at it.
  if (descriptor_->logger.compare_exchange_strong(existing, made, std::memory_order_acq_rel)) return *made;
  delete made;  // another thread made it first
  return *existing;
}

// ---------------------------------------------------------------- RuntimeIssues

namespace Domains {

RuntimeIssues::RuntimeIssues(std::string_view fileIdentifier) {
  // "Editor/View.cpp" gives "Editor". Without a slash, find() returns npos and the whole text is
  // the module.
  std::string_view module = fileIdentifier.substr(0, fileIdentifier.find('/'));
  std::string id = platform::utf8::repaired(module);
  auto& table = runtimeIssueTable();
  std::lock_guard lock(table.mutex);
  auto found = table.descriptors.find(id);
  if (found == table.descriptors.end()) {
    auto name = std::make_unique<std::string>(id);
    auto descriptor = std::make_unique<DomainDescriptor>();
    descriptor->id = *name;
    descriptor->emoji = emoji;
    descriptor->isOrdinary = false;
    descriptor->subsystem = subsystem;
    table.names.emplace(id, std::move(name));
    found = table.descriptors.emplace(id, std::move(descriptor)).first;
  }
  // The pointer may be kept after the lock is released: the table owns descriptors through
  // unique_ptr and removes none, and later insertions do not move them. Their ids likewise rely on
  // the strings held in names.
  descriptor_ = found->second.get();
}

platform::Logger RuntimeIssues::logger() const {
  return platform::Logger(std::string(subsystem), std::string(descriptor_->id));
}

// dladdr() finds the loaded image that contains anchor, so this is the base address of the image
// this code is linked into. It is looked up once, and a failed lookup is remembered as null.
const void* RuntimeIssues::dso() {
  static const void* handle = [] {
    Dl_info info{};
    static int anchor;
    return dladdr(&anchor, &info) != 0 ? static_cast<const void*>(info.dli_fbase) : nullptr;
  }();
  return handle;
}

}  // namespace Domains

// ---------------------------------------------------------------- event values

platform::OSLogType system(Level level) {
  switch (level) {
    case Level::debug:
      return platform::OSLogType::debug;
    case Level::info:
      return platform::OSLogType::info;
    case Level::warning:
      // The platform's log types include no warning, so the default type stands in.
      return platform::OSLogType::default_;
    case Level::error:
      return platform::OSLogType::error;
    case Level::fault:
      return platform::OSLogType::fault;
  }
  return platform::OSLogType::default_;
}

int logEntry(Level level) { return static_cast<int>(level) + 1; }

platform::crashreporting::Level crashReportLevel(Level level) {
  // Relies on both enums listing their levels in the same order, one apart. The cast is not
  // checked, so a level added to either must keep that offset.
  return static_cast<platform::crashreporting::Level>(static_cast<int>(level) + 1);
}

std::string_view breadcrumbType(Level level) {
  switch (level) {
    case Level::debug:
      return "debug";
    case Level::info:
      return "info";
    case Level::warning:
      return "default";
    case Level::error:
      return "error";
    case Level::fault:
      return "fault";
  }
  return "default";
}

std::string_view word(Level level) {
  switch (level) {
    case Level::debug:
      return "debug";
    case Level::info:
      return "info";
    case Level::warning:
      return "warning";
    case Level::error:
      return "error";
    case Level::fault:
      return "fault";
  }
  return "info";
}

Submission& Submission::operator+=(const Submission& other) {
  if (!other.ids) return *this;
  if (!ids) {
    ids = other.ids;
  } else {
    ids->insert(ids->end(), other.ids->begin(), other.ids->end());
  }
  return *this;
}

Submission& Submission::operator+=(std::string_view text) {
  if (text.empty()) return *this;
  if (!ids) ids.emplace();
  ids->emplace_back(text);
  return *this;
}

// ---------------------------------------------------------------- SourceCodeLocation

std::string SourceCodeLocation::file() const {
  std::string text(module_);
  if (hasSlash_) text += '/';
  text += fileName_;
  return text;
}

std::string SourceCodeLocation::description() const {
  std::string_view name = fileName_;
  std::size_t dot = name.rfind('.');
  name = dot == std::string_view::npos ? std::string_view{} : name.substr(0, dot);
  std::string text(module_);
  if (!name.empty()) {
    if (!text.empty()) text += '/';
    text += name;
  }
  if (!function_.empty()) {
    if (!text.empty()) text += '.';
    text += function_;
  }
  text += ' ';
  text += std::to_string(line_);
  text += ':';
  text += std::to_string(column_);
  return text;
}

}  // namespace pelmora::Log

std::size_t std::hash<pelmora::Log::SourceCodeLocation>::operator()(
    const pelmora::Log::SourceCodeLocation& l) const noexcept {
  std::size_t seed = std::hash<std::string_view>{}(l.module());
  auto mix = [&](std::size_t v) { seed ^= v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  mix(std::hash<std::string_view>{}(l.fileName()));
  mix(std::hash<std::string_view>{}(l.function()));
  mix(std::hash<std::size_t>{}(l.line()));
  mix(std::hash<std::size_t>{}(l.column()));
  return seed;
}

namespace pelmora {

platform::URL logsDirectory() {
  return platform::URL::fileURLWithPath(platform::FileManager::userDirectory(platform::SearchPathDirectory::logs).string(),
                                        true);
}

platform::URL pelmoraLogsDirectory() { return pelmoraLogsDirectory(ReverseDNS::current()); }

// Only forms the URL; the directory is not created here.
platform::URL pelmoraLogsDirectory(const ReverseDNS& identifier) {
  return logsDirectory().appendingPathComponent(identifier.rawValue(), true);
}

}  // namespace pelmora

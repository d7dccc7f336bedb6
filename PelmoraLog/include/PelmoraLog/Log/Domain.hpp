#pragma once
// Log domains: small named values that say which library or feature made an
// event or an error. A domain gives an event its identifier and emoji in text
// sinks, its channel in the unified log, and the base code of its errors.
//
// Declaring a domain (every module adds its own to `pelmora::Log::Domains`):
//
//     namespace pelmora::Log::Domains {
//     struct Foundation {
//       static constexpr std::string_view id = "pelmora-foundation";
//       static constexpr std::int64_t baseCode = 30000;
//       static constexpr std::string_view emoji = "\U0001F9F1";
//     };
//     inline constexpr Foundation foundation{};  // the call sites' shortcut
//     }
//
// Code that only passes domains around takes `Log::AnyDomain`, which every
// domain type converts to implicitly; it is one pointer, cheap to copy.

#include <atomic>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/Logging/UnifiedLog.hpp"

namespace pelmora::Log {

/// A domain type: a stateless value with a fixed identifier, base error code
/// and emoji.
template <class D>
concept Domain = requires {
  { D::id } -> std::convertible_to<std::string_view>;
  { D::baseCode } -> std::convertible_to<std::int64_t>;
  { D::emoji } -> std::convertible_to<std::string_view>;
};

/// What a domain is, for code that holds domains of any type. Descriptors
/// live for the whole process.
struct DomainDescriptor {
  std::string_view id;
  std::int64_t baseCode = 0;
  std::string_view emoji;
  /// False only for runtime-issue domains, which have no base code and no
  /// type-level identifier.
  bool isOrdinary = true;
  /// The unified-log subsystem; empty means the current app identity.
  std::string_view subsystem;
  /// The channel, made on first use.
  mutable std::atomic<const platform::Logger*> logger{nullptr};
};

namespace detail {
template <Domain D>
inline DomainDescriptor descriptorOf{D::id, D::baseCode, D::emoji, true, {}};
}  // namespace detail

namespace Domains {
class RuntimeIssues;
}

class AnyDomain {
 public:
  template <Domain D>
  AnyDomain(const D&) : descriptor_(&detail::descriptorOf<D>) {}  // NOLINT: every domain converts
  AnyDomain(const Domains::RuntimeIssues& issues);                 // NOLINT
  explicit AnyDomain(const DomainDescriptor& descriptor) : descriptor_(&descriptor) {}

  std::string_view id() const { return descriptor_->id; }
  std::string_view emoji() const { return descriptor_->emoji; }
  /// The base error code; stops the process for a runtime-issue domain.
  std::int64_t baseCode() const;
  /// The identifier as a property of the domain's type (error domains are
  /// built from it); stops the process for a runtime-issue domain.
  std::string_view typeLevelId() const;
  /// The unified-log channel: subsystem = the current app identity (read on
  /// the first request and kept), category = `id`.
  const platform::Logger& logger() const;
  const DomainDescriptor& descriptor() const { return *descriptor_; }

  friend bool operator==(const AnyDomain& a, const AnyDomain& b) {
    return a.descriptor_ == b.descriptor_ || a.descriptor_->id == b.descriptor_->id;
  }

 private:
  const DomainDescriptor* descriptor_;
};

namespace Domains {

/// The logging library itself.
struct Logger {
  static constexpr std::string_view id = "pelmora-log";
  static constexpr std::int64_t baseCode = 20000;
  static constexpr std::string_view emoji = "\U0001F58B\uFE0F";
};

/// The base utilities.
struct Base {
  static constexpr std::string_view id = "pelmora-base";
  static constexpr std::int64_t baseCode = 10000;
  static constexpr std::string_view emoji = "\U0001F680";
};

inline constexpr Logger log{};
inline constexpr Base base{};

/// Issues found at run time, attributed to the module of the file that
/// reports them. Its channel is the unified log's reserved runtime-issue
/// subsystem. It has no base code: it must never be used where an ordinary
/// domain is expected (error codes and error domains).
class RuntimeIssues {
 public:
  static constexpr std::string_view subsystem = "com.apple.runtime-issues";
  static constexpr std::string_view emoji = "\uF8FF";

  /// From a file identifier "Module/File.ext": the domain of "Module" (the
  /// whole identifier when it has no "/"; invalid UTF-8 is repaired).
  explicit RuntimeIssues(std::string_view fileIdentifier);

  std::string_view id() const { return descriptor_->id; }
  /// A new channel with the reserved subsystem and category `id`.
  platform::Logger logger() const;
  /// The image runtime-issue messages are attributed to: on Linux always the
  /// image that holds the logging library.
  static const void* dso();

  const DomainDescriptor& descriptor() const { return *descriptor_; }

 private:
  const DomainDescriptor* descriptor_;
};

}  // namespace Domains

}  // namespace pelmora::Log

namespace pelmora {

/// The user's logs folder: the XDG state folder, as a directory URL. Nothing
/// is created.
platform::URL logsDirectory();
/// `logsDirectory()` with the current app identity appended (the identity
/// must be set).
platform::URL pelmoraLogsDirectory();
/// `logsDirectory()` with `identifier` appended.
platform::URL pelmoraLogsDirectory(const ReverseDNS& identifier);

}  // namespace pelmora

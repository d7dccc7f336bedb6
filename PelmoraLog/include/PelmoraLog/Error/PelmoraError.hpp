#pragma once
// The error model that every library and feature of the system implements.
//
// An own error derives from `PelmoraError` (usually as `CommonError<Domain>`
// or through `detail::StoredError`): it knows its log domain, where and when
// it was raised, a failure reason with an optional help anchor and recovery
// suggestion (all log messages), an optional underlying error (an
// `AnyError`) and attachments. From these it derives the platform error
// domain, code and user info (it bridges to `platform::Error` through
// `platform::BridgeableError`), its description, its metadata form and the
// traversals of the errors below it.
//
//     throw CommonError(Log::Domains::foundation, "The bundle has no identifier",
//                       {.underlying = AnyError::current()});
//
// Every traversal and search stops at an error it has already visited and
// after `errorTraversalLimit` errors, so a cyclic or endless error graph
// (possible only through overridden members or bridged records) can never
// hang or overflow the stack.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "PelmoraLog/Error/AnyError.hpp"
#include "PelmoraLog/Log/Domain.hpp"
#include "PelmoraLog/Log/Message.hpp"
#include "PelmoraLog/Log/Metadata.hpp"
#include "PelmoraLog/Log/SourceCodeLocation.hpp"
#include "Platform/CrashReporting/CrashReporting.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/StringEncoding.hpp"
#include "Platform/Values/URL.hpp"

#include "Platform/Coding/CodableTraits.hpp"

namespace pelmora {

/// How many errors a traversal or search visits at most.
inline constexpr std::size_t errorTraversalLimit = 1024;

/// An error's own preference for submission to crash reporting.
enum class ErrorSubmission { never, always, oncePerDay };
/// "never", "always", "once-per-day".
std::string_view rawValue(ErrorSubmission submission);
std::optional<ErrorSubmission> errorSubmissionFromRaw(std::string_view raw);

namespace detail {
/// The coded form of an error submission: its raw value as one string;
/// decoding any other string fails with the coder's data error.
void encodeErrorSubmission(ErrorSubmission submission, platform::Encoder& encoder);
ErrorSubmission decodeErrorSubmission(platform::Decoder& decoder);
}  // namespace detail

namespace Log {

/// A named piece of data or a file that an error or an event carries to
/// crash reporting. Immutable; shared by reference (`AttachmentRef`).
class Attachment {
 public:
  enum class ContentType { appleScript, arbitraryData, plain, png, json, svg, xml };
  static std::string_view rawValue(ContentType type);
  /// Exactly the seven media types; anything else is absent.
  static std::optional<ContentType> contentTypeFromRaw(std::string_view raw);

  using Source = std::variant<platform::Data, platform::URL>;

  /// Text in `encoding`. Throws `Log::Error`: "An attachment name cannot be
  /// empty", "The given text attachment cannot be empty", "The text couldn't
  /// be converted into data" (checked in this order). The errors' location
  /// is the initialiser's.
  Attachment(std::string_view name, std::string_view text, platform::StringEncoding encoding, ContentType contentType);
  /// Bytes (empty bytes are accepted). Throws `Log::Error` for an empty name.
  Attachment(std::string_view name, platform::Data data, ContentType contentType);
  /// A file read when the report is sent; named after the file when `name`
  /// is absent or empty. Never throws.
  Attachment(std::optional<std::string_view> name, const platform::URL& file, ContentType contentType);

  const Source& source() const { return source_; }
  const std::string& name() const { return name_; }
  ContentType contentType() const { return contentType_; }

  /// The crash-reporting client's form.
  platform::crashreporting::Attachment crashReportAttachment() const;

 private:
  Source source_;
  std::string name_;
  ContentType contentType_;
};
using AttachmentRef = std::shared_ptr<const Attachment>;

}  // namespace Log

class LazyErrorChain;
class LazyErrorTree;

class PelmoraError : public std::exception, public platform::BridgeableError {
 public:
  PelmoraError() = default;
  PelmoraError(const PelmoraError& other) : std::exception(other), platform::BridgeableError(other) {}
  /// Takes nothing from `other` here (the members live in the derived
  /// class), but drops the description made so far, which was that of the
  /// value being replaced.
  PelmoraError& operator=(const PelmoraError& other);
  ~PelmoraError() override;

  virtual Log::AnyDomain domain() const = 0;
  virtual const Log::SourceCodeLocation& location() const = 0;
  virtual platform::Date timestamp() const = 0;
  virtual std::optional<ErrorSubmission> submit() const { return std::nullopt; }
  virtual const Log::Message& failureReason() const = 0;
  virtual const std::optional<Log::Message>& helpAnchor() const = 0;
  virtual const std::optional<Log::Message>& recoverySuggestion() const = 0;
  virtual const std::optional<AnyError>& underlyingError() const = 0;
  virtual const std::vector<Log::AttachmentRef>& attachments() const = 0;

  /// The failure reason, then the help anchor and the recovery suggestion,
  /// each after ". " unless the text so far is empty or ends with ".".
  virtual std::string localizedDescription() const;

  /// The app identity, the domain's identifier and "error", joined by dots.
  /// Stops the process when the identity is unset or the identifier breaks
  /// the reverse-DNS rule.
  std::string errorDomain() const override;
  /// The domain's base code.
  std::int64_t errorCode() const override;
  /// The description, help anchor, recovery suggestion and underlying error.
  platform::UserInfo errorUserInfo() const override;
  /// The localized description.
  const char* what() const noexcept override;

  /// The errors from this one down, following the first error below each.
  LazyErrorChain errorChain() const;
  /// The whole tree below, depth first, starting with this error (which the
  /// first element refers to without owning it).
  LazyErrorTree errorTree() const;

  /// The first error below this one (never this one) that satisfies
  /// `predicate`, depth first with siblings in list order. A throw of the
  /// predicate ends the search and reaches the caller.
  std::optional<AnyError> anyUnderlyingError(const std::function<bool(const AnyError&)>& predicate) const;
  /// The first error below this one of type `E`.
  template <class E>
  std::optional<AnyError> anyUnderlyingError() const {
    return anyUnderlyingError([](const AnyError& e) { return e.is<E>(); });
  }

  /// The crash-report metadata of this error and its chain.
  virtual platform::CFTypeRef serializeForLogMetadata(bool redact) const;

 private:
  // The description behind `what()`, made on first use (copies start without).
  mutable std::atomic<const std::string*> description_{nullptr};
};

/// The errors directly below `error`: the underlying error of an own error,
/// otherwise the platform record's list of underlying errors.
std::vector<AnyError> errorsBelow(const AnyError& error);

class LazyErrorChain {
 public:
  explicit LazyErrorChain(AnyError top) : top_(std::move(top)) {}

  class Iterator {
   public:
    using value_type = AnyError;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    explicit Iterator(std::optional<AnyError> pivot) : pivot_(std::move(pivot)) { remember(); }
    const AnyError& operator*() const { return *pivot_; }
    const AnyError* operator->() const { return &*pivot_; }
    Iterator& operator++();
    void operator++(int) { ++*this; }
    /// The next error, or absent at the end.
    std::optional<AnyError> next();
    friend bool operator==(const Iterator& it, std::default_sentinel_t) { return !it.pivot_; }

   private:
    void remember();
    std::optional<AnyError> pivot_;
    std::vector<const void*> visited_;
  };

  Iterator begin() const { return Iterator(top_); }
  std::default_sentinel_t end() const { return {}; }
  const AnyError& top() const { return top_; }

 private:
  AnyError top_;
};

class LazyErrorTree {
 public:
  explicit LazyErrorTree(AnyError top) : top_(std::move(top)) {}

  class TreeIterator {
   public:
    using value_type = AnyError;
    using difference_type = std::ptrdiff_t;
    TreeIterator() = default;
    explicit TreeIterator(AnyError error);
    const AnyError& operator*() const { return *current_; }
    const AnyError* operator->() const { return &*current_; }
    TreeIterator& operator++();
    void operator++(int) { ++*this; }
    std::optional<AnyError> next();
    friend bool operator==(const TreeIterator& it, std::default_sentinel_t) { return !it.current_; }

   private:
    std::optional<AnyError> step();
    std::optional<AnyError> current_;
    std::optional<AnyError> pivot_;
    std::vector<AnyError> lingering_;
    std::vector<const void*> visited_;
  };

  TreeIterator begin() const { return TreeIterator(top_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  AnyError top_;
};

/// The arguments after the failure reason, all optional.
struct ErrorOptions {
  std::optional<ErrorSubmission> submit = std::nullopt;
  std::optional<Log::Message> help = std::nullopt;
  std::optional<Log::Message> recovery = std::nullopt;
  std::optional<AnyError> underlying = std::nullopt;
  std::vector<Log::AttachmentRef> attachments = {};
  /// The moment of creation when absent.
  std::optional<platform::Date> timestamp = std::nullopt;
};

namespace detail {

/// An error whose members are stored fields; the base of the two error
/// types below and of feature errors that need no more.
class StoredError : public PelmoraError {
 public:
  StoredError(Log::Message reason, ErrorOptions options, Log::SourceCodeLocation location);

  const Log::SourceCodeLocation& location() const override { return location_; }
  platform::Date timestamp() const override { return timestamp_; }
  std::optional<ErrorSubmission> submit() const override { return submit_; }
  const Log::Message& failureReason() const override { return failureReason_; }
  const std::optional<Log::Message>& helpAnchor() const override { return helpAnchor_; }
  const std::optional<Log::Message>& recoverySuggestion() const override { return recoverySuggestion_; }
  const std::optional<AnyError>& underlyingError() const override { return underlyingError_; }
  const std::vector<Log::AttachmentRef>& attachments() const override { return attachments_; }

 protected:
  Log::SourceCodeLocation location_;
  platform::Date timestamp_;
  std::optional<ErrorSubmission> submit_;
  Log::Message failureReason_;
  std::optional<Log::Message> helpAnchor_;
  std::optional<Log::Message> recoverySuggestion_;
  std::optional<AnyError> underlyingError_;
  std::vector<Log::AttachmentRef> attachments_;
};

std::string errorDomainFor(std::string_view domainIdentifier);

}  // namespace detail

/// The plain error of a domain that features throw.
template <Log::Domain D>
class CommonError : public detail::StoredError {
 public:
  CommonError(D domain, Log::Message reason, ErrorOptions options = {},
              Log::SourceCodeLocation location = std::source_location::current())
      : StoredError(std::move(reason), std::move(options), location), domain_(domain) {}

  Log::AnyDomain domain() const override { return domain_; }
  const D& typedDomain() const { return domain_; }

  /// The error domain of every `CommonError<D>` (see `errorDomain()`).
  static std::string typeErrorDomain() { return detail::errorDomainFor(D::id); }

  void setLocation(Log::SourceCodeLocation location) { location_ = location; }
  void setTimestamp(platform::Date timestamp) { timestamp_ = timestamp; }
  void setSubmit(std::optional<ErrorSubmission> submit) { submit_ = submit; }
  void setFailureReason(Log::Message reason) { failureReason_ = std::move(reason); }
  void setHelpAnchor(std::optional<Log::Message> help) { helpAnchor_ = std::move(help); }
  void setRecoverySuggestion(std::optional<Log::Message> recovery) { recoverySuggestion_ = std::move(recovery); }
  void setUnderlyingError(std::optional<AnyError> underlying) { underlyingError_ = std::move(underlying); }
  void setAttachments(std::vector<Log::AttachmentRef> attachments) { attachments_ = std::move(attachments); }

 private:
  D domain_;
};

template <Log::Domain D>
CommonError(D, Log::Message) -> CommonError<D>;
template <Log::Domain D>
CommonError(D, Log::Message, ErrorOptions) -> CommonError<D>;
template <Log::Domain D>
CommonError(D, Log::Message, ErrorOptions, Log::SourceCodeLocation) -> CommonError<D>;

namespace Log {

/// The logging library's own error (domain `Log::Domains::Logger`; it never
/// asks for submission).
class Error : public pelmora::detail::StoredError {
 public:
  explicit Error(Message reason, ErrorOptions options = {},
                 SourceCodeLocation location = std::source_location::current());
  AnyDomain domain() const override { return Domains::log; }
  std::optional<ErrorSubmission> submit() const override { return std::nullopt; }
};

/// The crash-report metadata dictionary of an own error: "Reason", "Time",
/// "Domain" and "Code location" (only when not redacting), "Help",
/// "Recovery" and "Underlying" (when present).
platform::CFDictionaryRef serializeForLogMetadata(const PelmoraError& error, bool redact);

}  // namespace Log

}  // namespace pelmora

template <>
struct platform::CodingTraits<pelmora::ErrorSubmission> {
  static void encode(pelmora::ErrorSubmission value, platform::Encoder& encoder) {
    pelmora::detail::encodeErrorSubmission(value, encoder);
  }
  static pelmora::ErrorSubmission decode(platform::Decoder& decoder) {
    return pelmora::detail::decodeErrorSubmission(decoder);
  }
};

/*
 * Turns errors into text, user info and crash-report attachments, and walks from an error to the
 * ones beneath it. Name tables convert enum values to strings and back. A PelmoraError joins its
 * failure reason, help and recovery texts into a description, which what() caches until assignment
 * or destruction frees it. The search, the lazy chain and the lazy tree share one rule: a
 * PelmoraError leads to its underlying error, another error to the records of its bridged form,
 * and repeated identities or errorTraversalLimit stop the descent.
 */
#include "PelmoraLog/Error/PelmoraError.hpp"

#include <array>
#include <unordered_set>

#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraLog/Error/ErrorMetadata.hpp"
#include "Platform/Coding/Codable.hpp"
#include "Platform/Fatal.hpp"

namespace pelmora {

namespace {

// These names are the encoded form of ErrorSubmission, so changing one makes values saved under
// the old name fail to decode. Keep the array size equal to the number of rows: a spare row would
// have an empty name, which an empty raw string would then match.
constexpr std::array<std::pair<ErrorSubmission, std::string_view>, 3> submissionNames{{
    {ErrorSubmission::never, "never"},
    {ErrorSubmission::always, "always"},
    {ErrorSubmission::oncePerDay, "once-per-day"},
}};

constexpr std::array<std::pair<Log::Attachment::ContentType, std::string_view>, 7> contentTypeNames{{
    {Log::Attachment::ContentType::appleScript, "text/x-applescript"},
    {Log::Attachment::ContentType::arbitraryData, "application/octet-stream"},
    {Log::Attachment::ContentType::plain, "text/plain"},
    {Log::Attachment::ContentType::png, "image/png"},
    {Log::Attachment::ContentType::json, "application/json"},
    {Log::Attachment::ContentType::svg, "image/svg+xml"},
    {Log::Attachment::ContentType::xml, "application/xml"},
}};

constexpr std::string_view emptyAttachmentName = "An attachment name cannot be empty";
constexpr std::string_view emptyTextAttachment = "The given text attachment cannot be empty";
constexpr std::string_view unconvertibleText = "The text couldn't be converted into data";

void appendSentence(std::string& text, std::string_view more) {
  if (!text.empty() && text.back() != '.') text += ". ";
  text += more;
}

/// Identities already visited by one traversal.
class Visited {
 public:
  /// False when `error` was seen before or the traversal is over its limit.
  bool insert(const AnyError& error) {
    if (seen_.size() >= errorTraversalLimit) return false;
    return seen_.insert(error.identity()).second;
  }

 private:
  std::unordered_set<const void*> seen_;
};

}  // namespace

std::string_view rawValue(ErrorSubmission submission) {
  for (const auto& [value, name] : submissionNames) {
    if (value == submission) return name;
  }
  return "never";
}

std::optional<ErrorSubmission> errorSubmissionFromRaw(std::string_view raw) {
  for (const auto& [value, name] : submissionNames) {
    if (name == raw) return value;
  }
  return std::nullopt;
}

namespace detail {

void encodeErrorSubmission(ErrorSubmission submission, platform::Encoder& encoder) {
  encoder.singleValueContainer()->encode(std::string(rawValue(submission)));
}

// The match is exact: "once-per-day" decodes, "Once-Per-Day" throws. The coding path in the error
// tells the caller where the bad value sits.
ErrorSubmission decodeErrorSubmission(platform::Decoder& decoder) {
  auto container = decoder.singleValueContainer();
  auto raw = container->decode<std::string>();
  if (auto submission = errorSubmissionFromRaw(raw)) return *submission;
  throw platform::DecodingError::dataCorrupted(
      {container->codingPath(), "Cannot initialize ErrorSubmission from invalid String value " + raw});
}

}  // namespace detail

// ---------------------------------------------------------------- Attachment

namespace Log {

std::string_view Attachment::rawValue(ContentType type) {
  for (const auto& [value, name] : contentTypeNames) {
    if (value == type) return name;
  }
  return "application/octet-stream";
}

std::optional<Attachment::ContentType> Attachment::contentTypeFromRaw(std::string_view raw) {
  for (const auto& [value, name] : contentTypeNames) {
    if (name == raw) return value;
  }
  return std::nullopt;
}

// Text is encoded at once, so the object holds bytes and no longer depends on the text or its
// encoding. Throws for an empty name, for empty text, and when the text has no form in the
// requested encoding.
Attachment::Attachment(std::string_view name, std::string_view text, platform::StringEncoding encoding,
                       ContentType contentType)
    : contentType_(contentType) {
  if (name.empty()) throw Error(emptyAttachmentName);
  if (text.empty()) throw Error(emptyTextAttachment);
  auto bytes = encoding.encode(text);
  if (!bytes) throw Error(unconvertibleText);
  source_ = std::move(*bytes);
  name_ = std::string(name);
}

Attachment::Attachment(std::string_view name, platform::Data data, ContentType contentType)
    : contentType_(contentType) {
  if (name.empty()) throw Error(emptyAttachmentName);
  source_ = std::move(data);
  name_ = std::string(name);
}

// Keeps the URL without opening the file. A missing or empty name does not throw here, since the
// last path component stands in: "/tmp/trace.json" is named "trace.json".
Attachment::Attachment(std::optional<std::string_view> name, const platform::URL& file, ContentType contentType)
    : source_(file), contentType_(contentType) {
  name_ = name && !name->empty() ? std::string(*name) : file.lastPathComponent();
}

platform::crashreporting::Attachment Attachment::crashReportAttachment() const {
  platform::crashreporting::Attachment result;
  result.filename = name_;
  result.contentType = std::string(rawValue(contentType_));
  if (const auto* data = std::get_if<platform::Data>(&source_)) {
    result.content = *data;
  } else {
    result.content = std::filesystem::path(std::get<platform::URL>(source_).path());
  }
  return result;
}

}  // namespace Log

// ---------------------------------------------------------------- PelmoraError

PelmoraError::~PelmoraError() { delete description_.load(); }

// Drops the cached description, because it describes the error as it was before the assignment;
// the next what() builds a new one. Pointers returned by earlier what() calls dangle afterwards,
// except on self-assignment, which leaves the cache alone.
PelmoraError& PelmoraError::operator=(const PelmoraError& other) {
  if (this != &other) delete description_.exchange(nullptr, std::memory_order_acq_rel);
  return *this;
}

std::string PelmoraError::localizedDescription() const {
  std::string text = failureReason().unredacted();
  if (const auto& help = helpAnchor()) appendSentence(text, help->unredacted());
  if (const auto& recovery = recoverySuggestion()) appendSentence(text, recovery->unredacted());
  return text;
}

// Builds the description on first use and keeps it, since the returned pointer must outlive the
// call. It stays valid until the error is assigned to or destroyed.
const char* PelmoraError::what() const noexcept {
  const std::string* existing = description_.load(std::memory_order_acquire);
  if (existing) return existing->c_str();
  try {
    auto* made = new std::string(localizedDescription());
    // Threads may race to this point. The failed exchange loads the winner's string into existing,
    // so the loser deletes its own copy and returns the winner's, and both hand out the same
    // pointer.
    if (description_.compare_exchange_strong(existing, made, std::memory_order_acq_rel)) return made->c_str();
    delete made;
    return existing->c_str();
  } catch (...) {
    // Building the text can throw, for instance when memory runs out, and an exception leaving a
    // noexcept function would end the process. Nothing is cached, so a later call tries again.
    return "PelmoraError";
  }
}

std::string PelmoraError::errorDomain() const { return detail::errorDomainFor(domain().typeLevelId()); }

std::int64_t PelmoraError::errorCode() const { return domain().baseCode(); }

platform::UserInfo PelmoraError::errorUserInfo() const {
  platform::UserInfo info;
  info.set(std::string(platform::NSLocalizedDescriptionKey), localizedDescription());
  if (const auto& help = helpAnchor()) info.set(std::string(platform::NSHelpAnchorErrorKey), help->unredacted());
  if (const auto& recovery = recoverySuggestion()) {
    info.set(std::string(platform::NSLocalizedRecoverySuggestionErrorKey), recovery->unredacted());
  }
  if (const auto& underlying = underlyingError()) {
    info.set(std::string(platform::NSUnderlyingErrorKey), underlying->bridged());
  }
  return info;
}

// The chain and the tree both start from an unowned handle on this error, so keep the error alive
// while either is in use.
LazyErrorChain PelmoraError::errorChain() const { return LazyErrorChain(AnyError::unowned(*this)); }
LazyErrorTree PelmoraError::errorTree() const { return LazyErrorTree(AnyError::unowned(*this)); }

std::optional<AnyError> PelmoraError::anyUnderlyingError(const std::function<bool(const AnyError&)>& predicate) const {
  const auto& first = underlyingError();
  if (!first) return std::nullopt;
  // Depth first, pre-order, siblings in list order, without recursion.
  Visited visited;
  // Marking this error first keeps a cycle that leads back to it from testing it. It also uses one
  // place of the traversal limit.
  visited.insert(AnyError::unowned(*this));
  std::vector<AnyError> stack{*first};
  while (!stack.empty()) {
    AnyError current = std::move(stack.back());
    stack.pop_back();
    if (!visited.insert(current)) continue;
    if (predicate(current)) return current;
    auto below = errorsBelow(current);
    // Pushed in reverse because the stack is read from its end: children a, b and c are pushed as
    // c, b, a, so a is popped first and everything below it is handled before b.
    for (auto it = below.rbegin(); it != below.rend(); ++it) stack.push_back(std::move(*it));
  }
  return std::nullopt;
}

platform::CFTypeRef PelmoraError::serializeForLogMetadata(bool redact) const {
  return Log::serializeForLogMetadata(*this, redact);
}

// A PelmoraError has at most one error below it. Another kind of error is asked through its
// bridged form, which can list several, and each record is wrapped so that callers handle one
// type.
std::vector<AnyError> errorsBelow(const AnyError& error) {
  if (const auto* own = error.as<PelmoraError>()) {
    if (const auto& underlying = own->underlyingError()) return {*underlying};
    return {};
  }
  std::vector<AnyError> result;
  for (const auto& record : error.bridged().underlyingErrors()) result.push_back(AnyError::fromPlatformError(record));
  return result;
}

// ---------------------------------------------------------------- chains and trees

void LazyErrorChain::Iterator::remember() {
  if (pivot_) visited_.push_back(pivot_->identity());
}

// Returns the current error and moves pivot_ to the one below it. Unlike the tree, the chain
// follows only the first record of an error that has several. The next error is checked before it
// becomes pivot_, so a remembered one is not returned again.
std::optional<AnyError> LazyErrorChain::Iterator::next() {
  if (!pivot_) return std::nullopt;
  AnyError result = *pivot_;
  std::optional<AnyError> below;
  if (const auto* own = result.as<PelmoraError>()) {
    below = own->underlyingError();
  } else {
    auto records = result.bridged().underlyingErrors();
    if (!records.empty()) below = AnyError::fromPlatformError(records.front());
  }
  // A repeated error (a cycle) or an endless chain ends the walk.
  if (below) {
    const void* identity = below->identity();
    bool repeated = false;
    for (const void* seen : visited_) repeated = repeated || seen == identity;
    if (repeated || visited_.size() >= errorTraversalLimit) below.reset();
  }
  pivot_ = std::move(below);
  remember();
  return result;
}

LazyErrorChain::Iterator& LazyErrorChain::Iterator::operator++() {
  next();
  return *this;
}

// Works one step ahead: current_ already holds the error that next() will return, or nothing once
// the walk is over.
LazyErrorTree::TreeIterator::TreeIterator(AnyError error) : pivot_(std::move(error)) { current_ = step(); }

std::optional<AnyError> LazyErrorTree::TreeIterator::step() {
  while (pivot_) {
    AnyError result = std::move(*pivot_);
    // A moved-from optional still counts as set, so it is cleared by hand. The paths below either
    // set it again or let the walk end.
    pivot_.reset();
    const void* identity = result.identity();
    bool repeated = false;
    for (const void* seen : visited_) repeated = repeated || seen == identity;
    // At the limit nothing is put into pivot_, so the loop ends and the tree is finished. A mere
    // repeat takes the next lingering error instead.
    if (repeated || visited_.size() >= errorTraversalLimit) {
      // Skip it, and continue with what is still to visit.
      if (!lingering_.empty() && visited_.size() < errorTraversalLimit) {
        pivot_ = std::move(lingering_.back());
        lingering_.pop_back();
      }
      continue;
    }
    visited_.push_back(identity);
    if (const auto* own = result.as<PelmoraError>()) {
      pivot_ = own->underlyingError();
      if (pivot_) return result;
    } else {
      auto records = result.bridged().underlyingErrors();
      if (!records.empty()) {
        pivot_ = AnyError::fromPlatformError(records.front());
        for (std::size_t i = 1; i < records.size(); ++i) lingering_.push_back(AnyError::fromPlatformError(records[i]));
      }
      if (pivot_) return result;
    }
    if (!lingering_.empty()) {
      pivot_ = std::move(lingering_.back());
      lingering_.pop_back();
    }
    return result;
  }
  return std::nullopt;
}

std::optional<AnyError> LazyErrorTree::TreeIterator::next() {
  std::optional<AnyError> result = std::move(current_);
  current_ = step();
  return result;
}

LazyErrorTree::TreeIterator& LazyErrorTree::TreeIterator::operator++() {
  current_ = step();
  return *this;
}

// ---------------------------------------------------------------- stored errors

namespace detail {

StoredError::StoredError(Log::Message reason, ErrorOptions options, Log::SourceCodeLocation location)
    : location_(location),
      timestamp_(options.timestamp.value_or(platform::Date::now())),
      submit_(options.submit),
      failureReason_(std::move(reason)),
      helpAnchor_(std::move(options.help)),
      recoverySuggestion_(std::move(options.recovery)),
      underlyingError_(std::move(options.underlying)),
      attachments_(std::move(options.attachments)) {}

// An identifier that breaks the reverse-DNS rule ends the process instead of throwing, so it must
// be valid before an error is asked for its domain.
std::string errorDomainFor(std::string_view domainIdentifier) {
  ReverseDNS identity = ReverseDNS::current();
  if (!ReverseDNS::isValid(domainIdentifier)) {
    platform::fatalError("The domain identifier \"" + std::string(domainIdentifier) +
                         "\" breaks the reverse-DNS identifier rule");
  }
  return identity.appending(domainIdentifier, "error").rawValue();
}

}  // namespace detail

namespace Log {

Error::Error(Message reason, ErrorOptions options, SourceCodeLocation location)
    : StoredError(std::move(reason), std::move(options), location) {
  // The base has just stored the submit option; clearing it means this error carries no submission
  // choice, whatever the caller passed.
  submit_.reset();
}

}  // namespace Log

}  // namespace pelmora

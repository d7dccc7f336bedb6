/*
 * Checks how errors are described, bridged to platform::Error, walked through their causes, and
 * turned into dictionaries for log metadata. Most tests build small graphs of CommonError values
 * and platform records, then compare the text, the domains or the key order that comes out. Domain
 * strings depend on the process-wide ReverseDNS::unsafeCurrent, so tests that read the domain of
 * an own error first set up a ScopedIdentity. The later tests cover submission values, the rules
 * for building attachments, and how AnyError captures and rethrows what was thrown.
 */
#include <gtest/gtest.h>

#include "PelmoraLog/Error/ErrorMetadata.hpp"
#include "PelmoraLog/Error/PelmoraError.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/JSONDecoder.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"
#include "Platform/Objects/Exception.hpp"
#include "PelmoraLog/Log/SensitiveDataRedactor.hpp"
#include "TestSupport.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using Log::Message;
using platform::CFDictionary;
using platform::CFString;
using platform::cfCast;

// A value that is not a string comes back as its description in angle brackets. A wrong type
// therefore shows up as a readable mismatch in the expectation instead of a null dereference.
std::string text(const platform::CFTypeRef& value) {
  auto s = cfCast<CFString>(value);
  return s ? s->string() : "<" + platform::CFCopyDescription(value) + ">";
}

// Collects the keys in the dictionary's own iteration order, so comparing with a list checks the
// order of the entries as well as their presence. The value must be a dictionary, because the
// result of the cast is dereferenced at once.
std::vector<std::string> keys(const platform::CFTypeRef& value) {
  std::vector<std::string> result;
  for (const auto& entry : *cfCast<CFDictionary>(value)) result.push_back(text(entry.key));
  return result;
}

// Builds a plain platform error, which the tests use as a cause that is not one of the library's
// own error types.
platform::Error record(std::string domain, std::int64_t code, platform::UserInfo info = {}) {
  return platform::Error(std::move(domain), code, std::move(info));
}

struct Unrelated : std::runtime_error {
  Unrelated() : std::runtime_error("unrelated") {}
};

/// An own error whose underlying error is itself: a cycle that only an
/// overridden member can make.
class SelfReferencing : public detail::StoredError {
 public:
  // The base class gets no underlying error. The cycle comes only from self_, which can be set
  // once the object exists and refers back to this same object.
  SelfReferencing() : StoredError("loop", {}, Log::SourceCodeLocation("T/T.cpp", "f", 1, 1)) {
    self_ = AnyError::unowned(*this);
  }
  // Copying self_ from the other object would leave the copy pointing at its source. Making it
  // anew from *this keeps the loop inside each copy, whatever happens to the original.
  SelfReferencing(const SelfReferencing& other) : StoredError(other) { self_ = AnyError::unowned(*this); }
  Log::AnyDomain domain() const override { return Log::Domains::log; }
  // Code that asks for the cause through this virtual call gets the same error back, so a walk
  // that kept no record of where it had been would not end.
  const std::optional<AnyError>& underlyingError() const override { return self_; }

 private:
  std::optional<AnyError> self_;
};

// Parts that are absent leave no separator behind, and present ones are joined by a full stop and
// a space: A, H and R give "A. H. R". A reason that already ends in a full stop gets nothing
// added, not even the space, so "A." and "B" give "A.B".
TEST(PelmoraError, DescriptionJoinsTheThreeMessages) {
  struct Case {
    Message reason;
    std::optional<Message> help;
    std::optional<Message> recovery;
    const char* expected;
  } cases[] = {
      {"A", "H", std::nullopt, "A. H"},
      {"", "H", std::nullopt, "H"},
      {"A", std::nullopt, "B", "A. B"},
      {"A.", std::nullopt, "B", "A.B"},
      {"A", "H", "R", "A. H. R"},
  };
  for (const auto& c : cases) {
    CommonError error(Log::Domains::base, c.reason, {.help = c.help, .recovery = c.recovery});
    EXPECT_EQ(error.localizedDescription(), c.expected);
    // what() must give the same joined text as localizedDescription(), since code that catches
    // std::exception sees nothing else.
    EXPECT_STREQ(error.what(), c.expected);
  }
}

TEST(PelmoraError, AnAssignedErrorDescribesItsNewValue) {
  CommonError error(Log::Domains::base, "Old reason");
  // Reading what() before the assignment matters. If that call stored the text inside the error,
  // the check after the assignment would still see "Old reason" unless the stored text is replaced
  // too.
  EXPECT_STREQ(error.what(), "Old reason");
  error = CommonError(Log::Domains::base, "New reason", {.help = "Help"});
  EXPECT_STREQ(error.what(), "New reason. Help");
  const CommonError copy = error;
  EXPECT_STREQ(copy.what(), "New reason. Help");
}

// The bridged domain is put together from the identity, the domain's id and a fixed ending:
// "com.example.app", "pelmora-base" and "error" give "com.example.app.pelmora-base.error". The
// code of these errors equals the base code of their domain, 10000 for base and 20000 for log.
TEST(PelmoraError, BridgingGivesDomainCodeAndUserInfo) {
  Log::testing::ScopedIdentity identity("com.example.app");
  CommonError plain(Log::Domains::base, "Broken");
  EXPECT_EQ(plain.errorCode(), 10000);
  EXPECT_EQ(plain.errorDomain(), "com.example.app.pelmora-base.error");
  // The static form has no error object to ask, yet must give the same string as the instance
  // above.
  EXPECT_EQ(CommonError<Log::Domains::Base>::typeErrorDomain(), "com.example.app.pelmora-base.error");
  EXPECT_EQ(plain.errorUserInfo().size(), 1u);
  Log::Error own("x", {.help = "H", .recovery = "R", .underlying = record("D", 3)});
  EXPECT_EQ(own.errorCode(), 20000);
  // Help, recovery and the underlying record each have to come through bridging in the platform's
  // own fields, where code that knows only platform::Error can read them.
  auto bridged = platform::Error::fromException(own);
  EXPECT_EQ(bridged.domain(), "com.example.app.pelmora-log.error");
  EXPECT_EQ(bridged.code(), 20000);
  EXPECT_EQ(bridged.helpAnchor(), "H");
  EXPECT_EQ(bridged.localizedRecoverySuggestion(), "R");
  // This has to be an assertion that stops the test, because the next line indexes the first
  // element.
  ASSERT_EQ(bridged.underlyingErrors().size(), 1u);
  EXPECT_EQ(bridged.underlyingErrors()[0].domain(), "D");
}

// EXPECT_DEATH runs its statement in a child process, so the parent survives and carries on to the
// line that puts the identity back. Without that restore, later tests in the same process would
// run with no identity.
TEST(PelmoraErrorDeathTest, ErrorDomainNeedsTheIdentity) {
  std::optional<ReverseDNS> saved = ReverseDNS::unsafeCurrent;
  ReverseDNS::unsafeCurrent.reset();
  CommonError error(Log::Domains::base, "x");
  EXPECT_DEATH((void)error.errorDomain(), "");
  ReverseDNS::unsafeCurrent = saved;
}

// The graph is top, then E, and below E the error A under the single key and B and C under the key
// for several. The chain takes one cause per step and gives top, E, A. The tree also visits the
// list and gives five errors.
TEST(PelmoraError, ChainFollowsFirstUnderlyingErrorsAndTreeVisitsAll) {
  Log::testing::ScopedIdentity identity("com.example.app");
  auto leafA = record("A", 1);
  auto leafB = record("B", 2);
  auto leafC = record("C", 3);
  platform::UserInfo info;
  info.set(std::string(platform::NSUnderlyingErrorKey), leafA);
  info.set(std::string(platform::NSMultipleUnderlyingErrorsKey), platform::UserInfoArray{leafB, leafC});
  auto middle = record("E", 0, info);
  CommonError top(Log::Domains::base, "top", {.underlying = middle});

  std::vector<std::string> chain;
  for (const auto& e : top.errorChain()) chain.push_back(e.bridged().domain());
  std::vector<std::string> tree;
  for (const auto& e : top.errorTree()) tree.push_back(e.bridged().domain());
  ASSERT_EQ(chain.size(), 3u);
  // The comparison starts at the second element, because the first is the top error itself, whose
  // domain is built from the identity.
  EXPECT_EQ(std::vector<std::string>(chain.begin() + 1, chain.end()), (std::vector<std::string>{"E", "A"}));
  ASSERT_EQ(tree.size(), 5u);
  // The order is part of the contract checked here: the single cause A comes first, then the
  // listed ones from last to first, so C precedes B.
  EXPECT_EQ(std::vector<std::string>(tree.begin() + 1, tree.end()), (std::vector<std::string>{"E", "A", "C", "B"}));

  CommonError single(Log::Domains::base, "single");
  int count = 0;
  for (const auto& e : single.errorTree()) {
    // Comparing addresses shows that the walk hands out the original error and not a copy of it.
    EXPECT_EQ(e.as<PelmoraError>(), &single);
    ++count;
  }
  EXPECT_EQ(count, 1);
  CommonError two(Log::Domains::base, "two", {.underlying = CommonError(Log::Domains::log, "inner")});
  std::vector<std::string> reasons;
  // The cast to PelmoraError succeeds for both elements, as neither is a plain record. The pointer
  // is used without a check, so adding a platform record to this graph would break the loop.
  for (const auto& e : two.errorTree()) reasons.push_back(e.as<PelmoraError>()->failureReason().unredacted());
  EXPECT_EQ(reasons, (std::vector<std::string>{"two", "inner"}));
}

TEST(PelmoraError, SearchNeverReturnsTheErrorItselfAndFindsOwnErrorsBelowRecords) {
  Log::testing::ScopedIdentity identity("com.example.app");
  CommonError inner(Log::Domains::log, "inner");
  // Bridging turns the own error into a platform record. The search further down must still
  // recognise the own type behind that record.
  auto bridgedInner = platform::Error::fromException(AnyError(inner).exceptionPointer());
  platform::UserInfo info;
  info.set(std::string(platform::NSMultipleUnderlyingErrorsKey), platform::UserInfoArray{record("X", 1), bridgedInner});
  CommonError top(Log::Domains::base, "top", {.underlying = record("R", 0, info)});
  // inner has exactly the type that is searched for but no cause of its own. An empty result shows
  // that the search starts below the error it is called on.
  EXPECT_FALSE(inner.anyUnderlyingError<CommonError<Log::Domains::Logger>>());
  // The match sits two levels down, as the second entry in the list held by record R, so following
  // only first causes would miss it.
  auto found = top.anyUnderlyingError<CommonError<Log::Domains::Logger>>();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->as<PelmoraError>()->failureReason().unredacted(), "inner");
  EXPECT_FALSE(top.anyUnderlyingError<Unrelated>());
  auto byDomain = top.anyUnderlyingError([](const AnyError& e) { return e.bridged().domain() == "X"; });
  ASSERT_TRUE(byDomain);
  // An exception thrown by the predicate must reach the caller unchanged and not be taken for "no
  // match".
  EXPECT_THROW(top.anyUnderlyingError([](const AnyError&) -> bool { throw Unrelated(); }), Unrelated);
}

// Two kinds of cycle are covered: an own error that returns itself as its cause, and a platform
// exception that lists itself. The walks count the error once and stop, while the conversions put
// a marker where the repeated error would go.
TEST(PelmoraError, CyclesEndTraversalsAndConversions) {
  SelfReferencing loop;
  int steps = 0;
  for (const auto& e : loop.errorChain()) {
    (void)e;
    ++steps;
  }
  EXPECT_EQ(steps, 1);
  steps = 0;
  for (const auto& e : loop.errorTree()) {
    (void)e;
    ++steps;
  }
  EXPECT_EQ(steps, 1);
  EXPECT_FALSE(loop.anyUnderlyingError<Unrelated>());
  auto form = loop.serializeForLogMetadata(false);
  // The marker stands directly under the first level, so the repeated error is not written out a
  // second time.
  EXPECT_EQ(text(cfCast<CFDictionary>(form)->get("Underlying")), "<depth limit>");

  // A platform exception lists itself as its own underlying error.
  platform::Exception exception(std::string(platform::NSGenericException), std::string("boom"));
  auto exceptionForm = serializeErrorForLogMetadata(AnyError(exception), false);
  auto info = cfCast<CFDictionary>(cfCast<CFDictionary>(exceptionForm)->get("User Info"));
  // Stops the test if the conversion gave no "User Info" dictionary, which the next line
  // dereferences.
  ASSERT_TRUE(info);
  EXPECT_EQ(text(info->get(platform::NSUnderlyingErrorKey)), "<depth limit>");
}

TEST(PelmoraError, VeryDeepChainsAreCutOff) {
  AnyError deep = CommonError(Log::Domains::base, "0");
  // Each pass wraps the previous error as the cause of a new one. With "0" at the bottom and "299"
  // on top, the result is 300 errors deep.
  for (int i = 1; i < 300; ++i) deep = CommonError(Log::Domains::base, std::to_string(i), {.underlying = deep});
  auto form = serializeErrorForLogMetadata(deep, false);
  int depth = 0;
  platform::CFTypeRef current = form;
  // Steps down one dictionary at a time and ends at the first value that is not a dictionary. That
  // value should be the cut-off marker, and depth then holds the number of levels written out.
  while (auto d = cfCast<CFDictionary>(current)) {
    current = d->get("Underlying");
    ++depth;
  }
  EXPECT_EQ(text(current), "<depth limit>");
  EXPECT_LE(depth, Log::metadataDepthLimit);
  int chainLength = 0;
  for (const auto& e : deep.as<PelmoraError>()->errorChain()) {
    (void)e;
    ++chainLength;
  }
  // The limit applies to the metadata form only. Walking the same error with errorChain() still
  // reaches all 300.
  EXPECT_EQ(chainLength, 300);
}

// Converts one error twice, openly and redacted. Redaction drops the "Domain" and "Code location"
// entries altogether and masks the private part of the reason, while the remaining keys keep their
// order.
TEST(PelmoraError, MetadataFormHidesDomainAndLocationWhenRedacting) {
  Log::Message reason{"Failed for ", Log::masked(std::string("bob"), Log::Message::Mask::hash())};
  CommonError error(Log::Domains::base, reason, {.help = "Help", .underlying = CommonError(Log::Domains::log, "inner")},
                    Log::SourceCodeLocation("Mod/File.cpp", "run", 3, 4));
  auto open = error.serializeForLogMetadata(false);
  EXPECT_EQ(keys(open), (std::vector<std::string>{"Reason", "Time", "Domain", "Code location", "Help", "Underlying"}));
  auto d = cfCast<CFDictionary>(open);
  EXPECT_EQ(text(d->get("Reason")), "Failed for bob");
  // The metadata holds the bare id, not the longer domain built with the identity, so this test
  // needs no ScopedIdentity.
  EXPECT_EQ(text(d->get("Domain")), "pelmora-base");
  // The function name takes the place of the file extension: "Mod/File.cpp" and "run" become
  // "Mod/File.run", followed by line and column.
  EXPECT_EQ(text(d->get("Code location")), "Mod/File.run 3:4");
  EXPECT_EQ(keys(d->get("Underlying"))[0], "Reason");
  auto closed = cfCast<CFDictionary>(error.serializeForLogMetadata(true));
  EXPECT_EQ(keys(closed), (std::vector<std::string>{"Reason", "Time", "Help", "Underlying"}));
  // The masked "bob" becomes "####". The expected text is passed through the redactor too, because
  // what it replaces depends on the machine that runs the test.
  EXPECT_EQ(text(closed->get("Reason")), SensitiveDataRedactor::shared().redact("Failed for ####"));
}

TEST(ErrorMetadata, PlatformRecordsAndTheirUserInfo) {
  auto bare = serializeErrorForLogMetadata(record("D", 42), false);
  EXPECT_EQ(keys(bare), (std::vector<std::string>{"Domain", "Code", "Description"}));
  EXPECT_EQ(cfCast<platform::CFNumber>(cfCast<CFDictionary>(bare)->get("Code"))->longLongValue(), 42);
  // A localized description does not count as user info worth listing: the keys stay the same
  // three, with no "User Info" entry.
  auto described = serializeErrorForLogMetadata(
      record("D", 1, {{std::string(platform::NSLocalizedDescriptionKey), std::string("text")}}), false);
  EXPECT_EQ(keys(described), (std::vector<std::string>{"Domain", "Code", "Description"}));

  // Mixes entries that must be kept, converted, moved or dropped, so that one conversion shows all
  // of these rules side by side.
  platform::UserInfo info;
  info.set(std::string(platform::NSFilePathErrorKey), std::string("/tmp/x"));
  info.set("OtherPath", std::string("/tmp/y"));
  info.set(std::string(platform::NSURLErrorKey), platform::URL::fileURLWithPath("/tmp/a b", false));
  info.set(std::string(platform::NSStringEncodingErrorKey), std::uint64_t{4});
  info.set(std::string(platform::NSUnderlyingErrorKey), record("U", 2));
  info.set(std::string(platform::NSMultipleUnderlyingErrorsKey), platform::UserInfoArray{std::string("not an error")});
  info.set(std::string(platform::NSLocalizedFailureReasonErrorKey), std::string("why"));
  info.set("nested", Log::MetadataValue(7));
  info.set("", std::string("empty key"));
  auto form = cfCast<CFDictionary>(serializeErrorForLogMetadata(record("D", 1, info), false));
  // The failure reason moves up to the top level as "Reason" and must then be missing from the
  // user info, as checked below, so that it is not logged twice.
  EXPECT_EQ(text(form->get("Reason")), "why");
  auto userInfo = cfCast<CFDictionary>(form->get("User Info"));
  ASSERT_TRUE(userInfo);
  EXPECT_EQ(text(userInfo->get(platform::NSFilePathErrorKey)), "/tmp/x");
  // A plain string under a key the platform does not define is left out, although the same kind of
  // value under the file path key is kept.
  EXPECT_FALSE(userInfo->get("OtherPath"));
  // A file URL is written as a plain path, with the space left as it is and no scheme in front.
  EXPECT_EQ(text(userInfo->get(platform::NSURLErrorKey)), "/tmp/a b");
  // The stored number 4 is turned into the readable name of that string encoding.
  EXPECT_EQ(text(userInfo->get(platform::NSStringEncodingErrorKey)), "Unicode (UTF-8)");
  EXPECT_EQ(keys(userInfo->get(platform::NSUnderlyingErrorKey)), (std::vector<std::string>{"Domain", "Code", "Description"}));
  // The list held only a string and no error, so the whole key disappears instead of leaving an
  // empty list.
  EXPECT_FALSE(userInfo->get(platform::NSMultipleUnderlyingErrorsKey));
  EXPECT_FALSE(userInfo->get(platform::NSLocalizedFailureReasonErrorKey));
  // A value that is already a MetadataValue is accepted under a key of the caller's choosing,
  // unlike the string under "OtherPath".
  EXPECT_EQ(cfCast<platform::CFNumber>(userInfo->get("nested"))->longLongValue(), 7);
  EXPECT_FALSE(userInfo->get(""));

  platform::UserInfo two;
  two.set(std::string(platform::NSMultipleUnderlyingErrorsKey), platform::UserInfoArray{record("A", 1), record("B", 2)});
  auto list = cfCast<platform::CFArray>(
      cfCast<CFDictionary>(cfCast<CFDictionary>(serializeErrorForLogMetadata(record("D", 1, two), false))->get("User Info"))
          ->get(platform::NSMultipleUnderlyingErrorsKey));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->count(), 2u);
  // The list keeps the order in which the errors were given, so index 1 is B.
  EXPECT_EQ(text(cfCast<CFDictionary>(list->at(1))->get("Domain")), "B");
}

// The names to redact come from the machine, so the path is built around the first one the
// redactor knows. The expected text comes from the same redactor: the test proves that the path is
// passed through it, not what the replacement looks like.
TEST(ErrorMetadata, FilePathsAreRedactedWhenAsked) {
  const auto& redactor = SensitiveDataRedactor::shared();
  if (!redactor.hasPattern()) GTEST_SKIP() << "no names to redact on this machine";
  std::string path = "/home/" + redactor.labels().begin()->first + "/file";
  auto form = cfCast<CFDictionary>(
      serializeErrorForLogMetadata(record("D", 1, {{std::string(platform::NSFilePathErrorKey), path}}), true));
  EXPECT_EQ(text(cfCast<CFDictionary>(form->get("User Info"))->get(platform::NSFilePathErrorKey)), redactor.redact(path));
}

// The text holds nothing private, so both settings must give the same string.
TEST(ErrorMetadata, CancellationIsAFixedTextWhateverTheRedaction) {
  for (bool redact : {false, true}) {
    EXPECT_EQ(text(Log::MetadataValue(platform::CancellationError()).serializeForLogMetadata(redact)),
              "Asynchronous task was cancelled");
  }
}

// Each kind of coding error has its own fixed reason text. The path is written from the outermost
// key inwards, joined by commas: "user, address".
TEST(ErrorMetadata, CodingErrors) {
  auto keyNotFound = platform::DecodingError::keyNotFound(platform::AnyCodingKey("name"),
                                                          {{platform::AnyCodingKey("user"), platform::AnyCodingKey("address")}, "No value"});
  auto form = Log::serializeForLogMetadata(keyNotFound, false);
  EXPECT_EQ(keys(form), (std::vector<std::string>{"Reason", "Coding key", "Coding path", "Description"}));
  EXPECT_EQ(text(form->get("Coding key")), "name");
  EXPECT_EQ(text(form->get("Coding path")), "user, address");
  auto mismatch = platform::DecodingError::typeMismatch<int>({{}, "Expected", std::make_exception_ptr(record("U", 1))});
  auto mismatchForm = Log::serializeForLogMetadata(mismatch, false);
  EXPECT_EQ(text(mismatchForm->get("Coding path")), "");
  EXPECT_EQ(text(mismatchForm->get("Reason")), "Decoding process couldn't decode value of the expected type");
  // The cause was handed over as an exception pointer and must still turn up in the converted
  // form.
  EXPECT_TRUE(mismatchForm->get("Underlying error"));
  EXPECT_EQ(text(Log::serializeForLogMetadata(platform::DecodingError::valueNotFound<int>({}), false)->get("Reason")),
            "Decoding process found a unexpected null value");
  EXPECT_EQ(text(Log::serializeForLogMetadata(platform::DecodingError::dataCorrupted({}), false)->get("Reason")),
            "Decoding proccess encountered corrupted or invalid data");
  auto encoding = platform::EncodingError::invalidValue(3.5, {{}, "bad"});
  auto encodingForm = Log::serializeForLogMetadata(encoding, false);
  EXPECT_EQ(text(encodingForm->get("Reason")), "Encoding proccess couldn't encode the given value");
  EXPECT_EQ(text(encodingForm->get("Coding value")), "3.5");
}

// Raw values are matched exactly. An unknown one such as "daily" gives an empty optional from the
// direct lookup but a DecodingError from the JSON decoder.
TEST(ErrorSubmission, RawValuesAndAttachmentRules) {
  EXPECT_EQ(rawValue(ErrorSubmission::oncePerDay), "once-per-day");
  EXPECT_FALSE(errorSubmissionFromRaw("daily"));
  EXPECT_EQ(platform::JSONEncoder().encode(ErrorSubmission::oncePerDay).asStringView(), "\"once-per-day\"");
  EXPECT_EQ(platform::JSONDecoder().decode<ErrorSubmission>(platform::Data::fromString("\"always\"")),
            ErrorSubmission::always);
  EXPECT_THROW(platform::JSONDecoder().decode<ErrorSubmission>(platform::Data::fromString("\"daily\"")),
               platform::DecodingError);
  using Attachment = Log::Attachment;
  try {
    // Both the name and the text are missing here, and the name is the one reported, so it must be
    // checked first. FAIL() is reached only if the constructor does not throw.
    Attachment("", "", platform::StringEncoding::utf8, Attachment::ContentType::plain);
    FAIL();
  } catch (const Log::Error& e) {
    EXPECT_EQ(e.failureReason().unredacted(), "An attachment name cannot be empty");
    // The initialiser's location, not the caller's.
    EXPECT_EQ(e.location().file(), "PelmoraLog/PelmoraError.cpp");
    EXPECT_EQ(e.location().function(), "Attachment");
  }
  try {
    Attachment("a.txt", "", platform::StringEncoding::utf8, Attachment::ContentType::plain);
    FAIL();
  } catch (const Log::Error& e) {
    EXPECT_EQ(e.failureReason().unredacted(), "The given text attachment cannot be empty");
  }
  try {
    // The accented letter has no ASCII form, so converting the text to bytes fails and must be
    // reported as an error.
    Attachment("a.txt", "caf\u00E9", platform::StringEncoding::ascii, Attachment::ContentType::plain);
    FAIL();
  } catch (const Log::Error& e) {
    EXPECT_EQ(e.failureReason().unredacted(), "The text couldn't be converted into data");
    EXPECT_EQ(e.errorCode(), 20000);
    EXPECT_EQ(e.location().file(), "PelmoraLog/PelmoraError.cpp");
  }
  try {
    Attachment("", platform::Data(), Attachment::ContentType::arbitraryData);
    FAIL();
  } catch (const Log::Error& e) {
    EXPECT_EQ(e.failureReason().unredacted(), "An attachment name cannot be empty");
    EXPECT_EQ(e.location().file(), "PelmoraLog/PelmoraError.cpp");
  }
  // Unlike text, binary data may be empty as long as the attachment has a name.
  Attachment data("blob", platform::Data(), Attachment::ContentType::arbitraryData);
  EXPECT_EQ(data.crashReportAttachment().contentType, "application/octet-stream");
  // With no name given, the last path component of the URL is used.
  Attachment file(std::nullopt, platform::URL::fileURLWithPath("/tmp/report.json", false), Attachment::ContentType::json);
  EXPECT_EQ(file.name(), "report.json");
  EXPECT_EQ(Attachment(std::string_view(""), platform::URL::fileURLWithPath("/tmp/report.json", false),
                       Attachment::ContentType::json)
                .name(),
            "report.json");
  EXPECT_EQ(Attachment::contentTypeFromRaw("image/png"), Attachment::ContentType::png);
  EXPECT_FALSE(Attachment::contentTypeFromRaw("IMAGE/PNG"));
}

TEST(AnyError, HoldsThrownAndLocalErrorsAndRaisesThemAgain) {
  // AnyError::current() has to be called inside the handler, while the exception is still active.
  // The returned value must keep the error usable after the handler has ended.
  AnyError caught = [] {
    try {
      throw CommonError(Log::Domains::base, "thrown");
    } catch (...) {
      return AnyError::current();
    }
  }();
  ASSERT_TRUE(caught.is<PelmoraError>());
  // Rethrowing must bring back the concrete type, not just a common base, so that callers can
  // catch exactly what was thrown.
  EXPECT_THROW(caught.raise(), CommonError<Log::Domains::Base>);
  // This error was not thrown before. Raising it must still give Unrelated and not its
  // std::runtime_error base.
  AnyError local = Unrelated();
  EXPECT_THROW(local.raise(), Unrelated);
  AnyError odd = [] {
    try {
      throw 42;
    } catch (...) {
      return AnyError::current();
    }
  }();
  // An int is not an exception object, so it is replaced by a platform error in a domain kept for
  // such values.
  EXPECT_TRUE(odd.is<platform::Error>());
  EXPECT_EQ(odd.bridged().domain(), platform::cppExceptionErrorDomain);
  auto copy = caught;
  EXPECT_EQ(copy, caught);
}

}  // namespace
}  // namespace pelmora

/*
 * Checks how the snippet injection messages are written to and read from XPC dictionaries.
 * Constant dictionaries hold the known good form of a start request, a bare reply and the
 * completion that wraps that reply. The tests encode C++ values and compare them with these, or
 * decode an edited copy and look at the record or the DecodingError that comes back. The edits
 * work on copies, so the tests share no changing state. One further test covers the short texts
 * that describe which method handled each step.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "PelmoraMacOSUtils/XPC/AccessibilitySnippets.hpp"
#include "XPC/MessageCodingTesting.hpp"

namespace pelmora::XPC::Accessibility {
namespace TOVEL_UNITY_ID {

using namespace MessageCodingTesting;
using Request::StartSnippetInjection;
using Response::InjectSnippet;
using Source = InjectSnippet::CompletionSource;
using Step = InjectSnippet::Step;

// Messages sent on their own carry an id and must satisfy the concept, which is checked while
// compiling, so a type that loses its id stops the build.
static_assert(IdentifiableMessage<StartSnippetInjection> && IdentifiableMessage<Request::CancelSnippetInjection> &&
              IdentifiableMessage<Response::SnippetInjectionCompleted>);
static_assert(!IdentifiableMessage<InjectSnippet> && !IdentifiableMessage<StartSnippetInjection::Payload>);

// The last test searches error descriptions for the word Dear, so the word has to stay in this
// text and in the HTML below for that check to mean anything.
const char* const snippetText = "Dear Ms Example, my PIN is 4821";

// All optional fields are filled, so a key that the encoder forgets shows up as a difference. The
// bundle ids stand in sorted order because the field is a std::set and is written back sorted; a
// list of b, a would not survive the round trip comparison.
const XPCDictionary fullPayload{
    {"plainText", snippetText},
    {"htmlText", "<b>Dear</b>"},
    {"replacementText", ";greet"},
    {"replacementRangeAroundCursor", XPCDictionary{{"prefixLength", 6}, {"suffixLength", 0}}},
    {"replaceEntireField", false},
    {"cursorOffsetFromEnd", 3},
    {"responseTime", "default"},
    {"excludedBundleIds", XPCArray{"org.example.a", "org.example.b"}},
    {"targetProcessId", 4242},
    {"targetBundleId", "org.example.mail"}};
const XPCDictionary startRequest{{"id", "StartSnippetInjection"}, {"operationId", "op-1"}, {"payload", fullPayload}};

// The step list is flat, with each step followed by its source, so these four entries are two
// pairs. The duration 0.125 is an exact binary fraction, which lets whole dictionaries be compared
// without a tolerance.
const XPCDictionary outcome{
    {"status", "failed"},
    {"targetProcessId", 4242},
    {"targetBundleId", "org.example.mail"},
    {"method", "pasteboard"},
    {"stepCompletionSources", XPCArray{"delete", "accessibilityPrefixSelection", "inject", "pasteboardDataProvider"}},
    {"mutationStarted", true},
    {"cursorDidMove", false},
    {"didUsePasteboard", true},
    {"cancelState", "cancelRequestedAfterMutation"},
    {"duration", 0.125},
    {"failureReason", "pasteboardWriteFailed"},
    {"failureMessage", "The pasteboard refused the entry"}};
const XPCDictionary completed{{"id", "SnippetInjectionCompleted"}, {"operationId", "op-1"}, {"response", outcome}};

TEST(AccessibilitySnippets, MessagesTravelWithExactlyTheirKeys) {
  // The excluded ids are given as b, a while the fixture lists a, b; the two match because the set
  // orders them before they are written.
  const StartSnippetInjection start{
      .operationId = "op-1",
      .payload = {.plainText = snippetText,
                  .htmlText = "<b>Dear</b>",
                  .replacementText = ";greet",
                  .replacementRangeAroundCursor = StartSnippetInjection::Payload::ReplacementRangeAroundCursor{6, 0},
                  .replaceEntireField = false,
                  .cursorOffsetFromEnd = 3,
                  .responseTime = StartSnippetInjection::ResponseTime::default_,
                  .excludedBundleIds = {"org.example.b", "org.example.a"},
                  .targetProcessId = 4242,
                  .targetBundleId = "org.example.mail"}};
  EXPECT_EQ(encoded(start), startRequest);
  EXPECT_EQ(encoded(Request::CancelSnippetInjection{.operationId = "op-1"}),
            (XPCDictionary{{"id", "CancelSnippetInjection"}, {"operationId", "op-1"}}));

  // The map is filled with inject first, yet the expected list begins with delete, so the output
  // order has to come from the steps and not from the order of insertion.
  const InjectSnippet response{.status = InjectSnippet::Status::failed,
                               .targetProcessId = 4242,
                               .targetBundleId = "org.example.mail",
                               .method = InjectSnippet::Method::pasteboard,
                               .stepCompletionSources = {{Step::inject, Source::pasteboardDataProvider},
                                                         {Step::delete_, Source::accessibilityPrefixSelection}},
                               .mutationStarted = true,
                               .cursorDidMove = false,
                               .didUsePasteboard = true,
                               .cancelState = InjectSnippet::CancelState::cancelRequestedAfterMutation,
                               .duration = 0.125,
                               .failureReason = InjectSnippet::FailureReason::pasteboardWriteFailed,
                               .failureMessage = "The pasteboard refused the entry"};
  EXPECT_EQ(encoded(response), outcome);  // a reply carries no id
  EXPECT_EQ(encoded(Response::SnippetInjectionCompleted{.operationId = "op-1", .response = response}), completed);

  // The optional fields are left out when absent and read back absent.
  XPCDictionary minimal = startRequest;
  // Passing std::nullopt removes the key at the path. Each pass edits the result of the one
  // before, so after four passes all four optional keys are gone at once.
  for (const char* key : {"htmlText", "replacementRangeAroundCursor", "targetProcessId", "targetBundleId"}) {
    minimal = edited(minimal, {"payload", key}, std::nullopt);
  }
  const auto bare = decoded<StartSnippetInjection>(minimal).payload;
  EXPECT_FALSE(bare.htmlText || bare.replacementRangeAroundCursor || bare.targetProcessId || bare.targetBundleId);
  // An absent field has to leave no trace: writing it as null would add a key and break this
  // equality.
  EXPECT_EQ(encoded(StartSnippetInjection{.operationId = "op-1", .payload = bare}), minimal);
  XPCDictionary quiet = outcome;
  quiet.erase("failureReason");
  quiet.erase("failureMessage");
  // An empty list is not the same as a missing one: the key is required, and without it decoding
  // ends in keyNotFound, as the final test shows.
  quiet.insert_or_assign("stepCompletionSources", XPCArray{});
  const InjectSnippet succeeded = decoded<InjectSnippet>(quiet);
  EXPECT_FALSE(succeeded.failureReason || succeeded.failureMessage);
  EXPECT_TRUE(succeeded.stepCompletionSources.empty());
  EXPECT_EQ(encoded(succeeded), quiet);

  // Everything comes back as it went; a repeated bundle id reads as one.
  EXPECT_EQ(reencoded<StartSnippetInjection>(startRequest), startRequest);
  EXPECT_EQ(reencoded<Response::SnippetInjectionCompleted>(completed), completed);
  EXPECT_EQ(
      decoded<StartSnippetInjection>(edited(startRequest, {"payload", "excludedBundleIds"}, XPCArray{"x", "x", "y"}))
          .payload.excludedBundleIds,
      (std::set<std::string>{"x", "y"}));
  // Values the records do not check are carried unchanged.
  const auto odd = decoded<StartSnippetInjection>(
      edited(edited(edited(startRequest, {"payload", "replacementRangeAroundCursor", "prefixLength"}, -4),
                    {"payload", "targetProcessId"}, -1),
             {"operationId"}, ""));
  // The edit changed the prefix length from 6 to -4 and left the range in place, so it can be
  // dereferenced here. The decoder checks that a number fits its type, not that it makes sense.
  EXPECT_EQ(odd.payload.replacementRangeAroundCursor->prefixLength, -4);
  EXPECT_EQ(odd.payload.targetProcessId, -1);
  EXPECT_EQ(odd.operationId, "");
}

// Follows each response time from enum to text and back through a request, then feeds in near
// misses. The cases default_ and delete_ end in an underscore because the bare words are C++
// keywords, and the wire text must not show it.
TEST(AccessibilitySnippets, RawValuesAreTheCaseNamesExactly) {
  const std::pair<StartSnippetInjection::ResponseTime, const char*> times[] = {
      {StartSnippetInjection::ResponseTime::instant, "instant"},
      {StartSnippetInjection::ResponseTime::quick, "quick"},
      {StartSnippetInjection::ResponseTime::default_, "default"},
      {StartSnippetInjection::ResponseTime::delayed, "delayed"},
      {StartSnippetInjection::ResponseTime::extended, "extended"},
  };
  for (const auto& [time, raw] : times) {
    EXPECT_EQ(platform::enumRawValue(time), raw);
    EXPECT_EQ(
        decoded<StartSnippetInjection>(edited(startRequest, {"payload", "responseTime"}, raw)).payload.responseTime,
        time);
  }
  EXPECT_EQ(platform::enumRawValue(Step::delete_), "delete");
  EXPECT_EQ(platform::enumFromRaw<Step>("delete"), Step::delete_);
  EXPECT_FALSE(platform::enumFromRaw<Step>("delete_"));
  EXPECT_FALSE(platform::enumFromRaw<StartSnippetInjection::ResponseTime>("default_"));

  // Matching is exact, with no folding of case. These values are strings as expected, so the error
  // is dataCorrupted for a bad value and not typeMismatch.
  for (const char* raw : {"Default", "DEFAULT", "defualt", "default_", ""}) {
    const DecodingError error =
        decodingError<StartSnippetInjection>(edited(startRequest, {"payload", "responseTime"}, raw));
    EXPECT_EQ(error.kind(), Kind::dataCorrupted) << raw;
  }
  for (const auto& [key, raw] : {std::pair{"status", "Succeeded"}, std::pair{"method", "clipboard"},
                                 std::pair{"cancelState", "cancelled"}, std::pair{"failureReason", "timeout"}}) {
    EXPECT_EQ(decodingError<InjectSnippet>(edited(outcome, {key}, raw)).kind(), Kind::dataCorrupted) << key;
  }
}

TEST(AccessibilitySnippets, SummariesNameTheMethodsStepByStep) {
  struct Case {
    InjectSnippet::Method method;
    XPCArray wire;
    const char* sequence;
    std::optional<std::string_view> cursor;
  };
  // In these cases the sequence gives the code names of the sources in the order delete, inject,
  // moveCursor, and skipped steps add nothing. If no step is left, the method's own name stands
  // in: three skipped steps with accessibility give Alpha. Otherwise the method has no say, so
  // pasteboard with just a cursor move by accessibilitySuffixSelection gives Alpha and not Pi.
  const Case cases[] = {
      {InjectSnippet::Method::keyboard, {}, "Kappa", std::nullopt},
      {InjectSnippet::Method::none, {}, "None", std::nullopt},
      // Whatever the order on the wire, the steps are summarised in their own order.
      {InjectSnippet::Method::none,
       {"moveCursor", "hidEventTap", "inject", "pasteboardDataProvider", "delete", "accessibilityPrefixSelection"},
       "Alpha Pi Kappa",
       "Kappa"},
      {InjectSnippet::Method::accessibility,
       {"delete", "skipped", "inject", "skipped", "moveCursor", "skipped"},
       "Alpha",
       std::nullopt},
      {InjectSnippet::Method::pasteboard, {"moveCursor", "accessibilitySuffixSelection"}, "Alpha", "Alpha Suffix"},
      {InjectSnippet::Method::pasteboard, {"inject", "failed"}, "Failed", std::nullopt},
      {InjectSnippet::Method::keyboard,
       {"moveCursor", "failed", "delete", "accessibilityNotification"},
       "Alpha Failed",
       "Failed"},
      // A step named twice keeps its last source.
      {InjectSnippet::Method::keyboard,
       {"inject", "hidEventTap", "inject", "pasteboardDataProvider"},
       "Pi",
       std::nullopt},
  };
  for (const Case& c : cases) {
    XPCDictionary wire = edited(outcome, {"stepCompletionSources"}, c.wire);
    // Replaces the fixture's pasteboard. The key already exists, so a plain insert would keep the
    // old value and the other methods would never be tried.
    wire.insert_or_assign("method", std::string(*platform::enumRawValue(c.method)));
    const InjectSnippet decodedOutcome = decoded<InjectSnippet>(wire);
    EXPECT_EQ(decodedOutcome.methodSequenceDescription(), c.sequence) << c.sequence;
    EXPECT_EQ(decodedOutcome.cursorMethodDescription(), c.cursor) << c.sequence;
  }

  const std::tuple<InjectSnippet::Method, const char*, const char*> methods[] = {
      {InjectSnippet::Method::none, "None", "None"},
      {InjectSnippet::Method::accessibility, "Alpha", "Alpha (Accessibility)"},
      {InjectSnippet::Method::pasteboard, "Pi", "Pi (Pasteboard)"},
      {InjectSnippet::Method::keyboard, "Kappa", "Kappa (Keyboard)"},
  };
  for (const auto& [method, code, display] : methods) {
    EXPECT_EQ(Response::codeName(method), code);
    EXPECT_EQ(Response::displayName(method), display);
  }
  using Text = std::optional<std::string_view>;
  // The two texts differ for prefix and suffix selection alone, where the code name shortens both
  // to Alpha. A skipped source has neither text, which fits its absence from the sequences above,
  // while a failed one has a text and so stays visible.
  const std::tuple<Source, Text, Text> sources[] = {
      {Source::skipped, std::nullopt, std::nullopt},
      {Source::accessibilityNotification, "Alpha", "Alpha"},
      {Source::accessibilityAbsoluteSelection, "Alpha", "Alpha"},
      {Source::accessibilityPrefixSelection, "Alpha", "Alpha Prefix"},
      {Source::accessibilitySuffixSelection, "Alpha", "Alpha Suffix"},
      {Source::accessibilityVerification, "Alpha", "Alpha"},
      {Source::pasteboardDataProvider, "Pi", "Pi"},
      {Source::hidEventTap, "Kappa", "Kappa"},
      {Source::failed, "Failed", "Failed"},
  };
  for (const auto& [source, code, cursor] : sources) {
    EXPECT_EQ(Response::methodCodeName(source), code) << *platform::enumRawValue(source);
    EXPECT_EQ(Response::cursorMethodDescription(source), cursor) << *platform::enumRawValue(source);
  }
}

// Each row names the kind of error its damage must cause: a missing key gives keyNotFound, a null
// in a required place valueNotFound, a value of another type typeMismatch, and a value of the
// right type that cannot be accepted dataCorrupted.
TEST(AccessibilitySnippets, ABadFieldRejectsTheWholeRecord) {
  struct Bad {
    const char* name;
    // Holds a call and not an error, so the decoding runs in the loop below, where a failure can
    // be reported with the row's name.
    std::function<DecodingError()> decode;
    Kind kind;
    const char* description = nullptr;
  };
  // The returned function runs after the parameters are gone, so it captures them by copy;
  // references would dangle. A value of std::nullopt removes the key, while an empty XPCObject
  // puts a null there.
  auto start = [](std::vector<std::string> path, std::optional<XPCObject> value) {
    return [=] { return decodingError<StartSnippetInjection>(edited(startRequest, path, value)); };
  };
  auto done = [](std::vector<std::string> path, std::optional<XPCObject> value) {
    return [=] { return decodingError<Response::SnippetInjectionCompleted>(edited(completed, path, value)); };
  };
  auto cancel = [](XPCDictionary dictionary) {
    return [=] { return decodingError<Request::CancelSnippetInjection>(dictionary); };
  };
  const char* const foreignID = "Unexpected message ID";
  const std::vector<std::string> sources{"response", "stepCompletionSources"};
  // The process id rows sit just outside a signed 32 bit integer: 2^31 is 2147483648, one above
  // the largest value, and -(2^31) - 1 is one below the smallest. Both are integers, so they are
  // dataCorrupted, whereas 2.5 is a typeMismatch. Source lists of one or three entries fail
  // because the last step has no partner.
  const Bad bad[] = {
      {"completion with the start's id", done({"id"}, "StartSnippetInjection"), Kind::dataCorrupted, foreignID},
      {"start with the cancel's id", start({"id"}, "CancelSnippetInjection"), Kind::dataCorrupted, foreignID},
      {"cancel with a start's id", cancel({{"id", "StartSnippetInjection"}, {"operationId", "x"}}), Kind::dataCorrupted,
       foreignID},
      {"cancel without an id", cancel({{"operationId", "x"}}), Kind::keyNotFound},
      {"cancel without its operation", cancel({{"id", "CancelSnippetInjection"}}), Kind::keyNotFound},
      {"null operation", start({"operationId"}, XPCObject()), Kind::valueNotFound},
      {"no excluded bundles", start({"payload", "excludedBundleIds"}, std::nullopt), Kind::keyNotFound},
      {"excluded bundles as text", start({"payload", "excludedBundleIds"}, "org.example.a"), Kind::typeMismatch},
      {"range without its suffix", start({"payload", "replacementRangeAroundCursor", "suffixLength"}, std::nullopt),
       Kind::keyNotFound},
      {"range as a list", start({"payload", "replacementRangeAroundCursor"}, XPCArray{1, 2}), Kind::typeMismatch},
      {"text length", start({"payload", "cursorOffsetFromEnd"}, "3"), Kind::typeMismatch},
      {"fractional length", start({"payload", "cursorOffsetFromEnd"}, 2.5), Kind::typeMismatch},
      {"process id of 2^31", start({"payload", "targetProcessId"}, std::int64_t{1} << 31), Kind::dataCorrupted},
      {"unsigned process id above 2^31", start({"payload", "targetProcessId"}, std::uint64_t{3000000000}),
       Kind::dataCorrupted},
      {"process id below Int32", start({"payload", "targetProcessId"}, -(std::int64_t{1} << 31) - 1),
       Kind::dataCorrupted},
      {"numeric snippet", start({"payload", "plainText"}, 7), Kind::typeMismatch},
      {"html as a record", start({"payload", "htmlText"}, XPCDictionary{}), Kind::typeMismatch},
      {"flag as number", start({"payload", "replaceEntireField"}, 1), Kind::typeMismatch},
      {"no pasteboard flag", done({"response", "didUsePasteboard"}, std::nullopt), Kind::keyNotFound},
      {"no duration", done({"response", "duration"}, std::nullopt), Kind::keyNotFound},
      {"text duration", done({"response", "duration"}, "0.1"), Kind::typeMismatch},
      {"null response", done({"response"}, XPCObject()), Kind::valueNotFound},
      {"odd list of sources", done(sources, XPCArray{"delete"}), Kind::dataCorrupted},
      {"odd longer list", done(sources, XPCArray{"delete", "skipped", "inject"}), Kind::dataCorrupted},
      {"a source where a step goes", done(sources, XPCArray{"skipped", "skipped"}), Kind::dataCorrupted},
      {"a step where a source goes", done(sources, XPCArray{"delete", "inject"}), Kind::dataCorrupted},
      {"a number in the list", done(sources, XPCArray{"delete", 1}), Kind::typeMismatch},
      {"a null in the list", done(sources, XPCArray{XPCObject(), "skipped"}), Kind::valueNotFound},
      {"sources as a record", done(sources, XPCDictionary{{"delete", "skipped"}}), Kind::typeMismatch},
      {"no sources", done(sources, std::nullopt), Kind::keyNotFound},
  };
  for (const Bad& b : bad) {
    const DecodingError error = b.decode();
    EXPECT_EQ(error.kind(), b.kind) << b.name;
    if (b.description) {
      EXPECT_EQ(error.context().debugDescription, b.description) << b.name;
    }
    // Whatever goes wrong, the description must not quote the user's text. The plain text and the
    // HTML in the fixture both contain this word, so finding it would show that message content
    // had reached an error.
    EXPECT_EQ(error.context().debugDescription.find("Dear"), std::string::npos) << b.name;
  }
  // Keys a record does not list are ignored, and a null optional reads as absent.
  EXPECT_FALSE(
      decoded<StartSnippetInjection>(edited(startRequest, {"payload", "htmlText"}, XPCObject())).payload.htmlText);
  EXPECT_EQ(decoded<StartSnippetInjection>(edited(edited(startRequest, {"payload", "more"}, snippetText), {"extra"}, 1))
                .payload.plainText,
            snippetText);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora::XPC::Accessibility

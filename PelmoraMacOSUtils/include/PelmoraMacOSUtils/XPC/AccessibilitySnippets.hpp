#pragma once
// Injecting a text snippet into another application through the
// accessibility helper service: the request that starts an injection and
// awaits its outcome, the one-way cancel, and the outcome itself.
//
//   using namespace pelmora::XPC::Accessibility;
//   Request::StartSnippetInjection start{.operationId = "op-1", .payload = {...}};
//   Response::InjectSnippet outcome = ...;          // the reply, whatever its status
//   outcome.methodSequenceDescription();            // "Alpha Pi Kappa"
//
// An outcome's `stepCompletionSources` travels as one flat list that
// alternates a step and its completion source ("delete",
// "accessibilityPrefixSelection", "inject", ...); a list of odd length or
// with a text that names no case is refused, and a step named twice keeps
// the source given last.
//
// The records carry the snippet's texts unchanged; nothing here logs them.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "PelmoraMacOSUtils/XPC/IdentifiedMessage.hpp"
#include "Platform/Coding/Described.hpp"

namespace pelmora::XPC::Accessibility::Response {

/// The outcome of one injection; the reply to `StartSnippetInjection`.
struct InjectSnippet {
  enum class Status { succeeded, cancelled, failed };
  /// How the text went in.
  enum class Method { none, accessibility, pasteboard, keyboard };
  /// The steps of an injection, in the order they run.
  enum class Step { delete_, inject, moveCursor };
  /// How the completion of a step was established.
  enum class CompletionSource {
    skipped,
    accessibilityNotification,
    accessibilityAbsoluteSelection,
    accessibilityPrefixSelection,
    accessibilitySuffixSelection,
    accessibilityVerification,
    pasteboardDataProvider,
    hidEventTap,
    failed,
  };
  /// How a cancellation stood relative to the change of the target's text.
  enum class CancelState { none, cancelledBeforeMutation, cancelRequestedAfterMutation };
  enum class FailureReason {
    accessibilityPermissionRevoked,
    disabledApplication,
    missingTarget,
    pasteboardWriteFailed,
    mutationFailed,
    cancelled,
    unknown,
  };
  /// A step may have no entry.
  using StepCompletionSources = std::map<Step, CompletionSource>;

  Status status = Status::failed;
  std::optional<std::int32_t> targetProcessId;
  std::optional<std::string> targetBundleId;
  Method method = Method::none;
  StepCompletionSources stepCompletionSources;
  bool mutationStarted = false;
  bool cursorDidMove = false;
  bool didUsePasteboard = false;
  CancelState cancelState = CancelState::none;
  double duration = 0;
  std::optional<FailureReason> failureReason;
  std::optional<std::string> failureMessage;

  /// The method code names of the steps' completion sources, in step order,
  /// joined by spaces (a step without an entry or skipped adds nothing);
  /// when none is left, the code name of `method`.
  std::string methodSequenceDescription() const;
  /// How the cursor was placed: the "moveCursor" step's description, absent
  /// when that step has no entry or was skipped.
  std::optional<std::string_view> cursorMethodDescription() const;
};

/// "None", "Alpha", "Pi", "Kappa".
std::string_view codeName(InjectSnippet::Method method);
/// "None", "Alpha (Accessibility)", "Pi (Pasteboard)", "Kappa (Keyboard)".
std::string_view displayName(InjectSnippet::Method method);
/// The code name of the method behind `source`: absent for "skipped",
/// "Failed" for "failed".
std::optional<std::string_view> methodCodeName(InjectSnippet::CompletionSource source);
/// As `methodCodeName`, with "Alpha Prefix" and "Alpha Suffix" for the
/// prefix and suffix selections.
std::optional<std::string_view> cursorMethodDescription(InjectSnippet::CompletionSource source);

/// Tells which injection ended and how. The client of this system neither
/// sends nor awaits it.
struct SnippetInjectionCompleted {
  MessageID<"SnippetInjectionCompleted"> id{};
  std::string operationId;
  InjectSnippet response;
};

BOOST_DESCRIBE_ENUM(InjectSnippet::Status, succeeded, cancelled, failed)
BOOST_DESCRIBE_ENUM(InjectSnippet::Method, none, accessibility, pasteboard, keyboard)
BOOST_DESCRIBE_ENUM(InjectSnippet::Step, delete_, inject, moveCursor)
constexpr auto codingRenames(const InjectSnippet::Step*) {
  return platform::codingRenameTable({{"delete_", "delete"}});
}
BOOST_DESCRIBE_ENUM(InjectSnippet::CompletionSource, skipped, accessibilityNotification, accessibilityAbsoluteSelection,
                    accessibilityPrefixSelection, accessibilitySuffixSelection, accessibilityVerification,
                    pasteboardDataProvider, hidEventTap, failed)
BOOST_DESCRIBE_ENUM(InjectSnippet::CancelState, none, cancelledBeforeMutation, cancelRequestedAfterMutation)
BOOST_DESCRIBE_ENUM(InjectSnippet::FailureReason, accessibilityPermissionRevoked, disabledApplication, missingTarget,
                    pasteboardWriteFailed, mutationFailed, cancelled, unknown)
BOOST_DESCRIBE_STRUCT(InjectSnippet, (),
                      (status, targetProcessId, targetBundleId, method, stepCompletionSources, mutationStarted,
                       cursorDidMove, didUsePasteboard, cancelState, duration, failureReason, failureMessage))
BOOST_DESCRIBE_STRUCT(SnippetInjectionCompleted, (), (id, operationId, response))

}  // namespace pelmora::XPC::Accessibility::Response

namespace pelmora::XPC::Accessibility::Request {

/// Asks the service to inject one snippet; the reply is a
/// `Response::InjectSnippet`.
struct StartSnippetInjection {
  /// The expected response time of the target, in five levels.
  enum class ResponseTime { instant, quick, default_, delayed, extended };

  /// The snippet and where it goes.
  struct Payload {
    /// The stretch around the cursor the snippet replaces.
    struct ReplacementRangeAroundCursor {
      std::int64_t prefixLength = 0;
      std::int64_t suffixLength = 0;
    };

    std::string plainText;
    std::optional<std::string> htmlText;
    std::string replacementText;
    std::optional<ReplacementRangeAroundCursor> replacementRangeAroundCursor;
    bool replaceEntireField = false;
    std::int64_t cursorOffsetFromEnd = 0;
    ResponseTime responseTime = ResponseTime::default_;
    /// Applications never injected into; travels as a list in no order.
    std::set<std::string> excludedBundleIds;
    std::optional<std::int32_t> targetProcessId;
    std::optional<std::string> targetBundleId;
  };

  MessageID<"StartSnippetInjection"> id{};
  /// The client's name for this injection; a cancel names it.
  std::string operationId;
  Payload payload;
};

/// Asks the service to stop the injection named `operationId`. One way.
struct CancelSnippetInjection {
  MessageID<"CancelSnippetInjection"> id{};
  std::string operationId;
};

BOOST_DESCRIBE_ENUM(StartSnippetInjection::ResponseTime, instant, quick, default_, delayed, extended)
constexpr auto codingRenames(const StartSnippetInjection::ResponseTime*) {
  return platform::codingRenameTable({{"default_", "default"}});
}
BOOST_DESCRIBE_STRUCT(StartSnippetInjection::Payload::ReplacementRangeAroundCursor, (), (prefixLength, suffixLength))
BOOST_DESCRIBE_STRUCT(StartSnippetInjection::Payload, (),
                      (plainText, htmlText, replacementText, replacementRangeAroundCursor, replaceEntireField,
                       cursorOffsetFromEnd, responseTime, excludedBundleIds, targetProcessId, targetBundleId))
BOOST_DESCRIBE_STRUCT(StartSnippetInjection, (), (id, operationId, payload))
BOOST_DESCRIBE_STRUCT(CancelSnippetInjection, (), (id, operationId))

}  // namespace pelmora::XPC::Accessibility::Request

namespace platform {

/// Steps and their completion sources as one flat list: step, source, step,
/// source, ...
template <>
struct CodingTraits<pelmora::XPC::Accessibility::Response::InjectSnippet::StepCompletionSources> {
  using Sources = pelmora::XPC::Accessibility::Response::InjectSnippet::StepCompletionSources;
  static void encode(const Sources& sources, Encoder& encoder);
  static Sources decode(Decoder& decoder);
};

}  // namespace platform

#pragma once
// The messages that update and restart the main application. The main
// application sends `Request::Update` or `Request::Restart` as the first
// message of a session to the update agent, which answers with an
// `Announcement` of the same kind at each step it reaches; the agent asks the
// privileged update daemon with `Request::Replace` and gets
// `Announcement::Replace` back. A request and the announcement of its kind
// carry the same id ("Update", "Restart", "Replace"): the direction of the
// session tells them apart.
//
//   auto request = Updater::Request::Update::make(bundle, image, target, /*silent=*/false, std::nullopt);
//   platform::sendMessage(session, request);
//   auto announcement = platform::decodeMessage<Updater::Announcement::Update>(received);
//   if (std::holds_alternative<Updater::UpdateStep::Failed>(announcement.step.value)) ...
//
// Steps travel as one key naming the case over a nested record: the key
// "failed" holds {"reason": text}, every other case an empty record.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "PelmoraLog/Log/Metadata.hpp"
#include "PelmoraMacOSUtils/XPC/IdentifiedMessage.hpp"
#include "Platform/Values/URL.hpp"

namespace pelmora::Updater {

/// The message convention of the update agent (the same for every service).
template <class T>
concept IdentifiableMessage = XPC::IdentifiableMessage<T>;

/// The stage an update step belongs to; never sent, used as log metadata.
enum class UpdateStage { preparation, critical, cleanup, finished };
BOOST_DESCRIBE_ENUM(UpdateStage, preparation, critical, cleanup, finished)

std::string_view rawValue(UpdateStage stage);
/// The stage whose raw value is exactly `raw`.
std::optional<UpdateStage> updateStageFromRaw(std::string_view raw);

/// The case every step type ends with: the step failed, for `reason`.
struct FailedStep {
  static constexpr std::string_view caseName = "failed";
  std::string reason;
  friend bool operator==(const FailedStep&, const FailedStep&) = default;
};
BOOST_DESCRIBE_STRUCT(FailedStep, (), (reason))

/// A step type over its cases: `Cases` in declaration order, the position of
/// a value being its index.
template <class Self, class... Cases>
struct StepValue {
  using Value = std::variant<Cases...>;
  Value value;

  /// The position of the step in its type's declaration order.
  std::size_t position() const { return value.index(); }
  template <class C>
  bool is() const {
    return std::holds_alternative<C>(value);
  }
  /// The reason of a failed step, else absent.
  std::optional<std::string> failureReason() const {
    if (const auto* failed = std::get_if<FailedStep>(&value)) return failed->reason;
    return std::nullopt;
  }
  friend bool operator==(const StepValue&, const StepValue&) = default;

  void encode(platform::Encoder& encoder) const { XPC::CaseRecordCoding<Value, Self>::encode(value, encoder); }
  static Self decode(platform::Decoder& decoder) { return Self{XPC::CaseRecordCoding<Value, Self>::decode(decoder)}; }
  /// The step's description, whatever the redaction flag says.
  platform::CFTypeRef serializeForLogMetadata(bool) const {
    return platform::CFString::create(static_cast<const Self&>(*this).description());
  }
};

struct UpdateStep : StepValue<UpdateStep, XPC::UnitCase<"kickstart">, XPC::UnitCase<"verifyingArchive">,
                              XPC::UnitCase<"verifyingHostApplication">, XPC::UnitCase<"verifyingLoadedDiskImages">,
                              XPC::UnitCase<"backingUpBundle">, XPC::UnitCase<"mountingDiskImage">,
                              XPC::UnitCase<"verifyingDiskImage">, XPC::UnitCase<"copyingDiskImageContent">,
                              XPC::UnitCase<"unmountingDiskImage">, XPC::UnitCase<"removingQuarantine">,
                              XPC::UnitCase<"shuttingDownApp">, XPC::UnitCase<"replacingApplicationBundle">,
                              XPC::UnitCase<"restartingApplication">, XPC::UnitCase<"finishedSuccessfully">,
                              FailedStep> {
  using Kickstart = XPC::UnitCase<"kickstart">;
  using VerifyingArchive = XPC::UnitCase<"verifyingArchive">;
  using VerifyingHostApplication = XPC::UnitCase<"verifyingHostApplication">;
  using VerifyingLoadedDiskImages = XPC::UnitCase<"verifyingLoadedDiskImages">;
  using BackingUpBundle = XPC::UnitCase<"backingUpBundle">;
  using MountingDiskImage = XPC::UnitCase<"mountingDiskImage">;
  using VerifyingDiskImage = XPC::UnitCase<"verifyingDiskImage">;
  using CopyingDiskImageContent = XPC::UnitCase<"copyingDiskImageContent">;
  using UnmountingDiskImage = XPC::UnitCase<"unmountingDiskImage">;
  using RemovingQuarantine = XPC::UnitCase<"removingQuarantine">;
  using ShuttingDownApp = XPC::UnitCase<"shuttingDownApp">;
  using ReplacingApplicationBundle = XPC::UnitCase<"replacingApplicationBundle">;
  using RestartingApplication = XPC::UnitCase<"restartingApplication">;
  using FinishedSuccessfully = XPC::UnitCase<"finishedSuccessfully">;
  using Failed = FailedStep;

  static UpdateStep failed(std::string reason) { return UpdateStep{FailedStep{std::move(reason)}}; }

  UpdateStage stage() const;
  std::string description() const;
};

struct RestartStep : StepValue<RestartStep, XPC::UnitCase<"preparation">, XPC::UnitCase<"awaitingRestart">,
                               XPC::UnitCase<"succceeded">, FailedStep> {
  using Preparation = XPC::UnitCase<"preparation">;
  using AwaitingRestart = XPC::UnitCase<"awaitingRestart">;
  /// Spelled with three c, in the code and on the wire.
  using Succceeded = XPC::UnitCase<"succceeded">;
  using Failed = FailedStep;

  static RestartStep failed(std::string reason) { return RestartStep{FailedStep{std::move(reason)}}; }

  std::string description() const;
};

struct ReplaceStep : StepValue<ReplaceStep, XPC::UnitCase<"finished">, FailedStep> {
  using Finished = XPC::UnitCase<"finished">;
  using Failed = FailedStep;

  static ReplaceStep failed(std::string reason) { return ReplaceStep{FailedStep{std::move(reason)}}; }

  std::string description() const;
};

namespace Request {

/// Install an update of the main application from a disk image.
struct Update {
  XPC::MessageID<"Update"> id;
  platform::URL bundleURL;
  platform::URL archiveURL;
  platform::URL targetURL;
  XPC::DefaultedFlag<false> silent;
  std::optional<platform::URL> backendDirectoryURL;

  static Update make(platform::URL bundle, platform::URL dmg, platform::URL target, bool silent,
                     std::optional<platform::URL> backendDirectory) {
    return Update{{}, std::move(bundle), std::move(dmg), std::move(target), silent, std::move(backendDirectory)};
  }
};
BOOST_DESCRIBE_STRUCT(Update, (), (id, bundleURL, archiveURL, targetURL, silent, backendDirectoryURL))

/// Quit and relaunch the main application.
struct Restart {
  XPC::MessageID<"Restart"> id;
  platform::URL bundleURL;
  std::optional<platform::URL> backendDirectoryURL;

  static Restart make(platform::URL bundle, std::optional<platform::URL> backendDirectory) {
    return Restart{{}, std::move(bundle), std::move(backendDirectory)};
  }
};
BOOST_DESCRIBE_STRUCT(Restart, (), (id, bundleURL, backendDirectoryURL))

/// Put the bundle at `sourceURL` in place of the one at `targetURL` (the
/// privileged daemon's work).
struct Replace {
  XPC::MessageID<"Replace"> id;
  platform::URL sourceURL;
  platform::URL targetURL;
  std::optional<platform::URL> cleanupURL;

  static Replace make(platform::URL source, platform::URL target, std::optional<platform::URL> cleanup) {
    return Replace{{}, std::move(source), std::move(target), std::move(cleanup)};
  }
};
BOOST_DESCRIBE_STRUCT(Replace, (), (id, sourceURL, targetURL, cleanupURL))

}  // namespace Request

namespace Announcement {

struct Update {
  XPC::MessageID<"Update"> id;
  UpdateStep step;
};
BOOST_DESCRIBE_STRUCT(Update, (), (id, step))

struct Restart {
  XPC::MessageID<"Restart"> id;
  RestartStep step;
};
BOOST_DESCRIBE_STRUCT(Restart, (), (id, step))

struct Replace {
  XPC::MessageID<"Replace"> id;
  ReplaceStep step;
};
BOOST_DESCRIBE_STRUCT(Replace, (), (id, step))

}  // namespace Announcement

}  // namespace pelmora::Updater

namespace pelmora::Log {

/// A stage as log metadata: its raw value, redacted when asked.
template <>
struct MetadataConversion<Updater::UpdateStage> {
  static platform::CFTypeRef serialize(Updater::UpdateStage stage, bool redact);
};

}  // namespace pelmora::Log

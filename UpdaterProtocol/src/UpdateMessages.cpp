/*
 * Gives update, restart and replace steps their texts, sorts update steps into stages and converts
 * stages to and from raw strings. A step's variant position indexes the table for its kind, so
 * each table must keep the order of the step's alternatives. The log conversion at the end builds
 * on the stage's raw string.
 */
#include "UpdaterProtocol/UpdateMessages.hpp"

#include <array>

namespace pelmora::Updater {
namespace {

constexpr std::string_view kFailedUpdate = "Update failed. ";

/// The description of each update step, in declaration order (the failed
/// step's text is followed by its reason).
constexpr std::array<std::string_view, 15> kUpdateDescriptions = {
    "Kickstarting update process",
    "Verifying archive file",
    "Verifying currently running application",
    "Verifying loaded disk images",
    "Backing up main application bundle",
    "Mounting archive file",
    "Verifying mounted disk image",
    "Copying application bundle from disk image",
    "Unmounting disk image",
    "Removing quarantine from application bundle",
    "Shutting down main application",
    "Replacing main application bundle",
    "Restarting main application",
    "Update finished successfully",
    kFailedUpdate,
};
// This catches a missing or extra entry, not two swapped ones, which would compile and trade their
// steps' texts.
static_assert(kUpdateDescriptions.size() == std::variant_size_v<UpdateStep::Value>);

constexpr std::array<std::string_view, 4> kRestartDescriptions = {
    "Kickstarting the restart process",
    "Awaiting application to restart",
    "Restart was successful",
    "Restart failed. ",
};
static_assert(kRestartDescriptions.size() == std::variant_size_v<RestartStep::Value>);

constexpr std::array<std::string_view, 2> kReplaceDescriptions = {
    "Bundle replacement finished successfully",
    "Bundle replacement failed. ",
};
static_assert(kReplaceDescriptions.size() == std::variant_size_v<ReplaceStep::Value>);

template <class Step, std::size_t N>
std::string describeStep(const Step& step, const std::array<std::string_view, N>& descriptions) {
  // The lookup has no bounds check; the assertions above keep each position below N.
  std::string text(descriptions[step.position()]);
  // The failure texts end in a space because the reason is appended directly: "disk full" gives
  // "Update failed. disk full".
  if (auto reason = step.failureReason()) text += *reason;
  return text;
}

}  // namespace

std::string_view rawValue(UpdateStage stage) { return *platform::enumRawValue(stage); }

std::optional<UpdateStage> updateStageFromRaw(std::string_view raw) { return platform::enumFromRaw<UpdateStage>(raw); }

// Steps not named here fall through to preparation, so a new step counts as preparation until it
// is listed.
UpdateStage UpdateStep::stage() const {
  if (is<ShuttingDownApp>() || is<ReplacingApplicationBundle>()) return UpdateStage::critical;
  if (is<RestartingApplication>()) return UpdateStage::cleanup;
  if (is<FinishedSuccessfully>() || is<Failed>()) return UpdateStage::finished;
  return UpdateStage::preparation;
}

std::string UpdateStep::description() const { return describeStep(*this, kUpdateDescriptions); }
std::string RestartStep::description() const { return describeStep(*this, kRestartDescriptions); }
std::string ReplaceStep::description() const { return describeStep(*this, kReplaceDescriptions); }

}  // namespace pelmora::Updater

namespace pelmora::Log {

// With redact set, the raw string passes through the redactor like other text.
platform::CFTypeRef MetadataConversion<Updater::UpdateStage>::serialize(Updater::UpdateStage stage, bool redact) {
  return Log::serializeForLogMetadata(Updater::rawValue(stage), redact);
}

}  // namespace pelmora::Log

/*
 * Pins down how update messages look as XPC dictionaries and which dictionaries are refused, then
 * checks the texts, stages and log form of the steps. Small helpers encode a value, decode it or
 * catch the decoding error, so most tests compare whole dictionaries or error kinds. A change to a
 * key, a default or a case name therefore shows up here as a change of the message format.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PelmoraLog/Log/SensitiveDataRedactor.hpp"
#include "Platform/XpcCoding/XPCMessageCoding.hpp"
#include "UpdaterProtocol/UpdateMessages.hpp"

namespace pelmora::Updater {
namespace TOVEL_UNITY_ID {

using platform::DecodingError;
using platform::URL;
using platform::XPCDictionary;

URL fileURL(const char* path) { return URL::fileURLWithPath(path); }
// A URL travels as a nested dictionary with its text under "relative", not as a bare string.
XPCDictionary urlValue(const char* path) {
  return XPCDictionary{{"relative", fileURL(path).absoluteString()}};
}

XPCDictionary encode(const auto& value) { return platform::XPCDictionaryEncoder().encode(value); }
template <class T>
T decode(const XPCDictionary& dictionary) {
  return platform::XPCDictionaryDecoder().decode<T>(dictionary);
}
// Returns the error that decoding raises. If decoding succeeds, the runtime_error at the end fails
// the calling test, and exceptions of other types pass through.
template <class T>
DecodingError decodingError(const XPCDictionary& dictionary) {
  try {
    decode<T>(dictionary);
  } catch (const DecodingError& error) {
    return error;
  }
  throw std::runtime_error("decoded");
}

// Checked at compile time, so a message type that stops meeting the concept breaks the build
// before a test runs.
static_assert(IdentifiableMessage<Request::Update> && IdentifiableMessage<Request::Restart> &&
              IdentifiableMessage<Request::Replace> && IdentifiableMessage<Announcement::Update> &&
              IdentifiableMessage<Announcement::Restart> && IdentifiableMessage<Announcement::Replace>);

TEST(UpdateMessages, RequestsTravelWithTheirKeysAndDefaults) {
  // The last argument is the backend folder; std::nullopt leaves its key out of the dictionary
  // instead of writing an empty value.
  const auto update = Request::Update::make(fileURL("/Applications/Main.app"), fileURL("/tmp/u.tzst"),
                                            fileURL("/Applications/Main.app"), false, std::nullopt);
  const XPCDictionary encoded = encode(update);
  EXPECT_EQ(encoded, (XPCDictionary{{"id", "Update"},
                                    {"bundleURL", urlValue("/Applications/Main.app")},
                                    {"archiveURL", urlValue("/tmp/u.tzst")},
                                    {"targetURL", urlValue("/Applications/Main.app")},
                                    {"silent", false}}));

  // A sender may leave "silent" out, and the receiver then takes it as false.
  XPCDictionary withoutSilent = encoded;
  withoutSilent.erase("silent");
  const auto decoded = decode<Request::Update>(withoutSilent);
  EXPECT_FALSE(decoded.silent);
  EXPECT_FALSE(decoded.backendDirectoryURL);
  EXPECT_EQ(decoded.archiveURL, fileURL("/tmp/u.tzst"));
  EXPECT_EQ(encode(decoded), encoded);  // "silent" written again, no backend key

  const auto restart = Request::Restart::make(fileURL("/A.app"), fileURL("/A.app/backend"));
  EXPECT_EQ(encode(restart), (XPCDictionary{{"id", "Restart"},
                                            {"bundleURL", urlValue("/A.app")},
                                            {"backendDirectoryURL", urlValue("/A.app/backend")}}));

  // The cleanup URL is optional, whereas a missing target URL is an error, as the next check
  // shows.
  const auto replace = decode<Request::Replace>(
      {{"id", "Replace"}, {"sourceURL", urlValue("/s.app")}, {"targetURL", urlValue("/t.app")}});
  EXPECT_FALSE(replace.cleanupURL);
  EXPECT_EQ(decodingError<Request::Replace>({{"id", "Replace"}, {"sourceURL", urlValue("/s.app")}}).kind(),
            DecodingError::Kind::keyNotFound);
}

TEST(UpdateMessages, TheIDTellsARestartFromAnUpdate) {
  // The dictionary holds every field an update needs, so after the ID is changed only the ID can
  // cause the refusal.
  XPCDictionary restartWithUpdateFields = encode(Request::Update::make(fileURL("/A.app"), fileURL("/u.tzst"),
                                                                       fileURL("/A.app"), true, std::nullopt));
  restartWithUpdateFields.insert_or_assign("id", "Restart");
  const DecodingError error = decodingError<Request::Update>(restartWithUpdateFields);
  EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
  EXPECT_EQ(error.context().debugDescription, "Unexpected message ID");
  // The restart ignores the extra update fields and does without "backendDirectoryURL", which is
  // absent here.
  EXPECT_EQ(decode<Request::Restart>(restartWithUpdateFields).bundleURL, fileURL("/A.app"));

  // A receiver that tries the restart first still takes an update as an update.
  const XPCDictionary update = encode(Request::Update::make(fileURL("/A.app"), fileURL("/u.tzst"), fileURL("/A.app"),
                                                            false, std::nullopt));
  auto decodeAs = [&]<class T>() { return decode<T>(update); };
  // Restart comes first on purpose: the update also carries the "bundleURL" that satisfies a
  // restart, so only the ID check keeps it from being taken as one.
  const auto taken = XPC::decodeFirst<Request::Restart, Request::Update>(decodeAs);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(std::holds_alternative<Request::Update>(*taken));

  // Non-URL values are refused.
  XPCDictionary textURL = update;
  // The path is given as plain text where the nested "relative" dictionary is expected.
  textURL.insert_or_assign("bundleURL", "/A.app");
  EXPECT_EQ(decodingError<Request::Update>(textURL).kind(), DecodingError::Kind::typeMismatch);
}

TEST(UpdateMessages, StepsTravelAsOneCaseKey) {
  // The key is spelled with three c's on the wire. Both sides must use the same spelling, so
  // correcting it would change the message format.
  EXPECT_EQ(encode(Announcement::Restart{{}, RestartStep{RestartStep::Succceeded{}}}),
            (XPCDictionary{{"id", "Restart"}, {"step", XPCDictionary{{"succceeded", XPCDictionary{}}}}}));
  // A case's payload sits in the inner dictionary, which is empty for cases without one.
  EXPECT_EQ(encode(Announcement::Update{{}, UpdateStep::failed("x")}),
            (XPCDictionary{{"id", "Update"}, {"step", XPCDictionary{{"failed", XPCDictionary{{"reason", "x"}}}}}}));
  EXPECT_EQ(encode(Announcement::Replace{{}, ReplaceStep{ReplaceStep::Finished{}}}),
            (XPCDictionary{{"id", "Replace"}, {"step", XPCDictionary{{"finished", XPCDictionary{}}}}}));

  // Unknown keys do not count: "other" is ignored and exactly one known case remains.
  const auto kickstart = decode<Announcement::Update>(
      {{"id", "Update"}, {"step", XPCDictionary{{"kickstart", XPCDictionary{}}, {"other", 1}}}});
  EXPECT_TRUE(kickstart.step.is<UpdateStep::Kickstart>());

  // The known cases found are none, none and two; each differs from the one that is required.
  const std::vector<XPCDictionary> refused = {
      XPCDictionary{{"succeeded", XPCDictionary{}}},  // two c
      XPCDictionary{},
      XPCDictionary{{"preparation", XPCDictionary{}}, {"awaitingRestart", XPCDictionary{}}},
  };
  for (const XPCDictionary& step : refused) {
    const DecodingError error = decodingError<Announcement::Restart>({{"id", "Restart"}, {"step", step}});
    EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch);
    EXPECT_EQ(error.context().debugDescription, "Invalid number of keys found, expected one.");
    // The path names the field that failed, so the error can be traced to "step" rather than to
    // the message as a whole.
    ASSERT_EQ(error.context().codingPath.size(), 1u);
    EXPECT_EQ(error.context().codingPath[0].stringValue(), "step");
  }
  // A known case key is not enough: "failed" needs its reason, and the value must be a dictionary,
  // not a boolean as in the check after this one.
  EXPECT_THROW(decode<Announcement::Restart>({{"id", "Restart"}, {"step", XPCDictionary{{"failed", XPCDictionary{}}}}}),
               DecodingError);
  EXPECT_THROW(decode<Announcement::Restart>({{"id", "Restart"}, {"step", XPCDictionary{{"succceeded", true}}}}),
               DecodingError);
}

TEST(UpdateMessages, StepsKnowTheirStageAndDescription) {
  struct Case {
    UpdateStep step;
    UpdateStage stage;
    const char* description;
  };
  // The seven steps cover every stage and both ends of the description table. An empty reason
  // leaves the failure text with its trailing space.
  const Case cases[] = {
      {UpdateStep{UpdateStep::Kickstart{}}, UpdateStage::preparation, "Kickstarting update process"},
      {UpdateStep{UpdateStep::RemovingQuarantine{}}, UpdateStage::preparation,
       "Removing quarantine from application bundle"},
      {UpdateStep{UpdateStep::ShuttingDownApp{}}, UpdateStage::critical, "Shutting down main application"},
      {UpdateStep{UpdateStep::ReplacingApplicationBundle{}}, UpdateStage::critical, "Replacing main application bundle"},
      {UpdateStep{UpdateStep::RestartingApplication{}}, UpdateStage::cleanup, "Restarting main application"},
      {UpdateStep{UpdateStep::FinishedSuccessfully{}}, UpdateStage::finished, "Update finished successfully"},
      {UpdateStep::failed(""), UpdateStage::finished, "Update failed. "},
      {UpdateStep::failed("disk full"), UpdateStage::finished, "Update failed. disk full"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.step.stage(), c.stage) << c.description;
    EXPECT_EQ(c.step.description(), c.description);
  }
  // Positions follow the order of the alternatives, so steps can be compared for progress:
  // shutting down comes before replacing.
  EXPECT_LT(UpdateStep{UpdateStep::ShuttingDownApp{}}.position(),
            UpdateStep{UpdateStep::ReplacingApplicationBundle{}}.position());
  EXPECT_EQ(RestartStep{RestartStep::Succceeded{}}.description(), "Restart was successful");
  EXPECT_EQ(RestartStep::failed("gone").description(), "Restart failed. gone");
  EXPECT_EQ(ReplaceStep::failed("no").description(), "Bundle replacement failed. no");

  // Raw strings must match exactly, including case; text that matches no stage gives an empty
  // optional.
  EXPECT_EQ(updateStageFromRaw("critical"), UpdateStage::critical);
  EXPECT_FALSE(updateStageFromRaw("Critical"));
  EXPECT_FALSE(updateStageFromRaw(""));
  EXPECT_EQ(rawValue(UpdateStage::cleanup), "cleanup");
}

TEST(UpdateMessages, StepsAreLogMetadataByTheirFullDescription) {
  // The cast result is used unchecked, so the serialized object has to be a CFString.
  auto text = [](const platform::CFTypeRef& object) { return platform::cfCast<platform::CFString>(object)->string(); };
  const auto& redactor = SensitiveDataRedactor::shared();
  // Which names are redacted depends on the machine. The skip must come before the first label is
  // read, because that entry is used without a check.
  if (!redactor.hasPattern()) GTEST_SKIP() << "no names to redact on this machine";
  const std::string sensitive = redactor.labels().begin()->first;

  const UpdateStep failed = UpdateStep::failed("/home/" + sensitive + "/Main.app is busy");
  // A step's description goes out whole even when redaction is requested, including the name in
  // its reason.
  EXPECT_EQ(text(Log::serializeForLogMetadata(failed, true)), "Update failed. /home/" + sensitive + "/Main.app is busy");
  // The expected text comes from the redactor rather than a literal, since a name on this machine
  // might match part of "critical".
  EXPECT_EQ(text(Log::serializeForLogMetadata(UpdateStage::critical, true)), redactor.redact("critical"));
  EXPECT_EQ(text(Log::serializeForLogMetadata(UpdateStage::critical, false)), "critical");
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora::Updater

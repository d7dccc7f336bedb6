/*
 * Pins the dictionary form of the pasteboard requests and events in both directions. Values are
 * encoded and compared with dictionaries written out by hand, and the same dictionaries are
 * decoded and compared with the values. For the failure cases a valid dictionary is damaged in one
 * place, and the error's kind and coding path are checked. fullEvent() and fullEventDictionary
 * describe the same event and have to be changed together. The broken-event table also relies on
 * their shape, because its paths index into the items and representations.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "PelmoraMacOSUtils/XPC/Pasteboard.hpp"
#include "Platform/XpcCoding/XPCMessageCoding.hpp"

namespace pelmora::XPC::Pasteboard {
namespace TOVEL_UNITY_ID {

using platform::DecodingError;
using platform::XPCArray;
using platform::XPCDictionary;
using platform::XPCObject;
using Kind = DecodingError::Kind;

// Checked at compile time: a type that stops being an identifiable message breaks the build
// instead of failing a test.
static_assert(IdentifiableMessage<Request::StartObserving> && IdentifiableMessage<Request::StopObserving> &&
              IdentifiableMessage<Event::EntryCaptured>);
// The id is the type's bare name, without Request or Event in front. Both ends compare it exactly,
// so changing one of these strings changes the protocol.
static_assert(messageID<Request::StartObserving> == "StartObserving" &&
              messageID<Request::StopObserving> == "StopObserving" && messageID<Event::EntryCaptured> == "EntryCaptured");

template <class T>
XPCDictionary encode(const T& value) {
  return platform::XPCDictionaryEncoder().encode(value);
}
// T appears only in the return type, so callers have to name it, as in
// decode<Request::StopObserving>(...).
template <class T>
T decode(const XPCDictionary& dictionary) {
  return platform::XPCDictionaryDecoder().decode<T>(dictionary);
}

// The distribution is absent here, so the encoded record further down must have no "dist" key.
const SentryConfiguration sentry{"https://key@example.invalid/7", "user-7", "1.2.3", "staging", std::nullopt, 0.5, true,
                                 false};

// An event with its optional parts filled in. The first item has two representations and the
// second has one, so paths can reach past index 0 in both lists.
Event::EntryCaptured fullEvent() {
  Entry entry;
  entry.items = {
      Entry::Item{{{"hello", Entry::ContentType::text, "text/plain"},
                   {"https://example.invalid/", Entry::ContentType::url, "text/uri-list"}}},
      Entry::Item{{{"AAEC", Entry::ContentType::blob, "image/png"}}},
  };
  entry.source = Entry::Source{"file:///usr/share/applications/editor/", "Editor", "org.example.editor"};
  entry.sourceProcessId = 4242;
  entry.explicitSourceBundleId = "org.example.origin";
  return Event::EntryCaptured(17, entry);
}

// The expected encoding of fullEvent(), and the starting point that eventWith() damages.
const XPCDictionary fullEventDictionary{
    {"id", "EntryCaptured"},
    {"changeCount", 17},
    {"entry",
     XPCDictionary{
         {"items",
          XPCArray{
              XPCDictionary{{"representations",
                             XPCArray{XPCDictionary{{"content", "hello"}, {"contentType", "text"}, {"mimeType", "text/plain"}},
                                      XPCDictionary{{"content", "https://example.invalid/"},
                                                    {"contentType", "url"},
                                                    {"mimeType", "text/uri-list"}}}}},
              XPCDictionary{{"representations",
                             XPCArray{XPCDictionary{{"content", "AAEC"}, {"contentType", "blob"}, {"mimeType", "image/png"}}}}},
          }},
         {"source", XPCDictionary{{"url", "file:///usr/share/applications/editor/"},
                                  {"name", "Editor"},
                                  {"bundleId", "org.example.editor"}}},
         {"sourceProcessId", 4242},
         {"explicitSourceBundleId", "org.example.origin"},
     }},
};

/// `object` with the value at `path` (keys, and list indices in decimal)
/// replaced by `value`, or removed when it is absent.
XPCObject replaced(const XPCObject& object, std::span<const std::string> path, const std::optional<XPCObject>& value) {
  // Each level is copied and rebuilt on the way back, so the original is left untouched. With the
  // path entry, source, name and no value, the top dictionary, "entry" and "source" are copied in
  // turn, and "name" is erased from the innermost copy.
  if (const XPCDictionary* dictionary = object.dictionary()) {
    XPCDictionary copy = *dictionary;
    if (path.size() > 1) {
      // The keys before the last must already exist, since at() looks them up; only the last key
      // may be new.
      copy.insert_or_assign(path[0], replaced(copy.at(path[0]), path.subspan(1), value));
    } else if (value) {
      copy.insert_or_assign(path[0], *value);
    } else {
      copy.erase(path[0]);
    }
    return copy;
  }
  // Whatever is not a dictionary is taken to be a list, so a path must not lead through a plain
  // value such as a string.
  XPCArray copy = *object.array();
  XPCObject& element = copy.at(std::stoul(path[0]));
  // A list element can be replaced but not removed: a path that ends at an index needs a value,
  // because it is dereferenced without a test.
  element = path.size() > 1 ? replaced(element, path.subspan(1), value) : *value;
  return copy;
}

// Needs a path of at least one key. Passing an earlier result as the third argument piles up
// several changes in one dictionary; left out, the change is made to a fresh copy of the full
// event.
XPCDictionary eventWith(const std::vector<std::string>& path, const std::optional<XPCObject>& value,
                        const XPCDictionary& from = fullEventDictionary) {
  return *replaced(from, path, value).dictionary();
}

TEST(PasteboardMessages, RequestsTravelWithTheirIDsAndOnlyThePresentKeys) {
  // The flag is written even when it is false, whereas an absent sentry record leaves no key at
  // all.
  EXPECT_EQ(encode(Request::StartObserving{}), (XPCDictionary{{"id", "StartObserving"}, {"captureCurrentPasteboard", false}}));
  const Request::StartObserving withSentry(true, sentry);
  const XPCDictionary encoded = encode(withSentry);
  EXPECT_EQ(encoded, (XPCDictionary{{"id", "StartObserving"},
                                    {"captureCurrentPasteboard", true},
                                    {"sentry", XPCDictionary{{"dsn", "https://key@example.invalid/7"},
                                                             {"userId", "user-7"},
                                                             {"releaseName", "1.2.3"},
                                                             {"environment", "staging"},
                                                             {"samplingRate", 0.5},
                                                             {"submitErrorsByDefault", true},
                                                             {"debugLogging", false}}}}));
  EXPECT_EQ(decode<Request::StartObserving>(encoded), withSentry);
  EXPECT_EQ(encode(Request::StopObserving{}), (XPCDictionary{{"id", "StopObserving"}}));

  // The flag reads as false when missing or null; a value of another kind
  // is refused.
  for (const XPCDictionary& dictionary :
       {XPCDictionary{{"id", "StartObserving"}}, XPCDictionary{{"id", "StartObserving"}, {"captureCurrentPasteboard", nullptr}},
        XPCDictionary{{"id", "StartObserving"}, {"sentry", nullptr}, {"unknown", 1}}}) {
    // The three dictionaries cover a missing flag, a null flag, and a null sentry record next to
    // an unknown key. Each has to read as a default request.
    const auto start = decode<Request::StartObserving>(dictionary);
    EXPECT_FALSE(start.captureCurrentPasteboard);
    EXPECT_EQ(start.sentry, std::nullopt);
  }
  EXPECT_EQ(decode<Request::StopObserving>({{"id", "StopObserving"}, {"extra", XPCArray{1}}}), Request::StopObserving{});
}

/// A decoding failure: its kind, its coding path ("." between keys) and its
/// debug description when one is expected.
struct Failure {
  Kind kind;
  std::string path;
  std::string description;
};

// Decodes a dictionary that is expected to fail and turns the error into comparable data.
// Exceptions of other types pass through and fail the test. If decoding succeeds, a failure is
// recorded and an empty result is returned, so the caller's loop can carry on with its next case.
template <class T>
Failure decodingFailure(const XPCDictionary& dictionary) {
  try {
    decode<T>(dictionary);
  } catch (const DecodingError& error) {
    return {error.kind(), platform::codingPathDescription(error.context().codingPath), error.context().debugDescription};
  }
  ADD_FAILURE() << "decoded";
  return {};
}

TEST(PasteboardMessages, ForeignOrBrokenRequestsAreRefused) {
  struct Case {
    const char* name;
    // Each row decodes its own message type, so the call is wrapped to let the rows share one
    // table.
    std::function<Failure()> decodeIt;
    Kind kind;
    // A missing key is reported at the record that lacks it, so a missing top-level "id" gives an
    // empty path. A null or wrongly typed value is reported at the key itself, as in "id".
    const char* path;
  };
  const Case cases[] = {
      {"stop with the start's id", [] { return decodingFailure<Request::StopObserving>({{"id", "StartObserving"}}); },
       Kind::dataCorrupted, "id"},
      {"start with another case", [] { return decodingFailure<Request::StartObserving>({{"id", "startObserving"}}); },
       Kind::dataCorrupted, "id"},
      {"start without an id",
       [] { return decodingFailure<Request::StartObserving>({{"captureCurrentPasteboard", true}}); }, Kind::keyNotFound,
       ""},
      {"stop with a null id", [] { return decodingFailure<Request::StopObserving>({{"id", nullptr}}); },
       Kind::valueNotFound, "id"},
      {"start with a number id", [] { return decodingFailure<Request::StartObserving>({{"id", 1}}); },
       Kind::typeMismatch, "id"},
      {"flag of another kind",
       [] { return decodingFailure<Request::StartObserving>({{"id", "StartObserving"}, {"captureCurrentPasteboard", "yes"}}); },
       Kind::typeMismatch, "captureCurrentPasteboard"},
      {"sentry without debugLogging",
       [] {
         // Starts from a record that would decode and takes out one key, so that nothing else can
         // be the cause of the failure.
         XPCDictionary sentryKeys = *encode(Request::StartObserving(false, sentry)).at("sentry").dictionary();
         sentryKeys.erase("debugLogging");
         return decodingFailure<Request::StartObserving>({{"id", "StartObserving"}, {"sentry", sentryKeys}});
       },
       Kind::keyNotFound, "sentry"},
      {"sentry that is no record",
       [] { return decodingFailure<Request::StartObserving>({{"id", "StartObserving"}, {"sentry", "dsn"}}); },
       Kind::typeMismatch, "sentry"},
  };
  for (const Case& each : cases) {
    const Failure failure = each.decodeIt();
    EXPECT_EQ(failure.kind, each.kind) << each.name;
    EXPECT_EQ(failure.path, each.path) << each.name;
    // In this table the corrupted-data rows are the two with a wrong id, so they share one
    // description.
    if (each.kind == Kind::dataCorrupted) {
      EXPECT_EQ(failure.description, "Unexpected message ID") << each.name;
    }
  }
}

TEST(PasteboardMessages, AnEventCarriesItsEntryAsNestedRecords) {
  EXPECT_EQ(encode(fullEvent()), fullEventDictionary);
  EXPECT_EQ(decode<Event::EntryCaptured>(fullEventDictionary), fullEvent());

  // What the service does not know is left out, and reads back absent.
  Event::EntryCaptured bare(0, Entry());
  bare.entry.items = {Entry::Item{}};
  bare.entry.source = Entry::Source{"file:///opt/tool/", "Tool", std::nullopt};
  const XPCDictionary bareDictionary{
      {"id", "EntryCaptured"},
      {"changeCount", 0},
      {"entry", XPCDictionary{{"items", XPCArray{XPCDictionary{{"representations", XPCArray{}}}}},
                              {"source", XPCDictionary{{"url", "file:///opt/tool/"}, {"name", "Tool"}}}}}};
  EXPECT_EQ(encode(bare), bareDictionary);
  EXPECT_EQ(decode<Event::EntryCaptured>(bareDictionary), bare);

  // Nulls read as absent; unknown keys are ignored; an empty list of items
  // is an entry; a pid may be negative.
  XPCDictionary lenient = eventWith({"entry", "items"}, XPCArray{});
  // Here nullptr stores a null value at the key, while std::nullopt would remove the key. The
  // decoder has to treat a null in these optional fields as absent.
  lenient = eventWith({"entry", "source"}, nullptr, lenient);
  lenient = eventWith({"entry", "explicitSourceBundleId"}, nullptr, lenient);
  lenient = eventWith({"entry", "sourceProcessId"}, -1, lenient);
  // The unknown key sits inside the nested entry, so leniency is checked below the top level too.
  lenient = eventWith({"entry", "future"}, XPCDictionary{{"x", 1}}, lenient);
  const Event::EntryCaptured read = decode<Event::EntryCaptured>(lenient);
  EXPECT_TRUE(read.entry.items.empty());
  EXPECT_EQ(read.entry.source, std::nullopt);
  EXPECT_EQ(read.entry.explicitSourceBundleId, std::nullopt);
  EXPECT_EQ(read.entry.sourceProcessId, -1);

  // Equality follows the items' order.
  Event::EntryCaptured swapped = fullEvent();
  // Both items are still there with the same contents, so only their order can make the events
  // differ.
  std::swap(swapped.entry.items[0], swapped.entry.items[1]);
  EXPECT_NE(swapped, fullEvent());
  Event::EntryCaptured renamed = fullEvent();
  // Dropping one optional field deep inside the source must be enough to make two events unequal.
  renamed.entry.source->bundleId.reset();
  EXPECT_NE(renamed, fullEvent());
}

TEST(PasteboardMessages, BrokenEventsFailAtTheirKey) {
  struct Case {
    std::vector<std::string> path;
    // An absent value removes the key at the path, and a null object puts a null there. The two
    // fail differently: keyNotFound at the enclosing record, valueNotFound at the key.
    std::optional<XPCObject> value;
    Kind kind;
    const char* failingPath;
  };
  // Leads to the second representation of the first item, the URL one, so the expected paths
  // contain both indices, 0 and 1.
  const std::vector<std::string> representation = {"entry", "items", "0", "representations", "1"};
  auto at = [&](const char* key) {
    std::vector<std::string> path = representation;
    path.push_back(key);
    return path;
  };
  // The numeric rows sit just past the limits. 1 << 31 is 2147483648, one more than a signed
  // 32-bit process id can hold, and -(1 << 31) - 1 is one less than it can hold. 1 << 63 is one
  // above the signed 64-bit maximum. A number out of range counts as corrupted data, but a
  // fraction or a string counts as a type mismatch.
  const Case cases[] = {
      {{"id"}, XPCObject("StartObserving"), Kind::dataCorrupted, "id"},
      {{"id"}, std::nullopt, Kind::keyNotFound, ""},
      {{"entry", "items"}, std::nullopt, Kind::keyNotFound, "entry"},
      {{"entry"}, nullptr, Kind::valueNotFound, "entry"},
      {{"entry"}, XPCArray{}, Kind::typeMismatch, "entry"},
      {{"changeCount"}, std::nullopt, Kind::keyNotFound, ""},
      {{"changeCount"}, 1.5, Kind::typeMismatch, "changeCount"},
      {{"changeCount"}, std::uint64_t{1} << 63, Kind::dataCorrupted, "changeCount"},
      {{"entry", "sourceProcessId"}, std::int64_t{1} << 31, Kind::dataCorrupted, "entry.sourceProcessId"},
      {{"entry", "sourceProcessId"}, std::uint64_t{1} << 31, Kind::dataCorrupted, "entry.sourceProcessId"},
      {{"entry", "sourceProcessId"}, -(std::int64_t{1} << 31) - 1, Kind::dataCorrupted, "entry.sourceProcessId"},
      {{"entry", "sourceProcessId"}, "4242", Kind::typeMismatch, "entry.sourceProcessId"},
      {{"entry", "source", "name"}, std::nullopt, Kind::keyNotFound, "entry.source"},
      {{"entry", "source", "url"}, nullptr, Kind::valueNotFound, "entry.source.url"},
      {{"entry", "items", "1", "representations"}, std::nullopt, Kind::keyNotFound, "entry.items.1"},
      {at("contentType"), XPCObject("image"), Kind::dataCorrupted, "entry.items.0.representations.1.contentType"},
      {at("contentType"), XPCObject("Text"), Kind::dataCorrupted, "entry.items.0.representations.1.contentType"},
      {at("content"), XPCObject(XPCArray{}), Kind::typeMismatch, "entry.items.0.representations.1.content"},
      {at("mimeType"), std::nullopt, Kind::keyNotFound, "entry.items.0.representations.1"},
  };
  for (const Case& each : cases) {
    // The damage is done to a new copy for each row, so one case cannot affect the next.
    const Failure failure = decodingFailure<Event::EntryCaptured>(eventWith(each.path, each.value));
    std::string name;
    // Joins the path for the failure message, for example "/entry/source/name", because the rows
    // have no names of their own.
    for (const auto& key : each.path) name += "/" + key;
    EXPECT_EQ(failure.kind, each.kind) << name;
    EXPECT_EQ(failure.path, each.failingPath) << name;
  }
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora::XPC::Pasteboard

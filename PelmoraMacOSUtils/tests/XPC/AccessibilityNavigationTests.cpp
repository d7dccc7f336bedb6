/*
 * Pins the wire form of the window requests and of the replies that list windows or report an
 * action's result. Values are encoded and compared with literal dictionaries, and those
 * dictionaries are decoded and encoded again to cover the opposite direction. The message type of
 * a table row is hidden behind a function object, which lets one table mix many types and one loop
 * check them. Further tables cover input that is tolerated, input that is refused with a given
 * error kind and path, and the text that each failure reports when thrown.
 */
#include "PelmoraMacOSUtils/XPC/AccessibilityNavigation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"
#include "Platform/XpcCoding/XPCMessageCoding.hpp"

namespace pelmora::XPC::Accessibility {
namespace TOVEL_UNITY_ID {

using platform::CGRect;
using platform::DecodingError;
using platform::XPCArray;
using platform::XPCDictionary;
using platform::XPCObject;
using Response::Navigation::ActionResult;
using Failure = ActionResult::Failure;

// Creates a fresh encoder for each call, so no encoder state can carry over from one table row to
// the next.
template <class T>
XPCDictionary encoded(const T& value) {
  return platform::XPCDictionaryEncoder().encode(value);
}

/// Decodes `dictionary` as `T` and encodes the result again.
template <class T>
XPCDictionary reencoded(const XPCDictionary& dictionary) {
  // Throws DecodingError when the dictionary does not fit T; the refusal test depends on that
  // exception reaching its loop.
  return encoded(platform::XPCDictionaryDecoder().decode<T>(dictionary));
}

using Reencode = std::function<XPCDictionary(const XPCDictionary&)>;

// Turns the type T into a plain function value. Nothing is decoded when a table is built, only
// when the loop calls the function, so a row that is meant to throw does so inside the loop's try
// block.
template <class T>
Reencode as() {
  return [](const XPCDictionary& dictionary) { return reencoded<T>(dictionary); };
}

/// The path of a decoding failure, keys joined by "/", the missing key last.
std::string failurePath(const DecodingError& error) {
  // For a window whose application lacks its path, the coding path holds "windows", index 0 and
  // "application", and the error's own key is "path". The result is "windows/0/application/path".
  std::string path;
  for (const auto& key : error.context().codingPath) {
    // Array positions are keys with an integer value and are written as numbers; others use their
    // string. The separator is left out while the path is still empty, so the result never starts
    // with "/".
    path += (path.empty() ? "" : "/") + (key.intValue() ? std::to_string(*key.intValue()) : key.stringValue());
  }
  // A missing key is not part of the coding path, which ends at the record that should have held
  // it. Without this line a missing "windowId" at the top level would give an empty path.
  if (error.key()) path += (path.empty() ? "" : "/") + error.key()->stringValue();
  return path;
}

// A rectangle travels as two nested pairs, the origin and then the size, so this equals CGRect(1,
// 2, 30, 40.5). A flat array of four numbers is refused further down.
const XPCObject rectangle = XPCArray{XPCArray{1.0, 2.0}, XPCArray{30.0, 40.5}};

// Holds just the three required keys. "localizedName" and "bundleId" are optional and left out,
// which makes this the expected result when a record carries them as null.
XPCDictionary application() {
  return {{"pelmoraAppId", "app-1"}, {"name", "Notes"}, {"path", "/usr/share/applications/notes.desktop"}};
}

// A complete window record with all its required keys. It returns a new dictionary on each call,
// so tests can change or erase entries without affecting one another.
XPCDictionary window() {
  return {{"id", "notes_42"},         {"windowId", 42},       {"processId", 900},    {"title", "Shopping"},
          {"application", application()}, {"isMinimized", false}, {"isFullscreen", true}};
}

// Covers each request and reply in both directions. Optional values that are unset must leave no
// key behind, and comparing whole dictionaries catches a key that is written by mistake.
TEST(AccessibilityNavigation, RecordsTravelAsTheirKeysAndComeBackUnchanged) {
  // Only the id is set, so the record must consist of that one key. As a signed 32-bit integer
  // 3000000000 would turn negative.
  const Request::GetAllWindows::Window bare{.id = 3'000'000'000u};  // above 2^31: stays unsigned
  // Fills in the optional fields too. The layer of 0 matters: it must still be written, because a
  // value of zero is not the same as no value.
  const Request::GetAllWindows::Window full{
      .id = 7, .processIdentifier = -5, .layer = 0, .name = "Inbox", .bounds = CGRect(1, 2, 30, 40.5)};
  // Field for field the counterpart of window(), so the two have to be changed together.
  Response::Navigation::Window navigable{.id = "notes_42",
                                         .windowId = 42,
                                         .processId = 900,
                                         .title = "Shopping",
                                         .application = {.pelmoraAppId = "app-1",
                                                         .name = "Notes",
                                                         .path = "/usr/share/applications/notes.desktop"},
                                         .isMinimized = false,
                                         .isFullscreen = true};
  // Copied before the optional names are set, so `navigable` keeps none. Listing both windows in
  // one reply shows that the optional keys are decided separately for each entry.
  Response::Navigation::Window described = navigable;
  described.application.localizedName = "Notizen";
  described.application.bundleId = "org.example.notes";
  XPCDictionary describedWindow = window();
  // Replaces the whole nested application record. A plain insert would leave the old one in place,
  // because window() already has that key.
  describedWindow.insert_or_assign("application", XPCDictionary{{"pelmoraAppId", "app-1"},
                                                                {"name", "Notes"},
                                                                {"path", "/usr/share/applications/notes.desktop"},
                                                                {"localizedName", "Notizen"},
                                                                {"bundleId", "org.example.notes"}});

  struct Case {
    const char* name;
    XPCDictionary actual;
    XPCDictionary expected;
    Reencode reencode;
  };
  // Success has no marker of its own: an ActionResult without a failure encodes to an empty
  // dictionary. A failed window list still writes "windows" as an empty array, since the decoder
  // insists on that key.
  const Case cases[] = {
      {"list request", encoded(Request::GetAllWindows{.windows = {bare, full}}),
       {{"id", "GetAllWindows"},
        {"windows", XPCArray{XPCDictionary{{"id", 3'000'000'000}},
                             XPCDictionary{{"id", 7},
                                           {"processIdentifier", -5},
                                           {"layer", 0},
                                           {"name", "Inbox"},
                                           {"bounds", rectangle}}}}},
       as<Request::GetAllWindows>()},
      {"empty list request", encoded(Request::GetAllWindows{}), {{"id", "GetAllWindows"}, {"windows", XPCArray{}}},
       as<Request::GetAllWindows>()},
      {"close without bounds", encoded(Request::CloseWindow{.windowId = "notes_42"}),
       {{"id", "CloseWindow"}, {"windowId", "notes_42"}}, as<Request::CloseWindow>()},
      {"switch", encoded(Request::SwitchToWindow{.windowId = "a_1", .bounds = CGRect(1, 2, 30, 40.5)}),
       {{"id", "SwitchToWindow"}, {"windowId", "a_1"}, {"bounds", rectangle}}, as<Request::SwitchToWindow>()},
      {"minimize", encoded(Request::MinimizeWindow{.windowId = "a_1"}),
       {{"id", "MinimizeWindow"}, {"windowId", "a_1"}}, as<Request::MinimizeWindow>()},
      {"full screen", encoded(Request::ToggleFullscreen{.windowId = "a_1"}),
       {{"id", "ToggleFullscreen"}, {"windowId", "a_1"}}, as<Request::ToggleFullscreen>()},
      {"done", encoded(ActionResult{}), {}, as<ActionResult>()},
      {"permission missing", encoded(ActionResult{Failure(Failure::AccessibilityPermissionMissing{})}),
       {{"failure", XPCDictionary{{"accessibilityPermissionMissing", XPCDictionary{}}}}}, as<ActionResult>()},
      {"window not found", encoded(ActionResult{Failure(Failure::WindowNotFound{})}),
       {{"failure", XPCDictionary{{"windowNotFound", XPCDictionary{}}}}}, as<ActionResult>()},
      {"no close button", encoded(ActionResult{Failure(Failure::CloseButtonNotFound{})}),
       {{"failure", XPCDictionary{{"closeButtonNotFound", XPCDictionary{}}}}}, as<ActionResult>()},
      {"action failed", encoded(ActionResult{Failure(Failure::ActionFailed{"x"})}),
       {{"failure", XPCDictionary{{"actionFailed", XPCDictionary{{"description", "x"}}}}}}, as<ActionResult>()},
      {"window list", encoded(Response::Navigation::WindowList{.windows = {navigable, described}}),
       {{"windows", XPCArray{window(), describedWindow}}}, as<Response::Navigation::WindowList>()},
      {"failed window list",
       encoded(Response::Navigation::WindowList{.failure = Failure(Failure::AccessibilityPermissionMissing{})}),
       {{"windows", XPCArray{}}, {"failure", XPCDictionary{{"accessibilityPermissionMissing", XPCDictionary{}}}}},
       as<Response::Navigation::WindowList>()},
  };
  for (const Case& c : cases) {
    // The first check covers encoding alone, the second decoding followed by encoding. If only the
    // second fails, the decoder is the place to look.
    EXPECT_EQ(c.actual, c.expected) << c.name;
    EXPECT_EQ(c.reencode(c.expected), c.expected) << c.name;
  }
}

// Lists what a decoder accepts without complaint: nulls for optional fields and keys it does not
// know. Each row gives the input and the smaller dictionary that remains after a round trip, which
// shows that tolerated extras are dropped and not passed on.
TEST(AccessibilityNavigation, LenientReadsLeaveOutOptionalsAndForeignKeys) {
  struct Case {
    const char* name;
    XPCDictionary input;
    XPCDictionary reencoded;
    Reencode reencode;
  };
  XPCDictionary nulls = application();
  // An empty XPCObject is a null value, so the key is present but holds nothing. The round trip
  // has to give application() again, without either key.
  nulls.insert_or_assign("localizedName", XPCObject());
  nulls.insert_or_assign("bundleId", XPCObject());
  XPCDictionary listWithExtras = window();
  // Puts the unknown key inside a window, while its table row adds another at the top level, so
  // both depths are covered.
  listWithExtras.insert_or_assign("unknown", XPCArray{1});
  // Foreign keys are also ignored inside a failure: beside "windowNotFound" the key "other" does
  // not count as a second case, and "extra" within the case is dropped. The window number
  // 4294967295 is the largest that fits 32 unsigned bits and must come through unchanged.
  const Case cases[] = {
      {"an empty record is success", {}, {}, as<ActionResult>()},
      {"a null failure is none", {{"failure", XPCObject()}}, {}, as<ActionResult>()},
      {"an empty list", {{"windows", XPCArray{}}}, {{"windows", XPCArray{}}},
       as<Response::Navigation::WindowList>()},
      {"application without optionals", application(), application(), as<Response::Navigation::Application>()},
      {"application with nulls", nulls, application(), as<Response::Navigation::Application>()},
      {"extra keys", {{"windows", XPCArray{listWithExtras}}, {"more", true}}, {{"windows", XPCArray{window()}}},
       as<Response::Navigation::WindowList>()},
      {"one case beside a foreign key",
       {{"failure", XPCDictionary{{"windowNotFound", XPCDictionary{{"extra", 1}}}, {"other", XPCDictionary{}}}}},
       {{"failure", XPCDictionary{{"windowNotFound", XPCDictionary{}}}}}, as<ActionResult>()},
      {"a window number read from an unsigned integer",
       {{"id", "GetAllWindows"},
        {"windows", XPCArray{XPCDictionary{{"id", std::uint64_t{4'294'967'295u}}, {"bounds", XPCObject()}}}}},
       {{"id", "GetAllWindows"}, {"windows", XPCArray{XPCDictionary{{"id", 4'294'967'295}}}}},
       as<Request::GetAllWindows>()},
      {"an action with null bounds", {{"id", "CloseWindow"}, {"windowId", "w_1"}, {"bounds", XPCObject()}},
       {{"id", "CloseWindow"}, {"windowId", "w_1"}}, as<Request::CloseWindow>()},
  };
  for (const Case& c : cases) EXPECT_EQ(c.reencode(c.input), c.reencoded) << c.name;
}

// Any single bad field refuses the whole message. Missing, null, wrongly typed and out-of-range
// values are told apart by error kind, and the path must point at the exact field.
TEST(AccessibilityNavigation, BadRecordsAreRefusedWhole) {
  using Kind = DecodingError::Kind;
  struct Case {
    const char* name;
    XPCDictionary input;
    Reencode reencode;
    Kind kind;
    std::string path;
    // Empty by default, which tells the loop not to compare the description. It is filled in only
    // for rows where the wording is part of what is pinned.
    std::string debugDescription = {};
  };
  // A valid request that many rows start from. Each changes it in one or two places, so the cause
  // of the refusal stays visible in the row.
  const XPCDictionary close{{"id", "CloseWindow"}, {"windowId", "w_1"}};
  // Takes the dictionary by value and returns the changed copy, so `close` stays intact for the
  // rows that follow. It replaces an existing key as well as adding a new one.
  auto with = [](XPCDictionary dictionary, const char* key, XPCObject value) {
    dictionary.insert_or_assign(key, std::move(value));
    return dictionary;
  };
  auto without = [](XPCDictionary dictionary, const char* key) {
    dictionary.erase(key);
    return dictionary;
  };
  // Wraps one window entry in an otherwise valid request, which is why the paths of these rows
  // start with "windows/0/".
  auto listOf = [](XPCDictionary entry) {
    return XPCDictionary{{"id", "GetAllWindows"}, {"windows", XPCArray{std::move(entry)}}};
  };
  // Replies carry no message id, so this wrapper has only the "windows" key, unlike the request
  // wrapper above.
  auto reply = [](XPCDictionary entry) { return XPCDictionary{{"windows", XPCArray{std::move(entry)}}}; };
  auto failure = [](XPCDictionary cases) { return XPCDictionary{{"failure", std::move(cases)}}; };
  const std::string unexpectedID = "Unexpected message ID";
  const std::string caseCount = "Invalid number of keys found, expected one.";

  // Limits are tested at the first value outside the range: 4294967296 is 2^32 for a window number
  // and 2147483648 is 2^31 for a process identifier. Flat bounds fail at "bounds/0", where a
  // number stands in place of the first pair; bounds with one pair fail at "bounds/1", because the
  // second is not there. "WindowNotFound" with a capital letter names no case, as keys are matched
  // exactly.
  const Case cases[] = {
      {"close read as minimize", close, as<Request::MinimizeWindow>(), Kind::dataCorrupted, "id", unexpectedID},
      {"id in another case", with(close, "id", "closeWindow"), as<Request::CloseWindow>(), Kind::dataCorrupted, "id",
       unexpectedID},
      {"foreign id", {{"id", "AppMenuBar"}, {"windows", XPCArray{}}}, as<Request::GetAllWindows>(),
       Kind::dataCorrupted, "id", unexpectedID},
      {"missing id", without(close, "id"), as<Request::CloseWindow>(), Kind::keyNotFound, "id"},
      {"null id", with(close, "id", XPCObject()), as<Request::CloseWindow>(), Kind::valueNotFound, "id"},
      {"the id before a missing field", without(close, "windowId"), as<Request::SwitchToWindow>(),
       Kind::dataCorrupted, "id", unexpectedID},
      {"missing window id", without(with(close, "id", "SwitchToWindow"), "windowId"), as<Request::SwitchToWindow>(),
       Kind::keyNotFound, "windowId"},
      {"null window id", with(close, "windowId", XPCObject()), as<Request::CloseWindow>(), Kind::valueNotFound,
       "windowId"},
      {"numeric window id", with(close, "windowId", 5), as<Request::CloseWindow>(), Kind::typeMismatch, "windowId"},
      {"flat bounds", with(close, "bounds", XPCArray{1.0, 2.0, 3.0, 4.0}), as<Request::CloseWindow>(),
       Kind::typeMismatch, "bounds/0"},
      {"short bounds", with(close, "bounds", XPCArray{XPCArray{1.0, 2.0}}), as<Request::CloseWindow>(),
       Kind::valueNotFound, "bounds/1"},
      {"text bounds", with(close, "bounds", "1,2,3,4"), as<Request::CloseWindow>(), Kind::typeMismatch, "bounds"},
      {"no windows", {{"id", "GetAllWindows"}}, as<Request::GetAllWindows>(), Kind::keyNotFound, "windows"},
      {"negative window number", listOf({{"id", -1}}), as<Request::GetAllWindows>(), Kind::dataCorrupted,
       "windows/0/id"},
      {"window number beyond 32 bits", listOf({{"id", 4'294'967'296}}), as<Request::GetAllWindows>(),
       Kind::dataCorrupted, "windows/0/id"},
      {"owner beyond Int32", listOf({{"id", 1}, {"processIdentifier", 2'147'483'648}}), as<Request::GetAllWindows>(),
       Kind::dataCorrupted, "windows/0/processIdentifier"},
      {"layer as text", listOf({{"id", 1}, {"layer", "0"}}), as<Request::GetAllWindows>(), Kind::typeMismatch,
       "windows/0/layer"},
      {"name as number", listOf({{"id", 1}, {"name", 3}}), as<Request::GetAllWindows>(), Kind::typeMismatch,
       "windows/0/name"},
      {"reply without windows beside a failure", failure({{"windowNotFound", XPCDictionary{}}}),
       as<Response::Navigation::WindowList>(), Kind::keyNotFound, "windows"},
      {"window without application", reply(without(window(), "application")),
       as<Response::Navigation::WindowList>(), Kind::keyNotFound, "windows/0/application"},
      {"application without path", reply(with(window(), "application", without(application(), "path"))),
       as<Response::Navigation::WindowList>(), Kind::keyNotFound, "windows/0/application/path"},
      {"flag as text", reply(with(window(), "isMinimized", "no")), as<Response::Navigation::WindowList>(),
       Kind::typeMismatch, "windows/0/isMinimized"},
      {"null title", reply(with(window(), "title", XPCObject())), as<Response::Navigation::WindowList>(),
       Kind::valueNotFound, "windows/0/title"},
      {"no case", failure({}), as<ActionResult>(), Kind::typeMismatch, "failure", caseCount},
      {"only foreign keys", failure({{"WindowNotFound", XPCDictionary{}}}), as<ActionResult>(), Kind::typeMismatch,
       "failure", caseCount},
      {"two cases", failure({{"windowNotFound", XPCDictionary{}}, {"closeButtonNotFound", XPCDictionary{}}}),
       as<ActionResult>(), Kind::typeMismatch, "failure", caseCount},
      {"case that is no record", failure({{"windowNotFound", true}}), as<ActionResult>(), Kind::typeMismatch,
       "failure/windowNotFound"},
      {"action failed without description", failure({{"actionFailed", XPCDictionary{}}}), as<ActionResult>(),
       Kind::keyNotFound, "failure/actionFailed/description"},
      {"failure that is no record", {{"failure", "windowNotFound"}}, as<ActionResult>(), Kind::typeMismatch,
       "failure"},
      {"a bad failure rejects its list", {{"windows", XPCArray{}}, {"failure", XPCDictionary{}}},
       as<Response::Navigation::WindowList>(), Kind::typeMismatch, "failure", caseCount},
  };
  for (const Case& c : cases) {
    try {
      (void)c.reencode(c.input);
      // Reached only if decoding did not throw. Without it, a bad record that is accepted would
      // pass unnoticed, because the other checks sit in the catch block.
      ADD_FAILURE() << c.name << ": decoded";
    } catch (const DecodingError& error) {
      // The error's own text is added to the message, since the kind alone says little about why a
      // row behaved differently.
      EXPECT_EQ(error.kind(), c.kind) << c.name << ": " << error.what();
      EXPECT_EQ(failurePath(error), c.path) << c.name;
      if (!c.debugDescription.empty()) {
        EXPECT_EQ(error.context().debugDescription, c.debugDescription) << c.name;
      }
      // Case-count errors must also name the type that could not be read. The expected name is the
      // bare "Failure", without the type it is nested in.
      if (c.debugDescription == caseCount) {
        EXPECT_EQ(error.type()->name(), "Failure") << c.name;
      }
    }
  }
}

// Checks that the text is the same through every accessor and after being thrown. Three cases have
// fixed sentences, while ActionFailed reports the description it carries.
TEST(AccessibilityNavigation, AFailureIsAnErrorDescribedByItsCase) {
  const std::pair<Failure, std::string> cases[] = {
      {Failure(Failure::AccessibilityPermissionMissing{}),
       "The application does not have accessibility permissions granted."},
      {Failure(Failure::WindowNotFound{}), "The window was not found."},
      {Failure(Failure::CloseButtonNotFound{}), "The window has no close button."},
      {Failure(Failure::ActionFailed{"x"}), "x"},
  };
  for (const auto& [failure, text] : cases) {
    EXPECT_EQ(failure.errorDescription(), text);
    EXPECT_EQ(failure.localizedDescription(), text);
    EXPECT_EQ(failure.domain().id(), Log::Domains::DesktopUtils::id);
    try {
      // Throws a copy of the table entry and catches it through the base class, so what() must
      // work without knowledge of the concrete type. EXPECT_STREQ compares characters; a plain
      // comparison of the two C strings would compare addresses.
      throw failure;
    } catch (const PelmoraError& thrown) {
      EXPECT_STREQ(thrown.what(), text.c_str());
    }
  }
  // A decoded failure keeps its case.
  const auto decoded = platform::XPCDictionaryDecoder().decode<ActionResult>(
      XPCDictionary{{"failure", XPCDictionary{{"actionFailed", XPCDictionary{{"description", "The window moved"}}}}}});
  // Stops the test here if no failure was decoded, because the next lines dereference it.
  ASSERT_TRUE(decoded.failure);
  // std::get throws for any other case, so the text is only compared once the case itself is
  // right.
  EXPECT_EQ(std::get<Failure::ActionFailed>(decoded.failure->value()).description, "The window moved");
  EXPECT_STREQ(decoded.failure->what(), "The window moved");
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora::XPC::Accessibility

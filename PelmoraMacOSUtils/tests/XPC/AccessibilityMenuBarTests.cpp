/*
 * Pins the wire form of the menu-bar messages: which keys each request and reply writes, what a
 * decoder tolerates, and which error it raises for bad input. Valid values are compared with
 * hand-written dictionaries and decoded back, while invalid dictionaries sit in tables that give
 * the expected error kind and coding path. Two small builders supply valid records, so a bad row
 * differs from a good one only in the field under test. The helpers that encode, decode and check
 * refusals come from the message coding test header. The tests share no mutable state and can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "PelmoraMacOSUtils/XPC/AccessibilityMenuBar.hpp"
#include "XPC/MessageCodingTesting.hpp"

namespace pelmora::XPC::Accessibility {
namespace TOVEL_UNITY_ID {

using namespace MessageCodingTesting;
using Item = Response::AppMenuBar::Item;
using Menu = Response::AppMenuBar::Menu;
using Response::Failure;

// Checked at compile time, because these strings are what the decoder compares with the "id" key.
// Renaming one stops the build instead of leaving two sides that no longer understand each other.
static_assert(messageID<Request::AppMenuBar> == "AppMenuBar");
static_assert(messageID<Request::ObserveMenuBarChange> == "ObserveMenuBarChange");
static_assert(messageID<Request::PressMenuItem> == "PressMenuItem");
static_assert(!IdentifiableMessage<Response::AppMenuBar> && !IdentifiableMessage<Item>, "replies carry no message id");

// Builds a valid item that has only its required keys, with the id doubling as the title. Entries
// of `extra` are applied last, so they can add an optional key such as "keyCode" or replace a
// required one, as {"isEnabled", 1} does to provoke a type mismatch.
XPCDictionary itemRecord(const char* id, XPCArray path, XPCDictionary extra = {}) {
  XPCDictionary item{{"id", id},          {"path", std::move(path)}, {"title", id},
                     {"isEnabled", true}, {"isHidden", false},       {"isChecked", false}};
  // insert_or_assign is needed for the replacing case, since a plain insert would keep the default
  // value. Moving out of `extra` is fine because it is this function's own copy.
  for (auto& [key, value] : extra) item.insert_or_assign(key, std::move(value));
  return item;
}

/// A reply with one menu "File" holding `items`.
XPCDictionary replyWith(XPCArray items) {
  // There is exactly one menu, so the coding path of any error inside an item starts with
  // "menus.0.items." followed by the item's index.
  return {{"menus", XPCArray{XPCDictionary{{"id", "m1"}, {"title", "File"}, {"items", std::move(items)}}}}};
}

// Encoding is compared as a whole dictionary, so a surplus key fails the test just as a missing
// one does. The decoding half uses values that differ from the encoded ones.
TEST(AccessibilityMenuBarMessages, RequestsWriteTheirIDAndTheirFieldsUnderTheirOwnKeys) {
  EXPECT_EQ(encoded(Request::AppMenuBar{.pid = 4242, .useCache = false}),
            (XPCDictionary{{"id", "AppMenuBar"}, {"pid", 4242}, {"useCache", false}}));
  EXPECT_EQ(encoded(Request::ObserveMenuBarChange{}), (XPCDictionary{{"id", "ObserveMenuBarChange"}}));
  EXPECT_EQ(encoded(Request::PressMenuItem{.path = {"File", "Export", "PDF…"}}),
            (XPCDictionary{{"id", "PressMenuItem"}, {"path", XPCArray{"File", "Export", "PDF…"}}}));

  // A negative pid is accepted here: the field is limited to the Int32 range, not to positive
  // numbers.
  const auto appMenuBar = decoded<Request::AppMenuBar>({{"id", "AppMenuBar"}, {"pid", -7}, {"useCache", false}});
  EXPECT_EQ(appMenuBar.pid, -7);
  EXPECT_FALSE(appMenuBar.useCache);
  // The "extra" key has no matching field and is skipped without an error, so a sender may add
  // keys that this decoder does not know.
  EXPECT_EQ(decoded<Request::PressMenuItem>({{"id", "PressMenuItem"}, {"path", XPCArray{"a", "b"}}, {"extra", 1}}).path,
            (std::vector<std::string>{"a", "b"}));
  // This request has no fields besides its id, so the check is simply that decoding does not
  // throw. The text under "useCache" would be the wrong type in the menu-bar request but is not
  // looked at here.
  decoded<Request::ObserveMenuBarChange>({{"id", "ObserveMenuBarChange"}, {"useCache", "ignored"}});
}

// Only a real boolean false turns the cache off. A missing, null or wrongly typed value falls back
// to true instead of raising an error, unlike "pid", where text or null refuses the whole request.
TEST(AccessibilityMenuBarMessages, UseCacheReadsAsTrueUnlessItIsFalse) {
  struct Case {
    const char* name;
    // Separates two kinds of absence: nullopt leaves the key out of the request, while an empty
    // XPCObject puts the key there with a null value.
    std::optional<XPCObject> useCache;
    bool expected;
  };
  const Case cases[] = {
      {"missing", std::nullopt, true},
      {"false", false, false},
      {"true", true, true},
      {"null", XPCObject(), true},
      {"text", "no", true},
      {"zero", std::int64_t{0}, true},
      {"record", XPCDictionary{{"value", false}}, true},
  };
  for (const Case& c : cases) {
    XPCDictionary request{{"id", "AppMenuBar"}, {"pid", 1}};
    if (c.useCache) request.emplace("useCache", *c.useCache);
    // The case name is streamed into the message because all rows share this one expectation. For
    // the "zero" row the integer 0 must not be taken for false, so the result is still true.
    EXPECT_EQ(bool(decoded<Request::AppMenuBar>(request).useCache), c.expected) << c.name;
  }
}

// The id is checked before any other field, so a message meant for another request reports its id
// even when its fields are wrong too. A missing key, a null, a wrong type and an unacceptable
// value each have their own error kind.
TEST(AccessibilityMenuBarMessages, BadRequestsAreRefusedWithTheFirstFieldThatFails) {
  const std::string unexpectedID = "Unexpected message ID";
  // Each row holds a name, the input, the error kind, the coding path and, where it matters, the
  // debug description. The pid limits are tested one step outside Int32: 1 << 31 is 2147483648
  // against a maximum of 2147483647, and the negative row is -2147483649 against a minimum of
  // -2147483648. Both have the right type, hence dataCorrupted and not typeMismatch.
  const Refusal appMenuBar[] = {
      {"no pid", {{"id", "AppMenuBar"}, {"useCache", true}}, Kind::keyNotFound, "pid"},
      {"id of another request, checked before the missing pid",
       {{"id", "PressMenuItem"}, {"useCache", true}},
       Kind::dataCorrupted,
       "id",
       unexpectedID},
      {"id in another case", {{"id", "appMenuBar"}, {"pid", 1}}, Kind::dataCorrupted, "id", unexpectedID},
      {"no id", {{"pid", 1}, {"useCache", true}}, Kind::keyNotFound, "id"},
      {"null id", {{"id", nullptr}, {"pid", 1}}, Kind::valueNotFound, "id"},
      {"number id", {{"id", 1}, {"pid", 1}}, Kind::typeMismatch, "id"},
      {"pid as text", {{"id", "AppMenuBar"}, {"pid", "1"}}, Kind::typeMismatch, "pid"},
      {"null pid", {{"id", "AppMenuBar"}, {"pid", nullptr}}, Kind::valueNotFound, "pid"},
      {"pid above Int32", {{"id", "AppMenuBar"}, {"pid", std::int64_t{1} << 31}}, Kind::dataCorrupted, "pid"},
      {"pid below Int32", {{"id", "AppMenuBar"}, {"pid", -(std::int64_t{1} << 31) - 1}}, Kind::dataCorrupted, "pid"},
      {"pid as a huge unsigned",
       {{"id", "AppMenuBar"}, {"pid", std::numeric_limits<std::uint64_t>::max()}},
       Kind::dataCorrupted,
       "pid"},
  };
  for (const Refusal& refusal : appMenuBar) expectRefused<Request::AppMenuBar>(refusal);

  expectRefused<Request::ObserveMenuBarChange>(
      {"id of the menu-bar request", {{"id", "AppMenuBar"}}, Kind::dataCorrupted, "id", unexpectedID});
  // Array elements appear in the path by index: in {"File", 3} the text at index 0 passes and the
  // number at index 1 fails, giving "path.1". The foreign id row has a valid empty path, so only
  // the id can be the cause.
  const Refusal pressMenuItem[] = {
      {"no path", {{"id", "PressMenuItem"}}, Kind::keyNotFound, "path"},
      {"path as text", {{"id", "PressMenuItem"}, {"path", "File"}}, Kind::typeMismatch, "path"},
      {"number in the path", {{"id", "PressMenuItem"}, {"path", XPCArray{"File", 3}}}, Kind::typeMismatch, "path.1"},
      {"foreign id", {{"id", "ObserveMenuBarChange"}, {"path", XPCArray{}}}, Kind::dataCorrupted, "id", unexpectedID},
  };
  for (const Refusal& refusal : pressMenuItem) expectRefused<Request::PressMenuItem>(refusal);
}

// Optional fields are left out of the wire record when unset instead of being written as null.
// Children need a third state: no key means no submenu, and an empty array means a submenu without
// entries.
TEST(AccessibilityMenuBarMessages, ItemsWriteOnlyTheShortcutFieldsTheyHave) {
  // The mask 0x80100000 is 2148532224, just above the Int32 maximum. Passing it through a signed
  // 32-bit integer would turn it into -2146435072, so the value shows that the mask stays unsigned
  // all the way.
  const Item full{.id = "m1.4",
                  .path = {"File", "Save"},
                  .title = "Save",
                  .isEnabled = true,
                  .isHidden = false,
                  .isChecked = true,
                  .glyph = "⌘",
                  .character = "s",
                  .keyCode = 1,
                  .modifiersMask = 0x80100000u,
                  .children = std::nullopt};
  // The flags are not set here, so this item also pins their defaults: the expected record below
  // has all three as false.
  const Item plain{.id = "m1.5", .path = {"File", "Recent"}, .title = "Recent", .children = std::vector<Item>{}};
  const XPCDictionary wire = encoded(Response::AppMenuBar{.menus = {Menu{"m1", "File", {full, plain}}}});

  // There is no "children" key because the item has nullopt there. The mask is expected as a
  // positive 64-bit integer.
  const XPCDictionary expectedFull{{"id", "m1.4"},      {"path", XPCArray{"File", "Save"}},
                                   {"title", "Save"},   {"isEnabled", true},
                                   {"isHidden", false}, {"isChecked", true},
                                   {"glyph", "⌘"},      {"character", "s"},
                                   {"keyCode", 1},      {"modifiersMask", std::int64_t{0x80100000}}};
  const XPCDictionary expectedPlain{{"id", "m1.5"},          {"path", XPCArray{"File", "Recent"}},
                                    {"title", "Recent"},     {"isEnabled", false},
                                    {"isHidden", false},     {"isChecked", false},
                                    {"children", XPCArray{}}};
  EXPECT_EQ(wire,
            (XPCDictionary{
                {"menus", XPCArray{XPCDictionary{
                              {"id", "m1"}, {"title", "File"}, {"items", XPCArray{expectedFull, expectedPlain}}}}}}));

  const auto back = decoded<Response::AppMenuBar>(wire);
  EXPECT_FALSE(back.failure);
  // The size checks are ASSERTs because the lines after them index into the vectors, and going on
  // with too few elements would be undefined behaviour.
  ASSERT_EQ(back.menus.size(), 1u);
  ASSERT_EQ(back.menus[0].items.size(), 2u);
  EXPECT_EQ(back.menus[0].items[0].modifiersMask, 0x80100000u) << "above 2^31, kept unsigned";
  EXPECT_EQ(back.menus[0].items[0].glyph, "⌘");
  EXPECT_EQ(back.menus[0].items[0].children, std::nullopt);
  EXPECT_EQ(back.menus[0].items[1].keyCode, std::nullopt);
  ASSERT_TRUE(back.menus[0].items[1].children);
  EXPECT_TRUE(back.menus[0].items[1].children->empty()) << "empty, not absent";

  // Null shortcut fields read as absent.
  const auto nulls = decoded<Response::AppMenuBar>(
      replyWith({itemRecord("a", {"a"}, {{"glyph", nullptr}, {"keyCode", nullptr}, {"children", nullptr}})}));
  // With a null under each of the three keys the item still decodes, and the fields end up the
  // same as if the keys had been left out.
  EXPECT_EQ(nulls.menus[0].items[0].glyph, std::nullopt);
  EXPECT_EQ(nulls.menus[0].items[0].keyCode, std::nullopt);
  EXPECT_EQ(nulls.menus[0].items[0].children, std::nullopt);
}

// Covers the recursion of items within items. The records are built from the leaves up, because a
// parent takes its children by value and later changes to a child would not reach it.
TEST(AccessibilityMenuBarMessages, AMenuTreeDecodesAsItWasWritten) {
  // File > Export > {PDF (no submenu), Image > {} (an empty submenu)}, three levels.
  const XPCDictionary image = itemRecord("image", {"File", "Export", "Image"}, {{"children", XPCArray{}}});
  const XPCDictionary pdf = itemRecord("pdf", {"File", "Export", "PDF"}, {{"keyCode", 35}});
  const XPCDictionary exportItem = itemRecord("export", {"File", "Export"}, {{"children", XPCArray{pdf, image}}});
  const XPCDictionary quit = itemRecord("quit", {"File", "Quit"});
  const XPCDictionary reply = replyWith({exportItem, quit});

  // A full round trip must reproduce the input exactly, including the difference between
  // "children" being absent on PDF and empty on Image. The checks below then read the decoded
  // fields directly, since two mistakes that cancel out in decoding and encoding would pass this
  // comparison.
  EXPECT_EQ(reencoded<Response::AppMenuBar>(reply), reply);
  const auto back = decoded<Response::AppMenuBar>(reply);
  // Refers into `back`, which therefore has to stay a named variable for the rest of the test.
  // Using at(0) makes an empty menu list throw instead of reading out of bounds.
  const std::vector<Item>& items = back.menus.at(0).items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "export");
  EXPECT_EQ(items[1].id, "quit");
  EXPECT_EQ(items[1].children, std::nullopt);
  ASSERT_TRUE(items[0].children);
  ASSERT_EQ(items[0].children->size(), 2u);
  EXPECT_EQ((*items[0].children)[0].id, "pdf");
  EXPECT_EQ((*items[0].children)[0].keyCode, 35);
  EXPECT_EQ((*items[0].children)[0].children, std::nullopt);
  EXPECT_EQ((*items[0].children)[1].path, (std::vector<std::string>{"File", "Export", "Image"}));
  ASSERT_TRUE((*items[0].children)[1].children);
  EXPECT_TRUE((*items[0].children)[1].children->empty());
}

// A failure is written as a record whose single key names the case and whose value holds that
// case's fields, an empty record if it has none. The "menus" key is written even then, as an empty
// array, because the decoder requires it.
TEST(AccessibilityMenuBarMessages, AFailureReplyHasNoMenusAndItsFailureAsOneCaseKey) {
  EXPECT_EQ(encoded(Response::AppMenuBar{.failure = Failure::accessibilityPermissionMissing()}),
            (XPCDictionary{{"menus", XPCArray{}},
                           {"failure", XPCDictionary{{"accessibilityPermissionMissing", XPCDictionary{}}}}}));
  EXPECT_EQ(
      encoded(Response::AppMenuBar{.failure = Failure::elementNotFound("No menu bar")}),
      (XPCDictionary{{"menus", XPCArray{}},
                     {"failure", XPCDictionary{{"elementNotFound", XPCDictionary{{"description", "No menu bar"}}}}}}));

  // The "note" key beside "operationFailed" names no case, so it is not counted and the record
  // still has exactly one case.
  const auto failed = decoded<Response::AppMenuBar>(
      {{"menus", XPCArray{}},
       {"failure", XPCDictionary{{"operationFailed", XPCDictionary{{"description", "Busy"}}}, {"note", 1}}}});
  ASSERT_TRUE(failed.failure);
  // std::get throws if the variant holds another case, so this line checks the chosen case as well
  // as its text.
  EXPECT_EQ(std::get<Failure::OperationFailed>(failed.failure->value()).description, "Busy");
  EXPECT_EQ(failed.failure->errorDescription(), "Busy");
  EXPECT_FALSE(decoded<Response::AppMenuBar>({{"menus", XPCArray{}}, {"failure", nullptr}}).failure)
      << "null is absent";
}

// One bad field anywhere rejects the complete reply, with no partial menu list as a result. The
// expected paths show how far the decoder got, down to an item three levels deep.
TEST(AccessibilityMenuBarMessages, BadRepliesAreRefusedWhole) {
  const std::string failureType = platform::typeName<Failure>();
  const XPCDictionary permission{{"accessibilityPermissionMissing", XPCDictionary{}}};
  const XPCDictionary elementNotFound{{"elementNotFound", XPCDictionary{{"description", "x"}}}};
  // Supplies the required empty "menus", so that a refusal can only come from the failure value
  // itself.
  const auto failing = [](XPCObject failure) {
    return XPCDictionary{{"menus", XPCArray{}}, {"failure", std::move(failure)}};
  };
  // Removes one required key from the innermost of three nested items. The two outer items stay
  // valid, so the path must run through both "children" arrays to reach it.
  XPCDictionary withoutIsHidden = itemRecord("c", {"a", "b", "c"});
  withoutIsHidden.erase("isHidden");
  const XPCDictionary deepItemWithoutIsHidden = replyWith({itemRecord(
      "a", {"a"}, {{"children", XPCArray{itemRecord("b", {"a", "b"}, {{"children", XPCArray{withoutIsHidden}}})}}})});

  // Zero, two or unknown case names all give the same case-count mismatch on "failure", whereas a
  // known case with a bad body is reported further down its path. Number limits are again one step
  // out: 1 << 32 is 4294967296 against a UInt32 maximum of 4294967295, and 1 << 63 is one above
  // the largest Int64.
  const Refusal refusals[] = {
      {"no menus beside a failure", {{"failure", permission}}, Kind::keyNotFound, "menus"},
      {"menus as a record", {{"menus", XPCDictionary{}}}, Kind::typeMismatch, "menus"},
      {"failure without a case", failing(XPCDictionary{}), Kind::typeMismatch, "failure", kInvalidCaseCount},
      {"failure with two cases",
       failing(XPCDictionary{{"accessibilityPermissionMissing", XPCDictionary{}},
                             {"elementNotFound", XPCDictionary{{"description", "x"}}}}),
       Kind::typeMismatch, "failure", kInvalidCaseCount},
      {"failure naming no case", failing(XPCDictionary{{"permissionMissing", XPCDictionary{}}}), Kind::typeMismatch,
       "failure", kInvalidCaseCount},
      {"failure as text", failing("accessibilityPermissionMissing"), Kind::typeMismatch, "failure"},
      {"case without a record", failing(XPCDictionary{{"accessibilityPermissionMissing", "yes"}}), Kind::typeMismatch,
       "failure.accessibilityPermissionMissing"},
      {"case without its description", failing(XPCDictionary{{"elementNotFound", XPCDictionary{}}}), Kind::keyNotFound,
       "failure.elementNotFound.description"},
      {"description as a number", failing(XPCDictionary{{"operationFailed", XPCDictionary{{"description", 5}}}}),
       Kind::typeMismatch, "failure.operationFailed.description"},
      {"menu without items",
       {{"menus", XPCArray{XPCDictionary{{"id", "m"}, {"title", "t"}}}}},
       Kind::keyNotFound,
       "menus.0.items"},
      {"item without isHidden deep in the tree", deepItemWithoutIsHidden, Kind::keyNotFound,
       "menus.0.items.0.children.0.children.0.isHidden"},
      {"negative modifier mask", replyWith({itemRecord("a", {"a"}, {{"modifiersMask", -1}})}), Kind::dataCorrupted,
       "menus.0.items.0.modifiersMask"},
      {"modifier mask above UInt32", replyWith({itemRecord("a", {"a"}, {{"modifiersMask", std::int64_t{1} << 32}})}),
       Kind::dataCorrupted, "menus.0.items.0.modifiersMask"},
      {"key code above Int64", replyWith({itemRecord("a", {"a"}, {{"keyCode", std::uint64_t{1} << 63}})}),
       Kind::dataCorrupted, "menus.0.items.0.keyCode"},
      {"key code as text", replyWith({itemRecord("a", {"a"}, {{"keyCode", "12"}})}), Kind::typeMismatch,
       "menus.0.items.0.keyCode"},
      {"isEnabled as a number", replyWith({itemRecord("a", {"a"}, {{"isEnabled", 1}})}), Kind::typeMismatch,
       "menus.0.items.0.isEnabled"},
      {"children as a record", replyWith({itemRecord("a", {"a"}, {{"children", elementNotFound}})}), Kind::typeMismatch,
       "menus.0.items.0.children"},
  };
  for (const Refusal& refusal : refusals) expectRefused<Response::AppMenuBar>(refusal);

  // The rows above say nothing about the type recorded in the error, so one case-count mismatch is
  // decoded again to look at it.
  const DecodingError mismatch = decodingError<Response::AppMenuBar>(failing(XPCDictionary{}));
  ASSERT_TRUE(mismatch.type());
  EXPECT_EQ(mismatch.type()->name(), failureType) << "the mismatch names the failure's type";
}

// Runs each failure through encoding, decoding and throwing, and expects the same text at the end.
// The permission case has a fixed sentence, while the other two return the description they were
// given, even an empty one.
TEST(AccessibilityMenuBarMessages, AFailureIsAnErrorDescribedByItsCase) {
  struct Case {
    Failure failure;
    XPCDictionary wire;
    std::string description;
  };
  const Case cases[] = {
      {Failure::accessibilityPermissionMissing(),
       {{"accessibilityPermissionMissing", XPCDictionary{}}},
       "The application does not have accessibility permissions granted."},
      {Failure::elementNotFound("x"), {{"elementNotFound", XPCDictionary{{"description", "x"}}}}, "x"},
      {Failure::operationFailed("The menu bar is busy."),
       {{"operationFailed", XPCDictionary{{"description", "The menu bar is busy."}}}},
       "The menu bar is busy."},
      {Failure::operationFailed(""), {{"operationFailed", XPCDictionary{{"description", ""}}}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(encoded(c.failure), c.wire);
    const Failure back = decoded<Failure>(c.wire);
    // Compares the variant's index, because the text alone cannot tell two cases apart:
    // elementNotFound("x") and operationFailed("x") would read the same.
    EXPECT_EQ(back.value().index(), c.failure.value().index());
    EXPECT_EQ(back.errorDescription(), c.description);
    EXPECT_EQ(back.localizedDescription(), c.description);
    // Catching by reference to the base class proves that callers can handle the failure without
    // knowing its type, and that what() and the domain survive. If the type did not derive from
    // PelmoraError, the exception would pass this handler and fail the test.
    try {
      throw back;
    } catch (const PelmoraError& error) {
      EXPECT_EQ(std::string(error.what()), c.description);
      EXPECT_EQ(error.domain().id(), "macos-utils");
    }
  }
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora::XPC::Accessibility

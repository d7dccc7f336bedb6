/*
 * Checks the text scanners that read backend messages without building a JSON tree. One table
 * drives scanBackendMessage through accepted and refused texts and compares the routing fields it
 * reports. Two further tests cover escaping and splitting of ids, and the listing of an object's
 * members. Throughout, values are expected exactly as written in the source text, with escapes
 * left undecoded.
 */
#include "TovelRuntimeCore/IPC/TovelIPCWebViewBridgeText.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tovel::ipctext {
namespace TOVEL_UNITY_ID {

using Text = std::optional<std::string>;

// One row of the scan table. A row lists arguments only as far as the last field it needs; an
// omitted Text stays empty, which asserts that the scanner reports no such field, not that the
// check is skipped.
struct ScanCase {
  ScanCase(std::string name, std::string text, bool scans = true, Text id = {}, Text method = {}, Text type = {},
           Text targetClientId = {}, Text targetWindowId = {}, bool escaped = false)
      : name(std::move(name)), text(std::move(text)), scans(scans), id(std::move(id)), method(std::move(method)),
        type(std::move(type)), targetClientId(std::move(targetClientId)),
        targetWindowId(std::move(targetWindowId)), escaped(escaped) {}

  std::string name;
  std::string text;
  // When false, the scan must return nothing and the fields below are not compared.
  bool scans;
  Text id;
  Text method;
  Text type;
  Text targetClientId;
  Text targetWindowId;
  // Expected hasEscapedRoutingValue. In the table an escaped id sets it, while an escaped method
  // alone does not.
  bool escaped;
};

// Copies a scanned view into an owned string and keeps an absent field apart from an empty one.
Text text(const std::optional<std::string_view>& value) {
  return value ? Text(std::string(*value)) : std::nullopt;
}

// Duplicates follow the first occurrence even when it is unusable: {"id":1,"id":"late"} yields no
// id, since the number takes the place and the later string is ignored.
TEST(BackendMessageScanTest, OnlyTopLevelMembersAndTheTopLevelMetaDecide) {
  const std::vector<ScanCase> cases{
      {"answer", R"({"jsonrpc":"2.0","id":"c1:7","result":1})", true, "c1:7"},
      {"white space and a chunk", " {\n \"id\" : \"c1:7\" ,\t\"type\" : \"chunk\" }\r\n", true, "c1:7", {}, "chunk"},
      {"nested id before the top-level one", R"({"result":{"id":"inner","type":"chunk"},"id":"outer"})", true,
       "outer"},
      {"nested keys only", R"({"result":{"id":"inner","method":"m","meta":{"targetClientId":"c"}}})", true},
      {"string holding braces and a quoted key", R"({"result":"}{\"id\":\"fake\",[","method":"real"})", true, {},
       "real"},
      {"escaped quote and backslash at a string's end", R"({"params":"a\"}\\","id":"x"})", true, "x"},
      {"brackets inside arrays of strings", R"({"result":[["]"],{"}":"{"}],"method":"m"})", true, {}, "m"},
      {"targets of the top-level meta only",
       R"({"method":"m","params":{"meta":{"targetClientId":"no"}},"meta":{"targetWindowId":"main","more":{"targetClientId":"no"}}})",
       true, {}, "m", {}, {}, "main"},
      {"both targets", R"({"meta":{"targetClientId":"c1","targetWindowId":"w"},"method":"m"})", true, {}, "m", {},
       "c1", "w"},
      {"meta that is no object", R"({"method":"m","meta":"targetClientId"})", true, {}, "m"},
      {"a target that is no string", R"({"method":"m","meta":{"targetClientId":7}})", true, {}, "m"},
      {"numeric id", R"({"id":5,"method":"m"})", true, {}, "m"},
      {"the first occurrence counts", R"({"id":1,"id":"late","method":"m","method":"n"})", true, {}, "m"},
      {"a key that is a value", R"({"key":"id","other":"method"})", true},
      {"escaped id", R"({"id":"c1:\u0037","result":1})", true, "c1:\\u0037", {}, {}, {}, {}, true},
      {"escaped method alone still routes", R"({"method":"a\"b"})", true, {}, "a\\\"b"},
      {"empty object", "{}", true},
      {"array", R"([{"id":"x"}])", false},
      {"open object", R"({"id":"x")", false},
      {"open string", R"({"id":"x})", false},
      {"mismatched brackets", R"({"a":[}],"id":"x"})", false},
      {"trailing text", R"({"id":"x"} {"id":"y"})", false},
      {"missing colon", R"({"id" "x"})", false},
      {"empty text", "", false},
      {"not JSON", "node: warning", false},
  };
  for (const ScanCase& c : cases) {
    // Names the row in failure output, as all rows share the same assertions.
    SCOPED_TRACE(c.name);
    const std::optional<BackendMessageFields> fields = scanBackendMessage(c.text);
    // A failed ASSERT leaves the whole test, so the rows after it do not run.
    ASSERT_EQ(fields.has_value(), c.scans);
    if (!fields) continue;
    EXPECT_EQ(text(fields->id), c.id);
    EXPECT_EQ(text(fields->method), c.method);
    EXPECT_EQ(text(fields->type), c.type);
    EXPECT_EQ(text(fields->targetClientId), c.targetClientId);
    EXPECT_EQ(text(fields->targetWindowId), c.targetWindowId);
    EXPECT_EQ(fields->hasEscapedRoutingValue, c.escaped);
    ASSERT_EQ(fields->idRange.has_value(), c.id.has_value());
    if (c.id) {
      // idRange holds an offset and a length into the original text, not a begin and an end. It
      // covers the id between its quotes, so a caller can replace those characters in place.
      EXPECT_EQ(c.text.substr(fields->idRange->first, fields->idRange->second), *c.id);
    }
  }
}

TEST(BackendMessageScanTest, IdsAreEscapedForJSONStringsAndSplitAtTheirFirstColon) {
  EXPECT_EQ(jsonEscaped("a\tb\nc\rd\"e\\f\x01g\x1f/\xc3\xa9"), "a\\tb\\nc\\rd\\\"e\\\\f\\u0001g\\u001f/\xc3\xa9");
  EXPECT_EQ(jsonEscaped(""), "");

  // Only the first colon separates, so the second part may hold colons of its own.
  const auto split = splitBridgeId("a:b:c");
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->first, "a");
  EXPECT_EQ(split->second, "b:c");
  // Both parts must be non-empty and the colon must be present.
  for (const std::string_view invalid : {":b", "a:", "ab", ""}) EXPECT_FALSE(splitBridgeId(invalid)) << invalid;
}

// Members come back in written order with duplicates kept: "id" appears twice here, and the one
// nested in the array is not listed.
TEST(BackendMessageScanTest, AnObjectsMembersAreFoundAsWrittenWithTheirValuesText) {
  const std::string text = R"( { "id" : 8 , "a\"b":[1,{"id":2}], "s":"x\"}" ,"id":null} )";
  const auto members = scanObjectMembers(text);
  ASSERT_TRUE(members.has_value());
  std::vector<std::pair<std::string, std::string>> found;
  for (const MemberText& member : *members) {
    // Offsets count from the start of the whole text, including the leading space, and a string
    // value's range includes its quotes, unlike idRange.
    found.emplace_back(member.key, text.substr(member.valueOffset, member.valueLength));
  }
  EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{
                       {"id", "8"}, {"a\\\"b", R"([1,{"id":2}])"}, {"s", R"("x\"}")"}, {"id", "null"}}));
  // An empty object is a success with no members, distinct from the empty optional given for
  // malformed text.
  ASSERT_TRUE(scanObjectMembers("{}").has_value());
  EXPECT_TRUE(scanObjectMembers("{}")->empty());
  for (const std::string_view invalid : {"[1]", "{", R"({"a":1} x)", R"({"a":[1})", R"({"a" 1})", ""}) {
    EXPECT_FALSE(scanObjectMembers(invalid).has_value()) << invalid;
  }
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::ipctext

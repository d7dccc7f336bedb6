/*
 * Checks the text form of item references: a JSON payload in unpadded base64url that names an
 * event or a reminder and may carry an occurrence date. One test undoes the encoding by hand to
 * see the exact bytes, then reads the text back. The other feeds hand-made payloads to
 * decodeItemReference. The reader passes the kind it expects, and a wrong kind gives the same
 * message as a damaged text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "Platform/Foundation/JSONEncoder.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Values/Date.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Calendar/CalendarItemReference.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

/// Standard base64 of `json`, padding kept.
std::string paddedBase64(std::string_view json) { return platform::Data::fromString(json).base64EncodedString(); }

/// The text of the error reading `text` throws, or "" when it is read.
std::string readFailure(std::string_view text, std::string_view kind) {
  // Another type of exception is not caught here and fails the test, so a parser error that leaks
  // out of the decoder is noticed.
  try {
    decodeItemReference(text, kind);
    return "";
  } catch (const NativeMethodError& error) {
    return error.text();
  }
}

const std::string invalid = "[TOVEL_PERSONAL_DATA_ERROR:INVALID_REFERENCE] The item reference is invalid.";

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(CalendarItemReference, WrittenReferencesAreUnpaddedBase64URLOfTheMembersInOrder) {
  // 0.75 s past 2025-01-01: a fraction and bytes that give "-", "_" and padding in standard base64.
  const platform::Date occurrence(757382400.75);
  // 757382400 is 8766 days of 86400 seconds, so dates count from 2001-01-01.
  const CalendarItemReferenceDTO ref = eventItemReference("cal-1/uid?>>", occurrence);
  EXPECT_EQ(ref.value.find_first_of("+/="), std::string::npos) << ref.value;

  std::string base64 = ref.value;
  // Restores standard base64 for fromBase64: the two URL characters are swapped back, then "=" is
  // added until the length is a multiple of four.
  for (char& c : base64) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (base64.size() % 4 != 0) base64 += '=';
  platform::Data bytes;
  ASSERT_TRUE(platform::Data::fromBase64(base64, bytes));
  // The encoder writes "/" with a backslash before it, and the absent eventIdentifier leaves no
  // key.
  EXPECT_EQ(bytes.asStringView(),
            R"({"version":1,"kind":"event","identifier":"cal-1\/uid?>>","occurrenceDate":757382400.75})");

  const CalendarItemReferencePayload payload = decodeItemReference(ref.value, "event");
  EXPECT_EQ(payload.itemIdentifier(), "cal-1/uid?>>");
  EXPECT_EQ(payload.occurrenceDate, occurrence);
  EXPECT_EQ(readFailure(ref.value, "reminder"), invalid);

  const CalendarItemReferenceDTO reminder = reminderItemReference("r1");
  EXPECT_EQ(decodeItemReference(reminder.value, "reminder").kind, "reminder");
  EXPECT_EQ(decodeItemReference(reminder.value, "reminder").occurrenceDate, std::nullopt);
  EXPECT_EQ(readFailure(reminder.value, "event"), invalid);
  // The value can be pasted into JSON unescaped because base64url uses letters, digits, "-" and
  // "_".
  EXPECT_EQ(boost::json::parse(platform::JSONEncoder().encode(reminder).asStringView()),
            boost::json::parse(R"({"value":")" + reminder.value + R"("})"));
}

TEST(CalendarItemReference, ReadingAcceptsWhatThePayloadAllowsAndRejectsTheRest) {
  struct Case {
    std::string text;
    std::optional<std::string> identifier;  // absent: invalid
  };
  const std::string padded = paddedBase64(R"({"identifier":"a?>"})");
  // Makes sure the row tests what it is meant to: "a?>" encodes to "YT8+", and the 20 bytes need
  // one "=".
  ASSERT_NE(padded.find_first_of("+/="), std::string::npos) << padded;
  // Filled up below to a length of 4n + 1, which no base64 text can have, as the one character
  // left over carries 6 bits and not a whole byte.
  std::string shortened = itemReferenceText(CalendarItemReferencePayload{1, "event", "abcde", {}, {}});
  while (shortened.size() % 4 != 1) shortened += 'A';
  // Version 2 is accepted while the string "1" is not, so the type is checked though a different
  // number is not refused.
  const std::vector<Case> cases = {
      {paddedBase64(R"({"identifier":"x"})"), "x"},                         // no kind: either kind
      {paddedBase64(R"({"eventIdentifier":"e"})"), "e"},                    // fallback
      {paddedBase64(R"({"identifier":"x","eventIdentifier":"e"})"), "x"},  // identifier first
      {padded, "a?>"},                                                      // standard alphabet, padding kept
      {paddedBase64(R"({"version":2,"kind":"reminder","identifier":"x"})"), "x"},
      {paddedBase64(R"({"identifier":"","eventIdentifier":"e"})"), std::nullopt},  // no fallback from ""
      {paddedBase64(R"({"kind":"reminder"})"), std::nullopt},
      {paddedBase64(R"({"version":"1","identifier":"x"})"), std::nullopt},
      {paddedBase64(R"({"identifier":7})"), std::nullopt},
      {paddedBase64(R"({"identifier":"x","occurrenceDate":"today"})"), std::nullopt},
      {paddedBase64(R"(["x"])"), std::nullopt},
      {paddedBase64("not json"), std::nullopt},
      {shortened, std::nullopt},
      {"ab!c", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.text);
    if (row.identifier) {
      // Read as a reminder, since one row names that kind and the rows without a kind match
      // either.
      EXPECT_EQ(decodeItemReference(row.text, "reminder").itemIdentifier(), row.identifier);
    } else {
      EXPECT_EQ(readFailure(row.text, "reminder"), invalid);
    }
  }
  EXPECT_EQ(decodeItemReference(cases.front().text, "event").itemIdentifier(), "x");
}

}  // namespace tovel

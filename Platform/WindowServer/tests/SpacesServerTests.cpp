/*
 * Tests the event byte format and the headless spaces server through the public functions. The
 * fixture installs a fresh server for each test, sets its state directly, and checks what the free
 * functions then report.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Platform/WindowServer/Spaces.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

class SpacesServerTest : public ::testing::Test {
 protected:
  // The member initializer has already made the server when this body runs. The destructor
  // uninstalls it, so its state does not reach the next test.
  SpacesServerTest() { SpacesServer::install(server_); }
  ~SpacesServerTest() override { SpacesServer::install(nullptr); }

  std::shared_ptr<HeadlessSpacesServer> server_ = std::make_shared<HeadlessSpacesServer>();
};

TEST_F(SpacesServerTest, EventsSerializeToRecordsAndBackKeepingOtherRecords) {
  auto event = CGEventCreateKeyboardEvent(124, true);
  ASSERT_TRUE(event);
  CGEventSetFlags(event, 0x40001);
  // A negative value checks that the sign survives the trip through unsigned bytes.
  CGEventSetIntegerValueField(event, 135, -2147483647);
  CGEventSetDoubleValueField(event, 139, 1.401298464324817e-45);
  auto bytes = CGEventCreateData(event);
  // Each record: length and tag, big-endian, then the payload.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 8),
            (std::vector<std::uint8_t>{0, 4, 0, 1, kCGEventKeyDown, 0, 0, 0}));

  // A record appended to the bytes comes back as it was, tag masked to 14 bits.
  bytes.insert(bytes.end(), {0x00, 0x03, 0xD0, 0x6D, 7, 8, 9});
  auto rebuilt = CGEventCreateFromData(bytes);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->type, kCGEventKeyDown);
  EXPECT_EQ(rebuilt->flags, 0x40001u);
  EXPECT_EQ(rebuilt->integerFields, event->integerFields);
  EXPECT_EQ(rebuilt->doubleFields, event->doubleFields);
  EXPECT_EQ(rebuilt->otherRecords, (std::vector<CGEventFieldRecord>{{4205, {7, 8, 9}}}));
  auto expected = bytes;
  // The added record is the last 7 bytes, so the fifth byte from the end is its high tag byte,
  // 0xD0, which masking turns into 0x10.
  expected[expected.size() - 5] = 0x10;  // written back with the masked tag
  EXPECT_EQ(CGEventCreateData(rebuilt), expected);

  // One input for each check of the parser: 3 bytes where a header needs 4, a length of 9 with 1
  // byte left, and a type payload of 2 bytes instead of 4.
  for (const auto& broken : std::vector<std::vector<std::uint8_t>>{
           {0, 4, 0},                 // a cut header
           {0, 9, 0, 2, 1},           // a cut payload
           {0, 2, 0, 1, 10, 0}}) {    // a type of the wrong size
    EXPECT_EQ(CGEventCreateFromData(broken), nullptr);
  }
  // No records at all is valid input and gives a default event, unlike the broken inputs above.
  EXPECT_TRUE(CGEventCreateFromData({}));

  CGEventPost(CGEventTapLocation::session, rebuilt);
  ASSERT_EQ(server_->postedEvents().size(), 1u);
  EXPECT_EQ(server_->postedEvents()[0].event, *rebuilt);
  server_->setMakesEvents(false);
  EXPECT_EQ(CGEventCreate(), nullptr);
}

TEST_F(SpacesServerTest, SpacesAndHotKeysAnswerFromTheModel) {
  const CGSConnectionID connection = CGSMainConnectionID();
  // A new server starts with one display whose current space is 1.
  EXPECT_EQ(CGSGetActiveSpace(connection), 1);
  server_->setDisplays({{"Main", 3, {{3, 0}, {4, 4}}}});
  // Setting the displays moved the active space to the first display's current one.
  EXPECT_EQ(CGSGetActiveSpace(connection), 3);
  EXPECT_EQ(CGSSpaceGetType(connection, 4), 4u);
  EXPECT_EQ(cfCast<CFString>(CGSCopyManagedDisplayForSpace(connection, 4))->string(), "Main");
  EXPECT_EQ(CGSCopyManagedDisplayForSpace(connection, 9), nullptr);
  server_->setSpacesOfWindow(7, {3, 4});
  // The first 7 is the mask and the second is the window number set just above.
  auto spaces = cfCast<CFArray>(CGSCopySpacesForWindows(connection, 7, CFArray::create({CFNumber::create(7)})));
  ASSERT_TRUE(spaces);
  EXPECT_EQ(spaces->count(), 2u);

  std::uint16_t keyCode = 0;
  std::uint32_t modifiers = 0;
  // The hot key has no entry yet, so both reading and enabling it must fail.
  EXPECT_NE(CGSGetSymbolicHotKeyValue(79, nullptr, &keyCode, &modifiers), kCGErrorSuccess);
  EXPECT_NE(CGSSetSymbolicHotKeyEnabled(79, true), kCGErrorSuccess);
  server_->setSymbolicHotKey(79, HeadlessSpacesServer::SymbolicHotKeyValue{123, 0x40000, false});
  EXPECT_EQ(CGSGetSymbolicHotKeyValue(79, nullptr, &keyCode, &modifiers), kCGErrorSuccess);
  EXPECT_EQ(keyCode, 123);
  EXPECT_EQ(modifiers, 0x40000u);
  // The entry was stored as disabled, yet its value could be read; only the enabling call below
  // changes the flag.
  EXPECT_FALSE(CGSIsSymbolicHotKeyEnabled(79));
  EXPECT_EQ(CGSSetSymbolicHotKeyEnabled(79, true), kCGErrorSuccess);
  EXPECT_TRUE(CGSIsSymbolicHotKeyEnabled(79));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform

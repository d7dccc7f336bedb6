/*
 * Checks the wire coding of frames from both directions: what the encoder writes must decode to
 * the same values, and what breaks the format must be refused with `FrameError`. Valid frames are
 * encoded first, then cut, extended or patched byte by byte to imitate a peer that does not use
 * this encoder. Offsets are therefore written as sums of field sizes, and a change to the layout
 * of a frame means changing them too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "Platform/Xpc/XPCCoding.hpp"

namespace platform::xpc {
namespace TOVEL_UNITY_ID {

// Drops the length header, because `decodeFrameBody` takes only what follows it.
std::vector<std::uint8_t> bodyOf(const Frame& frame) {
  std::vector<std::uint8_t> bytes = encodeFrame(frame);
  return {bytes.begin() + kFrameHeaderLength, bytes.end()};
}

TEST(XPCCoding, EveryKindSurvivesTheRoundTrip) {
  Frame frame;
  frame.kind = FrameKind::message;
  frame.flags = kFlagExpectsReply | kFlagSync;
  frame.id = 0x0102030405060708ULL;
  frame.replyTo = std::numeric_limits<std::uint64_t>::max();
  // The values sit at edges: the unsigned maximum does not fit a signed integer, the string holds
  // a NUL and so needs its explicit length of 7, and empty containers appear inside others.
  frame.payload = XPCDictionary{
      {"null", XPCObject()},
      {"false", false},
      {"true", true},
      {"int", std::int64_t{-9'000'000'000'000'000'000}},
      {"uint", std::numeric_limits<std::uint64_t>::max()},
      {"double", -0.125},
      {"string", std::string("caf\xc3\xa9\0x", 7)},
      {"empty", ""},
      {"data", XPCData{0, 255, 7}},
      {"array", XPCArray{1, "two", XPCArray{}, XPCDictionary{}}},
      {"nested", XPCDictionary{{"a", XPCDictionary{{"b", XPCArray{nullptr}}}}}},
      {"endpoint", XPCEndpoint{"anonymous.00112233445566778899aabbccddeeff"}},
      {"endpoints", XPCArray{XPCEndpoint{"app.example.broker"}, XPCEndpoint{"_-9"}}},
  };
  std::vector<std::uint8_t> bytes = encodeFrame(frame);
  // The length field does not count its own four bytes.
  ASSERT_EQ(decodeFrameLength(std::span<const std::uint8_t, 4>(bytes.data(), 4)), bytes.size() - 4);
  Frame decoded = decodeFrameBody(bodyOf(frame));
  EXPECT_EQ(decoded.kind, frame.kind);
  EXPECT_EQ(decoded.flags, frame.flags);
  EXPECT_EQ(decoded.id, frame.id);
  EXPECT_EQ(decoded.replyTo, frame.replyTo);
  EXPECT_EQ(decoded.payload, frame.payload);
  // The two integer kinds must stay distinct through the coding, not just keep their numeric
  // value.
  EXPECT_EQ(decoded.payload.at("int").kind(), XPCObject::Kind::int64);
  EXPECT_EQ(decoded.payload.at("uint").kind(), XPCObject::Kind::uint64);
  ASSERT_NE(decoded.payload.at("endpoint").endpoint(), nullptr);
  EXPECT_EQ(decoded.payload.at("endpoint").endpoint()->name, "anonymous.00112233445566778899aabbccddeeff");
  EXPECT_EQ(decoded.payload.at("endpoint").string(), nullptr) << "an endpoint is no string";
  EXPECT_EQ(kindName(XPCObject::Kind::endpoint), "endpoint");
}

TEST(XPCCoding, AnEndpointCarriesOnlyAServiceName) {
  // On the wire an endpoint is its tag and its name, nothing more.
  Frame frame;
  frame.payload.emplace("e", XPCEndpoint{"a.b"});
  const std::vector<std::uint8_t> body = bodyOf(frame);
  // The endpoint is the last value in the body, so its bytes are the final eight: one for the tag,
  // four for the length and three for "a.b".
  const std::vector<std::uint8_t> value(body.end() - (1 + 4 + 3), body.end());
  EXPECT_EQ(value, (std::vector<std::uint8_t>{10, 3, 0, 0, 0, 'a', '.', 'b'}));

  for (const std::string& name : {std::string(), std::string(".hidden"), std::string("../escape"),
                                 std::string("a/b"), std::string("a\0b", 3), std::string("caf\xc3\xa9")}) {
    Frame bad;
    bad.payload.emplace("e", XPCEndpoint{name});
    // The encoder refuses the name too, so a local caller cannot send an endpoint that its peer
    // would reject.
    EXPECT_THROW(encodeFrame(bad), FrameError) << "encoding \"" << name << '"';

    // The same value as a peer might send it.
    std::vector<std::uint8_t> sent = bodyOf(Frame{FrameKind::message, 0, 1, 0, XPCDictionary{{"e", "x"}}});
    // Cuts off the string value "x", six bytes with its tag and length, and leaves the key "e"
    // waiting for a value. The endpoint built by hand below takes its place, since the encoder
    // would refuse to write it.
    sent.resize(sent.size() - (1 + 4 + 1));
    sent.push_back(10);
    // The length is written with its low byte first: a name of 3 bytes gives 3, 0, 0, 0.
    for (int shift = 0; shift < 32; shift += 8) sent.push_back(static_cast<std::uint8_t>(name.size() >> shift));
    sent.insert(sent.end(), name.begin(), name.end());
    EXPECT_THROW(decodeFrameBody(sent), FrameError) << "decoding \"" << name << '"';
  }
}

TEST(XPCCoding, FrameLengthsOutsideTheLimitAreRefused) {
  auto header = [](std::uint32_t length) {
    std::array<std::uint8_t, 4> bytes{};
    for (int index = 0; index < 4; ++index) bytes[index] = static_cast<std::uint8_t>(length >> (8 * index));
    return bytes;
  };
  // Zero is refused as well as too much; the limit itself is still valid, as the last check of
  // this group shows.
  EXPECT_THROW(decodeFrameLength(header(0)), FrameError);
  EXPECT_THROW(decodeFrameLength(header(kMaximumFrameLength + 1)), FrameError);
  EXPECT_THROW(decodeFrameLength(header(0xFFFFFFFF)), FrameError);
  EXPECT_EQ(decodeFrameLength(header(kMaximumFrameLength)), kMaximumFrameLength);

  Frame large;
  // The data alone fills the whole limit, so the tags, the key and the body header push the frame
  // over it.
  large.payload.emplace("data", XPCData(kMaximumFrameLength, 1));
  EXPECT_THROW(encodeFrame(large), FrameError);
}

// Builds `depth` arrays, one inside the other, the innermost empty: 1 gives [], 3 gives [[[]]].
XPCObject nestedArrays(std::size_t depth) {
  XPCObject value = XPCArray{};
  for (std::size_t level = 1; level < depth; ++level) value = XPCArray{value};
  return value;
}

TEST(XPCCoding, NestingIsBounded) {
  Frame deepest;
  deepest.payload.emplace("a", nestedArrays(kMaximumDepth));
  // Covers both directions, since `bodyOf` encodes the frame before it is decoded.
  EXPECT_NO_THROW(decodeFrameBody(bodyOf(deepest)));

  Frame tooDeep;
  tooDeep.payload.emplace("a", nestedArrays(kMaximumDepth + 1));
  EXPECT_THROW(encodeFrame(tooDeep), FrameError);

  // A peer may claim any depth: 10000 nested array tags with count 1.
  std::vector<std::uint8_t> body = bodyOf(Frame{});
  body.back() = 1;  // the empty dictionary's count, low byte: one entry
  body.insert(body.end(), {1, 0, 0, 0, 'k'});
  for (int level = 0; level < 10000; ++level) body.insert(body.end(), {8, 1, 0, 0, 0});
  body.push_back(0);
  EXPECT_THROW(decodeFrameBody(body), FrameError);
}

TEST(XPCCoding, MalformedBodiesAreRefused) {
  const std::vector<std::uint8_t> valid = bodyOf(Frame{FrameKind::message, 0, 1, 0, XPCDictionary{{"k", 1}}});
  struct Case {
    const char* name;
    std::vector<std::uint8_t> body;
  };
  // Copies the valid body and changes a single byte, so each such case differs from a good frame
  // in one place.
  auto with = [&](std::size_t offset, std::uint8_t value) {
    std::vector<std::uint8_t> body = valid;
    body[offset] = value;
    return body;
  };
  // The payload starts with its tag (1 byte) and entry count (4), then the key's length (4) and
  // the key "k" (1). The tag of the first value is thus at `payload + 10`.
  const std::size_t payload = kBodyHeaderLength;
  std::vector<std::uint8_t> truncated(valid.begin(), valid.end() - 1);
  std::vector<std::uint8_t> trailing = valid;
  trailing.push_back(0);
  std::vector<std::uint8_t> duplicate = bodyOf(Frame{FrameKind::message, 0, 1, 0, XPCDictionary{{"k", 1}, {"l", 2}}});
  duplicate[payload + 1 + 4 + 4 + 1 + 8 + 4] = 'k';  // the second key becomes "k" too
  std::vector<std::uint8_t> hugeCount = bodyOf(Frame{FrameKind::message, 0, 1, 0, XPCDictionary{{"a", XPCArray{}}}});
  // The empty array ends the body with its count, whose last byte is the highest one.
  hugeCount[hugeCount.size() - 1] = 0x7F;  // the array claims 2^31 elements
  const Case cases[] = {
      {"empty body", {}},
      {"unknown kind", with(0, 9)},
      {"kind zero", with(0, 0)},
      {"unknown flag", with(1, 0x04)},
      {"flags on a reply", [&] { auto body = with(0, 2); body[1] = kFlagExpectsReply; return body; }()},
      {"payload not a dictionary", with(payload, 8)},
      {"unknown tag", with(payload + 1 + 4 + 4 + 1, 42)},
      {"key longer than the frame", with(payload + 1 + 4, 200)},
      {"truncated value", truncated},
      {"bytes left over", trailing},
      {"duplicate key", duplicate},
      {"count beyond the frame", hugeCount},
  };
  for (const Case& each : cases) {
    // An exception of another type fails the check too, so an absurd count must not surface as a
    // failed allocation.
    EXPECT_THROW(decodeFrameBody(each.body), FrameError) << each.name;
  }
}

}  // namespace
}  // namespace platform::xpc

#pragma once
// The wire form of XPC messages on a session's Unix-domain socket.
//
// A client opens a connection by writing the 8 bytes "TVXPC/2\n"; everything
// after them, in both directions, is a sequence of frames. All integers are
// little-endian.
//
// The listener names its peer from the kernel, then sends a challenge (16
// random bytes); the client answers with them, and only then writes anything
// else. What a listener receives before the answer ends the session, so that
// every message was written after the peer was named: bytes a process wrote
// before it executed another program cannot pass for that program's.
//
//   frame    := length:u32 body                 length = size of body,
//                                               1 <= length <= kMaximumFrameLength
//   body     := kind:u8 flags:u8 id:u64 replyTo:u64 payload:value
//   kind     := 1 message      a message; id numbers it (from 1, per sender)
//               2 reply        payload answers the message numbered replyTo
//               3 noReply      the message numbered replyTo was let go unanswered
//               4 cancel       the sender cancelled the session; payload {"reason": string}
//               5 reject       the listener refused the session; payload {"reason": string}, and
//                              {"failure": "codeSigningRequirement"} when the peer failed the
//                              listener's caller checks (any other "failure" is malformed)
//               6 challenge    the listener's first frame; payload {"nonce": data of 16 bytes}
//               7 answer       the client's first frame; payload {"nonce": the challenge's bytes}
//   flags    := bit 0 expects a reply, bit 1 the sender blocks for it (kind 1 only;
//               other bits and other kinds' flags are 0)
//   value    := tag:u8 content
//     tag 0 null        (no content)
//     tag 1 false, 2 true (no content)
//     tag 3 int64       8 bytes, two's complement
//     tag 4 uint64      8 bytes
//     tag 5 double      8 bytes, IEEE 754 binary64
//     tag 6 string      size:u32 bytes
//     tag 7 data        size:u32 bytes
//     tag 8 array       count:u32 value*count
//     tag 9 dictionary  count:u32 (keySize:u32 keyBytes value)*count, keys unique
//     tag 10 endpoint   size:u32 bytes, a listener's name (a valid service name,
//                       XPCServiceDirectory.hpp); nothing else
//
// The payload of every kind is a dictionary. A frame longer than the limit, a
// body that ends early or has bytes left over, an unknown kind, tag or flag,
// a duplicate key, an endpoint whose name is not a service name or nesting
// deeper than kMaximumDepth makes the frame
// malformed: the receiver ends the session with `connectionInvalid` naming
// the fault, and never reads further from that peer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Xpc/XPCObject.hpp"

namespace platform::xpc {

inline constexpr std::string_view kConnectionPreamble{"TVXPC/2\n", 8};
inline constexpr std::size_t kMaximumFrameLength = 16u * 1024u * 1024u;
inline constexpr std::size_t kFrameHeaderLength = 4;
inline constexpr std::size_t kBodyHeaderLength = 1 + 1 + 8 + 8;
inline constexpr std::size_t kMaximumDepth = 64;

enum class FrameKind : std::uint8_t { message = 1, reply = 2, noReply = 3, cancel = 4, reject = 5, challenge = 6, answer = 7 };

/// The key of a challenge's and an answer's bytes, and how many there are.
inline constexpr std::string_view kChallengeNonceKey = "nonce";
inline constexpr std::size_t kChallengeNonceLength = 16;

inline constexpr std::uint8_t kFlagExpectsReply = 0x01;
inline constexpr std::uint8_t kFlagSync = 0x02;

/// A frame that breaks the rules above (or a message too large to send).
class FrameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Frame {
  FrameKind kind = FrameKind::message;
  std::uint8_t flags = 0;
  std::uint64_t id = 0;
  std::uint64_t replyTo = 0;
  XPCDictionary payload;
};

/// The whole frame (length prefix included). Throws `FrameError` when the
/// body would exceed the limit or the payload nests too deeply.
std::vector<std::uint8_t> encodeFrame(const Frame& frame);

/// The length a frame header announces; throws `FrameError` when it is 0 or
/// above the limit.
std::size_t decodeFrameLength(std::span<const std::uint8_t, kFrameHeaderLength> header);

/// A frame from its body (the bytes after the length prefix); throws
/// `FrameError` when it is malformed.
Frame decodeFrameBody(std::span<const std::uint8_t> body);

}  // namespace platform::xpc

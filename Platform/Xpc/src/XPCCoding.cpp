/*
 * Turns XPC messages into length-prefixed binary frames and back. A frame is a four-byte length,
 * then kind, flags, id, the id it replies to, and one dictionary; integers go out low byte first.
 * `encodeFrame` sizes its buffer with `encodedSize`, lets `Writer` walk the value tree, then fills
 * in the length. On receipt the two steps come in order: `decodeFrameLength` bounds the body's
 * length, then `decodeFrameBody` parses the whole body with `Reader`. `Writer` and `Reader` mirror
 * each other tag by tag, so a change to one needs the same change in the other. Whatever breaks
 * the format throws `FrameError`.
 */
#include "Platform/Xpc/XPCCoding.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "Platform/Xpc/XPCServiceDirectory.hpp"

namespace platform {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added; the last return serves only a value cast from outside the enum. The views refer
// to string literals and never dangle.
std::string_view kindName(XPCObject::Kind kind) noexcept {
  switch (kind) {
    case XPCObject::Kind::null: return "null";
    case XPCObject::Kind::boolean: return "bool";
    case XPCObject::Kind::int64: return "int64";
    case XPCObject::Kind::uint64: return "uint64";
    case XPCObject::Kind::doubleValue: return "double";
    case XPCObject::Kind::string: return "string";
    case XPCObject::Kind::data: return "data";
    case XPCObject::Kind::array: return "array";
    case XPCObject::Kind::dictionary: return "dictionary";
    case XPCObject::Kind::endpoint: return "endpoint";
  }
  return "unknown";
}

}  // namespace platform

namespace platform::xpc {
namespace {

// The byte that starts every value on the wire. The numbers are not those of `XPCObject::Kind`: a
// Boolean has no content bytes but two tags, so int64 is kind 2 and tag 3. Renumbering a tag
// breaks exchange with any process built with the old numbers.
enum Tag : std::uint8_t {
  kNull = 0,
  kFalse = 1,
  kTrue = 2,
  kInt64 = 3,
  kUInt64 = 4,
  kDouble = 5,
  kString = 6,
  kData = 7,
  kArray = 8,
  kDictionary = 9,
  kEndpoint = 10,
};

/// The bytes `object` at `depth` takes in a frame, to size the frame's
/// buffer once. Below the deepest level a frame may hold nothing is counted:
/// the writer refuses such a message.
std::size_t encodedSize(const XPCObject& object, std::size_t depth) {
  // The same test as in `Writer::value`, so the two agree on where the tree ends; it also bounds
  // the recursion here, which runs before the writer has refused anything.
  if (depth > kMaximumDepth) return 0;
  switch (object.kind()) {
    case XPCObject::Kind::null:
    case XPCObject::Kind::boolean: return 1;
    case XPCObject::Kind::int64:
    case XPCObject::Kind::uint64:
    case XPCObject::Kind::doubleValue: return 1 + 8;
    case XPCObject::Kind::string: return 1 + 4 + object.string()->size();
    case XPCObject::Kind::data: return 1 + 4 + object.data()->size();
    case XPCObject::Kind::array: {
      // Tag and 32-bit count, then the elements: an array of two Booleans takes 5 + 1 + 1 = 7
      // bytes.
      std::size_t size = 1 + 4;
      for (const XPCObject& element : *object.array()) size += encodedSize(element, depth + 1);
      return size;
    }
    case XPCObject::Kind::dictionary: {
      std::size_t size = 1 + 4;
      for (const auto& [key, element] : *object.dictionary()) {
        // A key is always a string, so it carries its length but no tag.
        size += 4 + key.size() + encodedSize(element, depth + 1);
      }
      return size;
    }
    case XPCObject::Kind::endpoint: return 1 + 4 + object.endpoint()->name.size();
  }
  return 0;
}

// Appends to a vector that the caller owns and that must outlive the writer. When a method throws,
// the bytes already appended stay there, so the vector is then of no use as a frame.
class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

  void u8(std::uint8_t value) { out_.push_back(value); }
  void u32(std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out_.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  void u64(std::uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8) out_.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  void bytes(const void* data, std::size_t size) {
    const auto* begin = static_cast<const std::uint8_t*>(data);
    out_.insert(out_.end(), begin, begin + size);
  }
  void sized(const void* data, std::size_t size) {
    // Checked before the cast, which would keep only the low 32 bits of a larger size, and before
    // the bytes are copied. The limit on the frame as a whole is applied at the end of
    // `encodeFrame`.
    if (size > kMaximumFrameLength) throw FrameError("A value of " + std::to_string(size) + " bytes exceeds the frame limit");
    u32(static_cast<std::uint32_t>(size));
    bytes(data, size);
  }
  // Each item takes at least one byte, so a collection with more items than the frame limit has
  // bytes could not fit anyway.
  void count(std::size_t count) {
    if (count > kMaximumFrameLength) throw FrameError("A collection of " + std::to_string(count) + " items exceeds the frame limit");
    u32(static_cast<std::uint32_t>(count));
  }

  void value(const XPCObject& object, std::size_t depth) {
    // The payload is at depth 0 and its values at depth 1. A container exactly at the limit passes
    // only when empty, since its elements would be one level too deep.
    if (depth > kMaximumDepth) {
      throw FrameError("The message nests deeper than " + std::to_string(kMaximumDepth) + " levels");
    }
    switch (object.kind()) {
      case XPCObject::Kind::null: u8(kNull); return;
      case XPCObject::Kind::boolean: u8(*object.boolean() ? kTrue : kFalse); return;
      // The cast keeps the two's complement bits, so -1 goes out as eight 0xFF bytes and the
      // reader's cast restores it.
      case XPCObject::Kind::int64: u8(kInt64); u64(static_cast<std::uint64_t>(*object.int64())); return;
      case XPCObject::Kind::uint64: u8(kUInt64); u64(*object.uint64()); return;
      case XPCObject::Kind::doubleValue: u8(kDouble); u64(std::bit_cast<std::uint64_t>(*object.doubleValue())); return;
      case XPCObject::Kind::string: u8(kString); sized(object.string()->data(), object.string()->size()); return;
      case XPCObject::Kind::data: u8(kData); sized(object.data()->data(), object.data()->size()); return;
      case XPCObject::Kind::array:
        u8(kArray);
        count(object.array()->size());
        for (const XPCObject& element : *object.array()) value(element, depth + 1);
        return;
      case XPCObject::Kind::dictionary: dictionary(*object.dictionary(), depth); return;
      case XPCObject::Kind::endpoint: {
        const std::string& name = object.endpoint()->name;
        // The reader applies the same rule, so a bad name fails here at the sender instead of
        // costing it the whole frame at the receiver.
        if (!isServiceName(name)) throw FrameError("\"" + name + "\" is not an endpoint's name");
        u8(kEndpoint);
        sized(name.data(), name.size());
        return;
      }
    }
  }

  // The map iterates in sorted key order, so the order in which entries were inserted does not
  // show in the bytes.
  void dictionary(const XPCDictionary& entries, std::size_t depth) {
    u8(kDictionary);
    count(entries.size());
    for (const auto& [key, element] : entries) {
      sized(key.data(), key.size());
      value(element, depth + 1);
    }
  }

 private:
  std::vector<std::uint8_t>& out_;
};

// Reads from front to back over bytes it does not own, which must outlive it. `offset_` moves only
// after `need` has found enough bytes, so it never passes the end and the subtraction in
// `remaining` cannot wrap.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t remaining() const noexcept { return bytes_.size() - offset_; }

  std::uint8_t u8() {
    need(1, "a byte");
    return bytes_[offset_++];
  }
  std::uint32_t u32() {
    need(4, "a 32-bit integer");
    std::uint32_t value = 0;
    // Widened before the shift: a plain byte would be promoted to int, where a shift by 24 can
    // reach the sign bit. In `u64` the shifts go up to 56, past the width of int.
    for (int index = 0; index < 4; ++index) value |= std::uint32_t{bytes_[offset_ + index]} << (8 * index);
    offset_ += 4;
    return value;
  }
  std::uint64_t u64() {
    need(8, "a 64-bit integer");
    std::uint64_t value = 0;
    for (int index = 0; index < 8; ++index) value |= std::uint64_t{bytes_[offset_ + index]} << (8 * index);
    offset_ += 8;
    return value;
  }
  // Returns a view into the frame, not a copy; callers copy what they keep. The claimed size is
  // compared with the bytes left before anything is allocated for it.
  std::span<const std::uint8_t> sized(const char* what) {
    const std::uint32_t size = u32();
    need(size, what);
    std::span<const std::uint8_t> result = bytes_.subspan(offset_, size);
    offset_ += size;
    return result;
  }

  XPCObject value(std::size_t depth) {
    // The sender chooses the nesting, so this limit is what keeps a frame of arrays within arrays
    // from exhausting the stack.
    if (depth > kMaximumDepth) {
      throw FrameError("The frame nests deeper than " + std::to_string(kMaximumDepth) + " levels");
    }
    const std::uint8_t tag = u8();
    switch (tag) {
      case kNull: return XPCObject();
      case kFalse: return XPCObject(false);
      case kTrue: return XPCObject(true);
      case kInt64: return XPCObject(static_cast<std::int64_t>(u64()));
      case kUInt64: return XPCObject(u64());
      case kDouble: return XPCObject(std::bit_cast<double>(u64()));
      case kString: {
        std::span<const std::uint8_t> text = sized("a string");
        return XPCObject(std::string(text.begin(), text.end()));
      }
      case kData: {
        std::span<const std::uint8_t> data = sized("data");
        return XPCObject(XPCData(data.begin(), data.end()));
      }
      case kArray: {
        // Every element takes at least one byte, so a count beyond the
        // bytes left is a lie; checking it first keeps `reserve` honest.
        const std::uint32_t count = checkedCount(1);
        XPCArray elements;
        elements.reserve(count);
        for (std::uint32_t index = 0; index < count; ++index) elements.push_back(value(depth + 1));
        return XPCObject(std::move(elements));
      }
      case kDictionary: return XPCObject(dictionaryContent(depth));
      case kEndpoint: {
        std::span<const std::uint8_t> bytes = sized("an endpoint");
        std::string name(bytes.begin(), bytes.end());
        // The name comes from the peer and names a socket file for whoever connects to it. The
        // rule admits no '/' and no leading '.', so a name such as "../x" cannot lead out of the
        // socket folder.
        if (!isServiceName(name)) throw FrameError("An endpoint whose name is not a service name");
        return XPCObject(XPCEndpoint{std::move(name)});
      }
      default: throw FrameError("Unknown value tag " + std::to_string(tag));
    }
  }

  // Reads what follows the tag, which the caller has already consumed: `value` for a nested
  // dictionary, `dictionary` for the payload.
  XPCDictionary dictionaryContent(std::size_t depth) {
    // The smallest entry is 5 bytes: a four-byte length for an empty key and a one-byte value.
    const std::uint32_t count = checkedCount(5);
    XPCDictionary entries;
    for (std::uint32_t index = 0; index < count; ++index) {
      std::span<const std::uint8_t> keyBytes = sized("a dictionary key");
      std::string key(keyBytes.begin(), keyBytes.end());
      XPCObject element = value(depth + 1);
      // `key` is copied, not moved, because the error text still needs it. A repeated key is
      // refused, since `emplace` would otherwise keep the first value and silently drop the
      // second. Key order is not checked.
      if (!entries.emplace(key, std::move(element)).second) {
        throw FrameError("Duplicate dictionary key \"" + key + "\"");
      }
    }
    return entries;
  }

  XPCDictionary dictionary() {
    const std::uint8_t tag = u8();
    if (tag != kDictionary) throw FrameError("The payload is not a dictionary (tag " + std::to_string(tag) + ")");
    return dictionaryContent(0);
  }

 private:
  void need(std::size_t size, const char* what) const {
    if (remaining() < size) {
      throw FrameError(std::string("The frame ends in the middle of ") + what);
    }
  }
  std::uint32_t checkedCount(std::size_t minimumItemSize) {
    const std::uint32_t count = u32();
    // Dividing avoids a product that could overflow. With 12 bytes left and 5 per item, 12 / 5 =
    // 2, so a claim of 3 items is refused. The bytes left are counted after the count itself has
    // been read.
    if (count > remaining() / minimumItemSize) {
      throw FrameError("A collection claims " + std::to_string(count) + " items, more than the frame holds");
    }
    return count;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
};

}  // namespace

std::vector<std::uint8_t> encodeFrame(const Frame& frame) {
  // The header and the payload, at most what a frame may hold.
  constexpr std::size_t kHeader = kFrameHeaderLength + 1 + 1 + 8 + 8;
  // Mirrors `Writer::dictionary` at depth 0. For {"id": "Ping"} it gives 5 + (4 + 2) + (1 + 4 + 4)
  // = 20 bytes.
  std::size_t payload = 1 + 4;
  for (const auto& [key, element] : frame.payload) payload += 4 + key.size() + encodedSize(element, 1);
  std::vector<std::uint8_t> out;
  // Capped so that an oversized message, refused further down, does not first reserve its full
  // size.
  out.reserve(kHeader + std::min(payload, kMaximumFrameLength));
  Writer writer(out);
  writer.u32(0);  // the length, filled in below
  writer.u8(static_cast<std::uint8_t>(frame.kind));
  writer.u8(frame.flags);
  writer.u64(frame.id);
  writer.u64(frame.replyTo);
  writer.dictionary(frame.payload, 0);
  // The length counts what follows the header, not the header itself. The {"id": "Ping"} frame has
  // 18 bytes of fixed fields and 20 of payload, so it is 38, stored as 26 00 00 00 in hexadecimal.
  const std::size_t length = out.size() - kFrameHeaderLength;
  if (length > kMaximumFrameLength) {
    throw FrameError("A message of " + std::to_string(length) + " bytes exceeds the limit of " +
                     std::to_string(kMaximumFrameLength) + " bytes");
  }
  for (std::size_t index = 0; index < 4; ++index) out[index] = static_cast<std::uint8_t>(length >> (8 * index));
  return out;
}

std::size_t decodeFrameLength(std::span<const std::uint8_t, kFrameHeaderLength> header) {
  std::size_t length = 0;
  for (std::size_t index = 0; index < 4; ++index) length |= std::size_t{header[index]} << (8 * index);
  // A body holds at least its kind, so zero is never valid; refusing it here gives a clearer error
  // than a failed read later.
  if (length == 0) throw FrameError("An empty frame");
  if (length > kMaximumFrameLength) {
    throw FrameError("A frame of " + std::to_string(length) + " bytes exceeds the limit of " +
                     std::to_string(kMaximumFrameLength) + " bytes");
  }
  return length;
}

// `body` must be exactly the bytes that the length counted, without the header. The fields are
// read in the order `encodeFrame` writes them.
Frame decodeFrameBody(std::span<const std::uint8_t> body) {
  Reader reader(body);
  Frame frame;
  const std::uint8_t kind = reader.u8();
  // The cast below relies on the enumerators from `message` to `answer` being contiguous; a new
  // kind outside that range is refused until this test is widened.
  if (kind < static_cast<std::uint8_t>(FrameKind::message) || kind > static_cast<std::uint8_t>(FrameKind::answer)) {
    throw FrameError("Unknown frame kind " + std::to_string(kind));
  }
  frame.kind = static_cast<FrameKind>(kind);
  frame.flags = reader.u8();
  // Only a message may carry flags; for every other kind any set bit is an error. Unknown bits are
  // refused rather than ignored, so a new flag must be added here before a peer sends it.
  const std::uint8_t allowed = frame.kind == FrameKind::message ? (kFlagExpectsReply | kFlagSync) : 0;
  if ((frame.flags & ~allowed) != 0) throw FrameError("Unknown frame flags " + std::to_string(frame.flags));
  frame.id = reader.u64();
  frame.replyTo = reader.u64();
  frame.payload = reader.dictionary();
  // Leftover bytes mean that the length and the content disagree, so the frame is refused even
  // though its payload parsed.
  if (reader.remaining() != 0) {
    throw FrameError(std::to_string(reader.remaining()) + " bytes left over after the frame's payload");
  }
  return frame;
}

}  // namespace platform::xpc

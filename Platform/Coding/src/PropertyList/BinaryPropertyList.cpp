// The binary property-list format ("bplist00"): a header, the objects, a
// table of their offsets and a 32-byte trailer. Written and read here in
// full, with every offset, length and reference checked before use.

#include <bit>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "PropertyList/PropertyListCodec.hpp"

namespace platform::plist_detail {

namespace {

constexpr std::string_view kMagic = "bplist00";
constexpr std::size_t kTrailerSize = 32;

// The result is a power of two, which putInteger relies on: 255 takes one byte, 256 takes two and
// 65536 takes four.
int bytesNeeded(std::uint64_t value) {
  if (value <= 0xFF) return 1;
  if (value <= 0xFFFF) return 2;
  if (value <= 0xFFFFFFFFu) return 4;
  return 8;
}

// ------------------------------------------------------------ writing

class BinaryWriter {
 public:
  // Works in two passes: add numbers the whole tree, then the objects are written in that order.
  // The reference width depends on the total count, so no container can be written before the
  // numbering is complete. The root is numbered first, hence index 0 in the trailer. The object
  // and string tables are not reset, so a writer serves one call.
  std::vector<std::uint8_t> write(const CFTypeRef& root) {
    add(root);
    const std::uint64_t count = objects_.size();
    refSize_ = bytesNeeded(count);
    out_.assign(kMagic.begin(), kMagic.end());
    std::vector<std::uint64_t> offsets;
    offsets.reserve(objects_.size());
    for (const auto& object : objects_) {
      // Offsets count from the start of the file, header included, so the first one is 8.
      offsets.push_back(out_.size());
      writeObject(object);
    }
    const std::uint64_t tableOffset = out_.size();
    // The table starts after the last object, so a width that holds its position holds the offset
    // of any object too.
    const int offsetSize = bytesNeeded(tableOffset);
    for (auto offset : offsets) putBigEndian(offset, offsetSize);
    // Six bytes here, two widths and three eight-byte numbers make up the 32 bytes of
    // kTrailerSize; the reader finds each field by its fixed place.
    out_.insert(out_.end(), 6, 0);  // unused, sort version
    out_.push_back(static_cast<std::uint8_t>(offsetSize));
    out_.push_back(static_cast<std::uint8_t>(refSize_));
    putBigEndian(count, 8);
    putBigEndian(0, 8);  // the root is object 0
    putBigEndian(tableOffset, 8);
    return std::move(out_);
  }

 private:
  struct Object {
    CFTypeRef value;
    // Indices into objects_, not yet bytes, because their written width is unknown while the tree
    // is being walked.
    std::vector<std::uint64_t> refs;  // elements, or keys then values
  };

  // Returns the object's index, numbering the object and whatever it contains on the way. Equal
  // strings share one index, whether they serve as keys or values; other objects get a new one at
  // each place they occur.
  std::uint64_t add(const CFTypeRef& value) {
    switch (CFGetTypeID(value)) {
      case CFString::kTypeID: {
        const auto& text = static_cast<const CFString&>(*value).string();
        if (!utf8::isValid(text)) path_.fail("a string is not valid UTF-8");
        if (auto found = strings_.find(text); found != strings_.end()) return found->second;
        auto index = push(value);
        strings_.emplace(text, index);
        return index;
      }
      case CFBoolean::kTypeID:
      case CFNumber::kTypeID:
      case CFDate::kTypeID:
      case CFData::kTypeID:
        return push(value);
      case CFArray::kTypeID: {
        const auto& array = static_cast<const CFArray&>(*value);
        path_.enter(&array);
        // Numbered before its children, so a container precedes its contents and the root stays at
        // 0.
        auto index = push(value);
        std::vector<std::uint64_t> refs;
        refs.reserve(array.count());
        for (std::size_t i = 0; i < array.count(); ++i) {
          path_.pushIndex(i);
          refs.push_back(add(array.at(i)));
          path_.pop();
        }
        // Looked up by index again because adding the children may have reallocated objects_,
        // which would leave an earlier reference dangling.
        objects_[index].refs = std::move(refs);
        path_.leave(&array);
        return index;
      }
      case CFDictionary::kTypeID: {
        const auto& dictionary = static_cast<const CFDictionary&>(*value);
        path_.enter(&dictionary);
        auto index = push(value);
        std::vector<std::uint64_t> keys;
        std::vector<std::uint64_t> values;
        for (const auto& entry : dictionary) {
          auto key = cfCast<CFString>(entry.key);
          if (!key) {
            path_.fail("a dictionary key is a " + CFCopyTypeIDDescription(CFGetTypeID(entry.key)) + ", not a string");
          }
          path_.pushKey(key->view());
          keys.push_back(add(entry.key));
          values.push_back(add(entry.value));
          path_.pop();
        }
        // With n entries, key i stands at position i and its value at n + i, the layout the
        // reader's dictionary expects.
        keys.insert(keys.end(), values.begin(), values.end());
        objects_[index].refs = std::move(keys);
        path_.leave(&dictionary);
        return index;
      }
      default:
        path_.fail("a " + CFCopyTypeIDDescription(CFGetTypeID(value)) + " is not a property-list object");
    }
  }

  std::uint64_t push(const CFTypeRef& value) {
    objects_.push_back({value, {}});
    return objects_.size() - 1;
  }

  // Writes the low `size` bytes, highest first: 0x012C in two bytes gives 01 2C. Higher bytes are
  // dropped silently, so the caller must pick a wide enough size.
  void putBigEndian(std::uint64_t value, int size) {
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(value >> shift));
  }

  void putInteger(std::uint64_t value) {
    int size = bytesNeeded(value);
    // The low nibble is the base-two logarithm of the width, so 300 is written as 11 01 2C.
    out_.push_back(static_cast<std::uint8_t>(0x10 | std::countr_zero(static_cast<unsigned>(size))));
    putBigEndian(value, size);
  }

  void putMarker(std::uint8_t type, std::uint64_t count) {
    // A nibble of 15 announces a separate integer, so 14 is the largest count held inline: a
    // 15-byte ASCII string starts with 5F 10 0F.
    if (count < 15) {
      out_.push_back(static_cast<std::uint8_t>(type | count));
    } else {
      out_.push_back(static_cast<std::uint8_t>(type | 0x0F));
      putInteger(count);
    }
  }

  void writeObject(const Object& object) {
    const auto& value = object.value;
    // Handles the same kinds that add lets through; the rest have already failed there.
    switch (CFGetTypeID(value)) {
      case CFBoolean::kTypeID:
        out_.push_back(static_cast<const CFBoolean&>(*value).value() ? 0x09 : 0x08);
        break;
      case CFNumber::kTypeID:
        writeNumber(static_cast<const CFNumber&>(*value));
        break;
      case CFDate::kTypeID:
        out_.push_back(0x33);
        // The bits of the double are copied unchanged, which keeps fractions of a second.
        putBigEndian(std::bit_cast<std::uint64_t>(static_cast<const CFDate&>(*value).absoluteTime()), 8);
        break;
      case CFData::kTypeID: {
        auto bytes = static_cast<const CFData&>(*value).data().bytes();
        putMarker(0x40, bytes.size());
        out_.insert(out_.end(), bytes.begin(), bytes.end());
        break;
      }
      case CFString::kTypeID:
        writeString(static_cast<const CFString&>(*value).view());
        break;
      case CFArray::kTypeID:
        putMarker(0xA0, object.refs.size());
        for (auto ref : object.refs) putBigEndian(ref, refSize_);
        break;
      case CFDictionary::kTypeID:
        // The list holds keys and values, so the entry count is half its length.
        putMarker(0xD0, object.refs.size() / 2);
        for (auto ref : object.refs) putBigEndian(ref, refSize_);
        break;
    }
  }

  void writeNumber(const CFNumber& number) {
    switch (number.type()) {
      case CFNumberType::float32:
        out_.push_back(0x22);
        putBigEndian(std::bit_cast<std::uint32_t>(number.floatValue()), 4);
        return;
      case CFNumberType::float64:
        out_.push_back(0x23);
        putBigEndian(std::bit_cast<std::uint64_t>(number.doubleValue()), 8);
        return;
      case CFNumberType::uInt8:
      case CFNumberType::uInt16:
      case CFNumberType::uInt32:
      case CFNumberType::uInt64: {
        auto value = number.unsignedLongLongValue();
        // The eight-byte form is read as signed, so 2^63 written that way would come back
        // negative.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          // Above the signed range: a 16-byte integer, as readers expect.
          out_.push_back(0x14);
          putBigEndian(0, 8);
          putBigEndian(value, 8);
          return;
        }
        putInteger(value);
        return;
      }
      default: {
        auto value = number.longLongValue();
        // Shorter integers are read as unsigned: -1 in one byte would be FF and come back as 255.
        if (value < 0) {
          // Negative values always take eight bytes (read as signed).
          out_.push_back(0x13);
          putBigEndian(static_cast<std::uint64_t>(value), 8);
          return;
        }
        putInteger(static_cast<std::uint64_t>(value));
      }
    }
  }

  void writeString(std::string_view text) {
    // Pure ASCII is stored one byte per character under 0x50; a single other character moves the
    // whole string to UTF-16 under 0x60.
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii) {
      putMarker(0x50, text.size());
      out_.insert(out_.end(), text.begin(), text.end());
      return;
    }
    std::vector<std::uint16_t> units;
    std::size_t i = 0;
    char32_t scalar = 0;
    while (i < text.size()) {
      utf8::decodeOne(text, i, scalar);  // validated when the object was added
      // Beyond 16 bits a character becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose
      // upper ten bits give D83D and lower ten DE00.
      if (scalar >= 0x10000) {
        scalar -= 0x10000;
        units.push_back(static_cast<std::uint16_t>(0xD800 + (scalar >> 10)));
        units.push_back(static_cast<std::uint16_t>(0xDC00 + (scalar & 0x3FF)));
      } else {
        units.push_back(static_cast<std::uint16_t>(scalar));
      }
    }
    // The length counts 16-bit units, not characters or bytes, so U+1F600 alone counts as 2.
    putMarker(0x60, units.size());
    for (auto unit : units) putBigEndian(unit, 2);
  }

  WritePath path_;
  std::vector<Object> objects_;
  // Maps a text to the index of its first occurrence.
  std::unordered_map<std::string, std::uint64_t> strings_;
  std::vector<std::uint8_t> out_;
  // Set by write once the objects are counted; references written earlier would have the wrong
  // width.
  int refSize_ = 1;
};

// ------------------------------------------------------------ reading

class BinaryReader {
 public:
  // Keeps a view, not a copy, so the caller's bytes must stay alive until read returns.
  explicit BinaryReader(std::span<const std::uint8_t> in) : in_(in) {}

  CFTypeRef read() {
    // Header, trailer and at least one more byte, 41 in total, must be present before the
    // trailer's position can be computed.
    if (in_.size() < kMagic.size() + kTrailerSize + 1 ||
        std::memcmp(in_.data(), kMagic.data(), kMagic.size()) != 0) {
      throwCorrupt("not a binary property list");
    }
    const std::uint8_t* trailer = in_.data() + in_.size() - kTrailerSize;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    count_ = bigEndian(trailer + 8, 8);
    const std::uint64_t top = bigEndian(trailer + 16, 8);
    tableOffset_ = bigEndian(trailer + 24, 8);
    const std::uint64_t tableLimit = in_.size() - kTrailerSize;
    // The order matters: the width is known to be nonzero before it divides, and the table is
    // known to start within the limit before the subtraction. Dividing the space left, instead of
    // multiplying the count, cannot overflow. It also bounds count_ by the file size, and with it
    // the two tables allocated below.
    if (!validSize(offsetSize_) || !validSize(refSize_) || count_ == 0 || top >= count_ ||
        tableOffset_ < kMagic.size() + 1 || tableOffset_ > tableLimit ||
        count_ > (tableLimit - tableOffset_) / static_cast<std::uint64_t>(offsetSize_)) {
      throwCorrupt("the trailer is invalid");
    }
    // Every reference is read at most once unless containers are shared;
    // this bounds the work a file can cause to its own size.
    budget_ = in_.size() + 1;
    open_.assign(count_, false);
    scalars_.assign(count_, nullptr);
    return object(top, 1);
  }

 private:
  static bool validSize(int size) { return size == 1 || size == 2 || size == 4 || size == 8; }

  // Does no range check of its own; the caller must have made sure that `size` bytes, at most
  // eight, are readable at `p`.
  static std::uint64_t bigEndian(const std::uint8_t* p, int size) {
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) value = (value << 8) | p[i];
    return value;
  }

  // `size` bytes at `pos` must lie inside the object area.
  const std::uint8_t* bytes(std::uint64_t pos, std::uint64_t size) const {
    // Compares with the space left because pos + size could wrap around for a huge length. The
    // area ends where the offset table begins.
    if (pos > tableOffset_ || size > tableOffset_ - pos) throwCorrupt("an object runs past its area");
    return in_.data() + pos;
  }

  // The index must be below count_, which object checks first. An accepted offset leaves at least
  // the marker byte before the table.
  std::uint64_t offsetOf(std::uint64_t index) const {
    std::uint64_t offset = bigEndian(in_.data() + tableOffset_ + index * static_cast<std::uint64_t>(offsetSize_),
                                     offsetSize_);
    if (offset < kMagic.size() || offset >= tableOffset_) throwCorrupt("an object offset is invalid");
    return offset;
  }

  // The count in a marker's low nibble, or the integer object after it.
  std::uint64_t count(std::uint8_t marker, std::uint64_t& pos) const {
    // `pos` enters just past the marker and leaves at the first content byte: 5F 10 14 yields 20
    // and moves it by two. The value may be as large as 64 bits allow, so callers check it against
    // the space left.
    if ((marker & 0x0F) != 0x0F) return marker & 0x0F;
    std::uint8_t intMarker = *bytes(pos, 1);
    if ((intMarker & 0xF0) != 0x10 || (intMarker & 0x0F) > 3) throwCorrupt("a length is invalid");
    int size = 1 << (intMarker & 0x0F);
    std::uint64_t value = bigEndian(bytes(pos + 1, static_cast<std::uint64_t>(size)), size);
    pos += 1 + static_cast<std::uint64_t>(size);
    return value;
  }

  CFTypeRef object(std::uint64_t index, int depth) {
    if (index >= count_) throwCorrupt("a reference points past the last object");
    // Charged before the scalar lookup, so repeated references to a finished scalar cost budget as
    // well.
    if (budget_-- == 0) throwCorrupt("too many references to shared containers");
    if (scalars_[index]) return scalars_[index];
    // Flags mark the containers between the root and this point. A container met again after it
    // was finished is therefore no cycle; it is read anew, giving a separate copy at each place,
    // which is what the budget limits.
    if (open_[index]) throwCorrupt("a container holds itself");
    if (depth > PropertyListSerialization::kMaximumDepth) throwCorrupt("containers are nested too deeply");

    std::uint64_t pos = offsetOf(index);
    const std::uint8_t marker = *bytes(pos, 1);
    ++pos;
    const std::uint8_t type = marker >> 4;
    if (type == 0xA || type == 0xD) {
      open_[index] = true;
      auto result = type == 0xA ? array(marker, pos, depth) : dictionary(marker, pos, depth);
      open_[index] = false;
      return result;
    }
    auto result = scalar(marker, pos);
    // Later references to this index get the same object without decoding it again; null marks an
    // index not yet read.
    scalars_[index] = result;
    return result;
  }

  CFTypeRef scalar(std::uint8_t marker, std::uint64_t pos) {
    switch (marker >> 4) {
      case 0x0:
        // Other markers of this group, such as 0x00 for null, have no place in a property list and
        // are refused.
        if (marker == 0x08 || marker == 0x09) return CFBoolean::get(marker == 0x09);
        throwCorrupt("an unsupported simple object");
      case 0x1:
        return integer(marker, pos);
      case 0x2:
        if (marker == 0x22) return CFNumber::create(std::bit_cast<float>(static_cast<std::uint32_t>(bigEndian(bytes(pos, 4), 4))));
        if (marker == 0x23) return CFNumber::create(std::bit_cast<double>(bigEndian(bytes(pos, 8), 8)));
        throwCorrupt("a real of unsupported width");
      case 0x3:
        if (marker == 0x33) return CFDate::create(Date(std::bit_cast<double>(bigEndian(bytes(pos, 8), 8))));
        throwCorrupt("a date of unsupported width");
      case 0x4: {
        auto size = count(marker, pos);
        // The length is checked against the object area before anything is copied, so an oversized
        // one fails without a large allocation.
        const auto* p = bytes(pos, size);
        return CFData::create(Data(p, static_cast<std::size_t>(size)));
      }
      case 0x5: {
        auto size = count(marker, pos);
        const auto* p = bytes(pos, size);
        std::string text(reinterpret_cast<const char*>(p), static_cast<std::size_t>(size));
        // Accepts any valid UTF-8, which is wider than the ASCII that the writer stores under this
        // type.
        if (!utf8::isValid(text)) throwCorrupt("a string is not valid text");
        return CFString::create(std::move(text));
      }
      case 0x6: {
        auto units = count(marker, pos);
        // Keeps units * 2 from wrapping to a small number that would pass the range check.
        if (units > std::numeric_limits<std::uint64_t>::max() / 2) throwCorrupt("a string length is invalid");
        const auto* p = bytes(pos, units * 2);
        return CFString::create(utf16(p, units));
      }
      default:
        throwCorrupt("an unsupported object type");
    }
  }

  CFTypeRef integer(std::uint8_t marker, std::uint64_t pos) const {
    const int width = marker & 0x0F;
    if (width > 4) throwCorrupt("an integer of unsupported width");
    const int size = 1 << width;
    const auto* p = bytes(pos, static_cast<std::uint64_t>(size));
    // The width decides the sign: one byte FF is 255, while eight bytes of FF are -1.
    if (size < 8) return CFNumber::create(static_cast<std::int64_t>(bigEndian(p, size)));  // unsigned
    if (size == 8) return CFNumber::create(static_cast<std::int64_t>(bigEndian(p, 8)));     // signed
    const std::uint64_t high = bigEndian(p, 8);
    const std::uint64_t low = bigEndian(p + 8, 8);
    if (high == 0) return integerNumber(false, low);
    // A 16-byte negative fits when the upper half is pure sign extension and the lower half has
    // its top bit set; with that bit clear the value lies below -2^63.
    if (high == ~std::uint64_t{0} && (low >> 63) == 1) return CFNumber::create(static_cast<std::int64_t>(low));
    throwCorrupt("an integer beyond the 64-bit range");
  }

  // The caller has checked that two bytes per unit are readable. Surrogates must come as a high
  // one followed by a low one; any other order fails.
  static std::string utf16(const std::uint8_t* p, std::uint64_t units) {
    std::string out;
    out.reserve(static_cast<std::size_t>(units));
    for (std::uint64_t i = 0; i < units; ++i) {
      char32_t unit = static_cast<char32_t>((p[2 * i] << 8) | p[2 * i + 1]);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (i + 1 >= units) throwCorrupt("a string holds a lone surrogate");
        char32_t next = static_cast<char32_t>((p[2 * i + 2] << 8) | p[2 * i + 3]);
        if (next < 0xDC00 || next > 0xDFFF) throwCorrupt("a string holds a lone surrogate");
        // Undoes the writer's split: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
        // The extra step of i skips the low half.
        unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        throwCorrupt("a string holds a lone surrogate");
      }
      utf8::append(out, unit);
    }
    return out;
  }

  std::vector<std::uint64_t> refs(std::uint64_t pos, std::uint64_t n) const {
    // Dividing the space left avoids an overflow in n times the width, and the min keeps the
    // subtraction from wrapping if pos lies past the table's start.
    if (n > (tableOffset_ - std::min(pos, tableOffset_)) / static_cast<std::uint64_t>(refSize_)) {
      throwCorrupt("a container runs past its area");
    }
    const auto* p = bytes(pos, n * static_cast<std::uint64_t>(refSize_));
    std::vector<std::uint64_t> result;
    result.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i) result.push_back(bigEndian(p + i * static_cast<std::uint64_t>(refSize_), refSize_));
    return result;
  }

  CFTypeRef array(std::uint8_t marker, std::uint64_t pos, int depth) {
    auto n = count(marker, pos);
    auto elements = refs(pos, n);
    auto array = CFArray::create();
    // Children are read one level deeper, which is how object notices nesting beyond
    // kMaximumDepth.
    for (auto ref : elements) array->append(object(ref, depth + 1));
    return array;
  }

  CFTypeRef dictionary(std::uint8_t marker, std::uint64_t pos, int depth) {
    auto n = count(marker, pos);
    // Keeps n * 2 below from wrapping, which would yield fewer references than the loop indexes.
    if (n > std::numeric_limits<std::uint64_t>::max() / 2) throwCorrupt("a dictionary size is invalid");
    auto all = refs(pos, n * 2);
    auto dictionary = CFDictionary::create();
    for (std::uint64_t i = 0; i < n; ++i) {
      auto key = object(all[i], depth + 1);
      if (CFGetTypeID(key) != CFString::kTypeID) throwCorrupt("a dictionary key is not a string");
      dictionary->set(key, object(all[n + i], depth + 1));
    }
    return dictionary;
  }

  std::span<const std::uint8_t> in_;
  int offsetSize_ = 0;
  int refSize_ = 0;
  std::uint64_t count_ = 0;
  // Doubles as the end of the object area, the limit that bytes, offsetOf and refs check against.
  std::uint64_t tableOffset_ = 0;
  std::uint64_t budget_ = 0;
  std::vector<bool> open_;
  std::vector<CFTypeRef> scalars_;
};

}  // namespace

// A fresh writer for each call starts with empty tables, so numbering begins at 0.
std::vector<std::uint8_t> writeBinary(const CFTypeRef& object) { return BinaryWriter().write(object); }

CFTypeRef readBinary(std::span<const std::uint8_t> bytes) { return BinaryReader(bytes).read(); }

}  // namespace platform::plist_detail

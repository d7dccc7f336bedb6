#pragma once
// An immutable-by-default byte buffer, distinct from an array of integers so
// coders can treat it specially (base64 in JSON, <data> in property lists).

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Data {
 public:
  Data() = default;
  explicit Data(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  Data(const void* bytes, std::size_t count)
      : bytes_(static_cast<const std::uint8_t*>(bytes), static_cast<const std::uint8_t*>(bytes) + count) {}
  static Data fromString(std::string_view text) { return Data(text.data(), text.size()); }

  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::span<const std::uint8_t> bytes() const { return bytes_; }
  const std::vector<std::uint8_t>& vector() const { return bytes_; }
  std::vector<std::uint8_t>& mutableVector() { return bytes_; }
  std::string_view asStringView() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  void append(std::span<const std::uint8_t> more) { bytes_.insert(bytes_.end(), more.begin(), more.end()); }

  /// Standard base64 (RFC 4648, with padding) and its strict inverse; an
  /// invalid text decodes to nullopt-like empty result via the bool.
  std::string base64EncodedString() const;
  /// Two lower-case hexadecimal digits per byte, nothing between them.
  std::string hexEncodedString() const;
  static bool fromBase64(std::string_view text, Data& out);

  friend bool operator==(const Data&, const Data&) = default;

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace platform

template <>
struct std::hash<platform::Data> {
  std::size_t operator()(const platform::Data& d) const noexcept {
    return std::hash<std::string_view>{}(d.asStringView());
  }
};

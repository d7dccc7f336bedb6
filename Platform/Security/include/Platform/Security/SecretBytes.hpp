#pragma once
// Bytes of key material: keys, seeds, salts, keychain secrets. The bytes are
// overwritten (in a way the compiler keeps) before their memory is given
// back: when the value is destroyed, cleared, assigned over or moved from.
// They live in one allocation that never grows, so no copy is left behind
// in freed memory.
//
//   SecretBytes key(32);
//   if (fillRandom(key.data(), key.size()) != 0) throw ...;
//   seal(key.bytes(), plaintext);
//
// A copy is a second secret with the same bytes; pass by reference where one
// will do. Equality compares in constant time for equal sizes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace platform {

class SecretBytes {
 public:
  SecretBytes() noexcept = default;
  /// `count` zero bytes.
  explicit SecretBytes(std::size_t count);
  explicit SecretBytes(std::span<const std::uint8_t> bytes);
  /// The bytes of `text`, without a terminator.
  static SecretBytes fromText(std::string_view text);

  SecretBytes(const SecretBytes& other);
  SecretBytes& operator=(const SecretBytes& other);
  /// The source is left empty.
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  std::uint8_t* data() noexcept { return bytes_.get(); }
  const std::uint8_t* data() const noexcept { return bytes_.get(); }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::span<std::uint8_t> bytes() noexcept { return {bytes_.get(), size_}; }
  std::span<const std::uint8_t> bytes() const noexcept { return {bytes_.get(), size_}; }
  /// The bytes seen as text (no copy; valid while the value lives unchanged).
  std::string_view text() const noexcept { return {reinterpret_cast<const char*>(bytes_.get()), size_}; }

  /// Overwrites the bytes and leaves the value empty.
  void clear() noexcept;

  friend bool operator==(const SecretBytes& left, const SecretBytes& right) noexcept;

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
};

/// Overwrites `bytes` so that the compiler cannot drop the writes; for
/// buffers of key material that are not `SecretBytes`.
void cleanseBytes(std::span<std::uint8_t> bytes) noexcept;

}  // namespace platform

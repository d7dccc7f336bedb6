#pragma once
// A symmetric key: a run of secret bytes of any length. Comparison takes the
// same time whatever the bytes are.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform {

class SymmetricKey {
 public:
  explicit SymmetricKey(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  ~SymmetricKey();
  SymmetricKey(const SymmetricKey&) = default;
  SymmetricKey& operator=(const SymmetricKey&) = default;
  SymmetricKey(SymmetricKey&&) noexcept = default;
  SymmetricKey& operator=(SymmetricKey&&) noexcept = default;

  std::size_t bitCount() const { return bytes_.size() * 8; }
  std::span<const std::uint8_t> bytes() const { return bytes_; }

  friend bool operator==(const SymmetricKey& a, const SymmetricKey& b);

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace platform

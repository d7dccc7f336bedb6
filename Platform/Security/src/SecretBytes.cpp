/*
 * Owns a buffer of secret bytes and wipes it before the memory is released. Destruction, clearing
 * and assignment all end in clear(), so no path frees the bytes unwiped.
 */
#include "Platform/Security/SecretBytes.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

namespace platform {

// Zero-filled; a count of 0 allocates nothing and leaves the pointer null.
SecretBytes::SecretBytes(std::size_t count)
    : bytes_(count == 0 ? nullptr : new std::uint8_t[count]()), size_(count) {}

SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes) : SecretBytes(bytes.size()) {
  std::copy(bytes.begin(), bytes.end(), bytes_.get());
}

SecretBytes SecretBytes::fromText(std::string_view text) {
  return SecretBytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

SecretBytes::SecretBytes(const SecretBytes& other) : SecretBytes(other.bytes()) {}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) {
    // Copied first, so a failed allocation leaves the old bytes intact.
    SecretBytes copy(other);
    *this = std::move(copy);
  }
  return *this;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    clear();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SecretBytes::~SecretBytes() { clear(); }

void SecretBytes::clear() noexcept {
  // Unlike memset, this wipe is not optimised away before the release.
  if (bytes_) OPENSSL_cleanse(bytes_.get(), size_);
  bytes_.reset();
  size_ = 0;
}

bool operator==(const SecretBytes& left, const SecretBytes& right) noexcept {
  if (left.size_ != right.size_) return false;
  // Takes the same time wherever the bytes differ; only the length shows early.
  return left.size_ == 0 || CRYPTO_memcmp(left.data(), right.data(), left.size_) == 0;
}

void cleanseBytes(std::span<std::uint8_t> bytes) noexcept {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace platform

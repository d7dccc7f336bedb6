/*
 * Wipes a key's bytes on destruction and compares equally long keys in a time that does not depend
 * on their contents.
 */
#include "Platform/Values/SymmetricKey.hpp"

#include <openssl/crypto.h>

namespace platform {

SymmetricKey::~SymmetricKey() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

bool operator==(const SymmetricKey& a, const SymmetricKey& b) {
  if (a.bytes_.size() != b.bytes_.size()) return false;
  return a.bytes_.empty() || CRYPTO_memcmp(a.bytes_.data(), b.bytes_.data(), a.bytes_.size()) == 0;
}

}  // namespace platform

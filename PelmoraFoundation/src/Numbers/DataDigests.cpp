/*
 * Hashes bytes through OpenSSL's one-shot EVP interface and rewrites base64 text into the URL
 * alphabet.
 */
#include "PelmoraFoundation/Numbers/DataDigests.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

namespace pelmora {
namespace {

/// The digest of `data` by `algorithm`, in one update.
std::vector<std::uint8_t> digest(const EVP_MD* algorithm, const platform::Data& data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> output{};
  unsigned int length = 0;
  // A failed EVP call gives an empty vector, so callers get an empty digest and not an exception.
  if (EVP_Digest(data.data(), data.size(), output.data(), &length, algorithm, nullptr) != 1) return {};
  return {output.begin(), output.begin() + length};
}

}  // namespace

// The bytes FB FF encode as "+/8=" and come out as "-_8", without padding.
std::string base64URLEncoded(const platform::Data& data) {
  std::string text = data.base64EncodedString();
  std::replace(text.begin(), text.end(), '/', '_');
  std::replace(text.begin(), text.end(), '+', '-');
  std::erase(text, '=');
  return text;
}

std::string sha256(const platform::Data& data) { return platform::Data(digest(EVP_sha256(), data)).hexEncodedString(); }

platform::Data md5Data(const platform::Data& data) { return platform::Data(digest(EVP_md5(), data)); }

}  // namespace pelmora

#pragma once
// Small codable types shared by the coder tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Platform/Coding/Codable.hpp"

namespace codingtest {

/// The error `decode` throws (a failure of the test when it throws none).
inline platform::DecodingError decodingErrorOf(const std::function<void()>& decode) {
  try {
    decode();
  } catch (const platform::DecodingError& e) {
    return e;
  }
  ADD_FAILURE() << "decoded";
  return platform::DecodingError::dataCorrupted({});
}

/// Two coders (or two codings of one type) report a decoding failure alike.
inline void expectSameDecodingError(const platform::DecodingError& actual, const platform::DecodingError& expected) {
  EXPECT_EQ(actual.kind(), expected.kind());
  EXPECT_EQ(actual.context().codingPath, expected.context().codingPath);
  EXPECT_EQ(actual.context().debugDescription, expected.context().debugDescription);
  EXPECT_EQ(actual.key(), expected.key());
  EXPECT_EQ(actual.type(), expected.type());
}

struct Address {
  enum class Keys { street, zip };
  friend std::span<const platform::CodingKeyEntry<Keys>> codingKeyTable(Keys) {
    static constexpr platform::CodingKeyEntry<Keys> keys[] = {{Keys::street, "street"}, {Keys::zip, "zip", 2}};
    return keys;
  }
  std::string street;
  std::int32_t zip = 0;

  void encode(platform::Encoder& encoder) const {
    auto c = encoder.container<Keys>();
    c.encode(street, Keys::street);
    c.encode(zip, Keys::zip);
  }
  static Address decode(platform::Decoder& decoder) {
    auto c = decoder.container<Keys>();
    return {c.decode<std::string>(Keys::street), c.decode<std::int32_t>(Keys::zip)};
  }
  friend bool operator==(const Address&, const Address&) = default;
};


struct Person {
  std::string name;
  std::int64_t age = 0;
  std::optional<std::string> nickname;
  std::vector<Address> addresses;
  std::map<std::string, bool> tags;
  platform::Date born;
  platform::Data photo;
  float ratio = 0;
  friend bool operator==(const Person&, const Person&) = default;
};
BOOST_DESCRIBE_STRUCT(Person, (), (name, age, nickname, addresses, tags, born, photo, ratio))

/// Records the coding path it sees, at each level it codes.
struct PathProbe {
  std::vector<platform::CodingPath>* seen;
  void encode(platform::Encoder& encoder) const { seen->push_back(encoder.codingPath()); }
};

}  // namespace codingtest

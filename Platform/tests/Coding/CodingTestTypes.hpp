/*
 * Gives the coder tests values that write themselves into a keyed container and read themselves
 * back. Each codable struct with a Keys enum passes its members under the same keys in encode and
 * decode, so a change to one side needs the same change to the other. Defaulted equality then lets
 * a decoded value be compared with the original, and Person holds a vector of Address so that
 * nesting is covered too.
 */
#pragma once
// Small codable types shared by the coder tests.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Platform/Coding/Codable.hpp"

namespace codingtest {

struct Address {
  enum class Keys { street, zip };
  // The unnamed parameter serves only its type: argument-dependent lookup finds this friend
  // because the enum is nested in the class.
  friend std::span<const platform::CodingKeyEntry<Keys>> codingKeyTable(Keys) {
    // Static storage matters, since the returned span only points at the table.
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
    // The braces fill members in declaration order, so reordering the fields would break this.
    return {c.decode<std::string>(Keys::street), c.decode<std::int32_t>(Keys::zip)};
  }
  friend bool operator==(const Address&, const Address&) = default;
};


struct Person {
  enum class Keys { name, age, nickname, addresses, tags, born, photo, ratio };
  friend std::span<const platform::CodingKeyEntry<Keys>> codingKeyTable(Keys) {
    static constexpr platform::CodingKeyEntry<Keys> keys[] = {
        {Keys::name, "name"}, {Keys::age, "age"},     {Keys::nickname, "nickname"}, {Keys::addresses, "addresses"},
        {Keys::tags, "tags"}, {Keys::born, "born"}, {Keys::photo, "photo"},       {Keys::ratio, "ratio"},
    };
    return keys;
  }
  std::string name;
  std::int64_t age = 0;
  std::optional<std::string> nickname;
  std::vector<Address> addresses;
  std::map<std::string, bool> tags;
  platform::Date born;
  platform::Data photo;
  float ratio = 0;

  void encode(platform::Encoder& encoder) const {
    auto c = encoder.container<Keys>();
    c.encode(name, Keys::name);
    c.encode(age, Keys::age);
    // An optional member needs the IfPresent call here and its counterpart in decode.
    c.encodeIfPresent(nickname, Keys::nickname);
    c.encode(addresses, Keys::addresses);
    c.encode(tags, Keys::tags);
    c.encode(born, Keys::born);
    c.encode(photo, Keys::photo);
    c.encode(ratio, Keys::ratio);
  }
  static Person decode(platform::Decoder& decoder) {
    auto c = decoder.container<Keys>();
    Person p;
    p.name = c.decode<std::string>(Keys::name);
    p.age = c.decode<std::int64_t>(Keys::age);
    p.nickname = c.decodeIfPresent<std::string>(Keys::nickname);
    p.addresses = c.decode<std::vector<Address>>(Keys::addresses);
    p.tags = c.decode<std::map<std::string, bool>>(Keys::tags);
    p.born = c.decode<platform::Date>(Keys::born);
    p.photo = c.decode<platform::Data>(Keys::photo);
    p.ratio = c.decode<float>(Keys::ratio);
    return p;
  }
  // The ratio is compared exactly, so a NaN there makes a person unequal to itself.
  friend bool operator==(const Person&, const Person&) = default;
};

/// Records the coding path it sees, at each level it codes.
struct PathProbe {
  // Not owned and not checked: it must point at a live list before encode runs.
  std::vector<platform::CodingPath>* seen;
  void encode(platform::Encoder& encoder) const { seen->push_back(encoder.codingPath()); }
};

}  // namespace codingtest

/*
 * Declares a decoder over one CF object together with the containers that read dictionaries and
 * arrays. Each holds a CF reference and its own copy of State, whose path link, user info and
 * extended-types flag travel down with the nesting. Going one level down means taking an object
 * out of a container and pairing it with State::appending for its key or index. The keyed
 * container has no position, so its entries can be read in whatever order; the unkeyed container
 * keeps an index that its reads push forward, so there the order of calls matters.
 */
#pragma once
// The decoder behind `CFDecoder::decode` and its keyed and unkeyed
// containers. They read the objects in place and never change them; paths
// are spelled out only for errors and nested decoders.

#include <memory>
#include <string>
#include <vector>

#include "PelmoraFoundation/PropertyList/CFDecoder.hpp"
#include "Platform/Coding/CodingPathLink.hpp"

namespace pelmora {

class CFDecoder::Implementation final : public platform::Decoder,
                                        public platform::SingleValueDecodingContainer,
                                        public std::enable_shared_from_this<Implementation> {
 public:
  /// Copied into every container and nested decoder of one decode.
  struct State {
    platform::CodingPathLink::Ref codingPath;
    // Shared and const, so copying a State copies a pointer and not the map.
    std::shared_ptr<const platform::CodingUserInfo> userInfo;
    // Passed to cf_mapping::takesDirectly, which decides from it and the target's kind whether a
    // value is converted directly or through a nested decoder.
    bool extendedTypes = true;

    // Leaves this State as it is and returns one for the child. At path a, appending b gives a, b;
    // the user info pointer and the flag are carried over unchanged.
    State appending(platform::AnyCodingKey key) const {
      return {platform::CodingPathLink::make(codingPath, std::move(key)), userInfo, extendedTypes};
    }
    platform::CodingPath path() const { return platform::CodingPathLink::path(codingPath); }
    // Serves an error about one entry of this level: the path of this State plus the key, without
    // making a child State.
    platform::CodingPath pathWith(const platform::AnyCodingKey& key) const {
      return platform::CodingPathLink::pathWith(codingPath, &key);
    }
  };

  class KeyedContainer;
  class UnkeyedContainer;

  Implementation(platform::CFTypeRef reference, State state)
      : reference_(std::move(reference)), state_(std::move(state)) {}

  platform::CodingPath codingPath() const override { return state_.path(); }
  // Refers into the map that state_ shares, so the reference is good only as long as some owner
  // still holds that map.
  const platform::CodingUserInfo& userInfo() const override { return *state_.userInfo; }
  std::shared_ptr<platform::KeyedDecodingContainerProtocol> keyedContainer(
      const platform::CodingKeyType& keyType) override;
  std::shared_ptr<platform::UnkeyedDecodingContainer> unkeyedContainer() override;
  // The decoder is its own single-value container. shared_from_this needs an owning shared_ptr and
  // throws std::bad_weak_ptr without one, so create instances with std::make_shared, as the
  // containers do.
  std::shared_ptr<platform::SingleValueDecodingContainer> singleValueContainer() override {
    return shared_from_this();
  }

  bool decodeNil() override;
  void decode(bool& value) override;
  void decode(std::string& value) override;
  void decode(double& value) override;
  void decode(float& value) override;
  void decode(std::int8_t& value) override;
  void decode(std::int16_t& value) override;
  void decode(std::int32_t& value) override;
  void decode(std::int64_t& value) override;
  void decode(std::uint8_t& value) override;
  void decode(std::uint16_t& value) override;
  void decode(std::uint32_t& value) override;
  void decode(std::uint64_t& value) override;
  void decodeValue(platform::DecodeTarget& target) override;

 private:
  platform::CFTypeRef reference_;
  State state_;
};

class CFDecoder::Implementation::KeyedContainer final : public platform::KeyedDecodingContainerProtocol {
 public:
  // The methods use the dictionary without a null test, so the caller must pass a real one and
  // turn away objects of another kind beforehand.
  KeyedContainer(platform::CFDictionaryRef dictionary, State state)
      : dictionary_(std::move(dictionary)), state_(std::move(state)) {}

  platform::CodingPath codingPath() const override { return state_.path(); }
  std::vector<std::string> allKeyStrings() const override;
  bool contains(const platform::AnyCodingKey& key) const override;
  bool decodeNil(const platform::AnyCodingKey& key) override;
  void decode(bool& value, const platform::AnyCodingKey& key) override;
  void decode(std::string& value, const platform::AnyCodingKey& key) override;
  void decode(double& value, const platform::AnyCodingKey& key) override;
  void decode(float& value, const platform::AnyCodingKey& key) override;
  void decode(std::int8_t& value, const platform::AnyCodingKey& key) override;
  void decode(std::int16_t& value, const platform::AnyCodingKey& key) override;
  void decode(std::int32_t& value, const platform::AnyCodingKey& key) override;
  void decode(std::int64_t& value, const platform::AnyCodingKey& key) override;
  void decode(std::uint8_t& value, const platform::AnyCodingKey& key) override;
  void decode(std::uint16_t& value, const platform::AnyCodingKey& key) override;
  void decode(std::uint32_t& value, const platform::AnyCodingKey& key) override;
  void decode(std::uint64_t& value, const platform::AnyCodingKey& key) override;
  void decodeValue(platform::DecodeTarget& target, const platform::AnyCodingKey& key) override;

  std::shared_ptr<platform::KeyedDecodingContainerProtocol> nestedContainer(
      const platform::CodingKeyType& keyType, const platform::AnyCodingKey& key) override;
  std::shared_ptr<platform::UnkeyedDecodingContainer> nestedUnkeyedContainer(
      const platform::AnyCodingKey& key) override;
  std::shared_ptr<platform::Decoder> superDecoder() override;
  std::shared_ptr<platform::Decoder> superDecoder(const platform::AnyCodingKey& key) override;

 private:
  /// The entry under `key`; `keyNotFound` when there is none.
  platform::CFTypeRef entry(const platform::AnyCodingKey& key) const;
  /// The entry, which must not be the null object (`valueNotFound` of `type`).
  platform::CFTypeRef nonNullEntry(const platform::AnyCodingKey& key, const platform::TypeDescriptor& type) const;
  template <class T>
  void decodePrimitive(T& value, const platform::AnyCodingKey& key);

  platform::CFDictionaryRef dictionary_;
  State state_;
};

class CFDecoder::Implementation::UnkeyedContainer final : public platform::UnkeyedDecodingContainer {
 public:
  // As with the dictionary, the array must not be null: even isAtEnd reads its count.
  UnkeyedContainer(platform::CFArrayRef array, State state) : array_(std::move(array)), state_(std::move(state)) {}

  platform::CodingPath codingPath() const override { return state_.path(); }
  // The full size of the array, not what is left: after two of five elements it still gives 5.
  std::optional<std::int64_t> count() const override { return static_cast<std::int64_t>(array_->count()); }
  // The cast makes both sides signed 64-bit, so the comparison does not mix signs. An empty array
  // is at its end from the start, as 0 >= 0.
  bool isAtEnd() const override { return currentIndex_ >= static_cast<std::int64_t>(array_->count()); }
  std::int64_t currentIndex() const override { return currentIndex_; }

  bool decodeNil() override;
  void decode(bool& value) override;
  void decode(std::string& value) override;
  void decode(double& value) override;
  void decode(float& value) override;
  void decode(std::int8_t& value) override;
  void decode(std::int16_t& value) override;
  void decode(std::int32_t& value) override;
  void decode(std::int64_t& value) override;
  void decode(std::uint8_t& value) override;
  void decode(std::uint16_t& value) override;
  void decode(std::uint32_t& value) override;
  void decode(std::uint64_t& value) override;
  void decodeValue(platform::DecodeTarget& target) override;

  std::shared_ptr<platform::KeyedDecodingContainerProtocol> nestedContainer(
      const platform::CodingKeyType& keyType) override;
  std::shared_ptr<platform::UnkeyedDecodingContainer> nestedUnkeyedContainer() override;
  std::shared_ptr<platform::Decoder> superDecoder() override;

 private:
  /// The element at the current index; `valueNotFound` of `type` at the end.
  const platform::CFTypeRef& element(const platform::TypeDescriptor& type) const;
  // Path key for the element about to be read, counted from 0: the third element gives index 2.
  platform::AnyCodingKey indexKey() const { return platform::AnyCodingKey::index(currentIndex_); }
  /// Runs `read` on the current element and moves past it, also when `read` fails.
  template <class Read>
  auto consume(const platform::TypeDescriptor& type, Read&& read);
  template <class T>
  void decodePrimitive(T& value);

  platform::CFArrayRef array_;
  // Grows by one at a time and does not pass the count, because element throws at the end before
  // consume or decodeNil can add to it.
  std::int64_t currentIndex_ = 0;
  State state_;
};

}  // namespace pelmora

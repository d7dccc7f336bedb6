#pragma once
// The decoding half of the coding framework: the decoder a value decodes
// itself from, and its keyed, unkeyed and single-value containers. Coders
// implement these interfaces; values use them. Include
// "Platform/Coding/Codable.hpp", which also brings the standard types.
//
// Every operation may throw `DecodingError`.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "Platform/Coding/CodableTraits.hpp"
#include "Platform/Coding/CodingError.hpp"
#include "Platform/Coding/CodingKey.hpp"
#include "Platform/Coding/CodingUserInfo.hpp"
#include "Platform/Fatal.hpp"

namespace platform {

class KeyedDecodingContainerProtocol;
class UnkeyedDecodingContainer;
class SingleValueDecodingContainer;

/// The slot a coder's generic decode fills, type-erased: the coder either
/// delivers a special value directly (`special()`, `set<T>()`) or lets the
/// requested type decode itself (`decode(decoder)`).
class DecodeTarget {
 public:
  template <Decodable T>
  explicit DecodeTarget(std::optional<T>& slot) : slot_(&slot), ops_(&opsFor<T, void>) {}

  template <class T, class C>
    requires DecodableWithConfiguration<T, C>
  DecodeTarget(std::optional<T>& slot, const C& configuration)
      : slot_(&slot), configuration_(&configuration), ops_(&opsFor<T, C>) {}

  SpecialCodingKind special() const { return ops_->special; }
  /// The requested type, for errors.
  TypeDescriptor type() const { return ops_->type(); }

  /// Delivers a value of the special type of this target's kind.
  template <class T>
  void set(T value) {
    precondition(specialCodingKind<T> != SpecialCodingKind::none && specialCodingKind<T> == ops_->special,
                 "DecodeTarget given a value of another kind");
    ops_->assign(slot_, &value);
  }

  /// Lets the requested type decode itself (with the configuration, when
  /// there is one). A special type without a coded form of its own fails
  /// with `DecodingError` `typeMismatch` at the decoder's path.
  void decode(Decoder& decoder) { ops_->decode(slot_, configuration_, decoder); }

 private:
  struct Ops {
    SpecialCodingKind special;
    void (*decode)(void* slot, const void* configuration, Decoder& decoder);
    void (*assign)(void* slot, void* value);
    TypeDescriptor (*type)();
  };

  template <class T, class C>
  static constexpr Ops opsFor{
      specialCodingKind<T>,
      [](void* slot, [[maybe_unused]] const void* configuration, Decoder& decoder) {
        if constexpr (std::is_void_v<C> && !SelfDecodable<T>) {
          throw DecodingError::typeMismatch<T>(
              {detail::codingPathOf<T>(decoder), typeName<T>() + " has no coded form of its own."});
        } else if constexpr (std::is_void_v<C>) {
          static_cast<std::optional<T>*>(slot)->emplace(CodingTraits<T>::decode(decoder));
        } else {
          static_cast<std::optional<T>*>(slot)->emplace(T::decode(decoder, *static_cast<const C*>(configuration)));
        }
      },
      [](void* slot, [[maybe_unused]] void* value) {
        if constexpr (specialCodingKind<T> != SpecialCodingKind::none) {
          static_cast<std::optional<T>*>(slot)->emplace(std::move(*static_cast<T*>(value)));
        }
      },
      &TypeDescriptor::of<T>,
  };

  void* slot_;
  const void* configuration_ = nullptr;
  const Ops* ops_;
};

template <CodingKey K>
class KeyedDecodingContainer;

class Decoder {
 public:
  virtual ~Decoder() = default;

  virtual CodingPath codingPath() const = 0;
  virtual const CodingUserInfo& userInfo() const = 0;

  template <CodingKey K>
  KeyedDecodingContainer<K> container();

  virtual std::shared_ptr<KeyedDecodingContainerProtocol> keyedContainer(const CodingKeyType& keyType) = 0;
  virtual std::shared_ptr<UnkeyedDecodingContainer> unkeyedContainer() = 0;
  virtual std::shared_ptr<SingleValueDecodingContainer> singleValueContainer() = 0;
};

/// The string-keyed container a coder implements; values use it through
/// `KeyedDecodingContainer<Key>`.
class KeyedDecodingContainerProtocol {
 public:
  virtual ~KeyedDecodingContainerProtocol() = default;

  virtual CodingPath codingPath() const = 0;
  /// The container's keys that are texts, in the coder's order. The typed
  /// container keeps those its key type accepts.
  virtual std::vector<std::string> allKeyStrings() const = 0;
  virtual bool contains(const AnyCodingKey& key) const = 0;
  virtual bool decodeNil(const AnyCodingKey& key) = 0;
  virtual void decode(bool& value, const AnyCodingKey& key) = 0;
  virtual void decode(std::string& value, const AnyCodingKey& key) = 0;
  virtual void decode(double& value, const AnyCodingKey& key) = 0;
  virtual void decode(float& value, const AnyCodingKey& key) = 0;
  virtual void decode(std::int8_t& value, const AnyCodingKey& key) = 0;
  virtual void decode(std::int16_t& value, const AnyCodingKey& key) = 0;
  virtual void decode(std::int32_t& value, const AnyCodingKey& key) = 0;
  virtual void decode(std::int64_t& value, const AnyCodingKey& key) = 0;
  virtual void decode(std::uint8_t& value, const AnyCodingKey& key) = 0;
  virtual void decode(std::uint16_t& value, const AnyCodingKey& key) = 0;
  virtual void decode(std::uint32_t& value, const AnyCodingKey& key) = 0;
  virtual void decode(std::uint64_t& value, const AnyCodingKey& key) = 0;
  virtual void decodeValue(DecodeTarget& target, const AnyCodingKey& key) = 0;

  virtual std::shared_ptr<KeyedDecodingContainerProtocol> nestedContainer(const CodingKeyType& keyType,
                                                                          const AnyCodingKey& key) = 0;
  virtual std::shared_ptr<UnkeyedDecodingContainer> nestedUnkeyedContainer(const AnyCodingKey& key) = 0;
  virtual std::shared_ptr<Decoder> superDecoder() = 0;
  virtual std::shared_ptr<Decoder> superDecoder(const AnyCodingKey& key) = 0;
};

class UnkeyedDecodingContainer {
 public:
  virtual ~UnkeyedDecodingContainer() = default;

  virtual CodingPath codingPath() const = 0;
  /// The number of elements, when the coder knows it.
  virtual std::optional<std::int64_t> count() const = 0;
  virtual bool isAtEnd() const = 0;
  virtual std::int64_t currentIndex() const = 0;
  /// True, consuming the element, when the next element is null.
  virtual bool decodeNil() = 0;
  virtual void decode(bool& value) = 0;
  virtual void decode(std::string& value) = 0;
  virtual void decode(double& value) = 0;
  virtual void decode(float& value) = 0;
  virtual void decode(std::int8_t& value) = 0;
  virtual void decode(std::int16_t& value) = 0;
  virtual void decode(std::int32_t& value) = 0;
  virtual void decode(std::int64_t& value) = 0;
  virtual void decode(std::uint8_t& value) = 0;
  virtual void decode(std::uint16_t& value) = 0;
  virtual void decode(std::uint32_t& value) = 0;
  virtual void decode(std::uint64_t& value) = 0;
  virtual void decodeValue(DecodeTarget& target) = 0;

  virtual std::shared_ptr<KeyedDecodingContainerProtocol> nestedContainer(const CodingKeyType& keyType) = 0;
  virtual std::shared_ptr<UnkeyedDecodingContainer> nestedUnkeyedContainer() = 0;
  virtual std::shared_ptr<Decoder> superDecoder() = 0;

  template <class T>
  T decode();
  template <class T, class C>
  T decode(const C& configuration);
  /// Absent at the end or for a null element (which is consumed); otherwise
  /// the element decoded as `T`.
  template <class T>
  std::optional<T> decodeIfPresent() {
    if (isAtEnd() || decodeNil()) return std::nullopt;
    return decode<T>();
  }
  template <CodingKey K>
  KeyedDecodingContainer<K> nestedContainer();
};

class SingleValueDecodingContainer {
 public:
  virtual ~SingleValueDecodingContainer() = default;

  virtual CodingPath codingPath() const = 0;
  virtual bool decodeNil() = 0;
  virtual void decode(bool& value) = 0;
  virtual void decode(std::string& value) = 0;
  virtual void decode(double& value) = 0;
  virtual void decode(float& value) = 0;
  virtual void decode(std::int8_t& value) = 0;
  virtual void decode(std::int16_t& value) = 0;
  virtual void decode(std::int32_t& value) = 0;
  virtual void decode(std::int64_t& value) = 0;
  virtual void decode(std::uint8_t& value) = 0;
  virtual void decode(std::uint16_t& value) = 0;
  virtual void decode(std::uint32_t& value) = 0;
  virtual void decode(std::uint64_t& value) = 0;
  virtual void decodeValue(DecodeTarget& target) = 0;

  template <class T>
  T decode();
  template <class T, class C>
  T decode(const C& configuration);
};

namespace detail {

template <class T, class Container, class... Key>
T decodeFrom(Container& container, const Key&... key) {
  if constexpr (PrimitiveCodable<T>) {
    CodingPrimitive<T> value{};
    container.decode(value, key...);
    return static_cast<T>(value);
  } else {
    static_assert(Decodable<T>, "the type is not decodable: give it static decode(Decoder&) or specialise CodingTraits");
    std::optional<T> slot;
    DecodeTarget target(slot);
    container.decodeValue(target, key...);
    precondition(slot.has_value(), "a coder's decodeValue returned without a value");
    return std::move(*slot);
  }
}

template <class T, class C, class Container, class... Key>
T decodeFromWithConfiguration(Container& container, const C& configuration, const Key&... key) {
  std::optional<T> slot;
  DecodeTarget target(slot, configuration);
  container.decodeValue(target, key...);
  precondition(slot.has_value(), "a coder's decodeValue returned without a value");
  return std::move(*slot);
}

}  // namespace detail

template <class T>
T UnkeyedDecodingContainer::decode() {
  return detail::decodeFrom<T>(*this);
}
template <class T, class C>
T UnkeyedDecodingContainer::decode(const C& configuration) {
  return detail::decodeFromWithConfiguration<T>(*this, configuration);
}
template <class T>
T SingleValueDecodingContainer::decode() {
  return detail::decodeFrom<T>(*this);
}
template <class T, class C>
T SingleValueDecodingContainer::decode(const C& configuration) {
  return detail::decodeFromWithConfiguration<T>(*this, configuration);
}

/// A keyed container with keys of type `K`, over a coder's string-keyed one.
template <CodingKey K>
class KeyedDecodingContainer {
 public:
  explicit KeyedDecodingContainer(std::shared_ptr<KeyedDecodingContainerProtocol> box) : box_(std::move(box)) {}

  CodingPath codingPath() const { return box_->codingPath(); }

  /// The container's text keys that `K` accepts, in the coder's order.
  std::vector<K> allKeys() const {
    std::vector<K> keys;
    for (const auto& s : box_->allKeyStrings())
      if (auto k = CodingKeyTraits<K>::fromStringValue(s)) keys.push_back(std::move(*k));
    return keys;
  }
  bool contains(const K& key) const { return box_->contains(toAnyCodingKey(key)); }
  bool decodeNil(const K& key) { return box_->decodeNil(toAnyCodingKey(key)); }

  template <class T>
  T decode(const K& key) {
    return detail::decodeFrom<T>(*box_, toAnyCodingKey(key));
  }
  template <class T, class C>
  T decode(const K& key, const C& configuration) {
    return detail::decodeFromWithConfiguration<T>(*box_, configuration, toAnyCodingKey(key));
  }
  /// Absent when the key is missing or holds null; otherwise `decode`.
  template <class T>
  std::optional<T> decodeIfPresent(const K& key) {
    if (!contains(key) || decodeNil(key)) return std::nullopt;
    return decode<T>(key);
  }

  template <CodingKey N>
  KeyedDecodingContainer<N> nestedContainer(const K& key) {
    return KeyedDecodingContainer<N>(box_->nestedContainer(codingKeyType<N>(), toAnyCodingKey(key)));
  }
  std::shared_ptr<UnkeyedDecodingContainer> nestedUnkeyedContainer(const K& key) {
    return box_->nestedUnkeyedContainer(toAnyCodingKey(key));
  }
  std::shared_ptr<Decoder> superDecoder() { return box_->superDecoder(); }
  std::shared_ptr<Decoder> superDecoder(const K& key) { return box_->superDecoder(toAnyCodingKey(key)); }

  KeyedDecodingContainerProtocol& protocol() const { return *box_; }

 private:
  std::shared_ptr<KeyedDecodingContainerProtocol> box_;
};

template <CodingKey K>
KeyedDecodingContainer<K> Decoder::container() {
  return KeyedDecodingContainer<K>(keyedContainer(codingKeyType<K>()));
}

template <CodingKey K>
KeyedDecodingContainer<K> UnkeyedDecodingContainer::nestedContainer() {
  return KeyedDecodingContainer<K>(nestedContainer(codingKeyType<K>()));
}

}  // namespace platform

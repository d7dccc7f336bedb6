#pragma once
// The encoding half of the coding framework: the encoder a value encodes
// itself into, and the keyed, unkeyed and single-value containers it hands
// out. Coders implement these interfaces; values use them. Include
// "Platform/Coding/Codable.hpp", which also brings the standard types.
//
// Containers are handed out as shared pointers (keyed ones wrapped in the
// typed `KeyedEncodingContainer<Key>`); obtaining a container never fails,
// writing may throw `EncodingError`.

#include <any>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "Platform/Coding/CodableTraits.hpp"
#include "Platform/Coding/CodingError.hpp"
#include "Platform/Coding/CodingKey.hpp"
#include "Platform/Coding/CodingUserInfo.hpp"
#include "Platform/Fatal.hpp"

namespace platform {

class KeyedEncodingContainerProtocol;
class UnkeyedEncodingContainer;
class SingleValueEncodingContainer;

/// A value of any encodable type, type-erased for a coder's generic encode:
/// the coder may take a special value directly (`special()`, `as<T>()`) or
/// let the value encode itself (`encode(encoder)`).
class EncodableValue {
 public:
  template <Encodable T>
  explicit EncodableValue(const T& value) : value_(&value), ops_(&opsFor<T, void>) {}

  template <class T, class C>
    requires EncodableWithConfiguration<T, C>
  EncodableValue(const T& value, const C& configuration)
      : value_(&value), configuration_(&configuration), ops_(&opsFor<T, C>) {}

  SpecialCodingKind special() const { return ops_->special; }

  /// The value as the type of its special kind.
  template <class T>
  const T& as() const {
    precondition(specialCodingKind<T> != SpecialCodingKind::none && specialCodingKind<T> == ops_->special,
                 "EncodableValue read as a type of another kind");
    return *static_cast<const T*>(value_);
  }

  /// Lets the value encode itself (with its configuration, when it has one).
  /// A special value without a coded form of its own fails with
  /// `EncodingError` at the encoder's path.
  void encode(Encoder& encoder) const { ops_->encode(value_, configuration_, encoder); }

  TypeDescriptor type() const { return ops_->type(); }
  std::string description() const { return ops_->describe(value_); }
  /// A copy of the value for error payloads; empty when it cannot be copied.
  std::any copy() const { return ops_->copy(value_); }

 private:
  struct Ops {
    SpecialCodingKind special;
    void (*encode)(const void* value, const void* configuration, Encoder& encoder);
    TypeDescriptor (*type)();
    std::string (*describe)(const void* value);
    std::any (*copy)(const void* value);
  };

  template <class T, class C>
  static constexpr Ops opsFor{
      specialCodingKind<T>,
      [](const void* value, [[maybe_unused]] const void* configuration, Encoder& encoder) {
        if constexpr (std::is_void_v<C> && !SelfEncodable<T>) {
          throw EncodingError::invalidValue(*static_cast<const T*>(value),
                                            {detail::codingPathOf<T>(encoder), typeName<T>() + " has no coded form of its own."});
        } else if constexpr (std::is_void_v<C>) {
          CodingTraits<T>::encode(*static_cast<const T*>(value), encoder);
        } else {
          static_cast<const T*>(value)->encode(encoder, *static_cast<const C*>(configuration));
        }
      },
      &TypeDescriptor::of<T>,
      [](const void* value) { return describeCodingValue(*static_cast<const T*>(value)); },
      [](const void* value) -> std::any {
        if constexpr (std::is_copy_constructible_v<T>) return *static_cast<const T*>(value);
        return {};
      },
  };

  const void* value_;
  const void* configuration_ = nullptr;
  const Ops* ops_;
};

/// An encoding error for `value` at `path` with `description`.
inline EncodingError invalidValueError(const EncodableValue& value, CodingPath path, std::string description,
                                       std::exception_ptr underlyingError = nullptr) {
  return EncodingError(value.copy(), value.description(), value.type(),
                       {std::move(path), std::move(description), std::move(underlyingError)});
}

template <CodingKey K>
class KeyedEncodingContainer;

class Encoder {
 public:
  virtual ~Encoder() = default;

  virtual CodingPath codingPath() const = 0;
  virtual const CodingUserInfo& userInfo() const = 0;

  /// A keyed container whose keys are of type `K`.
  template <CodingKey K>
  KeyedEncodingContainer<K> container();

  virtual std::shared_ptr<KeyedEncodingContainerProtocol> keyedContainer(const CodingKeyType& keyType) = 0;
  virtual std::shared_ptr<UnkeyedEncodingContainer> unkeyedContainer() = 0;
  virtual std::shared_ptr<SingleValueEncodingContainer> singleValueContainer() = 0;
};

/// The string-keyed container a coder implements; values use it through
/// `KeyedEncodingContainer<Key>`.
class KeyedEncodingContainerProtocol {
 public:
  virtual ~KeyedEncodingContainerProtocol() = default;

  virtual CodingPath codingPath() const = 0;
  virtual void encodeNil(const AnyCodingKey& key) = 0;
  virtual void encode(bool value, const AnyCodingKey& key) = 0;
  virtual void encode(std::string_view value, const AnyCodingKey& key) = 0;
  virtual void encode(double value, const AnyCodingKey& key) = 0;
  virtual void encode(float value, const AnyCodingKey& key) = 0;
  virtual void encode(std::int8_t value, const AnyCodingKey& key) = 0;
  virtual void encode(std::int16_t value, const AnyCodingKey& key) = 0;
  virtual void encode(std::int32_t value, const AnyCodingKey& key) = 0;
  virtual void encode(std::int64_t value, const AnyCodingKey& key) = 0;
  virtual void encode(std::uint8_t value, const AnyCodingKey& key) = 0;
  virtual void encode(std::uint16_t value, const AnyCodingKey& key) = 0;
  virtual void encode(std::uint32_t value, const AnyCodingKey& key) = 0;
  virtual void encode(std::uint64_t value, const AnyCodingKey& key) = 0;
  /// Any other value: a special value, or one that encodes itself.
  virtual void encodeValue(const EncodableValue& value, const AnyCodingKey& key) = 0;

  virtual std::shared_ptr<KeyedEncodingContainerProtocol> nestedContainer(const CodingKeyType& keyType,
                                                                          const AnyCodingKey& key) = 0;
  virtual std::shared_ptr<UnkeyedEncodingContainer> nestedUnkeyedContainer(const AnyCodingKey& key) = 0;
  /// An encoder whose result is stored under the key "super".
  virtual std::shared_ptr<Encoder> superEncoder() = 0;
  virtual std::shared_ptr<Encoder> superEncoder(const AnyCodingKey& key) = 0;
};

class UnkeyedEncodingContainer {
 public:
  virtual ~UnkeyedEncodingContainer() = default;

  virtual CodingPath codingPath() const = 0;
  /// The number of elements encoded so far.
  virtual std::int64_t count() const = 0;
  virtual void encodeNil() = 0;
  virtual void encode(bool value) = 0;
  virtual void encode(std::string_view value) = 0;
  virtual void encode(double value) = 0;
  virtual void encode(float value) = 0;
  virtual void encode(std::int8_t value) = 0;
  virtual void encode(std::int16_t value) = 0;
  virtual void encode(std::int32_t value) = 0;
  virtual void encode(std::int64_t value) = 0;
  virtual void encode(std::uint8_t value) = 0;
  virtual void encode(std::uint16_t value) = 0;
  virtual void encode(std::uint32_t value) = 0;
  virtual void encode(std::uint64_t value) = 0;
  virtual void encodeValue(const EncodableValue& value) = 0;

  virtual std::shared_ptr<KeyedEncodingContainerProtocol> nestedContainer(const CodingKeyType& keyType) = 0;
  virtual std::shared_ptr<UnkeyedEncodingContainer> nestedUnkeyedContainer() = 0;
  virtual std::shared_ptr<Encoder> superEncoder() = 0;

  /// Encodes any primitive, text or encodable value.
  template <class T>
  void encode(const T& value);
  template <class T, class C>
  void encode(const T& value, const C& configuration) {
    encodeValue(EncodableValue(value, configuration));
  }
  /// Encodes every element of `range` in order.
  template <class Range>
  void encodeContentsOf(const Range& range) {
    for (const auto& element : range) encode(element);
  }
  template <CodingKey K>
  KeyedEncodingContainer<K> nestedContainer();
};

class SingleValueEncodingContainer {
 public:
  virtual ~SingleValueEncodingContainer() = default;

  virtual CodingPath codingPath() const = 0;
  virtual void encodeNil() = 0;
  virtual void encode(bool value) = 0;
  virtual void encode(std::string_view value) = 0;
  virtual void encode(double value) = 0;
  virtual void encode(float value) = 0;
  virtual void encode(std::int8_t value) = 0;
  virtual void encode(std::int16_t value) = 0;
  virtual void encode(std::int32_t value) = 0;
  virtual void encode(std::int64_t value) = 0;
  virtual void encode(std::uint8_t value) = 0;
  virtual void encode(std::uint16_t value) = 0;
  virtual void encode(std::uint32_t value) = 0;
  virtual void encode(std::uint64_t value) = 0;
  virtual void encodeValue(const EncodableValue& value) = 0;

  template <class T>
  void encode(const T& value);
  template <class T, class C>
  void encode(const T& value, const C& configuration) {
    encodeValue(EncodableValue(value, configuration));
  }
};

namespace detail {

/// Sends `value` to the right operation of a container: primitives and texts
/// to their own, anything else to `encodeValue`.
template <class Container, class T, class... Key>
void encodeInto(Container& container, const T& value, const Key&... key) {
  if constexpr (std::is_same_v<CodingPrimitive<T>, std::string>) {
    container.encode(std::string_view(value), key...);
  } else if constexpr (PrimitiveCodable<T>) {
    container.encode(static_cast<CodingPrimitive<T>>(value), key...);
  } else if constexpr (TextLike<T>) {
    container.encode(std::string_view(value), key...);
  } else {
    static_assert(Encodable<T>, "the type is not encodable: give it encode(Encoder&) or specialise CodingTraits");
    container.encodeValue(EncodableValue(value), key...);
  }
}

}  // namespace detail

template <class T>
void UnkeyedEncodingContainer::encode(const T& value) {
  detail::encodeInto(*this, value);
}

template <class T>
void SingleValueEncodingContainer::encode(const T& value) {
  detail::encodeInto(*this, value);
}

/// A keyed container with keys of type `K`, over a coder's string-keyed one.
template <CodingKey K>
class KeyedEncodingContainer {
 public:
  explicit KeyedEncodingContainer(std::shared_ptr<KeyedEncodingContainerProtocol> box) : box_(std::move(box)) {}

  CodingPath codingPath() const { return box_->codingPath(); }
  void encodeNil(const K& key) { box_->encodeNil(toAnyCodingKey(key)); }

  template <class T>
  void encode(const T& value, const K& key) {
    detail::encodeInto(*box_, value, toAnyCodingKey(key));
  }
  template <class T, class C>
  void encode(const T& value, const K& key, const C& configuration) {
    box_->encodeValue(EncodableValue(value, configuration), toAnyCodingKey(key));
  }
  /// Writes nothing for an absent value; encodes a present one.
  template <class T>
  void encodeIfPresent(const std::optional<T>& value, const K& key) {
    if (value) encode(*value, key);
  }

  template <CodingKey N>
  KeyedEncodingContainer<N> nestedContainer(const K& key) {
    return KeyedEncodingContainer<N>(box_->nestedContainer(codingKeyType<N>(), toAnyCodingKey(key)));
  }
  std::shared_ptr<UnkeyedEncodingContainer> nestedUnkeyedContainer(const K& key) {
    return box_->nestedUnkeyedContainer(toAnyCodingKey(key));
  }
  std::shared_ptr<Encoder> superEncoder() { return box_->superEncoder(); }
  std::shared_ptr<Encoder> superEncoder(const K& key) { return box_->superEncoder(toAnyCodingKey(key)); }

  KeyedEncodingContainerProtocol& protocol() const { return *box_; }

 private:
  std::shared_ptr<KeyedEncodingContainerProtocol> box_;
};

template <CodingKey K>
KeyedEncodingContainer<K> Encoder::container() {
  return KeyedEncodingContainer<K>(keyedContainer(codingKeyType<K>()));
}

template <CodingKey K>
KeyedEncodingContainer<K> UnkeyedEncodingContainer::nestedContainer() {
  return KeyedEncodingContainer<K>(nestedContainer(codingKeyType<K>()));
}

}  // namespace platform

/*
 * Declares the encoder, its two container kinds and the object handed out for refused requests.
 * The encoder doubles as its own single value container, so single values and container requests
 * compete for one slot. Every container and nested encoder carries a State, which is extended by
 * one key at each level and otherwise copied, while dictionaries and arrays are shared by
 * reference. Nested values are read back through instance, whereas super encoders push their
 * object through a provider, because they may finish after the call that made them.
 */
#pragma once
// The encoder behind `CFEncoder::encode`: it builds the object tree in
// place. Keyed containers write into shared dictionaries, unkeyed containers
// append to shared arrays, and a nested encoder or a super encoder hands its
// object to its parent once it has produced one.

#include <functional>
#include <memory>
#include <string>

#include "PelmoraFoundation/PropertyList/CFEncoder.hpp"
#include "Platform/Coding/CodingPathLink.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"

namespace pelmora {

// Has to be created with std::make_shared or otherwise owned by a shared_ptr before use, since
// singleValueContainer calls shared_from_this, which throws std::bad_weak_ptr without an owner.
class CFEncoder::Implementation final : public platform::Encoder,
                                        public platform::SingleValueEncodingContainer,
                                        public std::enable_shared_from_this<Implementation> {
 public:
  /// Copied into every container and nested encoder.
  struct State {
    // Link to the innermost key; appending chains a new link onto it, so sibling states can share
    // their common prefix.
    platform::CodingPathLink::Ref codingPath;
    // Dereferenced without a test by the userInfo methods, so it must be set before anyone asks
    // for it. Every state derived through appending shares the same object.
    std::shared_ptr<const platform::CodingUserInfo> userInfo;
    // When false, nulls are skipped instead of stored, and dates and data are the only special
    // kinds mapped straight to an object.
    bool extendedTypes = true;

    // Leaves this state unchanged and returns a longer one. From a state at "a", appending "b"
    // gives the path "a", "b", while the original can still be used for a sibling of "b".
    State appending(platform::AnyCodingKey key) const {
      return {platform::CodingPathLink::make(codingPath, std::move(key)), userInfo, extendedTypes};
    }
    // Spells out the whole path from the links, which is needed only when a caller asks for it or
    // an error is reported.
    platform::CodingPath path() const { return platform::CodingPathLink::path(codingPath); }
  };

  /// Receives the object a super encoder produced, once.
  using Provider = std::function<void(const platform::CFTypeRef&)>;

  class KeyedContainer;
  class UnkeyedContainer;

  // Without a provider the object stays in the slot and has to be fetched through instance, as
  // encodeNested does.
  explicit Implementation(State state, Provider provider = nullptr)
      : state_(std::move(state)), provider_(std::move(provider)) {}

  /// The object produced so far; empty until then.
  const platform::CFTypeRef& instance() const { return instance_; }

  platform::CodingPath codingPath() const override { return state_.path(); }
  const platform::CodingUserInfo& userInfo() const override { return *state_.userInfo; }
  // Fills the slot with a new dictionary, reuses the one there, or returns an
  // InvalidImplementation if the slot holds another kind. It never returns null.
  std::shared_ptr<platform::KeyedEncodingContainerProtocol> keyedContainer(
      const platform::CodingKeyType& keyType) override;
  std::shared_ptr<platform::UnkeyedEncodingContainer> unkeyedContainer() override;
  // Asking is possible at any time, even with the slot already filled; a conflict shows up when a
  // value is written. The returned pointer shares ownership and so keeps the encoder alive.
  std::shared_ptr<platform::SingleValueEncodingContainer> singleValueContainer() override {
    return shared_from_this();
  }

  // The one write that can be dropped without a trace: it does nothing when extended types are
  // off.
  void encodeNil() override;
  void encode(bool value) override;
  void encode(std::string_view value) override;
  void encode(double value) override;
  void encode(float value) override;
  void encode(std::int8_t value) override;
  void encode(std::int16_t value) override;
  void encode(std::int32_t value) override;
  void encode(std::int64_t value) override;
  void encode(std::uint8_t value) override;
  void encode(std::uint16_t value) override;
  void encode(std::uint32_t value) override;
  void encode(std::uint64_t value) override;
  void encodeValue(const platform::EncodableValue& value) override;

 private:
  /// Stores a single value; a second one fails, reporting `value`.
  template <class T>
  void storeSingle(platform::CFTypeRef object, const T& value);
  // Does not test the slot: callers check first that it is empty, otherwise the earlier object
  // would be replaced.
  void store(platform::CFTypeRef object);

  State state_;
  // Empty for encoders without a parent to notify, and emptied again by the first store.
  Provider provider_;
  // Goes from empty to filled once. For a container the reference then stays the same while the
  // contents keep growing.
  platform::CFTypeRef instance_;
};

// Writes straight into a dictionary that the encoder or parent container already holds, so there
// is no closing step and entries are visible there at once.
class CFEncoder::Implementation::KeyedContainer final : public platform::KeyedEncodingContainerProtocol {
 public:
  // The key type is kept by address, so it must outlive the container.
  KeyedContainer(platform::CFDictionaryRef dictionary, State state, const platform::CodingKeyType& keyType)
      : dictionary_(std::move(dictionary)), state_(std::move(state)), keyType_(&keyType) {}

  platform::CodingPath codingPath() const override { return state_.path(); }
  void encodeNil(const platform::AnyCodingKey& key) override;
  void encode(bool value, const platform::AnyCodingKey& key) override;
  void encode(std::string_view value, const platform::AnyCodingKey& key) override;
  void encode(double value, const platform::AnyCodingKey& key) override;
  void encode(float value, const platform::AnyCodingKey& key) override;
  void encode(std::int8_t value, const platform::AnyCodingKey& key) override;
  void encode(std::int16_t value, const platform::AnyCodingKey& key) override;
  void encode(std::int32_t value, const platform::AnyCodingKey& key) override;
  void encode(std::int64_t value, const platform::AnyCodingKey& key) override;
  void encode(std::uint8_t value, const platform::AnyCodingKey& key) override;
  void encode(std::uint16_t value, const platform::AnyCodingKey& key) override;
  void encode(std::uint32_t value, const platform::AnyCodingKey& key) override;
  void encode(std::uint64_t value, const platform::AnyCodingKey& key) override;
  void encodeValue(const platform::EncodableValue& value, const platform::AnyCodingKey& key) override;

  std::shared_ptr<platform::KeyedEncodingContainerProtocol> nestedContainer(
      const platform::CodingKeyType& keyType, const platform::AnyCodingKey& key) override;
  std::shared_ptr<platform::UnkeyedEncodingContainer> nestedUnkeyedContainer(
      const platform::AnyCodingKey& key) override;
  // Returns an encoder that writes into this dictionary only when it stores its object, which can
  // be after this container has been destroyed.
  std::shared_ptr<platform::Encoder> superEncoder() override;
  std::shared_ptr<platform::Encoder> superEncoder(const platform::AnyCodingKey& key) override;

 private:
  platform::CFDictionaryRef dictionary_;
  State state_;
  // Consulted only by the superEncoder without a key, to find the type's own key for "super". A
  // pointer rather than a reference keeps the class assignable.
  const platform::CodingKeyType* keyType_;
};

// Appends to an array shared with its holder. Positions come from the array's current length, so
// several containers over one array agree on the next index.
class CFEncoder::Implementation::UnkeyedContainer final : public platform::UnkeyedEncodingContainer {
 public:
  UnkeyedContainer(platform::CFArrayRef array, State state) : array_(std::move(array)), state_(std::move(state)) {}

  platform::CodingPath codingPath() const override { return state_.path(); }
  // Read from the shared array each time instead of being counted here, so elements added by a
  // super encoder or another container are included.
  std::int64_t count() const override { return static_cast<std::int64_t>(array_->count()); }
  void encodeNil() override;
  void encode(bool value) override;
  void encode(std::string_view value) override;
  void encode(double value) override;
  void encode(float value) override;
  void encode(std::int8_t value) override;
  void encode(std::int16_t value) override;
  void encode(std::int32_t value) override;
  void encode(std::int64_t value) override;
  void encode(std::uint8_t value) override;
  void encode(std::uint16_t value) override;
  void encode(std::uint32_t value) override;
  void encode(std::uint64_t value) override;
  void encodeValue(const platform::EncodableValue& value) override;

  std::shared_ptr<platform::KeyedEncodingContainerProtocol> nestedContainer(
      const platform::CodingKeyType& keyType) override;
  std::shared_ptr<platform::UnkeyedEncodingContainer> nestedUnkeyedContainer() override;
  std::shared_ptr<platform::Encoder> superEncoder() override;

 private:
  platform::CFArrayRef array_;
  State state_;
};

/// What is handed out when a container of one kind is asked for where an
/// object of another kind already stands: every write through it, and
/// through anything obtained from it, fails.
class CFEncoder::InvalidImplementation final : public platform::Encoder,
                                               public platform::KeyedEncodingContainerProtocol,
                                               public platform::UnkeyedEncodingContainer,
                                               public platform::SingleValueEncodingContainer,
                                               public std::enable_shared_from_this<InvalidImplementation> {
 public:
  using State = Implementation::State;

  /// `value`, the empty dictionary or array that failures report.
  InvalidImplementation(platform::CFTypeRef value, platform::TypeDescriptor valueType, State state)
      : value_(std::move(value)), valueType_(std::move(valueType)), state_(std::move(state)) {}

  // One override serves all four base classes, so the path is the same whichever interface the
  // caller holds.
  platform::CodingPath codingPath() const override { return state_.path(); }
  const platform::CodingUserInfo& userInfo() const override { return *state_.userInfo; }
  // The key type is ignored and the path is not extended: errors name the place where the conflict
  // arose, however deep the caller goes before writing.
  std::shared_ptr<platform::KeyedEncodingContainerProtocol> keyedContainer(const platform::CodingKeyType&) override {
    return copy();
  }
  std::shared_ptr<platform::UnkeyedEncodingContainer> unkeyedContainer() override { return copy(); }
  std::shared_ptr<platform::SingleValueEncodingContainer> singleValueContainer() override { return copy(); }

  // Stays at zero because no write ever succeeds.
  std::int64_t count() const override { return 0; }

  // Fails whatever the extended types setting is, unlike the encoder and the regular containers,
  // which skip nulls when it is off.
  void encodeNil() override { fail(); }
  void encode(bool) override { fail(); }
  void encode(std::string_view) override { fail(); }
  void encode(double) override { fail(); }
  void encode(float) override { fail(); }
  void encode(std::int8_t) override { fail(); }
  void encode(std::int16_t) override { fail(); }
  void encode(std::int32_t) override { fail(); }
  void encode(std::int64_t) override { fail(); }
  void encode(std::uint8_t) override { fail(); }
  void encode(std::uint16_t) override { fail(); }
  void encode(std::uint32_t) override { fail(); }
  void encode(std::uint64_t) override { fail(); }
  void encodeValue(const platform::EncodableValue&) override { fail(); }

  // The key is not added to the error's path; the failure belongs to the container, not to one
  // entry.
  void encodeNil(const platform::AnyCodingKey&) override { fail(); }
  void encode(bool, const platform::AnyCodingKey&) override { fail(); }
  void encode(std::string_view, const platform::AnyCodingKey&) override { fail(); }
  void encode(double, const platform::AnyCodingKey&) override { fail(); }
  void encode(float, const platform::AnyCodingKey&) override { fail(); }
  void encode(std::int8_t, const platform::AnyCodingKey&) override { fail(); }
  void encode(std::int16_t, const platform::AnyCodingKey&) override { fail(); }
  void encode(std::int32_t, const platform::AnyCodingKey&) override { fail(); }
  void encode(std::int64_t, const platform::AnyCodingKey&) override { fail(); }
  void encode(std::uint8_t, const platform::AnyCodingKey&) override { fail(); }
  void encode(std::uint16_t, const platform::AnyCodingKey&) override { fail(); }
  void encode(std::uint32_t, const platform::AnyCodingKey&) override { fail(); }
  void encode(std::uint64_t, const platform::AnyCodingKey&) override { fail(); }
  void encodeValue(const platform::EncodableValue&, const platform::AnyCodingKey&) override { fail(); }

  std::shared_ptr<platform::KeyedEncodingContainerProtocol> nestedContainer(const platform::CodingKeyType&,
                                                                          const platform::AnyCodingKey&) override {
    return copy();
  }
  std::shared_ptr<platform::UnkeyedEncodingContainer> nestedUnkeyedContainer(const platform::AnyCodingKey&) override {
    return copy();
  }
  std::shared_ptr<platform::KeyedEncodingContainerProtocol> nestedContainer(const platform::CodingKeyType&) override {
    return copy();
  }
  std::shared_ptr<platform::UnkeyedEncodingContainer> nestedUnkeyedContainer() override { return copy(); }
  // Even a super encoder is refused, so nothing can reach the tree through this object.
  std::shared_ptr<platform::Encoder> superEncoder() override { return copy(); }
  std::shared_ptr<platform::Encoder> superEncoder(const platform::AnyCodingKey&) override { return copy(); }

 private:
  // The copy constructor of enable_shared_from_this does not take over the owner, so each copy is
  // an independent object with its own count and does not depend on this one staying alive.
  std::shared_ptr<InvalidImplementation> copy() const { return std::make_shared<InvalidImplementation>(*this); }
  // Throws on every call, which is how each write above ends.
  [[noreturn]] void fail() const;

  // Only carried for the error; it is never attached to the tree.
  platform::CFTypeRef value_;
  platform::TypeDescriptor valueType_;
  State state_;
};

}  // namespace pelmora

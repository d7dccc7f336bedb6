/*
 * Encodes a value into a tree of CF objects by giving the shared TreeEncoder a model with the CF
 * rules. CFEncoder::encodeValue takes a snapshot of the options and starts the tree encoder with
 * it. The model supplies the null object, the special objects, the error texts and the containers
 * for a place that is already taken by another kind of object. Such a refused container can be
 * passed around and nested freely, and the conflict surfaces as an EncodingError once something is
 * written to it.
 */
#include "PelmoraFoundation/PropertyList/CFEncoder.hpp"

#include <string>
#include <string_view>

#include "Platform/PropertyList/PropertyListTreeModel.hpp"
#include "PropertyList/CFObjectMapping.hpp"

namespace pelmora {

namespace {

using platform::CFTypeRef;

constexpr std::string_view kSecondValue = "Couldn't encode a value in the same level of a previous encoding container";
constexpr const char* kContainerConflict = "A container cannot be produced at the same level of another container";
constexpr const char* kNothingGenerated = "No CoreFoundation instance was generated from the encoding process";

/// The container handed out where an object of another kind already
/// stands: obtaining it (and its nested containers and encoders) succeeds,
/// its first write fails, reporting the empty object it would have made.
class RefusedContainer final : public platform::Encoder,
                               public platform::SingleValueEncodingContainer,
                               public platform::KeyedEncodingContainerProtocol,
                               public platform::UnkeyedEncodingContainer {
 public:
  RefusedContainer(CFTypeRef value, platform::TypeDescriptor valueType, platform::CodingPath path,
                   std::shared_ptr<const platform::CodingUserInfo> userInfo)
      : value_(std::move(value)),
        valueType_(std::move(valueType)),
        path_(std::move(path)),
        userInfo_(std::move(userInfo)) {}

  platform::CodingPath codingPath() const override { return path_; }
  const platform::CodingUserInfo& userInfo() const override { return *userInfo_; }
  std::shared_ptr<platform::KeyedEncodingContainerProtocol> keyedContainer(const platform::CodingKeyType&) override {
    return copy();
  }
  std::shared_ptr<platform::UnkeyedEncodingContainer> unkeyedContainer() override { return copy(); }
  std::shared_ptr<platform::SingleValueEncodingContainer> singleValueContainer() override { return copy(); }

  // Stays 0, as no write gets through to add an element.
  std::int64_t count() const override { return 0; }

  // The overloads without a key serve the single-value and the unkeyed interface at once, so one
  // set is enough for both.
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

  // The key is dropped: the error carries the path of the refused container, not that of the entry
  // that was to be written.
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
  std::shared_ptr<platform::Encoder> superEncoder() override { return copy(); }
  std::shared_ptr<platform::Encoder> superEncoder(const platform::AnyCodingKey&) override { return copy(); }

 private:
  // Copying is enough because nothing in the object changes after construction. The copy keeps the
  // path too, so a write several levels further down still reports the place of the first
  // conflict.
  std::shared_ptr<RefusedContainer> copy() const { return std::make_shared<RefusedContainer>(*this); }
  // Describes the object given at construction, so the error is the same whichever value the
  // caller tried to write.
  [[noreturn]] void fail() const {
    throw platform::EncodingError(value_, platform::CFCopyDescription(value_), valueType_, {path_, kContainerConflict});
  }

  CFTypeRef value_;
  platform::TypeDescriptor valueType_;
  platform::CodingPath path_;
  // Shared ownership keeps the map alive for userInfo() even if the encoder that asked for this
  // container is gone.
  std::shared_ptr<const platform::CodingUserInfo> userInfo_;
};

/// The property-list objects of the value mapping (CFEncoder.hpp) and the
/// coder's texts, for the shared tree encoder.
struct CFEncodingModel : platform::tree::PropertyListEncodingModel {
  bool extendedTypes = true;

  static constexpr std::string_view secondValueText = kSecondValue;
  static constexpr bool omitsValuesThatEncodeNothing = true;
  static constexpr bool namesSuperWithContainerKeys = true;

  std::optional<Node> null() const {
    // Without the extended types there is no CF object for null here, and the empty optional
    // reports that to the tree encoder.
    if (!extendedTypes) return std::nullopt;
    return platform::kCFNull();
  }
  std::optional<Node> boxSpecial(const platform::EncodableValue& value, const platform::tree::EncodingSite& site) const {
    // The test matters: an empty reference has to become an empty optional. Returned as it is, it
    // would make an optional that holds a value, and the encoder could take the empty reference
    // for a result.
    if (auto object = cf_mapping::specialObject(value, extendedTypes, site.topLevel)) return object;
    return std::nullopt;
  }
  // Uses the text of the second-value error but also carries the null object, its description and
  // its runtime type.
  [[noreturn]] static void refuseSecondNull(const Node& null, platform::CodingPath path) {
    throw platform::EncodingError(null, platform::CFCopyDescription(null), cf_mapping::runtimeType(null),
                                  {std::move(path), std::string(kSecondValue)});
  }
  // The empty dictionary is created for this refusal and serves as the value that the error
  // reports; writes do not reach it.
  static std::shared_ptr<platform::KeyedEncodingContainerProtocol> refusedKeyedContainer(
      platform::CodingPath path, std::shared_ptr<const platform::CodingUserInfo> userInfo) {
    return std::make_shared<RefusedContainer>(platform::CFDictionary::create(),
                                              platform::tree::keyedContainerType(), std::move(path), std::move(userInfo));
  }
  static std::shared_ptr<platform::UnkeyedEncodingContainer> refusedUnkeyedContainer(
      platform::CodingPath path, std::shared_ptr<const platform::CodingUserInfo> userInfo) {
    return std::make_shared<RefusedContainer>(platform::CFArray::create(), platform::tree::unkeyedContainerType(),
                                              std::move(path), std::move(userInfo));
  }
  // The value is not looked at, so the text is the same for whatever type encoded nothing.
  static std::string nothingEncodedText(const platform::EncodableValue&) { return kNothingGenerated; }
};

}  // namespace

CFTypeRef CFEncoder::encodeValue(const platform::EncodableValue& value) const {
  // A copy of the options, so moving userInfo out below leaves the coder's own state as it was and
  // later calls still find their map. The move touches only that member, so allowExtendedTypes can
  // be read in the same call whatever order the arguments are evaluated in.
  State options = this->options();
  return platform::tree::TreeEncoder<CFEncodingModel>::encodeTopLevel(value, std::move(options.userInfo),
                                                                      CFEncodingModel{{}, options.allowExtendedTypes});
}

}  // namespace pelmora

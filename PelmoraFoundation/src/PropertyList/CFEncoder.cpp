#include "PelmoraFoundation/PropertyList/CFEncoder.hpp"

#include "PropertyList/CFEncoderImplementation.hpp"
#include "PropertyList/CFObjectMapping.hpp"

namespace pelmora {

namespace {
constexpr const char* kNothingGenerated = "No CoreFoundation instance was generated from the encoding process";
}  // namespace

CFEncoder::CFEncoder() : state_{std::make_shared<const platform::CodingUserInfo>(), true} {}

CFEncoder::State CFEncoder::options() const {
  std::lock_guard lock(mutex_);
  return state_;
}

platform::CodingUserInfo CFEncoder::userInfo() const { return *options().userInfo; }

void CFEncoder::setUserInfo(platform::CodingUserInfo userInfo) {
  auto shared = std::make_shared<const platform::CodingUserInfo>(std::move(userInfo));
  std::lock_guard lock(mutex_);
  state_.userInfo = std::move(shared);
}

bool CFEncoder::allowExtendedTypes() const { return options().allowExtendedTypes; }

void CFEncoder::setAllowExtendedTypes(bool allow) {
  std::lock_guard lock(mutex_);
  state_.allowExtendedTypes = allow;
}

platform::CFTypeRef CFEncoder::encodeValue(const platform::EncodableValue& value) const {
  const State options = this->options();
  if (auto object = cf_mapping::specialObject(value, options.allowExtendedTypes, /*topLevel=*/true)) return object;

  auto root = std::make_shared<Implementation>(Implementation::State{nullptr, options.userInfo, options.allowExtendedTypes});
  value.encode(*root);
  if (root->instance()) return root->instance();
  throw platform::invalidValueError(value, {}, kNothingGenerated);
}

}  // namespace pelmora

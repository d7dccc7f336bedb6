#pragma once
// Internal: the engine's exported functions behind experimental features,
// each looked up once, on first use, and kept also when it is missing.

#include <functional>
#include <mutex>
#include <string_view>

#include "Platform/WebKit/WebKit.hpp"

namespace pelmora::webkit_private {

class ExperimentalFeatureFunctions {
 public:
  using Lookup = std::function<platform::WebKitFunction(std::string_view name)>;

  explicit ExperimentalFeatureFunctions(Lookup lookup) : lookup_(std::move(lookup)) {}

  /// The process's functions, looked up in the installed engine.
  static ExperimentalFeatureFunctions& shared();

  platform::WKPreferencesSetExperimentalFeatureForKeyFunction setExperimentalFeature() {
    return resolve<platform::WKPreferencesSetExperimentalFeatureForKeyFunction>(setFeature_, "WKPreferencesSetExperimentalFeatureForKey");
  }
  platform::WKStringCreateWithUTF8CStringFunction createString() {
    return resolve<platform::WKStringCreateWithUTF8CStringFunction>(createString_, "WKStringCreateWithUTF8CString");
  }
  platform::WKReleaseFunction release() { return resolve<platform::WKReleaseFunction>(release_, "WKRelease"); }

 private:
  struct Slot {
    std::once_flag once;
    platform::WebKitFunction address = nullptr;
  };

  template <class F>
  F resolve(Slot& slot, std::string_view name) {
    std::call_once(slot.once, [&] { slot.address = lookup_(name); });
    return reinterpret_cast<F>(slot.address);
  }

  Lookup lookup_;
  Slot setFeature_;
  Slot createString_;
  Slot release_;
};

/// `setExperimentalFeatureEnabled` with the functions of `functions`.
void setExperimentalFeatureEnabled(platform::WebPreferences& preferences, bool enabled, std::string_view key,
                                   ExperimentalFeatureFunctions& functions);

}  // namespace pelmora::webkit_private

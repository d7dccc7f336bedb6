#pragma once
// What the runtime's entry records at start-up about the bundles it runs
// with. Written once, before anything else of the runtime core runs, and
// read without synchronisation afterwards.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Foundation/Bundle.hpp"

namespace tovel {

struct TovelRuntimeContext {
  /// The app's bundle handed to the entry; absent before the entry has run.
  static std::shared_ptr<platform::Bundle> appBundle;
  /// The application bundle that contains the loaded runtime bundle, when it
  /// is another bundle than `appBundle`.
  static std::shared_ptr<platform::Bundle> tovelAppBundle;
  /// The main application's key for the outside analytics service; nothing
  /// sets it in this runtime, so it stays absent unless a build provides it.
  static std::optional<std::string> mainAppPostHogApiKey;

  /// Records the app bundle and derives `tovelAppBundle` from the runtime
  /// bundle's folder: the bundle three levels above it
  /// (`X.app/Contents/Frameworks/TovelRuntime.bundle` gives `X.app`), kept
  /// only when it differs from the app bundle once symbolic links are
  /// resolved.
  static void record(std::shared_ptr<platform::Bundle> app, const std::filesystem::path& runtimeBundle);
  /// Forgets both bundles (for tests).
  static void reset();
};

}  // namespace tovel

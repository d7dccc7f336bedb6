#pragma once
// Where the process runs from: the app's bundle, the runtime bundle that was
// actually loaded and, derived from both, the installed main application
// whose runtime copy is in use. The entry writes the stored slots once,
// before anything else of the runtime runs; they are read without
// synchronisation afterwards.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Values/URL.hpp"

namespace tovel {

struct TovelRuntimeContext {
  TovelRuntimeContext() = delete;

  /// The running app's bundle: the one the entry recorded, or the process's
  /// main bundle while none is recorded.
  static std::shared_ptr<platform::Bundle> appBundle();
  static void setAppBundle(std::shared_ptr<platform::Bundle> bundle);

  /// The bundle that contains the runtime's code; empty until the entry ran.
  static std::shared_ptr<platform::Bundle> loadedRuntimeBundle();
  static void setLoadedRuntimeBundle(std::shared_ptr<platform::Bundle> bundle);

  /// The installed main application whose runtime copy was loaded, when that
  /// is not the app itself: the bundle three folders above the loaded
  /// runtime bundle ("X.app/Contents/Resources/TovelRuntime.bundle" gives
  /// "X.app"), absent when it cannot be opened or is the app once symbolic
  /// links are resolved on both sides.
  static std::shared_ptr<platform::Bundle> tovelAppBundle();
  /// The resources folder of `tovelAppBundle`, when there is one.
  static std::optional<platform::URL> tovelAppResourcesURL();

  /// The main application's key for the outside analytics service; nothing
  /// sets it in this runtime.
  static std::optional<std::string> mainAppPostHogApiKey;

  /// Records the real path of the library that holds the runtime's code, as
  /// the launcher verified it. The library is loaded through a descriptor,
  /// so the loader's own name for it ("/proc/self/fd/N") says nothing about
  /// where it lies.
  static void setRuntimeLibraryPath(std::filesystem::path path);
  /// The bundle that holds the runtime's code: the recorded library's
  /// bundle, or, when the code is part of the program itself, the program
  /// file's. A code file "X/Contents/MacOS/<file>" lies in the bundle X, any
  /// other in the flat bundle of its folder. None when the file's folder is
  /// gone.
  static std::shared_ptr<platform::Bundle> bundleHoldingCode();

  /// Forgets every recorded value (for tests).
  static void reset();
};

}  // namespace tovel

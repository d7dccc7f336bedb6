/*
 * Records which application bundle is running and, when the runtime bundle lies inside a different
 * application, that containing bundle as well. Both are static state that each call to record
 * replaces.
 */
#include "TovelRuntimeCore/Runtime/TovelRuntimeContext.hpp"

#include <system_error>

namespace tovel {

namespace fs = std::filesystem;

std::shared_ptr<platform::Bundle> TovelRuntimeContext::appBundle;
std::shared_ptr<platform::Bundle> TovelRuntimeContext::tovelAppBundle;
std::optional<std::string> TovelRuntimeContext::mainAppPostHogApiKey;

namespace {

// Resolves symbolic links so that two spellings of one location compare equal; if that fails, only
// the text of the path is normalized.
fs::path resolved(const fs::path& path) {
  std::error_code error;
  auto canonical = fs::weakly_canonical(path, error);
  return error ? path.lexically_normal() : canonical;
}

}  // namespace

void TovelRuntimeContext::record(std::shared_ptr<platform::Bundle> app, const fs::path& runtimeBundle) {
  appBundle = std::move(app);
  tovelAppBundle.reset();

  fs::path containing = runtimeBundle.lexically_normal();
  // A trailing slash leaves an empty last component, which would use up one of the three steps
  // below. "/A/Outer.app/Contents/Frameworks/R.bundle" leads to "/A/Outer.app" with or without it.
  if (!containing.has_filename()) containing = containing.parent_path();
  for (int level = 0; level < 3; ++level) containing = containing.parent_path();
  // Too shallow a path ends at the root or at nothing, and tovelAppBundle then stays null.
  if (containing.empty() || containing == containing.root_path()) return;
  if (appBundle && resolved(containing) == resolved(appBundle->bundlePath())) return;
  tovelAppBundle = platform::Bundle::withPath(containing);
}

void TovelRuntimeContext::reset() {
  appBundle.reset();
  tovelAppBundle.reset();
}

}  // namespace tovel

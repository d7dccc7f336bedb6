#pragma once
// The name of a URL scheme of a build, held as given.

#include <cstddef>
#include <functional>
#include <string>

namespace pelmora {

struct BuildURLScheme {
  std::string rawValue;

  const std::string& description() const noexcept { return rawValue; }
  friend bool operator==(const BuildURLScheme&, const BuildURLScheme&) = default;
};

}  // namespace pelmora

template <>
struct std::hash<pelmora::BuildURLScheme> {
  std::size_t operator()(const pelmora::BuildURLScheme& scheme) const noexcept {
    return std::hash<std::string>{}(scheme.rawValue);
  }
};

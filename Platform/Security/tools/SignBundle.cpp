// tovel-sign-bundle: signs a bundle so that the update agent's payload check
// accepts it (see Platform/Security/SignedCode.hpp).
//
//   tovel-sign-bundle --identity signer.pem --identifier app.tovel.macos.main
//                     [--hardened-runtime | --flags <number>] Tovel.app
//
// The identity file holds the signer's unencrypted private key, its
// certificate (for code signing, its organizational unit the team) and the
// certificates up to the anchor. Exit status 0 when signed, 1 when signing
// failed, 2 for a wrong command line.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "Platform/Security/BundleSigner.hpp"
#include "Platform/Security/Certificate.hpp"
#include "Platform/Security/SignedCode.hpp"

namespace sign_bundle_tool {

constexpr std::string_view usage =
    "usage: tovel-sign-bundle --identity <file.pem> --identifier <identifier> "
    "[--hardened-runtime | --flags <number>] <bundle>\n";

int wrongUsage(std::string_view problem) {
  std::fprintf(stderr, "tovel-sign-bundle: %.*s\n%.*s", static_cast<int>(problem.size()), problem.data(),
               static_cast<int>(usage.size()), usage.data());
  return 2;
}

std::optional<std::uint32_t> number(std::string_view text) {
  std::uint32_t value = 0;
  int base = 10;
  if (text.starts_with("0x")) {
    text.remove_prefix(2);
    base = 16;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace sign_bundle_tool

using namespace sign_bundle_tool;

int main(int argc, char** argv) {
  std::optional<std::string> identityFile;
  std::optional<std::string> bundle;
  platform::BundleSigningOptions options;
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    const bool hasValue = index + 1 < argc;
    if (argument == "--identity" && hasValue) {
      identityFile = argv[++index];
    } else if (argument == "--identifier" && hasValue) {
      options.identifier = argv[++index];
    } else if (argument == "--hardened-runtime") {
      options.flags = options.flags.value_or(0) | platform::kCodeSignatureRuntime;
    } else if (argument == "--flags" && hasValue) {
      const auto flags = number(argv[++index]);
      if (!flags) return wrongUsage("--flags needs a 32-bit number");
      options.flags = options.flags.value_or(0) | *flags;
    } else if (!argument.starts_with("-") && !bundle) {
      bundle = std::string(argument);
    } else {
      return wrongUsage("unexpected argument " + std::string(argument));
    }
  }
  if (!identityFile || options.identifier.empty() || !bundle) {
    return wrongUsage("--identity, --identifier and a bundle are needed");
  }
  try {
    std::ifstream stream(*identityFile, std::ios::binary);
    if (!stream) throw std::runtime_error("the identity file cannot be read: " + *identityFile);
    std::stringstream pem;
    pem << stream.rdbuf();
    const platform::SecIdentityRef identity = platform::SecIdentity::fromPEM(pem.str());
    platform::signBundle(*bundle, *identity, options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tovel-sign-bundle: %s\n", error.what());
    return 1;
  }
  return 0;
}

// Another process using the keychain, for the tests: gets or creates the
// item of a service and an account with the given value (hex), the way a
// second app would, and prints the value it ends up with (hex) or the status
// of the failure. With a fourth argument, an item that exists and holds those
// bytes is replaced with the value (the way the runtime replaces a deletion
// marker).
//
//   KeychainPeer <service> <account> <hex value> [<hex bytes to replace>]

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Keychain/GenericPasswordItems.hpp"

namespace {

std::vector<std::uint8_t> fromHex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: KeychainPeer <service> <account> <hex value> [<hex bytes to replace>]\n");
    return 2;
  }
  using platform::GenericPasswordItems;
  platform::GenericPasswordItems::setUserInteractionAllowed(false);
  const auto value = fromHex(argv[3]);
  const platform::OSStatus added = GenericPasswordItems::addItem(argv[1], argv[2], value);
  std::optional<platform::SecretBytes> stored;
  if (added == platform::errSecSuccess) {
    stored.emplace(value);
  } else if (added == platform::errSecDuplicateItem) {
    const auto status = argc == 5 ? GenericPasswordItems::replaceData(argv[1], argv[2], fromHex(argv[4]), value, stored)
                                  : GenericPasswordItems::copyData(argv[1], argv[2], stored);
    if (status != platform::errSecSuccess || !stored) {
      std::printf("status %d\n", status);
      return 1;
    }
  } else {
    std::printf("status %d\n", added);
    return 1;
  }
  for (const auto byte : stored->bytes()) std::printf("%02x", byte);
  std::printf("\n");
  return 0;
}

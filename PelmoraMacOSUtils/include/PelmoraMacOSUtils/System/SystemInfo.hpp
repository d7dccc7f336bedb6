#pragma once
// What the machine is, read afresh on every call from the kernel's files
// under /proc and /sys. Each reader takes the folder that stands for "/" so
// that tests can point it at a fixture tree; no fact throws or logs, a
// failed read gives the neutral answer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pelmora {

struct SystemInfo {
  SystemInfo() = delete;

  /// The architecture of the running code.
  enum class CPU : std::uint8_t { x86_64, arm64 };

  /// Whether the process runs natively or under a binary translator.
  enum class ProcessTranslation : std::int32_t { native = 0, emulated = 1, unknown = -1 };

  /// The machine's model: the device tree's "model" where there is one,
  /// else the firmware's product name (DMI); nothing when neither is there.
  static std::optional<std::string> modelName(const std::filesystem::path& root = "/");

  /// The architecture this build was made for.
  static constexpr CPU cpu() {
#if defined(__x86_64__)
    return CPU::x86_64;
#elif defined(__aarch64__)
    return CPU::arm64;
#else
#error "the system information knows x86_64 and arm64 builds only"
#endif
  }

  static ProcessTranslation processTranslation();
  /// The answer for a translation flag read from the kernel: the flag's
  /// value, or the `errno` of a failed read (ENOENT: the system keeps no such
  /// flag, so nothing is translated).
  static ProcessTranslation processTranslation(std::optional<std::int32_t> flag, int readError);

  /// The machine has an internal battery: a power supply of type "Battery"
  /// that powers the system (not a peripheral's, whose scope is "Device").
  static bool hasBattery(const std::filesystem::path& root = "/");
  /// The machine draws its power from its internal battery: it has one, no
  /// external supply (mains, USB, ...) is online, and either an external
  /// supply is known (and offline) or a battery reports "Discharging".
  static bool isOnBatteryPower(const std::filesystem::path& root = "/");
};

std::string_view rawValue(SystemInfo::CPU cpu);
std::optional<SystemInfo::CPU> cpuFromRaw(std::string_view raw);

constexpr std::int32_t rawValue(SystemInfo::ProcessTranslation translation) {
  return static_cast<std::int32_t>(translation);
}
/// Nothing for any number but 0, 1 and -1.
std::optional<SystemInfo::ProcessTranslation> processTranslationFromRaw(std::int32_t raw);
/// "native", "emulated" or "unknown".
std::string_view description(SystemInfo::ProcessTranslation translation);

}  // namespace pelmora

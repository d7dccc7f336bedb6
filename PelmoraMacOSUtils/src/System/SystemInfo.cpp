#include "PelmoraMacOSUtils/System/SystemInfo.hpp"

#include <cerrno>
#include <fstream>
#include <system_error>
#include <vector>

namespace pelmora {
namespace {

namespace fs = std::filesystem;

/// The machine-model answer is read like the kernel's fixed-size answer:
/// at most this many bytes, up to the first NUL.
constexpr std::size_t modelBufferSize = 128;

/// `path` relative to `root` (an absolute system path such as "/sys/...").
fs::path under(const fs::path& root, std::string_view systemPath) {
  return root / fs::path(systemPath).relative_path();
}

/// The first line of a small kernel file (up to `limit` bytes, cut at a NUL
/// or a line break); nothing when it cannot be read.
std::optional<std::string> readAttribute(const fs::path& path, std::size_t limit = 4096) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text(limit, '\0');
  file.read(text.data(), static_cast<std::streamsize>(limit));
  if (file.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (auto end = text.find_first_of(std::string_view("\0\n", 2)); end != std::string::npos) text.resize(end);
  return text;
}

struct PowerSupply {
  std::string type;
  std::optional<std::string> scope;
  std::optional<std::string> status;
  std::optional<std::string> online;
};

std::vector<PowerSupply> powerSupplies(const fs::path& root) {
  std::vector<PowerSupply> supplies;
  std::error_code error;
  fs::directory_iterator entries(under(root, "/sys/class/power_supply"), error);
  if (error) return supplies;
  for (const auto& entry : entries) {
    auto type = readAttribute(entry.path() / "type");
    if (!type) continue;
    supplies.push_back(PowerSupply{*type, readAttribute(entry.path() / "scope"),
                                   readAttribute(entry.path() / "status"), readAttribute(entry.path() / "online")});
  }
  return supplies;
}

bool isSystemBattery(const PowerSupply& supply) {
  return supply.type == "Battery" && supply.scope.value_or("System") != "Device";
}

/// A supply that feeds the system from outside (mains adapter, USB power);
/// peripherals' supplies do not count.
bool isExternalSupply(const PowerSupply& supply) {
  return supply.type != "Battery" && supply.scope.value_or("System") != "Device";
}

}  // namespace

std::optional<std::string> SystemInfo::modelName(const fs::path& root) {
  for (std::string_view source : {"/proc/device-tree/model", "/sys/class/dmi/id/product_name"}) {
    auto model = readAttribute(under(root, source), modelBufferSize);
    if (model && !model->empty()) return model;
  }
  return std::nullopt;
}

SystemInfo::ProcessTranslation SystemInfo::processTranslation() {
  // The kernel keeps no flag for processes run under a binary translator
  // (qemu-user and its kind hide themselves), which reads as "no such entry".
  return processTranslation(std::nullopt, ENOENT);
}

SystemInfo::ProcessTranslation SystemInfo::processTranslation(std::optional<std::int32_t> flag, int readError) {
  if (!flag) return readError == ENOENT ? ProcessTranslation::native : ProcessTranslation::unknown;
  switch (*flag) {
    case 0:
      return ProcessTranslation::native;
    case 1:
      return ProcessTranslation::emulated;
    default:
      return ProcessTranslation::unknown;
  }
}

bool SystemInfo::hasBattery(const fs::path& root) {
  for (const auto& supply : powerSupplies(root)) {
    if (isSystemBattery(supply)) return true;
  }
  return false;
}

bool SystemInfo::isOnBatteryPower(const fs::path& root) {
  bool battery = false;
  bool discharging = false;
  bool externalKnown = false;
  for (const auto& supply : powerSupplies(root)) {
    if (isSystemBattery(supply)) {
      battery = true;
      discharging = discharging || supply.status == "Discharging";
    } else if (isExternalSupply(supply)) {
      if (supply.online == "1") return false;
      externalKnown = true;
    }
  }
  return battery && (externalKnown || discharging);
}

std::string_view rawValue(SystemInfo::CPU cpu) { return cpu == SystemInfo::CPU::x86_64 ? "x86_64" : "arm64"; }

std::optional<SystemInfo::CPU> cpuFromRaw(std::string_view raw) {
  if (raw == "x86_64") return SystemInfo::CPU::x86_64;
  if (raw == "arm64") return SystemInfo::CPU::arm64;
  return std::nullopt;
}

std::optional<SystemInfo::ProcessTranslation> processTranslationFromRaw(std::int32_t raw) {
  switch (raw) {
    case 0:
      return SystemInfo::ProcessTranslation::native;
    case 1:
      return SystemInfo::ProcessTranslation::emulated;
    case -1:
      return SystemInfo::ProcessTranslation::unknown;
    default:
      return std::nullopt;
  }
}

std::string_view description(SystemInfo::ProcessTranslation translation) {
  switch (translation) {
    case SystemInfo::ProcessTranslation::native:
      return "native";
    case SystemInfo::ProcessTranslation::emulated:
      return "emulated";
    case SystemInfo::ProcessTranslation::unknown:
      break;
  }
  return "unknown";
}

}  // namespace pelmora

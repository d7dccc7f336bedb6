#pragma once
// Facts about the user's account and the machine. Linux keeps no record of
// the last wake from sleep, so `wakeDate()` is always nothing.

#include <optional>
#include <string>

#include "Platform/Values/Date.hpp"

namespace platform {

class Host {
 public:
  Host() = delete;

  /// The account name of the user running the process (from the password
  /// database, else $USER or $LOGNAME); empty when none is known.
  static std::string accountName();

  /// The kernel's host name as configured (may be fully qualified).
  static std::string hostName();
  /// The name the machine answers to on the local network: the host name up
  /// to its first dot (the name that ".local" multicast names are built from).
  static std::string localHostName();
  /// The user-chosen pretty name of the machine ("PRETTY_HOSTNAME" of
  /// /etc/machine-info); nothing when none was set.
  static std::optional<std::string> computerName();

  /// The product name of the machine (/sys/class/dmi/id/product_name, else
  /// the device-tree model); nothing when neither is there.
  static std::optional<std::string> hardwareModel();
  /// The processor's marketing name from /proc/cpuinfo; nothing when absent.
  static std::optional<std::string> cpuBrand();
  /// The hardware architecture the kernel reports (`uname -m`), e.g. "x86_64", "aarch64".
  static std::optional<std::string> machine();

  /// The last wake from sleep: never known on Linux.
  static std::optional<Date> wakeDate() { return std::nullopt; }
};

}  // namespace platform

#pragma once
// The process's memory as the kernel counts it, for the benchmarks that
// report what a call holds.

#include <unistd.h>

#include <fstream>
#include <string>

namespace tovel::bench {

/// The resident size of the process now, in kilobytes.
inline long residentKilobytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

/// The kernel's peak resident size of the process, in kilobytes ("VmHWM").
inline long peakResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      long kilobytes = 0;
      status >> kilobytes;
      return kilobytes;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

/// Starts the kernel's peak resident size afresh from the current size.
inline void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace tovel::bench

#pragma once
// Parsers for the small system files the process and host facts are read
// from. Kept apart from the readers so the parsing can be tested on fixed text.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/ProcessInfo.hpp"

namespace platform::detail {

/// Parses a file of `KEY=value` lines in the shell-like syntax of
/// /etc/os-release and /etc/machine-info: values may be double- or
/// single-quoted, a backslash escapes the next character inside double quotes
/// and in bare values, lines starting with "#" and blank lines are ignored.
std::map<std::string, std::string> parseAssignmentFile(std::string_view text);

/// "12" -> 12.0.0, "22.04" -> 22.4.0, "3.18.4" -> 3.18.4; leading digits of a
/// part count ("1.2rc1" -> 1.2.0). Nothing when the first part has no digits.
std::optional<OperatingSystemVersion> parseOperatingSystemVersion(std::string_view text);

/// The distribution's version: `VERSION_ID` of the os-release values when
/// it reads as a version, else the kernel release's leading numbers, else
/// nothing.
std::optional<OperatingSystemVersion> distributionVersion(const std::map<std::string, std::string>& osRelease,
                                                          std::optional<std::string_view> kernelRelease);

/// The processor's marketing name from /proc/cpuinfo: the first "model name"
/// entry, else the first "Hardware" entry (ARM boards). Nothing when neither
/// is there or the value is empty.
std::optional<std::string> cpuBrandFromCpuinfo(std::string_view text);

/// The whole content of a (possibly virtual) file; nothing when it cannot be read.
std::optional<std::string> readSmallFile(const char* path);

/// Trims ASCII white space and line ends from both ends.
std::string_view trimmed(std::string_view text);

}  // namespace platform::detail

#pragma once
// The operating system's name and version as the runtime reports them to
// pages and to the backend: the distribution's own name and version from
// os-release (the kernel release's version for distributions that name
// none). Code that branches on the system version asks the platform feature
// level instead (`platform::ProcessInfo::isOperatingSystemAtLeast`).

#include <string>

namespace tovel::ProcessInfoOS {

/// The distribution's name ("Debian GNU/Linux"); "Linux" when os-release
/// names none.
std::string osName();
/// The distribution's version as major.minor.patch ("12.0.0" for Debian 12,
/// "22.4.0" for 22.04); for rolling releases the kernel release's version
/// ("6.6.1" for 6.6.1-arch1-1); "0.0.0" when neither can be read.
std::string osVersion();

}  // namespace tovel::ProcessInfoOS

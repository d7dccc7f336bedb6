#pragma once
// The operating system's name and version as the runtime reports them to
// pages and to the backend: the distribution's own name and version from
// os-release.

#include <string>

namespace tovel::ProcessInfoOS {

/// The distribution's name ("Debian GNU/Linux"); "Linux" when os-release
/// names none.
std::string osName();
/// The distribution's version as major.minor.patch ("12.0.0" for Debian 12,
/// "22.4.0" for 22.04); "0.0.0" when os-release gives none (rolling releases).
std::string osVersion();

}  // namespace tovel::ProcessInfoOS

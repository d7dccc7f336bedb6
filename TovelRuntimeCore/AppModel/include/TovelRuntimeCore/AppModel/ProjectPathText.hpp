#pragma once
// Path text as the project-root and project-trust rules compare it: a
// leading tilde expanded to the home folder, and the lexical standard form
// ("." and ".." resolved, repeated and trailing "/" dropped).

#include <string>
#include <string_view>

namespace tovel::appmodel {

/// `path` with a leading "~" (alone or before "/") replaced by the home
/// folder; any other text unchanged.
std::string expandingTilde(std::string_view path);

/// `path` with a leading tilde expanded, "." components and repeated or
/// trailing "/" dropped and each ".." taking away the component before it.
/// An absolute path never climbs above "/"; a relative one keeps the ".."
/// it cannot resolve, and one that reduces to nothing is ".". "" stays "".
std::string standardizedPath(std::string_view path);

/// `path` with one trailing "/" removed ("/" itself becomes "").
std::string_view droppingOneTrailingSlash(std::string_view path);

/// Whether `path` equals `root` or lies below it (begins with `root` and
/// "/"). `root` is taken as given, so "" covers every absolute path.
bool isSameOrInside(std::string_view path, std::string_view root);

}  // namespace tovel::appmodel

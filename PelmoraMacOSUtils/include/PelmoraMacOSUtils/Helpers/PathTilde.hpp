#pragma once
// The current user's home folder written as "~" and back.
//
// Only "~" alone or followed by "/" stands for the home folder ("~ann/x"
// names another user's home and is left as it is), and only the home
// folder itself or a path below it is abbreviated ("/home/anna" is not
// below "/home/ann"). A leading "file://" is kept by expansion and dropped
// by abbreviation.

#include <string>
#include <string_view>

namespace pelmora {

/// "~/x" -> "/home/ann/x", "file://~/x" -> "file:///home/ann/x"; otherwise unchanged.
void expandTilde(std::string& path);
/// "/home/ann/x" -> "~/x", "file:///home/ann/x" -> "~/x", "file:///tmp/x" -> "/tmp/x".
void abbreviateWithTilde(std::string& path);

std::string expandingTilde(std::string_view path);
std::string abbreviatingWithTilde(std::string_view path);

}  // namespace pelmora

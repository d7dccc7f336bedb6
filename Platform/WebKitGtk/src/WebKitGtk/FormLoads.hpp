#pragma once
// What a form can send of a request (FormLoads.cpp). Private to the
// WebKitGTK engine and its tests.

#include <string>
#include <utility>
#include <vector>

#include "Platform/WebKit/URLRequest.hpp"

namespace platform::webkitgtk {

/// The (name, value) fields of `request`'s URL-encoded body, in order, when
/// a form can send the request unchanged (a POST whose body is a URL-encoded
/// form, or empty, of UTF-8 fields without NUL or line breaks); else no
/// fields and why not.
std::pair<std::vector<std::pair<std::string, std::string>>, std::string> formFieldsOf(const URLRequest& request);

}  // namespace platform::webkitgtk

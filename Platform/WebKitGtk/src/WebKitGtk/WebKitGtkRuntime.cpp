#include "Platform/WebKitGtk/WebKitGtk.hpp"

namespace platform::webkitgtk {

void installWebKitGtk(const std::filesystem::path&) {}

}  // namespace platform::webkitgtk

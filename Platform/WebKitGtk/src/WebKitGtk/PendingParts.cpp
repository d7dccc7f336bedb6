// Placeholder of the schemes' half while it is built; replaced when it lands.
#include "WebKitGtk/SchemeTasks.hpp"

namespace platform::webkitgtk {

void registerScheme(WebKitWebContext*, const std::string&) {}

}  // namespace platform::webkitgtk

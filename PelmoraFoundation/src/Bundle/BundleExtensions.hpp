#pragma once

#include <string>

namespace pelmora::bundle_identity {

/// `name` without one trailing ".app", then ".appex", then ".prefPane"
/// (exact case; a text no longer than the extension stays as it is).
std::string removingBundleExtensions(std::string name);

}  // namespace pelmora::bundle_identity

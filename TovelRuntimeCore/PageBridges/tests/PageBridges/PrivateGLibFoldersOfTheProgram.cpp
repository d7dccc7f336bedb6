// The icon and thumbnail tests point the XDG folders at temporary folders of
// their own; GLib keeps the program's own (see PrivateGLibFolders.hpp).

#include "TovelTesting/PrivateGLibFolders.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

const platform::testing::PrivateGLibFolders privateGLibFolders;

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel

#include "TestSupport.hpp"

namespace TOVEL_UNITY_ID {

// The whole test process runs as a development build, so redaction is off
// for every test that does not start a child process of its own.
const bool developmentFlavor = [] {
  pelmora::BuildFlavor::unsafeCurrent = pelmora::BuildFlavor::development;
  return true;
}();

}  // namespace

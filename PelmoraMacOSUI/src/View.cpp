#include "PelmoraMacOSUI/View.hpp"

namespace pelmora {

View::View(platform::CGRect frame) : platform::View(frame) { setWantsLayer(true); }

}  // namespace pelmora

#pragma once
// The toolkit's base view: layer-backed and flipped (origin at the top
// left, y down). The containers of the window container view controller are
// made of it.
//
// Used on the main thread.

#include "Platform/Views/View.hpp"

namespace pelmora {

class View : public platform::View {
 public:
  explicit View(platform::CGRect frame = platform::CGRect::zero());
  bool isFlipped() const override { return true; }
};

}  // namespace pelmora

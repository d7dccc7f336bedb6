/*
 * Builds a `TableIndex` from a list of at most two integers, filling absent ones with 0.
 */
#include "PelmoraMacOSUtils/Accessibility/AXUIElementAttribute.hpp"

#include "Platform/Fatal.hpp"

namespace pelmora::AXUIElement {

std::optional<TableIndex> TableIndex::fromIntegers(const std::vector<std::int64_t>& integers) {
  switch (integers.size()) {
    // Round brackets matter here: braces would pick the `initializer_list` constructor, which
    // calls this function again.
    case 0: return TableIndex(0, 0);
    case 1: return TableIndex(0, integers[0]);
    case 2: return TableIndex(integers[0], integers[1]);
    default: return std::nullopt;
  }
}

TableIndex::TableIndex(std::initializer_list<std::int64_t> integers) {
  auto index = fromIntegers(std::vector<std::int64_t>(integers));
  platform::precondition(index.has_value(), "A table index is made of at most two integers");
  *this = *index;
}

}  // namespace pelmora::AXUIElement

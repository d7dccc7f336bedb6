/*
 * Ends non-empty text in `ellipse`, replacing a final "..." with it; empty text stays empty.
 */
#include "PelmoraSharedUI/StringEllipsis.hpp"

namespace pelmora {

std::string ellipsed(std::string_view text) {
  if (text.empty() || text.ends_with(ellipse)) return std::string(text);
  if (text.ends_with("...")) text.remove_suffix(3);
  std::string result(text);
  result += ellipse;
  return result;
}

}  // namespace pelmora

/*
 * Turns a CF string into a CodingIndex, after a precondition that the reference is not null.
 */
#include "PelmoraFoundation/Numbers/CodingIndexCFString.hpp"

#include "Platform/Fatal.hpp"

namespace pelmora {

CodingIndex codingIndex(const platform::CFStringRef& string, std::source_location where) {
  platform::precondition(string != nullptr, "A coding index needs a string", where);
  return CodingIndex(string->string());
}

}  // namespace pelmora

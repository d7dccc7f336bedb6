#pragma once
// Looking an exported C symbol up by name at run time, for optional system
// facilities that may be missing:
//
//     using Function = int (*)(int);
//     if (auto function = unsafeSymbolCast<Function>("abs", "libc.so.6")) (*function)(-1);
//
// "unsafe" because nothing checks that the symbol has the type asked for.

#include <bit>
#include <optional>
#include <string_view>

namespace pelmora {

namespace detail {
/// The symbol's address, or null. A library opened for a symbol that was
/// found stays loaded for the rest of the process (so the symbol stays
/// usable); one whose symbol is missing is closed again.
void* lookUpSymbol(std::string_view name, std::optional<std::string_view> library);
}  // namespace detail

/// The exported symbol `name` of `library` (absent: the program and the
/// libraries it has loaded) as `T`, or nothing when the library cannot be
/// opened or does not export the name.
template <class T>
std::optional<T> unsafeSymbolCast(std::string_view name, std::optional<std::string_view> library = std::nullopt) {
  static_assert(sizeof(T) == sizeof(void*), "a symbol can only become a pointer-sized type");
  void* address = detail::lookUpSymbol(name, library);
  if (address == nullptr) return std::nullopt;
  return std::bit_cast<T>(address);
}

}  // namespace pelmora

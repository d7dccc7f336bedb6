#include "PelmoraMacOSUtils/SymbolLookup.hpp"

#include <dlfcn.h>

#include <string>

namespace pelmora::detail {

void* lookUpSymbol(std::string_view name, std::optional<std::string_view> library) {
  std::string path = library ? std::string(*library) : std::string();
  void* handle = dlopen(library ? path.c_str() : nullptr, RTLD_LAZY);
  if (handle == nullptr) return nullptr;
  void* symbol = dlsym(handle, std::string(name).c_str());
  if (symbol == nullptr) {
    dlclose(handle);
    return nullptr;
  }
  // The handle is kept: closing it could unload the library while the symbol
  // is still in use (each successful lookup holds one reference).
  return symbol;
}

}  // namespace pelmora::detail

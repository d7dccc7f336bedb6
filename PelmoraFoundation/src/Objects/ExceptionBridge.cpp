/*
 * Runs a block and turns a platform::Exception into an error and false; other exception types pass
 * through.
 */
#include "PelmoraFoundation/Objects/ExceptionBridge.hpp"

namespace pelmora {

bool PELException::catchException(const std::function<void()>& block, std::optional<platform::Error>& error) {
  try {
    block();
    return true;
  } catch (const platform::Exception& exception) {
    error.emplace(platform::Error::fromException(exception));
    return false;
  }
}

}  // namespace pelmora

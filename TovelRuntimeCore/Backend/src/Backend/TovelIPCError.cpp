/*
 * Maps each error kind to a fixed string literal, so `what()` allocates nothing and its pointer
 * stays valid after the error is gone.
 */
#include "TovelRuntimeCore/Backend/TovelIPCError.hpp"

namespace tovel {

const char* TovelIPCError::what() const noexcept {
  switch (kind_) {
    case Kind::serverError:
      return "TovelIPCError.serverError";
    case Kind::notConnected:
      return "TovelIPCError.notConnected";
    case Kind::invalidResponse:
      return "TovelIPCError.invalidResponse";
    case Kind::timeout:
      return "TovelIPCError.timeout";
    case Kind::outboundBufferFull:
      return "TovelIPCError.outboundBufferFull";
  }
  // Reached only when `kind_` matches no case.
  return "TovelIPCError";
}

}  // namespace tovel

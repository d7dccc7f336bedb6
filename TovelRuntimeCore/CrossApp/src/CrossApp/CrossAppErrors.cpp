/*
 * Turns a caught exception into text for a peer by rethrowing it and matching its type, with the
 * platform's own conversion for the rest. The pointer must not be null, since rethrowing a null
 * one is undefined.
 */
#include "CrossApp/CrossAppErrors.hpp"

#include "Platform/Foundation/JSONSerialization.hpp"
#include "Platform/Values/Error.hpp"
#include "TovelRuntimeCore/CrossApp/CrossAppPeerIdentity.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"

namespace tovel {

std::string crossAppErrorDescription(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const NativeMethodError& failure) {
    return failure.localizedDescription();
  } catch (const CrossAppPeerIdentityError& failure) {
    return failure.message();
  } catch (const platform::JSONSerializationError& failure) {
    return failure.localizedDescription();
  } catch (...) {
    return platform::Error::fromException(error).localizedDescription();
  }
}

}  // namespace tovel

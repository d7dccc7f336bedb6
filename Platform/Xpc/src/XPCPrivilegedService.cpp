/*
 * Connects to a privileged service's socket and confirms who listens there, and builds client
 * sessions aimed at such a service. The connecting function takes the socket path and the expected
 * user from one settings value, connects, then compares the peer's user with that one; the
 * descriptor is returned only when they match. Failures are thrown as XPCRichError, and the
 * descriptor is closed before each throw that follows its opening. The session factory checks its
 * arguments first, then makes a client connection with a target of the privileged kind.
 */
#include "XPCPrivilegedService.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "Platform/ProcessIdentity.hpp"
#include "Platform/Xpc/XPCServiceDirectory.hpp"
#include "Platform/Xpc/XPCSession.hpp"
#include "XPCConnection.hpp"

namespace platform::xpc {
namespace privilegedservice {

[[noreturn]] void failConnecting(XPCRichError::Kind kind, std::string detail) {
  throw XPCRichError(kind, std::move(detail));
}

}  // namespace privilegedservice

int connectToPrivilegedService(const std::string& name) {
  using Kind = XPCRichError::Kind;
  // Read once, so that the path connected to and the user checked below come from the same
  // settings.
  const PrivilegedServices services = privilegedServices();
  const std::filesystem::path path = privilegedServiceSocket(name, services);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    privilegedservice::failConnecting(
        Kind::connectionInvalid, "Cannot connect to the privileged XPC service \"" + name + "\": " + systemErrorText(errno));
  }
  const SocketAddress address(path);
  if (!address.valid() || ::connect(fd, address.get(), address.size()) != 0) {
    // Saved first because close may overwrite errno, and both the branch and the message below
    // need the connect error.
    const int saved = errno;
    ::close(fd);
    // ENOENT means there is no socket file at the path; ECONNREFUSED means there is one but nobody
    // listens on it. Callers get one message for both.
    if (saved == ENOENT || saved == ECONNREFUSED) {
      privilegedservice::failConnecting(Kind::connectionInvalid,
                                        "The privileged XPC service \"" + name + "\" has no live listener");
    }
    privilegedservice::failConnecting(
        Kind::connectionInvalid, "Cannot connect to the privileged XPC service \"" + name + "\": " + systemErrorText(saved));
  }
  // The folder lets only the privileged user place sockets; the listener's
  // user, from the kernel, must be that user as well.
  const auto credentials = socketPeerCredentials(fd);
  if (!credentials) {
    const int saved = errno;
    ::close(fd);
    privilegedservice::failConnecting(Kind::connectionInvalid,
                                      "Cannot read the credentials of the privileged XPC service \"" + name +
                                          "\": " + systemErrorText(saved));
  }
  if (credentials->uid != services.user) {
    ::close(fd);
    privilegedservice::failConnecting(Kind::codeSigningRequirementFailed,
                                      "The listener of the privileged XPC service \"" + name + "\" runs as user " +
                                          std::to_string(credentials->uid) + ", not as user " +
                                          std::to_string(services.user));
  }
  // The caller now owns the descriptor and must close it.
  return fd;
}

}  // namespace platform::xpc

namespace platform {

XPCSession XPCSession::forPrivilegedMachService(const std::string& name, XPCHandlerQueue targetQueue,
                                                InitializationOptions options, CancellationHandler cancellationHandler) {
  xpc::validateServiceName(name);
  // Refused rather than ignored, so that a caller does not believe the executable is being
  // checked.
  if (options.listenerExecutable) {
    throw std::invalid_argument("A privileged XPC service's listener is checked by its user");
  }
  XPCSession session =
      xpc::Connection::makeClient({xpc::ServiceTarget::Kind::privileged, name}, std::move(targetQueue));
  // Set before activation, so that a session that ends right after activating already has its
  // handler. With options.inactive the caller has to activate the session.
  if (cancellationHandler) session.setCancellationHandler(std::move(cancellationHandler));
  if (!options.inactive) session.activate();
  return session;
}

}  // namespace platform

#include "TovelRuntimeCore/Backend/NodeBackend.hpp"

namespace tovel {

std::vector<std::string> NodeBackend::backendProcessArguments(std::string_view backendProcessTitle,
                                                              std::string_view entryPointPath,
                                                              bool hardenNodeInspector) {
  std::vector<std::string> arguments;
  arguments.push_back("--title=" + std::string(backendProcessTitle));
  // No inspector may be started in the backend by sending it SIGUSR1.
  if (hardenNodeInspector) arguments.emplace_back("--disable-sigusr1");
  arguments.emplace_back(entryPointPath);
  arguments.emplace_back("start");
  return arguments;
}

}  // namespace tovel

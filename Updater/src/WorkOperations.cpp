#include "PelmoraLog/Error/PelmoraError.hpp"
#include "Updater/Restart.hpp"
#include "Updater/UpdaterLogDomain.hpp"
#include "Updater/Work.hpp"

namespace tovel::updater {
namespace workoperations {

// A placeholder while the update pipeline is being written: it fails at
// once, which ends the work with the reason.
platform::Async<void> notYetAvailable(std::shared_ptr<Work>) {
  throw pelmora::CommonError(pelmora::Log::Domains::updater, "This agent cannot run this operation yet");
  co_return;
}

}  // namespace workoperations

WorkOperations defaultWorkOperations() {
  return WorkOperations{
      .update = [](std::shared_ptr<Work> work,
                   pelmora::Updater::Request::Update) { return workoperations::notYetAvailable(std::move(work)); },
      .restart = [](std::shared_ptr<Work> work, pelmora::Updater::Request::Restart request) {
        return performRestart(std::move(work), std::move(request));
      },
  };
}

}  // namespace tovel::updater

#include "PelmoraLog/Error/PelmoraError.hpp"
#include "Updater/UpdaterLogDomain.hpp"
#include "Updater/Work.hpp"

namespace tovel::updater {
namespace workoperations {

// Placeholders while the pipeline and the restart are being written: each
// fails at once, which ends the work with the reason.
platform::Async<void> notYetAvailable(std::shared_ptr<Work>) {
  throw pelmora::CommonError(pelmora::Log::Domains::updater, "This agent cannot run this operation yet");
  co_return;
}

}  // namespace workoperations

WorkOperations defaultWorkOperations() {
  return WorkOperations{
      .update = [](std::shared_ptr<Work> work,
                   pelmora::Updater::Request::Update) { return workoperations::notYetAvailable(std::move(work)); },
      .restart = [](std::shared_ptr<Work> work,
                    pelmora::Updater::Request::Restart) { return workoperations::notYetAvailable(std::move(work)); },
  };
}

}  // namespace tovel::updater

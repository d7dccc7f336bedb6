/*
 * Ties the work's two operations to the real update and restart coroutines; Work calls them only
 * through this table, so others can take their place.
 */
#include "Updater/Restart.hpp"
#include "Updater/UpdatePipeline.hpp"
#include "Updater/Work.hpp"

namespace tovel::updater {

WorkOperations defaultWorkOperations() {
  return WorkOperations{
      .update = [](std::shared_ptr<Work> work, pelmora::Updater::Request::Update request) {
        return performUpdate(std::move(work), std::move(request));
      },
      .restart = [](std::shared_ptr<Work> work, pelmora::Updater::Request::Restart request) {
        return performRestart(std::move(work), std::move(request));
      },
  };
}

}  // namespace tovel::updater

/*
 * Stands in for a user: begin takes the oldest scripted answer or falls back to OK, records the
 * panel, and queues the completion on the main queue. The mutex guards the script and the record,
 * which answerNext and presented also use.
 */
#include "Platform/SecurityInterface/HeadlessCertificateTrustPanel.hpp"

#include <cstdio>
#include <utility>

#include "Platform/Concurrency/DispatchQueue.hpp"

namespace platform {

void HeadlessCertificateTrustPanelPresenter::begin(const CertificateTrustPanelContent& content,
                                                   const std::shared_ptr<Window>& window,
                                                   std::function<void(ModalResponse)> ended) {
  PresentedCertificateTrustPanel shown{
      .trust = content.trust,
      .message = content.message,
      .presentation = window ? DialogPresentation::sheet : DialogPresentation::modal,
      .window = window,
      .response = ModalResponse::OK,
      .scripted = false,
  };
  {
    // One lock covers both taking the answer and recording the panel, so with concurrent calls
    // answers are still handed out in the order of the records. It is released before the output
    // and the dispatch.
    std::lock_guard lock(mutex_);
    if (!answers_.empty()) {
      shown.response = answers_.front();
      shown.scripted = true;
      answers_.pop_front();
    }
    presented_.push_back(shown);
  }
  if (!shown.scripted) {
    const std::string summary = content.trust ? certificateTrustSummary(*content.trust) : std::string();
    const std::string text = "Certificate trust panel without a scripted answer: " + content.message + "\n" +
                             (summary.empty() ? "" : summary + "\n") + "Answered with OK\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  }
  // The response is captured by value because `shown` is gone when the block runs.
  DispatchQueue::main().async([ended = std::move(ended), response = shown.response] {
    if (ended) ended(response);
  });
}

void HeadlessCertificateTrustPanelPresenter::answerNext(ModalResponse response) {
  // Rejected before the queue is touched, so earlier answers stay as they were.
  if (response != ModalResponse::OK && response != ModalResponse::cancel) {
    throw DialogScriptError("a certificate trust panel is answered with OK or cancel, not " +
                            std::to_string(response.rawValue));
  }
  std::lock_guard lock(mutex_);
  answers_.push_back(response);
}

std::vector<PresentedCertificateTrustPanel> HeadlessCertificateTrustPanelPresenter::presented() const {
  std::lock_guard lock(mutex_);
  return presented_;
}

}  // namespace platform

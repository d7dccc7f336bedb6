/*
 * Fetches an image over the network and decodes it, turning each standard exception on the way
 * into no image.
 */
#include "RemoteImageDownload.hpp"

#include <exception>
#include <utility>

#include "Platform/Http/URLSession.hpp"

namespace tovel {

platform::Async<std::optional<platform::Image>> downloadRemoteImage(platform::URL url) {
  std::optional<platform::Image> image;
  try {
    // The same limit bounds the request and the whole resource.
    auto session = platform::URLSession::make(platform::URLSessionConfiguration::ephemeral()
                                                  .withTimeoutIntervalForRequest(remoteImageDownloadTimeout)
                                                  .withTimeoutIntervalForResource(remoteImageDownloadTimeout));
    platform::URLDataRequest request{std::move(url), remoteImageDownloadTimeout};
    request.maximumBytes = remoteImageDownloadByteLimit;
    auto fetching = session->data(std::move(request));
    platform::URLData answer = co_await std::move(fetching);
    // Other statuses leave `image` empty, so an error page's body is never decoded.
    if (answer.response.statusCode >= 200 && answer.response.statusCode < 300) {
      image = platform::Image::withData(answer.data);
    }
  } catch (const std::exception&) {
    image.reset();
  }
  co_return image;
}

}  // namespace tovel

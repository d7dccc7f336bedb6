#include "TovelRuntimeCore/WebView/WebViewWindowHost.hpp"

#include "Platform/Views/View.hpp"
#include "Platform/Views/ViewWindow.hpp"

namespace tovel {

std::shared_ptr<WebViewWindowHost> webViewWindowHost(const platform::View& view) {
  const auto window = view.window();
  auto* host = dynamic_cast<WebViewWindowHost*>(window.get());
  if (host == nullptr) return nullptr;
  // Shares the window's ownership: the host lives as long as the answer.
  return std::shared_ptr<WebViewWindowHost>(window, host);
}

}  // namespace tovel

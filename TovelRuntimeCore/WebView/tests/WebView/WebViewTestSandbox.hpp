#pragma once
// What the web view controller tests share: the development flavor and the
// main application's identifier, which the controller reads, set for the
// scope of a test and restored afterwards.

#include <optional>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"

namespace tovel::testing {

class ScopedDevelopmentApp {
 public:
  ScopedDevelopmentApp()
      : savedFlavor_(pelmora::BuildFlavor::unsafeCurrent), savedMainApp_(pelmora::ReverseDNS::unsafeMainApp) {
    pelmora::BuildFlavor::unsafeCurrent = pelmora::BuildFlavor::development;
    pelmora::ReverseDNS::unsafeMainApp = pelmora::ReverseDNS::parse("app.tovel.macos.main");
  }
  ~ScopedDevelopmentApp() {
    pelmora::BuildFlavor::unsafeCurrent = savedFlavor_;
    pelmora::ReverseDNS::unsafeMainApp = savedMainApp_;
  }
  ScopedDevelopmentApp(const ScopedDevelopmentApp&) = delete;
  ScopedDevelopmentApp& operator=(const ScopedDevelopmentApp&) = delete;

 private:
  std::optional<pelmora::BuildFlavor> savedFlavor_;
  std::optional<pelmora::ReverseDNS> savedMainApp_;
};

}  // namespace tovel::testing

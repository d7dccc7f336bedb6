// A child for the replacement's tests:
//   BundleReplacementChild <source> <target> <point> <exchange|fallback> [<file size limit>]
// replaces the bundle at <target> with a copy of <source> and kills itself
// (SIGKILL) when it reaches the point whose number <point> is (-1: none).
// With a limit, files may grow to that many bytes only (the write fails
// with EFBIG beyond it). Exits 0 when the replacement succeeded, else with
// the system's error number.

#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>

#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "UpdaterProtocol/BundleReplacement.hpp"

int main(int argc, char** argv) {
  if (argc < 5) return 255;
  pelmora::ReverseDNS::unsafeCurrent = pelmora::ReverseDNS::parse("app.tovel.replacement-test");
  if (argc > 5) {
    const rlim_t limit = std::stoull(argv[5]);
    const rlimit bounds{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &bounds) != 0) return 254;
    ::signal(SIGXFSZ, SIG_IGN);
  }
  const int stopAt = std::stoi(argv[3]);
  pelmora::Updater::BundleReplacementOptions options;
  options.withoutExchangeForTesting = std::string(argv[4]) == "fallback";
  options.reachedForTesting = [stopAt](pelmora::Updater::BundleReplacementPoint point) {
    if (static_cast<int>(point) == stopAt) ::raise(SIGKILL);
  };
  try {
    pelmora::Updater::replaceBundle(platform::URL::fileURLWithPath(argv[1], true),
                                    platform::URL::fileURLWithPath(argv[2], true), options);
  } catch (const std::system_error& error) {
    return error.code().value();
  } catch (const std::exception&) {
    return 253;
  }
  return 0;
}

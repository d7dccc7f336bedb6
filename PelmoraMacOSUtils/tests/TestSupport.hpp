#pragma once
// Helpers for the tests of the system-services library.

#include <string_view>

#include "PelmoraBase/Build/ReverseDNS.hpp"

namespace pelmora::testing {

/// The process-wide app identity for the scope, put back afterwards.
class ScopedIdentity {
 public:
  explicit ScopedIdentity(std::string_view identity) : saved_(ReverseDNS::unsafeCurrent) {
    ReverseDNS::unsafeCurrent = ReverseDNS::parse(identity);
  }
  ~ScopedIdentity() { ReverseDNS::unsafeCurrent = saved_; }
  ScopedIdentity(const ScopedIdentity&) = delete;
  ScopedIdentity& operator=(const ScopedIdentity&) = delete;

 private:
  decltype(ReverseDNS::unsafeCurrent) saved_;
};

}  // namespace pelmora::testing

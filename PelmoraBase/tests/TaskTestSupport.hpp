#pragma once
// The shared helpers for asynchronous tests, under this module's test namespace.

#include "TovelTesting/ConcurrencyTesting.hpp"

namespace pelmora::testing {
using namespace platform::testing;
}  // namespace pelmora::testing

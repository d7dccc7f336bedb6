#pragma once
#include "TovelTesting/DateTesting.hpp"

namespace pelmora::testing {
using platform::testing::utc;
}  // namespace pelmora::testing

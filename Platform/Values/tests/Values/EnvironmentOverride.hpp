#pragma once
#include "TovelTesting/FileTesting.hpp"

namespace platform::testing {
using EnvironmentOverride = ScopedEnvironment;
}  // namespace platform::testing

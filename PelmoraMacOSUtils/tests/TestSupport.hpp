#pragma once
// Helpers for the tests of the system-services library.

#include "TovelTesting/LogCapture.hpp"

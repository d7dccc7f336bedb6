// Headers precompiled for every test executable.
#pragma once
#include "std.hpp"
#include <gmock/gmock.h>
#include <gtest/gtest.h>

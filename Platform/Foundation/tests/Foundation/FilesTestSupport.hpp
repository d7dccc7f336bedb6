#pragma once
#include "TovelTesting/FileTesting.hpp"

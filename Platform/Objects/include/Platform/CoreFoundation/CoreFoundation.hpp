#pragma once
// The whole object model: scalars, collections and the extended kinds.

#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/CoreFoundation/CFType.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/CoreFoundation/CFExtended.hpp"

#pragma once
// The ordered, bounded JSON reader now lives with the library's foundation.
#include "zembralib/core/JsonLimits.h"

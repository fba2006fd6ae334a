#pragma once

// The engine's vector kit: aligned memory, element-wise arithmetic, sample
// conversion and spectrum helpers. Free functions, no state; every count is
// the last argument and a count of 0 or less writes nothing.

#include "foundation/halvorn_math_arithmetic.h"
#include "foundation/halvorn_math_conversion.h"
#include "foundation/halvorn_math_functions.h"
#include "foundation/halvorn_math_memory.h"
#include "foundation/halvorn_math_frequency.h"
#include "foundation/halvorn_math_types.h"

#pragma once

#include "io/value_grammar.h"

/// The double nearest to the number in `parts` (split_real's parts, word
/// None), ties to even; beyond the double range the signed infinity, below
/// half the smallest subnormal the signed zero. Any count of digits, any
/// exponent; allocates nothing. The digits are first brought into one
/// spelling, d.ddd...e<n>, of at most kMaxSignificantDigits digits with a
/// nonzero digit standing in for any nonzero digits cut off, which fast_float
/// converts. The conversion for everything the fast tier leaves.
double nearest_double_slowly(const RealParts& parts);

#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

/// Reserves `count` zeroed 64-bit reals; on failure ends the run through
/// report_allocation_failure naming `place` and 8 * count bytes.
std::vector<double> reserve_reals(size_t count, std::string_view place);

/// As reserve_reals, for 32-bit integers (4 * count bytes).
std::vector<int32_t> reserve_integers(size_t count, std::string_view place);

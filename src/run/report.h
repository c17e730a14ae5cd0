#pragma once

#include <cstdint>
#include <string>

#include "run/catalogue_result.h"

/// Which fits a run makes, as the console block reports them.
enum class RunFits : uint8_t {
    None,         // --no-fit
    NotOfTables,  // profile tables with --fit classic: the classic script reads only classic files
    Classic,      // the classic script over the classic profile files
    Weighted,     // the weighted script over the profile tables
};

/// The console block of an analysed catalogue, in plain English: what was
/// read (and how many were analysed, when --ids or --sphere chose fewer), the
/// centre, R50 with the count inside, the axis scales and ratios, the
/// projected half-light radii of the planes with the shape's method, one line
/// per plane (its fit, or why there is none) and the folder. The centre and
/// R50 are shortest round-trip reals (they read back as the table's doubles);
/// scales and ratios have the classic's 6 and 4 decimals, the half-light radii
/// 4 significant digits, weighted fits 5 with 2 for their errors. Ends with a
/// blank line.
std::string catalogue_block(const CatalogueResult& result, RunFits fits);

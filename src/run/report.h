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
    Likelihood,   // the likelihood fits of every model, in the process
};

/// The console block of an analysed catalogue, in plain English: what was
/// read (and how many were analysed, when --ids or --sphere chose fewer), the
/// centre, R50 with the count inside, the axis scales and ratios, the
/// projected half-light radii of the planes with the shape's method, one line
/// per plane (its fit, or why there is none) and the folder. The centre and
/// R50 are shortest round-trip reals (they read back as the table's doubles);
/// scales and ratios have the classic's 6 and 4 decimals, the half-light radii
/// 4 significant digits, weighted fits 5 with 2 for their errors. Likelihood
/// fits: one line a model of each plane,
///   "  plane ab sersic: ie=3.71+/-0.05 re=0.2449+/-0.0012 n=1.02+/-0.01;
///   chi2r 1.03, ok" (on one line), the verdict's reason after it when the fit
/// is not ok, "not-fitted (<reason>)" alone when it has no values. Ends with
/// a blank line.
std::string catalogue_block(const CatalogueResult& result, RunFits fits);

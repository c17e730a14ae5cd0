#pragma once

#include <string>

#include "run/catalogue_result.h"

/// The console block of an analysed catalogue, in plain English: what was
/// read, the centre, R50 with the count inside, the axis scales and ratios,
/// one line per plane (its fit, or why there is none) and the folder. The
/// centre and R50 are shortest round-trip reals (they read back as the
/// table's doubles); scales and ratios have the classic's 6 and 4 decimals.
/// `fits` says whether fits were asked for. Ends with a blank line.
std::string catalogue_block(const CatalogueResult& result, bool fits);

#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "run/fit_summary.h"
#include "structure/principal_axes.h"
#include "structure/robust_center.h"

/// What starprofile-run learnt about one catalogue: the record behind its
/// console block and its row of results.ecsv.

enum class CatalogueStatus : uint8_t {
    Ok,          // analysed, and every requested fit made
    FitMissing,  // analysed, but a fit of a written profile is missing
    Failed,      // not analysed, or an output could not be written
};

/// "ok", "fit-missing", "failed".
std::string_view status_name(CatalogueStatus status);

struct PlaneOutcome {
    bool profiled = false;  // the plane has extent and its profile file was written
    bool fitted = false;    // its summary was written and read
    FitSummary fit;
};

struct CatalogueResult {
    std::string catalogue;  // the path as given on the command line
    std::string folder;     // its output folder
    CatalogueStatus status = CatalogueStatus::Ok;
    std::string message;  // why it failed or which fits are missing; empty when ok

    bool read = false;  // the catalogue was read: particles holds its count
    int64_t particles = 0;
    bool analysed = false;  // every value below is set
    Point3 centre;
    double r50 = 0.0;
    int64_t inside_r50 = 0;
    AxisScales scales;
    std::array<PlaneOutcome, 3> planes;  // in kPlaneLabels order
};

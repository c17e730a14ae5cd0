// The fitting engine over arbitrary profiles: every model ends with a
// verdict, never a crash, a hang or a number that claims more than it is.
// The bytes are read as: the model, the area factor, the fitted range's
// outer limit, then two bytes per annulus (its width and its light, with a
// few values standing for NaN, infinity and negative light).
#include "fitting/profile_fit.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "fuzz_support.h"

namespace {

constexpr size_t kMaxAnnuli = 64;

double light_of(uint8_t byte, double scale) {
    switch (byte) {
        case 255:
            return std::numeric_limits<double>::quiet_NaN();
        case 254:
            return std::numeric_limits<double>::infinity();
        case 253:
            return -1.0;
        default:
            return byte * scale;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const ProfileModel model = kProfileModels[data[0] % kProfileModels.size()];
    FitInput in;
    in.area_factor = data[1] == 0 ? 0.0 : data[1] / 128.0;
    const double scale = std::ldexp(1.0, (data[2] % 64) - 32);
    if (data[3] & 1) in.fit_rmax = (data[3] >> 1) * 0.25;
    double edge = (data[3] & 2) ? 0.0 : 0.01;
    for (size_t i = 4; i + 1 < size && in.r_inner.size() < kMaxAnnuli; i += 2) {
        in.r_inner.push_back(edge);
        edge += data[i] == 255 ? std::numeric_limits<double>::quiet_NaN() : data[i] / 64.0;
        in.r_outer.push_back(edge);
        in.light.push_back(light_of(data[i + 1], scale));
        in.count.push_back(data[i + 1] < 253 ? data[i + 1] : 0);
        const double l = in.light.back();
        if (std::isfinite(l) && l > 0.0) {
            in.light_sum += l;
            in.light_square_sum += l * scale;
        }
    }
    const FitResult fit = fit_profile(in, model);
    FUZZ_CHECK(!fit.reason.empty(), "a verdict without a reason");
    FUZZ_CHECK(fit.names.size() == fit.values.size() && fit.values.size() == fit.errors.size(),
               "%zu names, %zu values", fit.names.size(), fit.values.size());
    if (fit.status == FitStatus::NotFitted) return 0;
    FUZZ_CHECK(std::isfinite(fit.deviance) && fit.deviance >= 0.0 && fit.dof > 0,
               "deviance %g, dof %lld", fit.deviance, static_cast<long long>(fit.dof));
    FUZZ_CHECK(fit.p_value >= 0.0 && fit.p_value <= 1.0, "p-value %g", fit.p_value);
    FUZZ_CHECK((fit.status == FitStatus::Ok) == (fit.reason == "none"), "status and reason: %s",
               fit.reason.c_str());
    for (size_t i = 0; i < fit.values.size(); ++i) {
        FUZZ_CHECK(
            std::isfinite(fit.values[i]) && std::isfinite(fit.errors[i]) && fit.errors[i] >= 0.0,
            "%s = %g +- %g (%s)", fit.names[i].c_str(), fit.values[i], fit.errors[i],
            fit.reason.c_str());
    }
    return 0;
}

// make_catalogue: writes a seeded Plummer-sphere, King-model or Sersic-disc particle catalogue for
// starprofile, one particle per line:
//
//   id mass aux1 x y z aux2 aux3 aux4
//
// id as %d, the eight reals as %.8e (or % .8e, see --format). Masses are in
// solar masses (so that the program's default L = m^3.5 is the main-sequence
// light), positions in the unit of --scale (think parsec), aux1 is 0 and
// aux2..aux4 are the velocities in km/s for G = 4.30091e-3 pc (km/s)^2 / Msun.
//
// The output depends only on the arguments: the random numbers come from our
// own xoshiro256** seeded by splitmix64, and every transform uses only IEEE
// arithmetic, sqrt, frexp/ldexp and floor/fmod (all exact or correctly
// rounded), never std:: distributions or libm's cbrt/pow/sin/cos, whose last
// bits differ between library versions and machines.
//
// usage: make_catalogue N SEED [options]
//   --stretch SX,SY,SZ   multiply x, y, z by these factors (default 1,1,1)
//   --rotate AX,AY,AZ    then rotate by AX degrees about x, AY about y, AZ about
//                        z, in that order (default 0,0,0); velocities too
//   --offset X,Y,Z       then shift the positions (default 0,0,0)
//   --masses KIND        equal (1 Msun each, the default), salpeter
//                        (dN/dm ~ m^-2.35 within --mass-range) or two (two
//                        species: one particle in five of 2 Msun, the rest 1)
//   --mass-range LO,HI   the limits of the salpeter masses (default 0.1,100)
//   --scale A            Plummer radius (default 0.25, so that the core and the
//                        half-light radius lie well inside the default fit
//                        radius 1.0)
//   --truncate F         enclosed-mass fraction at which the sphere is cut
//                        (default 0.999), which keeps single far outliers from
//                        stretching the profile annuli
//   --model KIND         plummer (the default) or king: a King (1966) model
//                        of central potential --w0, --scale its King radius
//                        r0, velocities written as 0
//   --w0 W               the King model's dimensionless central potential
//                        W0 (default 7, at most 15)
//   --model sersic       a thin disc in the x-y plane whose surface density is
//                        exactly the Sersic law of index --sersic-n and
//                        effective radius --scale, cut at the enclosed-light
//                        fraction --truncate: radii by inverse transform of the
//                        enclosed light P(2n, b_n (R/Re)^(1/n)), P(2n, b_n) =
//                        1/2; z uniform within +-0.02 Re; velocities 0
//   --sersic-n N         the Sersic index (default 1, within [0.2, 10])
//   --describe           write the model's radii (in the unit of --scale)
//                        instead of a catalogue: for the King model its tidal
//                        radius, concentration log10(rt/r0) and half-mass
//                        radius, for the Plummer sphere its truncation radius
//                        and half-mass radius
//   --format minus|blank the reals as %.8e (the default) or as % .8e, with a
//                        blank where the sign is plus
//   -o PATH              write to PATH instead of standard output
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "catalogue_writer.h"

namespace {

using namespace catalogue_writer;

constexpr double kGravity = 4.30091e-3;  // pc (km/s)^2 / Msun
constexpr double kSalpeterSlope = 2.35;
constexpr double kSalpeterLow = 0.1;
constexpr double kSalpeterHigh = 100.0;
// Two species: one particle in kHeavyOneIn of kHeavyMass, the rest of 1.
constexpr uint64_t kHeavyOneIn = 5;
constexpr double kHeavyMass = 2.0;
constexpr double kLn2 = 0.6931471805599453;
constexpr double kPi = 3.141592653589793;

// ---- deterministic elementary functions -----------------------------------

// Cube root of x > 0: exact scaling to [0.5, 4), then Newton from a linear
// guess; five steps take the 7 % start error below one ulp.
double det_cbrt(double x) {
    int e = 0;
    double m = std::frexp(x, &e);
    const int shift = ((e % 3) + 3) % 3;
    m = std::ldexp(m, shift);
    e -= shift;
    double y = 0.7 + 0.25 * m;
    for (int i = 0; i < 5; ++i) y = y - (y * y * y - m) / (3.0 * y * y);
    return std::ldexp(y, e / 3);
}

// Natural logarithm of x > 0 through 2 atanh((m - 1) / (m + 1)) with
// m in [sqrt(1/2), sqrt(2)), where the odd series converges fast.
double det_log(double x) {
    int e = 0;
    double m = std::frexp(x, &e);
    if (m < 0.7071067811865476) {
        m *= 2.0;
        e -= 1;
    }
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double term = s;
    double series = 0.0;
    for (int k = 1; k <= 27; k += 2) {
        series += term / k;
        term *= s2;
    }
    return e * kLn2 + 2.0 * series;
}

// e^x for moderate x: x = k ln2 + r with |r| <= ln2 / 2, Taylor for e^r.
double det_exp(double x) {
    const double k = std::floor(x / kLn2 + 0.5);
    const double r = x - k * kLn2;
    double term = 1.0;
    double sum = 1.0;
    for (int i = 1; i <= 20; ++i) {
        term = term * r / i;
        sum += term;
    }
    return std::ldexp(sum, static_cast<int>(k));
}

double det_pow(double x, double y) { return det_exp(y * det_log(x)); }

// Sine and cosine of an angle in degrees: exact reduction to [-45, 45) and a
// quadrant, so that multiples of 90 degrees give exact 0 and 1.
void det_sincos_degrees(double degrees, double& sine, double& cosine) {
    double d = std::fmod(degrees, 360.0);
    if (d < 0.0) d += 360.0;
    const double quadrant = std::floor((d + 45.0) / 90.0);
    const double x = (d - 90.0 * quadrant) * (kPi / 180.0);
    const double x2 = x * x;
    double s = 0.0, c = 0.0, term_s = x, term_c = 1.0;
    for (int k = 0; k < 10; ++k) {
        s += term_s;
        c += term_c;
        term_s = -term_s * x2 / ((2 * k + 2) * (2 * k + 3));
        term_c = -term_c * x2 / ((2 * k + 1) * (2 * k + 2));
    }
    switch (static_cast<int>(quadrant) % 4) {
        case 0:
            sine = s;
            cosine = c;
            break;
        case 1:
            sine = c;
            cosine = -s;
            break;
        case 2:
            sine = -s;
            cosine = -c;
            break;
        default:
            sine = -c;
            cosine = s;
            break;
    }
}

// ---- sampling -------------------------------------------------------------

enum class MassKind { Equal, Salpeter, TwoSpecies };

struct Settings {
    int64_t count = 0;
    uint64_t seed = 0;
    double stretch[3] = {1.0, 1.0, 1.0};
    double rotate[3] = {0.0, 0.0, 0.0};
    double offset[3] = {0.0, 0.0, 0.0};
    MassKind masses = MassKind::Equal;
    double mass_range[2] = {kSalpeterLow, kSalpeterHigh};
    double scale = 0.25;
    double truncate = 0.999;
    bool king = false;
    bool sersic = false;
    double w0 = 7.0;
    double sersic_n = 1.0;
    bool describe = false;
    RealFormat format = RealFormat::Minus;
    std::string output;
};

// Isotropic unit vector by rejection from the cube: only sqrt involved.
void unit_vector(Xoshiro256& g, double out[3]) {
    for (;;) {
        const double x = 2.0 * uniform_open(g) - 1.0;
        const double y = 2.0 * uniform_open(g) - 1.0;
        const double z = 2.0 * uniform_open(g) - 1.0;
        const double s = x * x + y * y + z * z;
        if (s > 0.0 && s <= 1.0) {
            const double norm = std::sqrt(s);
            out[0] = x / norm;
            out[1] = y / norm;
            out[2] = z / norm;
            return;
        }
    }
}

// Inverse of the Salpeter cumulative distribution; the powers of the mass
// limits are worked out once.
struct MassSpectrum {
    MassKind kind = MassKind::Equal;
    double exponent = 1.0 - kSalpeterSlope;
    double low = 0.0;
    double high = 0.0;
};

MassSpectrum mass_spectrum(MassKind kind, const double range[2]) {
    MassSpectrum m;
    m.kind = kind;
    m.low = det_pow(range[0], m.exponent);
    m.high = det_pow(range[1], m.exponent);
    return m;
}

double draw_mass(Xoshiro256& g, const MassSpectrum& m) {
    switch (m.kind) {
        case MassKind::Equal:
            return 1.0;
        case MassKind::Salpeter:
            return det_pow(m.low + uniform_open(g) * (m.high - m.low), 1.0 / m.exponent);
        case MassKind::TwoSpecies:
            return uniform_below(g, kHeavyOneIn) == 0 ? kHeavyMass : 1.0;
    }
    return 1.0;
}

// Plummer sphere (Aarseth, Henon & Wielen 1974): radius from the enclosed
// mass fraction, speed from q^2 (1 - q^2)^(7/2) by rejection.
void plummer_particle(Xoshiro256& g, const Settings& settings, double velocity_unit, double pos[3],
                      double vel[3]) {
    const double mass_fraction = settings.truncate * uniform_open(g);
    const double c = det_cbrt(mass_fraction);
    const double radius = settings.scale / std::sqrt(1.0 / (c * c) - 1.0);
    double dir[3];
    unit_vector(g, dir);
    for (int k = 0; k < 3; ++k) pos[k] = radius * dir[k];

    double q = 0.0;
    for (;;) {
        q = uniform_open(g);
        const double w = 1.0 - q * q;
        if (0.1 * uniform_open(g) < q * q * w * w * w * std::sqrt(w)) break;
    }
    const double ratio = radius / settings.scale;
    const double escape =
        velocity_unit * std::sqrt(2.0) / std::sqrt(std::sqrt(1.0 + ratio * ratio));
    unit_vector(g, dir);
    for (int k = 0; k < 3; ++k) vel[k] = q * escape * dir[k];
}

// ---- King model -----------------------------------------------------------

constexpr double kMaxW0 = 15.0;
// Radial step of the model's integration, in units of r0 below r0 and as a
// fraction of r beyond, where the potential changes slowly.
constexpr double kKingStep = 1e-3;

// The King density at potential w, up to a constant factor:
// e^w erf(sqrt w) - sqrt(4w/pi) (1 + 2w/3) written as its series
// (2/sqrt(pi)) sum_{n>=2} 2^n w^(n+1/2) / (2n+1)!!, whose terms are all
// positive, so that no cancellation spoils it near the tidal radius. The
// factor 2/sqrt(pi) drops out of every use.
double king_density(double w) {
    if (!(w > 0.0)) return 0.0;
    double term = 4.0 * w * w / 15.0;
    double sum = 0.0;
    for (int n = 2; n < 400; ++n) {
        sum += term;
        term *= 2.0 * w / (2.0 * n + 3.0);
        if (term < 1e-17 * sum && 2.0 * n + 3.0 > 2.0 * w) break;
    }
    return sum * std::sqrt(w);
}

// The model in units of r0: radii and the mass inside them (in units of
// rho0 r0^3 / (4 pi)), from the centre to the tidal radius, which is the
// last entry.
struct KingModel {
    std::vector<double> radius, mass;
};

// W'' = -(2/r) W' - 9 rho(W)/rho(W0), M' = r^2 rho(W)/rho(W0), by classical
// Runge-Kutta from the series W = W0 - 3r^2/2, W' = -3r, M = r^3/3 at the
// first step, until W falls to 0.
KingModel king_model(double w0) {
    const double rho0 = king_density(w0);
    const auto derivative = [rho0](double r, const double y[3], double dy[3]) {
        const double rho = king_density(y[0]) / rho0;
        dy[0] = y[1];
        dy[1] = -2.0 * y[1] / r - 9.0 * rho;
        dy[2] = r * r * rho;
    };
    KingModel model;
    double r = kKingStep;
    double y[3] = {w0 - 1.5 * r * r, -3.0 * r, r * r * r / 3.0};
    model.radius = {0.0, r};
    model.mass = {0.0, y[2]};
    for (;;) {
        const double h = kKingStep * std::max(1.0, r);
        double k1[3], k2[3], k3[3], k4[3], t[3];
        derivative(r, y, k1);
        for (int i = 0; i < 3; ++i) t[i] = y[i] + 0.5 * h * k1[i];
        derivative(r + 0.5 * h, t, k2);
        for (int i = 0; i < 3; ++i) t[i] = y[i] + 0.5 * h * k2[i];
        derivative(r + 0.5 * h, t, k3);
        for (int i = 0; i < 3; ++i) t[i] = y[i] + h * k3[i];
        derivative(r + h, t, k4);
        double next[3];
        for (int i = 0; i < 3; ++i) {
            next[i] = y[i] + h / 6.0 * (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]);
        }
        if (next[0] <= 0.0) {
            // The tidal radius by linear interpolation of W within the step.
            const double f = y[0] / (y[0] - next[0]);
            model.radius.push_back(r + f * h);
            model.mass.push_back(y[2] + f * (next[2] - y[2]));
            return model;
        }
        r += h;
        for (int i = 0; i < 3; ++i) y[i] = next[i];
        model.radius.push_back(r);
        model.mass.push_back(y[2]);
    }
}

// The radius (units of r0) inside which the fraction f of the mass lies.
double king_radius(const KingModel& model, double f) {
    const double target = f * model.mass.back();
    const auto above = std::upper_bound(model.mass.begin(), model.mass.end(), target);
    if (above == model.mass.end()) return model.radius.back();
    const size_t j = static_cast<size_t>(above - model.mass.begin());
    const double m0 = model.mass[j - 1], m1 = model.mass[j];
    const double r0 = model.radius[j - 1], r1 = model.radius[j];
    return r0 + (target - m0) / (m1 - m0) * (r1 - r0);
}

void king_particle(Xoshiro256& g, const KingModel& model, double scale, double pos[3],
                   double vel[3]) {
    const double radius = scale * king_radius(model, uniform_open(g));
    double dir[3];
    unit_vector(g, dir);
    for (int k = 0; k < 3; ++k) {
        pos[k] = radius * dir[k];
        vel[k] = 0.0;
    }
}

// ---- Sersic disc -----------------------------------------------------------

constexpr double kSersicThickness = 0.02;

// ln Gamma(a) for a > 0: shifted above 10 by the recurrence, then Stirling's
// series.
double det_lgamma(double a) {
    double shift = 0.0;
    while (a < 10.0) {
        shift += det_log(a);
        a += 1.0;
    }
    const double inv = 1.0 / a, inv2 = inv * inv;
    const double series =
        inv * (1.0 / 12.0 - inv2 * (1.0 / 360.0 - inv2 * (1.0 / 1260.0 - inv2 / 1680.0)));
    return (a - 0.5) * det_log(a) - a + 0.9189385332046728 + series - shift;
}

// The regularised lower incomplete gamma function P(a, t): its series below
// a + 1, one minus the continued fraction of Q (modified Lentz) above.
double det_gamma_p(double a, double t) {
    if (!(t > 0.0)) return 0.0;
    const double front = det_exp(a * det_log(t) - t - det_lgamma(a));
    if (t < a + 1.0) {
        double term = 1.0 / a, sum = term;
        for (int k = 1; k < 1000; ++k) {
            term *= t / (a + k);
            sum += term;
            if (term < 1e-17 * sum) break;
        }
        return front * sum;
    }
    const double tiny = 1e-300;
    double b = t + 1.0 - a, c = 1.0 / tiny, d = 1.0 / b, h = d;
    for (int k = 1; k < 1000; ++k) {
        const double an = -k * (k - a);
        b += 2.0;
        d = an * d + b;
        if (std::fabs(d) < tiny) d = tiny;
        c = b + an / c;
        if (std::fabs(c) < tiny) c = tiny;
        d = 1.0 / d;
        const double delta = d * c;
        h *= delta;
        if (std::fabs(delta - 1.0) < 1e-16) break;
    }
    return 1.0 - front * h;
}

// The t with P(a, t) = target, 0 < target < 1: bisection on a bracket that
// doubles until it holds the root (P rises monotonically in t).
double det_gamma_p_inverse(double a, double target) {
    double lo = 0.0, hi = a + 1.0;
    while (det_gamma_p(a, hi) < target) {
        lo = hi;
        hi *= 2.0;
    }
    for (int i = 0; i < 200 && hi - lo > 1e-15 * hi; ++i) {
        const double mid = 0.5 * (lo + hi);
        (det_gamma_p(a, mid) < target ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

double sersic_b(double n) { return det_gamma_p_inverse(2.0 * n, 0.5); }

void sersic_particle(Xoshiro256& g, const Settings& settings, double b, double pos[3],
                     double vel[3]) {
    const double t =
        det_gamma_p_inverse(2.0 * settings.sersic_n, settings.truncate * uniform_open(g));
    const double radius = settings.scale * det_pow(t / b, settings.sersic_n);
    for (;;) {
        const double x = 2.0 * uniform_open(g) - 1.0;
        const double y = 2.0 * uniform_open(g) - 1.0;
        const double s = x * x + y * y;
        if (s > 0.0 && s <= 1.0) {
            const double norm = std::sqrt(s);
            pos[0] = radius * x / norm;
            pos[1] = radius * y / norm;
            break;
        }
    }
    pos[2] = kSersicThickness * settings.scale * (2.0 * uniform_open(g) - 1.0);
    for (int k = 0; k < 3; ++k) vel[k] = 0.0;
}

struct Rotation {
    double m[3][3];
};

Rotation rotation_matrix(const double degrees[3]) {
    double sx, cx, sy, cy, sz, cz;
    det_sincos_degrees(degrees[0], sx, cx);
    det_sincos_degrees(degrees[1], sy, cy);
    det_sincos_degrees(degrees[2], sz, cz);
    const double rx[3][3] = {{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}};
    const double ry[3][3] = {{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}};
    const double rz[3][3] = {{cz, -sz, 0}, {sz, cz, 0}, {0, 0, 1}};
    double ryx[3][3];
    Rotation r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            ryx[i][j] = ry[i][0] * rx[0][j] + ry[i][1] * rx[1][j] + ry[i][2] * rx[2][j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = rz[i][0] * ryx[0][j] + rz[i][1] * ryx[1][j] + rz[i][2] * ryx[2][j];
    return r;
}

void rotate(const Rotation& r, double v[3]) {
    const double x = v[0], y = v[1], z = v[2];
    for (int i = 0; i < 3; ++i) v[i] = r.m[i][0] * x + r.m[i][1] * y + r.m[i][2] * z;
}

// ---- output ---------------------------------------------------------------

void write_particle(Sink& sink, int64_t id, double mass, const double pos[3], const double vel[3]) {
    const double values[8] = {mass, 0.0, pos[0], pos[1], pos[2], vel[0], vel[1], vel[2]};
    write_record(sink, id, values);
}

// ---- command line ---------------------------------------------------------

[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(stderr,
                 "make_catalogue: %s\n"
                 "usage: make_catalogue N SEED [--stretch SX,SY,SZ] [--rotate AX,AY,AZ]\n"
                 "       [--offset X,Y,Z] [--masses equal|salpeter|two] [--mass-range LO,HI]\n"
                 "       [--scale A] [--truncate F] [--model plummer|king|sersic] [--w0 W]\n"
                 "       [--sersic-n N] [--describe]\n"
                 "       [--format minus|blank] [-o PATH]\n",
                 problem.c_str());
    std::exit(2);
}

double parse_real(std::string_view text, std::string_view what) {
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        usage("bad number for " + std::string(what) + ": " + std::string(text));
    }
    return value;
}

void parse_triple(std::string_view text, std::string_view what, double out[3]) {
    for (int k = 0; k < 3; ++k) {
        const size_t comma = text.find(',');
        if ((k < 2) != (comma != std::string_view::npos)) {
            usage(std::string(what) + " takes three comma-separated values");
        }
        out[k] = parse_real(text.substr(0, comma), what);
        if (k < 2) text.remove_prefix(comma + 1);
    }
}

void parse_pair(std::string_view text, std::string_view what, double out[2]) {
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos || text.find(',', comma + 1) != std::string_view::npos) {
        usage(std::string(what) + " takes two comma-separated values");
    }
    out[0] = parse_real(text.substr(0, comma), what);
    out[1] = parse_real(text.substr(comma + 1), what);
}

template <typename Integer>
Integer parse_integer(std::string_view text, std::string_view what) {
    Integer value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        usage("bad " + std::string(what) + ": " + std::string(text));
    }
    return value;
}

Settings parse_arguments(int argc, char** argv) {
    Settings s;
    std::vector<std::string_view> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) usage(std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (arg == "--stretch") {
            parse_triple(value(), arg, s.stretch);
        } else if (arg == "--rotate") {
            parse_triple(value(), arg, s.rotate);
        } else if (arg == "--offset") {
            parse_triple(value(), arg, s.offset);
        } else if (arg == "--masses") {
            const std::string_view kind = value();
            if (kind == "equal") {
                s.masses = MassKind::Equal;
            } else if (kind == "salpeter") {
                s.masses = MassKind::Salpeter;
            } else if (kind == "two") {
                s.masses = MassKind::TwoSpecies;
            } else {
                usage("--masses is equal, salpeter or two");
            }
        } else if (arg == "--mass-range") {
            double range[2];
            parse_pair(value(), arg, range);
            if (!(range[0] > 0.0 && range[0] < range[1])) usage("--mass-range needs 0 < LO < HI");
            s.mass_range[0] = range[0];
            s.mass_range[1] = range[1];
        } else if (arg == "--format") {
            if (!parse_real_format(value(), s.format)) usage("--format is minus or blank");
        } else if (arg == "--scale") {
            s.scale = parse_real(value(), arg);
            if (!(s.scale > 0.0)) usage("--scale must be above 0");
        } else if (arg == "--truncate") {
            s.truncate = parse_real(value(), arg);
            if (!(s.truncate > 0.0 && s.truncate < 1.0)) usage("--truncate lies in (0, 1)");
        } else if (arg == "--model") {
            const std::string_view kind = value();
            if (kind != "plummer" && kind != "king" && kind != "sersic")
                usage("--model is plummer, king or sersic");
            s.king = kind == "king";
            s.sersic = kind == "sersic";
        } else if (arg == "--w0") {
            s.w0 = parse_real(value(), arg);
            if (!(s.w0 > 0.0 && s.w0 <= kMaxW0)) usage("--w0 lies in (0, 15]");
        } else if (arg == "--sersic-n") {
            s.sersic_n = parse_real(value(), arg);
            if (!(s.sersic_n >= 0.2 && s.sersic_n <= 10.0)) usage("--sersic-n lies in [0.2, 10]");
        } else if (arg == "--describe") {
            s.describe = true;
        } else if (arg == "-o") {
            s.output = std::string(value());
        } else if (arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9')) {
            usage("unknown option " + std::string(arg));
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) usage("N and SEED are required");
    s.count = parse_integer<int64_t>(positional[0], "N");
    if (s.count < 0 || s.count > INT32_MAX) usage("N lies in 0 .. 2147483647");
    s.seed = parse_integer<uint64_t>(positional[1], "SEED");
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = parse_arguments(argc, argv);
    const KingModel king = settings.king ? king_model(settings.w0) : KingModel{};
    const double b = settings.sersic ? sersic_b(settings.sersic_n) : 0.0;
    if (settings.describe) {
        if (settings.sersic) {
            const double t = det_gamma_p_inverse(2.0 * settings.sersic_n, settings.truncate);
            std::printf("effective_radius %.17g\nsersic_b %.17g\ntruncation_radius %.17g\n",
                        settings.scale, b, settings.scale * det_pow(t / b, settings.sersic_n));
        } else if (settings.king) {
            const double rt = king.radius.back();
            std::printf("tidal_radius %.17g\nconcentration %.17g\nhalf_mass_radius %.17g\n",
                        settings.scale * rt, det_log(rt) / det_log(10.0),
                        settings.scale * king_radius(king, 0.5));
        } else {
            const double c = det_cbrt(settings.truncate);
            const double h = det_cbrt(0.5 * settings.truncate);
            std::printf("truncation_radius %.17g\nhalf_mass_radius %.17g\n",
                        settings.scale / std::sqrt(1.0 / (c * c) - 1.0),
                        settings.scale / std::sqrt(1.0 / (h * h) - 1.0));
        }
        return std::fflush(stdout) == 0 ? 0 : 2;
    }

    // Masses and phase space come from separate streams, so the velocity scale
    // (which needs the total mass) is found by a first pass over the masses
    // alone, replayed in the second pass instead of being stored.
    const MassSpectrum spectrum = mass_spectrum(settings.masses, settings.mass_range);
    double total_mass = 0.0;
    {
        Xoshiro256 masses = seeded_generator(settings.seed, 1);
        for (int64_t i = 0; i < settings.count; ++i) total_mass += draw_mass(masses, spectrum);
    }
    const double velocity_unit =
        settings.count > 0 ? std::sqrt(kGravity * total_mass / settings.scale) : 0.0;
    const Rotation rotation = rotation_matrix(settings.rotate);

    Sink sink = open_sink(settings.output, "make_catalogue", settings.format);
    Xoshiro256 masses = seeded_generator(settings.seed, 1);
    Xoshiro256 phase = seeded_generator(settings.seed, 2);
    for (int64_t i = 0; i < settings.count; ++i) {
        const double mass = draw_mass(masses, spectrum);
        double pos[3], vel[3];
        if (settings.sersic) {
            sersic_particle(phase, settings, b, pos, vel);
        } else if (settings.king) {
            king_particle(phase, king, settings.scale, pos, vel);
        } else {
            plummer_particle(phase, settings, velocity_unit, pos, vel);
        }
        for (int k = 0; k < 3; ++k) pos[k] *= settings.stretch[k];
        rotate(rotation, pos);
        rotate(rotation, vel);
        for (int k = 0; k < 3; ++k) pos[k] += settings.offset[k];
        write_particle(sink, i + 1, mass, pos, vel);
    }
    close_sink(sink);
    return 0;
}

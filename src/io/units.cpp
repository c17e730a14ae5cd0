/*
 * Turns unit texts into a scale and a name, turns cgs header values into the same pair, and
 * combines such pairs into the column units of a table. The accepted names sit in one list that
 * serves both the lookup and the error text, while short tables of cgs factors drive the match of
 * header values. An empty name stands for an unknown unit, and a composed text that needs it comes
 * out empty.
 */
#include "io/units.h"

#include <array>
#include <charconv>
#include <cmath>

namespace {

struct KnownUnit {
    std::string_view name;
    UnitKind kind;
};

// The size has to equal the number of entries: a spare slot would hold an empty name of kind
// Length, which a text such as "2 " would then match.
constexpr std::array<KnownUnit, 34> kKnownUnits = {{
    {"pc", UnitKind::Length},     {"kpc", UnitKind::Length},       {"Mpc", UnitKind::Length},
    {"Gpc", UnitKind::Length},    {"AU", UnitKind::Length},        {"au", UnitKind::Length},
    {"lyr", UnitKind::Length},    {"m", UnitKind::Length},         {"km", UnitKind::Length},
    {"cm", UnitKind::Length},     {"Rsun", UnitKind::Length},      {"solRad", UnitKind::Length},
    {"Rearth", UnitKind::Length}, {"earthRad", UnitKind::Length},  {"Msun", UnitKind::Mass},
    {"solMass", UnitKind::Mass},  {"Mearth", UnitKind::Mass},      {"earthMass", UnitKind::Mass},
    {"Mjup", UnitKind::Mass},     {"jupiterMass", UnitKind::Mass}, {"kg", UnitKind::Mass},
    {"g", UnitKind::Mass},        {"Lsun", UnitKind::Light},       {"solLum", UnitKind::Light},
    {"W", UnitKind::Light},       {"erg/s", UnitKind::Light},      {"s", UnitKind::Time},
    {"min", UnitKind::Time},      {"h", UnitKind::Time},           {"d", UnitKind::Time},
    {"yr", UnitKind::Time},       {"kyr", UnitKind::Time},         {"Myr", UnitKind::Time},
    {"Gyr", UnitKind::Time},
}};

std::string_view kind_word(UnitKind kind) {
    switch (kind) {
        case UnitKind::Length:
            return "length";
        case UnitKind::Mass:
            return "mass";
        case UnitKind::Light:
            return "light";
        case UnitKind::Time:
            return "time";
    }
    return "length";
}

std::string names_of(UnitKind kind) {
    std::string names;
    for (const KnownUnit& known : kKnownUnits) {
        if (known.kind != kind) continue;
        if (!names.empty()) names += ' ';
        names += known.name;
    }
    return names;
}

std::string shortest(double value) {
    // The longest shortest form of a double takes 24 characters, as in -2.2250738585072014e-308,
    // so it fits and the error code is not looked at.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// Named units of a header's value in cgs, tried in this order.
struct CgsUnit {
    std::string_view name;
    double cgs;
};
// Two places matter in these tables: the first entry is the base for powers of ten, and the last
// must have the factor 1, because the fallback pairs the raw value with its name.
constexpr std::array<CgsUnit, 6> kLengthsInCm = {{{"kpc", 3.0856775814913673e21},
                                                  {"pc", 3.0856775814913673e18},
                                                  {"Mpc", 3.0856775814913673e24},
                                                  {"km", 1e5},
                                                  {"m", 1e2},
                                                  {"cm", 1.0}}};
constexpr std::array<CgsUnit, 3> kMassesInG = {
    {{"solMass", 1.988409870698051e33}, {"kg", 1e3}, {"g", 1.0}}};
// astropy's year is the Julian one, 365.25 days.
constexpr std::array<CgsUnit, 4> kTimesInS = {
    {{"Gyr", 3.15576e16}, {"Myr", 3.15576e13}, {"yr", 3.15576e7}, {"s", 1.0}}};
constexpr double kSameUnitTolerance = 1e-6;

template <size_t N>
NamedUnit named_of_cgs(double value, const std::array<CgsUnit, N>& units) {
    for (const CgsUnit& unit : units) {
        if (std::fabs(value / unit.cgs - 1.0) <= kSameUnitTolerance) {
            return NamedUnit{1.0, std::string(unit.name)};
        }
    }
    // The scales of 10 of the first (e.g. 1e10 solMass) before a bare cgs.
    const double ratio = value / units[0].cgs;
    // A zero, negative or infinite value gives an infinite or NaN logarithm here; the comparison
    // below then fails on a NaN, and the value falls through to the bare cgs unit.
    const double decade = std::round(std::log10(ratio));
    // For 1.988409870698051e43 g the ratio is 1e10 and the decade 10, which gives "1e+10 solMass".
    // One parsec never gets this far as 0.001 kpc, since the loop has matched it by name.
    if (std::fabs(ratio / std::pow(10.0, decade) - 1.0) <= kSameUnitTolerance) {
        return NamedUnit{std::pow(10.0, decade), std::string(units[0].name)};
    }
    return NamedUnit{value, std::string(units[N - 1].name)};
}

}  // namespace

std::string parse_unit(std::string_view text, UnitKind kind, NamedUnit& unit) {
    // Cleared before any check, so a failed parse leaves an empty name and not the caller's
    // earlier unit.
    unit = NamedUnit{};
    if (text.empty()) return "";
    std::string quoted = "'";
    quoted.append(text);
    quoted += '\'';
    std::string problem_end = "; a ";
    problem_end += kind_word(kind);
    problem_end += " unit is [scale ]name with name one of ";
    problem_end += names_of(kind);
    double scale = 1.0;
    std::string_view name = text;
    // Only the first blank splits. A second one stays in the name, so "1e10  Msun" looks up "
    // Msun" and is refused.
    if (const size_t blank = text.find(' '); blank != std::string_view::npos) {
        const std::string_view number = text.substr(0, blank);
        const auto result = std::from_chars(number.data(), number.data() + number.size(), scale);
        // The number must be used up to its end, which refuses "2x pc"; the negated comparison
        // also catches NaN, which from_chars accepts as a spelling, and isfinite catches "inf".
        if (result.ec != std::errc() || result.ptr != number.data() + number.size() ||
            !(scale > 0.0) || !std::isfinite(scale)) {
            return quoted + ": the scale is no positive number" + problem_end;
        }
        name = text.substr(blank + 1);
    }
    for (const KnownUnit& known : kKnownUnits) {
        if (known.name != name) continue;
        // Names occur once in the list, so a hit of another kind settles it: "Msun" asked for as a
        // length is reported as a mass unit.
        if (known.kind != kind) {
            std::string problem = quoted + " is a ";
            problem += kind_word(known.kind);
            return problem + " unit" + problem_end;
        }
        unit = NamedUnit{scale, std::string(name)};
        return "";
    }
    return quoted + " is no unit known here" + problem_end;
}

std::string unit_text(const NamedUnit& unit) {
    if (unit.name.empty()) return "";
    if (unit.scale == 1.0) return unit.name;
    return shortest(unit.scale) + " " + unit.name;
}

NamedUnit length_unit_of_cm(double centimetres) { return named_of_cgs(centimetres, kLengthsInCm); }

NamedUnit mass_unit_of_g(double grams) { return named_of_cgs(grams, kMassesInG); }

NamedUnit time_unit_of_s(double seconds) { return named_of_cgs(seconds, kTimesInS); }

TableUnits table_units(const NamedUnit& length, const NamedUnit& weight, bool counted) {
    TableUnits units;
    units.length = unit_text(length);
    units.weight = counted ? "" : unit_text(weight);
    if (length.name.empty()) return units;
    // Areas take the square of the length's scale: with a length of 2 kpc the area is "4 kpc2" and
    // a counted density "0.25 / kpc2".
    const double area_scale = length.scale * length.scale;
    units.area = unit_text(NamedUnit{area_scale, length.name + "2"});
    if (counted) {
        units.density =
            (area_scale == 1.0 ? "1" : shortest(1.0 / area_scale)) + " / " + length.name + "2";
    } else if (!weight.name.empty()) {
        // erg/s per area reads "erg / (s pc2)" in astropy's grammar.
        const std::string per = weight.name == "erg/s" ? "erg / (s " + length.name + "2)"
                                                       : weight.name + " / " + length.name + "2";
        // The composed text passes as a name, so the combined scale lands once in front and
        // vanishes when it is 1. A weight of 1e10 solMass over a length of 10 kpc gives "1e+08
        // solMass / kpc2".
        units.density = unit_text(NamedUnit{weight.scale / area_scale, per});
    }
    return units;
}

std::string unit_of(const TableUnits& units, int power, bool weighted) {
    switch (power) {
        case 1:
            return units.length;
        case 2:
            return units.area;
        case -2:
            return weighted ? units.density : "";
        case 0:
            return weighted ? units.weight : "";
        default:
            return "";
    }
}

#pragma once

#include <optional>
#include <string>
#include <string_view>

/// Units of the tables' columns, spelt as astropy.units reads them (the
/// `unit:` of an ECSV column), so that Table.read gives r50.unit == u.pc.
///
/// A unit here is an optional positive scale and one named unit of its kind,
/// "[scale ]name" (e.g. "pc", "1e10 Msun", "3.08568e+21 cm"). The names, all
/// of which astropy knows:
///   length  pc kpc Mpc Gpc AU au lyr m km cm Rsun solRad Rearth earthRad
///   mass    Msun solMass Mearth earthMass Mjup jupiterMass kg g
///   light   Lsun solLum W erg/s
///   time    s min h d yr kyr Myr Gyr
/// Units built from these (a surface density "solLum / pc2", a scaled one
/// "1e+10 solMass / kpc2") are written in the form astropy parses: one scale
/// in front, then the named units with their powers.

enum class UnitKind : uint8_t { Length, Mass, Light, Time };

struct NamedUnit {
    double scale = 1.0;
    std::string name;  // "" for no unit known
};

/// Parses a unit of `kind` as above into `unit`. Returns "" or one English
/// line naming the problem (with the accepted names), for a usage error.
/// An empty text is no unit (unit.name stays "").
std::string parse_unit(std::string_view text, UnitKind kind, NamedUnit& unit);

/// "[scale ]name": the scale in its shortest round-trip form, left out when
/// it is 1; "" when no unit is known.
std::string unit_text(const NamedUnit& unit);

/// The unit of a snapshot's header value, as a named unit where it lies
/// within 1e-6 (relative) of one (kpc, pc, Mpc, km, m, cm; solMass, kg, g;
/// Gyr, Myr, yr, s) or of a power of ten of the first, else as a scale of
/// cm, g or s.
NamedUnit length_unit_of_cm(double centimetres);
NamedUnit mass_unit_of_g(double grams);
NamedUnit time_unit_of_s(double seconds);

/// The units of the columns of a profile or fit table: of a length, an area,
/// what weighs the particles (light, mass, or "" for numbers of particles)
/// and a surface density. A unit with an unknown part is "" (no unit): a
/// surface density needs the length's and, unless the particles are
/// counted, the weight's. `counted`: the weights are 1 (number weighting),
/// whose sum is a pure number.
struct TableUnits {
    std::string length, area, weight, density;
};
TableUnits table_units(const NamedUnit& length, const NamedUnit& weight, bool counted);

/// The unit of a quantity of length power `power` (1 a length, -2 a surface
/// density when `weighted`, 0 a pure number, or the weight itself when
/// `weighted`) in these table units. "" when a part is unknown or a pure
/// number.
std::string unit_of(const TableUnits& units, int power, bool weighted);

/*
 * Checks how units are parsed, written and combined. The first test sends texts through
 * parse_unit, which returns an empty string on success and a message otherwise, and writes
 * accepted units back with unit_text. The second starts from sizes in cm and g, then derives a
 * table's area and density units from a length and a weight unit.
 */
#include "io/units.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Units, TheAcceptedFormsAndTheProblems) {
    struct Case {
        const char* text;
        UnitKind kind;
        const char* written;  // unit_text of the parsed unit; nullptr: a problem
    };
    // The kind decides as much as the text: "Msun" passes as a mass and fails as a length. Empty
    // text is accepted and written back empty.
    const Case cases[] = {
        {"pc", UnitKind::Length, "pc"},
        {"kpc", UnitKind::Length, "kpc"},
        {"1e3 pc", UnitKind::Length, "1000 pc"},
        {"0.5 AU", UnitKind::Length, "0.5 AU"},
        {"Msun", UnitKind::Mass, "Msun"},
        {"1e10 Msun", UnitKind::Mass, "1e+10 Msun"},
        {"Lsun", UnitKind::Light, "Lsun"},
        {"erg/s", UnitKind::Light, "erg/s"},
        {"", UnitKind::Length, ""},
        {"parsec", UnitKind::Length, nullptr},
        {"Msun", UnitKind::Length, nullptr},
        {"-1 pc", UnitKind::Length, nullptr},
        {"x pc", UnitKind::Length, nullptr},
        {"pc ", UnitKind::Length, nullptr},
    };
    for (const Case& c : cases) {
        // A fresh unit for each case, so no result can be left over from the case before.
        NamedUnit unit;
        const std::string problem = parse_unit(c.text, c.kind, unit);
        if (c.written == nullptr) {
            EXPECT_NE(problem, "") << c.text;
        } else {
            EXPECT_EQ(problem, "") << c.text;
            EXPECT_EQ(unit_text(unit), c.written) << c.text;
        }
    }
    NamedUnit unit;
    EXPECT_EQ(parse_unit("Msun", UnitKind::Length, unit),
              "'Msun' is a mass unit; a length unit is [scale ]name with name one of pc kpc Mpc "
              "Gpc AU au lyr m km cm Rsun solRad Rearth earthRad");
}

TEST(Units, HeaderValuesAndTheUnitsOfATable) {
    // Seven digits suffice here: the value is about 1.4e-7, relatively, above the kiloparsec
    // implied by the next line.
    EXPECT_EQ(unit_text(length_unit_of_cm(3.085678e21)), "kpc");
    EXPECT_EQ(unit_text(length_unit_of_cm(3.0856775814913673e24)), "Mpc");
    EXPECT_EQ(unit_text(length_unit_of_cm(1e5)), "km");
    // No named length fits, so the scale stays in front of cm.
    EXPECT_EQ(unit_text(length_unit_of_cm(7.0e20)), "7e+20 cm");
    // Exact: Gadget's 1.989e43 g is 3e-4 away from 1e10 solar masses.
    EXPECT_EQ(unit_text(mass_unit_of_g(1.989e43)), "1.989e+43 g");
    EXPECT_EQ(unit_text(mass_unit_of_g(1.988409870698051e43)), "1e+10 solMass");
    EXPECT_EQ(unit_text(mass_unit_of_g(1.988409870698051e33)), "solMass");

    const NamedUnit pc{1.0, "pc"};
    const NamedUnit lsun{1.0, "Lsun"};
    TableUnits units = table_units(pc, lsun, false);
    EXPECT_EQ(units.length, "pc");
    EXPECT_EQ(units.area, "pc2");
    EXPECT_EQ(units.weight, "Lsun");
    EXPECT_EQ(units.density, "Lsun / pc2");
    // Scales carry through: (1e3)^2 = 1e6 for the area, and 1e10 / 1e6 = 10000 for the density.
    units = table_units(NamedUnit{1e3, "pc"}, NamedUnit{1e10, "Msun"}, false);
    EXPECT_EQ(units.area, "1e+06 pc2");
    EXPECT_EQ(units.density, "10000 Msun / pc2");
    // With the flag true, an empty weight unit counts as a pure number, so the density keeps its 1
    // / pc2.
    units = table_units(pc, {}, true);
    EXPECT_EQ(units.weight, "");
    EXPECT_EQ(units.density, "1 / pc2");
    // A part unknown: no unit rather than a wrong one.
    units = table_units(pc, {}, false);
    EXPECT_EQ(units.density, "");
    // An unknown length blanks the density too, but the weight's unit stands by itself.
    units = table_units({}, lsun, false);
    EXPECT_EQ(units.length, "");
    EXPECT_EQ(units.density, "");
    EXPECT_EQ(units.weight, "Lsun");
}

}  // namespace

// The weighted fit script: its text, its result table, and runs with a real
// interpreter on sampled King models and on one catalogue in three units.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "analysis/analysis.h"
#include "fitting/fit_script.h"
#include "fitting/weighted_fit_script.h"
#include "fitting/weighted_fit_script_text.h"
#include "support/generated_catalogue.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPython = "/usr/bin/python3";

bool python_has_science() {
    static const bool answer =
        std::system("/usr/bin/python3 -c 'import numpy, scipy, matplotlib' >/dev/null 2>&1") == 0;
    return answer;
}

// Writes the tables of `analysis` and the script into `dir`, runs the script
// and reads the three fit rows back.
std::array<WeightedFit, 3> fit_analysis(const fs::path& dir, const Analysis& analysis,
                                        const AnalysisSettings& settings,
                                        std::optional<double> fit_radius = {}) {
    for (const PlaneResult& plane : analysis.planes) EXPECT_TRUE(plane.present);
    write_profile_tables(dir.string(), analysis, settings);
    WeightedFitSettings w;
    w.catalogue = "test catalogue";
    w.description = settings_description(settings);
    w.length_unit = "pc";
    w.fit_radius = fit_radius;
    write_weighted_fit_script(dir.string(), w);
    const ChildOutcome outcome = run_weighted_fit_script(kPython, dir.string(), true);
    EXPECT_TRUE(outcome.exited && outcome.exit_code == 0);
    std::array<WeightedFit, 3> fits;
    for (size_t p = 0; p < 3; ++p) {
        EXPECT_TRUE(read_weighted_fit(dir.string(), kPlaneLabels[p], fits[p])) << kPlaneLabels[p];
        EXPECT_TRUE(fs::exists(dir / (std::string(kPlaneLabels[p]) + "_fit.png")));
    }
    return fits;
}

AnalysisSettings weighted_log(int32_t annuli) {
    AnalysisSettings s;
    s.bins = BinKind::Log;
    s.annulus_count = annuli;
    s.fit = FitMethod::Weighted;
    return s;
}

}  // namespace

TEST(WeightedFitScript, TextCarriesTheSettingsAsHexAndCannotBeMistakenForTheClassic) {
    WeightedFitSettings w;
    w.catalogue = "a\"b\\c\n";
    w.description = "bins=log";
    w.length_unit = "";
    w.fit_radius = 0.5;
    const std::string text = weighted_fit_script_text(w);
    const std::string head =
        "# Weighted Sersic and King fits of the profile tables written by starprofile.\n"
        "CATALOGUE = bytes.fromhex(\"6122625c630a\").decode(\"utf-8\", \"replace\")\n"
        "SETTINGS = bytes.fromhex(\"62696e733d6c6f67\").decode(\"utf-8\", \"replace\")\n"
        "LENGTH_UNIT = bytes.fromhex(\"\").decode(\"utf-8\", \"replace\")\n"
        "FIT_RADIUS = float(\"0.5\")\n";
    EXPECT_EQ(text, head + std::string(kWeightedFitScriptBody));
    w.fit_radius.reset();
    EXPECT_NE(weighted_fit_script_text(w).find("FIT_RADIUS = float(\"nan\")\n"), std::string::npos);
    EXPECT_NE(kWeightedFitScriptName, kFitScriptName);
    EXPECT_EQ(std::string(kWeightedFitScriptName).find("_profile.dat"), std::string::npos);
    EXPECT_EQ(profile_table_file_name("ab"), "ab_profile.ecsv");
    EXPECT_EQ(fit_table_file_name("bc"), "bc_fit.ecsv");

    // The script as written is valid Python.
    if (!python_has_science()) GTEST_SKIP() << "no /usr/bin/python3 with NumPy, SciPy, Matplotlib";
    TempDir dir;
    write_weighted_fit_script(dir.path.string(), w);
    const std::string check = std::string(kPython) + " -m py_compile " +
                              (dir.path / std::string(kWeightedFitScriptName)).string();
    EXPECT_EQ(std::system(check.c_str()), 0);
}

TEST(WeightedFitScript, ReadsTheResultRow) {
    TempDir dir;
    write_text_file(dir.path / "ab_fit.ecsv",
                    "# %ECSV 1.0\n# ---\n# schema: astropy-2.0\n"
                    "status reason annuli_used sersic_ie sersic_ie_err sersic_re sersic_re_err "
                    "sersic_n sersic_n_err king_k king_k_err king_rc king_rc_err king_rt "
                    "king_rt_err sersic_chi2r king_chi2r\n"
                    "not-fitted \"king fit failed: \"\"x\"\"\" 7 1.5 0.25 2 nan 4 inf 1e-05 6 "
                    "7 8 9 10 11 12\n");
    WeightedFit fit;
    ASSERT_TRUE(read_weighted_fit(dir.path.string(), "ab", fit));
    EXPECT_EQ(fit.status, "not-fitted");
    EXPECT_EQ(fit.reason, "king fit failed: \"x\"");
    EXPECT_EQ(fit.annuli_used, 7);
    EXPECT_EQ(fit.sersic_ie, 1.5);
    EXPECT_TRUE(std::isnan(fit.sersic_re_err));
    EXPECT_TRUE(std::isinf(fit.sersic_n_err));
    EXPECT_EQ(fit.king_k, 1e-05);
    EXPECT_EQ(fit.king_chi2r, 12.0);

    EXPECT_FALSE(read_weighted_fit(dir.path.string(), "ac", fit));  // no file
    write_text_file(dir.path / "bc_fit.ecsv", "status reason\nok none\n");
    EXPECT_FALSE(read_weighted_fit(dir.path.string(), "bc", fit));  // columns missing
}

// King models sampled with 10^5 particles (r0 = 1) fitted over 40 log annuli.
// The bands are those of 30 fits (three planes of ten other seeds, 101..110)
// of each model with the same settings, mean +- about 5 standard deviations:
//   W0 = 5: rc/r0 0.851 (sd 0.008), rt/rt_model 0.893 (sd 0.010);
//   W0 = 7: rc/r0 0.993 (sd 0.008), rt/rt_model 0.904 (sd 0.007).
// King's 1962 surface density is not the projected 1966 model, which keeps
// rt some 10 % inside the model's tidal radius; the uncertainties from the
// covariance are smaller than that spread (chi^2 per degree of freedom 3-40).
TEST(WeightedFit, RecoversTheRadiiOfKingModels) {
    if (!python_has_science()) GTEST_SKIP() << "no /usr/bin/python3 with NumPy, SciPy, Matplotlib";
    struct Row {
        const char* w0;
        double rc_low, rc_high, rt_low, rt_high;
    };
    for (const Row row : {Row{"5", 0.81, 0.89, 0.84, 0.94}, Row{"7", 0.955, 1.03, 0.87, 0.94}}) {
        SCOPED_TRACE(std::string("W0 = ") + row.w0);
        const std::string model = std::string("--model king --scale 1 --w0 ") + row.w0;
        const double rt_model = described_value("0 0 " + model, "tidal_radius");
        ASSERT_TRUE(std::isfinite(rt_model));
        ParticleSet set = generated_particles("100000 2024 " + model);
        const AnalysisSettings settings = weighted_log(40);
        const Analysis analysis = analyse_particles(set, settings);
        TempDir dir;
        for (const WeightedFit& fit : fit_analysis(dir.path, analysis, settings)) {
            EXPECT_EQ(fit.status, "ok") << fit.reason;
            EXPECT_EQ(fit.annuli_used, 40);
            EXPECT_GE(fit.king_rc, row.rc_low);
            EXPECT_LE(fit.king_rc, row.rc_high);
            EXPECT_GE(fit.king_rt / rt_model, row.rt_low);
            EXPECT_LE(fit.king_rt / rt_model, row.rt_high);
            for (const double err : {fit.king_k_err, fit.king_rc_err, fit.king_rt_err,
                                     fit.sersic_ie_err, fit.sersic_re_err, fit.sersic_n_err}) {
                EXPECT_TRUE(std::isfinite(err) && err > 0.0) << err;
            }
            EXPECT_LT(fit.king_rc_err, 0.05 * fit.king_rc);
            EXPECT_TRUE(std::isfinite(fit.king_chi2r) && std::isfinite(fit.sersic_chi2r));
        }
    }
}

// The catalogue in three units: every fit succeeds, and the fitted lengths
// scale with the unit (the script fits in units of a power of two near the
// profile's radii, so here exactly).
TEST(WeightedFit, FitsAtEveryScaleAndScalesWithTheUnit) {
    if (!python_has_science()) GTEST_SKIP() << "no /usr/bin/python3 with NumPy, SciPy, Matplotlib";
    const ParticleSet base = generated_particles("20000 5 --stretch 1,0.8,0.6 --rotate 10,20,30");
    const AnalysisSettings settings = weighted_log(30);
    std::array<WeightedFit, 3> unit_fits;
    for (const int k : {0, -10, 12}) {
        SCOPED_TRACE(k);
        ParticleSet set = scaled_particles(base, k);
        const Analysis analysis = analyse_particles(set, settings);
        TempDir dir;
        const std::array<WeightedFit, 3> fits = fit_analysis(dir.path, analysis, settings);
        if (k == 0) unit_fits = fits;
        for (size_t p = 0; p < 3; ++p) {
            const WeightedFit& got = fits[p];
            const WeightedFit& want = unit_fits[p];
            EXPECT_EQ(got.status, "ok") << got.reason;
            const auto near_scaled = [k](double g, double w, int power) {
                const double expected = std::ldexp(w, power * k);
                EXPECT_NEAR(g, expected, 1e-6 * std::fabs(expected));
            };
            near_scaled(got.sersic_re, want.sersic_re, 1);
            near_scaled(got.king_rc, want.king_rc, 1);
            near_scaled(got.king_rt, want.king_rt, 1);
            near_scaled(got.king_rt_err, want.king_rt_err, 1);
            near_scaled(got.sersic_ie, want.sersic_ie, -2);
            near_scaled(got.sersic_n, want.sersic_n, 0);
        }
    }
}

// Too few annuli, and a fit radius that leaves too few: not fitted, with the
// reason; a fit radius counts the annuli with r_rep up to it.
TEST(WeightedFit, TooFewAnnuliAndTheFitRadius) {
    if (!python_has_science()) GTEST_SKIP() << "no /usr/bin/python3 with NumPy, SciPy, Matplotlib";
    ParticleSet set = generated_particles("5000 3");
    AnalysisSettings settings = weighted_log(4);
    const Analysis few = analyse_particles(set, settings);
    {
        TempDir dir;
        for (const WeightedFit& fit : fit_analysis(dir.path, few, settings)) {
            EXPECT_EQ(fit.status, "not-fitted");
            EXPECT_EQ(fit.reason, "too few annuli (4, at least 5 needed)");
            EXPECT_EQ(fit.annuli_used, 4);
            EXPECT_TRUE(std::isnan(fit.king_rc));
        }
    }
    ParticleSet again = generated_particles("5000 3");
    settings = weighted_log(20);
    const Analysis many = analyse_particles(again, settings);
    const double radius = many.planes[0].table.r_rep[11];
    TempDir dir;
    const std::array<WeightedFit, 3> fits = fit_analysis(dir.path, many, settings, radius);
    EXPECT_EQ(fits[0].status, "ok") << fits[0].reason;
    EXPECT_EQ(fits[0].annuli_used, 12);
}

// The tables read with astropy's own ECSV reader, where it is installed.
TEST(WeightedFit, TablesReadWithAstropy) {
    if (std::system("/usr/bin/python3 -c 'import astropy.io.ascii' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no astropy for /usr/bin/python3";
    }
    ParticleSet set = generated_particles("5000 3");
    const AnalysisSettings settings = weighted_log(12);
    const Analysis analysis = analyse_particles(set, settings);
    TempDir dir;
    fit_analysis(dir.path, analysis, settings);
    write_text_file(dir.path / "check.py",
                    "from astropy.table import Table\n"
                    "t = Table.read('ab_profile.ecsv', format='ascii.ecsv')\n"
                    "f = Table.read('ab_fit.ecsv', format='ascii.ecsv')\n"
                    "print(len(t), t['count'].dtype, t['density'].dtype, t.meta['bins'],\n"
                    "      f['status'][0], f['annuli_used'].dtype, sum(t['count']))\n");
    const std::string out = (dir.path / "out.txt").string();
    const std::string command =
        "cd " + dir.path.string() + " && /usr/bin/python3 check.py > " + out;
    ASSERT_EQ(std::system(command.c_str()), 0);
    int64_t counted = 0;
    for (const int64_t c : analysis.planes[0].table.count) counted += c;
    EXPECT_EQ(read_text_file(out),
              "12 int64 float64 log ok int64 " + std::to_string(counted) + "\n");
}

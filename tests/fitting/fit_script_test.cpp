// The fitting script as written to disk: every byte against an independent
// copy of its text, the line table, the radius line, and replacing or failing
// to open the file.
#include "fitting/fit_script.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/error.h"
#include "io/output_file.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

// Whether `write` fails as an output that cannot be opened does, which the
// classic program passes over without a word.
template <typename Write>
bool creation_fails(Write write) {
    // Three outcomes: a write that returns normally falls through to false, a StarprofileError is
    // classified by its error code, and an exception of another type leaves this helper and fails
    // the calling test. A true result thus proves both that the write threw and that the cause was
    // the creation of the output.
    try {
        write();
    } catch (const StarprofileError& failure) {
        return is_creation_failure(failure.error());
    }
    return false;
}

// The script for the default radius 1.0, copied from the agreed text and not
// from the program's own table.
const std::string kDefaultScript = R"py(
import numpy as np
import matplotlib.pyplot as plt
from scipy.optimize import curve_fit
import os

def sersic_log(r, lgIe, Re, n):
    bn = 2.0*n - 0.3333
    return lgIe - bn * ((np.abs(r)/Re)**(1.0/n) - 1.0)

def king_log(r, lgk, rc, rt):
    # Implementering af Sigma(R) = k * (1/sqrt(1+(R/rc)**2) - 1/sqrt(1+(rt/rc)**2))**2
    term1 = 1.0 / np.sqrt(1.0 + (r/rc)**2)
    term2 = 1.0 / np.sqrt(1.0 + (rt/rc)**2)
    # Vi sikrer os mod negative værdier før log ved at bruge np.maximum
    val = np.maximum(term1 - term2, 1e-10)
    return lgk + 2.0 * np.log(val)

files = ["ab_profile.dat", "bc_profile.dat", "ac_profile.dat"]
for fn in files:
    if not os.path.exists(fn): continue
    try:
        d = np.loadtxt(fn)
        r_all, s_all = d[:,0], d[:,1]
        mask = (r_all > 0) & (r_all <= 1.0000000000000000) & (s_all > 0)
        rf, sf = r_all[mask], s_all[mask]
        if len(rf) < 5: continue
        lgsf = np.log(sf)

        # Dynamisk estimat af startværdier
        central_sigma = sf[0]
        # Find den radius hvor sigma er faldet til halvdelen (estimeret rc)
        half_max_idx = np.argmin(np.abs(sf - central_sigma/2.0))
        rc_guess = rf[half_max_idx] if half_max_idx > 0 else 0.05
        rt_guess = rf[-1] # Sidste punkt som gæt på tidal radius

        p0_s = [lgsf[0], rc_guess, 3.0]
        p0_k = [lgsf[0], rc_guess, rt_guess]

        # Bounds: Vi tvinger rc til at være mindst 0.001 og rt > rc
        bounds_s = ([-50, 0.001, 0.1], [50, 3.0, 10.0])
        bounds_k = ([-50, 0.001, 0.01], [50, 5.0, 50.0])

        # Fitting med øget maxfev og bedre startgæt
        try:
            popt_s, _ = curve_fit(sersic_log, rf, lgsf, p0=p0_s, bounds=bounds_s, maxfev=50000)
            # For King tjekker vi at rt > rc i resultatet
            popt_k, _ = curve_fit(king_log, rf, lgsf, p0=p0_k, bounds=bounds_k, maxfev=50000)
        except Exception as e: print(f"Fit fejlede for {fn}: {e}"); continue

        with open(fn.replace(".dat","_summary.txt"), "w") as f:
            f.write(f"Sersic: Ie={np.exp(popt_s[0]):.4e}, Re={popt_s[1]:.4f}, n={popt_s[2]:.4f}\n")
            f.write(f"King:   k={np.exp(popt_k[0]):.4e}, rc={popt_k[1]:.4f}, rt={popt_k[2]:.4f}")

        fig, (ax1, ax2) = plt.subplots(2, 1, figsize=(8,8), sharex=True, gridspec_kw={"height_ratios": [3, 1]})
        ax1.scatter(r_all[r_all>1], s_all[r_all>1], color="gray", s=5, alpha=0.3, label="Data R>1.0")
        ax1.scatter(rf, sf, color="black", s=12, label="Data (Fit range)")
        rp = np.logspace(np.log10(rf[0]), 0, 100)
        ax1.plot(rp, np.exp(sersic_log(rp, *popt_s)), "r-", lw=2, label=f"Sersic (n={popt_s[2]:.2f})")
        ax1.plot(rp, np.exp(king_log(rp, *popt_k)), "b--", lw=2, label=f"King (rc={popt_k[1]:.2f}, rt={popt_k[2]:.2f})")
        ax1.set_yscale("log"); ax1.set_xscale("log")
        ax1.set_ylabel("Sigma"); ax1.legend(); ax1.set_title(fn)

        res_s = lgsf - sersic_log(rf, *popt_s)
        res_k = lgsf - king_log(rf, *popt_k)
        ax2.scatter(rf, res_s, color="red", s=8, alpha=0.6, label="Resid. Sersic")
        ax2.scatter(rf, res_k, color="blue", s=8, alpha=0.4, label="Resid. King")
        ax2.axhline(0, color="black", linestyle="--", alpha=0.5)
        ax2.set_xscale("log"); ax2.set_ylabel("ln(Data/Model)"); ax2.set_xlabel("Radius")
        ax2.legend(fontsize="small")
        plt.tight_layout()
        plt.savefig(fn.replace(".dat", "_fit.png"))
        plt.close()
    except Exception as e: print(f"Fejl i {fn}: {e}")
)py";

// Characters (not bytes) of each line, line 24 for the radius 1.0.
constexpr std::array<int, 73> kLineCharacters = {
    18,  31,  36, 9,  0,  31, 23, 54, 0,  29, 86, 42, 43, 71, 42, 34,  0,   62, 16,
    39,  8,   26, 37, 72, 41, 32, 25, 0,  42, 29, 75, 64, 65, 64, 0,   39,  44, 0,
    67,  55,  56, 0,  51, 12, 95, 57, 93, 76, 0,  63, 99, 97, 0,  111, 101, 74, 49,
    102, 120, 52, 64, 0,  46, 44, 82, 81, 64, 89, 36, 26, 51, 19, 53};

// Cuts the text at each '\n' and leaves the line ends out, so "a\n\nb\n" gives "a", "" and "b".
// Empty lines are kept, since the callers rely on index i being line i + 1 of the script.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // After the last '\n', start is one past it and equals the size only if the text ends in a
    // line end. Without one, the tail is missing from the result; the check is not fatal, so the
    // lines found so far are still returned.
    EXPECT_EQ(start, text.size()) << "text after the last line end";
    return lines;
}

int utf8_characters(const std::string& line) {
    int count = 0;
    for (unsigned char byte : line) {
        // In UTF-8 the bytes after the first of a character have the form 10xxxxxx. Skipping them
        // counts each character once: "æ" is C3 A6, of which only C3 counts. The input is assumed
        // to be valid UTF-8.
        if ((byte & 0xC0) != 0x80) ++count;
    }
    return count;
}

// Runs each test in a fresh working directory, since the script is written
// there, and goes back afterwards.
class FitScriptFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The old directory has to be read before the change, or TearDown would have nowhere to go
        // back to.
        previous_ = fs::current_path();
        fs::current_path(dir_.path);
    }
    // GoogleTest calls this before the fixture's members are destroyed, so the process has left
    // the directory by the time dir_ goes.
    void TearDown() override { fs::current_path(previous_); }
    // write_fit_script takes no path, so this name has to agree with the one it uses in the
    // working directory.
    fs::path file() const { return dir_.path / "fit_all_profiles.py"; }

    TempDir dir_;
    fs::path previous_;
};

}  // namespace

TEST(FitScriptText, SeventyThreeLinesOfTheAgreedLengthsInUtf8) {
    const std::string text = fit_script_text(1.0);
    // The raw literal opens with a line break right after its delimiter, which is not part of the
    // script; substr(1) drops it.
    EXPECT_EQ(text, kDefaultScript.substr(1));
    const std::vector<std::string> lines = split_lines(text);
    // Fatal on purpose: the loop below indexes kLineCharacters, which has exactly 73 entries.
    ASSERT_EQ(lines.size(), 73u);
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1));
        EXPECT_EQ(utf8_characters(lines[i]), kLineCharacters[i]);
        EXPECT_EQ(lines[i].find_first_of("\t\r"), std::string::npos);
        // back() is undefined on an empty string, and the script has blank lines.
        if (!lines[i].empty()) {
            EXPECT_NE(lines[i].back(), ' ');
        }
    }
    // The Danish letters are two bytes each, and only in these comments.
    const std::array<std::pair<int, size_t>, 5> wide = {
        {{14, 73}, {29, 43}, {34, 66}, {39, 68}, {43, 53}}};
    size_t wide_lines = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (static_cast<size_t>(utf8_characters(lines[i])) != lines[i].size()) ++wide_lines;
    }
    EXPECT_EQ(wide_lines, wide.size());
    for (const auto& [number, bytes] : wide) {
        EXPECT_EQ(lines[static_cast<size_t>(number - 1)].size(), bytes) << "line " << number;
    }
    EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");
}

// Each text is compared line by line with the one for radius 1.0, so a radius that leaked into
// another line would show there.
TEST(FitScriptText, OnlyLineTwentyFourCarriesTheRadiusWithSeventeenDigits) {
    struct RadiusCase {
        double radius;
        const char* text;
    };
    const RadiusCase cases[] = {
        {1.0, "1.0000000000000000"},
        {0.1, "0.10000000000000001"},
        {2.5, "2.5000000000000000"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    const std::vector<std::string> reference = split_lines(fit_script_text(1.0));
    for (const RadiusCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string line =
            std::string("        mask = (r_all > 0) & (r_all <= ") + c.text + ") & (s_all > 0)";
        // The radius line comes back without a line end, just as split_lines yields it.
        EXPECT_EQ(fit_script_radius_line(c.radius), line);
        const std::vector<std::string> lines = split_lines(fit_script_text(c.radius));
        ASSERT_EQ(lines.size(), 73u);
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i], i == 23 ? line : reference[i]) << "line " << i + 1;
        }
        // The fixed part is 39 characters before the number and 15 after it. Radius 1.0 adds 18,
        // giving the 72 of kLineCharacters; 0.1 adds 19 and NaN 3.
        EXPECT_EQ(line.size(), 54 + std::string(c.text).size());
    }
}

TEST_F(FitScriptFile, WritesExactlyTheScriptBytes) {
    write_fit_script(1.0);
    EXPECT_EQ(read_text_file(file()), kDefaultScript.substr(1));
}

TEST_F(FitScriptFile, ReplacesALongerOlderScriptCompletely) {
    // The old file holds 20014 bytes against some 3500 of the script, so writing over it without
    // truncation would leave a tail of '#' behind.
    write_text_file(file(), std::string(20000, '#') + "\nprint('old')\n");
    write_fit_script(0.1);
    EXPECT_EQ(read_text_file(file()), fit_script_text(0.1));
}

TEST_F(FitScriptFile, ADirectoryOfThatNameIsPassedOverWithoutAWord) {
    fs::create_directory(file());
    // Both captures start before the call and are read after it, so that output on either stream
    // is seen.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(creation_fails([] { write_fit_script(1.0); }));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fs::is_directory(file()));
    // An empty directory shows that no partial or temporary file was left inside it.
    EXPECT_TRUE(fs::is_empty(file()));
}

TEST_F(FitScriptFile, AReadOnlyScriptFileIsPassedOverAndLeftAsItWas) {
    if (geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
    write_text_file(file(), "old\n");
    // This replaces all permission bits. Owner read stays so that the content can be read back
    // below; the directory itself remains writable, so replacing the file by a rename would
    // succeed and fail this test.
    fs::permissions(file(), fs::perms::owner_read);
    EXPECT_TRUE(creation_fails([] { write_fit_script(1.0); }));
    EXPECT_EQ(read_text_file(file()), "old\n");
}

/*
 * Writes a Python fitting script, runs it and reads back the one-row table of results for a label.
 * The script is a few assignments made from the settings, followed by a fixed body. The steps
 * share nothing in memory: they meet only through files in the same directory, so the script must
 * be written before it is run, and a label's table must exist before it can be read.
 */
#include "fitting/weighted_fit_script.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include "fitting/python_script.h"
#include "fitting/weighted_fit_script_text.h"
#include "io/ecsv_table.h"
#include "io/output_file.h"

namespace {

// The fields of one ECSV row: blank-separated, a double-quoted field with
// its doubled quotes undone.
std::vector<std::string> row_fields(std::string_view line) {
    // The row a "b ""c""" yields two fields: a, and b "c" with single quotes marks restored. A
    // quoted empty string still counts as a field, which keeps values lined up with their columns.
    // A quote left open runs to the end of the line.
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        std::string field;
        if (line[i] == '"') {
            ++i;
            while (i < line.size()) {
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
        } else {
            while (i < line.size() && line[i] != ' ') field += line[i++];
        }
        fields.push_back(field);
    }
    return fields;
}

bool read_real(const std::string& text, double& value) {
    // The whole text must be a number, so 1.5x and an empty field are refused, while nan and inf
    // are accepted. from_chars ignores the locale, so the decimal sign is a point everywhere.
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

}  // namespace

const std::string_view kWeightedFitScriptName = "fit_weighted_profiles.py";

std::string weighted_fit_script_text(const WeightedFitSettings& settings) {
    std::string text =
        "# Weighted Sersic and King fits of the profile tables written by starprofile.\n";
    text += "CATALOGUE = " + python_text(settings.catalogue) + "\n";
    text += "SETTINGS = " + python_text(settings.description) + "\n";
    text += "LENGTH_UNIT = " + python_text(settings.length_unit) + "\n";
    // Python has no bare nan literal, so the number travels as a string through float(); an unset
    // radius becomes NaN.
    text += "FIT_RADIUS = float(\"" +
            (settings.fit_radius ? ecsv_real(*settings.fit_radius) : std::string("nan")) + "\")\n";
    // The body comes last so that the names assigned above exist when it runs.
    text += kWeightedFitScriptBody;
    return text;
}

void write_weighted_fit_script(std::string_view directory, const WeightedFitSettings& settings) {
    write_script_file(directory, kWeightedFitScriptName, weighted_fit_script_text(settings),
                      "write_weighted_fit_script");
}

ChildOutcome run_weighted_fit_script(std::string_view interpreter, std::string_view directory,
                                     bool output_to_stderr) {
    return run_python_script(interpreter, directory, kWeightedFitScriptName, output_to_stderr);
}

std::string fit_table_file_name(std::string_view label) { return std::string(label) + "_fit.ecsv"; }

// Returns false when the table cannot be opened, is incomplete or holds a malformed number.
// Results gather in a local copy, so fit is unchanged on failure.
bool read_weighted_fit(std::string_view directory, std::string_view label, WeightedFit& fit) {
    std::ifstream in(path_in_directory(directory, fit_table_file_name(label)));
    if (!in) return false;
    std::vector<std::string> names;
    std::vector<std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        // Comment lines are skipped; the first line left holds the column names and the next one
        // the values. Later rows are not read.
        if (line.empty() || line[0] == '#') continue;
        if (names.empty()) {
            names = row_fields(line);
        } else {
            values = row_fields(line);
            break;
        }
    }
    if (names.empty() || values.size() != names.size()) return false;
    WeightedFit out;
    struct RealField {
        std::string_view name;
        double* value;
    };
    // Ties each column name to a member of out, so column order in the table does not matter.
    const RealField reals[] = {
        {"sersic_ie", &out.sersic_ie},
        {"sersic_ie_err", &out.sersic_ie_err},
        {"sersic_re", &out.sersic_re},
        {"sersic_re_err", &out.sersic_re_err},
        {"sersic_n", &out.sersic_n},
        {"sersic_n_err", &out.sersic_n_err},
        {"king_k", &out.king_k},
        {"king_k_err", &out.king_k_err},
        {"king_rc", &out.king_rc},
        {"king_rc_err", &out.king_rc_err},
        {"king_rt", &out.king_rt},
        {"king_rt_err", &out.king_rt_err},
        {"sersic_chi2r", &out.sersic_chi2r},
        {"king_chi2r", &out.king_chi2r},
    };
    size_t found = 0;
    for (size_t c = 0; c < names.size(); ++c) {
        const std::string& name = names[c];
        if (name == "status") {
            out.status = values[c];
            ++found;
        } else if (name == "reason") {
            out.reason = values[c];
            ++found;
        } else if (name == "annuli_used") {
            const char* end = values[c].data() + values[c].size();
            const auto result = std::from_chars(values[c].data(), end, out.annuli_used);
            if (result.ec != std::errc() || result.ptr != end) return false;
            ++found;
        } else {
            for (const RealField& field : reals) {
                if (name != field.name) continue;
                if (!read_real(values[c], *field.value)) return false;
                ++found;
            }
        }
    }
    // The 14 reals plus status, reason and annuli_used make 17. Unknown columns are not counted,
    // and a table that merely lacks one of these falls short and is refused.
    if (found != 3 + std::size(reals)) return false;
    fit = out;
    return true;
}
